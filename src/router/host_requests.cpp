// What a host asks of its router directly, beside logging and receiving:
// a packet of its own to send.
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "router/router.h"

namespace vorl {

Result<void> Router::transmit_message(RouterItem item, bool queue) {
  VORL_TRY(poll_discovery());
  RouteRequest request{std::move(item)};
  // Inside a side callback of this router an immediate send would re-enter
  // the transmit path: it waits on the queue for the next pass.
  if (queue || side_tx_busy()) return queue_transmit(std::move(request), false);
  return transmit(std::move(request), false, false);
}

Result<void> Router::transmit_packed_message(SharedBytes frame) {
  return transmit_message(RouterItem(std::move(frame)), false);
}

}  // namespace vorl
