#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "queue/node_item.h"

namespace vorl {

// Queued discovery packets of one type, sender and egress side supersede
// each other: only the newest is worth sending.
struct CoalesceKey {
  uint32_t ty;
  std::string_view sender;
  uint64_t side;
  friend bool operator==(const CoalesceKey&, const CoalesceKey&) = default;
};

// The key of a discovery packet (types 7 to 17) going to `side`; nothing for
// any other item. The key views the packet's sender: it lives as the item does.
inline std::optional<CoalesceKey> coalesce_key(const RouterItem& item, uint64_t side) {
  const Packet* packet = item.if_packet();
  if (packet == nullptr || packet->ty() < 7 || packet->ty() > 17) return std::nullopt;
  return CoalesceKey{packet->ty(), packet->sender().view(), side};
}

}  // namespace vorl
