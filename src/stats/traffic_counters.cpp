/*
 * Records a node's traffic events into the per-side and per-type tables of TrafficCounters. Most
 * operations resolve the side and type pair through `slot`, which tries the slot cache and falls
 * back to `find_slot`, so both entries are made on first use. The reliable-loss operations go
 * straight to the side's loss map instead. `start_side` and `remove_side` clear the cache before
 * they replace or erase a side, because cached pointers name entries that would then be gone.
 */
#include "stats/traffic_counters.h"

#include <algorithm>

namespace vorl {
namespace {

// Every received item counts as relayed too, so the rx and relayed_rx figures of one table always
// rise together.
void count_rx(PacketTraffic& r, uint64_t bytes) {
  r.rx_packets.add();
  r.rx_bytes.add(bytes);
  r.relayed_rx_packets.add();
  r.relayed_rx_bytes.add(bytes);
}

}  // namespace

// `sides[side]` and `type(ty)` both insert on first use. The pointers stay good until the side's
// entry is erased or replaced, so the pair is cached under its index and overwrites any other pair
// that shared that index.
TrafficSlot TrafficCounters::find_slot(uint64_t side, uint32_t ty) {
  SideCounters& s = sides[side];
  const TrafficSlot found{&s, &s.type(ty)};
  slots_.keep(side, ty, found);
  return found;
}

void TrafficCounters::start_side(uint64_t side) {
  // Forgetting comes first: the assignment replaces the side's `data_types` map, and a cached slot
  // may point into it.
  slots_.forget();
  sides[side] = SideCounters{};
}

void TrafficCounters::remove_side(uint64_t side) {
  slots_.forget();
  sides.erase(side);
}

void TrafficCounters::count_packet_stats(uint64_t side, uint32_t ty, uint64_t bytes) {
  const TrafficSlot at = slot(side, ty);
  count_rx(*at.side, bytes);
  count_rx(*at.type, bytes);
}

void TrafficCounters::note_rx_stats(uint64_t side, uint32_t ty) {
  const TrafficSlot at = slot(side, ty);
  at.side->local_delivery_packets.add();
  at.type->rx_packets.add();
}

void TrafficCounters::note_tx_stats(uint64_t side, uint32_t ty, uint64_t retries) {
  const TrafficSlot at = slot(side, ty);
  SideCounters& s = *at.side;
  s.tx_handler_failures.add();
  s.tx_retries.add(retries);
  s.total_handler_retries.add(retries);
  DataTypeCounters& t = *at.type;
  t.handler_failures.add();
  t.tx_retries.add(retries);
  totals.total_handler_failures.add();
  totals.total_handler_retries.add(retries);
}

void TrafficCounters::note_relay_tx_stats(uint64_t side, uint32_t ty, uint64_t bytes) {
  const TrafficSlot at = slot(side, ty);
  at.side->count_tx(bytes, true);
  at.type->count_tx(bytes, true);
}

void TrafficCounters::note_handler_failure(uint64_t side, uint32_t ty, uint64_t retries) {
  const TrafficSlot at = slot(side, ty);
  at.side->local_handler_failures.add();
  at.side->total_handler_retries.add(retries);
  at.type->handler_failures.add();
}

// Losses bypass the slot cache and create the side and loss entries directly, so no traffic entry
// is made for the type.
void TrafficCounters::note_reliable_given_up(uint64_t side, uint32_t ty) { sides[side].losses(ty).given_up.add(); }

void TrafficCounters::note_reliable_skipped(uint64_t side, uint32_t ty, uint64_t count) {
  // A zero count would add nothing, but it would still create the side and loss entries; the check
  // avoids that.
  if (count != 0) sides[side].losses(ty).skipped.add(count);
}

void TrafficCounters::note_reliable_forward_dropped(uint64_t side, uint32_t ty) {
  sides[side].losses(ty).forwards_dropped.add();
}

// Touches the same counters as `note_tx_stats`, but each is bumped by the no-argument `add` rather
// than by a retry count.
void TrafficCounters::note_tx_drop(uint64_t side, uint32_t ty) {
  const TrafficSlot at = slot(side, ty);
  SideCounters& s = *at.side;
  s.tx_retries.add();
  s.tx_handler_failures.add();
  s.total_handler_retries.add();
  DataTypeCounters& t = *at.type;
  t.tx_retries.add();
  t.handler_failures.add();
  totals.total_handler_failures.add();
  totals.total_handler_retries.add();
}

}  // namespace vorl
