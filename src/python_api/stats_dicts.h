#pragma once

#include <optional>

#include "discovery/topology_export.h"
#include "python_api/py_ref.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats.h"

namespace vorl::python {

// The export records as Python dictionaries: the same keys, order and values
// as their JSON texts (the runtime statistics move a few keys of each side),
// built from the same records so that the two faces cannot drift. The
// records hold nothing of a node: a Relay's records take the same builders.
// Each gives a new dictionary, or null with the Python error pending.
PyRef runtime_stats_to_dict(const RuntimeStats& stats);
PyRef topology_to_dict(const TopologySnapshot& snapshot);
PyRef client_stats_to_dict(const ClientStats& stats);

}  // namespace vorl::python
