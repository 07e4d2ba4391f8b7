#pragma once

#include "datasource/GeodatabasePlatform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What the catalogue of a file or personal geodatabase says about one table (the XML
/// "Definition" of its "GDB_Items" row): field types the reading driver cannot tell
/// apart (GUID, GlobalID, XML, raster), the shape type, and the subtypes.
struct EsriItemDefinition {
  struct Field {
    std::string name;
    int type = gdbFieldOther;  ///< GdbFieldType code
    std::string domainName;
  };
  std::string name;
  std::vector<Field> fields;
  std::string oidFieldName;
  /// GdbShapeType code; -1 when the definition names no shape type (plain table).
  int shapeType = -1;
  std::string subtypeFieldName;
  std::vector<GdbSubtype> subtypes;

  /// The field named `name` (ignoring case), or nullptr.
  const Field* findField(std::string_view fieldName) const;
};

/// Parses a catalogue definition; none when the text is not such an XML document.
std::optional<EsriItemDefinition> esriItemDefinition_parse(const std::string& xml);

/// The type code of an Esri field type name ("esriFieldTypeGUID" gives 10); names the
/// geodatabase model of this reader does not know give gdbFieldOther.
int esriItemDefinition_fieldType(std::string_view esriTypeName);

/// The shape type code of an Esri geometry type name ("esriGeometryPolyline" gives 3);
/// unknown names give gdbShapeNull.
int esriItemDefinition_shapeType(std::string_view esriGeometryName);
