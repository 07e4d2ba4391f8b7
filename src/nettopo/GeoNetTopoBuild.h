#pragma once

#include "geodata/GeoData.h"
#include "nettopo/GeoNetTopoDef.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

/// Topology build: turns the geometry of a net's tables into nodes and element-to-node
/// connections (type 1: where element points coincide; type 2: from a node table named by
/// node-name columns), and stores per element its length, weight and attribute values,
/// sorted for binary search. The trace rebuilds all of it at every call.

/// One element point taken into account while a type-1 net is built.
struct TVertexPnt {
  int tableId = -1;
  int elementId = -1;
  double x = 0;  ///< rounded position
  double y = 0;
  int mainVertexLink = -1;  ///< position of the vertex this one coincides with, -1 for none
  int connectionCount = 1;  ///< 1 plus the number of later vertices linked to this one
  int nodeIndex = -1;       ///< position of this vertex's node in aNodes, -1 for none
  char vertexType = 'v';    ///< 'p', 's', 'e' or 'v'
  std::string subNetId;     ///< the element's sub-net column value, "" without one
};

/// Points closer than this (after rounding) lie on the same node.
inline constexpr double geoNet_nodeTolerance = 0.001;

/// The in-place quicksort every sort of the net code uses, ascending by key over the
/// positions lo..hi: the pivot is the key at (lo + hi) / 2, a left cursor moves up while
/// its key is below the pivot, a right cursor down while its key is above it, the two
/// entries are swapped while the cursors have not crossed, and both sides are sorted the
/// same way. Entries with equal keys end in the order this yields, and callers (the
/// connections at a node, the order in which neighbours are found) depend on exactly that
/// order, so this must not be replaced by another sort. `compare(a, b)` returns a negative
/// number, 0 or a positive number.
template <typename T, typename KeyOf, typename Compare>
void geoNet_quickSort(std::vector<T>& items, int lo, int hi, KeyOf keyOf, Compare compare);

/// One partition of geoNet_quickSort over lo..hi (lo < hi): afterwards lo..j and i..hi are
/// the two ranges it goes on to sort.
template <typename T, typename KeyOf, typename Compare>
void geoNet_quickSortPartition(std::vector<T>& items, int lo, int hi, KeyOf keyOf, Compare compare,
                               int& i, int& j) {
  i = lo;
  j = hi;
  const auto pivot = keyOf(items[static_cast<std::size_t>((lo + hi) / 2)]);
  do {
    while (i < hi && compare(keyOf(items[static_cast<std::size_t>(i)]), pivot) < 0) ++i;
    while (j > lo && compare(keyOf(items[static_cast<std::size_t>(j)]), pivot) > 0) --j;
    if (i <= j) {
      std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
}

template <typename T, typename KeyOf, typename Compare>
void geoNet_quickSort(std::vector<T>& items, int lo, int hi, KeyOf keyOf, Compare compare) {
  while (lo < hi) {
    int i = 0;
    int j = 0;
    geoNet_quickSortPartition(items, lo, hi, keyOf, compare, i, j);
    // The two ranges are disjoint, so sorting the smaller one first (recursively) and the
    // larger one in this loop gives the same result as sorting them in order, with a
    // stack depth that stays logarithmic.
    if (j - lo < hi - i) {
      if (lo < j) geoNet_quickSort(items, lo, j, keyOf, compare);
      lo = i;
    } else {
      if (i < hi) geoNet_quickSort(items, i, hi, keyOf, compare);
      hi = j;
    }
  }
}

/// Ranges of at least this many entries are sorted on two threads.
inline constexpr int geoNet_twoThreadSortMinimum = 100000;

/// geoNet_quickSort with the work shared by two threads for large ranges. Every partition
/// is the one geoNet_quickSort makes of its range, and the two ranges it leaves are
/// disjoint, so the order in which (and the thread on which) they are sorted does not
/// change the result: the order is exactly the one geoNet_quickSort gives. The ranges a
/// partition leaves go to a list both threads take from; each thread partitions the range
/// it took down to a size of about a sixteenth of the whole and hands the other part to
/// the list (parts of less than a hundred-and-twenty-eighth it sorts at once), so that neither
/// waits while the other still has much to sort, however unevenly the pivots divide.
template <typename T, typename KeyOf, typename Compare>
void geoNet_quickSortOnTwoThreads(std::vector<T>& items, int lo, int hi, KeyOf keyOf,
                                  Compare compare) {
  if (hi - lo < geoNet_twoThreadSortMinimum) {
    geoNet_quickSort(items, lo, hi, keyOf, compare);
    return;
  }
  struct Range {
    int lo = 0;
    int hi = 0;
  };
  const int splitMinimum = std::max((hi - lo) / 16, 1000);
  // Smaller parts are sorted at once by the thread that made them: every range on the list
  // holds at least 1/128 of the entries, so the list never holds more than 128 and, with
  // its room made here, never allocates (nothing in the sorting threads throws).
  const int handOverMinimum = splitMinimum / 8;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Range> pending;
  pending.reserve(256);
  pending.push_back({lo, hi});
  int sorting = 0;  // ranges taken from the list and not yet sorted
  // Each range is touched only by the thread that took it; the list hands it over under
  // the mutex.
  auto sortFromList = [&] {
    for (;;) {
      Range range;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !pending.empty() || sorting == 0; });
        if (pending.empty()) return;
        range = pending.back();
        pending.pop_back();
        ++sorting;
      }
      while (range.hi - range.lo >= splitMinimum) {
        int i = 0;
        int j = 0;
        geoNet_quickSortPartition(items, range.lo, range.hi, keyOf, compare, i, j);
        const Range left{range.lo, j};
        const Range right{i, range.hi};
        const bool keepsLeft = left.hi - left.lo >= right.hi - right.lo;
        const Range handed = keepsLeft ? right : left;
        range = keepsLeft ? left : right;
        if (handed.hi - handed.lo < handOverMinimum) {
          if (handed.lo < handed.hi) geoNet_quickSort(items, handed.lo, handed.hi, keyOf, compare);
        } else {
          {
            const std::lock_guard lock(mutex);
            pending.push_back(handed);
          }
          changed.notify_one();
        }
      }
      if (range.lo < range.hi) geoNet_quickSort(items, range.lo, range.hi, keyOf, compare);
      {
        const std::lock_guard lock(mutex);
        --sorting;
      }
      changed.notify_all();
    }
  };
  std::future<void> other = std::async(std::launch::async, sortFromList);
  sortFromList();
  other.get();
}

/// Three-way comparison of two numbers (NaN compares equal to everything).
inline int geoNet_compareNumbers(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

/// geoNet_compareNumbers as a function object, which a sort calls directly.
struct TNetCompareNumbers {
  int operator()(double a, double b) const { return geoNet_compareNumbers(a, b); }
};

/// geoNet_quickSort over the first `count` entries by a numeric key (on two threads when
/// they are many; the order is the same).
template <typename T, typename KeyOf>
void geoNet_sortByNumber(std::vector<T>& items, int count, KeyOf keyOf) {
  if (count > 1) geoNet_quickSortOnTwoThreads(items, 0, count - 1, keyOf, TNetCompareNumbers{});
}

/// A sort entry of eight bytes: a whole-number key that orders the entries exactly as
/// their own key does (equal where it is equal, below where it is below), and the
/// position the entry stands for. The net code's quicksort decides every step by
/// comparing keys alone, so sorting these moves the positions exactly as sorting the
/// entries by their own key would, with half the memory to move.
struct TNetCompactSortEntry {
  std::uint32_t key = 0;
  std::uint32_t index = 0;
};

/// Three-way comparison of two whole-number keys, which a sort calls directly.
struct TNetCompareWholeNumbers {
  int operator()(std::uint32_t a, std::uint32_t b) const { return a < b ? -1 : (a > b ? 1 : 0); }
};

/// geoNet_quickSort (on two threads when they are many) over compact entries by their key.
inline void geoNet_sortCompact(std::vector<TNetCompactSortEntry>& entries) {
  if (entries.size() > 1) {
    geoNet_quickSortOnTwoThreads(
        entries, 0, static_cast<int>(entries.size()) - 1,
        [](const TNetCompactSortEntry& e) { return e.key; }, TNetCompareWholeNumbers{});
  }
}

/// Ordinal comparison of two texts by their UTF-16 code units (negative, 0, positive).
/// Code point order would differ only where a character beyond U+FFFF meets one of
/// U+E000..U+FFFF, so the texts are compared unit by unit as the sub-net order requires.
int geoNet_compareUtf16Ordinal(std::string_view a, std::string_view b);

/// The nearest whole number; an exact half goes to the even neighbour. NaN and infinite
/// values are returned unchanged.
double geoNet_roundHalfEven(double value);
/// Round(value * 10^decimals) / 10^decimals with halves to even; a negative `decimals`
/// (or a product that is no longer finite) leaves the value unchanged.
double geoNet_roundCoordinate(double value, int decimals);

/// The factor of the table id in the element keys: 2^32, wider than any element index (a
/// 32-bit number), so that the keys of two tables never meet whatever the size of their
/// layers. Ordered by key, elements come table by table and within a table in element
/// order, as they did with the narrower factor of ten million for every layer below it.
inline constexpr double geoNet_elemKeyTableStride = 4294967296.0;

/// Key of an element value, of the connection index and of the trace element index:
/// tableId * 2^32 + elementId, exact as a double for every table id below 2^20.
inline double geoNet_elemValueKey(int tableId, int elementId) {
  return static_cast<double>(tableId) * geoNet_elemKeyTableStride + static_cast<double>(elementId);
}

/// Links coinciding vertices, the sweep of the type-1 build: each vertex i, in order,
/// that is not linked yet links every follower j of the same sub-net that lies within
/// geoNet_nodeTolerance of it (mainVertexLink of j := i, replacing an earlier link;
/// connectionCount of i + 1), where the followers compared are those up to the first
/// one more than the tolerance away in x or of another sub-net id. Vertices sorted by
/// sub-net id and then x (as the build sorts them) are compared only with followers
/// near in y as well, so that many vertices on one x do not make the sweep quadratic;
/// the links and counts are those of geoNet_linkCoincidingVerticesBySweep.
void geoNet_linkCoincidingVertices(std::vector<TVertexPnt>& vertices);
/// The same sweep comparing every follower within the tolerance in x: the reference for
/// geoNet_linkCoincidingVertices.
void geoNet_linkCoincidingVerticesBySweep(std::vector<TVertexPnt>& vertices);

/// Builds nodes and connections (type 2 from the node table, any other type from the
/// element points) and sets isTopoBuilded. The previous build is replaced completely.
void geoNet_buildTopology(const TGeoSet& geoSet, TGeoNet& net);
/// Stores for every usable element of the net's tables its length, weight and attribute
/// values, sorted by geoNet_elemValueKey.
void geoNet_buildElemValues(const TGeoSet& geoSet, TGeoNet& net);

/// The connections geoNet_buildTopology makes for the net (sorted by node id, exactly as
/// it leaves them in aConnections) without storing nodes or connections in the net;
/// `nodeCount` receives the number of nodes. The net's table ids must be current
/// (geoNet_refreshTableIds).
std::vector<TNetElemConnection> geoNet_buildConnections(const TGeoSet& geoSet, const TGeoNet& net,
                                                        int& nodeCount);
/// Hands the value record geoNet_buildElemValues makes for each usable element of the
/// table's layer to `visit`, in element order; nothing when the layer is missing. The
/// record is reused between calls.
void geoNet_forEachElemValue(const TGeoSet& geoSet, const TNetTopoTable& table,
                             const std::function<void(const TNetElemValue&)>& visit);
/// Sets every table's tableId to its layer's index (by table name, then layer name; -1
/// for a table no longer loaded).
void geoNet_refreshTableIds(const TGeoSet& geoSet, TGeoNet& net);
/// Leaves the net without a build: isTopoBuilded false, no nodes, connections or values
/// (their memory released).
void geoNet_clearBuild(TGeoNet& net);

/// Resets the build state (isTopoBuilded false, node, connection and value counters 0),
/// refreshes every table's tableId from the geo data set (-1 for a table no longer
/// loaded), and builds the topology and the element values: the preparation of a trace.
void geoNet_rebuildNet(const TGeoSet& geoSet, TGeoNet& net);

/// Position of the element's value record among the first netElemValueCounter values,
/// or -1.
int geoNet_findElemValue(const TGeoNet& net, int tableId, int elementId);
/// The element's value of an attribute column by name (ignoring case): "" when `colName`
/// is empty, the element has no value record, the net has no table with that tableId, or
/// the name is none of that table's attribute columns. When several attribute columns
/// carry the name, the last one counts.
std::string geoNet_getElemAttr(const TGeoNet& net, int tableId, int elementId,
                               const std::string& colName);

/// A progress window that the topology build and the trace may show. The programs
/// register none; the build and the trace then show nothing.
class INetProgressWindow {
 public:
  virtual ~INetProgressWindow() = default;
  virtual bool isVisible() const = 0;
  virtual void show() = 0;
  virtual void close() = 0;
  virtual void setLabel(const std::string& text) = 0;
  virtual void setProgress(int maxPosition, int position) = 0;
  virtual void repaint() = 0;
};

/// Registers the progress window (nullptr: none). The caller keeps it alive.
void geoNet_setProgressWindow(INetProgressWindow* window);
INetProgressWindow* geoNet_progressWindow();
