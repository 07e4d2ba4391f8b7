#pragma once

#include "netgen/Model.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The two export definitions that ship in data/sample and what their settings make of
/// a row. The generator knows their meaning built in (it does not read the XML files):
///
/// default (legexport-default.xml, an empty definition):
///   Strasse col:name, Hausnummer col:nummer, PLZ "0000", Ort "Ortschaft", Gemeinde
///   "Gemeinde", X-Code empty, substation and transformer station names col:name,
///   net connection points "TR_[objectid]", "VK_[nummer]", "Muffe_[objectid]";
///   filters substation "9", cabine "3", splitconn "1;2;3;4".
/// sample (legexport-sample.xml):
///   Strasse col:strasse, Hausnummer "[hausnummer][zusatz]", PLZ col:plz, Ort col:ort,
///   Gemeinde "%uppercase([gemeinde])" (letters A-Z only), X-Code col:egid, substation
///   name "UW [name]", cabinet net connection point col:nummer; the rest as default.
namespace netgen {

enum class DefinitionKind { Default, Sample };

inline constexpr DefinitionKind kAllDefinitions[] = {DefinitionKind::Default,
                                                     DefinitionKind::Sample};

std::optional<DefinitionKind> definitionFromName(std::string_view name);
std::string_view definitionName(DefinitionKind kind);

/// What the shipped file of `kind` sets, in file order: value settings as key and value
/// ("col:" and the column for a column reference, else the formula) and filter lists as
/// "filter:" + class and the list. Everything else keeps its default.
std::vector<std::pair<std::string, std::string>> definitionFileSettings(DefinitionKind kind);

struct FilterLists {
  std::string substation;
  std::string cabine;
  std::string splitconn;
};
FilterLists filterListsOf(DefinitionKind kind);

/// ";" + value + ";" occurs in ";" + list + ";" (exact, no trimming).
bool isInFilterList(std::string_view value, std::string_view list);

/// A column value as the export reads it back: integers in decimal, NULL as "", texts
/// trimmed of blanks and control characters at both ends.
std::string columnText(const OptInt& value);
std::string columnText(std::string_view value);

/// The ten values of a house connection's LEG line, joined by ";".
std::string legLine(DefinitionKind kind, const Row& house, std::string_view netConnection,
                    std::string_view trafoStation, std::string_view substation);

/// The header line of the LEG file (without line end).
std::string_view legHeader();

/// Name of a substation for `_uw_name`: the setting, or "Oid=" and its object id when empty.
std::string substationName(DefinitionKind kind, const Row& station);

/// Name of a transformer station for `_ts_name`: the setting, or "Oid=" and its object id.
std::string trafoStationName(DefinitionKind kind, const Row& station);

/// Net connection point names of the five levels, each with its fallback when the
/// setting evaluates empty.
std::string transformerConnectionName(DefinitionKind kind, std::int32_t transformerOid);
std::string stationWithoutSchemaConnectionName(std::int32_t stationOid);
std::string cabinetTerminalConnectionName(DefinitionKind kind, const Row* cabinet,
                                          std::int32_t terminalOid);
std::string cabinetPointConnectionName(DefinitionKind kind, const Row& cabinet);
std::string branchJointConnectionName(DefinitionKind kind, std::int32_t jointOid);

/// Joins names with "," in the given order.
std::string joinNames(const std::vector<std::string>& names);

}  // namespace netgen
