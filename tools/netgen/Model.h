#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The data model of the network tables as the generator writes them, and the
/// logical record it keeps of what connects to what.
namespace netgen {

/// The network tables the export reads.
enum class Table : std::uint8_t {
  Station,
  Kabel,
  KabelVerbindung,
  Verbinder,
  Trennpunkt,
  Klemme,
  Transformer,
  Muffe,
  Hausanschluss
};
inline constexpr int kTableCount = 9;

inline constexpr int tableIndex(Table table) {
  return static_cast<int>(table);
}
inline constexpr Table tableAt(int index) {
  return static_cast<Table>(index);
}

/// Lower-case table name ("ele_station", ...).
std::string_view tableName(Table table);

/// True for the tables whose rows are lines (cables and detail-schema cable links).
bool isLineTable(Table table);

/// A position in whole centimetres of the Swiss LV95 grid. Elements that connect share
/// one value exactly; everything else keeps a clear gap (see kMinGapCm).
struct Pt {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Pt&, const Pt&) = default;
};

/// Smallest distance, in centimetres, between two positions that must not connect.
inline constexpr std::int64_t kMinGapCm = 15;

using OptInt = std::optional<std::int32_t>;

/// Coded values of the data model.
namespace codes {
inline constexpr int kSpannungMedium = 2;
inline constexpr int kSpannungLow = 3;
inline constexpr int kStatusInService = 1;
inline constexpr int kStatusOutOfService = 2;
inline constexpr int kLastEditDeleted = 4;
inline constexpr int kSchaltzustandClosed = 1;
inline constexpr int kSchaltzustandOpen = 2;
inline constexpr int kArtSubstation = 9;
inline constexpr int kArtTransformerStation = 5;
inline constexpr int kArtCabinet = 7;
inline constexpr int kStationTypDetailSchema = 1;
inline constexpr int kStationTypWithoutSchema = 2;
inline constexpr int kStationTypCabinet = 3;
/// Joint types 1 to 4 are branch joints of several makes; 5 and 7 are straight joints,
/// 6 end joints.
inline constexpr int kMuffeStraight = 5;
inline constexpr int kMuffeEnd = 6;
inline constexpr int kMuffeTransition = 7;
}  // namespace codes

/// One row of a network table: the attributes of all tables in one record; each table's
/// columns (tableColumns) pick theirs. Empty texts and empty optionals are written as NULL.
struct Row {
  Table table = Table::Station;
  std::int32_t oid = 0;
  std::vector<Pt> geometry;
  OptInt spannung, status, lasteditstate;
  OptInt art, stationTyp, schaltzustand, typ, leistung, plz, egid;
  std::string globalid, name, nummer, dsmsRef, dsnsRef, dsRef, stationRef, kabeltyp;
  std::string strasse, hausnummer, zusatz, ort, gemeinde;
};

enum class ColumnType { Integer, Text, Guid };

/// One column of a table: its name, type, text width and the Row member it comes from.
struct ColumnDef {
  const char* name;
  ColumnType type;
  int width;
  OptInt Row::*intMember;
  std::string Row::*textMember;
};

/// The columns of a table in the order they are created (the object id is not among
/// them: it is the table's FID column "objectid").
std::span<const ColumnDef> tableColumns(Table table);

/// The logical record of one written row: its table, object id, the junctions its
/// end points (or its point) lie on, and what the export's load filters look at.
struct Element {
  Table table = Table::Station;
  std::int32_t oid = 0;
  std::int32_t j0 = -1;       ///< junction of the point, or of the first end point of a line
  std::int32_t j1 = -1;       ///< junction of the last end point of a line; -1 for points
  std::int8_t spannung = -1;  ///< -1 for NULL
  std::int8_t status = -1;    ///< -1 for NULL
  bool deleted = false;       ///< "lasteditstate" 4
  std::int16_t aux = -1;      ///< joint typ, switching state or station_typ; -1 for NULL
  std::int32_t row = -1;      ///< index of the kept Row in its graph; -1 when not kept
};

/// The Element of a row (row index left at -1).
Element elementOf(const Row& row, std::int32_t j0, std::int32_t j1);

/// Whether the medium-voltage stage loads the row, by the where clause of its table
/// (deleted rows are loaded and only marked).
bool loadedInMediumVoltageStage(const Element& element);

/// Whether the low-voltage stage has the row loaded (tables reloaded there with their
/// low-voltage where clause, the station and detail-schema link tables kept from the
/// medium-voltage stage).
bool loadedInLowVoltageStage(const Element& element);

/// Junctions and elements of one piece of network. Junction keys identify a junction
/// across graphs (a station's detail schema appears in the medium-voltage graph and
/// again in its district's graph with the same keys).
struct Graph {
  std::int32_t graphId = 0;
  std::vector<Pt> junctions;
  std::vector<std::int64_t> junctionKeys;
  std::vector<Element> elements;
  std::vector<Row> keptRows;

  std::int32_t addJunction(Pt position);
  std::int32_t addJunctionWithKey(Pt position, std::int64_t key);
  std::int32_t addElement(Element element);
  std::int32_t addElement(Element element, Row keptRow);
  const Row* rowOf(const Element& element) const;
};

}  // namespace netgen
