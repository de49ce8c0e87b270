#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "discovery/topology.h"

namespace vorl {

// The announce burst one side still owes.
struct SideAnnounceSchedule {
  bool pending_burst = false;
  uint32_t bursts_left = 0;
};

// A router's discovery state, kept under its state lock: the announce
// schedule and what was learned behind every side.
struct DiscoveryState {
  static constexpr uint64_t kInitialAnnounceIntervalMs = 250;
  static constexpr uint32_t kBurstSends = 3;

  uint64_t announce_interval_ms = kInitialAnnounceIntervalMs;
  uint64_t next_announce_ms = 0;
  std::map<uint64_t, SideAnnounceSchedule> schedules;
  TopologyTable routes;

  // Announce again at once, with a burst owed on every side in use. The
  // caller also empties its sides' template tables.
  void reset_schedule(uint64_t now_ms, std::span<const uint64_t> sides_in_use);
  // Whether two or more announcers were heard on the side within the window:
  // the side is a shared medium.
  bool side_has_fresh_announcer(uint64_t side, uint64_t now_ms) const;
  // Drops announcers not heard from within the window, and side records left
  // without announcers or requests; whether anything went.
  bool expire_topology(uint64_t now_ms);
  // Forgets everything learned or scheduled for a side.
  void remove_side(uint64_t side);
};

}  // namespace vorl
