#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "discovery/topology.h"
#include "discovery/topology_board.h"

namespace vorl {

// Where the announcements on one side stand.
struct SideAnnounceSchedule {
  std::vector<TopologyBoard> last_sent_boards;  // what the last TOPOLOGY here described: the next delta's basis
  uint64_t next_regular_ms = 0;                 // on a slow side, the earliest next slow send
  uint64_t next_full_ms = 0;                    // the next send at or after this is a full send
  bool burst_pending = false;                   // burst sends are still owed
  bool initialized = false;  // a full send was made since the entry was made or a forced announcement
  uint8_t burst_left = 0;
  // Sender ids of the boards that the sends of a burst carried or removed
  // since the basis was set: the neighbour may hold what they said, not the basis.
  std::vector<std::string> touched_since_basis;
  // A neighbour on this side asked for this node's schema: the next full
  // send carries it.
  bool schema_owed = false;
};

// A side whose announcements this node could not read for want of the
// schema: when it last asked the side for it (0: not yet), and how often.
struct SchemaWant {
  uint64_t asked_ms = 0;
  uint8_t requests = 0;
};

// A router's discovery state, kept under its state lock: the announce
// schedule and what was learned behind every side.
//
// The schedule backs off while nothing changes: after a reset the next
// announcement is due at once and the following ones wait 250, 500, 1000,
// 2000 and 4000 ms, then 5000 ms each, until the next reset.
struct DiscoveryState {
  static constexpr uint64_t kInitialAnnounceIntervalMs = 250;
  static constexpr uint64_t kMaxAnnounceIntervalMs = 5000;
  static constexpr uint8_t kBurstSends = 3;
  // A side whose announcements stay unreadable is asked for the schema once
  // a second, up to this many times.
  static constexpr uint64_t kSchemaRequestIntervalMs = 1000;
  static constexpr uint8_t kMaxSchemaRequests = 8;

  uint64_t current_announce_interval_ms = kInitialAnnounceIntervalMs;
  uint64_t next_announce_ms = 0;                       // 0: the first poll announces
  std::map<uint64_t, SideAnnounceSchedule> schedules;  // sides a reset or an announcement touched
  TopologyTable routes;
  std::map<uint64_t, SchemaWant> schema_wanted;

  // Announce again at once, with a burst owed on every live side; what each
  // side sent last and when its next full send is due stay. The caller also
  // empties its live sides' framing tables. Cannot fail.
  void reset_schedule(uint64_t now_ms, std::span<const uint64_t> live_sides);
  // Whether an announcement is due.
  bool announcement_due(uint64_t now_ms) const { return now_ms >= next_announce_ms; }
  // One announcement made: the next is due after the current interval, which
  // doubles up to its maximum. `force_full` makes every side's next send full.
  void advance_schedule(uint64_t now_ms, bool force_full);

  // Whether two or more nodes heard on the side within the window transmit
  // on its link itself (see `transmits_on_link`): the side is a shared medium.
  bool side_has_several_peers(uint64_t side, uint64_t now_ms) const;
  // The same under the name the send and receive paths still use.
  bool side_has_fresh_announcer(uint64_t side, uint64_t now_ms) const { return side_has_several_peers(side, now_ms); }
  // Drops what is no longer fresh (see `expire_topology` of the tables);
  // whether the table changed, in which case the caller resets the schedule.
  bool expire_topology(uint64_t now_ms);
  // The side's next send is a full one: a neighbour missed what a delta
  // would have built on.
  void require_full_send(uint64_t side);
  // A neighbour on the side asked for this node's schema: the side's next
  // send is full and carries it.
  void owe_schema(uint64_t side);
  // An announcement from the side named an endpoint or a data type this
  // process lacks: the side is asked for its neighbours' schema (see
  // `take_schema_requests`) until a full TOPOLOGY from it has been read.
  void want_schema(uint64_t side);
  void read_full_topology(uint64_t side) { schema_wanted.erase(side); }
  // The sides to ask for the schema now; each request is noted.
  std::vector<uint64_t> take_schema_requests(uint64_t now_ms);
  // Forgets everything learned or scheduled for a side.
  void remove_side(uint64_t side);
};

}  // namespace vorl
