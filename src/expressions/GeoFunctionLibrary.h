#pragma once

#include "base/Strings.h"
#include "geodata/GeoData.h"

#include <string>
#include <unordered_map>
#include <vector>

/// One cached code table of "lookupvalue"/"catalog": filled once per combination of
/// table, value column and code column for the whole process, so later changes of the
/// table's data are not seen.
struct TLookupCache {
  std::string tablename;     ///< table (layer) searched
  std::string queryColname;  ///< column whose value is returned
  std::string codeColname;   ///< column holding the codes
  /// Entries "code=value", sorted ascending ignoring the case of A-Z.
  TStringList slValues;
  /// Code with A-Z folded -> the value of its first entry in slValues; the codes are
  /// kept apart from the entry text so that a code containing "=" still matches.
  std::unordered_map<std::string, std::string> valueByCode;
};

/// The process-wide lookup cache, in the order the combinations were first asked for.
const std::vector<TLookupCache>& geoFunctionParser_lookupCache();
/// Empties the lookup cache (tests; the program never clears it).
void geoFunctionParser_resetLookupCache();

/// The value (column `valueCol`) of the entry of table `table` whose code (column
/// `codeCol`) equals `code` ignoring the case of A-Z; with several such entries the one
/// whose value sorts first. "" when there is none or the table or a column is missing.
/// The table is read once into the lookup cache (also when it is missing).
std::string geoFunctionParser_lookupValue(const TGeoSet& geoSet, const std::string& valueCol,
                                          const std::string& table, const std::string& codeCol,
                                          const std::string& code);

/// Evaluates one call of the function library on element `elementIndex` of layer
/// `layerIndex` (either may be -1: no element). `args` are the already evaluated
/// arguments, separated by ";" as each function expects. The name is compared ignoring
/// the case of A-Z. `handled` is false only for an unknown name (and for "sql" without
/// a layer); the caller then copies the call through. Never throws: a function that
/// fails gives its documented fallback.
std::string executeFunction(const TGeoSet& geoSet, int layerIndex, int elementIndex, bool& handled,
                            const std::string& name, const std::string& args);

/// The library's function names in the order the dispatcher tests them.
std::vector<std::string> geoFunctionParser_functionNames();
