// libFuzzer target for the label-string walk and the arithmetic evaluator. scripts/fuzz
// builds it (clang, libFuzzer, AddressSanitizer, the libraries instrumented for coverage)
// and runs it for a fixed time with the dictionary expressions.dict.
//
// Each input is evaluated as a template on an element of a small geo set (columns,
// a join-free lookup table, a line geometry), as a template without any element, as a
// text with variable markers, and as an arithmetic expression. The functions that touch
// the file system are left out of the inputs: a fuzzer must not create files in random
// folders ("directorywriteaccess").

#include "base/Strings.h"
#include "expressions/GeoFunctionParser.h"
#include "expressions/MathFunctionParser.h"
#include "geodata/GeoData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TGeoSet makeGeoSet() {
  TGeoSet geoSet;
  const int layerIndex = geoData_addLayer(geoSet);
  TLayer& layer = geoSet.aLayers[static_cast<std::size_t>(layerIndex)];
  layer.tableName = "ele_station";
  layer.layerName = "Stationen";
  for (const char* column : {"objectid", "name", "code", "col"})
    geoData_addColumn(layer, column, "");
  const char* rows[][4] = {{"17", "Meier", "UW1", "x]]y"}, {"18", "Müller", "uw2", "a;b%len()"}};
  for (const auto& row : rows) {
    const int e = geoData_addElement(geoSet, layerIndex, false, 0);
    const char* columns[] = {"objectid", "name", "code", "col"};
    for (int c = 0; c < 4; ++c) geoData_setElemValue(geoSet, layerIndex, e, columns[c], row[c]);
  }
  std::vector<TPnt> line(3);
  line[1].x = 1;
  line[1].y = 1;
  line[1].isArcPnt = true;
  line[2].x = 2;
  geoData_setElemPoints(geoSet, layerIndex, 0, line);
  geoSet.slEnvVariables = {"geo=G", "name=[name]"};
  return geoSet;
}

bool touchesFiles(const std::string& text) {
  const std::string lower = strings_lowerAscii(text);
  return lower.find("directorywriteaccess") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TGeoSet geoSet = makeGeoSet();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (touchesFiles(input)) return 0;

  // The lookup cache lives as long as the process; across inputs it would only grow.
  geoFunctionParser_resetLookupCache();
  strings_setDecimalSeparator(size % 2 == 0 ? '.' : ',');
  geoFunctionParser_parseLabelStringRow(geoSet, input, 0, size % 2 == 0 ? 0 : 1);
  geoFunctionParser_parseText(input);
  replaceEnvVarMarkerInText(input, &geoSet.slEnvVariables);
  geoFunctionParser_mathError = false;
  mathFunctionParser_calculateValueString(input);
  return 0;
}
