#pragma once

// A router's time-synchronisation service: its settings, the sources it has
// heard, its network clock and dated samples, and the protocol's decisions.
// It owns all of that and is handed the node's clock readings as arguments;
// it never sends anything itself. The router asks it what to send, sends
// with its lock released, and feeds it what arrives.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "timesync/civil_time.h"
#include "timesync/network_clock.h"
#include "timesync/time_sources.h"
#include "timesync/timesync_payloads.h"
#include "timesync/timesync_tracker.h"

namespace vorl {

// Time-synchronisation settings of a router; synchronisation is on exactly
// when a router is given them.
struct TimeSyncConfig {
  uint64_t priority = 100;  // lower wins
  uint64_t source_timeout_ms = 5000;
  uint64_t announce_interval_ms = 1000;
  uint64_t request_interval_ms = 1000;
  uint32_t max_slew_ppm = 50000;  // kept at most 999999
  TimeSyncRole role = TimeSyncRole::Consumer;
  bool consumer_promotion_enabled = true;
};

// The last time heard from one remote node.
struct RemoteTimeSample {
  uint64_t priority = 0;
  uint64_t received_ms = 0;  // this node's clock
  uint64_t received_ns = 0;
  uint64_t network_ms = 0;  // the remote time at received_ns
  bool round_trip = false;  // estimated from a RESPONSE, not read off an ANNOUNCE
};

// The one REQUEST in flight.
struct PendingTimeRequest {
  std::string name;  // the source asked
  uint64_t seq = 0;
  uint64_t sent_ms = 0;  // this node's clock when the tick decided to send it
};

// What one tick decided to send.
struct TimeSyncTick {
  std::optional<uint64_t> announce_priority;
  std::optional<TimeSyncRequestPayload> request;
};

class TimeSyncState {
 public:
  static constexpr uint32_t kMaxSlewPpm = 999999;
  static constexpr uint32_t kDefaultSlewPpm = 50000;

  // `own_source_name` is this node's name as a time source (the device
  // identifier when the settings are given).
  TimeSyncState(std::optional<TimeSyncConfig> settings, std::string own_source_name);

  // Starts afresh with new settings: a new tracker, an unset network clock,
  // no request in flight, no remote or local samples.
  void configure(std::optional<TimeSyncConfig> settings, std::string own_source_name);

  bool enabled() const { return settings_.has_value(); }
  const std::optional<TimeSyncConfig>& settings() const { return settings_; }
  uint32_t max_slew_ppm() const { return network_clock_.max_slew_ppm(); }
  const std::string& own_source_name() const;
  const TimeSyncTracker* tracker() const { return tracker_ ? &*tracker_ : nullptr; }
  const SlewedClock& network_clock() const { return network_clock_; }
  const TimeSources& time_sources() const { return time_sources_; }
  const std::map<std::string, RemoteTimeSample, std::less<>>& remote_times() const { return remote_times_; }
  const std::optional<PendingTimeRequest>& pending_request() const { return pending_request_; }

  // How long a REQUEST may wait for its RESPONSE before it is sent again:
  // the source timeout, and never less than the request interval.
  uint64_t request_timeout_ms() const;

  // One tick: forgets what went stale, steers toward the source followed and
  // says whether an ANNOUNCE or a REQUEST is due (and records it as sent).
  TimeSyncTick tick(uint64_t now_ms, uint64_t now_ns);
  // The tick without sending: what a network time query runs first.
  void refresh(uint64_t now_ms, uint64_t now_ns);
  // Nothing set up, heard or stored, and the clock never set: a refresh
  // would change nothing and there is no network time.
  bool idle() const {
    return !tracker_ && !pending_request_ && remote_times_.empty() && time_sources_.empty() &&
           !network_clock_.is_set();
  }

  // The clock's reading when it has been set, else the samples' composition.
  std::optional<NetworkTime> network_time(uint64_t now_ns) const;
  std::optional<uint64_t> network_time_ms(uint64_t now_ns) const;
  bool has_valid_time(uint64_t now_ns) const;
  // Whether this node leads its neighbourhood now.
  bool is_source(uint64_t now_ms, uint64_t now_ns) const;
  std::optional<std::string> selected_source_name() const;

  // --- received packets; `sample_timeout_ms` is the age at which the remote
  // sample they leave in `time_sources` expires.
  void on_announce(std::string_view sender, const TimeSyncAnnouncePayload& payload, uint64_t now_ms, uint64_t now_ns,
                   uint64_t sample_timeout_ms);
  // The time to answer a REQUEST with; absent when this node does not lead.
  std::optional<uint64_t> response_time(uint64_t now_ms, uint64_t now_ns);
  // Takes a RESPONSE to the request in flight; whether it matched.
  // `default_priority` is used when neither a source nor a sample gives one.
  bool on_response(std::string_view sender, const TimeSyncResponsePayload& payload, uint64_t now_ms, uint64_t now_ns,
                   uint64_t default_priority, uint64_t sample_timeout_ms);

  // --- the host's local time
  // The priority local samples are stored with: the own one, 0 when off.
  uint64_t local_priority() const { return settings_ ? settings_->priority : 0; }
  // Stores a sample read at (ms1, ns1), before the lock was taken, and dated
  // (ms2, ns2); a complete one is advanced by the wait and steers the clock.
  void store_local_sample(std::string_view name, uint64_t priority, const PartialDateTime& dt, uint64_t now_ms1,
                          uint64_t now_ns1, uint64_t now_ms2, uint64_t now_ns2);
  void remove_time_source(std::string_view name);

 private:
  // Drops expired samples and remote times gone stale.
  void expire(uint64_t now_ms);
  struct Settled {
    TimeSourceChoice choice;
    std::optional<uint64_t> announce_priority;
  };
  // What a tick and a refresh share: expiry, the choice of source, the
  // request in flight kept or dropped, and the steer toward the source followed.
  Settled settle(uint64_t now_ms, uint64_t now_ns);
  // Steers toward where the followed source's time is now: its sample
  // advanced by the local time elapsed since it was taken.
  void steer_toward_sample(const RemoteTimeSample& sample, uint64_t now_ns);
  void store_remote_sample(std::string_view sender, RemoteTimeSample sample, uint64_t sample_timeout_ms);

  std::optional<TimeSyncConfig> settings_;
  std::optional<TimeSyncTracker> tracker_;
  SlewedClock network_clock_;
  TimeSources time_sources_;
  std::map<std::string, RemoteTimeSample, std::less<>> remote_times_;
  std::optional<PendingTimeRequest> pending_request_;
  uint64_t next_request_seq_ = 1;
  uint64_t next_time_announce_ms_ = 0;
  uint64_t next_time_request_ms_ = 0;
};

// When each slow side may carry its next time-synchronisation packet; kept
// under the router's state lock.
using TimeSyncSlowSides = std::map<uint64_t, uint64_t>;

}  // namespace vorl
