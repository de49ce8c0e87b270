#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vorl {

// Time-synchronisation settings of a router; synchronisation is on exactly
// when a router is given them.
struct TimeSyncConfig {
  uint64_t priority = 100;
  uint64_t source_timeout_ms = 5000;
  uint64_t announce_interval_ms = 1000;
  uint64_t request_interval_ms = 1000;
  uint32_t max_slew_ppm = 50000;
  uint8_t role = 0;
  bool consumer_promotion_enabled = true;
};

// A router's time-synchronisation state, behind its own lock.
class TimeSyncState {
 public:
  static constexpr uint32_t kMaxSlewPpm = 999999;
  static constexpr uint32_t kDefaultSlewPpm = 50000;

  // `own_source_name` is the device identifier at construction (used as this
  // node's source name when it synchronises).
  TimeSyncState(std::optional<TimeSyncConfig> settings, std::string own_source_name);

  bool enabled() const { return settings_.has_value(); }
  const std::optional<TimeSyncConfig>& settings() const { return settings_; }
  uint32_t max_slew_ppm() const { return max_slew_ppm_; }
  const std::string& own_source_name() const { return own_source_name_; }

  // The network time in Unix milliseconds, when one is known.
  std::optional<uint64_t> network_time(uint64_t now_ms) const;
  // The name of the time source this node follows, when one is selected.
  std::optional<std::string> selected_source_name() const;

 private:
  std::optional<TimeSyncConfig> settings_;
  uint32_t max_slew_ppm_;
  std::string own_source_name_;
};

// When each slow side may carry its next time-synchronisation packet; kept
// under the router's state lock.
using TimeSyncSlowSides = std::map<uint64_t, uint64_t>;

}  // namespace vorl
