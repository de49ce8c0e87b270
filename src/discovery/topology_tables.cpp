#include "discovery/topology_tables.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/sorted_unique.h"
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "discovery/node_names.h"

namespace vorl {
namespace {

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void recompute_side_summary(SideTopology& side) {
  std::vector<uint32_t> endpoints;
  std::vector<uint32_t> network_variables;
  std::vector<std::string> sources;
  uint64_t last_seen = 0;
  for (const auto& [sender, announcer] : side.announcers) {
    append(endpoints, announcer.reachable_endpoint_ids);
    append(network_variables, announcer.reachable_network_variables);
    append(sources, announcer.reachable_timesync_sources);
    last_seen = std::max(last_seen, announcer.last_seen_ms);
  }
  for (const NetworkVariableRequest& request : side.requested_network_variables) {
    network_variables.push_back(request.data_type);
    last_seen = std::max(last_seen, request.requested_ms);
  }
  sort_unique(endpoints);
  sort_unique(network_variables);
  sort_dedup_strings(sources);
  side.reachable_endpoint_ids = std::move(endpoints);
  side.reachable_network_variables = std::move(network_variables);
  side.reachable_timesync_sources = std::move(sources);
  side.last_seen_ms = last_seen;
}

void normalize_announcer_entry(AnnouncerEntry& entry) {
  normalize_boards(entry.routers);
  BoardSummary summary = union_board_summary(entry.routers);
  // The ADDRESS list is taken as sent: 200 and 202 stay when it names them.
  append(summary.endpoints, entry.address_endpoint_ids);
  sort_unique(summary.endpoints);
  append(summary.timesync_sources, entry.address_timesync_sources);
  sort_dedup_strings(summary.timesync_sources);
  entry.reachable_endpoint_ids = std::move(summary.endpoints);
  entry.reachable_timesync_sources = std::move(summary.timesync_sources);
}

TopologyBoard& board_entry(AnnouncerEntry& entry, std::string_view sender_id) {
  const auto found = std::ranges::find(entry.routers, sender_id, &TopologyBoard::sender_id);
  if (found != entry.routers.end()) return *found;
  return entry.routers.emplace_back(TopologyBoard{.sender_id = std::string(sender_id)});
}

void merge_boards(std::vector<TopologyBoard>& list, const std::vector<TopologyBoard>& boards) {
  std::map<std::string, TopologyBoard, std::less<>> merged;
  for (TopologyBoard& board : list) {
    std::string key = board.sender_id;
    merged.insert_or_assign(std::move(key), std::move(board));  // of repeats, the later wins
  }
  for (const TopologyBoard& board : boards) {
    auto [at, inserted] = merged.try_emplace(board.sender_id, TopologyBoard{.sender_id = board.sender_id});
    append(at->second.endpoints, board.endpoints);
    append(at->second.timesync_sources, board.timesync_sources);
    append(at->second.connections, board.connections);
  }
  list.clear();
  list.reserve(merged.size());
  for (auto& [sender, board] : merged) list.push_back(std::move(board));
  normalize_boards(list);
}

void apply_topology_payload(AnnouncerEntry& entry, const TopologyPayload& payload) {
  if (payload.form == TopologyPayload::Form::Full) {
    entry.routers = payload.boards;
    entry.full_boards_since_address = true;
    return;
  }
  std::erase_if(entry.routers, [&](const TopologyBoard& board) {
    return std::ranges::binary_search(payload.removed, board.sender_id) ||
           std::ranges::find(payload.boards, board.sender_id, &TopologyBoard::sender_id) != payload.boards.end();
  });
  merge_boards(entry.routers, payload.boards);
}

bool apply_topology_newly_listing(AnnouncerEntry& entry, const TopologyPayload& payload, std::string_view announcer,
                                  std::string_view self) {
  const bool listed = announcer_lists(entry, announcer, self);
  apply_topology_payload(entry, payload);
  return !listed && announcer_lists(entry, announcer, self);
}

bool announcer_lists(const AnnouncerEntry& entry, std::string_view announcer, std::string_view node) {
  return std::ranges::any_of(entry.routers, [&](const TopologyBoard& board) {
    return board.sender_id == announcer && std::ranges::find(board.connections, node) != board.connections.end();
  });
}

namespace {

bool is_address_text(std::string_view text) { return text.starts_with("@addr:"); }

// Whether the text was an "@addr:" text the process now names; it then
// holds the name.
bool rename_alias(std::string& text) {
  if (!is_address_text(text)) return false;
  std::string name = resolve_node_name(text);
  if (name == text) return false;
  text = std::move(name);
  return true;
}

bool rename_board_aliases(std::vector<TopologyBoard>& boards) {
  bool renamed = false;
  for (TopologyBoard& board : boards) {
    renamed |= rename_alias(board.sender_id);
    for (std::string& connection : board.connections) renamed |= rename_alias(connection);
  }
  return renamed;
}

// Folds the announcer entry `alias` into `name`'s entry of the side.
void fold_announcer(SideTopology& side, std::map<std::string, AnnouncerEntry>::iterator alias,
                    const std::string& name) {
  AnnouncerEntry folded = std::move(alias->second);
  side.announcers.erase(alias);
  auto [at, created] = side.announcers.try_emplace(name);
  AnnouncerEntry& entry = at->second;
  if (created) {
    entry = std::move(folded);
  } else {
    merge_boards(entry.routers, folded.routers);
    entry.last_seen_ms = std::max(entry.last_seen_ms, folded.last_seen_ms);
  }
}

}  // namespace

bool name_address_aliases(TopologyTable& routes) {
  bool changed = false;
  for (auto& [id, side] : routes) {
    bool side_changed = false;
    for (auto at = side.announcers.begin(); at != side.announcers.end();) {
      AnnouncerEntry& entry = at->second;
      if (rename_board_aliases(entry.routers)) {
        // A board renamed may meet the board of its name: they are one node's.
        std::vector<TopologyBoard> renamed = std::move(entry.routers);
        entry.routers.clear();
        merge_boards(entry.routers, renamed);
        normalize_announcer_entry(entry);
        side_changed = true;
      }
      std::string name = at->first;
      if (!rename_alias(name)) {
        ++at;
        continue;
      }
      const auto next = std::next(at);
      fold_announcer(side, at, name);
      normalize_announcer_entry(side.announcers.at(name));
      side_changed = true;
      at = next;
    }
    if (side_changed) recompute_side_summary(side);
    changed |= side_changed;
  }
  return changed;
}

bool record_incarnation(AnnouncerEntry& entry, uint64_t birth_ms, uint64_t owner_hash) {
  const bool known = entry.birth_ms != 0 || entry.owner_hash != 0;
  const bool reborn = known && (entry.birth_ms != birth_ms || entry.owner_hash != owner_hash);
  entry.birth_ms = birth_ms;
  entry.owner_hash = owner_hash;
  // A new process starts with a full TOPOLOGY; one heard since the previous
  // ADDRESS is then the new process's, not what its predecessor said.
  if (reborn && !entry.full_boards_since_address) entry.routers.clear();
  entry.full_boards_since_address = false;
  return reborn;
}

bool expire_topology(TopologyTable& routes, uint64_t now_ms) {
  bool changed = false;
  for (auto route = routes.begin(); route != routes.end();) {
    SideTopology& side = route->second;
    bool dropped = std::erase_if(side.announcers,
                                 [&](const auto& entry) { return !is_fresh(entry.second.last_seen_ms, now_ms); }) != 0;
    dropped |= std::erase_if(side.requested_network_variables, [&](const NetworkVariableRequest& request) {
                 return !is_fresh(request.requested_ms, now_ms);
               }) != 0;
    if (side.announcers.empty() && side.requested_network_variables.empty()) {
      route = routes.erase(route);
      changed = true;
      continue;
    }
    // Runs on every discovery poll: the derived lists are set aside for the
    // comparison rather than the whole entry copied.
    const std::vector<uint32_t> endpoints = std::move(side.reachable_endpoint_ids);
    const std::vector<uint32_t> network_variables = std::move(side.reachable_network_variables);
    const std::vector<std::string> sources = std::move(side.reachable_timesync_sources);
    const uint64_t last_seen = side.last_seen_ms;
    recompute_side_summary(side);
    changed |= dropped || side.reachable_endpoint_ids != endpoints ||
               side.reachable_network_variables != network_variables || side.reachable_timesync_sources != sources ||
               side.last_seen_ms != last_seen;
    ++route;
  }
  return changed;
}

namespace {

// A relay announces itself but sends no ADDRESS, and passes on what the nodes
// it connects to announce.
bool is_relay(const AnnouncerEntry& entry, uint64_t now_ms) {
  return !entry.address && !entry.routers.empty() && is_fresh(entry.last_seen_ms, now_ms);
}

// Whether `entry`, a fresh relay, lists `node` as a connection.
bool relay_lists(std::string_view relay, const AnnouncerEntry& entry, std::string_view node, uint64_t now_ms) {
  return is_relay(entry, now_ms) && announcer_lists(entry, relay, node);
}

// Whether this node, `self`, is connected to the announcer: it transmits on
// the link, or it is a relay that hears this node there (the relay next to
// this one, when relays follow each other on a line).
bool connected_to(const SideTopology& side, std::string_view sender, const AnnouncerEntry& entry, std::string_view self,
                  uint64_t now_ms) {
  return transmits_on_link(side, sender, entry, now_ms) || relay_lists(sender, entry, self, now_ms);
}

}  // namespace

bool transmits_on_link(const SideTopology& side, std::string_view sender, const AnnouncerEntry& entry,
                       uint64_t now_ms) {
  // Known only from a request or a value that others passed on: somewhere
  // behind the side, not necessarily on its link.
  if (!is_fresh(entry.last_seen_ms, now_ms) || (!entry.address && entry.routers.empty())) return false;
  // Either end of a relay's connection may tell of it first. A node known
  // only from its ADDRESS beside a relay is taken to be behind it: the relay
  // passes ADDRESS on at once, while the board that would tell may still be
  // waiting on another channel.
  // Only relays hide anyone: the others are passed over before any board is read.
  const bool address_only = entry.routers.empty();
  return std::ranges::none_of(side.announcers, [&](const auto& other) {
    if (other.first == sender || !is_relay(other.second, now_ms)) return false;
    return address_only || announcer_lists(other.second, other.first, sender) ||
           announcer_lists(entry, sender, other.first);
  });
}

bool hears_announcer(const TopologyTable& routes, uint64_t side, std::string_view name, uint64_t now_ms) {
  const auto route = routes.find(side);
  if (route == routes.end()) return false;
  const auto announcer = route->second.announcers.find(std::string(name));
  return announcer != route->second.announcers.end() && is_fresh(announcer->second.last_seen_ms, now_ms);
}

bool side_has_several_peers(const TopologyTable& routes, uint64_t side, uint64_t now_ms) {
  const auto route = routes.find(side);
  if (route == routes.end()) return false;
  const auto& announcers = route->second.announcers;
  // Every send and reception asks: a side with one announcer, the usual
  // case, is answered without looking at any board.
  unsigned fresh = 0;
  for (const auto& [sender, announcer] : announcers) {
    if (is_fresh(announcer.last_seen_ms, now_ms) && ++fresh >= 2) break;
  }
  if (fresh < 2) return false;
  unsigned transmitters = 0;
  for (const auto& [sender, announcer] : announcers) {
    if (transmits_on_link(route->second, sender, announcer, now_ms) && ++transmitters >= 2) return true;
  }
  return false;
}

bool note_value_request(SideTopology& side, uint32_t ty, uint64_t now_ms) {
  auto& requests = side.requested_network_variables;
  const auto known = std::ranges::find(requests, ty, &NetworkVariableRequest::data_type);
  if (known == requests.end()) {
    requests.push_back({.data_type = ty, .requested_ms = now_ms});
    return true;
  }
  known->requested_ms = now_ms;
  known->answer_passed = false;
  return false;
}

std::vector<uint64_t> take_value_requests(TopologyTable& routes, uint32_t ty, uint64_t from, uint64_t now_ms) {
  std::vector<uint64_t> waiting;
  for (auto& [side, route] : routes) {
    if (side == from) continue;
    for (NetworkVariableRequest& request : route.requested_network_variables) {
      if (request.data_type != ty || request.answer_passed || !is_fresh(request.requested_ms, now_ms)) continue;
      request.answer_passed = true;
      waiting.push_back(side);
    }
  }
  return waiting;
}

void remove_link_local_endpoints(std::vector<uint32_t>& endpoints) {
  if (endpoints.empty()) return;
  schema_registry().read_catalog([&](const SchemaCatalog& catalog) {
    std::erase_if(endpoints, [&](uint32_t id) {
      const EndpointRecord* endpoint = catalog.find_endpoint(id);
      return endpoint != nullptr && endpoint->link_local_only;
    });
  });
}

std::vector<TopologyBoard> topology_snapshot(const TopologyTable& routes, TopologyBoard own, uint64_t now_ms,
                                             bool link_local, std::optional<uint64_t> exclude) {
  own.connections.clear();
  const std::string self = own.sender_id;
  for (const auto& [side, route] : routes) {
    if (!is_fresh(route.last_seen_ms, now_ms)) continue;
    for (const auto& [sender, announcer] : route.announcers) {
      if (connected_to(route, sender, announcer, self, now_ms)) own.connections.push_back(sender);
    }
  }
  sort_dedup_strings(own.connections);
  if (!link_local) remove_link_local_endpoints(own.endpoints);

  std::vector<TopologyBoard> snapshot{std::move(own)};
  for (const auto& [side, route] : routes) {
    if ((exclude && *exclude == side) || !is_fresh(route.last_seen_ms, now_ms)) continue;
    for (const auto& [sender, announcer] : route.announcers) {
      if (!is_fresh(announcer.last_seen_ms, now_ms)) continue;
      std::vector<TopologyBoard> boards = announcer.routers;
      // Only a node heard on the link itself is connected to this one.
      const bool direct = connected_to(route, sender, announcer, self, now_ms);
      if (boards.empty()) {
        boards.push_back({.sender_id = sender,
                          .endpoints = announcer.reachable_endpoint_ids,
                          .timesync_sources = announcer.reachable_timesync_sources});
        if (direct) boards.back().connections.push_back(self);
      } else if (auto own_board = std::ranges::find(boards, sender, &TopologyBoard::sender_id);
                 direct && own_board != boards.end()) {
        own_board->connections.push_back(self);
      }
      // This node's own board is the one built above: a copy a neighbour
      // reports back was made from an older one, and merging it would keep
      // connections this node has since dropped.
      std::erase_if(boards, [&](const TopologyBoard& board) { return board.sender_id == self; });
      if (!link_local) {
        for (TopologyBoard& board : boards) remove_link_local_endpoints(board.endpoints);
      }
      merge_boards(snapshot, boards);
    }
  }
  normalize_boards(snapshot);
  return snapshot;
}

std::vector<uint32_t> advertised_summary(const std::vector<TopologyBoard>& snapshot, bool link_local) {
  std::vector<uint32_t> endpoints = union_board_summary(snapshot).endpoints;
  std::erase(endpoints, kDiscoveryEndpoint);
  if (!link_local) remove_link_local_endpoints(endpoints);
  return endpoints;
}

std::vector<std::string> advertised_timesync_sources(const std::vector<TopologyBoard>& snapshot) {
  return union_board_summary(snapshot).timesync_sources;
}

std::vector<TopologyLink> topology_links(const std::vector<TopologyBoard>& boards) {
  std::vector<TopologyLink> links;
  for (const TopologyBoard& board : boards) {
    for (const std::string& other : board.connections) {
      if (other == board.sender_id) continue;
      if (other < board.sender_id) {
        links.push_back({other, board.sender_id});
      } else {
        links.push_back({board.sender_id, other});
      }
    }
  }
  sort_unique(links);
  return links;
}

}  // namespace vorl
