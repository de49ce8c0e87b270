/*
 * Answers route selection's reach questions from a side's announcer tables. Breadth-first walks
 * over announced boards measure hops to destination boards, freshness filters stale announcers,
 * and the schema registry's endpoint records settle link-local-only traffic.
 */
#include "node/topology_routes.h"

#include <algorithm>
#include <deque>

#include "config/schema_registry.h"
#include "packet/node_key.h"

namespace vorl {

// Both overloads are linear scans, so the cost grows with the length of the span.
bool contains(std::span<const uint32_t> ids, uint32_t id) { return std::ranges::find(ids, id) != ids.end(); }

bool contains(std::span<const uint64_t> keys, uint64_t key) { return std::ranges::find(keys, key) != keys.end(); }

bool shares_an_id(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  // This is quadratic in the two span lengths and false when either is empty.
  return std::ranges::any_of(a, [&](uint32_t id) { return contains(b, id); });
}

// Every endpoint registered and link-local only (an unknown one is not).
bool all_link_local(std::span<const uint32_t> endpoints) {
  // An item with no endpoints is never treated as link-local only.
  if (endpoints.empty()) return false;
  return schema_registry().read_catalog([&](const SchemaCatalog& catalog) {
    return std::ranges::all_of(endpoints, [&](uint32_t id) {
      const EndpointRecord* endpoint = catalog.find_endpoint(id);
      return endpoint != nullptr && endpoint->link_local_only;
    });
  });
}

// The key by which a board or announcer is compared with destinations.
bool names_destination(std::string_view sender, std::span<const uint64_t> destinations) {
  // The sender string is hashed with node_key and searched for among the 64-bit destination keys.
  return contains(destinations, node_key(sender));
}

// Hops from the announcer, over the boards' connections, to a target board.
std::optional<uint64_t> hop_distance(const std::string& origin, const std::vector<TopologyBoard>& boards,
                                     const std::set<std::string>& targets, std::optional<uint64_t> avoided) {
  std::set<std::string> visited;
  // Breadth-first order means the first target taken off the queue is at the fewest hops.
  std::deque<std::pair<std::string, uint64_t>> queue{{origin, 0}};
  while (!queue.empty()) {
    auto [node, distance] = std::move(queue.front());
    queue.pop_front();
    // A node can be queued more than once before its first visit, so repeats are dropped here.
    if (!visited.insert(node).second) continue;
    // Targets are checked before the avoided rule, so the avoided node still counts when it is
    // itself a target.
    if (targets.contains(node)) return distance;
    // The origin, at distance 0, is never skipped even if its key is the avoided one.
    if (avoided && distance > 0 && node_key(node) == *avoided) continue;
    // Connections are followed both ways: from a board to what it lists, and from a listed node
    // back to the board that lists it.
    for (const TopologyBoard& board : boards) {
      if (board.sender_id == node) {
        for (const std::string& next : board.connections) {
          if (!visited.contains(next)) queue.emplace_back(next, distance + 1);
        }
      } else if (std::ranges::find(board.connections, node) != board.connections.end() &&
                 !visited.contains(board.sender_id)) {
        queue.emplace_back(board.sender_id, distance + 1);
      }
    }
  }
  return std::nullopt;
}

// How near a side's fresh announcers bring the item to one key: a
// destination, or (no destination) the item's endpoint set.
std::optional<uint64_t> side_distance(const SideTopology& route, const std::optional<uint64_t>& destination,
                                      std::span<const uint32_t> endpoints, uint64_t now_ms) {
  std::optional<uint64_t> best;
  for (const auto& [sender, announcer] : route.announcers) {
    // Stale announcers contribute nothing, so a side whose announcers are all stale has no
    // distance.
    if (!is_fresh(announcer.last_seen_ms, now_ms)) continue;
    std::set<std::string> targets;
    for (const TopologyBoard& board : announcer.routers) {
      const bool matches =
          destination ? node_key(board.sender_id) == *destination : shares_an_id(board.endpoints, endpoints);
      if (matches) targets.insert(board.sender_id);
    }
    std::optional<uint64_t> distance;
    if (!targets.empty()) {
      distance = hop_distance(sender, announcer.routers, targets);
    } else if (!destination && shares_an_id(announcer.reachable_endpoint_ids, endpoints)) {
      distance = kEndpointsOnlyDistance;
    }
    // The side's distance is the smallest over its announcers, and the first announcer wins a tie.
    if (distance && (!best || *distance < *best)) best = distance;
  }
  return best;
}


bool announcers_reach(const SideTopology& route, std::span<const uint64_t> destinations, uint64_t now_ms,
                      uint64_t self) {
  return std::ranges::any_of(route.announcers, [&](const auto& entry) {
    const auto& [sender, announcer] = entry;
    if (!is_fresh(announcer.last_seen_ms, now_ms)) return false;
    if (names_destination(sender, destinations)) return true;
    // The announced address is widened to 64 bits and matched against the destination keys
    // directly.
    if (announcer.address && contains(destinations, uint64_t{*announcer.address})) return true;
    std::set<std::string> named;
    for (const TopologyBoard& board : announcer.routers) {
      if (names_destination(board.sender_id, destinations)) named.insert(board.sender_id);
    }
    // A fresh announcer that is not a destination itself and names no destination board does not
    // reach.
    if (named.empty()) return false;
    // Boards whose links the announcer did not describe still count.
    return hop_distance(sender, announcer.routers, named, self) || !hop_distance(sender, announcer.routers, named);
  });
}

}  // namespace vorl
