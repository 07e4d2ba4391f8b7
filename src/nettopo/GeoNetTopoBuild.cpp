#include "nettopo/GeoNetTopoBuild.h"

#include "base/Language.h"
#include "base/Strings.h"
#include "base/Utf8.h"
#include "base/WindowsFunc.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

INetProgressWindow* gProgressWindow = nullptr;

std::size_t at(int index) {
  return static_cast<std::size_t>(index);
}

// ---- UTF-16 ordinal order ----

/// Walks a UTF-8 text as UTF-16 code units.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view text) : text_(text) {}

  /// The next unit, or false at the end.
  bool next(char16_t& unit) {
    if (hasLow_) {
      unit = low_;
      hasLow_ = false;
      return true;
    }
    if (offset_ >= text_.size()) return false;
    const char32_t c = utf8_decodeAt(text_, offset_);
    if (c < 0x10000) {
      unit = static_cast<char16_t>(c);
      return true;
    }
    const char32_t v = c - 0x10000;
    unit = static_cast<char16_t>(0xD800 + (v >> 10));
    low_ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    hasLow_ = true;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  char16_t low_ = 0;
  bool hasLow_ = false;
};

// ---- Build helpers ----

/// The table's layer, found by its name (table name, then layer name); -1 when missing.
int tableLayer(const TGeoSet& geoSet, const TNetTopoTable& table) {
  return geoData_getLayerIndex(geoSet, table.tableName, true);
}

/// Usable for the net: exists, enabled, not deleted.
bool isUsable(const TGeoSet& geoSet, int layerIndex, int elementIndex) {
  return geoData_isElemValid(geoSet, layerIndex, elementIndex);
}

char vertexTypeOf(const TElement& element, int pointIndex) {
  if (element.startPointIndex == element.endPointIndex) return geoNet_vertexPoint;
  if (pointIndex == element.startPointIndex) return geoNet_vertexStart;
  if (pointIndex == element.endPointIndex) return geoNet_vertexEnd;
  return geoNet_vertexInner;
}

int totalElementCount(const TGeoSet& geoSet, const TGeoNet& net) {
  int total = 0;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    const int layerIndex = tableLayer(geoSet, table);
    if (layerIndex >= 0) total += geoSet.aLayers[at(layerIndex)].elementCount;
  }
  return total;
}

/// Shows the registered progress window for the build and hides it again at the end
/// (unless it was visible before).
class BuildProgress {
 public:
  BuildProgress(const TGeoSet& geoSet, const TGeoNet& net) : window_(gProgressWindow) {
    if (window_ == nullptr) return;
    wasVisible_ = window_->isVisible();
    window_->show();
    window_->setLabel(language().LoadStr(3401, "Build Net Topology..."));
    window_->setProgress(totalElementCount(geoSet, net), 0);
    windowsFunc_processMessages(true);
  }
  ~BuildProgress() {
    if (window_ == nullptr) return;
    window_->setProgress(0, 0);
    if (!wasVisible_) window_->close();
  }
  BuildProgress(const BuildProgress&) = delete;
  BuildProgress& operator=(const BuildProgress&) = delete;

 private:
  INetProgressWindow* window_;
  bool wasVisible_ = false;
};

// ---- Type 1: nodes where element points coincide ----

/// What the connections of a type-1 build need of a vertex beside its position.
struct BuildVertexElement {
  int tableId = -1;
  int elementId = -1;
  char vertexType = geoNet_vertexInner;
};

/// The vertices of a build, column by column: the rounded position and the sub-net number
/// (a number that stands for the sub-net id text: equal texts, equal numbers; 0 is the
/// empty text), which only the sort reads, apart from the element and vertex type, which
/// the connections read, so that the positions can go once the vertices are sorted.
struct BuildVertices {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<int> subNet;
  std::vector<BuildVertexElement> elements;
  std::vector<std::string> subNetIds{std::string()};

  std::size_t size() const { return elements.size(); }

  int numberOf(const std::string& subNetId) {
    if (subNetId.empty()) return 0;
    const auto [it, isNew] = numbers_.try_emplace(subNetId, static_cast<int>(subNetIds.size()));
    if (isNew) subNetIds.push_back(subNetId);
    return it->second;
  }

 private:
  std::unordered_map<std::string, int> numbers_;
};

/// Per element of the layer whether its points take part: usable and displayed.
std::vector<char> elementsTakingPart(const TGeoSet& geoSet, int layerIndex) {
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  std::vector<char> takesPart(at(std::max(layer.elementCount, 0)), 0);
  for (int e = 0; e < layer.elementCount; ++e) {
    takesPart[at(e)] = isUsable(geoSet, layerIndex, e) && layer.aElements[at(e)].isDisplay1 ? 1 : 0;
  }
  return takesPart;
}

void collectTableVertices(const TGeoSet& geoSet, const TNetTopoTable& table, int decimals,
                          BuildVertices& out) {
  const int layerIndex = tableLayer(geoSet, table);
  if (layerIndex < 0) return;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  const int subNetColumn = table.colNameSubNetId.empty()
                               ? -1
                               : geoData_getColumnIndex(geoSet, layerIndex, table.colNameSubNetId);
  const std::vector<char> takesPart = elementsTakingPart(geoSet, layerIndex);
  for (std::size_t slot = 0; slot < layer.aPoints.size(); ++slot) {
    const TPnt& point = layer.aPoints[slot];
    if (point.elemIndex < 0 || at(point.elemIndex) >= takesPart.size() ||
        takesPart[at(point.elemIndex)] == 0) {
      continue;
    }
    const TElement& element = layer.aElements[at(point.elemIndex)];
    out.x.push_back(geoNet_roundCoordinate(point.x, decimals));
    out.y.push_back(geoNet_roundCoordinate(point.y, decimals));
    out.subNet.push_back(
        subNetColumn >= 0 ? out.numberOf(geoData_getRowValue(element, subNetColumn)) : 0);
    out.elements.push_back(
        {table.tableId, point.elemIndex, vertexTypeOf(element, static_cast<int>(slot))});
  }
}

BuildVertices collectVertices(const TGeoSet& geoSet, const TGeoNet& net) {
  std::size_t pointTotal = 0;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    const int layerIndex = tableLayer(geoSet, table);
    if (layerIndex >= 0) pointTotal += geoSet.aLayers[at(layerIndex)].aPoints.size();
  }
  BuildVertices out;
  geoData_reserveLarge(out.x, pointTotal);
  geoData_reserveLarge(out.y, pointTotal);
  geoData_reserveLarge(out.subNet, pointTotal);
  geoData_reserveLarge(out.elements, pointTotal);
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    collectTableVertices(geoSet, table, net.coordPrecisionDecimalCounts, out);
  }
  return out;
}

/// A key and the position it belongs to: the sorts of the build move these small
/// entries instead of the vertices and give the order in which the vertices end.
struct SortEntry {
  double key = 0;
  int index = 0;
};

void quickSortEntries(std::vector<SortEntry>& entries, int lo, int hi) {
  geoNet_quickSortOnTwoThreads(
      entries, lo, hi, [](const SortEntry& e) { return e.key; }, TNetCompareNumbers{});
}

/// Per sub-net number its rank in the ordinal order of the texts; texts that compare
/// equal share a rank, so that comparing ranks gives what comparing the texts gives.
std::vector<int> subNetRanks(const std::vector<std::string>& subNetIds) {
  std::vector<int> numbers(subNetIds.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int>(i);
  auto compare = [&](int a, int b) {
    return geoNet_compareUtf16Ordinal(subNetIds[at(a)], subNetIds[at(b)]);
  };
  std::sort(numbers.begin(), numbers.end(), [&](int a, int b) { return compare(a, b) < 0; });
  std::vector<int> ranks(numbers.size());
  int rank = 0;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    if (k > 0 && compare(numbers[k - 1], numbers[k]) != 0) ++rank;
    ranks[at(numbers[k])] = rank;
  }
  return ranks;
}

/// Where the quicksort of the net code takes the entry that ends at position k of a range
/// of n entries whose keys are all equal. Nothing compares below or above the pivot then:
/// every partition swaps the range end for end (it reverses it) and goes on with both
/// halves, the middle entry of an odd range staying where it is.
int equalKeysSource(int n, int k) {
  int base = 0;
  int sign = 1;
  while (n > 1) {
    const int left = n / 2;  // the length of the left half
    const int rightStart = n % 2 == 1 ? left + 1 : left;
    if (n % 2 == 1 && k == left) return base + sign * left;
    if (k < left) {
      base += sign * (n - 1);
      sign = -sign;
      n = left;
    } else {
      base += sign * (n - 1 - rightStart);
      sign = -sign;
      k -= rightStart;
      n -= rightStart;
    }
  }
  return base + sign * k;
}

/// The vertices in the order of the build's sort, as the linking and the connections
/// read them: position k holds vertex `order[k].index` of the collected ones, at x
/// `order[k].key`, with its y and sub-net number (read in sorted order over and over, so
/// kept side by side).
struct SortedVertices {
  std::vector<SortEntry> order;
  /// Instead of `order` when the x values have whole-number keys (XKeys): per position
  /// the key of its x and the vertex.
  std::vector<TNetCompactSortEntry> compact;
  bool isCompact = false;
  std::int64_t keyBase = 0;
  double keyFactor = 1;
  std::vector<double> y;
  /// Per position its sub-net number; empty when every vertex has the same one.
  std::vector<int> subNet;

  std::size_t size() const { return isCompact ? compact.size() : order.size(); }
  int source(std::size_t k) const {
    return isCompact ? static_cast<int>(compact[k].index) : order[k].index;
  }
  /// The x value, as XKeys gives it back from its key: the very value collected.
  double x(std::size_t k) const {
    return isCompact ? static_cast<double>(keyBase + compact[k].key) / keyFactor : order[k].key;
  }
};

/// Whole-number keys for the rounded x values of a build: x = n / 10^decimals for a whole
/// number n (as rounding to `decimals` gives it), key = n - keyBase. Then the keys order
/// the vertices exactly as their x values do and give every x value back bit for bit.
/// None when a value is not of that form (not finite, -0, unrounded, beyond 2^50 / 10^
/// decimals in size) or the keys would not fit in 32 bits.
struct XKeys {
  std::int64_t keyBase = 0;
  double factor = 1;

  static std::optional<XKeys> of(const std::vector<double>& x, int decimals) {
    // 10^15 is the last power of ten whose products keep the check below exact enough.
    if (decimals < 0 || decimals > 15 || x.empty()) return std::nullopt;
    XKeys keys;
    for (int i = 0; i < decimals; ++i) keys.factor *= 10;
    constexpr double kLimit = 1125899906842624.0;  // 2^50
    std::int64_t low = 0;
    std::int64_t high = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double scaled = x[i] * keys.factor;
      // Beyond 2^50 two neighbouring whole numbers could share their quotient.
      if (!(std::fabs(scaled) <= kLimit)) return std::nullopt;
      const std::int64_t n = std::llround(scaled);
      const double back = static_cast<double>(n) / keys.factor;
      if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(x[i]))
        return std::nullopt;
      low = i == 0 ? n : std::min(low, n);
      high = i == 0 ? n : std::max(high, n);
    }
    if (high - low > std::int64_t{UINT32_MAX}) return std::nullopt;
    keys.keyBase = low;
    return keys;
  }

  std::uint32_t keyOf(double x) const {
    return static_cast<std::uint32_t>(std::llround(x * factor) - keyBase);
  }
};

/// The second step of the sort: each run of equal sub-net ids by x.
void sortRunsByX(const BuildVertices& v, std::vector<SortEntry>& entries) {
  const int count = static_cast<int>(v.size());
  int runStart = 0;
  for (int i = 1; i <= count; ++i) {
    auto subNetAt = [&](int k) { return v.subNet[at(entries[at(k)].index)]; };
    if (i < count && subNetAt(i) == subNetAt(runStart)) continue;
    for (int k = runStart; k < i; ++k) entries[at(k)].key = v.x[at(entries[at(k)].index)];
    if (i - 1 > runStart) quickSortEntries(entries, runStart, i - 1);
    runStart = i;
  }
}

/// The order of sortVertices on entries of the x value and the vertex.
std::vector<SortEntry> sortEntries(const BuildVertices& v, const std::vector<int>& ranks,
                                   bool hasOneRank, bool hasOneSubNet) {
  const int count = static_cast<int>(v.size());
  std::vector<SortEntry> entries;
  geoData_reserveLarge(entries, v.size());
  entries.resize(v.size());
  if (count < 2) {
    for (int i = 0; i < count; ++i) entries[at(i)] = {v.x[at(i)], i};
  } else if (hasOneRank) {
    // The sort by sub-net id only shuffles; where each vertex ends follows from the count.
    for (int k = 0; k < count; ++k) {
      const int source = equalKeysSource(count, k);
      entries[at(k)] = {v.x[at(source)], source};
    }
  } else {
    for (int i = 0; i < count; ++i)
      entries[at(i)] = {static_cast<double>(ranks[at(v.subNet[at(i)])]), i};
    quickSortEntries(entries, 0, count - 1);
  }
  if (hasOneSubNet) {
    // One run: its keys are already the x values.
    if (count >= 2) quickSortEntries(entries, 0, count - 1);
  } else {
    sortRunsByX(v, entries);
  }
  // The keys hold the x values now.
  return entries;
}

/// The build's sort: all vertices by sub-net id (ordinal order of the texts), then each
/// run of equal sub-net ids by x, with the quicksort of the net code. Keys compare as the
/// texts and numbers compare, so the order is the one the quicksort gives on the
/// vertices themselves. One run whose x values have whole-number keys (XKeys) is sorted
/// on compact entries, which the sort moves as it would move the x values. The positions
/// of `set` go as the sorted ones are made: the sorted y values take the memory of the x
/// values (fresh memory costs the kernel's clearing), the y values' memory is freed. The
/// sub-net numbers stay for the caller to reuse.
SortedVertices sortVertices(BuildVertices& set, int decimals) {
  const BuildVertices& v = set;
  const int count = static_cast<int>(v.size());
  const std::vector<int> ranks = subNetRanks(set.subNetIds);
  const auto& subNets = v.subNet;
  const bool hasOneRank = std::all_of(subNets.begin(), subNets.end(), [&](int subNet) {
    return ranks[at(subNet)] == ranks[at(subNets.front())];
  });
  const bool hasOneSubNet = std::all_of(subNets.begin(), subNets.end(),
                                        [&](int subNet) { return subNet == subNets.front(); });
  SortedVertices sorted;
  const std::optional<XKeys> xKeys =
      hasOneSubNet && count >= 2 ? XKeys::of(v.x, decimals) : std::nullopt;
  if (xKeys) {
    // One run sorted by x, on compact entries: the same order (the sort by sub-net id
    // only shuffles, and where each vertex ends follows from the count).
    std::vector<TNetCompactSortEntry>& compact = sorted.compact;
    geoData_reserveLarge(compact, v.size());
    compact.resize(v.size());
    for (int k = 0; k < count; ++k) {
      const int source = equalKeysSource(count, k);
      compact[at(k)] = {xKeys->keyOf(v.x[at(source)]), static_cast<std::uint32_t>(source)};
    }
    geoNet_sortCompact(compact);
    sorted.isCompact = true;
    sorted.keyBase = xKeys->keyBase;
    sorted.keyFactor = xKeys->factor;
  } else {
    sorted.order = sortEntries(set, ranks, hasOneRank, hasOneSubNet);
  }
  // The sorted y values take the memory of the x values, read no more.
  const std::size_t size = sorted.size();
  sorted.y = std::move(set.x);
  sorted.y.resize(size);
  for (std::size_t k = 0; k < size; ++k) sorted.y[k] = set.y[at(sorted.source(k))];
  std::vector<double>().swap(set.y);
  // One sub-net: every vertex has the same number, and the linking needs none of them.
  if (!hasOneSubNet) {
    geoData_reserveLarge(sorted.subNet, size);
    sorted.subNet.resize(size);
    for (std::size_t k = 0; k < size; ++k) sorted.subNet[k] = set.subNet[at(sorted.source(k))];
  }
  return sorted;
}

/// Vertices whose y lies in one cell of this height are kept together while linking.
constexpr double kCellHeight = geoNet_nodeTolerance;
/// Beyond this |y| the cell number would no longer be exact; the plain sweep links then.
constexpr double kCellableLimit = 1e12;
/// Windows of at most this many followers are compared one by one; larger ones (many
/// vertices on one x) through the cells.
constexpr int kPlainWindow = 32;

std::int64_t cellOf(double y) {
  return static_cast<std::int64_t>(std::floor(y / kCellHeight));
}

/// The vertices of the sweep window, by cell of y. Each cell lists positions in
/// ascending order; positions behind the current vertex are dropped as they turn up.
class WindowCells {
 public:
  void clear() { cells_.clear(); }
  void add(double y, int position) { cells_[cellOf(y)].positions.push_back(position); }
  /// Calls `visit` with every position above `after` in the cells around y (two cells
  /// either way: the division by the cell height may round a neighbour one cell off).
  template <typename Visit>
  void forEachNear(double y, int after, Visit visit) {
    const std::int64_t centre = cellOf(y);
    for (std::int64_t cell = centre - 2; cell <= centre + 2; ++cell) {
      const auto found = cells_.find(cell);
      if (found == cells_.end()) continue;
      Cell& c = found->second;
      while (c.start < c.positions.size() && c.positions[c.start] <= after) ++c.start;
      for (std::size_t k = c.start; k < c.positions.size(); ++k) visit(c.positions[k]);
    }
  }

 private:
  struct Cell {
    std::vector<int> positions;
    std::size_t start = 0;
  };
  std::unordered_map<std::int64_t, Cell> cells_;
};

/// The linking of coinciding vertices over any vertex record: `xOf`, `yOf` give the
/// rounded position of position i, `sameSubNet(i, j)` whether two positions share their
/// sub-net id; the results go to mainVertexLink and connectionCount.
template <typename XOf, typename YOf, typename SameSubNet>
class CoincidenceLinker {
 public:
  CoincidenceLinker(int count, XOf xOf, YOf yOf, SameSubNet sameSubNet,
                    std::vector<int>& mainVertexLink, std::vector<int>& connectionCount)
      : count_(count),
        xOf_(xOf),
        yOf_(yOf),
        sameSubNet_(sameSubNet),
        mainVertexLink_(mainVertexLink),
        connectionCount_(connectionCount) {}

  /// Each vertex i, in order, not linked yet, links every follower j up to the first one
  /// more than the tolerance away in x or of another sub-net.
  void linkBySweep() {
    for (int i = 0; i < count_; ++i) {
      if (mainVertexLink_[at(i)] != -1) continue;
      for (int j = i + 1; j < count_; ++j) {
        if (std::fabs(xOf_(i) - xOf_(j)) > geoNet_nodeTolerance) break;
        if (!sameSubNet_(i, j)) break;
        linkIfCoinciding(i, j);
      }
    }
  }

  /// The same links and counts, for vertices sorted by sub-net and x: per run of one
  /// sub-net the followers within the tolerance in x form a window whose end only moves
  /// forward; small windows are compared one by one, large ones (many vertices on one x)
  /// only with the followers near in y. The order in which the followers of one vertex
  /// are compared does not change the links.
  void linkSorted() {
    if (!isSortedAndCellable()) {
      linkBySweep();
      return;
    }
    int runStart = 0;
    for (int i = 1; i <= count_; ++i) {
      if (i < count_ && sameSubNet_(i, runStart)) continue;
      linkRun(runStart, i);
      runStart = i;
    }
  }

 private:
  /// `xi`, `yi`: the position of i.
  bool coincide(double xi, double yi, int j) const {
    const double dx = xi - xOf_(j);
    const double dy = yi - yOf_(j);
    return std::sqrt(dx * dx + dy * dy) <= geoNet_nodeTolerance;
  }

  void linkIfCoinciding(int i, int j) { linkIfCoinciding(i, xOf_(i), yOf_(i), j); }

  void linkIfCoinciding(int i, double xi, double yi, int j) {
    if (!coincide(xi, yi, j)) return;
    mainVertexLink_[at(j)] = i;
    ++connectionCount_[at(i)];
  }

  bool isSortedAndCellable() const {
    for (int i = 0; i < count_; ++i) {
      const double x = xOf_(i);
      const double y = yOf_(i);
      if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(y) > kCellableLimit) return false;
      if (i > 0 && sameSubNet_(i - 1, i) && xOf_(i - 1) > x) return false;
    }
    return true;
  }

  void linkRun(int first, int end) {
    cells_.clear();
    bool usesCells = false;
    int windowEnd = first;
    for (int i = first; i < end; ++i) {
      const double xi = xOf_(i);
      if (windowEnd <= i) windowEnd = i + 1;
      while (windowEnd < end && std::fabs(xi - xOf_(windowEnd)) <= geoNet_nodeTolerance) {
        if (usesCells) cells_.add(yOf_(windowEnd), windowEnd);
        ++windowEnd;
      }
      if (mainVertexLink_[at(i)] != -1) continue;
      const double yi = yOf_(i);
      if (windowEnd - i - 1 <= kPlainWindow) {
        usesCells = false;
        for (int j = i + 1; j < windowEnd; ++j) linkIfCoinciding(i, xi, yi, j);
        continue;
      }
      if (!usesCells) {
        cells_.clear();
        for (int j = i + 1; j < windowEnd; ++j) cells_.add(yOf_(j), j);
        usesCells = true;
      }
      cells_.forEachNear(yi, i, [&](int j) { linkIfCoinciding(i, xi, yi, j); });
    }
  }

  int count_;
  XOf xOf_;
  YOf yOf_;
  SameSubNet sameSubNet_;
  std::vector<int>& mainVertexLink_;
  std::vector<int>& connectionCount_;
  WindowCells cells_;
};

template <typename XOf, typename YOf, typename SameSubNet>
CoincidenceLinker<XOf, YOf, SameSubNet> makeLinker(int count, XOf xOf, YOf yOf,
                                                   SameSubNet sameSubNet,
                                                   std::vector<int>& mainVertexLink,
                                                   std::vector<int>& connectionCount) {
  return CoincidenceLinker<XOf, YOf, SameSubNet>(count, xOf, yOf, sameSubNet, mainVertexLink,
                                                 connectionCount);
}

/// Runs `link` (a linker member) over TVertexPnt records, with their own links and counts.
template <typename Link>
void linkVertexRecords(std::vector<TVertexPnt>& vertices, Link link) {
  const int count = static_cast<int>(vertices.size());
  std::vector<int> mainVertexLink(vertices.size());
  std::vector<int> connectionCount(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    mainVertexLink[i] = vertices[i].mainVertexLink;
    connectionCount[i] = vertices[i].connectionCount;
  }
  auto linker = makeLinker(
      count, [&](int i) { return vertices[at(i)].x; }, [&](int i) { return vertices[at(i)].y; },
      [&](int i, int j) { return vertices[at(i)].subNetId == vertices[at(j)].subNetId; },
      mainVertexLink, connectionCount);
  link(linker);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    vertices[i].mainVertexLink = mainVertexLink[i];
    vertices[i].connectionCount = connectionCount[i];
  }
}

/// The nodes (when `nodes` is given) and connections of sorted, linked vertices: a node
/// per vertex with more than one connection, numbered 1, 2, ... in vertex order, and a
/// connection per vertex on a node, its own or that of the vertex it is linked to;
/// then the connections sorted by node id. The positions, sub-net numbers and counts go
/// (their memory with them) before the connections are made.
void createNodesAndConnections(const std::vector<BuildVertexElement>& vertices,
                               SortedVertices& sorted, std::vector<int>& mainVertexLink,
                               std::vector<int>& connectionCount, std::vector<TNetnode>* nodes,
                               std::vector<TNetElemConnection>& connections, int& nodeCount) {
  // A vertex is linked only to an earlier one, so walking forward the node of the vertex
  // it is linked to is known; the link array then holds each vertex's node id (0: none).
  std::vector<int>& nodeIdOf = mainVertexLink;
  const std::size_t count = sorted.size();
  nodeCount = 0;
  std::size_t connectionTotal = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (connectionCount[i] > 1) {
      nodeIdOf[i] = ++nodeCount;
    } else {
      nodeIdOf[i] = mainVertexLink[i] == -1 ? 0 : nodeIdOf[at(mainVertexLink[i])];
    }
    if (nodeIdOf[i] != 0) ++connectionTotal;
  }
  if (nodes != nullptr) {
    nodes->reserve(nodes->size() + at(nodeCount));
    for (std::size_t i = 0; i < count; ++i) {
      if (connectionCount[i] <= 1) continue;
      TNetnode node;
      node.nodeId = nodeIdOf[i];
      node.x = sorted.x(i);
      node.y = sorted.y[i];
      nodes->push_back(std::move(node));
    }
  }
  std::vector<double>().swap(sorted.y);
  std::vector<int>().swap(sorted.subNet);
  std::vector<int>().swap(connectionCount);
  geoData_reserveLarge(connections, connections.size() + connectionTotal);
  for (std::size_t i = 0; i < count; ++i) {
    if (nodeIdOf[i] == 0) continue;
    const BuildVertexElement& vertex = vertices[at(sorted.source(i))];
    connections.push_back({nodeIdOf[i], vertex.tableId, vertex.elementId, vertex.vertexType});
  }
  geoNet_sortByNumber(connections, static_cast<int>(connections.size()),
                      [](const TNetElemConnection& c) { return static_cast<double>(c.nodeId); });
}

void buildFromGeometry(const TGeoSet& geoSet, const TGeoNet& net, std::vector<TNetnode>* nodes,
                       std::vector<TNetElemConnection>& connections, int& nodeCount) {
  BuildVertices collected = collectVertices(geoSet, net);
  SortedVertices sorted = sortVertices(collected, net.coordPrecisionDecimalCounts);
  const int count = static_cast<int>(sorted.size());
  // The links take the memory of the unsorted sub-net numbers, which are read no more.
  std::vector<int> mainVertexLink = std::move(collected.subNet);
  mainVertexLink.assign(sorted.size(), -1);
  std::vector<int> connectionCount;
  geoData_reserveLarge(connectionCount, sorted.size());
  connectionCount.assign(sorted.size(), 1);
  makeLinker(
      count, [&](int i) { return sorted.x(at(i)); }, [&](int i) { return sorted.y[at(i)]; },
      [&](int i, int j) {
        return sorted.subNet.empty() || sorted.subNet[at(i)] == sorted.subNet[at(j)];
      },
      mainVertexLink, connectionCount)
      .linkSorted();
  createNodesAndConnections(collected.elements, sorted, mainVertexLink, connectionCount, nodes,
                            connections, nodeCount);
}

}  // namespace

void geoNet_linkCoincidingVerticesBySweep(std::vector<TVertexPnt>& vertices) {
  linkVertexRecords(vertices, [](auto& linker) { linker.linkBySweep(); });
}

void geoNet_linkCoincidingVertices(std::vector<TVertexPnt>& vertices) {
  linkVertexRecords(vertices, [](auto& linker) { linker.linkSorted(); });
}

namespace {

void sortConnectionsByNode(TGeoNet& net) {
  geoNet_sortByNumber(net.aConnections, net.connectionCounter,
                      [](const TNetElemConnection& c) { return static_cast<double>(c.nodeId); });
}

// ---- Type 2: nodes from a node table ----

using NodeIdsByName = std::unordered_map<std::string, int>;

NodeIdsByName createNamedNodes(const TGeoSet& geoSet, TGeoNet& net) {
  NodeIdsByName nodeIds;
  const int layerIndex = geoData_getLayerIndex(geoSet, net.nodeTablename, true);
  if (layerIndex < 0) return nodeIds;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  const int nameColumn = geoData_getColumnIndex(geoSet, layerIndex, net.nodeNameColname);
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!isUsable(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[at(e)];
    if (element.startPointIndex < 0) continue;
    std::string nodeName = geoData_getRowValue(element, nameColumn);
    if (nodeName.empty()) continue;
    const TPnt& first = layer.aPoints[at(element.startPointIndex)];
    const TPnt& last = layer.aPoints[at(element.endPointIndex)];
    TNetnode node;
    node.nodeId = net.nodeCounter + 1;
    node.x = (first.x + last.x) / 2;
    node.y = (first.y + last.y) / 2;
    node.nodeName = nodeName;
    nodeIds.emplace(strings_lowerAscii(nodeName), node.nodeId);  // the first of a name wins
    net.aNodes.push_back(std::move(node));
    ++net.nodeCounter;
  }
  return nodeIds;
}

void appendNamedConnection(const NodeIdsByName& nodeIds, const std::string& nodeName, int tableId,
                           int elementId, char vertexType, TGeoNet& net) {
  const auto found = nodeIds.find(strings_lowerAscii(nodeName));
  TNetElemConnection connection;
  connection.nodeId = found == nodeIds.end() ? 0 : found->second;
  connection.tableId = tableId;
  connection.elementId = elementId;
  connection.vertexType = vertexType;
  net.aConnections.push_back(connection);
  ++net.connectionCounter;
}

void connectTableByNodeNames(const TGeoSet& geoSet, const TNetTopoTable& table,
                             const NodeIdsByName& nodeIds, TGeoNet& net) {
  const int layerIndex = tableLayer(geoSet, table);
  if (layerIndex < 0) return;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  const int startColumn = geoData_getColumnIndex(geoSet, layerIndex, table.colNameStartNode);
  const int endColumn = geoData_getColumnIndex(geoSet, layerIndex, table.colNameEndNode);
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!isUsable(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[at(e)];
    if (!element.isDisplay1) continue;
    const bool isLine = element.startPointIndex < element.endPointIndex;
    const std::string startName = geoData_getRowValue(element, startColumn);
    if (!startName.empty()) {
      appendNamedConnection(nodeIds, startName, table.tableId, e,
                            isLine ? geoNet_vertexStart : geoNet_vertexPoint, net);
    }
    const std::string endName = geoData_getRowValue(element, endColumn);
    if (!endName.empty()) {
      appendNamedConnection(nodeIds, endName, table.tableId, e,
                            isLine ? geoNet_vertexEnd : geoNet_vertexPoint, net);
    }
  }
}

void buildFromNodeTable(const TGeoSet& geoSet, TGeoNet& net) {
  const NodeIdsByName nodeIds = createNamedNodes(geoSet, net);
  geoNet_sortByNumber(net.aNodes, net.nodeCounter,
                      [](const TNetnode& node) { return static_cast<double>(node.nodeId); });
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    connectTableByNodeNames(geoSet, table, nodeIds, net);
  }
  sortConnectionsByNode(net);
}

// ---- Element values ----

double elementWeight(const TElement& element, int weightColumn, bool hasWeightColumn) {
  if (!hasWeightColumn) return 1.0;
  return strings_textToFloat(geoData_getRowValue(element, weightColumn), 0);
}

/// True when each table is in the net once: appended table by table in ascending tableId
/// the values are then already in the order the sort would give them (the keys of two
/// tables never meet).
bool valuesComeSorted(const TGeoSet& geoSet, const TGeoNet& net) {
  std::vector<int> tableIds;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    if (tableLayer(geoSet, table) < 0) continue;
    tableIds.push_back(table.tableId);
  }
  std::sort(tableIds.begin(), tableIds.end());
  return std::adjacent_find(tableIds.begin(), tableIds.end()) == tableIds.end();
}

std::size_t elementTotal(const TGeoSet& geoSet, const TGeoNet& net) {
  std::size_t total = 0;
  for (const TNetTopoTable& table : net.aNetTopoTables) {
    const int layerIndex = tableLayer(geoSet, table);
    if (layerIndex >= 0) total += at(geoSet.aLayers[at(layerIndex)].elementCount);
  }
  return total;
}

}  // namespace

int geoNet_compareUtf16Ordinal(std::string_view a, std::string_view b) {
  Utf16Units unitsA(a);
  Utf16Units unitsB(b);
  for (;;) {
    char16_t ua = 0;
    char16_t ub = 0;
    const bool hasA = unitsA.next(ua);
    const bool hasB = unitsB.next(ub);
    if (!hasA || !hasB) return hasA ? 1 : (hasB ? -1 : 0);
    if (ua != ub) return ua < ub ? -1 : 1;
  }
}

double geoNet_roundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction > 0.5) return lower + 1;
  if (fraction < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

double geoNet_roundCoordinate(double value, int decimals) {
  if (decimals < 0) return value;
  double factor = 1;
  for (int i = 0; i < decimals; ++i) factor *= 10;
  const double scaled = value * factor;
  if (!std::isfinite(scaled)) return value;
  return geoNet_roundHalfEven(scaled) / factor;
}

void geoNet_buildTopology(const TGeoSet& geoSet, TGeoNet& net) {
  BuildProgress progress(geoSet, net);
  net.aNodes.clear();
  net.nodeCounter = 0;
  net.aConnections.clear();
  net.connectionCounter = 0;
  if (net.netType == 2) {
    buildFromNodeTable(geoSet, net);
  } else {
    buildFromGeometry(geoSet, net, &net.aNodes, net.aConnections, net.nodeCounter);
    net.connectionCounter = static_cast<int>(net.aConnections.size());
  }
  net.isTopoBuilded = true;
}

std::vector<TNetElemConnection> geoNet_buildConnections(const TGeoSet& geoSet, const TGeoNet& net,
                                                        int& nodeCount) {
  BuildProgress progress(geoSet, net);
  nodeCount = 0;
  if (net.netType == 2) {
    TGeoNet scratch;
    scratch.netType = net.netType;
    scratch.nodeTablename = net.nodeTablename;
    scratch.nodeNameColname = net.nodeNameColname;
    scratch.aNetTopoTables = net.aNetTopoTables;
    buildFromNodeTable(geoSet, scratch);
    nodeCount = scratch.nodeCounter;
    scratch.aConnections.resize(at(scratch.connectionCounter));
    return std::move(scratch.aConnections);
  }
  std::vector<TNetElemConnection> connections;
  buildFromGeometry(geoSet, net, nullptr, connections, nodeCount);
  return connections;
}

void geoNet_forEachElemValue(const TGeoSet& geoSet, const TNetTopoTable& table,
                             const std::function<void(const TNetElemValue&)>& visit) {
  const int layerIndex = tableLayer(geoSet, table);
  if (layerIndex < 0) return;
  const TLayer& layer = geoSet.aLayers[at(layerIndex)];
  auto column = [&](const std::string& name) {
    return geoData_getColumnIndex(geoSet, layerIndex, name);
  };
  const bool hasWeightColumn = !table.colNameWeight.empty();
  const int weightColumn = column(table.colNameWeight);
  const int attrColumns[4] = {column(table.colNameAttr1), column(table.colNameAttr2),
                              column(table.colNameAttr3), column(table.colNameAttr4)};
  TNetElemValue value;
  value.tableId = table.tableId;
  for (int e = 0; e < layer.elementCount; ++e) {
    if (!isUsable(geoSet, layerIndex, e)) continue;
    const TElement& element = layer.aElements[at(e)];
    value.elementId = e;
    value.elemLength = geoData_getElemLength(geoSet, layerIndex, e);
    value.weight = elementWeight(element, weightColumn, hasWeightColumn);
    value.attr1 = geoData_getRowValue(element, attrColumns[0]);
    value.attr2 = geoData_getRowValue(element, attrColumns[1]);
    value.attr3 = geoData_getRowValue(element, attrColumns[2]);
    // The fourth attribute column is kept like the other three, so that a filter or an
    // edge direction on it sees the element's value rather than an empty text.
    value.attr4 = geoData_getRowValue(element, attrColumns[3]);
    visit(value);
  }
}

void geoNet_buildElemValues(const TGeoSet& geoSet, TGeoNet& net) {
  net.aNetElemValues.clear();
  net.netElemValueCounter = 0;
  net.aNetElemValues.reserve(elementTotal(geoSet, net));
  auto append = [&](const TNetElemValue& value) { net.aNetElemValues.push_back(value); };
  if (valuesComeSorted(geoSet, net)) {
    std::vector<const TNetTopoTable*> tables;
    for (const TNetTopoTable& table : net.aNetTopoTables) tables.push_back(&table);
    std::stable_sort(
        tables.begin(), tables.end(),
        [](const TNetTopoTable* a, const TNetTopoTable* b) { return a->tableId < b->tableId; });
    for (const TNetTopoTable* table : tables) geoNet_forEachElemValue(geoSet, *table, append);
    net.netElemValueCounter = static_cast<int>(net.aNetElemValues.size());
    return;
  }
  for (const TNetTopoTable& table : net.aNetTopoTables)
    geoNet_forEachElemValue(geoSet, table, append);
  net.netElemValueCounter = static_cast<int>(net.aNetElemValues.size());
  geoNet_sortByNumber(net.aNetElemValues, net.netElemValueCounter, [](const TNetElemValue& v) {
    return geoNet_elemValueKey(v.tableId, v.elementId);
  });
}

void geoNet_refreshTableIds(const TGeoSet& geoSet, TGeoNet& net) {
  for (TNetTopoTable& table : net.aNetTopoTables) table.tableId = tableLayer(geoSet, table);
}

void geoNet_clearBuild(TGeoNet& net) {
  net.isTopoBuilded = false;
  net.aNodes = {};
  net.nodeCounter = 0;
  net.aConnections = {};
  net.connectionCounter = 0;
  net.aNetElemValues = {};
  net.netElemValueCounter = 0;
}

void geoNet_rebuildNet(const TGeoSet& geoSet, TGeoNet& net) {
  net.isTopoBuilded = false;
  net.nodeCounter = 0;
  net.connectionCounter = 0;
  net.netElemValueCounter = 0;
  geoNet_refreshTableIds(geoSet, net);
  geoNet_buildTopology(geoSet, net);
  geoNet_buildElemValues(geoSet, net);
}

int geoNet_findElemValue(const TGeoNet& net, int tableId, int elementId) {
  const double key = geoNet_elemValueKey(tableId, elementId);
  int lo = 0;
  int hi = net.netElemValueCounter - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const TNetElemValue& value = net.aNetElemValues[at(mid)];
    const double midKey = geoNet_elemValueKey(value.tableId, value.elementId);
    if (midKey < key) {
      lo = mid + 1;
    } else if (midKey > key) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return -1;
}

std::string geoNet_getElemAttr(const TGeoNet& net, int tableId, int elementId,
                               const std::string& colName) {
  if (colName.empty()) return "";
  const int position = geoNet_findElemValue(net, tableId, elementId);
  if (position < 0) return "";
  const TNetTopoTable* table = nullptr;
  for (const TNetTopoTable& candidate : net.aNetTopoTables) {
    if (candidate.tableId == tableId) {
      table = &candidate;
      break;
    }
  }
  if (table == nullptr) return "";
  const TNetElemValue& value = net.aNetElemValues[at(position)];
  std::string result;
  if (strings_sameText(colName, table->colNameAttr1)) result = value.attr1;
  if (strings_sameText(colName, table->colNameAttr2)) result = value.attr2;
  if (strings_sameText(colName, table->colNameAttr3)) result = value.attr3;
  if (strings_sameText(colName, table->colNameAttr4)) result = value.attr4;
  return result;
}

void geoNet_setProgressWindow(INetProgressWindow* window) {
  gProgressWindow = window;
}

INetProgressWindow* geoNet_progressWindow() {
  return gProgressWindow;
}
