#pragma once

#include "base/Strings.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// The in-memory geo data set: layers (loaded tables) with their columns, elements
/// (rows), coordinate points and attribute rows. Layers, elements and columns are
/// addressed by their index in aLayers, aElements and aColumns; every operation takes
/// the geo set, a layer index and an element index.
///
/// Attribute row (TElement::sColumnValues, a TRowText): the values of all columns in
/// aColumns order, each encoded by geoData_encodeRowValue and followed by "#". A well-formed
/// row is empty or ends with "#"; it may hold fewer values than the layer has columns
/// (a missing value reads as ""). Only the row primitives below read or write rows,
/// apart from a data source building a whole row by appending encoded values.

/// The text of an attribute row, kept in a block that many rows may share: the rows of a
/// load are stored one after another in large blocks (TRowTextStore) instead of each in an
/// allocation of its own; a row given another text gets a block of its own. A block lives
/// as long as a row refers to it (copies included, on any thread).
class TRowText {
 public:
  TRowText() = default;
  TRowText(const TRowText& other) noexcept;
  TRowText(TRowText&& other) noexcept;
  TRowText& operator=(const TRowText& other) noexcept;
  TRowText& operator=(TRowText&& other) noexcept;
  /// A block of its own holding a copy of the text.
  TRowText& operator=(std::string_view text);
  ~TRowText();

  std::string_view view() const {
    return block_ == nullptr ? std::string_view() : std::string_view(chars() + offset_, size_);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() noexcept;

  friend bool operator==(const TRowText& a, const TRowText& b) { return a.view() == b.view(); }
  friend bool operator==(const TRowText& a, std::string_view b) { return a.view() == b; }

  struct Block;

 private:
  friend class TRowTextStore;
  TRowText(Block* block, std::uint32_t offset, std::uint32_t size) noexcept
      : block_(block), offset_(offset), size_(size) {}
  const char* chars() const;

  Block* block_ = nullptr;  ///< holds one reference; none for the empty text
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
};

/// Prints the row's text (test output).
std::ostream& operator<<(std::ostream& out, const TRowText& row);

/// Stores row texts one after another in shared blocks (growing from a few KiB to 1 MiB);
/// a text longer than a quarter of the largest block gets one of its own. Used by one
/// thread at a time; the rows it gives may go anywhere.
class TRowTextStore {
 public:
  TRowTextStore() = default;
  TRowTextStore(const TRowTextStore&) = delete;
  TRowTextStore& operator=(const TRowTextStore&) = delete;
  ~TRowTextStore();

  TRowText add(std::string_view text);

 private:
  TRowText::Block* block_ = nullptr;  ///< the block being filled (one reference)
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

/// The extent values of an element without points (an "empty" bounding box).
inline constexpr double geoData_emptyExtentLow = 999999999.999;
inline constexpr double geoData_emptyExtentHigh = -999999999.999;

// ---------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------

struct TDomainValue {
  std::string value;  ///< code
  std::string descr;  ///< description
};

struct TColumn {
  std::string name;  ///< unique within the layer without regard to case
  /// "integer", "double", "date", "char(n)" ("char(40)" for a GUID), "autoinc" for a
  /// counter column; "" for the in-memory result columns of the export.
  std::string colType;
  std::string colMetaInfo;
  std::vector<TDomainValue> aDomainValues;
  std::string defaultValue;  ///< given to new elements when defaults are applied
  std::string relationTableName;
  std::string relationColName;
  bool isReadOnlyAttribute = false;
  bool isHiddenAttribute = false;
};

/// A point of an element. The part number and the arc mark share one word, so that a
/// point takes 32 bytes (the points are the largest array of a loaded network).
struct TPnt {
  double x = 0;
  double y = 0;
  double z = 0;
  int elemIndex = -1;         ///< owning element; -1 marks a free slot
  int seqIndex : 31 = 0;      ///< part number within the element: 0, 1, ... consecutive
  bool isArcPnt : 1 = false;  ///< lies on a circular arc between its neighbours
};
static_assert(sizeof(TPnt) == 32);

struct TSymbologyPoint {
  int pointSize = 0;
  int pointColor = 0;
  int pointFillColor = -1;
  int pointWidth = 1;
  std::string pointBlockName;
  double pointBlockScale = 1.0;
  std::string pointFontName1;
  double pointFontSize1 = 1.0;
  int pointFontSymbol1 = 65;
  int pointFontColor1 = 0;
  double pointFontXOffset1 = 0;
  double pointFontYOffset1 = 0;
  double pointFontGlyphYOffset1 = 0;
  std::string pointFontName2;
  double pointFontSize2 = 1.0;
  int pointFontSymbol2 = 65;
  int pointFontColor2 = 0;
  double pointFontXOffset2 = 0;
  double pointFontYOffset2 = 0;
  double pointFontGlyphYOffset2 = 0;
};

/// Drawing symbol; the defaults are those of a new layer's defaultSymbology.
struct TSymbology {
  int color = 0;
  int fillColor = -1;
  int style = 0;
  int width = 1;
  int lineTopColor = -1;
  int lineTopWidth = 1;
  std::string pattern;
  TSymbologyPoint symbPoint;
  TSymbologyPoint symbLineStartPoint;
  TSymbologyPoint symbLineMiddlePoint;
  TSymbologyPoint symbLineVertexPoint;
  TSymbologyPoint symbLineEndPoint;
  TSymbologyPoint symbLinePoint;
  int symbLinePointDist = 1000;
};

/// A block symbol of a CAD library; this tool neither loads nor draws block symbols.
struct TBlockSymbol {};

struct TLayerGroup {
  std::string groupName;
  bool isDisplay = false;
  bool isExpanded = false;
};

struct TQuery {
  std::string name;
  std::string tableName;
  std::string attrName1;
  std::string attrName2;
  std::string attrName3;
  bool isSubStr1 = false;
  bool isSubStr2 = false;
  bool isSubStr3 = false;
};

/// The fields of an element that only map drawing, labelling and time-based display
/// read; the export never does. An element keeps them out of its own record until one of
/// them is set, so that the elements of large tables stay small (TElement::drawing,
/// TElement::editDrawing). Default construction gives the element defaults.
struct TElementDrawing {
  int categoryDrawIndex = -1;  ///< index into the layer's categoryStrings
  double timebasedStart = std::numeric_limits<double>::quiet_NaN();  ///< NaN: not set
  double timebasedEnd = std::numeric_limits<double>::quiet_NaN();    ///< NaN: not set
  double pointRot = 0;
  std::string labelString;
  double labelRot = 0;
  // The fields below are left alone by geoData_initElement.
  double labelX = 0;
  double labelY = 0;
  bool labelDoUseOffset = false;
  std::string labelJust;
  double labelSize = 0;
  std::string labelFontname;
  int tileId = 0;
};

/// A value owned through a pointer and copied with its owner; none until made.
template <typename T>
class TOwnedValue {
 public:
  TOwnedValue() = default;
  TOwnedValue(const TOwnedValue& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  TOwnedValue(TOwnedValue&&) noexcept = default;
  TOwnedValue& operator=(const TOwnedValue& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  TOwnedValue& operator=(TOwnedValue&&) noexcept = default;
  ~TOwnedValue() = default;

  const T* get() const { return value_.get(); }
  /// The value, made with its defaults when there is none yet.
  T& make() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }

 private:
  std::unique_ptr<T> value_;
};

/// One row of a layer. Default construction gives the element defaults (with
/// objectId -1); geoData_initElement sets the objectId that belongs to the slot.
struct TElement {
  int objectId = -1;         ///< identifier from the source (geodatabase object id)
  int startPointIndex = -1;  ///< first index in the layer's aPoints, -1 without points
  int endPointIndex = -1;    ///< last index in the layer's aPoints, -1 without points
  int joinedElemIndex = -1;  ///< matching element in the layer named by joinTablename
  bool isEnabled = true;     ///< takes part in searches and look-ups
  bool isDisplay1 = true;    ///< shown; the trace starts only from such elements
  bool isDeleted = false;    ///< deleted; the slot stays
  bool isSelected = false;   ///< selection mark; the trace sets it on its result
  bool isModified = false;   ///< a value or the geometry changed outside of loading
  TRowText sColumnValues;    ///< the attribute row
  double xl = geoData_emptyExtentLow;
  double yl = geoData_emptyExtentLow;
  double xh = geoData_emptyExtentHigh;
  double yh = geoData_emptyExtentHigh;

  /// The drawing fields (categoryDrawIndex, time range, labels, ...): their defaults
  /// while none is set.
  const TElementDrawing& drawing() const {
    static const TElementDrawing defaults;
    return drawing_.get() != nullptr ? *drawing_.get() : defaults;
  }
  /// The drawing fields for writing (kept with the element from now on).
  TElementDrawing& editDrawing() { return drawing_.make(); }
  /// True when a drawing field has been written.
  bool hasDrawing() const { return drawing_.get() != nullptr; }

 private:
  TOwnedValue<TElementDrawing> drawing_;
};

/// One loaded table. Default construction gives the defaults of geoData_initLayer.
struct TLayer {
  bool isQueryLayer = false;  ///< query results are never found by table or layer name
  std::string queryFilter;
  bool isReadOnlyUserSet = false;
  bool isReadOnlyData = false;
  bool isInvalidData = false;
  bool isDataProcessed = false;             ///< false while after-load processing runs, true after
  std::string tableName;                    ///< primary key for finding a layer
  std::optional<TStringList> slProperties;  ///< none by default
  bool isGraphicTable = false;
  std::string qualifier;
  std::string objectIdColName;
  std::string geometryColName;
  std::string whereClause;  ///< filter applied when the table was loaded
  std::string specialOperatidValue1;
  std::string specialOperatidValue2;
  std::string specialOperatidValue3;
  std::string specialOperatidValue4;
  std::string dataFilename;  ///< path of the data source (the geodatabase)
  std::string dataFilenameOrigin;
  double dataFileDate = 0;
  double dataFileLoadTimeStamp = 0;
  bool isSqlDatabase = false;     ///< new elements get objectId -1 instead of their index
  std::vector<TColumn> aColumns;  ///< their order is the order of values in every row
  int elementCount = 0;           ///< element slots in use; aElements may be longer (spare slots)
  std::vector<TElement> aElements;
  int pointCount = 0;         ///< not maintained; the number of points is aPoints.size()
  std::vector<TPnt> aPoints;  ///< the points of all elements; free slots have elemIndex -1
  std::vector<TPnt> aPointsAlternativPos;
  bool isDataUnsaved = false;
  bool isLayerDrawRequest = false;
  bool wasDataModified = false;
  bool isProtected = false;
  bool isProtectedPrint = false;
  int groupIndex = -1;    ///< index into aGroups, -1 for none
  std::string layerName;  ///< display name; secondary key for finding a layer
  std::string infoText;
  bool isDisplay = true;
  bool isSelectable = true;
  bool isSnapable = true;
  bool isHidden = false;
  bool isForegroundDrawLayer = false;
  bool isDynamicDrawLayer = false;
  bool isTransformEnabled = false;
  bool isRelaxDraw = false;
  /// 0 plain table, 1 point, 2 line, 3 area, 4 text point, 5 dimension (6, 7: CAD).
  int graphicType = 0;
  std::vector<int> aElementDrawOrderIndexies;  ///< drawing order; empty: natural order
  TSymbology defaultSymbology;
  std::vector<TSymbology> aCategorySymbologies;
  TStringList categoryStrings;
  TStringList categoryStringsDescr;
  std::string categoryColName1;
  std::string categoryColName2;
  int maxScale = 0;
  int minScale = 0;
  int printMode = 1;
  std::string joinTablename;  ///< its columns are readable through this layer
  std::string joinColLink1;
  std::string joinColLink2;
  std::string dataColLink1;
  std::string dataColLink2;
  int pointRotColIdx = -1;
  std::string pointRotColName;
  int pointRotMode = 0;
  double pointRotOffset = 0;
  int pointXCoordIdx = -1;
  std::string pointXCoordName;
  int pointYCoordIdx = -1;
  std::string pointYCoordName;
  int pointSizeColIdx = -1;
  std::string pointSizeColName;
  int labelTextColIdx = -1;
  int labelAngleColIdx = -1;
  int labelJustColIdx = -1;
  int labelSizeColIdx = -1;
  int labelFontColIdx = -1;
  int labelPosXColIdx = -1;
  int labelPosYColIdx = -1;
  std::string labelFormatString;  ///< label-string row used when no label column is set
  std::string labelTextColName;
  std::string labelAngleColName;
  std::string labelJustColName;
  std::string labelSizeColName;
  std::string labelFontColName;
  int labelPosition = 0;
  double labelXOffset = 0;
  double labelYOffset = 0;
  std::string labelFontName = "Arial";
  std::string labelFontStyle;
  std::string labelTextBorder;
  double labelHeight = 1.0;
  int labelColor = 0;
  bool labelColorSameAsSymbol = false;
  std::string labelJustStr;
  double labelRotOffset = 0;
  bool labelIsReadableAngle = false;
  bool labelIsNetoraExpertJust = false;
  int labelMaxScale = 0;
  bool isCadLayer = false;  ///< CAD columns were recognised
  int cadLayerColIdx = -1;
  int cadBlockNameColIdx = -1;
  int cadBlockXScaleColIdx = -1;
  int cadBlockYScaleColIdx = -1;
  int cadColorColIdx = -1;
  int cadWidthColIdx = -1;
  int cadFillColorColIdx = -1;
  int cadEndCapStyleColIdx = -1;
  int cadStyleColIdx = -1;
  bool doUseCadScales = true;
  int minPixelSize = 0;
  int maxPixelSize = 0;
  double gridRasterSize = 0;
  double fixedScalePixelToMeter = 0;
  int referenceScale = 0;
};

/// The geo data set. Default construction gives the defaults of geoData_initGeoSet
/// except the generated name (empty until geoData_initGeoSet runs).
struct TGeoSet {
  bool doDrawInactiveAsSilver = false;  ///< left unchanged by geoData_initGeoSet
  std::string geoSetName;
  double screenMinX = 0;
  double screenMinY = 0;
  int drawScreenXH = 1000;
  int drawScreenYH = 1000;
  double scalePixelToMeter = 1.0;
  double activeRotation = 0;
  int activeReferenceScale = 0;
  std::vector<TLayer> aLayers;
  std::vector<TLayerGroup> aGroups;
  std::vector<TQuery> aQueries;
  double queryDrawCircleSize = 1.0;
  int selectedElemColor = 255;
  int selectedElemWidth = 1;
  int selectedElemWidthMinPixel = 3;
  int selectedElemWidthRefScale = 0;
  bool queryDrawCirclePointsOnly = true;
  bool doDrawSelectedElemPoints = false;
  bool doShowPointCross = false;
  int colorBackground = 16777215;
  bool doCorrectBrighnessFromBackground = false;
  std::vector<TBlockSymbol> aBlockSymbols;
  std::vector<TSymbology> aSymbologyStyles;
  std::vector<std::string> aSymbologyStyleNames;
  std::string colNameEditStatus;
  std::optional<TStringList> slListDisabledCADLayerNames;  ///< none by default
  std::optional<TStringList> slListInactiveCADLayerNames;  ///< none by default
  bool doDrawTexts = true;
  bool doDrawLineTextPointSymbols = true;
  bool doDrawPics = true;
  bool doDrawAreas = true;
  bool doDrawLinestyles = true;
  bool doDrawBlockSymbols = true;
  bool isTransformed = false;                     ///< no operation of this tool sets it
  std::optional<TStringList> slLegendProperties;  ///< none by default
  std::string activeLoadedLegFilename;
  bool isLegendChanged = false;  ///< raised whenever a layer is added or deleted
  int selectPixelTolerance = 5;
  int snapPixelTolerance = 5;
  bool doShowGridRaster = false;
  double gridRasterSize = 0;
  double gridRasterXOffset = 0;
  double gridRasterYOffset = 0;
  double gridRasterRotation = 0;
  int gridDrawPixelSize = 1;
  int gridRasterDrawMode = 0;
  double minQueryZoomScale = 100.0;
  double generalCadBlockscale = 1.0;
  double generalCadTextscale = 1.0;
  double generalCadWidthscale = 1.0;
  int generalCadPrintReferenceScale = 0;
  double generalCadPrintReferenceCadScaleFactor = 1.0;
  TStringList slEnvVariables;  ///< name=value variables of label strings
  bool doLoadStartCoord = false;
  double startCoordX = 0;
  double startCoordY = 0;
  int startCoordScale = 1;
  bool doLoadPrintCoord = false;
  double printCoordX = 0;
  double printCoordY = 0;
  int printCoordScale = 1;
  double printReferenceScaleFactor = 1.0;
  double printRotation = 0;
  int printBorderMode = 0;
  double printBorderOffsetLeftCm = 0;
  double printBorderOffsetTopCm = 0;
  double printBorderOffsetRightCm = 0;
  double printBorderOffsetBottomCm = 0;
  std::string printPrinterName;
  std::string printPaperSize;
  std::string printDocumentTitle;
  int printPortraitPaperMode = 1;
  std::string printTitleDgf;
  bool doShowTitle = false;
  int printTitelOrientation = 0;
  double printTitelOrientationAdjustPercent = 0.2;
  int printTitelOrientationAdjustMode = -1;
  double printTitelScaleFactor = 1.0;
  bool doShowTitle2 = false;
  std::string printTitleDgf2;
  int printTitelOrientation2 = 0;
  double printTitelOrientationAdjustPercent2 = 0.2;
  int printTitelOrientationAdjustMode2 = -1;
  double printTitelScaleFactor2 = 1.0;
  bool doShowFrame = true;
  double frameWidthMM = 0;
  int frameColor = 0;
  bool printAsJpg = false;
  int jpgWidth = 0;
  int jpgHeight = 0;
  int jpgPixelPerInch = 300;
  std::string jpgFilename;
};

// ---------------------------------------------------------------------------------
// Module state (process-wide)
// ---------------------------------------------------------------------------------

/// True while a data source fills layers; writes then do not raise modification marks.
/// A data source that sets it must clear it when its load ends, whatever the outcome
/// (GeoDataLoadingScope does that). Each thread has its own: a thread that fills layers
/// of its own (reading ahead) marks only its own writes.
extern thread_local bool geoData_isLoadingData;
/// Minimum number of free slots added when aPoints must grow (1000).
extern int geoData_pointsGrowBy;
/// Counter behind the generated geo set names ("GeoSet1", "GeoSet2", ...).
extern int geoData_geoSetCounter;

/// Restores the initial module state (not loading, growth 1000, counter 0); for tests.
void geoData_resetModuleState();

/// Sets geoData_isLoadingData for its lifetime and restores the previous value.
class GeoDataLoadingScope {
 public:
  GeoDataLoadingScope() : previous_(geoData_isLoadingData) { geoData_isLoadingData = true; }
  ~GeoDataLoadingScope() { geoData_isLoadingData = previous_; }
  GeoDataLoadingScope(const GeoDataLoadingScope&) = delete;
  GeoDataLoadingScope& operator=(const GeoDataLoadingScope&) = delete;

 private:
  bool previous_;
};

// ---------------------------------------------------------------------------------
// Attribute-row primitives
// ---------------------------------------------------------------------------------

/// "#" becomes "&035"; when the value contains "&", every "&" of that result becomes
/// "&038" ("a#b&c" is stored as "a&038035b&038c").
std::string geoData_encodeRowValue(std::string_view value);
/// Appends geoData_encodeRowValue(value) to `row` (a data source building a whole row).
void geoData_appendEncodedRowValue(std::string& row, std::string_view value);
/// "&038" becomes "&", then "&035" becomes "#". Every value survives encoding and
/// decoding except one that contains "&035" itself and no "#" ("x&035" reads "x#").
std::string geoData_decodeRowValue(std::string_view stored);
/// The stored values of the element's row in column order, one view each, into `fields`
/// (its room reused): field i is what geoData_getRowValue reads for column i (through
/// geoData_storedRowValue); a row may hold fewer fields than its layer has columns, and
/// the columns beyond them read "". The views live while the row is not changed.
void geoData_rowFields(const TElement& element, std::vector<std::string_view>& fields);
/// A stored field of a row as geoData_getRowValue gives it.
std::string geoData_storedRowValue(std::string_view stored);
/// The decoded value of column `colIndex`; "" for a negative index or a missing value.
std::string geoData_getRowValue(const TElement& element, int colIndex);
/// Stores the value (appending separators as needed); a negative index does nothing.
/// Sets element.isModified only on an actual change and only while not loading.
void geoData_setRowValue(TElement& element, int colIndex, std::string_view value);

// ---------------------------------------------------------------------------------
// Geo sets and layers
// ---------------------------------------------------------------------------------

/// Resets the set to its defaults (keeping doDrawInactiveAsSilver) and gives it the
/// next generated name.
void geoData_initGeoSet(TGeoSet& geoSet);
/// Appends a layer with the defaults, raises isLegendChanged; returns its index.
int geoData_addLayer(TGeoSet& geoSet);
/// Sets the layer defaults on that layer record.
void geoData_initLayer(TGeoSet& geoSet, int layerIndex);
/// Removes the layer; later layers move down by one. An index out of range does nothing.
void geoData_deleteLayer(TGeoSet& geoSet, int layerIndex);
/// The first non-query layer whose tableName equals `name` ignoring case; else, with
/// `alsoByLayerName`, the first whose layerName does; -1 otherwise (also for "").
int geoData_getLayerIndex(const TGeoSet& geoSet, std::string_view name, bool alsoByLayerName);

// ---------------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------------

/// The first column named `colName` ignoring case, compared as given (no "col:" prefix
/// or table qualifier removed); -1 for a missing layer or column or an empty name.
int geoData_getColumnIndex(const TGeoSet& geoSet, int layerIndex, std::string_view colName);
/// The same look-up on a layer record.
int geoData_getLayerColumnIndex(const TLayer& layer, std::string_view colName);
/// Appends a column unless one of that name exists (ignoring case); an empty name is
/// always appended. Existing rows are not touched: the new column reads "".
void geoData_addColumn(TLayer& layer, std::string_view colName, std::string_view colType);

// ---------------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------------

/// The element exists (index below elementCount), is enabled and is not deleted.
bool geoData_isElemValid(const TGeoSet& geoSet, int layerIndex, int elementIndex);
/// The first valid element with that objectId; -1 if none (or no such layer).
int geoData_findElemByObjectId(const TGeoSet& geoSet, int layerIndex, int objectId);
/// geoData_findElemByObjectId for many look-ups on one layer: the first valid element of
/// every object id, taken when the index is built (no layer, -1: an empty index). It
/// answers as geoData_findElemByObjectId while the layer's elements, their object ids and
/// their isEnabled / isDeleted flags stay as they were at the build.
class TObjectIdIndex {
 public:
  TObjectIdIndex(const TGeoSet& geoSet, int layerIndex);
  /// The element index, or -1 when no valid element has the object id.
  int find(int objectId) const;

 private:
  std::unordered_map<int, int> firstElement_;
};
/// The attribute value; for a column the layer lacks, the value of the joined element
/// (geoData_getJoinedValue) when the layer has a join table; "" otherwise.
std::string geoData_getElemValue(const TGeoSet& geoSet, int layerIndex, int elementIndex,
                                 std::string_view colName);
/// Writes the value when the column exists (never creates it). Outside of loading it
/// raises the layer's isDataUnsaved and isLayerDrawRequest.
void geoData_setElemValue(TGeoSet& geoSet, int layerIndex, int elementIndex,
                          std::string_view colName, std::string_view value);
/// The value of the column (a "table." qualifier dropped) of element joinedElemIndex of
/// the layer named by joinTablename; "" when there is no such element or column.
std::string geoData_getJoinedValue(const TGeoSet& geoSet, int layerIndex, int elementIndex,
                                   std::string_view colName);
/// Clears isSelected on every element slot of every layer, spare slots included.
void geoData_clearSelection(TGeoSet& geoSet);
/// Appends an element slot (index = old elementCount). When aElements is full it grows
/// by `growth` slots (at least 1); spare slots are deleted with empty rows. With
/// `applyDefaults` the columns get their defaultValue and "autoinc" columns the next
/// counter value. Returns the new element index.
int geoData_addElement(TGeoSet& geoSet, int layerIndex, bool applyDefaults, int growth);
/// Sets the element defaults; objectId becomes -1 on an SQL-database layer, else the
/// element index. The label position, size, font, justification and tileId stay.
void geoData_initElement(TGeoSet& geoSet, int layerIndex, int elementIndex);

// ---------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------

/// A copy of the element's points; empty when it has none.
std::vector<TPnt> geoData_getElemPoints(const TGeoSet& geoSet, int layerIndex, int elementIndex);
/// Stores the element's geometry. The points' seqIndex values are first renumbered in
/// place to consecutive part numbers 0, 1, ... (a new part wherever the given seqIndex
/// changes). The old slots are rewritten in place when they are enough, otherwise
/// freed and the points appended at the end of aPoints. Outside of loading it raises
/// the layer's isDataUnsaved and isLayerDrawRequest and the element's isModified.
void geoData_setElemPoints(TGeoSet& geoSet, int layerIndex, int elementIndex,
                           std::vector<TPnt>& points);
/// geoData_setElemPoints for a data source that fills a layer element after element: it
/// keeps where the trailing free point slots begin, so that storing the points of an
/// element that has none costs those points instead of a walk back over the free slots.
/// The points end where geoData_setElemPoints puts them (the same slots, the same growth
/// of aPoints) as long as nothing else changes the layer's points while it is in use.
class TLayerPointAppender {
 public:
  TLayerPointAppender(TGeoSet& geoSet, int layerIndex);
  /// Room for about this many more points without moving aPoints (its capacity only).
  void reserve(std::size_t points);
  /// As geoData_setElemPoints (renumbering the given points' parts in place).
  void setElemPoints(int elementIndex, std::vector<TPnt>& points);

 private:
  TGeoSet& geoSet_;
  int layerIndex_;
  std::size_t freeStart_;  ///< first slot of the trailing free slots of aPoints
};

/// Appends `count` free point slots (elemIndex -1, other fields zero).
void geoData_growPoints(TGeoSet& geoSet, int layerIndex, int count);
/// The part renumbering of geoData_setElemPoints: consecutive part numbers 0, 1, ... in
/// seqIndex, a new part wherever the given seqIndex changes.
void geoData_renumberParts(std::span<TPnt> points);
/// By how many free slots geoData_setElemPoints grows aPoints when `count` points do not
/// fit behind the last slot in use: geoData_pointsGrowBy, or `count` more when that is not
/// enough.
std::size_t geoData_pointGrowth(std::size_t count);

/// Asks the system to back the array's memory with large pages where it can: the large
/// arrays of a load and of a net build are made anew and filled at once, and a large page
/// is mapped by one fault instead of several hundred. Only advice: without it (other
/// systems, small arrays, no large pages to spare) the memory is what it was.
void geoData_adviseLargePages(const void* data, std::size_t bytes);

/// Makes room for `count` entries (without making them) and advises large pages for it.
template <typename T>
void geoData_reserveLarge(std::vector<T>& items, std::size_t count) {
  items.reserve(count);
  geoData_adviseLargePages(items.data(), items.capacity() * sizeof(T));
}
/// Total length in x and y of the element's geometry; nothing is counted between parts;
/// an arc point with a following point counts the circular arc through the three.
double geoData_getElemLength(const TGeoSet& geoSet, int layerIndex, int elementIndex);
/// True unless an element with points has an extent outside +-200 by +-110; false when
/// the set is transformed and the layer does not take part in the transformation.
bool geoData_isGeographicLayer(const TGeoSet& geoSet, int layerIndex);
