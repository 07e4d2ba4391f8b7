/*
 * Describes the network tables and turns their rows into graph records. Each table's columns are
 * constant arrays of ColumnDef that name the Row member a column reads, and tableColumns picks the
 * array for a table. elementOf reduces a Row to an Element. The two stage filters decide, from the
 * Element alone, which rows each export stage would load. Graph gathers junctions and elements by
 * index, and it also keeps the full Row for an element only when one is passed to addElement.
 */
#include "netgen/Model.h"

#include <array>

namespace netgen {

namespace {

// Text width shared by the globalid column and every reference column, so a reference is as wide
// as the id it points to.
constexpr int kRefWidth = 38;

// Integer columns have no width and no text member; text columns have the opposite, so each
// ColumnDef has exactly one of its two member pointers set.
constexpr ColumnDef intCol(const char* name, OptInt Row::*member) {
  return ColumnDef{name, ColumnType::Integer, 0, member, nullptr};
}
constexpr ColumnDef textCol(const char* name, int width, std::string Row::*member) {
  return ColumnDef{name, ColumnType::Text, width, nullptr, member};
}

// Only the station table carries globalid, typed Guid rather than Text; the other tables refer to
// stations through their text reference columns.
constexpr std::array kStationColumns{
    ColumnDef{"globalid", ColumnType::Guid, kRefWidth, nullptr, &Row::globalid},
    textCol("name", 60, &Row::name),
    textCol("nummer", 20, &Row::nummer),
    intCol("art", &Row::art),
    intCol("station_typ", &Row::stationTyp),
    textCol("dsms_ref", kRefWidth, &Row::dsmsRef),
    textCol("dsns_ref", kRefWidth, &Row::dsnsRef),
    intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kKabelColumns{
    textCol("kabeltyp", 30, &Row::kabeltyp),
    intCol("spannung", &Row::spannung),
    intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kKabelVerbindungColumns{
    textCol("ds_ref", kRefWidth, &Row::dsRef),
    intCol("spannung", &Row::spannung),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kVerbinderColumns{
    textCol("ds_ref", kRefWidth, &Row::dsRef),
    intCol("spannung", &Row::spannung),
    intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kTrennpunktColumns{
    textCol("ds_ref", kRefWidth, &Row::dsRef),    intCol("spannung", &Row::spannung),
    intCol("schaltzustand", &Row::schaltzustand), intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kKlemmeColumns{
    textCol("ds_ref", kRefWidth, &Row::dsRef),
    textCol("station_ref", kRefWidth, &Row::stationRef),
    intCol("spannung", &Row::spannung),
    intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kTransformerColumns{
    textCol("ds_ref", kRefWidth, &Row::dsRef),
    intCol("leistung", &Row::leistung),
    intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kMuffeColumns{
    intCol("typ", &Row::typ),
    intCol("spannung", &Row::spannung),
    intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};
constexpr std::array kHausanschlussColumns{
    textCol("name", 60, &Row::name),
    textCol("nummer", 20, &Row::nummer),
    textCol("strasse", 60, &Row::strasse),
    textCol("hausnummer", 10, &Row::hausnummer),
    textCol("zusatz", 5, &Row::zusatz),
    intCol("plz", &Row::plz),
    textCol("ort", 40, &Row::ort),
    textCol("gemeinde", 40, &Row::gemeinde),
    intCol("egid", &Row::egid),
    intCol("status", &Row::status),
    intCol("lasteditstate", &Row::lasteditstate),
};

// Elements keep NULL as -1 (see smallValue), so a NULL status counts as in service, the same as 1;
// status 2 or any other value does not.
bool statusInService(const Element& e) {
  return e.status == -1 || e.status == 1;
}

// An empty optional becomes -1, which matches the NULL convention of Element's small fields.
std::int8_t smallValue(const OptInt& value) {
  return value ? static_cast<std::int8_t>(*value) : std::int8_t{-1};
}

}  // namespace

// The names are indexed by tableIndex, so their order must follow the Table enumerators exactly.
std::string_view tableName(Table table) {
  static constexpr std::array<std::string_view, kTableCount> kNames{
      "ele_station",        "ele_kabel",         "ele_ds_kabelverbindung",
      "ele_ds_verbinder",   "ele_ds_trennpunkt", "ele_ds_klemme",
      "ele_ds_transformer", "ele_muffe",         "ele_hausanschluss"};
  return kNames[static_cast<std::size_t>(tableIndex(table))];
}

bool isLineTable(Table table) {
  return table == Table::Kabel || table == Table::KabelVerbindung;
}

std::span<const ColumnDef> tableColumns(Table table) {
  switch (table) {
    case Table::Station:
      return kStationColumns;
    case Table::Kabel:
      return kKabelColumns;
    case Table::KabelVerbindung:
      return kKabelVerbindungColumns;
    case Table::Verbinder:
      return kVerbinderColumns;
    case Table::Trennpunkt:
      return kTrennpunktColumns;
    case Table::Klemme:
      return kKlemmeColumns;
    case Table::Transformer:
      return kTransformerColumns;
    case Table::Muffe:
      return kMuffeColumns;
    case Table::Hausanschluss:
      return kHausanschlussColumns;
  }
  // Reached only for a value outside the enumeration, and it then yields an empty span.
  return {};
}

// aux holds a different code per table: typ for joints, schaltzustand for disconnect points,
// station_typ for stations, and -1 for all other tables. A row counts as deleted only when
// lasteditstate is present and equals 4.
Element elementOf(const Row& row, std::int32_t j0, std::int32_t j1) {
  Element e;
  e.table = row.table;
  e.oid = row.oid;
  e.j0 = j0;
  e.j1 = j1;
  e.spannung = smallValue(row.spannung);
  e.status = smallValue(row.status);
  e.deleted = row.lasteditstate && *row.lasteditstate == codes::kLastEditDeleted;
  switch (row.table) {
    case Table::Muffe:
      e.aux = static_cast<std::int16_t>(row.typ.value_or(-1));
      break;
    case Table::Trennpunkt:
      e.aux = static_cast<std::int16_t>(row.schaltzustand.value_or(-1));
      break;
    case Table::Station:
      e.aux = static_cast<std::int16_t>(row.stationTyp.value_or(-1));
      break;
    default:
      break;
  }
  return e;
}

// The where clauses of the two stages, table by table.
bool loadedInMediumVoltageStage(const Element& e) {
  // Stations and transformers are filtered by status alone. Cables, connectors and disconnect
  // points must also be medium voltage, and terminals are filtered only by voltage with status
  // ignored. Cable links are always loaded, and joints and house connections never are.
  switch (e.table) {
    case Table::Station:
    case Table::Transformer:
      return statusInService(e);
    case Table::Kabel:
    case Table::Verbinder:
    case Table::Trennpunkt:
      return e.spannung == codes::kSpannungMedium && statusInService(e);
    case Table::KabelVerbindung:
      return true;
    case Table::Klemme:
      return e.spannung == codes::kSpannungMedium;
    case Table::Muffe:
    case Table::Hausanschluss:
      return false;
  }
  return false;
}

// The same clauses as the medium-voltage stage with low voltage, except that joints now pass the
// voltage and status test and house connections pass by status.
bool loadedInLowVoltageStage(const Element& e) {
  switch (e.table) {
    case Table::Station:
    case Table::Transformer:
    case Table::Hausanschluss:
      return statusInService(e);
    case Table::Kabel:
    case Table::Muffe:
    case Table::Verbinder:
    case Table::Trennpunkt:
      return e.spannung == codes::kSpannungLow && statusInService(e);
    case Table::KabelVerbindung:
      return true;
    case Table::Klemme:
      return e.spannung == codes::kSpannungLow;
  }
  return false;
}

// The key packs graphId into the high 32 bits and the junction index into the low ones. For
// example, graph 3 and index 5 give 3·2^32 + 5 = 12884901893. The index is read before the push,
// so it equals the index returned.
std::int32_t Graph::addJunction(Pt position) {
  const auto index = static_cast<std::int32_t>(junctions.size());
  return addJunctionWithKey(position, (static_cast<std::int64_t>(graphId) << 32) | index);
}

// junctions and junctionKeys are pushed together, so one index addresses both vectors.
std::int32_t Graph::addJunctionWithKey(Pt position, std::int64_t key) {
  junctions.push_back(position);
  junctionKeys.push_back(key);
  return static_cast<std::int32_t>(junctions.size() - 1);
}

std::int32_t Graph::addElement(Element element) {
  elements.push_back(element);
  return static_cast<std::int32_t>(elements.size() - 1);
}

// The row index is taken before the push, so it is the kept Row's position in keptRows. That index
// is separate from the element's own index.
std::int32_t Graph::addElement(Element element, Row keptRow) {
  element.row = static_cast<std::int32_t>(keptRows.size());
  keptRows.push_back(std::move(keptRow));
  return addElement(element);
}

// The pointer refers into keptRows, so a later addElement with a kept row may reallocate the
// vector and leave the pointer dangling.
const Row* Graph::rowOf(const Element& element) const {
  return element.row >= 0 ? &keptRows[static_cast<std::size_t>(element.row)] : nullptr;
}

}  // namespace netgen
