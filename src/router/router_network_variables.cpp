// What discovery asks of the router's network variables.
#include "router/router.h"

namespace vorl {

bool Router::network_variable_readable_for_discovery(uint32_t) { return false; }

std::optional<Packet> Router::cached_network_variable(uint32_t) { return std::nullopt; }

}  // namespace vorl
