#pragma once

#include <atomic>
#include <cstdint>

#include "config/result.h"

namespace vorl {

// The process-wide tuning values, in the order of the C record and of the
// Python dictionary.
struct RuntimeTuningConfig {
  uint64_t payload_compress_threshold = 128;
  uint64_t static_string_length = 1024;
  uint64_t static_hex_length = 1024;
  uint64_t string_precision = 8;
  uint64_t max_handler_retries = 3;
  uint32_t reliable_retransmit_ms = 200;
  uint32_t reliable_max_retries = 8;
  uint64_t reliable_max_pending = 32;
  uint64_t reliable_max_return_routes = 32;
  uint64_t reliable_max_end_to_end_pending = 32;
  uint64_t reliable_max_end_to_end_ack_cache = 128;

  // Every value but the compression threshold and the precision must be non-zero.
  bool is_valid() const;
  friend bool operator==(const RuntimeTuningConfig&, const RuntimeTuningConfig&) = default;
};

// The live tuning values. Hosts set them before using the library from
// several threads; the values are relaxed atomics so that a late change is
// merely unordered, never undefined behaviour. Readers load each value when
// they need it and never cache it.
class RuntimeTuning {
 public:
  constexpr explicit RuntimeTuning(const RuntimeTuningConfig& initial = {})
      : payload_compress_threshold_(initial.payload_compress_threshold),
        static_string_length_(initial.static_string_length),
        static_hex_length_(initial.static_hex_length),
        string_precision_(initial.string_precision),
        max_handler_retries_(initial.max_handler_retries),
        reliable_retransmit_ms_(initial.reliable_retransmit_ms),
        reliable_max_retries_(initial.reliable_max_retries),
        reliable_max_pending_(initial.reliable_max_pending),
        reliable_max_return_routes_(initial.reliable_max_return_routes),
        reliable_max_end_to_end_pending_(initial.reliable_max_end_to_end_pending),
        reliable_max_end_to_end_ack_cache_(initial.reliable_max_end_to_end_ack_cache) {}
  RuntimeTuning(const RuntimeTuning&) = delete;
  RuntimeTuning& operator=(const RuntimeTuning&) = delete;

  RuntimeTuningConfig get() const;
  // Replaces all values, or none: an invalid set fails with BadArg.
  Result<void> set(const RuntimeTuningConfig& config);

  uint64_t payload_compress_threshold() const { return load(payload_compress_threshold_); }
  uint64_t static_string_length() const { return load(static_string_length_); }
  uint64_t static_hex_length() const { return load(static_hex_length_); }
  uint64_t string_precision() const { return load(string_precision_); }
  uint64_t max_handler_retries() const { return load(max_handler_retries_); }
  uint32_t reliable_retransmit_ms() const { return load(reliable_retransmit_ms_); }
  uint32_t reliable_max_retries() const { return load(reliable_max_retries_); }
  uint64_t reliable_max_pending() const { return load(reliable_max_pending_); }
  uint64_t reliable_max_return_routes() const { return load(reliable_max_return_routes_); }
  uint64_t reliable_max_end_to_end_pending() const { return load(reliable_max_end_to_end_pending_); }
  uint64_t reliable_max_end_to_end_ack_cache() const { return load(reliable_max_end_to_end_ack_cache_); }

 private:
  template <typename T>
  static T load(const std::atomic<T>& value) {
    return value.load(std::memory_order_relaxed);
  }
  void store(const RuntimeTuningConfig& config);

  std::atomic<uint64_t> payload_compress_threshold_;
  std::atomic<uint64_t> static_string_length_;
  std::atomic<uint64_t> static_hex_length_;
  std::atomic<uint64_t> string_precision_;
  std::atomic<uint64_t> max_handler_retries_;
  std::atomic<uint32_t> reliable_retransmit_ms_;
  std::atomic<uint32_t> reliable_max_retries_;
  std::atomic<uint64_t> reliable_max_pending_;
  std::atomic<uint64_t> reliable_max_return_routes_;
  std::atomic<uint64_t> reliable_max_end_to_end_pending_;
  std::atomic<uint64_t> reliable_max_end_to_end_ack_cache_;
};

// The process-wide tuning values, with their defaults until a host sets them.
RuntimeTuning& runtime_tuning();

}  // namespace vorl
