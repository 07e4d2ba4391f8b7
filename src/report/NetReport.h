#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

/// The outcome report of an export run: for every loaded house connection what the LEG
/// file says and why, for every traced cable the stations and substations whose traces
/// reached it, the stations with the house connections they supply, and the
/// data-quality findings of the traced nets. A plain in-memory result: the GeoPackage
/// writer and the map draw from it; nothing in it refers to the geo data set.

/// A position in the coordinates of the source layers.
struct TReportPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const TReportPoint&, const TReportPoint&) = default;
};

/// The largest coordinate, in metres or degrees, a position on a map may have: far
/// beyond what any map projection of the earth gives (some 10^8 m at most, zone prefixes
/// and false eastings included). A coordinate beyond it, or one that is not a number or
/// infinite, is a data fault: the report and the map leave the element's geometry out.
inline constexpr double report_maxCoordinate = 1e9;

/// Both coordinates finite and within report_maxCoordinate.
inline bool report_isUsablePosition(double x, double y) {
  // Written so that NaN fails both comparisons.
  return x >= -report_maxCoordinate && x <= report_maxCoordinate && y >= -report_maxCoordinate &&
         y <= report_maxCoordinate;
}
inline bool report_isUsablePosition(const TReportPoint& p) {
  return report_isUsablePosition(p.x, p.y);
}

/// An object of the network by its table and object id.
struct TReportObject {
  std::string table;
  int objectId = 0;
  friend bool operator==(const TReportObject&, const TReportObject&) = default;
  friend auto operator<=>(const TReportObject&, const TReportObject&) = default;
};

/// What the LEG file makes of a house connection: its line with every network column
/// filled, a line lacking the connection point, the transformer station or the
/// substation (the first of them that is empty), or no line because it is deleted.
enum class THouseOutcome : std::uint8_t {
  Complete,
  NoConnectionPoint,
  NoTransformerStation,
  NoSubstation,
  Deleted
};
inline constexpr std::size_t report_outcomeCount = 5;

/// Why a house connection's outcome is not complete; each kind has a plain-words reason
/// naming the objects involved.
enum class TReasonKind : std::uint8_t {
  None,                          ///< complete
  Deleted,                       ///< the house connection is marked deleted
  Unconnected,                   ///< its point touches no element of the net
  NearMiss,                      ///< cut off where two ends lie closer than the tolerance
  StationWithoutSchema,          ///< fed from a station point without transformer
  OpenSwitch,                    ///< its net piece is bounded by open switching points
  DeadEnd,                       ///< its net piece holds no transformer and just ends
  TransformerWithoutStation,     ///< the supplying transformer belongs to no station
  TransformerWithoutSubstation,  ///< the supplying transformer is reached from no substation
  Unexplained                    ///< none of the above applies
};
inline constexpr std::size_t report_reasonKindCount = 10;

/// The kinds of data-quality findings.
enum class TFindingKind : std::uint8_t {
  NearMiss,                      ///< a loose end closer than the tolerance to another end
  DanglingEnd,                   ///< a cable end that meets nothing, with nothing near
  MultipleStations,              ///< a house connection reached from several stations
  TransformerWithoutSubstation,  ///< a transformer reached from no substation
  TransformerWithoutStation,     ///< a transformer in no station's detail schema
  HouseWithoutTransformer,       ///< house connections of a net piece reached from no transformer
  DirectConnection,              ///< cables end on a station point, not in its schema
  InvalidCoordinates,            ///< an element with a point no map holds
  ExcludedElement                ///< an element out of service or deleted that cuts houses off
};
inline constexpr std::size_t report_findingKindCount = 9;

enum class TStationKind : std::uint8_t {
  Substation,
  TransformerStation,
  StationWithoutSchema,
  Cabinet
};

enum class TVoltageLevel : std::uint8_t { Unknown, Medium, Low };

/// "complete", "no connection point", "no transformer station", "no substation",
/// "not exported because deleted".
const char* report_outcomeName(THouseOutcome outcome);
/// "" for None, else "deleted", "unconnected", "near_miss", "station_without_schema",
/// "open_switch", "dead_end", "transformer_without_station",
/// "transformer_without_substation", "unexplained".
const char* report_reasonKindName(TReasonKind kind);
/// "near_miss", "dangling_end", "multiple_stations", "transformer_without_substation",
/// "transformer_without_station", "house_without_transformer", "direct_connection",
/// "invalid_coordinates", "excluded_element".
const char* report_findingKindName(TFindingKind kind);
/// "substation", "transformer station", "station without detail schema", "cabinet".
const char* report_stationKindName(TStationKind kind);
/// "", "medium", "low".
const char* report_voltageName(TVoltageLevel level);

/// "ele_kabel 456".
std::string report_objectText(const TReportObject& object);

struct TReportHouse {
  int objectId = 0;
  bool hasPosition = false;
  TReportPoint position;
  /// The LEG values (all empty for a deleted house connection, which gets no line,
  /// except the address columns).
  std::string street;
  std::string houseNumber;
  std::string postcode;
  std::string city;
  std::string community;
  std::string connectionPoint;
  std::string station;
  std::string substation;
  std::string xCode;
  THouseOutcome outcome = THouseOutcome::Complete;
  TReasonKind reasonKind = TReasonKind::None;
  std::string reason;  ///< plain words naming the objects; "" when complete
  /// The object that cuts it off (its root cause), so that house connections can be
  /// grouped by cause: table and object id; "" and 0 when complete or no object is known.
  std::string causeTable;
  int causeId = 0;
  /// Object ids of every transformer whose trace reached it, in the order traced (the
  /// LEG values come from the last).
  std::vector<int> transformerIds;
  /// Index into TNetReport::stations of the station whose name the LEG line carries
  /// (the station of the last transformer), -1 for none: its supply area.
  int supplyStation = -1;
};

struct TReportCable {
  int table = 0;  ///< index into TNetReport::tableNames
  int objectId = 0;
  TVoltageLevel voltage = TVoltageLevel::Unknown;
  std::size_t firstPoint = 0;  ///< into TNetReport::cablePoints
  std::uint32_t pointCount = 0;
  std::size_t firstStation = 0;  ///< into TNetReport::cableStationRefs
  std::uint32_t stationCount = 0;
  std::size_t firstSubstation = 0;  ///< into TNetReport::cableStationRefs
  std::uint32_t substationCount = 0;
  /// The station of the last transformer whose trace reached it (its supply area), -1.
  int supplyStation = -1;
};

struct TReportStation {
  int objectId = 0;
  TStationKind kind = TStationKind::TransformerStation;
  std::string name;
  bool hasPosition = false;
  TReportPoint position;
  /// House connections it supplies: for a transformer station those whose LEG line
  /// names it, for a substation those whose LEG line names it among its substations,
  /// for a cabinet or a station without detail schema those whose connection point it is.
  int houses = 0;
};

/// How much a finding matters to the people who keep the network: Info (normal
/// modelling or a note, nothing cut off), Warning (a data fault that cuts off nothing or
/// only itself), Error (it cuts house connections off their supply).
enum class TFindingSeverity : std::uint8_t { Info, Warning, Error };
inline constexpr std::size_t report_severityCount = 3;

/// "info", "warning", "error".
const char* report_severityName(TFindingSeverity severity);
/// The severity of a kind of finding: Error for what cuts house connections off or
/// leaves their LEG line without a station (excluded_element, house_without_transformer,
/// transformer_without_substation, transformer_without_station), Warning for data faults
/// that may (near_miss, multiple_stations, invalid_coordinates, direct_connection), Info
/// for loose cable ends (dangling_end), which are often the normal end of a cable.
TFindingSeverity report_severityOf(TFindingKind kind);

struct TReportFinding {
  TFindingKind kind = TFindingKind::NearMiss;
  /// By the finding's kind and whether it cuts house connections off (report_severityOf).
  TFindingSeverity severity = TFindingSeverity::Warning;
  /// The house connections this cause cuts off from their supply (0: none); findings are
  /// sorted by it, largest first.
  int housesCutOff = 0;
  /// Indexes into TNetReport::stations: the stations whose feed the cause cuts, or the
  /// stations nearest to the house connections it cuts off.
  std::vector<int> stations;
  std::vector<TReportObject> objects;
  /// Metres, for near misses; NaN where a distance does not apply.
  double distance = std::numeric_limits<double>::quiet_NaN();
  /// Where the problem is; none when report_isUsablePosition is false for it (NaN: the
  /// object has no point a map holds).
  TReportPoint position;
  std::string message;
};

/// Where a station's supply lies: one polygon per connected group of the house
/// connections and cables it supplies (several where it feeds places far apart). Each
/// polygon is its outer ring, closed (the last point repeats the first), without holes.
struct TReportArea {
  int station = -1;  ///< index into TNetReport::stations
  std::vector<std::vector<TReportPoint>> polygons;
};

enum class TChangeKind { Added, Removed, Changed };
/// "added", "removed", "changed".
const char* report_changeKindName(TChangeKind kind);

/// A house connection whose LEG line was added, removed or changed since the previous
/// LEG file (with changefile= or maxchange=).
struct TReportChange {
  TChangeKind kind = TChangeKind::Changed;
  /// Index into TNetReport::houses; -1 for a removed house connection (no longer in the
  /// network, so without a point).
  int house = -1;
  /// The X-Code, or Strasse, Hausnummer, PLZ and Ort joined by ", ".
  std::string key;
  /// The ten LEG values before and after (oldValues empty for an added one, newValues for
  /// a removed one).
  std::vector<std::string> oldValues;
  std::vector<std::string> newValues;
};

/// Facts of the run that made a report, for the people who read it later ("" where not
/// known).
struct TReportRun {
  std::string geodatabase;     ///< db= as given
  std::string definition;      ///< configfile= as given
  std::string programVersion;  ///< "2026.1.0.1"
};

struct TNetReport {
  double tolerance = 0.5;  ///< metres, for near misses
  TReportRun run;
  /// The spatial reference of the source layers as WKT; "" when unknown.
  std::string spatialReferenceWkt;
  std::vector<std::string> tableNames;
  std::vector<TReportHouse> houses;
  std::vector<TReportCable> cables;
  /// Every one a usable position (report_isUsablePosition): a cable with a point no map
  /// holds has none. Positioned house connections and stations are usable too.
  std::vector<TReportPoint> cablePoints;
  std::vector<std::uint32_t> cableStationRefs;  ///< indexes into stations
  std::vector<TReportStation> stations;
  std::vector<TReportFinding> findings;
  /// The supply areas, when the report's analysis made them (the map draws them).
  std::vector<TReportArea> areas;
  /// The changes since the previous LEG file, when a comparison was made.
  std::vector<TReportChange> changes;
  /// Whether the run compared its LEG content with a previous LEG file (then `changes`
  /// holds every change, none when nothing changed).
  bool hasComparison = false;

  std::span<const TReportPoint> pointsOf(const TReportCable& cable) const {
    return {cablePoints.data() + cable.firstPoint, cable.pointCount};
  }
  std::span<const std::uint32_t> stationsOf(const TReportCable& cable) const {
    return {cableStationRefs.data() + cable.firstStation, cable.stationCount};
  }
  std::span<const std::uint32_t> substationsOf(const TReportCable& cable) const {
    return {cableStationRefs.data() + cable.firstSubstation, cable.substationCount};
  }
};

/// An element of the network with a point no map holds (report_isUsablePosition).
struct TUnusableElement {
  TReportObject object;
  TReportPoint unusable;  ///< its first point no map holds
  /// Its first point a map holds; NaN in both coordinates when it has none.
  TReportPoint position{std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::quiet_NaN()};
};

/// An element the stages leave out of their nets: a row their where clauses exclude for
/// its status (out of service or another status than in service), or a loaded row marked
/// deleted. The report names it where it cuts house connections off.
struct TExcludedElement {
  TReportObject object;
  /// The value of its status column; meaningless when isDeleted.
  int status = 0;
  bool isDeleted = false;
  /// Its name column ("name"), "" when there is none.
  std::string name;
  /// The detail-schema references it carries ("dsns_ref", "dsms_ref", "ds_ref"), each
  /// non-empty one, so that a station can be matched with its transformers.
  std::vector<std::string> schemaRefs;
  /// The where clause of the first load that would take it, were it in service ("" for a
  /// deleted row, which its load takes).
  std::string whereClause;
  /// The voltage of the stage whose net it would belong to; Unknown: both.
  TVoltageLevel voltage = TVoltageLevel::Unknown;
  /// Its points (the vertices of a line, the point of a point element).
  std::vector<TReportPoint> points;
};

/// "deleted", "out of service (status 2)" or "status 3" (any other status).
std::string report_excludedStateText(const TExcludedElement& element);

/// "ele_kabel 20 has the point (Infinity, 1180000), which lies on no map: the report and
/// the map leave its geometry out" (coordinates "NaN", "Infinity", "-Infinity" or in up to
/// 15 digits).
std::string report_unusableElementText(const TUnusableElement& element);

/// Appends one invalid_coordinates finding per element, at the element's first usable
/// point (none without).
void report_addUnusableElements(TNetReport& report, const std::vector<TUnusableElement>& elements);

/// House connections per outcome, in the order of THouseOutcome.
std::array<int, report_outcomeCount> report_countOutcomes(const TNetReport& report);
/// Findings per kind, in the order of TFindingKind.
std::array<int, report_findingKindCount> report_countFindings(const TNetReport& report);

/// The summary of a report: a title line, one line per outcome and one per finding kind
/// with their counts, e.g. "  no transformer station: 12" (elements with invalid
/// coordinates only when there are some).
std::vector<std::string> report_summaryLines(const TNetReport& report);
