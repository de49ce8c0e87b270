#pragma once

// Dated time samples of a router, keyed by name: the times heard from remote
// routers and the local times the host sets. While the network clock has
// never been set, the network time is composed from them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "timesync/civil_time.h"

namespace vorl {

// Names of the host's local samples: one complete date and time, or the
// date, the time of day and the sub-second part set separately.
inline constexpr std::string_view kLocalFullSource = "__timesync_local_full__";
inline constexpr std::string_view kLocalDateSource = "__timesync_local_date__";
inline constexpr std::string_view kLocalTimeOfDaySource = "__timesync_local_tod__";
inline constexpr std::string_view kLocalSubsecondSource = "__timesync_local_subsec__";
// Reserved for a remote sample kept under one name; never written here, but
// cleared with the rest when the settings change.
inline constexpr std::string_view kRemoteSampleSource = "__timesync_remote__";

struct TimeSourceEntry {
  std::optional<uint64_t> timeout_ms;  // age at which it expires; local samples never do
  uint64_t priority = 0;               // lower wins
  uint64_t captured_ms = 0;            // `Clock` readings when stored
  uint64_t captured_ns = 0;            // the sample is advanced from here
  PartialDateTime datetime;
};

using TimeSources = std::map<std::string, TimeSourceEntry, std::less<>>;

// The network time as a router reports it: every field may be absent.
struct NetworkTime {
  std::optional<uint64_t> unix_time_ms;
  PartialDateTime datetime;
  friend bool operator==(const NetworkTime&, const NetworkTime&) = default;
};

// The complete form of a Unix time in milliseconds.
NetworkTime network_time_from_unix_ms(uint64_t ms);

// Removes the samples older than their timeout.
void prune_time_sources(TimeSources& sources, uint64_t now_ms);

// The network time at the `Clock` reading `now_ns`: the best complete sample
// advanced to now, else each field from the best sample that has it
// (advanced when the fields make a whole date and time); absent for an
// empty table. Best: the lowest priority, then the bytewise smaller name.
std::optional<NetworkTime> network_datetime_from_sources(const TimeSources& sources, uint64_t now_ns);

}  // namespace vorl
