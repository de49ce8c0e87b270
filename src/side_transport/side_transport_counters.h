/*
 * Counts what one side's transport sends, by frame kind and bytes, plus the smallest and largest
 * compact overhead seen; both bounds stay empty until a compact frame is noted.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/counter.h"

namespace vorl {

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

  // The first call sets both bounds to its own overhead through value_or; overheads 9 then 4 leave
  // min 4 and max 9.
  void note_compact_overhead(uint64_t overhead) {
    min_compact_overhead_bytes = std::min(min_compact_overhead_bytes.value_or(overhead), overhead);
    max_compact_overhead_bytes = std::max(max_compact_overhead_bytes.value_or(overhead), overhead);
  }
};

}  // namespace vorl
