#include "timesync/timesync_state.h"

#include <algorithm>

namespace vorl {

TimeSyncState::TimeSyncState(std::optional<TimeSyncConfig> settings, std::string own_source_name)
    : settings_(settings),
      max_slew_ppm_(settings ? std::min(settings->max_slew_ppm, kMaxSlewPpm) : kDefaultSlewPpm),
      own_source_name_(settings ? std::move(own_source_name) : std::string()) {}

std::optional<uint64_t> TimeSyncState::network_time(uint64_t) const { return std::nullopt; }

std::optional<std::string> TimeSyncState::selected_source_name() const { return std::nullopt; }

}  // namespace vorl
