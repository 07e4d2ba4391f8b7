/*
 * Storage and editing of geo sets: layers of elements, each with a "#"-separated attribute row and
 * a range of slots in its layer's shared point array. Row texts are reference-counted views into
 * character blocks, which TRowTextStore packs many rows into. Element values are read and written
 * by column index, with "#" and "&" inside values encoded. An element's points reuse its own slot
 * range when they fit and otherwise go after the layer's trailing free slots; each slot records
 * its owning element in elemIndex, with -1 marking a free slot. While geoData_isLoadingData is
 * set, edits do not mark layers or elements as changed.
 */
#include "geodata/GeoData.h"

#include "base/Strings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Per thread, so a load running on one thread does not suppress the change marks of edits made on
// another.
thread_local bool geoData_isLoadingData = false;
// Chunk by which geoData_pointGrowth enlarges point arrays; a negative value counts as 0.
int geoData_pointsGrowBy = 1000;
// Counts geoData_initGeoSet calls; the count numbers the default set names.
int geoData_geoSetCounter = 0;

// Puts the three module variables back to their initial values, which also restarts set-name
// numbering at 1.
void geoData_resetModuleState() {
  geoData_isLoadingData = false;
  geoData_pointsGrowBy = 1000;
  geoData_geoSetCounter = 0;
}

// ---------------------------------------------------------------------------------
// Row texts
// ---------------------------------------------------------------------------------

struct TRowText::Block {
  // Starts at 1 for the creator. The characters follow this header in the same allocation.
  std::atomic<std::size_t> references{1};

  // The characters begin right after the header, inside the memory make allocated.
  char* chars() { return reinterpret_cast<char*>(this + 1); }

  static Block* make(std::size_t capacity) {
    // One allocation holds the header and the characters. release destroys the header and frees
    // the memory with the matching operator delete.
    void* memory = ::operator new(sizeof(Block) + capacity);
    return new (memory) Block();
  }
  static void addReference(Block* block) {
    if (block != nullptr) block->references.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(Block* block) {
    // acq_rel ensures that the thread dropping the last reference sees every write made through
    // other references before it frees the block.
    if (block == nullptr || block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    block->~Block();
    ::operator delete(block);
  }
};

namespace {

std::uint32_t rowTextSize(std::size_t size) {
  // Sizes are held in 32 bits; a longer text throws std::length_error instead of being cut short.
  if (size > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("row text too long");
  return static_cast<std::uint32_t>(size);
}

}  // namespace

TRowText::TRowText(const TRowText& other) noexcept
    : block_(other.block_), offset_(other.offset_), size_(other.size_) {
  // A copy shares the block. An empty row has no block, so there is no reference to add.
  Block::addReference(block_);
}

TRowText::TRowText(TRowText&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      offset_(std::exchange(other.offset_, 0)),
      size_(std::exchange(other.size_, 0)) {}

TRowText& TRowText::operator=(const TRowText& other) noexcept {
  if (this != &other) {
    // The new block gains its reference before the old one is released, so two rows sharing one
    // block never drop its count to zero in between.
    Block::addReference(other.block_);
    Block::release(block_);
    block_ = other.block_;
    offset_ = other.offset_;
    size_ = other.size_;
  }
  return *this;
}

TRowText& TRowText::operator=(TRowText&& other) noexcept {
  if (this != &other) {
    Block::release(block_);
    block_ = std::exchange(other.block_, nullptr);
    offset_ = std::exchange(other.offset_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TRowText& TRowText::operator=(std::string_view text) {
  const std::uint32_t size = rowTextSize(text.size());
  // An empty text keeps no block. A non-empty one gets a block of its own, shared with no store.
  Block* block = nullptr;
  if (size > 0) {
    block = Block::make(size);
    std::memcpy(block->chars(), text.data(), size);
  }
  // Released only after the copy, so assigning a view that points into this row's own block still
  // reads live memory.
  Block::release(block_);
  block_ = block;
  offset_ = 0;
  size_ = size;
  return *this;
}

TRowText::~TRowText() {
  Block::release(block_);
}

void TRowText::clear() noexcept {
  Block::release(block_);
  block_ = nullptr;
  offset_ = 0;
  size_ = 0;
}

// Needs a block. Empty rows have none, so this must not be called on them.
const char* TRowText::chars() const {
  return block_->chars();
}

std::ostream& operator<<(std::ostream& out, const TRowText& row) {
  return out << row.view();
}

namespace {

// Store blocks start at 4096 bytes and double up to 1 MiB.
constexpr std::size_t kFirstRowBlock = 4096;
constexpr std::size_t kLargestRowBlock = std::size_t{1} << 20;

}  // namespace

TRowTextStore::~TRowTextStore() {
  // Drops only the store's own reference; rows already handed out keep their blocks alive.
  TRowText::Block::release(block_);
}

TRowText TRowTextStore::add(std::string_view text) {
  const std::uint32_t size = rowTextSize(text.size());
  if (size == 0) return {};
  // Texts over a quarter of the largest block, 262144 bytes, get a block of their own and take no
  // room in the store's block.
  if (size > kLargestRowBlock / 4) {
    TRowText own;
    own = text;
    return own;
  }
  // A text that does not fit in the rest of the block starts a new one, with capacity 4096, 8192
  // and so on up to 1 MiB. The old block lives on in the rows that still refer to it.
  if (block_ == nullptr || capacity_ - used_ < size) {
    TRowText::Block::release(block_);
    capacity_ = capacity_ == 0 ? kFirstRowBlock : std::min(capacity_ * 2, kLargestRowBlock);
    block_ = TRowText::Block::make(capacity_);
    used_ = 0;
  }
  std::memcpy(block_->chars() + used_, text.data(), size);
  // Each row handed out holds one reference, besides the store's own.
  TRowText::Block::addReference(block_);
  TRowText row(block_, static_cast<std::uint32_t>(used_), size);
  used_ += size;
  return row;
}

namespace {

// Separates the values of an attribute row; a "#" inside a value is stored encoded.
constexpr char kRowSeparator = '#';

/// Left to right, non-overlapping, inserted text is not rescanned.
std::string replaceAll(std::string_view text, std::string_view find, std::string_view by) {
  std::string result;
  result.reserve(text.size() + text.size() / 2);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(find, pos);
    if (hit == std::string_view::npos) {
      break;
    }
    result.append(text.substr(pos, hit - pos));
    result.append(by);
    pos = hit + find.size();
  }
  result.append(text.substr(pos));
  return result;
}

/// Byte range [begin, end) of value `colIndex` in the row; false when the row holds
/// `colIndex` or fewer separators before it, i.e. the value is missing.
bool findRowValue(std::string_view row, int colIndex, std::size_t& begin, std::size_t& end) {
  // For example, in row "a#b#c", colIndex 1 gives [2,3) ("b") and colIndex 2 gives [4,5) ("c").
  // colIndex 3 fails because only two separators exist.
  std::size_t pos = 0;
  for (int i = 0; i < colIndex; ++i) {
    const std::size_t hit = row.find(kRowSeparator, pos);
    if (hit == std::string_view::npos) {
      return false;
    }
    pos = hit + 1;
  }
  begin = pos;
  const std::size_t hit = row.find(kRowSeparator, pos);
  end = hit == std::string_view::npos ? row.size() : hit;
  return true;
}

// Unchecked; callers test the index with hasLayer first or rely on being passed an existing layer.
TLayer& layerAt(TGeoSet& geoSet, int layerIndex) {
  return geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
}

const TLayer& layerAt(const TGeoSet& geoSet, int layerIndex) {
  return geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
}

bool hasLayer(const TGeoSet& geoSet, int layerIndex) {
  return layerIndex >= 0 && static_cast<std::size_t>(layerIndex) < geoSet.aLayers.size();
}

void markLayerUnsaved(TLayer& layer) {
  // Edits made during a load leave the unsaved and redraw flags as they were.
  if (!geoData_isLoadingData) {
    layer.isDataUnsaved = true;
    layer.isLayerDrawRequest = true;
  }
}

// ---- geometry ----

double distance(const TPnt& a, const TPnt& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

double normalizeAngle(double angle) {
  constexpr double fullTurn = 2 * std::numbers::pi;
  // fmod keeps the sign of the angle, so negative results are raised by one turn into the range
  // [0, 2π).
  angle = std::fmod(angle, fullTurn);
  return angle < 0 ? angle + fullTurn : angle;
}

/// Length of the circular arc that starts at p0, passes p1 and ends at p2. A closed
/// arc (p2 on p0) is the full circle whose diameter is p0-p1; three collinear points
/// have no circle and count as the two straight pieces.
double arcLength(const TPnt& p0, const TPnt& p1, const TPnt& p2) {
  const double straight = distance(p0, p1) + distance(p1, p2);
  if (p0.x == p2.x && p0.y == p2.y) {
    return std::numbers::pi * distance(p0, p1);
  }
  const double bx = p1.x - p0.x;
  const double by = p1.y - p0.y;
  const double cx = p2.x - p0.x;
  const double cy = p2.y - p0.y;
  // Twice the cross product of the chords p0→p1 and p0→p2; zero means the three points lie on one
  // line.
  const double det = 2 * (bx * cy - by * cx);
  // Relative test: the cross product scales with the square of the chord lengths.
  const double scale = (bx * bx + by * by) + (cx * cx + cy * cy);
  if (scale == 0 || std::fabs(det) <= 1e-12 * scale) {
    return straight;
  }
  const double b2 = bx * bx + by * by;
  const double c2 = cx * cx + cy * cy;
  // Circumcentre by the standard formula, with p0 moved to the origin so that only the two chord
  // vectors appear.
  const double ux = (cy * b2 - by * c2) / det;  // centre relative to p0
  const double uy = (bx * c2 - cx * b2) / det;
  const double radius = std::hypot(ux, uy);
  // Seen from the centre, p0 lies at the negated centre vector, because p0 is the origin.
  const double a0 = std::atan2(-uy, -ux);
  const double a1 = std::atan2(by - uy, bx - ux);
  const double a2 = std::atan2(cy - uy, cx - ux);
  const double toEnd = normalizeAngle(a2 - a0);
  const double toMid = normalizeAngle(a1 - a0);
  // Counter-clockwise when the middle point comes before the end point, else clockwise.
  const double swept = toMid <= toEnd ? toEnd : 2 * std::numbers::pi - toEnd;
  // For example, p0 (1,0), p1 (0,1) and p2 (-1,0) give centre (0,0), radius 1 and toMid π/2 ≤
  // toEnd π, so the length is π.
  return swept * radius;
}

}  // namespace

// Rewrites seqIndex into part numbers counted from 0, starting a new part wherever the given value
// differs from the previous one. Given 5,5,9,9,5 becomes 0,0,1,1,2, so a value that returns later
// starts a new part.
void geoData_renumberParts(std::span<TPnt> points) {
  int part = 0;
  int previousGiven = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int given = points[i].seqIndex;
    if (i > 0 && given != previousGiven) {
      ++part;
    }
    previousGiven = given;
    points[i].seqIndex = part;
  }
}

std::size_t geoData_pointGrowth(std::size_t count) {
  // Chunks, so that loading a table element by element stays linear; the chunk never
  // falls short of the points to store.
  const auto chunk = static_cast<std::size_t>(std::max(geoData_pointsGrowBy, 0));
  // With the default chunk of 1000, storing 10 points grows by 1000 and storing 1500 grows by
  // 2500.
  return count < chunk ? chunk : count + chunk;
}

// On Linux, asks for transparent huge pages for the 2 MiB-aligned inner part of a range of at
// least 4 MiB; elsewhere it does nothing.
void geoData_adviseLargePages(const void* data, std::size_t bytes) {
#ifdef __linux__
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (data == nullptr || bytes < 2 * kLargePage) return;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  // Start rounded up and end rounded down to 2 MiB boundaries, so only whole large pages inside
  // the range are advised.
  const std::uintptr_t first = (address + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (address + bytes) & ~(kLargePage - 1);
  // Advice only: a refusal leaves the memory as it is.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// ---------------------------------------------------------------------------------
// Attribute-row primitives
// ---------------------------------------------------------------------------------

void geoData_appendEncodedRowValue(std::string& row, std::string_view value) {
  // "&" becomes "&038" and "#" becomes "&035", or "&038035" when the value also holds an "&". For
  // example, "a#b" is stored as "a&035b" and "a#&" as "a&038035&038". Values without either
  // character are appended unchanged.
  const std::size_t special = value.find_first_of("#&");
  if (special == std::string_view::npos) {
    row.append(value);
    return;
  }
  // With an "&" in the value, the "&" of an encoded "#" is encoded as well.
  const bool hasAmp = value.find('&', special) != std::string_view::npos;
  const std::string_view hash = hasAmp ? "&038035" : "&035";
  row.append(value.substr(0, special));
  for (std::size_t i = special; i < value.size(); ++i) {
    if (value[i] == '#') {
      row.append(hash);
    } else if (value[i] == '&') {
      row.append("&038");
    } else {
      row.push_back(value[i]);
    }
  }
}

std::string geoData_encodeRowValue(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  geoData_appendEncodedRowValue(result, value);
  return result;
}

// "&038" is replaced first and "&035" second, each in one pass. So "a&038035b" becomes "a&035b"
// and then "a#b".
std::string geoData_decodeRowValue(std::string_view stored) {
  return replaceAll(replaceAll(stored, "&038", "&"), "&035", "#");
}

// The fields are still-encoded views into the row text, valid only while that row text is
// unchanged. n separators give n+1 fields, and an empty row gives one empty field.
void geoData_rowFields(const TElement& element, std::vector<std::string_view>& fields) {
  fields.clear();
  const std::string_view row = element.sColumnValues.view();
  // One pass over the bytes: the fields are short, a search per field costs more.
  std::size_t begin = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] != kRowSeparator) continue;
    fields.push_back(row.substr(begin, i - begin));
    begin = i + 1;
  }
  fields.push_back(row.substr(begin));
}

// Decodes only when an "&" shows that something was encoded; otherwise the text is copied as is.
std::string geoData_storedRowValue(std::string_view stored) {
  if (stored.find('&') == std::string_view::npos) {
    return std::string(stored);
  }
  return geoData_decodeRowValue(stored);
}

// A negative index, or a row with too few separators, gives "".
std::string geoData_getRowValue(const TElement& element, int colIndex) {
  if (colIndex < 0) {
    return {};
  }
  const std::string_view row = element.sColumnValues.view();
  std::size_t begin = 0;
  std::size_t end = 0;
  if (!findRowValue(row, colIndex, begin, end)) {
    return {};
  }
  const std::string_view stored = row.substr(begin, end - begin);
  if (stored.find('&') == std::string_view::npos) {
    return std::string(stored);
  }
  return geoData_decodeRowValue(stored);
}

// Pads the row until it holds colIndex+1 separators, then replaces the value between separator
// colIndex and the next. Setting column 3 of "a#b" to "x" pads it to "a#b####" and gives
// "a#b##x#".
void geoData_setRowValue(TElement& element, int colIndex, std::string_view value) {
  if (colIndex < 0) {
    return;
  }
  const std::string encoded = geoData_encodeRowValue(value);
  std::string row(element.sColumnValues.view());
  const auto separators =
      static_cast<std::size_t>(std::count(row.begin(), row.end(), kRowSeparator));
  const auto needed = static_cast<std::size_t>(colIndex) + 1;
  if (separators < needed) {
    row.append(needed - separators, kRowSeparator);
  }
  std::size_t begin = 0;
  std::size_t end = 0;
  findRowValue(row, colIndex, begin, end);
  // An unchanged value neither rewrites the row nor marks the element as modified.
  if (row.compare(begin, end - begin, encoded) == 0) {
    // The separators appended for a missing value stay, as when the row was written.
    if (separators < needed) element.sColumnValues = row;
    return;
  }
  row.replace(begin, end - begin, encoded);
  element.sColumnValues = row;
  // Row writes during a load are not recorded as modifications.
  if (!geoData_isLoadingData) {
    element.isModified = true;
  }
}

// ---------------------------------------------------------------------------------
// Geo sets and layers
// ---------------------------------------------------------------------------------

void geoData_initGeoSet(TGeoSet& geoSet) {
  // Everything is reset except doDrawInactiveAsSilver. The name numbers calls since the last
  // module reset, so the third call gives "GeoSet3".
  const bool drawInactiveAsSilver = geoSet.doDrawInactiveAsSilver;
  geoSet = TGeoSet{};
  geoSet.doDrawInactiveAsSilver = drawInactiveAsSilver;
  ++geoData_geoSetCounter;
  geoSet.geoSetName = "GeoSet" + std::to_string(geoData_geoSetCounter);
}

int geoData_addLayer(TGeoSet& geoSet) {
  // The new layer goes at the end, so existing layer indices stay valid.
  geoSet.aLayers.emplace_back();
  const int index = static_cast<int>(geoSet.aLayers.size()) - 1;
  geoData_initLayer(geoSet, index);
  geoSet.isLegendChanged = true;
  return index;
}

void geoData_initLayer(TGeoSet& geoSet, int layerIndex) {
  layerAt(geoSet, layerIndex) = TLayer{};
}

void geoData_deleteLayer(TGeoSet& geoSet, int layerIndex) {
  if (!hasLayer(geoSet, layerIndex)) {
    return;
  }
  // Layers behind the deleted one move down by one index, so stored indices to them now name other
  // layers.
  geoSet.aLayers.erase(geoSet.aLayers.begin() + layerIndex);
  geoSet.isLegendChanged = true;
}

// Table names are tried over all layers first, and layer names only afterwards, both ignoring
// case. Query layers are never found, and an empty name gives -1.
int geoData_getLayerIndex(const TGeoSet& geoSet, std::string_view name, bool alsoByLayerName) {
  if (name.empty()) {
    return -1;
  }
  const int count = static_cast<int>(geoSet.aLayers.size());
  for (int i = 0; i < count; ++i) {
    const TLayer& layer = layerAt(geoSet, i);
    if (!layer.isQueryLayer && strings_sameText(layer.tableName, name)) {
      return i;
    }
  }
  if (!alsoByLayerName) {
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    const TLayer& layer = layerAt(geoSet, i);
    if (!layer.isQueryLayer && strings_sameText(layer.layerName, name)) {
      return i;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------------

int geoData_getLayerColumnIndex(const TLayer& layer, std::string_view colName) {
  // An empty name matches no column; otherwise the first column whose name matches, ignoring case,
  // is taken.
  if (colName.empty()) {
    return -1;
  }
  const int count = static_cast<int>(layer.aColumns.size());
  for (int i = 0; i < count; ++i) {
    if (strings_sameText(layer.aColumns[static_cast<std::size_t>(i)].name, colName)) {
      return i;
    }
  }
  return -1;
}

int geoData_getColumnIndex(const TGeoSet& geoSet, int layerIndex, std::string_view colName) {
  if (!hasLayer(geoSet, layerIndex)) {
    return -1;
  }
  return geoData_getLayerColumnIndex(layerAt(geoSet, layerIndex), colName);
}

void geoData_addColumn(TLayer& layer, std::string_view colName, std::string_view colType) {
  // An existing name leaves the layer untouched, while an empty name is always added as a new
  // column.
  if (!colName.empty() && geoData_getLayerColumnIndex(layer, colName) >= 0) {
    return;
  }
  TColumn column;
  column.name = colName;
  column.colType = colType;
  layer.aColumns.push_back(std::move(column));
  // Marked directly, not through markLayerUnsaved, so a column added during a load marks the layer
  // as well.
  layer.isDataUnsaved = true;
  layer.isLayerDrawRequest = true;
}

// ---------------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------------

bool geoData_isElemValid(const TGeoSet& geoSet, int layerIndex, int elementIndex) {
  if (!hasLayer(geoSet, layerIndex)) {
    return false;
  }
  const TLayer& layer = layerAt(geoSet, layerIndex);
  // Slots at or past elementCount are spare and never valid.
  if (elementIndex < 0 || elementIndex >= layer.elementCount ||
      static_cast<std::size_t>(elementIndex) >= layer.aElements.size()) {
    return false;
  }
  const TElement& element = layer.aElements[static_cast<std::size_t>(elementIndex)];
  return element.isEnabled && !element.isDeleted;
}

int geoData_findElemByObjectId(const TGeoSet& geoSet, int layerIndex, int objectId) {
  if (!hasLayer(geoSet, layerIndex)) {
    return -1;
  }
  const TLayer& layer = layerAt(geoSet, layerIndex);
  // A linear scan giving the first valid element that has the id; for repeated searches
  // TObjectIdIndex builds a map once.
  for (int i = 0; i < layer.elementCount; ++i) {
    if (geoData_isElemValid(geoSet, layerIndex, i) &&
        layer.aElements[static_cast<std::size_t>(i)].objectId == objectId) {
      return i;
    }
  }
  return -1;
}

// Reflects the layer as it is at construction; elements added or deleted afterwards are not seen.
TObjectIdIndex::TObjectIdIndex(const TGeoSet& geoSet, int layerIndex) {
  if (!hasLayer(geoSet, layerIndex)) {
    return;
  }
  const TLayer& layer = layerAt(geoSet, layerIndex);
  for (int i = 0; i < layer.elementCount; ++i) {
    if (geoData_isElemValid(geoSet, layerIndex, i)) {
      // try_emplace keeps the first valid element of an object id.
      firstElement_.try_emplace(layer.aElements[static_cast<std::size_t>(i)].objectId, i);
    }
  }
}

// -1 when no valid element had the id at construction.
int TObjectIdIndex::find(int objectId) const {
  const auto it = firstElement_.find(objectId);
  return it == firstElement_.end() ? -1 : it->second;
}

std::string geoData_getElemValue(const TGeoSet& geoSet, int layerIndex, int elementIndex,
                                 std::string_view colName) {
  // Indices are not checked here; the caller passes an existing layer and element. Only a column
  // unknown to the layer falls back to the join table.
  if (colName.empty()) {
    return {};
  }
  const TLayer& layer = layerAt(geoSet, layerIndex);
  const int colIndex = geoData_getLayerColumnIndex(layer, colName);
  if (colIndex >= 0) {
    return geoData_getRowValue(layer.aElements[static_cast<std::size_t>(elementIndex)], colIndex);
  }
  if (!layer.joinTablename.empty()) {
    return geoData_getJoinedValue(geoSet, layerIndex, elementIndex, colName);
  }
  return {};
}

void geoData_setElemValue(TGeoSet& geoSet, int layerIndex, int elementIndex,
                          std::string_view colName, std::string_view value) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  const int colIndex = geoData_getLayerColumnIndex(layer, colName);
  if (colIndex < 0) {
    return;
  }
  geoData_setRowValue(layer.aElements[static_cast<std::size_t>(elementIndex)], colIndex, value);
  markLayerUnsaved(layer);
}

std::string geoData_getJoinedValue(const TGeoSet& geoSet, int layerIndex, int elementIndex,
                                   std::string_view colName) {
  const TLayer& layer = layerAt(geoSet, layerIndex);
  // The element's joinedElemIndex picks the element of the layer named by joinTablename; a
  // negative index means no joined element.
  const int joinedIndex = layer.aElements[static_cast<std::size_t>(elementIndex)].joinedElemIndex;
  if (joinedIndex < 0) {
    return {};
  }
  const int joinLayerIndex = geoData_getLayerIndex(geoSet, layer.joinTablename, true);
  if (joinLayerIndex < 0) {
    return {};
  }
  const TLayer& joinLayer = layerAt(geoSet, joinLayerIndex);
  if (joinedIndex >= joinLayer.elementCount ||
      static_cast<std::size_t>(joinedIndex) >= joinLayer.aElements.size()) {
    return {};
  }
  // Only the part after the first "." names the joined column, so "roads.width" reads column
  // width. An unknown bare name reads as "".
  const std::size_t dot = colName.find('.');
  const std::string_view bareName =
      dot == std::string_view::npos ? colName : colName.substr(dot + 1);
  return geoData_getRowValue(joinLayer.aElements[static_cast<std::size_t>(joinedIndex)],
                             geoData_getLayerColumnIndex(joinLayer, bareName));
}

void geoData_clearSelection(TGeoSet& geoSet) {
  for (TLayer& layer : geoSet.aLayers) {
    for (TElement& element : layer.aElements) {
      element.isSelected = false;
    }
  }
}

namespace {

void reserveElementSlot(TLayer& layer, int growth) {
  // Grows only when no spare slot is left past elementCount, by growth slots (at least 1). For
  // example, with 10 elements in 10 slots and growth 5, there are 15 slots: slot 10 is left for
  // geoData_initElement, and slots 11 to 14 are marked deleted and emptied.
  if (layer.aElements.size() > static_cast<std::size_t>(layer.elementCount)) {
    return;
  }
  const auto newSize =
      static_cast<std::size_t>(layer.elementCount) + static_cast<std::size_t>(std::max(growth, 1));
  const std::size_t firstSpare = static_cast<std::size_t>(layer.elementCount) + 1;
  layer.aElements.resize(newSize);
  for (std::size_t i = firstSpare; i < newSize; ++i) {
    layer.aElements[i].isDeleted = true;
    layer.aElements[i].sColumnValues.clear();
  }
}

bool isCounterColumn(const TLayer& layer, const TColumn& column) {
  // Only columns typed "autoinc", ignoring case, count as counters.
  if (!strings_sameText(column.colType, "autoinc")) {
    return false;
  }
  // On a database layer the object id counter belongs to the database.
  return !(layer.isSqlDatabase && strings_sameText(column.name, "objectid"));
}

// The maximum over every slot below elementCount, deleted ones included, plus 1; unreadable values
// count as whatever strings_textToInt gives. Called after the new element holds its default, so
// that default is part of the maximum.
std::string nextCounterValue(const TLayer& layer, int colIndex) {
  std::int64_t maximum = 0;
  for (int i = 0; i < layer.elementCount; ++i) {
    const int value = strings_textToInt(
        geoData_getRowValue(layer.aElements[static_cast<std::size_t>(i)], colIndex));
    maximum = std::max<std::int64_t>(maximum, value);
  }
  return std::to_string(maximum + 1);
}

void applyColumnDefaults(TLayer& layer, int elementIndex) {
  TElement& element = layer.aElements[static_cast<std::size_t>(elementIndex)];
  const int count = static_cast<int>(layer.aColumns.size());
  for (int i = 0; i < count; ++i) {
    const TColumn& column = layer.aColumns[static_cast<std::size_t>(i)];
    // The default is written first; a counter column then overwrites it with the next counter
    // value.
    geoData_setRowValue(element, i, column.defaultValue);
    if (isCounterColumn(layer, column)) {
      geoData_setRowValue(element, i, nextCounterValue(layer, i));
    }
  }
}

}  // namespace

int geoData_addElement(TGeoSet& geoSet, int layerIndex, bool applyDefaults, int growth) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  const int index = layer.elementCount;
  reserveElementSlot(layer, growth);
  // Initialised before elementCount grows, and defaults are applied after, so the counter scan
  // includes the new element.
  geoData_initElement(geoSet, layerIndex, index);
  ++layer.elementCount;
  if (applyDefaults) {
    applyColumnDefaults(layer, index);
  }
  // The element joins the draw order only when the layer already keeps one.
  if (!layer.aElementDrawOrderIndexies.empty()) {
    layer.aElementDrawOrderIndexies.push_back(index);
  }
  return index;
}

void geoData_initElement(TGeoSet& geoSet, int layerIndex, int elementIndex) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  TElement& element = layer.aElements[static_cast<std::size_t>(elementIndex)];
  const TElement defaults;
  // Outside databases the object id starts as the element's index; on database layers it is -1.
  element.objectId = layer.isSqlDatabase ? -1 : elementIndex;
  element.isEnabled = defaults.isEnabled;
  element.isDisplay1 = defaults.isDisplay1;
  element.isDeleted = defaults.isDeleted;
  element.isSelected = defaults.isSelected;
  element.isModified = defaults.isModified;
  element.startPointIndex = defaults.startPointIndex;
  element.endPointIndex = defaults.endPointIndex;
  element.sColumnValues.clear();
  element.xl = defaults.xl;
  element.yl = defaults.yl;
  element.xh = defaults.xh;
  element.yh = defaults.yh;
  element.joinedElemIndex = defaults.joinedElemIndex;
  // The drawing settings are reset only when the element already has a drawing.
  if (element.hasDrawing()) {
    const TElementDrawing drawingDefaults;
    TElementDrawing& drawing = element.editDrawing();
    drawing.categoryDrawIndex = drawingDefaults.categoryDrawIndex;
    drawing.timebasedStart = drawingDefaults.timebasedStart;
    drawing.timebasedEnd = drawingDefaults.timebasedEnd;
    drawing.pointRot = drawingDefaults.pointRot;
    drawing.labelString.clear();
    drawing.labelRot = drawingDefaults.labelRot;
  }
}

// ---------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------

std::vector<TPnt> geoData_getElemPoints(const TGeoSet& geoSet, int layerIndex, int elementIndex) {
  const TLayer& layer = layerAt(geoSet, layerIndex);
  const TElement& element = layer.aElements[static_cast<std::size_t>(elementIndex)];
  if (element.startPointIndex < 0) {
    return {};
  }
  const auto begin = static_cast<std::size_t>(element.startPointIndex);
  // The range is clipped to the point array. A copy is returned, so later edits to the layer do
  // not change it.
  const std::size_t end = std::min(static_cast<std::size_t>(std::max(element.endPointIndex + 1, 0)),
                                   layer.aPoints.size());
  if (begin >= end) {
    return {};
  }
  return {layer.aPoints.begin() + static_cast<std::ptrdiff_t>(begin),
          layer.aPoints.begin() + static_cast<std::ptrdiff_t>(end)};
}

void geoData_growPoints(TGeoSet& geoSet, int layerIndex, int count) {
  if (count <= 0) {
    return;
  }
  TLayer& layer = layerAt(geoSet, layerIndex);
  // Grows by exactly count slots, each a default TPnt.
  layer.aPoints.resize(layer.aPoints.size() + static_cast<std::size_t>(count), TPnt{});
}

namespace {

void freeOwnedSlots(TLayer& layer, TElement& element, int elementIndex) {
  // Only slots that still name this element are freed, so slots another element took over keep
  // their owner.
  if (element.startPointIndex >= 0) {
    const auto last = std::min(static_cast<std::size_t>(std::max(element.endPointIndex, -1) + 1),
                               layer.aPoints.size());
    for (auto i = static_cast<std::size_t>(element.startPointIndex); i < last; ++i) {
      if (layer.aPoints[i].elemIndex == elementIndex) {
        layer.aPoints[i].elemIndex = -1;
      }
    }
  }
  element.startPointIndex = -1;
  element.endPointIndex = -1;
}

bool fitsInPlace(const TLayer& layer, const TElement& element, std::size_t count) {
  if (element.startPointIndex < 0 || element.endPointIndex < element.startPointIndex ||
      static_cast<std::size_t>(element.endPointIndex) >= layer.aPoints.size()) {
    return false;
  }
  // Fits when the element's current, fully stored range holds at least as many slots as there are
  // new points.
  return static_cast<std::size_t>(element.endPointIndex - element.startPointIndex + 1) >= count;
}

void rewriteInPlace(TLayer& layer, TElement& element, int elementIndex,
                    const std::vector<TPnt>& points) {
  const auto start = static_cast<std::size_t>(element.startPointIndex);
  const auto last = static_cast<std::size_t>(element.endPointIndex);
  // The whole old range is freed first, so the slots beyond the new points stay free. For example,
  // range 10..19 with 6 points becomes 10..15, leaving 16..19 free.
  for (std::size_t i = start; i <= last; ++i) {
    layer.aPoints[i].elemIndex = -1;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    layer.aPoints[start + i] = points[i];
    layer.aPoints[start + i].elemIndex = elementIndex;
  }
  element.endPointIndex = static_cast<int>(start + points.size()) - 1;
}

std::size_t trailingFreeStart(const TLayer& layer) {
  std::size_t start = layer.aPoints.size();
  // Only the free run at the very end is found; free slots further in are not reused by appends.
  while (start > 0 && layer.aPoints[start - 1].elemIndex == -1) {
    --start;
  }
  return start;
}

/// Stores the points from slot `start` on (the start of the trailing free slots),
/// growing aPoints first when they do not fit.
void storeAt(TGeoSet& geoSet, int layerIndex, int elementIndex, std::size_t start,
             const std::vector<TPnt>& points) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  const std::size_t count = points.size();
  // The growth is at least count, so the points fit from start after growing.
  if (layer.aPoints.size() - start < count) {
    geoData_growPoints(geoSet, layerIndex, static_cast<int>(geoData_pointGrowth(count)));
  }
  for (std::size_t i = 0; i < count; ++i) {
    layer.aPoints[start + i] = points[i];
    layer.aPoints[start + i].elemIndex = elementIndex;
  }
  TElement& element = layer.aElements[static_cast<std::size_t>(elementIndex)];
  element.startPointIndex = static_cast<int>(start);
  element.endPointIndex = static_cast<int>(start + count) - 1;
}

void appendAtEnd(TGeoSet& geoSet, int layerIndex, int elementIndex,
                 const std::vector<TPnt>& points) {
  TLayer& layer = layerAt(geoSet, layerIndex);
  // The element's own slots are freed first, so when they lie at the end they become part of the
  // trailing free run and are reused.
  freeOwnedSlots(layer, layer.aElements[static_cast<std::size_t>(elementIndex)], elementIndex);
  storeAt(geoSet, layerIndex, elementIndex, trailingFreeStart(layer), points);
}

void markGeometryChanged(TGeoSet& geoSet, int layerIndex, int elementIndex) {
  if (geoData_isLoadingData) {
    return;
  }
  TLayer& changed = layerAt(geoSet, layerIndex);
  changed.isDataUnsaved = true;
  changed.isLayerDrawRequest = true;
  changed.aElements[static_cast<std::size_t>(elementIndex)].isModified = true;
}

}  // namespace

void geoData_setElemPoints(TGeoSet& geoSet, int layerIndex, int elementIndex,
                           std::vector<TPnt>& points) {
  // Renumbers the caller's vector in place before it is stored.
  geoData_renumberParts(points);
  TLayer& layer = layerAt(geoSet, layerIndex);
  TElement& element = layer.aElements[static_cast<std::size_t>(elementIndex)];
  if (points.empty()) {
    // Without points the element must not keep a range into slots that are now free.
    freeOwnedSlots(layer, element, elementIndex);
  } else if (fitsInPlace(layer, element, points.size())) {
    rewriteInPlace(layer, element, elementIndex, points);
  } else {
    appendAtEnd(geoSet, layerIndex, elementIndex, points);
  }
  markGeometryChanged(geoSet, layerIndex, elementIndex);
}

// Caches the start of the trailing free slots, so a run of elements without points is appended
// without rescanning. Only valid while no other code changes this layer's points.
TLayerPointAppender::TLayerPointAppender(TGeoSet& geoSet, int layerIndex)
    : geoSet_(geoSet),
      layerIndex_(layerIndex),
      freeStart_(trailingFreeStart(layerAt(geoSet, layerIndex))) {}

// Reserves capacity only; the count of slots stays the same.
void TLayerPointAppender::reserve(std::size_t points) {
  std::vector<TPnt>& slots = layerAt(geoSet_, layerIndex_).aPoints;
  slots.reserve(slots.size() + points);
}

void TLayerPointAppender::setElemPoints(int elementIndex, std::vector<TPnt>& points) {
  const TElement& element =
      layerAt(geoSet_, layerIndex_).aElements[static_cast<std::size_t>(elementIndex)];
  // No points and no range: the general path changes no slot but still marks the geometry as
  // changed.
  if (points.empty() && element.startPointIndex < 0) {
    geoData_setElemPoints(geoSet_, layerIndex_, elementIndex, points);  // changes no slot
    return;
  }
  if (element.startPointIndex >= 0) {
    // Not a plain append: the general way, and the free slots looked up again.
    geoData_setElemPoints(geoSet_, layerIndex_, elementIndex, points);
    freeStart_ = trailingFreeStart(layerAt(geoSet_, layerIndex_));
    return;
  }
  // A plain append at the cached free start, which then moves past the new points.
  geoData_renumberParts(points);
  storeAt(geoSet_, layerIndex_, elementIndex, freeStart_, points);
  freeStart_ += points.size();
  markGeometryChanged(geoSet_, layerIndex_, elementIndex);
}

// Sums the pieces between neighbouring points of the same part. An arc point followed by a third
// point of that part is measured as a circular arc through the three.
double geoData_getElemLength(const TGeoSet& geoSet, int layerIndex, int elementIndex) {
  const TLayer& layer = layerAt(geoSet, layerIndex);
  const TElement& element = layer.aElements[static_cast<std::size_t>(elementIndex)];
  if (element.startPointIndex < 0) {
    return 0;
  }
  const auto& pts = layer.aPoints;
  if (pts.empty()) {
    return 0;
  }
  const auto first = static_cast<std::size_t>(element.startPointIndex);
  // The end is clipped to the last slot; a negative end reads as slot 0, which yields no piece.
  const std::size_t last =
      std::min(static_cast<std::size_t>(std::max(element.endPointIndex, 0)), pts.size() - 1);
  double length = 0;
  std::size_t i = first;
  while (i < last) {
    const TPnt& current = pts[i];
    const TPnt& next = pts[i + 1];
    // No piece joins two parts; the step moves on to the next part's first point.
    if (next.seqIndex != current.seqIndex) {
      ++i;
      continue;
    }
    // An arc needs its end point in the same part; otherwise the piece stays straight.
    if (next.isArcPnt && i + 2 <= last && pts[i + 2].seqIndex == current.seqIndex) {
      length += arcLength(current, next, pts[i + 2]);
      i += 2;
      continue;
    }
    length += distance(current, next);
    ++i;
  }
  return length;
}

// A transformed set counts a layer as geographic only when the layer takes part in the transform.
// A layer with no element that has points counts as geographic.
bool geoData_isGeographicLayer(const TGeoSet& geoSet, int layerIndex) {
  const TLayer& layer = layerAt(geoSet, layerIndex);
  if (geoSet.isTransformed && !layer.isTransformEnabled) {
    return false;
  }
  const auto count =
      std::min(static_cast<std::size_t>(std::max(layer.elementCount, 0)), layer.aElements.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TElement& element = layer.aElements[i];
    if (element.isDeleted || element.startPointIndex < 0) {
      continue;
    }
    // Every element that is not deleted and has points must lie within x -200..200 and y
    // -110..110.
    if (element.xl < -200 || element.xh > 200 || element.yl < -110 || element.yh > 110) {
      return false;
    }
  }
  return true;
}
