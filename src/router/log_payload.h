#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "config/result.h"

namespace vorl {

// The compilers' 128-bit integer (no standard name yet); spans of it carry
// both Int128 and UInt128 values, as their bits.
using UInt128 = unsigned __int128;

// Payloads of logged values: the elements in order, each little-endian
// (floats as their IEEE-754 bits). Signed values share the unsigned builders:
// their bits are written unchanged. An empty sequence gives an empty buffer;
// a count whose byte size does not fit in 64 bits is SizeMismatchError,
// refused before anything is read or allocated.
Result<SharedBytes> log_payload_bytes(std::span<const uint8_t> values);
Result<SharedBytes> log_payload_i16(std::span<const uint16_t> values);
Result<SharedBytes> log_payload_i32(std::span<const uint32_t> values);
Result<SharedBytes> log_payload_i64(std::span<const uint64_t> values);
Result<SharedBytes> log_payload_i128(std::span<const UInt128> values);
Result<SharedBytes> log_payload_f32(std::span<const float> values);
Result<SharedBytes> log_payload_f64(std::span<const double> values);

// The builder all seven share, for callers generic over the element type
// (instantiated for the seven element types above only).
template <typename T>
Result<SharedBytes> log_payload(std::span<const T> values);

// The byte size of `count` elements of `width` bytes, or SizeMismatchError
// when it does not fit in 64 bits. Inline: every logged packet asks it.
inline Result<uint64_t> log_payload_size(uint64_t count, uint64_t width) {
  const std::optional<uint64_t> size = checked_mul(count, width);
  if (!size) return TelemetryError::size_mismatch_error();
  return *size;
}

// Writes the elements to `out` (room for values.size() x sizeof(T) bytes) in
// their payload encoding. The builders and the router's inline payloads share it.
template <typename T>
void write_log_elements(uint8_t* out, std::span<const T> values) {
  if constexpr (std::endian::native == std::endian::little) {
    // The host order is the wire order: one copy.
    if (!values.empty()) std::memcpy(out, values.data(), values.size_bytes());
  } else {
    using Bits =
        std::conditional_t<std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>;
    for (const T& value : values) {
      store_le(out, std::bit_cast<Bits>(value));
      out += sizeof(T);
    }
  }
}

// The elements' payload encoding, to be copied from: on a little-endian host
// the values' own bytes (no copy); else the elements written out, to
// `scratch` when they fit there, or to a new buffer left in `written`.
template <typename T, size_t N>
ByteView encoded_log_elements(std::span<const T> values, uint8_t (&scratch)[N], SharedBytes& written) {
  if constexpr (std::endian::native == std::endian::little) {
    return ByteView(reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes());
  } else if (values.size_bytes() <= N) {
    write_log_elements(scratch, values);
    return ByteView(scratch, values.size_bytes());
  } else {
    written = SharedBytes::build(values.size_bytes(), [values](uint8_t* out) { write_log_elements(out, values); });
    return written.span();
  }
}

}  // namespace vorl
