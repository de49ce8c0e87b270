#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "base/checked_math.h"

namespace vorl {

// A statistics counter: u64, every addition saturating.
struct Counter {
  uint64_t value = 0;
  void add(uint64_t amount = 1) { value = saturating_add(value, amount); }
  friend bool operator==(const Counter&, const Counter&) = default;
};

// What the side transport counts on one side.
struct SideTransportCounters {
  Counter full_frames;
  Counter compact_frames;
  Counter compact_delta_frames;
  Counter compact_omitted_timestamp_frames;
  Counter chunk_frames;
  Counter raw_bytes;
  Counter wire_bytes;
  Counter bytes_saved;
  Counter compact_target_misses;
  Counter template_evictions;
  std::optional<uint64_t> min_compact_overhead_bytes;
  std::optional<uint64_t> max_compact_overhead_bytes;

  void note_compact_overhead(uint64_t overhead) {
    min_compact_overhead_bytes = std::min(min_compact_overhead_bytes.value_or(overhead), overhead);
    max_compact_overhead_bytes = std::max(max_compact_overhead_bytes.value_or(overhead), overhead);
  }
};

// Traffic of one data type on one side.
struct TypeTrafficCounters {
  Counter tx_packets;
  Counter tx_bytes;
  Counter rx_packets;
  Counter rx_bytes;
  Counter relayed_tx_packets;
  Counter relayed_tx_bytes;
  Counter relayed_rx_packets;
  Counter relayed_rx_bytes;
  Counter handler_failures;
  Counter handler_retries;
};

// Everything counted for one side: its totals, its data types and its framing.
struct SideTrafficCounters {
  TypeTrafficCounters totals;
  Counter local_delivery_packets;
  std::map<uint32_t, TypeTrafficCounters> per_type;
  SideTransportCounters transport;

  TypeTrafficCounters& type(uint32_t ty) { return per_type[ty]; }
};

// A node's counters beside the per-side ones.
struct NodeTrafficTotals {
  Counter handler_failures;
  Counter handler_retries;
};

}  // namespace vorl
