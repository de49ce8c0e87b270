/*
 * Builds logged-value payloads. The shared template sizes the buffer with log_payload_size, so an
 * overflowing count fails before anything is allocated, and fills it through write_log_elements.
 * Each typed entry point forwards to it.
 */
#include "router/log_payload.h"

namespace vorl {

template <typename T>
Result<SharedBytes> log_payload(std::span<const T> values) {
  // Three uint16_t values give 6 bytes, and an empty span gives 0 and an empty buffer.
  VORL_TRY_ASSIGN(const uint64_t size, log_payload_size(values.size(), sizeof(T)));
  return SharedBytes::build(size, [values](uint8_t* out) { write_log_elements(out, values); });
}

// These explicit instantiations let other files call the template from its declaration alone, for
// exactly these seven types.
template Result<SharedBytes> log_payload(std::span<const uint8_t>);
template Result<SharedBytes> log_payload(std::span<const uint16_t>);
template Result<SharedBytes> log_payload(std::span<const uint32_t>);
template Result<SharedBytes> log_payload(std::span<const uint64_t>);
template Result<SharedBytes> log_payload(std::span<const UInt128>);
template Result<SharedBytes> log_payload(std::span<const float>);
template Result<SharedBytes> log_payload(std::span<const double>);

Result<SharedBytes> log_payload_bytes(std::span<const uint8_t> values) { return log_payload(values); }
Result<SharedBytes> log_payload_i16(std::span<const uint16_t> values) { return log_payload(values); }
Result<SharedBytes> log_payload_i32(std::span<const uint32_t> values) { return log_payload(values); }
Result<SharedBytes> log_payload_i64(std::span<const uint64_t> values) { return log_payload(values); }
Result<SharedBytes> log_payload_i128(std::span<const UInt128> values) { return log_payload(values); }
Result<SharedBytes> log_payload_f32(std::span<const float> values) { return log_payload(values); }
Result<SharedBytes> log_payload_f64(std::span<const double> values) { return log_payload(values); }

}  // namespace vorl
