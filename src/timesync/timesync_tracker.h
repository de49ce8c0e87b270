#pragma once

// Which node is the time source of a neighbourhood. Every router with time
// synchronisation weighs the sources it has heard against itself, by role
// and priority, each time it ticks or hears a time-sync packet.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorl {

enum class TimeSyncRole : uint8_t {
  Consumer = 0,   // follows; leads only by promotion, with a valid time, when no one else is heard
  Contender = 1,  // leads unless a better source is heard, with or without a time of its own
  Fallback = 2,   // leads when no one else is heard and it has a valid time
};

// A remote node heard announcing its time.
struct RemoteTimeSource {
  std::string name;  // the sender name of its ANNOUNCEs
  uint64_t priority = 0;
  uint64_t last_seen_ms = 0;  // this node's clock
  uint64_t network_ms = 0;    // the time it announced
  friend bool operator==(const RemoteTimeSource&, const RemoteTimeSource&) = default;
};

// What one node weighs itself by.
struct TimeSyncPolicy {
  std::string own_name;
  uint64_t priority = 100;
  uint64_t source_timeout_ms = 5000;
  TimeSyncRole role = TimeSyncRole::Consumer;
  bool consumer_promotion_enabled = true;
};

struct TimeSourceChoice {
  enum class Kind : uint8_t { None, Local, Remote };
  Kind kind = Kind::None;
  uint64_t priority = 0;    // Local: its own; Remote: the source's
  RemoteTimeSource remote;  // Remote only

  static TimeSourceChoice none() { return {}; }
  static TimeSourceChoice local(uint64_t priority) { return {Kind::Local, priority, {}}; }
  static TimeSourceChoice remote_of(RemoteTimeSource source) {
    const uint64_t priority = source.priority;
    return {Kind::Remote, priority, std::move(source)};
  }
  bool is_remote_named(std::string_view name) const { return kind == Kind::Remote && remote.name == name; }
};

// Whether `last_seen_ms` lies within `timeout_ms` of now (a time ahead of
// now has age 0).
bool is_fresh_source(uint64_t last_seen_ms, uint64_t now_ms, uint64_t timeout_ms);

// The fresh source of the lowest priority, then of the bytewise smaller name.
std::optional<RemoteTimeSource> best_time_source(std::span<const RemoteTimeSource> sources, uint64_t now_ms,
                                                 uint64_t timeout_ms);

// Whether this node leads (`Local`), follows a remote source, or neither,
// given the sources it has heard.
TimeSourceChoice choose_time_source(const TimeSyncPolicy& policy, std::span<const RemoteTimeSource> sources,
                                    uint64_t now_ms, bool has_valid_time);

// The priority this node announces while it leads: its own, one lower when a
// fresh source shares it (0 stays 0); absent while it does not lead.
std::optional<uint64_t> announce_priority(const TimeSyncPolicy& policy, std::span<const RemoteTimeSource> sources,
                                          uint64_t now_ms, bool has_valid_time);

// The sources one router has heard, and the one it selected at its last refresh.
class TimeSyncTracker {
 public:
  explicit TimeSyncTracker(TimeSyncPolicy policy) : policy_(std::move(policy)) {}

  const TimeSyncPolicy& policy() const { return policy_; }
  // Ordered by name.
  std::span<const RemoteTimeSource> sources() const { return sources_; }

  // Inserts or replaces the source of that name.
  void note_source(RemoteTimeSource source);

  std::optional<RemoteTimeSource> best_source(uint64_t now_ms) const;
  TimeSourceChoice choose_source(uint64_t now_ms, bool has_valid_time) const;
  std::optional<uint64_t> announce_priority(uint64_t now_ms, bool has_valid_time) const;
  void refresh_selection(uint64_t now_ms);
  // Forgets the sources gone stale, then refreshes the selection.
  void prune_and_reselect(uint64_t now_ms);
  // The selected source while it is still known.
  std::optional<std::string> selected_source_name() const;

 private:
  TimeSyncPolicy policy_;
  std::optional<std::string> selected_source_;
  std::vector<RemoteTimeSource> sources_;
};

}  // namespace vorl
