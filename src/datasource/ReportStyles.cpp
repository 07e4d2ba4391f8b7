/*
 * Builds QGIS QML style documents for the report's layers as strings and stores them in a
 * layer_styles table. The builders nest: properties gives a symbol layer's settings, and marker,
 * line and fill wrap those settings in a symbol. singleSymbol and categorized then wrap symbols in
 * a renderer, and document wraps the renderer. datasourceReport_layerStyle picks the builder by
 * layer name. datasourceReport_writeLayerStyles creates the table and writes one row for each
 * listed layer that has a style and is present in the dataset.
 */
#include "datasource/ReportStyles.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "report/NetReport.h"
#include "report/ReportColours.h"

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogrsf_frmts.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Colours are written as "r,g,b,a" and are opaque by default. For example, r 200, g 0, b 0 with
// alpha 60 gives "200,0,0,60".
std::string rgba(const TReportRgb& c, int alpha = 255) {
  return strings_format("%d,%d,%d,%d", c.r, c.g, c.b, alpha);
}

/// The properties of a symbol layer, both as QGIS writes them now (Option map) and as
/// older versions read them (prop).
std::string properties(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string options = "<Option type=\"Map\">";
  std::string props;
  // Each value is written twice, once in each form, so that both newer and older readers find it.
  for (const auto& [name, value] : values) {
    options += "<Option name=\"" + name + "\" type=\"QString\" value=\"" + value + "\"/>";
    props += "<prop k=\"" + name + "\" v=\"" + value + "\"/>";
  }
  return options + "</Option>" + props;
}

std::string marker(const std::string& name, const std::string& shape, const std::string& colour,
                   double size) {
  // The size is in millimetres and the marker has no outline.
  return "<symbol type=\"marker\" name=\"" + name +
         "\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\"><layer class=\"SimpleMarker\" "
         "enabled=\"1\" locked=\"0\" pass=\"0\">" +
         properties({{"name", shape},
                     {"color", colour},
                     {"size", strings_floatToText(size)},
                     {"size_unit", "MM"},
                     {"outline_style", "no"}}) +
         "</layer></symbol>";
}

std::string line(const std::string& name, const std::string& colour, double width) {
  // The line width is in millimetres, as is the marker size.
  return "<symbol type=\"line\" name=\"" + name +
         "\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\"><layer class=\"SimpleLine\" "
         "enabled=\"1\" locked=\"0\" pass=\"0\">" +
         properties({{"line_color", colour},
                     {"line_width", strings_floatToText(width)},
                     {"line_width_unit", "MM"}}) +
         "</layer></symbol>";
}

std::string fill(const std::string& name, const std::string& colour, const std::string& outline) {
  // The outline is a fixed 0.3 mm wide.
  return "<symbol type=\"fill\" name=\"" + name +
         "\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\"><layer class=\"SimpleFill\" "
         "enabled=\"1\" locked=\"0\" pass=\"0\">" +
         properties({{"color", colour},
                     {"style", "solid"},
                     {"outline_color", outline},
                     {"outline_width", "0.3"},
                     {"outline_width_unit", "MM"}}) +
         "</layer></symbol>";
}

std::string document(const std::string& renderer) {
  // styleCategories is limited to Symbology, so the style carries only how features are drawn.
  return "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
         "<qgis version=\"3.28.0\" styleCategories=\"Symbology\">" +
         renderer + "</qgis>\n";
}

std::string singleSymbol(const std::string& symbol) {
  return document(
      "<renderer-v2 type=\"singleSymbol\" symbollevels=\"0\" enableorderby=\"0\" "
      "forceraster=\"0\"><symbols>" +
      symbol + "</symbols></renderer-v2>");
}

struct Category {
  std::string value;
  // The symbol's name must equal the category's position in the list, because categorized refers
  // to symbols by that index.
  std::string symbol;  ///< named by its index in the list
  // When false, the category is written with render="false", so its features start hidden.
  bool isShown = true;
};

std::string categorized(const std::string& field, const std::vector<Category>& categories) {
  std::string list, symbols;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    const Category& c = categories[i];
    // Category i points to symbol "i". For example, the third category gets symbol="2", which must
    // be the name of the third symbol.
    list += "<category symbol=\"" + std::to_string(i) + "\" value=\"" + c.value + "\" label=\"" +
            c.value + "\" render=\"" + (c.isShown ? "true" : "false") + "\"/>";
    symbols += c.symbol;
  }
  return document("<renderer-v2 type=\"categorizedSymbol\" attr=\"" + field +
                  "\" symbollevels=\"0\" enableorderby=\"0\" forceraster=\"0\"><categories>" +
                  list + "</categories><symbols>" + symbols + "</symbols></renderer-v2>");
}

std::string houseConnectionsStyle() {
  std::vector<Category> categories;
  // There is one category per outcome in enum order, so to_string(o) names each symbol by its
  // index.
  for (std::size_t o = 0; o < report_outcomeCount; ++o) {
    const auto outcome = static_cast<THouseOutcome>(o);
    const std::string name = std::to_string(o);
    const bool isDeleted = outcome == THouseOutcome::Deleted;
    const std::string colour = outcome == THouseOutcome::Complete
                                   ? rgba(reportColours_areaPalette[0])
                               : isDeleted ? rgba(reportColours_deleted)
                                           : rgba(reportColours_notComplete);
    categories.push_back(
        {report_outcomeName(outcome),
         marker(name, "circle", colour, outcome == THouseOutcome::Complete ? 1.2 : 1.8),
         !isDeleted});
  }
  return categorized("outcome", categories);
}

std::string findingsStyle() {
  std::vector<Category> categories;
  for (std::size_t s = 0; s < report_severityCount; ++s) {
    const auto severity = static_cast<TFindingSeverity>(s);
    // Marker sizes are in millimetres: Error 3.6, Warning 2.8, and every other severity 2.0.
    const double size = severity == TFindingSeverity::Error     ? 3.6
                        : severity == TFindingSeverity::Warning ? 2.8
                                                                : 2.0;
    // Categories follow the severity order, so to_string(s) again matches each symbol's index.
    categories.push_back(
        {report_severityName(severity),
         marker(std::to_string(s), "triangle", rgba(reportColours_finding), size)});
  }
  return categorized("severity", categories);
}

}  // namespace

// Styles are chosen by exact layer name. An unknown layer gives "", which
// datasourceReport_writeLayerStyles skips.
std::string datasourceReport_layerStyle(const std::string& layer) {
  if (layer == "house_connections") return houseConnectionsStyle();
  if (layer == "findings") return findingsStyle();
  if (layer == "supply_areas")
    return singleSymbol(
        fill("0", rgba(reportColours_areaPalette[0], 60), rgba(reportColours_areaPalette[0])));
  if (layer == "cables") return singleSymbol(line("0", rgba(reportColours_unsupplied), 0.3));
  if (layer == "stations") return singleSymbol(marker("0", "square", "0,0,0,255", 2.4));
  if (layer == "changes")
    return singleSymbol(marker("0", "diamond", rgba(reportColours_change), 2.6));
  return {};
}

void datasourceReport_writeLayerStyles(GDALDataset& dataset,
                                       const std::vector<std::string>& layers) {
  // FID=id names the table's key column "id".
  const char* const options[] = {"FID=id", nullptr};
  OGRLayer* table =
      dataset.CreateLayer("layer_styles", nullptr, wkbNone, const_cast<char**>(options));
  if (table == nullptr) throw std::runtime_error("cannot create the table layer_styles");
  const std::pair<const char*, OGRFieldType> fields[] = {{"f_table_catalog", OFTString},
                                                         {"f_table_schema", OFTString},
                                                         {"f_table_name", OFTString},
                                                         {"f_geometry_column", OFTString},
                                                         {"styleName", OFTString},
                                                         {"styleQML", OFTString},
                                                         {"styleSLD", OFTString},
                                                         {"useAsDefault", OFTInteger},
                                                         {"description", OFTString},
                                                         {"owner", OFTString},
                                                         {"ui", OFTString},
                                                         {"update_time", OFTDateTime}};
  for (const auto& [name, type] : fields) {
    OGRFieldDefn field(name, type);
    // useAsDefault is the only integer field and is stored with the boolean subtype.
    if (type == OFTInteger) field.SetSubType(OFSTBoolean);
    if (table->CreateField(&field) != OGRERR_NONE)
      throw std::runtime_error(std::string("cannot create field ") + name + " of layer_styles");
  }
  // One feature is reused for every row. owner, ui and update_time are never set and stay empty,
  // while the other fields are overwritten on each row.
  const OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(table->GetLayerDefn()));
  for (const std::string& layer : layers) {
    const std::string qml = datasourceReport_layerStyle(layer);
    // A layer is skipped when it has no style or the dataset does not hold it.
    if (qml.empty() || dataset.GetLayerByName(layer.c_str()) == nullptr) continue;
    feature->SetField("f_table_catalog", "");
    feature->SetField("f_table_schema", "");
    feature->SetField("f_table_name", layer.c_str());
    feature->SetField("f_geometry_column", "geom");
    feature->SetField("styleName", layer.c_str());
    feature->SetField("styleQML", qml.c_str());
    feature->SetField("styleSLD", "");
    feature->SetField("useAsDefault", 1);
    feature->SetField("description", "the colours of the LEG export's map");
    // The FID is cleared before each insert, because CreateFeature writes the new row's id into
    // the feature and the next row would otherwise reuse it.
    feature->SetFID(OGRNullFID);
    if (table->CreateFeature(feature.get()) != OGRERR_NONE)
      throw std::runtime_error("cannot write a row of layer_styles");
  }
}
