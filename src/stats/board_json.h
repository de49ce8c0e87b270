#pragma once

#include <string>

#include "discovery/topology.h"
#include "stats/endpoint_name_table.h"

namespace vorl {

// One node's advertised reach as a JSON object: its sender id, its endpoints
// by name and by id, its time-sync sources and its connections.
void write_board_json(std::string& out, const EndpointNameTable& names, const TopologyBoard& board);

}  // namespace vorl
