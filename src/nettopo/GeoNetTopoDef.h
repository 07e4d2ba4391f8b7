#pragma once

#include "geodata/GeoData.h"

#include <string>
#include <vector>

/// Net definitions: a net names a network and lists the tables (layers of the geo data
/// set) whose elements take part in it, each with the roles of some of its columns. The
/// topology build fills a net's nodes, connections and element values from the element
/// geometry; the trace walks them.
///
/// Table ids are layer indexes and element ids are element indexes; both are valid only
/// for the geo data set the net was built on.

/// One table of a net with the roles of its columns.
struct TNetTopoTable {
  std::string tableName;    ///< as given when added
  std::string whereClause;  ///< stays empty
  /// Index of the table's layer; set when added and refreshed at the start of every trace.
  int tableId = -1;
  std::string colNameStartNode;  ///< node name of the element's start (net type 2)
  std::string colNameEndNode;    ///< node name of the element's end (net type 2)
  std::string colNameWeight;     ///< numeric weight
  std::string colNameAttr1;      ///< attribute columns kept per element for filters
  std::string colNameAttr2;
  std::string colNameAttr3;
  std::string colNameAttr4;
  std::string colNameSubNetId;  ///< points only meet points of the same sub-net id
  int graphicType = 0;          ///< the layer's graphicType when added: 1 point, 2 line
};

struct TNetnode {
  int nodeId = 0;  ///< 1-based
  int foreignId = 0;
  std::string nodeName;  ///< node name for net type 2, empty otherwise
  double x = 0;
  double y = 0;
};

/// Vertex types of a connection: a point feature, the first or last point of a line, or
/// any inner point of a line.
inline constexpr char geoNet_vertexPoint = 'p';
inline constexpr char geoNet_vertexStart = 's';
inline constexpr char geoNet_vertexEnd = 'e';
inline constexpr char geoNet_vertexInner = 'v';

struct TNetElemConnection {
  int nodeId = 0;
  int tableId = -1;
  int elementId = -1;     ///< element index in its layer
  char vertexType = 'v';  ///< 'p', 's', 'e' or 'v'
};

struct TNetElemValue {
  int tableId = -1;
  int elementId = -1;
  double elemLength = 0;
  double weight = 0;
  std::string attr1;
  std::string attr2;
  std::string attr3;
  std::string attr4;
};

struct TGeoNet {
  /// 1: nodes where element points coincide; 2: nodes from a node table, referenced by
  /// node-name columns.
  int netType = 1;
  std::string name;
  bool isTopoBuilded = false;
  /// Decimals to which coordinates are rounded before points are matched; negative: off.
  int coordPrecisionDecimalCounts = 2;
  std::string nodeTablename;                  ///< net type 2
  std::string nodeNameColname;                ///< net type 2
  std::vector<TNetTopoTable> aNetTopoTables;  ///< in the order added
  std::vector<TNetnode> aNodes;
  int nodeCounter = 0;                           ///< nodes in use
  std::vector<TNetElemConnection> aConnections;  ///< sorted by nodeId once built
  int connectionCounter = 0;
  std::vector<TNetElemValue> aNetElemValues;  ///< sorted by table and element once built
  int netElemValueCounter = 0;
};

/// All net definitions of the process; a net is addressed by its index.
extern std::vector<TGeoNet> geoNets;

/// Empties geoNets (tests; the export empties it before it defines its net).
void geoNet_resetNets();

/// The module name under which net definitions report their findings.
inline constexpr const char* geoNet_moduleName = "GeoNetTopoDef";

/// Sets the defaults: type 1, no name, nothing built, 2 decimals, no node table, all
/// arrays empty and all counters 0.
void geoNet_initNet(TGeoNet& net);

/// Appends a new net to geoNets; type 2 when `nodeTablename` is not empty, else type 1.
/// The geo data set is not used. Returns the new net's index.
int geoNet_defineNet(const TGeoSet& geoSet, const std::string& name,
                     const std::string& nodeTablename, const std::string& nodeNameColname,
                     int coordPrecisionDecimalCounts);

/// Adds a table to net `netIndex` (nothing for a negative index). A table the geo data
/// set lacks is reported ("... not found legend.") and left out; a missing weight column
/// and attribute columns that differ from the table's first entry are reported, and the
/// table stays added. Findings go to debugMessage only; nothing is raised.
void geoNet_addNetTopoTable(const TGeoSet& geoSet, int netIndex, const std::string& tableName,
                            const std::string& colNameStartNode, const std::string& colNameEndNode,
                            const std::string& colNameWeight, const std::string& colNameAttr1,
                            const std::string& colNameAttr2, const std::string& colNameAttr3,
                            const std::string& colNameAttr4, const std::string& colNameSubNetId);

/// Index of the first net with that name (ignoring case), or -1.
int geoNet_getNetIndex(const std::string& name);
/// Position of the first table of the net with that name (ignoring case), or -1.
int geoNet_getTopoTableIndex(int netIndex, const std::string& tableName);
/// tableId of the first table of the net with that name (ignoring case), or -1.
int geoNet_getTableId(int netIndex, const std::string& tableName);
/// tableName of the first table of the net with that tableId, or "".
std::string geoNet_getTableName(int netIndex, int tableId);

/// Reports (text "<caller>: column ... not defined in net table definition.") when
/// `colName` is none of the attribute and sub-net columns of the net's first table entry
/// of that name. Silent for an empty column name, a table the geo data set lacks, or a
/// table the net lacks.
void geoNet_checkTopoTableColumn(const TGeoSet& geoSet, int netIndex, const std::string& tableName,
                                 const std::string& caller, const std::string& colName);
