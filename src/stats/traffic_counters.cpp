#include "stats/traffic_counters.h"

#include <algorithm>

namespace vorl {
namespace {

void count_rx(PacketTraffic& r, uint64_t bytes) {
  r.rx_packets.add();
  r.rx_bytes.add(bytes);
  r.relayed_rx_packets.add();
  r.relayed_rx_bytes.add(bytes);
}

void count_tx(PacketTraffic& r, uint64_t bytes, bool relayed) {
  r.tx_packets.add();
  r.tx_bytes.add(bytes);
  if (relayed) {
    r.relayed_tx_packets.add();
    r.relayed_tx_bytes.add(bytes);
  }
}

}  // namespace

void TrafficCounters::count_packet_stats(uint64_t side, uint32_t ty, uint64_t bytes) {
  SideCounters& s = sides[side];
  count_rx(s, bytes);
  count_rx(s.type(ty), bytes);
}

void TrafficCounters::note_rx_stats(uint64_t side, uint32_t ty) {
  SideCounters& s = sides[side];
  s.local_delivery_packets.add();
  s.type(ty).rx_packets.add();
}

void TrafficCounters::note_tx_result(uint64_t side, uint32_t ty, uint64_t bytes, bool relayed, uint64_t attempts,
                                     uint64_t frames) {
  const uint64_t retries = saturating_sub(attempts, std::max<uint64_t>(frames, 1));
  SideCounters& s = sides[side];
  count_tx(s, bytes, relayed);
  s.tx_retries.add(retries);
  s.total_handler_retries.add(retries);
  DataTypeCounters& t = s.type(ty);
  count_tx(t, bytes, relayed);
  t.tx_retries.add(retries);
}

void TrafficCounters::note_tx_stats(uint64_t side, uint32_t ty, uint64_t retries) {
  SideCounters& s = sides[side];
  s.tx_handler_failures.add();
  s.tx_retries.add(retries);
  s.total_handler_retries.add(retries);
  DataTypeCounters& t = s.type(ty);
  t.handler_failures.add();
  t.tx_retries.add(retries);
  totals.total_handler_failures.add();
  totals.total_handler_retries.add(retries);
}

void TrafficCounters::note_relay_tx_stats(uint64_t side, uint32_t ty, uint64_t bytes) {
  SideCounters& s = sides[side];
  count_tx(s, bytes, true);
  count_tx(s.type(ty), bytes, true);
}

void TrafficCounters::note_handler_failure(uint64_t side, uint32_t ty, uint64_t retries) {
  SideCounters& s = sides[side];
  s.local_handler_failures.add();
  s.total_handler_retries.add(retries);
  s.type(ty).handler_failures.add();
}

void TrafficCounters::note_reliable_given_up(uint64_t side, uint32_t ty) { sides[side].losses(ty).given_up.add(); }

void TrafficCounters::note_reliable_forward_dropped(uint64_t side, uint32_t ty) {
  sides[side].losses(ty).forwards_dropped.add();
}

void TrafficCounters::note_tx_drop(uint64_t side, uint32_t ty) {
  SideCounters& s = sides[side];
  s.tx_retries.add();
  s.tx_handler_failures.add();
  s.total_handler_retries.add();
  DataTypeCounters& t = s.type(ty);
  t.tx_retries.add();
  t.handler_failures.add();
  totals.total_handler_failures.add();
  totals.total_handler_retries.add();
}

}  // namespace vorl
