#pragma once

#include <cstdint>

#include "base/checked_math.h"
#include "config/result.h"
#include "queue/node_item.h"
#include "queue/queue_priority.h"

namespace vorl {

// The bytes an item counts while it is queued: a packet as its queue cost, a
// packed frame as its length + 16. Inline for a frame: every queued item is
// costed, and a frame's cost is its length.
inline uint64_t item_cost(const RouterItem& item) {
  if (const SharedBytes* frame = item.if_packed()) return saturating_add(frame->size(), 16);
  return packet_queue_cost(item.packet());
}
// A transmit request's cost; a transmit queue entry adds its own overhead.
uint64_t tx_request_cost(const TxRequest& request);
constexpr uint64_t kTxEntryOverhead = 2;
inline uint64_t tx_entry_cost(const TxRequest& request) { return tx_request_cost(request) + kTxEntryOverhead; }
inline uint64_t tx_entry_cost(const TxQueueEntry& entry) { return tx_entry_cost(entry.request); }
// What `tx_entry_cost` gives a directed send of `item`, before its entry is made.
inline uint64_t directed_tx_entry_cost(const RouterItem& item) { return item_cost(item) + kTxEntryOverhead; }

// The queue priority of an item's data type (a packed frame's header is read
// for it); network variables play no part here.
Result<uint8_t> item_priority(const RouterItem& item);
// The same, inline for the queue entry points, which ask it of every item:
// a frame read under the registry as it stands has its answer at hand;
// a packet, or a frame read under an older registry, asks the registry.
Result<uint8_t> item_priority_from_registry(const RouterItem& item);
inline Result<uint8_t> queued_item_priority(const RouterItem& item) {
  if (const std::optional<RegisteredTypeFacts> facts = item.registered_type_facts())
    return type_queue_priority(facts->ty, facts->priority);
  return item_priority_from_registry(item);
}
// Whether the item's data type is registered with a reliable mode. Inline:
// a received frame asks it on its way in and again on delivery.
inline bool item_type_is_reliable(const RouterItem& item, uint32_t ty) {
  const std::optional<RegisteredTypeFacts> facts = item.registered_type_facts();
  if (facts && facts->ty == ty) return facts->reliable != ReliableMode::None;
  return schema_registry().data_type_is_reliable(ty);
}

}  // namespace vorl
