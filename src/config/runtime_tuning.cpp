/*
 * Validates, snapshots and stores the process tuning values, which are held as relaxed atomics in
 * one constant-initialised RuntimeTuning. set checks the whole record with is_valid before store
 * writes any field, so a rejected record changes nothing. get loads each atomic separately, so a
 * snapshot taken while another thread stores may mix old and new values.
 */
#include "config/runtime_tuning.h"

namespace vorl {

bool RuntimeTuningConfig::is_valid() const {
  // Retry counts, the retransmit period, text lengths and the reliable limits must be non-zero.
  // payload_compress_threshold and string_precision may be 0.
  return static_string_length != 0 && static_hex_length != 0 && max_handler_retries != 0 &&
         reliable_retransmit_ms != 0 && reliable_max_retries != 0 && reliable_max_pending != 0 &&
         reliable_max_return_routes != 0 && reliable_max_end_to_end_pending != 0 &&
         reliable_max_end_to_end_ack_cache != 0;
}

RuntimeTuningConfig RuntimeTuning::get() const {
  return RuntimeTuningConfig{
      .payload_compress_threshold = payload_compress_threshold(),
      .static_string_length = static_string_length(),
      .static_hex_length = static_hex_length(),
      .string_precision = string_precision(),
      .max_handler_retries = max_handler_retries(),
      .reliable_retransmit_ms = reliable_retransmit_ms(),
      .reliable_max_retries = reliable_max_retries(),
      .reliable_max_pending = reliable_max_pending(),
      .reliable_max_return_routes = reliable_max_return_routes(),
      .reliable_max_end_to_end_pending = reliable_max_end_to_end_pending(),
      .reliable_max_end_to_end_ack_cache = reliable_max_end_to_end_ack_cache(),
  };
}

Result<void> RuntimeTuning::set(const RuntimeTuningConfig& config) {
  if (!config.is_valid()) return TelemetryError::bad_arg();
  store(config);
  return {};
}

void RuntimeTuning::store(const RuntimeTuningConfig& config) {
  // Each field is stored on its own with relaxed order. No lock ties the fields together, so a
  // reader may see some new values next to old ones.
  constexpr auto relaxed = std::memory_order_relaxed;
  payload_compress_threshold_.store(config.payload_compress_threshold, relaxed);
  static_string_length_.store(config.static_string_length, relaxed);
  static_hex_length_.store(config.static_hex_length, relaxed);
  string_precision_.store(config.string_precision, relaxed);
  max_handler_retries_.store(config.max_handler_retries, relaxed);
  reliable_retransmit_ms_.store(config.reliable_retransmit_ms, relaxed);
  reliable_max_retries_.store(config.reliable_max_retries, relaxed);
  reliable_max_pending_.store(config.reliable_max_pending, relaxed);
  reliable_max_return_routes_.store(config.reliable_max_return_routes, relaxed);
  reliable_max_end_to_end_pending_.store(config.reliable_max_end_to_end_pending, relaxed);
  reliable_max_end_to_end_ack_cache_.store(config.reliable_max_end_to_end_ack_cache, relaxed);
}

namespace {
// Constant-initialised: no guard on the hot readers and no load-time code.
constinit RuntimeTuning process_tuning;
}  // namespace

RuntimeTuning& runtime_tuning() { return process_tuning; }

}  // namespace vorl
