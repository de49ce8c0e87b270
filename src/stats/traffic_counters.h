#pragma once

#include <algorithm>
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
};

// Traffic of one data type on one side.
struct DataTypeCounters : PacketTraffic {
  Counter tx_retries;
  Counter handler_failures;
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

  DataTypeCounters& type(uint32_t ty) { return data_types[ty]; }
};

// A node's counters beside the per-side ones.
struct NodeTotals {
  Counter total_handler_failures;
  Counter total_handler_retries;
};

// A node's counter table, entries made on first use.
struct TrafficCounters {
  std::map<uint64_t, SideCounters> sides;
  NodeTotals totals;

  // An item received on a side (counted before duplicates are dropped).
  void count_received(uint64_t side, uint32_t ty, uint64_t bytes);
  // A packet from a side handed to local handlers.
  void note_local_delivery(uint64_t side, uint32_t ty);
  // A send a side's callback accepted after `attempts` tries.
  void note_tx_result(uint64_t side, uint32_t ty, uint64_t bytes, bool relayed, uint64_t attempts);
  // A send whose callback still failed after `retries` attempts.
  void note_tx_failure(uint64_t side, uint32_t ty, uint64_t retries);
  // A relay's send, every frame accepted.
  void note_relay_tx(uint64_t side, uint32_t ty, uint64_t bytes);
  // A relay's packet-side send that failed.
  void note_relay_tx_drop(uint64_t side, uint32_t ty);
};

}  // namespace vorl
