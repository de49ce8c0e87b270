/*
 * Turns a face's end-to-end mode number into the mode enum, and builds a router config from a
 * handler list, where a handler for the reserved time-sync or discovery endpoint raises an
 * internal fault.
 */
#include "router/router_config.h"

#include "base/internal_fault.h"
#include "config/builtin_schema.h"

namespace vorl {

std::optional<E2eMode> e2e_mode_from_number(uint8_t number) {
  // Example: 3 gives All, while 4 gives none.
  if (number > static_cast<uint8_t>(E2eMode::All)) return std::nullopt;
  return static_cast<E2eMode>(number);
}

RouterConfig RouterConfig::from_handlers(std::vector<EndpointHandler> handlers) {
  for (const EndpointHandler& handler : handlers) {
    if (handler.endpoint == kTimeSyncEndpoint || handler.endpoint == kDiscoveryEndpoint) {
      raise_internal_fault("reserved internal endpoint handlers must not be user-registered");
    }
  }
  RouterConfig config;
  config.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::move(handlers));
  return config;
}

}  // namespace vorl
