/*
 * Turns house and station rows into the text the export writes under each of the two built-in
 * definitions: LEG lines, station names and net connection point names, with fixed fallbacks when
 * a setting evaluates empty. Every value first goes through columnText, which normalises a column
 * the way the export reads it back, so blank or NULL columns reach those fallbacks. Filter lists
 * are ";"-separated and are matched item by item through isInFilterList.
 */
#include "netgen/Definitions.h"

namespace netgen {

namespace {

// Only the bytes a to z change; bytes outside ASCII pass through untouched, so "Zürich" in UTF-8
// becomes "ZüRICH".
std::string upperAsciiOnly(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string oidText(std::int32_t oid) {
  return std::to_string(oid);
}

std::string withOidFallback(std::string name, std::int32_t oid) {
  // An empty name, for example a station whose name column is blank or NULL, becomes "Oid=17" for
  // object id 17.
  return name.empty() ? "Oid=" + oidText(oid) : name;
}

}  // namespace

std::optional<DefinitionKind> definitionFromName(std::string_view name) {
  if (name == "default") return DefinitionKind::Default;
  if (name == "sample") return DefinitionKind::Sample;
  return std::nullopt;
}

std::string_view definitionName(DefinitionKind kind) {
  return kind == DefinitionKind::Default ? "default" : "sample";
}

std::vector<std::pair<std::string, std::string>> definitionFileSettings(DefinitionKind kind) {
  // The default definition file sets nothing, so the list is empty; its values are built into
  // legLine and the name functions instead.
  if (kind == DefinitionKind::Default) return {};
  return {
      {"streetname", "col:strasse"},
      {"housnbrname", "[hausnummer][zusatz]"},
      {"citycode", "col:plz"},
      {"city", "col:ort"},
      {"community", "%uppercase([gemeinde])"},
      {"x-code", "col:egid"},
      {"substationname", "UW [name]"},
      {"netconn_cabine", "col:nummer"},
      {"filter:substation", "9"},
      {"filter:cabine", "3"},
      {"filter:splitconn", "1;2;3;4"},
  };
}

FilterLists filterListsOf(DefinitionKind) {
  // Both kinds return the same three lists, so the kind argument does not change the result.
  return FilterLists{"9", "3", "1;2;3;4"};
}

bool isInFilterList(std::string_view value, std::string_view list) {
  // Wrapping both sides in ";" makes the match whole-item: "3" is found in "1;2;3;4" as ";3;", but
  // "1" is not found in "12;13". An empty value matches only a list with an empty item.
  const std::string needle = ";" + std::string(value) + ";";
  const std::string haystack = ";" + std::string(list) + ";";
  return haystack.find(needle) != std::string::npos;
}

std::string columnText(const OptInt& value) {
  return value ? std::to_string(*value) : std::string();
}

std::string columnText(std::string_view value) {
  // Every byte up to 0x20 counts as blank, so spaces, tabs, CR and LF are stripped at both ends;
  // blanks inside the text stay.
  auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && isTrimmed(value.front())) value.remove_prefix(1);
  while (!value.empty() && isTrimmed(value.back())) value.remove_suffix(1);
  return std::string(value);
}

std::string_view legHeader() {
  return "Strasse;Hausnummer;PLZ;Ort;Gemeinde;Netzanschlusspunkt;Trafostation;Unterwerk;X-Code;"
         "Dienstleister";
}

std::string legLine(DefinitionKind kind, const Row& house, std::string_view netConnection,
                    std::string_view trafoStation, std::string_view substation) {
  std::string street, number, postcode, city, community, xcode;
  // Default fills PLZ, Ort and Gemeinde with constants and leaves X-Code empty.
  if (kind == DefinitionKind::Default) {
    street = columnText(house.name);
    number = columnText(house.nummer);
    postcode = "0000";
    city = "Ortschaft";
    community = "Gemeinde";
  } else {
    street = columnText(house.strasse);
    // Number and suffix are joined without a separator: "12" and "a" give "12a"; a NULL piece adds
    // nothing.
    number = columnText(house.hausnummer) + columnText(house.zusatz);
    postcode = columnText(house.plz);
    city = columnText(house.ort);
    community = upperAsciiOnly(columnText(house.gemeinde));
    xcode = columnText(house.egid);
  }
  std::string line;
  for (std::string_view value :
       {std::string_view(street), std::string_view(number), std::string_view(postcode),
        std::string_view(city), std::string_view(community), netConnection, trafoStation,
        substation, std::string_view(xcode)}) {
    // Each of the nine values is followed by ";", so the line ends in ";" and the tenth field is
    // empty.
    line += value;
    line += ';';
  }
  return line;  // the tenth value (Dienstleister) is always empty
}

std::string substationName(DefinitionKind kind, const Row& station) {
  const std::string name = columnText(station.name);
  if (kind == DefinitionKind::Sample) return "UW " + name;  // a formula: never empty
  return withOidFallback(name, station.oid);
}

std::string trafoStationName(DefinitionKind, const Row& station) {
  return withOidFallback(columnText(station.name), station.oid);
}

std::string transformerConnectionName(DefinitionKind, std::int32_t transformerOid) {
  return "TR_" + oidText(transformerOid);
}

std::string stationWithoutSchemaConnectionName(std::int32_t stationOid) {
  return "Station_" + oidText(stationOid);
}

std::string cabinetTerminalConnectionName(DefinitionKind kind, const Row* cabinet,
                                          std::int32_t terminalOid) {
  if (cabinet) {
    const std::string nummer = columnText(cabinet->nummer);
    // Default prefixes "VK_", which is never empty, so with an empty nummer it returns "VK_"; only
    // Sample with an empty nummer falls through to the terminal fallback.
    std::string name = kind == DefinitionKind::Sample ? nummer : "VK_" + nummer;
    if (!name.empty()) return name;
  }
  // Reached when the terminal has no matching cabinet (null) or the Sample name is empty: terminal
  // oid 42 gives "KVK_42".
  return "KVK_" + oidText(terminalOid);
}

std::string cabinetPointConnectionName(DefinitionKind kind, const Row& cabinet) {
  const std::string nummer = columnText(cabinet.nummer);
  std::string name = kind == DefinitionKind::Sample ? nummer : "VK_" + nummer;
  return name.empty() ? "KVK_" + oidText(cabinet.oid) : name;
}

std::string branchJointConnectionName(DefinitionKind, std::int32_t jointOid) {
  return "Muffe_" + oidText(jointOid);
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A comma goes between names only, none trailing; an empty vector gives "".
    if (i) joined += ',';
    joined += names[i];
  }
  return joined;
}

}  // namespace netgen
