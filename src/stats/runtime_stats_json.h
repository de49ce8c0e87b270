#pragma once

#include <string>

#include "stats/runtime_stats.h"

namespace vorl {

// The record as one compact JSON object, every key always present, in a
// fixed order; the same text for both kinds of node. Needs no lock.
std::string write_runtime_stats_json(const RuntimeStats& stats);

}  // namespace vorl
