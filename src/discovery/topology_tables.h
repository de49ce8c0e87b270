#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/discovery_payloads.h"
#include "discovery/topology.h"
#include "discovery/topology_board.h"

// Operations on a node's topology tables: what each neighbour announced per
// side, the per-side summaries, expiry, and the board list a node advertises.
// All run with the node's state lock held by the caller, who passes `now_ms`.

namespace vorl {

// Rebuilds the derived lists and `last_seen_ms` of a side entry from its
// announcers and its network-variable requests.
void recompute_side_summary(SideTopology& side);

// Normalises the entry's boards and rebuilds its reachable endpoints and
// time-sync sources from them and from its last ADDRESS lists.
void normalize_announcer_entry(AnnouncerEntry& entry);

// The entry's board bearing `sender_id`, appended empty when there is none.
TopologyBoard& board_entry(AnnouncerEntry& entry, std::string_view sender_id);

// Merges `boards` into `list` per sender id: each sender's board holds the
// union of what both lists say of it. The result is normalised.
void merge_boards(std::vector<TopologyBoard>& list, const std::vector<TopologyBoard>& boards);

// Stores a received TOPOLOGY in the announcer's boards: a full form replaces
// them; a delta drops the boards it lists as removed or sends anew, then
// merges its boards in.
void apply_topology_payload(AnnouncerEntry& entry, const TopologyPayload& payload);
// The same for the TOPOLOGY of `announcer`; whether its own board now lists
// `self` and did not before: it has just heard this node, which it may know
// nothing of yet.
bool apply_topology_newly_listing(AnnouncerEntry& entry, const TopologyPayload& payload, std::string_view announcer,
                                  std::string_view self);

// Whether the announcer's own board (the one bearing its name) lists `node`
// among its connections: the announcer has heard `node` lately.
bool announcer_lists(const AnnouncerEntry& entry, std::string_view announcer, std::string_view node);

// Renames every "@addr:N" text in the tables that this process has since
// learnt a name for (see `resolve_node_name`): the entry of an announcer
// first heard before its name is folded into the entry of its name (one
// node, one announcer), and boards and connections take the name. Whether
// anything changed.
bool name_address_aliases(TopologyTable& routes);

// Stores the birth stamp and owner hash of the announcer's ADDRESS; true when
// it had announced another pair: a new process under the same name, which
// kept none of what its predecessor was told. Its boards are dropped with it,
// unless a full TOPOLOGY replaced them since the previous ADDRESS: the new
// process's first send is full, and may arrive before its ADDRESS.
bool record_incarnation(AnnouncerEntry& entry, uint64_t birth_ms, uint64_t owner_hash);

// Drops announcers and network-variable requests older than the freshness
// window and side entries left with neither; whether the table changed.
bool expire_topology(TopologyTable& routes, uint64_t now_ms);

// Whether `name` is a fresh announcer of the side: a neighbour there, or a
// node a relay there passes on.
bool hears_announcer(const TopologyTable& routes, uint64_t side, std::string_view name, uint64_t now_ms);

// Whether `sender`, an announcer of the side, transmits on the side's link
// itself: it is fresh, it announced itself (an ADDRESS, or announcements of
// its own), and it is not connected to a relay among the side's fresh
// announcers (by the relay's own board or by its own). A relay announces
// itself but sends no ADDRESS, and passes its neighbours' announcements on
// to its other sides: they are heard here without being on this link.
bool transmits_on_link(const SideTopology& side, std::string_view sender, const AnnouncerEntry& entry,
                       uint64_t now_ms);

// Whether two or more of the side's announcers transmit on its link itself:
// the side is a shared medium.
bool side_has_several_peers(const TopologyTable& routes, uint64_t side, uint64_t now_ms);

// The boards a node advertises: its own board (sender id, endpoints and
// time-sync sources given; its connections are the announcers of fresh
// sides that transmit on those sides' links, and relays that list this
// node) merged with the boards fresh announcers reported, normalised; only
// those connected get this node as a connection. `exclude` leaves out what
// was learned on that side (but not the own board's connections); without
// `link_local`, link-local-only endpoints are removed from every board, the
// own one included.
std::vector<TopologyBoard> topology_snapshot(const TopologyTable& routes, TopologyBoard own, uint64_t now_ms,
                                             bool link_local, std::optional<uint64_t> exclude);

// The endpoints a snapshot reaches, without 200 to 202 (and without
// link-local-only ones unless `link_local`).
std::vector<uint32_t> advertised_summary(const std::vector<TopologyBoard>& snapshot, bool link_local);
// The time-sync sources a snapshot reaches.
std::vector<std::string> advertised_timesync_sources(const std::vector<TopologyBoard>& snapshot);

// A connection between two nodes, either direction: `source` <= `target`.
struct TopologyLink {
  std::string source;
  std::string target;
  friend auto operator<=>(const TopologyLink&, const TopologyLink&) = default;
};
// One link per connected pair of the boards, sorted.
std::vector<TopologyLink> topology_links(const std::vector<TopologyBoard>& boards);

// Notes a request for network variable `ty` that came from the side: a new
// request is added, a known one renewed, and the answer may pass toward
// the side once more. Whether the request is new.
bool note_value_request(SideTopology& side, uint32_t ty, uint64_t now_ms);
// The sides other than `from` that asked for `ty` lately and have not been
// let through an answer since: each is marked as answered. A node holding a
// value answers with the very packet it published, which a node between it
// and the asker has usually forwarded before; without this its duplicate
// check would end the answer there.
std::vector<uint64_t> take_value_requests(TopologyTable& routes, uint32_t ty, uint64_t from, uint64_t now_ms);

// Removes every endpoint registered as link-local only.
void remove_link_local_endpoints(std::vector<uint32_t>& endpoints);

}  // namespace vorl
