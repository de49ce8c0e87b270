#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "config/result.h"
#include "packet/payload_buffer.h"

namespace vorl {

// The payload that bytes given for data type `ty` become when the faces log
// them or build a packet of them: for a type registered with a Static shape,
// the bytes padded with zeros or cut to the type's fixed size; for any other
// type (Dynamic or unregistered) the bytes unchanged. PacketTooLarge
// "payload exceeds memory" when the fixed size cannot be allocated.
Result<PayloadBuffer> fit_payload_to_type(uint32_t ty, ByteView bytes);

}  // namespace vorl
