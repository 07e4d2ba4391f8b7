/*
 * Dispatches a named library call: findLibraryFunction searches the table of names and function
 * pointers, executeFunction wraps the arguments in a TFunctionCall, runs the function and turns
 * any exception into the function's fallback. The table order is also the order reported by
 * geoFunctionParser_functionNames. Several names share one function, such as "querydata" with
 * "attrcopy" and "catalog" with "lookupvalue".
 */
#include "expressions/GeoFunctionLibrary.h"

#include "base/Strings.h"
#include "expressions/GeoFunctionLibraryParts.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

// name is a view of a string literal in the table, so it lives for the whole process.
struct TLibraryEntry {
  std::string_view name;
  TLibraryFunction function;
};

// The order in which the dispatcher tests the names.
constexpr std::array<TLibraryEntry, 57> libraryFunctions = {{
    {"math", geoFunction_math},
    {"len", geoFunction_len},
    {"coordx", geoFunction_coordx},
    {"coordy", geoFunction_coordy},
    {"round", geoFunction_round},
    {"trunc", geoFunction_trunc},
    {"abs", geoFunction_abs},
    {"getsign", geoFunction_getsign},
    {"extractnumber", geoFunction_extractnumber},
    {"pos", geoFunction_pos},
    {"lowercase", geoFunction_lowercase},
    {"uppercase", geoFunction_uppercase},
    {"left", geoFunction_left},
    {"right", geoFunction_right},
    {"copy", geoFunction_copy},
    {"replacestr", geoFunction_replacestr},
    {"stripchar", geoFunction_stripchar},
    {"stripalpha", geoFunction_stripalpha},
    {"stripnum", geoFunction_stripnum},
    {"trim", geoFunction_trim},
    {"contains", geoFunction_contains},
    {"rpl", geoFunction_rpl},
    {"actdateint", geoFunction_actdateint},
    {"actdatetimefloat", geoFunction_actdatetimefloat},
    {"date_to_int", geoFunction_dateToInt},
    {"int_to_date", geoFunction_intToDate},
    {"float_to_datetime", geoFunction_floatToDatetime},
    {"datetimeaddyear", geoFunction_datetimeaddyear},
    {"datetimeaddmonth", geoFunction_datetimeaddmonth},
    {"datetimeaddday", geoFunction_datetimeaddday},
    {"datetimeaddhour", geoFunction_datetimeaddhour},
    {"datetimeaddminute", geoFunction_datetimeaddminute},
    {"datetimeaddsecond", geoFunction_datetimeaddsecond},
    {"spaces", geoFunction_spaces},
    {"fillleft", geoFunction_fillleft},
    {"fillright", geoFunction_fillright},
    {"azimuth_to_degree", geoFunction_azimuthToDegree},
    {"hvali_to_just", geoFunction_hvaliToJust},
    {"not", geoFunction_not},
    {"isnotempty", geoFunction_isnotempty},
    {"isempty", geoFunction_isempty},
    {"attrcopy", geoFunction_attrcopy},
    {"querydata", geoFunction_attrcopy},
    {"fileexists", geoFunction_fileexists},
    {"directoryexists", geoFunction_directoryexists},
    {"directorywriteaccess", geoFunction_directorywriteaccess},
    {"extractfileext", geoFunction_extractfileext},
    {"extractfilename", geoFunction_extractfilename},
    {"objectexists", geoFunction_objectexists},
    {"lookupvalue", geoFunction_lookupvalue},
    {"catalog", geoFunction_lookupvalue},
    {"invalue", geoFunction_invalue},
    {"case", geoFunction_case},
    {"createcenterpointfromgeom", geoFunction_createcenterpointfromgeom},
    {"createlinefrompointrot", geoFunction_createlinefrompointrot},
    {"if", geoFunction_if},
    {"sql", geoFunction_sql},
}};

// Linear search in table order; the first entry whose name matches by strings_sameText wins, so a
// duplicate name later in the table is never reached.
const TLibraryEntry* findLibraryFunction(std::string_view name) {
  for (const TLibraryEntry& entry : libraryFunctions) {
    if (strings_sameText(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string executeFunction(const TGeoSet& geoSet, int layerIndex, int elementIndex, bool& handled,
                            const std::string& name, const std::string& args) {
  // Set before the lookup so that an unknown name leaves handled false.
  handled = false;
  const TLibraryEntry* entry = findLibraryFunction(name);
  if (entry == nullptr) return {};
  // handled starts true; a function that does not apply, such as "sql" without a layer, clears it.
  TFunctionCall call{geoSet, layerIndex, elementIndex, name, args, true};
  std::string result;
  try {
    entry->function(call, result);
  } catch (...) {
    // A failing conversion ends the function; what it had written is its fallback.
  }
  handled = call.handled;
  // A function that cleared handled gives "" even if it had written a result.
  return call.handled ? result : std::string();
}

std::vector<std::string> geoFunctionParser_functionNames() {
  std::vector<std::string> names;
  // One name per table entry, aliases included.
  names.reserve(libraryFunctions.size());
  for (const TLibraryEntry& entry : libraryFunctions) names.emplace_back(entry.name);
  return names;
}
