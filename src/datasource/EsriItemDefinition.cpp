/*
 * Turns the XML definition text of a geodatabase catalogue item into an EsriItemDefinition, and
 * maps Esri type names to this reader's field and shape codes. esriItemDefinition_parse parses the
 * text with GDAL's CPL XML parser and drops namespace prefixes. It then finds the root element and
 * reads its named children; readField, readFields and readSubtypes fill the field and subtype
 * lists from the two list layouts the parser accepts. Name lookups in both code tables and in
 * findField ignore case, and an unknown type name falls back to an "other" or null code rather
 * than failing.
 */
#include "datasource/EsriItemDefinition.h"

#include "base/Strings.h"

#include <cpl_error.h>
#include <cpl_minixml.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

// Pairs an Esri type name with this reader's code, one row of the lookup tables below.
struct NamedCode {
  std::string_view name;
  int code;
};

constexpr std::array<NamedCode, 13> fieldTypes{{
    {"esriFieldTypeSmallInteger", gdbFieldSmallInteger},
    {"esriFieldTypeInteger", gdbFieldInteger},
    {"esriFieldTypeSingle", gdbFieldSingle},
    {"esriFieldTypeDouble", gdbFieldDouble},
    {"esriFieldTypeString", gdbFieldString},
    {"esriFieldTypeDate", gdbFieldDate},
    {"esriFieldTypeOID", gdbFieldOID},
    {"esriFieldTypeGeometry", gdbFieldGeometry},
    {"esriFieldTypeBlob", gdbFieldBlob},
    {"esriFieldTypeRaster", gdbFieldRaster},
    {"esriFieldTypeGUID", gdbFieldGUID},
    {"esriFieldTypeGlobalID", gdbFieldGlobalID},
    {"esriFieldTypeXML", gdbFieldXML},
}};

constexpr std::array<NamedCode, 5> shapeTypes{{
    {"esriGeometryPoint", gdbShapePoint},
    {"esriGeometryMultipoint", gdbShapeMultipoint},
    {"esriGeometryPolyline", gdbShapePolyline},
    {"esriGeometryPolygon", gdbShapePolygon},
    {"esriGeometryMultiPatch", gdbShapeMultiPatch},
}};

// Linear search that ignores case and returns the first matching row; a name found in no row gives
// the fallback.
template <std::size_t N>
int lookUp(const std::array<NamedCode, N>& table, std::string_view name, int fallback) {
  for (const auto& entry : table) {
    if (strings_sameText(entry.name, name)) {
      return entry.code;
    }
  }
  return fallback;
}

// Only element nodes count, so an attribute or a text node with the same name never matches.
bool isElement(const CPLXMLNode* node, const char* name) {
  return node->eType == CXT_Element && std::strcmp(node->pszValue, name) == 0;
}

// Searches the direct children only, not deeper levels, and returns the first match.
const CPLXMLNode* childElement(const CPLXMLNode* node, const char* name) {
  for (const CPLXMLNode* child = node->psChild; child != nullptr; child = child->psNext) {
    if (isElement(child, name)) return child;
  }
  return nullptr;
}

// The text of a child element; matched by exact name, so that an attribute such as
// xsi:type never stands in for an element <Type>.
std::string childText(const CPLXMLNode* node, const char* name) {
  const CPLXMLNode* child = childElement(node, name);
  if (child == nullptr) return "";
  std::string text;
  // Joins the text children only, so the text of nested elements is left out; a missing element
  // gives empty text.
  for (const CPLXMLNode* part = child->psChild; part != nullptr; part = part->psNext) {
    if (part->eType == CXT_Text) text += part->pszValue;
  }
  return strings_trim(text);
}

// <GPFieldInfoEx><Name/><FieldType/><DomainName/></GPFieldInfoEx> as the catalogue
// writes it, or <Field><Name/><Type/><Domain><DomainName/></Domain></Field> as in a
// data element.
EsriItemDefinition::Field readField(const CPLXMLNode* node) {
  EsriItemDefinition::Field field;
  field.name = childText(node, "Name");
  // The catalogue layout names the type FieldType and a data element names it Type; FieldType wins
  // when both appear.
  std::string type = childText(node, "FieldType");
  if (type.empty()) {
    type = childText(node, "Type");
  }
  field.type = esriItemDefinition_fieldType(type);
  field.domainName = childText(node, "DomainName");
  // A DomainName directly under the field wins over one inside Domain.
  if (const CPLXMLNode* domain = childElement(node, "Domain"); domain && field.domainName.empty()) {
    field.domainName = childText(domain, "DomainName");
  }
  return field;
}

// Appends to the list, so a definition with both list layouts yields the fields of both, and
// findField then returns the first field of a given name.
void readFields(const CPLXMLNode* list, const char* itemName, EsriItemDefinition& out) {
  for (const CPLXMLNode* item = list->psChild; item != nullptr; item = item->psNext) {
    if (isElement(item, itemName)) {
      out.fields.push_back(readField(item));
    }
  }
}

void readSubtypes(const CPLXMLNode* list, EsriItemDefinition& out) {
  for (const CPLXMLNode* item = list->psChild; item != nullptr; item = item->psNext) {
    if (!isElement(item, "Subtype")) {
      continue;
    }
    GdbSubtype subtype;
    subtype.name = childText(item, "SubtypeName");
    // A subtype whose code is missing or is not an integer is dropped.
    if (strings_tryTextToInt(childText(item, "SubtypeCode"), subtype.code)) {
      out.subtypes.push_back(std::move(subtype));
    }
  }
}

// Walks the top-level siblings and skips nodes whose name starts with '?', such as the XML
// declaration, which the parser returns as an element.
const CPLXMLNode* rootElement(const CPLXMLNode* document) {
  for (const CPLXMLNode* node = document; node != nullptr; node = node->psNext) {
    if (node->eType == CXT_Element && node->pszValue[0] != '?') {
      return node;
    }
  }
  return nullptr;
}

}  // namespace

const EsriItemDefinition::Field* EsriItemDefinition::findField(std::string_view fieldName) const {
  for (const auto& field : fields) {
    if (strings_sameText(field.name, fieldName)) {
      return &field;
    }
  }
  return nullptr;
}

int esriItemDefinition_fieldType(std::string_view esriTypeName) {
  return lookUp(fieldTypes, esriTypeName, gdbFieldOther);
}

int esriItemDefinition_shapeType(std::string_view esriGeometryName) {
  return lookUp(shapeTypes, esriGeometryName, gdbShapeNull);
}

// Gives none only when the text does not parse or has no root element; missing children leave
// empty names, no fields and a shapeType of -1.
std::optional<EsriItemDefinition> esriItemDefinition_parse(const std::string& xml) {
  // A malformed definition only costs its details; it is no failure of the table.
  CPLXMLTreeCloser document(nullptr);
  {
    // Parse errors are silenced here, so a failed parse shows only as the empty result.
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    document.reset(CPLParseXMLString(xml.c_str()));
  }
  if (!document) {
    return std::nullopt;
  }
  // Namespace prefixes are removed throughout the tree, so prefixed and plain element names both
  // match the names used below.
  CPLStripXMLNamespace(document.get(), nullptr, TRUE);
  const CPLXMLNode* root = rootElement(document.get());
  if (root == nullptr) {
    return std::nullopt;
  }
  EsriItemDefinition definition;
  definition.name = childText(root, "Name");
  definition.oidFieldName = childText(root, "OIDFieldName");
  definition.subtypeFieldName = childText(root, "SubtypeFieldName");
  const std::string shapeType = childText(root, "ShapeType");
  // Without a ShapeType element the default of -1 stays; an unknown name gives gdbShapeNull.
  if (!shapeType.empty()) {
    definition.shapeType = esriItemDefinition_shapeType(shapeType);
  }
  // Only direct children of the root are scanned, so lists nested deeper are not read.
  for (const CPLXMLNode* node = root->psChild; node != nullptr; node = node->psNext) {
    if (isElement(node, "GPFieldInfoExs")) {
      readFields(node, "GPFieldInfoEx", definition);
    } else if (isElement(node, "Fields")) {
      if (const CPLXMLNode* array = childElement(node, "FieldArray")) {
        readFields(array, "Field", definition);
      }
    } else if (isElement(node, "Subtypes")) {
      readSubtypes(node, definition);
    }
  }
  return definition;
}
