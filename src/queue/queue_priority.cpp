/*
 * Maps data types to queue priorities, fixed for the built-in types 1 to 17 and otherwise taken
 * from the schema registry's catalog, and prices a queued packet in bytes.
 */
#include "queue/queue_priority.h"

#include <algorithm>
#include <array>

#include "base/checked_math.h"
#include "config/schema_registry.h"

namespace vorl {
namespace {

uint8_t capped_schema_priority(uint32_t ty) {
  // The lookup runs inside the catalog read, and a missing record caps to priority 0.
  return schema_registry().read_catalog(
      [&](const SchemaCatalog& catalog) { return type_queue_priority(ty, catalog.find_data_type(ty)); });
}

}  // namespace

uint8_t type_queue_priority(uint32_t ty) {
  if (ty >= 1 && ty <= 17) return kFixedQueuePriorities[ty];
  return capped_schema_priority(ty);
}

uint8_t forward_queue_priority(uint32_t ty) {
  if (ty >= 1 && ty <= 17) return 255;
  // The sum is an int, so it cannot wrap: 100 gives 116, and 253 gives 269, held at 255.
  return static_cast<uint8_t>(std::min(capped_schema_priority(ty) + 16, 255));
}

uint64_t packet_queue_cost(const Packet& packet) {
  const uint64_t payload = packet.data_size() + (packet.payload_buffer().is_inline() ? 0 : 72);
  return saturating_add(saturating_add(160 + packet.sender().size(), saturating_mul(4, packet.endpoints().size())),
                        payload);
}

}  // namespace vorl
