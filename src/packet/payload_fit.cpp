#include "packet/payload_fit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "config/schema_registry.h"

namespace vorl {

Result<PayloadBuffer> fit_payload_to_type(uint32_t ty, ByteView bytes) {
  const PacketShape shape = schema_registry().data_type_shape(ty);
  if (!shape.is_static()) return PayloadBuffer(bytes);
  const uint64_t size = fixed_payload_size(shape, runtime_tuning());
  if (size == bytes.size()) return PayloadBuffer(bytes);

  // The fixed size comes from the registry, which schemas learnt from peers
  // also fill: a size no allocation can hold is refused, not attempted.
  const TelemetryError too_large = TelemetryError::packet_too_large("payload exceeds memory");
  if (size > static_cast<uint64_t>(PTRDIFF_MAX)) return too_large;
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(size, bytes.size()));
  auto fill = [&](uint8_t* out) {
    if (kept != 0) std::memcpy(out, bytes.data(), kept);
    std::memset(out + kept, 0, static_cast<size_t>(size) - kept);
  };
  try {
    return PayloadBuffer::build(static_cast<size_t>(size), fill);
  } catch (const std::bad_alloc&) {
    return too_large;
  }
}

}  // namespace vorl
