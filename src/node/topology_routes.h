#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/topology.h"

// What route selection reads of a node's topology tables: which sides reach
// a destination and how near their announcers bring an item.

namespace vorl {

// The hop count of an announcer that reaches an item's endpoints only by its
// own endpoint list: it loses against any announcer with a known path.
inline constexpr uint64_t kEndpointsOnlyDistance = 9223372036854775807ull;

bool contains(std::span<const uint32_t> ids, uint32_t id);
bool contains(std::span<const uint64_t> keys, uint64_t key);
bool shares_an_id(std::span<const uint32_t> a, std::span<const uint32_t> b);

// Every endpoint registered and link-local only (an unknown one is not).
bool all_link_local(std::span<const uint32_t> endpoints);

// The key by which a board or announcer is compared with destinations.
bool names_destination(std::string_view sender, std::span<const uint64_t> destinations);

// Hops from the announcer, over the boards' connections, to a target board;
// a walk never passes through the node whose key is `avoided`.
std::optional<uint64_t> hop_distance(const std::string& origin, const std::vector<TopologyBoard>& boards,
                                     const std::set<std::string>& targets,
                                     std::optional<uint64_t> avoided = std::nullopt);

// How near a side's fresh announcers bring the item to one key: a
// destination, or (no destination) the item's endpoint set.
std::optional<uint64_t> side_distance(const SideTopology& route, const std::optional<uint64_t>& destination,
                                      std::span<const uint32_t> endpoints, uint64_t now_ms);

// Whether one of the side's fresh announcers is a destination: by its sender
// id, its address, or the sender id of one of its boards, unless the boards'
// connections lead there from the announcer only through the asking node
// (`self`, by its node key): that node lies behind the asker, not that side.
bool announcers_reach(const SideTopology& route, std::span<const uint64_t> destinations, uint64_t now_ms,
                      uint64_t self);

}  // namespace vorl
