#pragma once

#include <cstdint>

#include "packet/packet.h"

namespace vorl {

// Queue priorities are bytes, higher first; 254 never evicts 254.
inline constexpr uint8_t kNetworkVariablePriority = 254;

// The queue priority of a data type: fixed for the built-in types 1 to 17,
// else its schema priority capped at 253 (0 when unregistered).
uint8_t type_queue_priority(uint32_t ty);
// The same for a caller holding the type's registry record (null when unregistered).
uint8_t type_queue_priority(uint32_t ty, const DataTypeRecord* type);
// The same from the schema priority a registry record gave (0 when unregistered).
uint8_t type_queue_priority(uint32_t ty, uint8_t registered_priority);
// A resent or forwarded frame: 255 for the types 1 to 17, else the type's
// priority raised by 16 and capped at 255.
uint8_t forward_queue_priority(uint32_t ty);

// The bytes a packet counts while it is queued: 160, its sender name, 4 per
// endpoint and its payload (72 more when the payload is held in a shared buffer).
uint64_t packet_queue_cost(const Packet& packet);

}  // namespace vorl
