#pragma once

#include <cstdint>
#include <map>

#include "config/builtin_schema.h"
#include "stats/link_estimate.h"
#include "timesync/timesync_state.h"

namespace vorl {

// The gate below for a time-synchronisation type.
bool timesync_type_link_gate(TimeSyncSlowSides& slow_sides, const std::map<uint64_t, SideLinkEstimate>& estimates,
                             uint64_t side, uint64_t now_ms, bool commit);

// Whether a side may carry a time-synchronisation packet (types 4 to 6) now:
// a slow link passes at most one per 30 s. Every other type passes. With
// `commit` clear the answer is given without using up the slow side's turn.
// Inline: every directed send asks, nearly always of another type.
inline bool timesync_link_gate(TimeSyncSlowSides& slow_sides, const std::map<uint64_t, SideLinkEstimate>& estimates,
                               uint64_t side, uint32_t ty, uint64_t now_ms, bool commit = true) {
  return !is_timesync_type(ty) || timesync_type_link_gate(slow_sides, estimates, side, now_ms, commit);
}

}  // namespace vorl
