/*
 * Gives a transmit request's queued byte cost by its kind, and an item's queue priority from its
 * data type.
 */
#include "queue/item_costs.h"

#include "base/checked_math.h"
#include "config/schema_registry.h"
#include "queue/queue_priority.h"

namespace vorl {

uint64_t tx_request_cost(const TxRequest& request) {
  struct Cost {
    uint64_t operator()(const RouteRequest& r) const { return item_cost(r.item); }
    uint64_t operator()(const DirectedRequest& r) const { return item_cost(r.item); }
    // A retransmit request counts a flat 8 bytes whatever it retransmits.
    uint64_t operator()(const RetransmitRequest&) const { return 8; }
    // A forwarded frame counts its length plus 16, the same as a packed item in `item_cost`.
    uint64_t operator()(const ForwardRequest& r) const { return saturating_add(r.frame.size(), 16); }
  };
  return std::visit(Cost{}, request);
}

Result<uint8_t> item_priority(const RouterItem& item) { return queued_item_priority(item); }

// An item whose data type cannot be read gives that error instead of a priority.
Result<uint8_t> item_priority_from_registry(const RouterItem& item) {
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  return type_queue_priority(ty);
}

}  // namespace vorl
