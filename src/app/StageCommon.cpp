#include "app/StageCommon.h"

#include "app/ExportRun.h"
#include "base/DebugMessages.h"
#include "base/FileFunc.h"
#include "base/Strings.h"
#include "datasource/DatasourceDgf.h"
#include "nettopo/GeoNetTopoDef.h"
#include "nettopo/GeoNetTopoTrace.h"

#include <limits>
#include <string_view>

namespace {

constexpr const char* kEleNetName = "Ele";
constexpr int kEleNetIndex = 0;
constexpr int kEleCoordDecimals = 3;

void writeDump(const std::string& suffix, bool onlySelected) {
  if (!debug_isDebugMode()) return;
  const std::string fileName = legExport_dumpBase() + suffix;
  constexpr double noBound = std::numeric_limits<double>::quiet_NaN();
  if (onlySelected) {
    datasourceDgf_exportSelected(mainGeoSet, fileName, false, noBound, noBound, noBound, noBound);
  } else {
    datasourceDgf_exportAll(mainGeoSet, fileName, false, noBound, noBound, noBound, noBound);
  }
}

}  // namespace

int legExport_layerIndex(const std::string& tableName) {
  return geoData_getLayerIndex(mainGeoSet, tableName, false);
}

TLayer& legExport_layer(int layerIndex) {
  return mainGeoSet.aLayers[static_cast<std::size_t>(layerIndex)];
}

int legExport_defineEleNet() {
  geoNet_resetNets();
  return geoNet_defineNet(mainGeoSet, kEleNetName, "", "", kEleCoordDecimals);
}

void legExport_addEleNetTable(const std::string& tableName, const std::string& colNameAttr1) {
  geoNet_addNetTopoTable(mainGeoSet, kEleNetIndex, tableName, "", "", "", colNameAttr1, "", "",
                         "", "");
}

TTraceFilter legExport_eleFilter(const std::string& tableName, const std::string& colName,
                                 const std::string& colValue) {
  TTraceFilter filter;
  filter.tableId = geoNet_getTableId(kEleNetIndex, tableName);
  filter.colName = colName;
  filter.colValue = colValue;
  filter.filterType = 1;
  return filter;
}

void legExport_traceSelection() {
  geoNet_trace(mainGeoSet, geoNets[kEleNetIndex], 0, true);
}

void legExport_traceFromElement(int layerIndex, int elementIndex) {
  geoData_clearSelection(mainGeoSet);
  legExport_layer(layerIndex).aElements[static_cast<std::size_t>(elementIndex)].isSelected = true;
  legExport_traceSelection();
}

std::string legExport_dumpBase() { return fileFunc_removeExtension(logFilename, ""); }

void legExport_dumpAllLayers(const std::string& suffix) { writeDump(suffix, false); }

void legExport_dumpSelection(const std::string& suffix) { writeDump(suffix, true); }

std::string legExport_lookupValue(const TStringList& lines, const std::string& key) {
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (strings_sameText(std::string_view(line).substr(0, eq), key)) return line.substr(eq + 1);
  }
  return "";
}
