#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "packet/packet.h"

namespace vorl {

// Queue priorities are bytes, higher first; 254 never evicts 254.
inline constexpr uint8_t kNetworkVariablePriority = 254;

// The fixed priorities of the built-in types 1 to 17 (reliable control, time
// synchronisation and discovery), by type.
inline constexpr std::array<uint8_t, 18> kFixedQueuePriorities = {0,   255, 255, 255, 254, 254, 254, 255, 255,
                                                                  255, 254, 255, 254, 254, 254, 255, 255, 255};

// The queue priority of a data type: fixed for the built-in types 1 to 17,
// else its schema priority capped at 253 (0 when unregistered).
uint8_t type_queue_priority(uint32_t ty);
// The same from the schema priority a registry record gave (0 when
// unregistered). Inline: every send asks it.
inline uint8_t type_queue_priority(uint32_t ty, uint8_t registered_priority) {
  if (ty >= 1 && ty <= 17) return kFixedQueuePriorities[ty];
  return std::min<uint8_t>(registered_priority, 253);
}
// The same for a caller holding the type's registry record (null when unregistered).
inline uint8_t type_queue_priority(uint32_t ty, const DataTypeRecord* type) {
  return type_queue_priority(ty, type ? type->priority : uint8_t{0});
}
// A resent or forwarded frame: 255 for the types 1 to 17, else the type's
// priority raised by 16 and capped at 255.
uint8_t forward_queue_priority(uint32_t ty);

// The bytes a packet counts while it is queued: 160, its sender name, 4 per
// endpoint and its payload (72 more when the payload is held in a shared buffer).
uint64_t packet_queue_cost(const Packet& packet);

}  // namespace vorl
