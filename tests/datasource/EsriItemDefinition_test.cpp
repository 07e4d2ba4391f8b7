/*
 * Checks the parser for geodatabase item definitions. It tests both XML forms: the catalogue form
 * of a feature class and the data element form of a table. Each is parsed into a definition with a
 * name, an OID field name, a shape type, fields with their domains, and subtypes. The functions
 * that map type names to field and shape constants are checked one name at a time. Text that is
 * not such XML must give no definition at all.
 */
#include "datasource/EsriItemDefinition.h"

#include <gtest/gtest.h>

namespace {

// The catalogue form (GDB_Items.Definition) of a feature class with subtypes.
const char* const featureClassXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<typens:DEFeatureClassInfo xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:typens='http://www.esri.com/schemas/ArcGIS/10.8' xsi:type='typens:DEFeatureClassInfo'>"
    "<CatalogPath>\\ele_kabel</CatalogPath><Name>ele_kabel</Name>"
    "<HasOID>true</HasOID><OIDFieldName>OBJECTID</OIDFieldName>"
    "<GPFieldInfoExs xsi:type='typens:ArrayOfGPFieldInfoEx'>"
    "<GPFieldInfoEx "
    "xsi:type='typens:GPFieldInfoEx'><Name>OBJECTID</Name><FieldType>esriFieldTypeOID</FieldType></"
    "GPFieldInfoEx>"
    "<GPFieldInfoEx "
    "xsi:type='typens:GPFieldInfoEx'><Name>SHAPE</Name><FieldType>esriFieldTypeGeometry</"
    "FieldType></GPFieldInfoEx>"
    "<GPFieldInfoEx "
    "xsi:type='typens:GPFieldInfoEx'><Name>typ</Name><DomainName>KabelTyp</DomainName>"
    "<FieldType>esriFieldTypeSmallInteger</FieldType></GPFieldInfoEx>"
    "<GPFieldInfoEx "
    "xsi:type='typens:GPFieldInfoEx'><Name>anlage_guid</Name><FieldType>esriFieldTypeGUID</"
    "FieldType></GPFieldInfoEx>"
    "<GPFieldInfoEx "
    "xsi:type='typens:GPFieldInfoEx'><Name>GlobalID</Name><FieldType>esriFieldTypeGlobalID</"
    "FieldType></GPFieldInfoEx>"
    "<GPFieldInfoEx "
    "xsi:type='typens:GPFieldInfoEx'><Name>gross</Name><FieldType>esriFieldTypeBigInteger</"
    "FieldType></GPFieldInfoEx>"
    "</GPFieldInfoExs>"
    "<SubtypeFieldName>typ</SubtypeFieldName><DefaultSubtypeCode>1</DefaultSubtypeCode>"
    "<Subtypes xsi:type='typens:ArrayOfSubtype'>"
    "<Subtype "
    "xsi:type='typens:Subtype'><SubtypeName>Erdkabel</SubtypeName><SubtypeCode>1</SubtypeCode>"
    "<FieldInfos "
    "xsi:type='typens:ArrayOfSubtypeFieldInfo'><SubtypeFieldInfo><FieldName>typ</FieldName>"
    "<DomainName>x</DomainName></SubtypeFieldInfo></FieldInfos></Subtype>"
    "<Subtype xsi:type='typens:Subtype'><SubtypeName>Freileitung &amp; "
    "Mast</SubtypeName><SubtypeCode>2</SubtypeCode></Subtype>"
    "<Subtype xsi:type='typens:Subtype'><SubtypeName>ohne "
    "Code</SubtypeName><SubtypeCode></SubtypeCode></Subtype>"
    "</Subtypes>"
    "<FeatureType>esriFTSimple</FeatureType><ShapeType>esriGeometryPolyline</ShapeType>"
    "</typens:DEFeatureClassInfo>";

// The data element form, as other Esri tools write it.
const char* const dataElementXml =
    "<esri:DataElement xmlns:esri='http://www.esri.com/schemas/ArcGIS/10.1' "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:type='esri:DETable'>"
    "<Name>gn_lookup</Name><Fields xsi:type='esri:Fields'><FieldArray xsi:type='esri:ArrayOfField'>"
    "<Field xsi:type='esri:Field'><Name>OBJECTID</Name><Type>esriFieldTypeOID</Type></Field>"
    "<Field xsi:type='esri:Field'><Name>doc</Name><Type>esriFieldTypeXML</Type></Field>"
    "<Field xsi:type='esri:Field'><Name>status</Name><Type>esriFieldTypeInteger</Type>"
    "<Domain xsi:type='esri:CodedValueDomain'><DomainName>Status</DomainName></Domain></Field>"
    "</FieldArray></Fields></esri:DataElement>";

// The feature class sample carries six fields, a subtype field and three subtypes, and one of
// those subtypes has an empty code.
TEST(EsriItemDefinitionTest, ReadsFieldsShapeTypeAndSubtypes) {
  const auto definition = esriItemDefinition_parse(featureClassXml);
  ASSERT_TRUE(definition.has_value());
  EXPECT_EQ(definition->name, "ele_kabel");
  EXPECT_EQ(definition->oidFieldName, "OBJECTID");
  EXPECT_EQ(definition->shapeType, gdbShapePolyline);
  EXPECT_EQ(definition->subtypeFieldName, "typ");
  // The third subtype, with an empty SubtypeCode, is dropped. The FieldInfos inside the first
  // subtype do not add entries to fields.
  ASSERT_EQ(definition->subtypes.size(), 2u) << "a subtype without a code is left out";
  EXPECT_EQ(definition->subtypes[0].code, 1);
  EXPECT_EQ(definition->subtypes[0].name, "Erdkabel");
  // The &amp; in the XML comes back decoded as a plain &.
  EXPECT_EQ(definition->subtypes[1].name, "Freileitung & Mast");

  struct Expected {
    std::string name;
    int type;
    std::string domain;
  };
  // BigInteger has no constant of its own and maps to gdbFieldOther. A field's domain is taken
  // from its own DomainName element, so typ keeps KabelTyp, not the x named in the subtype's field
  // infos.
  const Expected fields[] = {
      {"OBJECTID", gdbFieldOID, ""},
      {"SHAPE", gdbFieldGeometry, ""},
      {"typ", gdbFieldSmallInteger, "KabelTyp"},
      {"anlage_guid", gdbFieldGUID, ""},
      {"GlobalID", gdbFieldGlobalID, ""},
      {"gross", gdbFieldOther, ""},
  };
  ASSERT_EQ(definition->fields.size(), std::size(fields));
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(definition->fields[i].name, fields[i].name);
    EXPECT_EQ(definition->fields[i].type, fields[i].type) << fields[i].name;
    EXPECT_EQ(definition->fields[i].domainName, fields[i].domain) << fields[i].name;
  }
  // findField matches names without regard to case, so GLOBALID finds GlobalID, and an unknown
  // name gives nullptr.
  ASSERT_NE(definition->findField("GLOBALID"), nullptr);
  EXPECT_EQ(definition->findField("missing"), nullptr);
}

TEST(EsriItemDefinitionTest, ReadsDataElements) {
  const auto definition = esriItemDefinition_parse(dataElementXml);
  ASSERT_TRUE(definition.has_value());
  // -1 is the shape type when the XML names no ShapeType at all.
  EXPECT_EQ(definition->shapeType, -1) << "a plain table names no shape type";
  ASSERT_EQ(definition->fields.size(), 3u);
  EXPECT_EQ(definition->fields[1].type, gdbFieldXML);
  // In the data element form, the domain name sits inside a Domain element nested in the Field.
  EXPECT_EQ(definition->fields[2].domainName, "Status");
  EXPECT_TRUE(definition->subtypeFieldName.empty());
}

TEST(EsriItemDefinitionTest, TypeNames) {
  struct Case {
    std::string name;
    int fieldType;
    int shapeType;
  };
  // Each name goes through both functions. A field type name gives gdbShapeNull as its shape, and
  // a geometry name gives gdbFieldOther as its field type. TimeOnly has no constant of its own and
  // also maps to gdbFieldOther.
  const Case cases[] = {
      {"esriFieldTypeSmallInteger", gdbFieldSmallInteger, gdbShapeNull},
      {"esriFieldTypeSingle", gdbFieldSingle, gdbShapeNull},
      {"esriFieldTypeRaster", gdbFieldRaster, gdbShapeNull},
      {"esriFieldTypeTimeOnly", gdbFieldOther, gdbShapeNull},
      {"esriGeometryPoint", gdbFieldOther, gdbShapePoint},
      {"esriGeometryMultipoint", gdbFieldOther, gdbShapeMultipoint},
      {"esriGeometryPolygon", gdbFieldOther, gdbShapePolygon},
      {"esriGeometryMultiPatch", gdbFieldOther, gdbShapeMultiPatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(esriItemDefinition_fieldType(c.name), c.fieldType) << c.name;
    EXPECT_EQ(esriItemDefinition_shapeType(c.name), c.shapeType) << c.name;
  }
}

TEST(EsriItemDefinitionTest, RejectsWhatIsNoDefinition) {
  // Empty text, text without markup and an unclosed element must each give nullopt, not an empty
  // definition.
  for (const std::string text : {"", "not xml at all", "<unclosed"}) {
    EXPECT_FALSE(esriItemDefinition_parse(text).has_value()) << text;
  }
}

}  // namespace
