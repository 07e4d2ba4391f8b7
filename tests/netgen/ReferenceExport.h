#pragma once

#include "netgen/Definitions.h"
#include "netgen/Model.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// A second derivation of the LEG lines, independent of the generator's junction record:
/// it sees only the rows as written (attributes and coordinates), builds nodes where
/// coordinates are identical and traces breadth first, step by step as the export's
/// stages do (load filters, the substation pass with its fallback through the detail
/// schema, the transformer pass where the last transformer wins, the house-connection
/// pass with its three barriers and five levels). Meant for small networks only.
///
/// Returns the line of every house connection that gets one, by object id.
std::map<std::int32_t, std::string> referenceLegLines(const std::vector<netgen::Row>& rows,
                                                      netgen::DefinitionKind kind);
