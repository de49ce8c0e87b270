#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "base/checked_math.h"
#include "base/counter.h"
#include "side_transport/side_transport_counters.h"

namespace vorl {

// Packets and bytes in each direction, with the relayed share of each; kept
// both per side and per data type.
struct PacketTraffic {
  Counter tx_packets;
  Counter tx_bytes;
  Counter rx_packets;
  Counter rx_bytes;
  Counter relayed_tx_packets;
  Counter relayed_tx_bytes;
  Counter relayed_rx_packets;
  Counter relayed_rx_bytes;

  // One packet of `bytes` sent, and counted as relayed too when it was.
  void count_tx(uint64_t bytes, bool relayed) {
    tx_packets.add();
    tx_bytes.add(bytes);
    if (relayed) {
      relayed_tx_packets.add();
      relayed_tx_bytes.add(bytes);
    }
  }
};

// Traffic of one data type on one side.
struct DataTypeCounters : PacketTraffic {
  Counter tx_retries;
  Counter handler_failures;
};

// Reliable frames of one data type lost on the way to one side. Kept apart
// from the traffic counters: the exports show no such figures, and a type
// only lost on a side has no traffic entry there.
struct ReliableLosses {
  // Hop-by-hop frames dropped unacknowledged after the retry limit.
  Counter given_up;
  // Forwards of frames acknowledged upstream dropped for want of room.
  Counter forwards_dropped;
  // Received frames from that side never delivered: numbers a receiver moved
  // past after the sender gave them up, and held frames of a numbering its
  // sender restarted.
  Counter skipped;
};

// Everything counted for one side.
struct SideCounters : PacketTraffic {
  Counter local_delivery_packets;
  Counter tx_retries;
  Counter tx_handler_failures;
  Counter local_handler_failures;
  Counter total_handler_retries;
  SideTransportCounters transport;
  std::map<uint32_t, DataTypeCounters> data_types;
  std::map<uint32_t, ReliableLosses> reliable_losses;

  DataTypeCounters& type(uint32_t ty) { return data_types[ty]; }
  ReliableLosses& losses(uint32_t ty) { return reliable_losses[ty]; }
};

// A node's counters beside the per-side ones.
struct NodeTotals {
  Counter total_handler_failures;
  Counter total_handler_retries;
};

// The counters of one side and of one data type on it.
struct TrafficSlot {
  SideCounters* side = nullptr;
  DataTypeCounters* type = nullptr;
};

// The slots used last, so that a packet's counters are found without a walk
// down two maps on every count. Map entries never move, so a slot stays good
// until its side's entry is erased or replaced; the owner forgets every slot
// then. A copy starts empty: its pointers would name the original's entries.
class TrafficSlotCache {
 public:
  TrafficSlotCache() = default;
  TrafficSlotCache(const TrafficSlotCache&) {}
  TrafficSlotCache& operator=(const TrafficSlotCache&) {
    forget();
    return *this;
  }
  ~TrafficSlotCache() = default;

  // The slot kept for `side` and `ty`, or null.
  const TrafficSlot* find(uint64_t side, uint32_t ty) const {
    const Entry& e = entries_[index(side, ty)];
    return e.slot.side != nullptr && e.side == side && e.ty == ty ? &e.slot : nullptr;
  }
  void keep(uint64_t side, uint32_t ty, TrafficSlot slot) { entries_[index(side, ty)] = {side, ty, slot}; }
  void forget() { entries_ = {}; }

 private:
  struct Entry {
    uint64_t side = 0;
    uint32_t ty = 0;
    TrafficSlot slot;  // no side: an empty entry
  };
  // A few entries serve a node's busy pairs: in on one side, out on another.
  static constexpr size_t kEntries = 8;
  static size_t index(uint64_t side, uint32_t ty) { return static_cast<size_t>(side * 3 + ty) % kEntries; }
  std::array<Entry, kEntries> entries_{};
};

// A node's counter table, entries made on first use. The node calls each
// operation under its state lock, never while a host callback runs.
struct TrafficCounters {
  // Erased or replaced only through `start_side` and `remove_side`, which
  // forget the cached slots that point into it.
  std::map<uint64_t, SideCounters> sides;
  NodeTotals totals;

  // The counters of `ty` on `side`, both made on first use. Inline: a kept
  // slot is the common case, found in a few instructions.
  TrafficSlot slot(uint64_t side, uint32_t ty) {
    if (const TrafficSlot* kept = slots_.find(side, ty)) return *kept;
    return find_slot(side, ty);
  }
  // A side put into a slot counts from zero.
  void start_side(uint64_t side);
  // A removed side's counters go with it.
  void remove_side(uint64_t side);

  // An item received on a side, counted before duplicates are dropped: on a
  // router and on a relay alike every received item is also counted as relayed.
  void count_packet_stats(uint64_t side, uint32_t ty, uint64_t bytes);
  // A router's packet from a side handed to its local handlers.
  void note_rx_stats(uint64_t side, uint32_t ty);
  // A router's send that a side's callback accepted: `attempts` callback
  // calls over the `frames` frames it was split into, so every call beyond
  // one per frame was a retry.
  // Inline: every send ends here.
  [[gnu::always_inline]] void note_tx_result(uint64_t side, uint32_t ty, uint64_t bytes, bool relayed,
                                             uint64_t attempts, uint64_t frames = 1) {
    const TrafficSlot at = slot(side, ty);
    SideCounters& s = *at.side;
    DataTypeCounters& t = *at.type;
    s.count_tx(bytes, relayed);
    t.count_tx(bytes, relayed);
    // Nearly every send goes through on its first call per frame: no retry
    // to add then.
    const uint64_t retries = saturating_sub(attempts, std::max<uint64_t>(frames, 1));
    if (retries == 0) return;
    s.tx_retries.add(retries);
    s.total_handler_retries.add(retries);
    t.tx_retries.add(retries);
  }
  // A router's send whose side callback still failed after `retries` retries.
  void note_tx_stats(uint64_t side, uint32_t ty, uint64_t retries);
  // A router's local handler that still failed, for a packet from a side.
  void note_handler_failure(uint64_t side, uint32_t ty, uint64_t retries);
  // A reliable frame to a side given up after its resends.
  void note_reliable_given_up(uint64_t side, uint32_t ty);
  // `count` frames from a side that a reliable receiver moved past.
  void note_reliable_skipped(uint64_t side, uint32_t ty, uint64_t count);
  // A frame to forward on a side dropped because the queue budget was full.
  void note_reliable_forward_dropped(uint64_t side, uint32_t ty);
  // A relay's send, every frame accepted: always relayed traffic.
  void note_relay_tx_stats(uint64_t side, uint32_t ty, uint64_t bytes);
  // A relay's packet-side send that failed.
  void note_tx_drop(uint64_t side, uint32_t ty);

 private:
  // Walks the maps for a slot not kept, and keeps it.
  TrafficSlot find_slot(uint64_t side, uint32_t ty);

  TrafficSlotCache slots_;
};

// The entry of a per-side table (counters, framing, link estimates), or
// null.
template <typename Map>
const typename Map::mapped_type* find_side_entry(const Map& map, uint64_t side) {
  const auto found = map.find(side);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace vorl
