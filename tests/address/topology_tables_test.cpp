/*
 * Exercises the per-side topology table. Announcer entries are filled from decoded ANNOUNCE and
 * TOPOLOGY packets or set directly, then normalized and summarized per side by
 * recompute_side_summary. expire_topology ages announcers and requests out after 30000 ms and
 * reports whether anything changed. topology_snapshot merges every side's boards with the node's
 * own, and links and advertised summaries are drawn from the result. side_has_several_peers uses
 * the same entries to decide whether a side is a shared medium, and record_incarnation decides
 * which boards survive an announcer's restart.
 */
#include "discovery/topology_tables.h"

#include <gtest/gtest.h>

#include "config/schema_registry.h"
#include "discovery/discovery_payloads.h"
#include "discovery/node_names.h"

namespace vorl {
namespace {

// Gives the entry an address, as an ADDRESS would, and the announced endpoints, then normalizes
// it. The caller still recomputes the side summary.
AnnouncerEntry heard_at(uint64_t last_seen_ms, std::vector<uint32_t> endpoints = {}) {
  AnnouncerEntry entry{.address_endpoint_ids = std::move(endpoints), .address = 1, .last_seen_ms = last_seen_ms};
  normalize_announcer_entry(entry);
  return entry;
}

TEST(TopologyExpiry, FreshUpToTheWindowAndGoneJustAfter) {
  TopologyTable routes;
  routes[0].announcers["a"] = heard_at(1000, {10});
  routes[0].announcers["b"] = heard_at(5000, {11});
  recompute_side_summary(routes[0]);
  EXPECT_EQ(routes[0].reachable_endpoint_ids, (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(routes[0].last_seen_ms, 5000u);

  EXPECT_FALSE(expire_topology(routes, 31000));  // "a" is exactly 30000 ms old
  // The window is inclusive: at 31000 both a and b count, one millisecond later a is too old. Side
  // 1 holds no entry and gives false.
  EXPECT_TRUE(side_has_several_peers(routes, 0, 31000));
  EXPECT_FALSE(side_has_several_peers(routes, 0, 31001));
  EXPECT_FALSE(side_has_several_peers(routes, 1, 31000));

  // Expiry removes a, rebuilds the summary from b alone and returns true. Repeating the call
  // changes nothing and returns false.
  EXPECT_TRUE(expire_topology(routes, 31001));
  ASSERT_TRUE(routes.contains(0));
  EXPECT_FALSE(routes[0].announcers.contains("a"));
  EXPECT_EQ(routes[0].reachable_endpoint_ids, (std::vector<uint32_t>{11}));
  EXPECT_FALSE(expire_topology(routes, 31001));

  // A clock behind the record counts as age 0.
  EXPECT_FALSE(expire_topology(routes, 10));
  // b, seen at 5000, is 30001 ms old at 35001, and with its last announcer gone the side itself is
  // erased.
  EXPECT_TRUE(expire_topology(routes, 35001));
  EXPECT_TRUE(routes.empty());
  EXPECT_FALSE(expire_topology(routes, 35001));
}

// A side holding only a pending request lives by requested_ms: 2000 + 30000 = 32000 is still
// fresh, 32001 is not.
TEST(TopologyExpiry, ARequestAloneKeepsASideForTheWindow) {
  TopologyTable routes;
  routes[3].requested_network_variables.push_back({.data_type = 600, .requested_ms = 2000});
  EXPECT_TRUE(expire_topology(routes, 2000));  // its summary is built
  EXPECT_EQ(routes[3].reachable_network_variables, (std::vector<uint32_t>{600}));
  EXPECT_EQ(routes[3].last_seen_ms, 2000u);
  EXPECT_FALSE(expire_topology(routes, 32000));
  EXPECT_TRUE(expire_topology(routes, 32001));
  EXPECT_TRUE(routes.empty());
}

// The entry was inserted without a summary, so expiry rebuilds it and reports a change even though
// nothing expired.
TEST(TopologyExpiry, StaleSummariesAreRebuiltAndReported) {
  TopologyTable routes;
  routes[0].announcers["a"] = heard_at(1000, {10});
  EXPECT_TRUE(expire_topology(routes, 1000));  // the summary was never computed
  EXPECT_EQ(routes[0].reachable_endpoint_ids, (std::vector<uint32_t>{10}));
  EXPECT_FALSE(expire_topology(routes, 1000));
}

// Boards merge per sender into a list sorted by sender. b's endpoints become {4, 5}, its timesync
// source is added and its connection to a kept. The expected board for a has lost its connection
// to itself and the endpoint 201.
TEST(MergeBoards, UnionPerSender) {
  std::vector<TopologyBoard> list{{.sender_id = "b", .endpoints = {5}, .connections = {"a"}}};
  merge_boards(list, {{.sender_id = "a", .endpoints = {3, 201}, .connections = {"a", "b"}},
                      {.sender_id = "b", .endpoints = {4, 5}, .timesync_sources = {"t"}}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (TopologyBoard{.sender_id = "a", .endpoints = {3}, .connections = {"b"}}));
  EXPECT_EQ(list[1],
            (TopologyBoard{.sender_id = "b", .endpoints = {4, 5}, .timesync_sources = {"t"}, .connections = {"a"}}));
}

// Each link is an unordered pair with the smaller name first, listed once and sorted: c's
// connection to b gives (b, c), and a's connection to itself gives none.
TEST(TopologyLinks, OnePerPairAndNoneToItself) {
  const std::vector<TopologyBoard> boards{{.sender_id = "a", .connections = {"b", "a"}},
                                          {.sender_id = "b", .connections = {"a"}},
                                          {.sender_id = "c", .connections = {"b"}}};
  EXPECT_EQ(topology_links(boards), (std::vector<TopologyLink>{{"a", "b"}, {"b", "c"}}));
}

// A diamond S - A - D - B - S seen from S: A is heard on side 0, B on side 1.
// Their tables are filled from ANNOUNCE and TOPOLOGY packets as they travel.
class DiamondTopology : public ::testing::Test {
 protected:
  static constexpr uint64_t kNow = 50000;

  void SetUp() override {
    for (uint32_t id : {10, 11, 12, 20, 21, 30}) ASSERT_TRUE(schema_registry().ensure_handler_endpoint(id).ok());
    (void)schema_registry().register_endpoint({.id = 31, .name = "DIAMOND_LINK_LOCAL", .link_local_only = true});
    // A and B each report their own board for D, so D's board is only complete once both sides are
    // merged.
    hear(0, "A", {10, 11},
         {{.sender_id = "A", .endpoints = {10}, .connections = {"D", "S"}},
          {.sender_id = "D", .endpoints = {20, 31}, .timesync_sources = {"gps"}, .connections = {"A"}}});
    hear(1, "B", {12},
         {{.sender_id = "B", .endpoints = {12}, .connections = {"D"}},
          {.sender_id = "D", .endpoints = {21}, .connections = {"B"}}});
  }

  void hear(uint64_t side, const std::string& sender, const std::vector<uint32_t>& announced,
            const std::vector<TopologyBoard>& boards) {
    AnnouncerEntry& entry = routes_[side].announcers[sender];
    // The boards go through the real encoding. The ANNOUNCE's endpoint list then replaces the
    // sender's own board endpoints, which is why A ends with {10, 11} although its board listed
    // {10}.
    const Packet topology = build_topology_packet(sender, kNow, boards).value();
    apply_topology_payload(entry, decode_topology_payload(topology).value());
    const Packet announce = build_announce_packet(sender, kNow, announced).value();
    board_entry(entry, sender).endpoints = decode_announce_payload(announce).value();
    entry.last_seen_ms = kNow;
    normalize_announcer_entry(entry);
    recompute_side_summary(routes_[side]);
  }

  std::vector<TopologyBoard> snapshot(bool link_local, std::optional<uint64_t> exclude = std::nullopt) const {
    return topology_snapshot(routes_, {.sender_id = "S", .endpoints = {30, 31}}, kNow, link_local, exclude);
  }

  TopologyTable routes_;
};

// D carries 20 and 31 from side 0 and 21 from side 1. B's board gains S as a connection because S
// hears B directly.
TEST_F(DiamondTopology, SnapshotMergesWhatBothSidesReport) {
  EXPECT_EQ(routes_[0].reachable_endpoint_ids, (std::vector<uint32_t>{10, 11, 20, 31}));
  EXPECT_EQ(routes_[0].reachable_timesync_sources, (std::vector<std::string>{"gps"}));
  const std::vector<TopologyBoard> expected{
      {.sender_id = "A", .endpoints = {10, 11}, .connections = {"D", "S"}},
      {.sender_id = "B", .endpoints = {12}, .connections = {"D", "S"}},
      {.sender_id = "D", .endpoints = {20, 21, 31}, .timesync_sources = {"gps"}, .connections = {"A", "B"}},
      {.sender_id = "S", .endpoints = {30, 31}, .connections = {"A", "B"}},
  };
  const std::vector<TopologyBoard> boards = snapshot(true);
  EXPECT_EQ(boards, expected);
  EXPECT_EQ(advertised_summary(boards, true), (std::vector<uint32_t>{10, 11, 12, 20, 21, 30, 31}));
  EXPECT_EQ(advertised_timesync_sources(boards), (std::vector<std::string>{"gps"}));
  EXPECT_EQ(topology_links(boards), (std::vector<TopologyLink>{{"A", "D"}, {"A", "S"}, {"B", "D"}, {"B", "S"}}));
}

TEST_F(DiamondTopology, LinkLocalEndpointsStayHome) {
  const std::vector<TopologyBoard> boards = snapshot(false);
  for (const TopologyBoard& board : boards) {
    EXPECT_EQ(std::ranges::count(board.endpoints, 31u), 0) << board.sender_id;
  }
  EXPECT_EQ(advertised_summary(boards, false), (std::vector<uint32_t>{10, 11, 12, 20, 21, 30}));
}

TEST_F(DiamondTopology, ExcludingASideKeepsItsNeighbourAmongTheOwnConnections) {
  // Leaving side 1 out drops B's board and D's side-1 report, yet S still lists its direct
  // neighbour B.
  const std::vector<TopologyBoard> boards = snapshot(true, 1);
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(
      boards[1],
      (TopologyBoard{.sender_id = "D", .endpoints = {20, 31}, .timesync_sources = {"gps"}, .connections = {"A"}}));
  EXPECT_EQ(boards[2].connections, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(advertised_summary(boards, true), (std::vector<uint32_t>{10, 11, 20, 30, 31}));
}

TEST_F(DiamondTopology, QuietSidesAndAnnouncersDropOut) {
  // 30001 ms before kNow puts B just outside the window, so its board goes and S's connections
  // shrink to A.
  routes_[1].announcers["B"].last_seen_ms = kNow - 30001;
  recompute_side_summary(routes_[1]);
  const std::vector<TopologyBoard> boards = snapshot(true);
  EXPECT_EQ(boards.back().connections, (std::vector<std::string>{"A"}));
  EXPECT_EQ(std::ranges::count(boards, std::string("B"), &TopologyBoard::sender_id), 0);
}

TEST_F(DiamondTopology, DeltasDropRemovedAndResentBoards) {
  AnnouncerEntry& a = routes_[0].announcers["A"];
  // The delta adds E and removes D, so A's entry reaches 12 through E and loses D's 20 and 31.
  const Packet delta =
      build_topology_delta_packet("A", kNow, {{.sender_id = "E", .endpoints = {12}, .connections = {"A"}}},
                                  std::vector<std::string>{"D"})
          .value();
  apply_topology_payload(a, decode_topology_payload(delta).value());
  normalize_announcer_entry(a);
  ASSERT_EQ(a.routers.size(), 2u);
  EXPECT_EQ(a.routers[0].sender_id, "A");
  EXPECT_EQ(a.routers[1].sender_id, "E");
  EXPECT_EQ(a.reachable_endpoint_ids, (std::vector<uint32_t>{10, 11, 12}));
}

// lone has no boards, so the snapshot builds one from its announced endpoints, linked to me. other
// reported only far's board, so other gets no board of its own, though me lists it.
TEST(TopologySnapshot, AnAnnouncerWithoutBoardsStandsForItself) {
  TopologyTable routes;
  routes[0].announcers["lone"] = heard_at(100, {7});
  routes[0].announcers["other"] = heard_at(100);
  routes[0].announcers["other"].routers = {{.sender_id = "far", .endpoints = {8}}};
  recompute_side_summary(routes[0]);
  const std::vector<TopologyBoard> boards = topology_snapshot(routes, {.sender_id = "me"}, 100, true, std::nullopt);
  const std::vector<TopologyBoard> expected{{.sender_id = "far", .endpoints = {8}},
                                            {.sender_id = "lone", .endpoints = {7}, .connections = {"me"}},
                                            {.sender_id = "me", .connections = {"lone", "other"}}};
  EXPECT_EQ(boards, expected);
}

// Who one side of node "me" hears, as the receive paths store it: a router's
// entry holds the address its ADDRESS gave, a relay's only its own board
// (from its TOPOLOGY) with the connections it lists.
struct Heard {
  // Router gets an address and its own board, AddressOnly only the address, Relay only the board,
  // and RequestOnly neither, just last_seen_ms.
  enum Kind { Router, AddressOnly, Relay, RequestOnly } kind;
  std::string name;
  std::vector<std::string> connections;
};

TopologyTable side_hearing(const std::vector<Heard>& heard, uint64_t now_ms) {
  TopologyTable routes;
  for (const Heard& node : heard) {
    AnnouncerEntry entry{.last_seen_ms = now_ms};
    if (node.kind == Heard::Router || node.kind == Heard::AddressOnly) entry.address = 7;
    if (node.kind == Heard::Router || node.kind == Heard::Relay) {
      entry.routers = {{.sender_id = node.name, .connections = node.connections}};
    }
    normalize_announcer_entry(entry);
    routes[0].announcers[node.name] = std::move(entry);
  }
  recompute_side_summary(routes[0]);
  return routes;
}

struct SharedMediumCase {
  const char* what;
  std::vector<Heard> heard;
  bool shared;
  std::vector<std::string> connections;  // of "me"'s own board
};

TEST(SharedMedium, OnlyNodesOnTheLinkItselfCount) {
  using H = Heard;
  // A router that a relay lists, or that lists the relay, is hidden behind it: it does not count
  // and is left off me's connections. A router the relay does not list counts on its own. An
  // AddressOnly router beside a relay is taken as passed on by it. Nodes with nothing linking them
  // count as separate transmitters, and a node known only from a request does not count.
  const SharedMediumCase cases[] = {
      {"three routers on one medium, each hearing the others",
       {{H::Router, "a", {"b", "me"}}, {H::Router, "b", {"a", "me"}}},
       true,
       {"a", "b"}},
      {"a relay and the router it passes on",
       {{H::Relay, "RELAY", {"me", "r2"}}, {H::Router, "r2", {"RELAY", "me"}}},
       false,
       {"RELAY"}},
      {"a relay passing on two routers of one medium behind it",
       {{H::Relay, "RELAY", {"me", "r2", "r3"}},
        {H::Router, "r2", {"RELAY", "r3"}},
        {H::Router, "r3", {"RELAY", "r2"}}},
       false,
       {"RELAY"}},
      {"two relays in a line before a router",
       {{H::Relay, "x1", {"me", "x2"}}, {H::Relay, "x2", {"r2", "x1"}}, {H::Router, "r2", {"x2"}}},
       false,
       {"x1"}},
      {"a relay and a router, neither telling of connections yet",
       {{H::Relay, "RELAY", {}}, {H::Router, "r2", {}}},
       true,
       {"RELAY", "r2"}},
      {"a router telling of its relay before the relay tells of it",
       {{H::Relay, "RELAY", {"me"}}, {H::Router, "r2", {"RELAY"}}},
       false,
       {"RELAY"}},
      {"a relay beside a router it does not list",
       {{H::Relay, "RELAY", {"me", "r2"}}, {H::Router, "r2", {"RELAY"}}, {H::Router, "r3", {"me"}}},
       true,
       {"RELAY", "r3"}},
      {"a relay and a router known only from the ADDRESS it passed on",
       {{H::Relay, "RELAY", {}}, {H::AddressOnly, "r2", {}}},
       false,
       {"RELAY"}},
      {"two routers known only from their ADDRESS",
       {{H::AddressOnly, "r2", {}}, {H::AddressOnly, "r3", {}}},
       true,
       {"r2", "r3"}},
      {"a router and a node known only from a request passed on",
       {{H::Router, "r2", {"me"}}, {H::RequestOnly, "far", {}}},
       false,
       {"r2"}},
      {"a router listing another does not hide it",
       {{H::Router, "r2", {"me", "r3"}}, {H::Router, "r3", {"me", "r2"}}},
       true,
       {"r2", "r3"}},
  };
  for (const SharedMediumCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TopologyTable routes = side_hearing(c.heard, 1000);
    EXPECT_EQ(side_has_several_peers(routes, 0, 1000), c.shared);
    const std::vector<TopologyBoard> boards = topology_snapshot(routes, {.sender_id = "me"}, 1000, true, std::nullopt);
    const auto own = std::ranges::find(boards, std::string("me"), &TopologyBoard::sender_id);
    ASSERT_NE(own, boards.end());
    EXPECT_EQ(own->connections, c.connections);
  }
}

TEST(SharedMedium, ARelayGoneQuietHidesNothing) {
  TopologyTable routes = side_hearing(
      {{Heard::Relay, "RELAY", {"me", "r2", "r3"}}, {Heard::Router, "r2", {"me"}}, {Heard::Router, "r3", {"me"}}},
      1000);
  EXPECT_FALSE(side_has_several_peers(routes, 0, 1000));  // both are behind the relay
  // r2 and r3 are refreshed at 20000 while the relay stays at 1000. At 31001 the relay is 30001 ms
  // old and hides nothing, so the side is shared.
  routes[0].announcers["r2"].last_seen_ms = 20000;
  routes[0].announcers["r3"].last_seen_ms = 20000;
  EXPECT_TRUE(side_has_several_peers(routes, 0, 31001));
}

TEST(SharedMedium, TheExportShowsTheRelayBetweenTheRouters) {
  // r1's side toward the relay, as r1 hears it: the relay lists both ends;
  // r2, whose announcements the relay passed on, lists the relay only.
  TopologyTable routes = side_hearing({{Heard::Relay, "RELAY", {"r1", "r2"}}, {Heard::Router, "r2", {"RELAY"}}}, 1000);
  // The relay also passes on r2's own board, yet the links still run through RELAY, with no direct
  // r1-r2 pair.
  routes[0].announcers["RELAY"].routers.push_back({.sender_id = "r2", .endpoints = {5}, .connections = {"RELAY"}});
  normalize_announcer_entry(routes[0].announcers["RELAY"]);
  const std::vector<TopologyBoard> boards = topology_snapshot(routes, {.sender_id = "r1"}, 1000, true, std::nullopt);
  EXPECT_EQ(topology_links(boards), (std::vector<TopologyLink>{{"RELAY", "r1"}, {"RELAY", "r2"}}));
}

// A relay reports back every board it holds, this node's own among them. A
// copy made before this node learnt that r2 is behind the relay still lists
// r2; the node's own board is the one it builds now, not the copy.
TEST(SharedMedium, AnOwnBoardReportedBackDoesNotOutliveTheOwnView) {
  TopologyTable routes = side_hearing({{Heard::Relay, "RELAY", {"r1", "r2"}}, {Heard::Router, "r2", {"RELAY"}}}, 1000);
  routes[0].announcers["RELAY"].routers.push_back({.sender_id = "r1", .connections = {"RELAY", "r2"}});
  normalize_announcer_entry(routes[0].announcers["RELAY"]);
  const std::vector<TopologyBoard> boards = topology_snapshot(routes, {.sender_id = "r1"}, 1000, true, std::nullopt);
  EXPECT_EQ(topology_links(boards), (std::vector<TopologyLink>{{"RELAY", "r1"}, {"RELAY", "r2"}}));
}

// What an announcer sends, in the order it arrives. ADDRESS and TOPOLOGY ride
// separate channels: a new process's first TOPOLOGY, always full, may come
// before its first ADDRESS.
// From another process a relay's ANNOUNCE, which carries no name, is heard
// as "@addr:N" until a board names the relay. From then on the relay is one
// announcer, and the router behind it is known to be behind it.
TEST(AddressAliases, ANodeHeardBeforeItsNameFoldsIntoItsName) {
  const std::string relay = "aliased-relay";
  const std::string alias = address_alias(relay);
  TopologyTable routes = side_hearing({{Heard::Relay, alias, {}}, {Heard::Router, "aliased-r2", {relay, "far"}}}, 1000);
  AnnouncerEntry& r2 = routes[0].announcers["aliased-r2"];
  r2.routers.push_back({.sender_id = "far", .connections = {alias}});
  normalize_announcer_entry(r2);
  EXPECT_FALSE(name_address_aliases(routes)) << "nothing names the alias yet";
  EXPECT_TRUE(side_has_several_peers(routes, 0, 1000)) << "two transmitters, as far as the names tell";

  // Once the name is known, the announcer, its board's sender and the alias in far's connections
  // are all renamed. aliased-r2 then sits behind the named relay, so the side is no longer shared.
  learn_node_name(relay);
  EXPECT_TRUE(name_address_aliases(routes));
  EXPECT_FALSE(routes[0].announcers.contains(alias));
  ASSERT_TRUE(routes[0].announcers.contains(relay));
  EXPECT_EQ(routes[0].announcers[relay].routers.at(0).sender_id, relay);
  EXPECT_EQ(board_entry(routes[0].announcers["aliased-r2"], "far").connections, (std::vector<std::string>{relay}));
  EXPECT_FALSE(side_has_several_peers(routes, 0, 1000));
  EXPECT_FALSE(name_address_aliases(routes)) << "nothing left to name";
}

// The two entries fold into one. It keeps the endpoints from the alias (5) and the connection to
// me from the name, takes the later last_seen_ms 3000, and its summary is rebuilt.
TEST(AddressAliases, AnAliasFoldsIntoTheEntryItsNameAlreadyHas) {
  const std::string node = "aliased-node";
  learn_node_name(node);
  TopologyTable routes;
  routes[0].announcers[address_alias(node)] = {.routers = {{.sender_id = address_alias(node), .endpoints = {5}}},
                                               .last_seen_ms = 3000};
  routes[0].announcers[node] = {.routers = {{.sender_id = node, .connections = {"me"}}}, .last_seen_ms = 2000};
  EXPECT_TRUE(name_address_aliases(routes));
  ASSERT_EQ(routes[0].announcers.size(), 1u);
  const AnnouncerEntry& entry = routes[0].announcers.at(node);
  ASSERT_EQ(entry.routers.size(), 1u);
  EXPECT_EQ(entry.routers[0].endpoints, (std::vector<uint32_t>{5}));
  EXPECT_EQ(entry.routers[0].connections, (std::vector<std::string>{"me"}));
  EXPECT_EQ(entry.last_seen_ms, 3000u);
  EXPECT_EQ(routes[0].reachable_endpoint_ids, (std::vector<uint32_t>{5}));
}

struct HeardFrom {
  enum Kind { Address, Full, Delta } kind;
  uint64_t birth_ms = 0;   // of an ADDRESS
  std::string connection;  // of the announcer's own board in a TOPOLOGY
};

struct IncarnationCase {
  const char* name;
  std::vector<HeardFrom> heard;
  std::vector<std::string> connections_left;  // of the board "B" in the end, none when dropped
  bool reborn_at_last;
};

// A new birth_ms makes record_incarnation return true. The boards survive it only if a Full
// TOPOLOGY arrived after the previous ADDRESS; otherwise, deltas included, they are dropped. A
// Full after the new ADDRESS just replaces them.
TEST(Incarnation, BoardsOfTheNewProcessSurviveItsAddressAndThoseOfTheOldOneDoNot) {
  using enum HeardFrom::Kind;
  const std::vector<IncarnationCase> cases = {
      {"same process", {{Address, 1}, {Full, 0, "old"}, {Address, 1}}, {"old"}, false},
      {"new topology before new address",
       {{Address, 1}, {Full, 0, "old"}, {Address, 1}, {Full, 0, "new"}, {Address, 2}},
       {"new"},
       true},
      {"new address first", {{Address, 1}, {Full, 0, "old"}, {Address, 1}, {Address, 2}}, {}, true},
      {"old deltas, then new address",
       {{Address, 1}, {Full, 0, "old"}, {Address, 1}, {Delta, 0, "old2"}, {Address, 2}},
       {},
       true},
      {"new address, then new full", {{Address, 1}, {Full, 0, "old"}, {Address, 2}, {Full, 0, "new"}}, {"new"}, false},
      {"a third process without a full send", {{Address, 1}, {Full, 0, "new"}, {Address, 2}, {Address, 3}}, {}, true},
  };
  for (const IncarnationCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnnouncerEntry entry;
    bool reborn = false;
    for (const HeardFrom& heard : c.heard) {
      // reborn is cleared on every event, so the final check sees only whether the last event was
      // a rebirth.
      reborn = false;
      if (heard.kind == HeardFrom::Address) {
        reborn = record_incarnation(entry, heard.birth_ms, 7);
        continue;
      }
      TopologyPayload payload{
          .form = heard.kind == HeardFrom::Full ? TopologyPayload::Form::Full : TopologyPayload::Form::Delta,
          .boards = {{.sender_id = "B", .connections = {heard.connection}}}};
      apply_topology_payload(entry, payload);
      normalize_announcer_entry(entry);
    }
    EXPECT_EQ(reborn, c.reborn_at_last);
    std::vector<std::string> left;
    if (!entry.routers.empty()) left = board_entry(entry, "B").connections;
    EXPECT_EQ(left, c.connections_left);
  }
}

}  // namespace
}  // namespace vorl
