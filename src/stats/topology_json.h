#pragma once

#include <string>

#include "discovery/topology_export.h"

namespace vorl {

// The snapshot as one compact JSON object, keys in a fixed order and never
// null; the same text for both kinds of node. Endpoint names are taken from
// the registry as it stands now.
std::string write_topology_json(const TopologySnapshot& snapshot);

}  // namespace vorl
