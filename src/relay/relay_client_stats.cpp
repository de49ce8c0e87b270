// What a relay knows of one other node.
#include "relay/relay.h"

namespace vorl {

std::optional<ClientStats> Relay::client_stats(std::string_view sender_id) {
  // Read before any lock is taken, so that a host clock never runs under one here.
  const uint64_t now_ms = clock_->now_ms();
  auto state = state_.lock();
  return gather_client_stats(*state, sender_id, now_ms);
}

}  // namespace vorl
