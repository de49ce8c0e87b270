// What a router does with the discovery packets its sides bring: the
// tables it fills, the requests it answers, and when it announces again.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config/builtin_schema.h"
#include "discovery/address_payload.h"
#include "discovery/discovery_payloads.h"
#include "discovery/discovery_wire.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using Types = std::vector<uint32_t>;

// Each test gets one router named "receiver" whose clock is `now_`, so raising `now_` moves the
// router's time. Every side's outgoing packets land in `outs_`. `sent_types` indexes `outs_` by
// side id, so it relies on `add_side` returning 0, 1, ... in the order sides are added.
class DiscoveryReceiveTest : public ::testing::Test {
 protected:
  // Endpoints 40 to 42 are made known to the schema registry so that announcements naming them can
  // be read. An endpoint the registry lacks makes the whole announcement unreadable, as the test
  // with 177 shows.
  void SetUp() override {
    for (uint32_t endpoint : {40u, 41u, 42u}) ASSERT_TRUE(schema_registry().ensure_handler_endpoint(endpoint).ok());
  }
  // Adds a side whose transmit callback appends each packet to a fresh capture vector and reports
  // success. The shared_ptr keeps that vector alive both inside the callback and in `outs_`.
  uint64_t add_side() {
    auto out = std::make_shared<std::vector<Packet>>();
    outs_.push_back(out);
    const uint64_t side = router_->add_side("s", std::make_shared<const PacketSideTx>([out](const Packet& p) {
                                              out->push_back(p);
                                              return Result<void>();
                                            }),
                                            false);
    // Settles the announce schedule: a later restart shows as a shorter interval.
    EXPECT_TRUE(router_->poll_discovery().ok());
    // Flushes what the poll queued, then empties every side's capture, not only the new one's.
    // Adding a side can make the router send on the sides added before it.
    EXPECT_TRUE(router_->process_all_queues_with_timeout(0).ok());
    for (auto& sent : outs_) sent->clear();
    return side;
  }
  // Takes a `Result<Packet>` so a `build_*` result can be passed straight in. The returned bool is
  // false for a packet that is not a discovery type and for a variable request that is passed on
  // rather than consumed.
  Result<bool> handle(const Result<Packet>& packet, uint64_t side, bool from_queue = false) {
    EXPECT_TRUE(packet.ok());
    return RouterTestSeam::handle_discovery_packet(*router_, *packet, ItemSource::from_side(side), from_queue);
  }
  // The interval reads 250 ms right after a restart, and the next `poll_discovery` moves it on. So
  // this only tells whether something since the last poll restarted the schedule, and tests poll
  // before each step they check this way.
  bool restarted() {
    return RouterTestSeam::with_state(*router_,
                                      [](RouterState& s) { return s.discovery.current_announce_interval_ms == 250; });
  }
  // Returns a copy of the table, taken at the time of the call. A test that keeps a reference into
  // it (as with `stored` below) holds the copy in a local first.
  TopologyTable routes() {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.discovery.routes; });
  }
  // Drains as it reads, so two calls in a row never report the same packet twice.
  Types sent_types(uint64_t side) {
    Types types;
    for (const Packet& p : *outs_[side]) types.push_back(p.ty());
    outs_[side]->clear();
    return types;
  }

  // Declared before `router_` so it is set before the router is built with a pointer to it.
  uint64_t now_ = 20'000;
  std::unique_ptr<Router> router_ = testing::make_router(testing::named("receiver"), &now_);
  // One capture per side, in the order the sides were added.
  std::vector<std::shared_ptr<std::vector<Packet>>> outs_;
};

// A local source, or the router's own name "receiver" as sender, is accepted with `true` yet
// stores nothing and restarts nothing. The sample packet is refused with `false`.
TEST_F(DiscoveryReceiveTest, LocalAndOwnPacketsChangeNothing) {
  const uint64_t side = add_side();
  const uint32_t endpoints[] = {40};
  EXPECT_TRUE(*RouterTestSeam::handle_discovery_packet(*router_, build_announce_packet("peer", 1, endpoints).value(),
                                                       ItemSource::local(), false));
  EXPECT_TRUE(*handle(build_announce_packet("receiver", 1, endpoints), side));
  EXPECT_TRUE(*handle(build_leave_packet("receiver", 1), side));
  EXPECT_TRUE(routes().empty());
  EXPECT_FALSE(restarted());
  EXPECT_FALSE(
      *RouterTestSeam::handle_discovery_packet(*router_, testing::sample_packet(5), ItemSource::from_side(side), false))
      << "not a discovery type";
}

// The first announce adds "peer" with no endpoints, which alone does not restart the schedule. The
// second adds endpoint 40, which changes the reachable set and does restart it.
TEST_F(DiscoveryReceiveTest, AnnounceRestartsTheScheduleOnlyWhenItChangesSomething) {
  const uint64_t side = add_side();
  ASSERT_TRUE(*handle(build_announce_packet("peer", now_, {}), side));
  EXPECT_TRUE(routes().at(side).announcers.contains("peer"));
  EXPECT_FALSE(restarted()) << "a new sender with nothing to offer";
  const uint32_t endpoints[] = {40};
  ASSERT_TRUE(*handle(build_announce_packet("peer", now_, endpoints), side));
  EXPECT_TRUE(restarted());
  EXPECT_EQ(routes().at(side).reachable_endpoint_ids, Types{40});
}

// Endpoint 45 is registered as link-local only. When a peer announces it, it is left out of what
// the side can reach, and only 40 remains.
TEST_F(DiscoveryReceiveTest, LinkLocalEndpointsStayOnTheirLink) {
  (void)schema_registry().register_endpoint(
      {.id = 45, .name = "DISCOVERY_RECEIVE_LINK_LOCAL", .link_local_only = true});
  const uint64_t side = add_side();
  const uint32_t endpoints[] = {40, 45};
  ASSERT_TRUE(*handle(build_announce_packet("peer", now_, endpoints), side));
  EXPECT_EQ(routes().at(side).reachable_endpoint_ids, Types{40});
}

// The sender name is "@addr:" followed by the hash of "boarded". The router stores the announcer
// under the board whose sender hashes to that value. "beyond" is only a board behind it, so
// exactly one announcer results.
TEST_F(DiscoveryReceiveTest, ASenderWithoutANameIsNamedByItsOwnBoard) {
  const uint64_t side = add_side();
  const std::string unnamed = "@addr:" + std::to_string(sender_address_hash("boarded"));
  const std::vector<TopologyBoard> boards{{.sender_id = "boarded", .endpoints = {40}},
                                          {.sender_id = "beyond", .endpoints = {41}}};
  ASSERT_TRUE(*handle(build_topology_packet(unnamed, now_, boards), side));
  const TopologyTable table = routes();
  ASSERT_EQ(table.at(side).announcers.size(), 1u);
  EXPECT_TRUE(table.at(side).announcers.contains("boarded"));
}

// After the full send {x:40, y:41}, the delta replaces y with endpoint 42 and removes x. What is
// stored is then exactly `changed`, and the side reaches only 42.
TEST_F(DiscoveryReceiveTest, TopologyDeltaDropsRemovedAndReplacedBoards) {
  const uint64_t side = add_side();
  const std::vector<TopologyBoard> boards{{.sender_id = "x", .endpoints = {40}}, {.sender_id = "y", .endpoints = {41}}};
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, boards), side));
  ASSERT_TRUE(router_->poll_discovery().ok());  // the interval moves on from 250
  const std::vector<TopologyBoard> changed{{.sender_id = "y", .endpoints = {42}}};
  const std::string removed[] = {"x"};
  ASSERT_TRUE(*handle(build_topology_delta_packet("peer", now_, changed, removed), side));
  EXPECT_EQ(routes().at(side).announcers.at("peer").routers, changed);
  EXPECT_EQ(routes().at(side).reachable_endpoint_ids, Types{42});
  EXPECT_TRUE(restarted());

  // The same boards again in full: nothing changes, nothing restarts.
  ASSERT_TRUE(router_->poll_discovery().ok());
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, changed), side));
  EXPECT_FALSE(restarted());
}

// "hub" on side a lists "gone" as a board and a connection, while "gone" also announces itself on
// side b. The leave takes out gone's board, hub's connection to it, and all of side b. Hub's board
// keeps endpoint 40 and no connections.
TEST_F(DiscoveryReceiveTest, LeaveRemovesTheNodeFromEverySide) {
  const uint64_t a = add_side();
  const uint64_t b = add_side();
  const std::vector<TopologyBoard> boards{{.sender_id = "hub", .endpoints = {40}, .connections = {"gone"}},
                                          {.sender_id = "gone", .endpoints = {41}, .connections = {"hub"}}};
  ASSERT_TRUE(*handle(build_topology_packet("hub", now_, boards), a));
  ASSERT_TRUE(*handle(build_announce_packet("gone", now_, {}), b));
  ASSERT_TRUE(router_->poll_discovery().ok());
  ASSERT_TRUE(*handle(build_leave_packet("gone", now_), a));
  const TopologyTable after = routes();
  EXPECT_FALSE(after.contains(b)) << "a side left without announcers goes";
  EXPECT_EQ(after.at(a).announcers.at("hub").routers,
            (std::vector<TopologyBoard>{{.sender_id = "hub", .endpoints = {40}}}));
  EXPECT_TRUE(restarted());
  // A leave from someone unknown changes nothing.
  ASSERT_TRUE(router_->poll_discovery().ok());
  ASSERT_TRUE(*handle(build_leave_packet("stranger", now_), a));
  EXPECT_FALSE(restarted());
}

// A record of the wrong width fails to unpack with the error shown. A well-formed capabilities
// packet is accepted but leaves the topology table empty.
TEST_F(DiscoveryReceiveTest, LinkCapabilitiesAreCheckedNotKept) {
  const uint64_t side = add_side();
  const Bytes short_record(17, 0);
  EXPECT_EQ(handle(make_discovery_packet(kDiscoveryLinkCapabilitiesType, "peer", now_, short_record), side).error(),
            TelemetryError::unpack("discovery link capabilities width"));
  EXPECT_TRUE(*handle(build_link_capabilities_packet("peer", now_, LinkCapabilities{.version = 1}), side));
  EXPECT_TRUE(routes().empty());
}

// No local handler serves `ty`, so the request returns false (it is passed on), is recorded on the
// side, and makes `ty` reachable there, which restarts the schedule. The same request 10 ms later
// only updates `requested_ms` to the new `now_`.
TEST_F(DiscoveryReceiveTest, AnUnservedVariableRequestIsRecordedAndPassedOn) {
  const uint64_t side = add_side();
  const uint32_t ty = testing::register_test_type(3600, {40});
  EXPECT_FALSE(*handle(build_managed_variable_request_packet("peer", now_, ty), side));
  ASSERT_EQ(routes().at(side).requested_network_variables.size(), 1u);
  EXPECT_EQ(routes().at(side).reachable_network_variables, Types{ty});
  EXPECT_TRUE(restarted());
  ASSERT_TRUE(router_->poll_discovery().ok());
  now_ += 10;
  EXPECT_FALSE(*handle(build_managed_variable_request_packet("peer", now_, ty), side));
  EXPECT_EQ(routes().at(side).requested_network_variables[0].requested_ms, now_);
  EXPECT_FALSE(restarted()) << "a repeated request only refreshes";
}

// An ADDRESS is stored under its hostname, together with its address, endpoints and link record.
// Repeating it unchanged restarts nothing.
TEST_F(DiscoveryReceiveTest, AddressNamesResolveThroughTheAddressBook) {
  const uint64_t side = add_side();
  const AddressPayload peer{.mode = 1,
                            .address = 7,
                            .requested_address = 7,
                            .birth_ms = 1,
                            .owner_hash = 99,
                            .hostname = "far-host",
                            .endpoints = {40},
                            .link = {.version = 1, .flags = 0x18}};
  ASSERT_TRUE(*handle(build_address_packet("far-host", now_, peer), side));
  const TopologyTable table = routes();
  const AnnouncerEntry& stored = table.at(side).announcers.at("far-host");
  EXPECT_EQ(stored.address, 7u);
  EXPECT_EQ(stored.reachable_endpoint_ids, Types{40});
  EXPECT_EQ(stored.link, peer.link);
  EXPECT_TRUE(restarted());
  ASSERT_TRUE(router_->poll_discovery().ok());
  ASSERT_TRUE(*handle(build_address_packet("far-host", now_, peer), side));
  EXPECT_FALSE(restarted()) << "a steady neighbour";

  // "@addr:7" and "@addr:+7" both resolve to the hostname through the stored address. An empty
  // number, a negative one, 4294967296 (just past the 32-bit range) and a plain name come back
  // unchanged.
  RouterTestSeam::with_state(*router_, [&](RouterState& state) {
    for (const char* name : {"@addr:7", "@addr:+7"})
      EXPECT_EQ(RouterTestSeam::describe_topology_node(*router_, state, name), "far-host");
    for (const char* name : {"@addr:", "@addr:-7", "@addr:4294967296", "far-host"})
      EXPECT_EQ(RouterTestSeam::describe_topology_node(*router_, state, name), name);
  });
  // An announce sent under "@addr:7" is merged into the "far-host" entry rather than adding a
  // second announcer.
  const uint32_t endpoints[] = {41};
  ASSERT_TRUE(*handle(build_announce_packet("@addr:7", now_, endpoints), side));
  EXPECT_EQ(routes().at(side).announcers.size(), 1u) << "stored under the hostname";
}

// A neighbour that kept nothing a delta could build on is owed a full send:
// one heard for the first time on the side, a new process under a known
// name (another birth stamp in its ADDRESS), and one whose own board starts
// to name this router (it has just heard it, after a start or a loss).
TEST_F(DiscoveryReceiveTest, ANeighbourThatKeptNothingIsOwedAFullSend) {
  // "Owed a full send" is read as the side's schedule not being initialized. `full_sent` sets the
  // flag as if that send had gone out, so the next case starts from a clean state.
  const uint64_t side = add_side();
  const auto owed_full = [&] {
    return RouterTestSeam::with_state(*router_,
                                      [&](RouterState& s) { return !s.discovery.schedules[side].initialized; });
  };
  const auto full_sent = [&] {
    RouterTestSeam::with_state(*router_, [&](RouterState& s) { s.discovery.schedules[side].initialized = true; });
  };
  ASSERT_FALSE(owed_full());
  // Birth 5 first heard on the side clears the flag. The same birth again leaves it set. Birth 6
  // clears it again and also restarts the schedule.
  AddressPayload peer{.address = 7, .birth_ms = 5, .owner_hash = 9, .hostname = "peer"};
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));
  EXPECT_TRUE(owed_full()) << "new on the side";
  full_sent();
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));
  EXPECT_FALSE(owed_full()) << "the same process again";
  ASSERT_TRUE(router_->poll_discovery().ok());  // the interval moves on from 250
  peer.birth_ms = 6;
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));
  EXPECT_TRUE(owed_full()) << "a new process under the name";
  EXPECT_TRUE(restarted());
  full_sent();

  // A board that does not yet list "receiver" among its connections leaves the flag alone. The
  // first board that does list it clears the flag. The same board again does not.
  const std::vector<TopologyBoard> unheard{{.sender_id = "peer", .endpoints = {40}}};
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, unheard), side));
  EXPECT_FALSE(owed_full()) << "it has not heard this router yet";
  const std::vector<TopologyBoard> heard{{.sender_id = "peer", .endpoints = {40}, .connections = {"receiver"}}};
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, heard), side));
  EXPECT_TRUE(owed_full()) << "it has just heard this router";
  full_sent();
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, heard), side));
  EXPECT_FALSE(owed_full()) << "still hearing it";
}

// ADDRESS and TOPOLOGY ride separate channels. A restarted peer's boards
// learnt before its new birth stamp are its predecessor's, and go; but its
// first TOPOLOGY, a full one, may come before its ADDRESS, and is its own.
TEST_F(DiscoveryReceiveTest, ARestartedPeersFirstBoardsSurviveItsLateAddress) {
  // Trace: birth 5's ADDRESS, TOPOLOGY and ADDRESS keep `old`. Birth 6's ADDRESS empties the
  // boards and the reachable set. Birth 6's TOPOLOGY, followed by its same-birth ADDRESS, keeps
  // the boards. Birth 7's TOPOLOGY arrives before its ADDRESS, yet it survives, reaching 40 (peer)
  // and 42 (new-far).
  const uint64_t side = add_side();
  const auto boards_of = [&] { return routes().at(side).announcers.at("peer").routers; };
  AddressPayload peer{.address = 7, .birth_ms = 5, .owner_hash = 9, .hostname = "peer"};
  const std::vector<TopologyBoard> old{{.sender_id = "old-far", .endpoints = {41}, .connections = {"peer"}},
                                       {.sender_id = "peer", .endpoints = {40}, .connections = {"old-far"}}};
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, old), side));
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));  // its next round
  ASSERT_EQ(boards_of(), old);

  peer.birth_ms = 6;  // the new process's ADDRESS first
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));
  EXPECT_TRUE(boards_of().empty()) << "the predecessor's boards";
  EXPECT_TRUE(routes().at(side).reachable_endpoint_ids.empty());

  const std::vector<TopologyBoard> reborn{{.sender_id = "new-far", .endpoints = {42}, .connections = {"peer"}},
                                          {.sender_id = "peer", .endpoints = {40}, .connections = {"new-far"}}};
  // The process of birth 6 sends its boards (the same ones), then its next ADDRESS.
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, old), side));
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));
  // The flag is set by hand here so that the final check shows birth 7's ADDRESS clearing it
  // again.
  RouterTestSeam::with_state(*router_, [&](RouterState& s) { s.discovery.schedules[side].initialized = true; });
  peer.birth_ms = 7;  // the next process's full TOPOLOGY first
  ASSERT_TRUE(*handle(build_topology_packet("peer", now_, reborn), side));
  ASSERT_TRUE(*handle(build_address_packet("peer", now_, peer), side));
  EXPECT_EQ(boards_of(), reborn);
  EXPECT_EQ(routes().at(side).reachable_endpoint_ids, (Types{40, 42}));
  EXPECT_FALSE(RouterTestSeam::with_state(*router_, [&](RouterState& s) {
    return s.discovery.schedules[side].initialized;
  })) << "still owed a full send: it kept nothing";
}

// Side a, which asked, gets ADDRESS, TOPOLOGY and SCHEMA at once. Side b gets only its own
// scheduled ADDRESS.
TEST_F(DiscoveryReceiveTest, ASchemaRequestIsAnsweredOnTheRequestingSide) {
  const uint64_t a = add_side();
  const uint64_t b = add_side();
  // Received at once: answered at once.
  ASSERT_TRUE(*handle(make_discovery_packet(kDiscoverySchemaRequestType, "asker", now_, {}), a));
  EXPECT_EQ(sent_types(a), (Types{kDiscoveryAddressType, kDiscoveryTopologyType, kDiscoverySchemaType}));
  EXPECT_EQ(sent_types(b), (Types{kDiscoveryAddressType})) << "the other side gets what its schedule calls for";
  // Received from the queue: answered through the queue.
  ASSERT_TRUE(*handle(make_discovery_packet(kDiscoveryTopologyRequestType, "asker", now_, {}), a, true));
  EXPECT_TRUE(sent_types(a).empty());
  ASSERT_TRUE(router_->process_all_queues_with_timeout(0).ok());
  EXPECT_EQ(sent_types(a), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
}

// Endpoint 177 is one this router's registry lacks until the test registers
// it: announcements naming it are unreadable, and the side is asked for the
// schema, once a second, until a full TOPOLOGY from it has been read.
TEST_F(DiscoveryReceiveTest, AnAnnouncementNamingWhatTheRegistryLacksAsksForTheSchema) {
  // The unreadable TOPOLOGY returns true, stores nothing, and sends one schema request. An
  // unreadable announce in the same second sends nothing more.
  constexpr uint32_t kUnknown = 177;
  ASSERT_FALSE(schema_registry().endpoint_exists(kUnknown));
  const uint64_t side = add_side();
  const std::vector<TopologyBoard> boards{{.sender_id = "teacher", .endpoints = {40, kUnknown}}};
  EXPECT_TRUE(*handle(build_topology_packet("teacher", now_, boards), side)) << "handled, not failed";
  EXPECT_FALSE(routes().contains(side)) << "nothing of it stored";
  EXPECT_EQ(sent_types(side), Types{kDiscoverySchemaRequestType});
  const uint32_t announced[] = {kUnknown};
  EXPECT_TRUE(*handle(build_announce_packet("teacher", now_, announced), side));
  EXPECT_TRUE(sent_types(side).empty()) << "asked already this second";

  // Polls and flushes, then counts the schema requests sent on the side. Each caller first moves
  // the clock a second on.
  const auto asks = [&] {
    EXPECT_TRUE(router_->poll_discovery().ok());
    EXPECT_TRUE(router_->process_all_queues_with_timeout(0).ok());
    return std::ranges::count(sent_types(side), kDiscoverySchemaRequestType);
  };
  now_ += 1000;
  EXPECT_EQ(asks(), 1) << "asked again while its announcements stay unreadable";

  // Once 177 is known, the same TOPOLOGY is read, reaching 40 and 177, and the next second sends
  // no further request.
  ASSERT_TRUE(schema_registry().ensure_handler_endpoint(kUnknown).ok());  // as a SCHEMA would teach it
  ASSERT_TRUE(*handle(build_topology_packet("teacher", now_, boards), side));
  EXPECT_EQ(routes().at(side).reachable_endpoint_ids, (Types{40, kUnknown}));
  now_ += 1000;
  EXPECT_EQ(asks(), 0) << "a full TOPOLOGY was read";
}

// Only the router the topology walk picks answers a request at once; a
// neighbour on the side that asks for the schema is answered at once all
// the same, with it, since it may not read anything else without it.
TEST_F(DiscoveryReceiveTest, ANeighbourThatAsksForTheSchemaIsAnsweredAtOnce) {
  // "asker" is a neighbour heard by ADDRESS. Its line of boards places it between this router and
  // "b-mid", so the walk picks it to answer. The first poll and flush are drained, so later sends
  // are counted from a clean capture.
  const uint64_t side = add_side();
  const AddressPayload asker{.mode = 1, .address = 7, .birth_ms = 1, .owner_hash = 9, .hostname = "asker"};
  ASSERT_TRUE(*handle(build_address_packet("asker", now_, asker), side));
  // receiver - asker - b-mid - c-end: the walk picks "asker".
  const std::vector<TopologyBoard> line{{.sender_id = "asker", .connections = {"b-mid", "receiver"}},
                                        {.sender_id = "b-mid", .connections = {"asker", "c-end"}}};
  ASSERT_TRUE(*handle(build_topology_packet("asker", now_, line), side));
  ASSERT_TRUE(router_->poll_discovery().ok());
  ASSERT_TRUE(router_->process_all_queues_with_timeout(0).ok());
  (void)sent_types(side);

  // Moves the clock 5 s on, polls, flushes, and returns what the side sent in that period.
  const auto next_send = [&] {
    now_ += 5000;
    EXPECT_TRUE(router_->poll_discovery().ok());
    EXPECT_TRUE(router_->process_all_queues_with_timeout(0).ok());
    return sent_types(side);
  };
  ASSERT_TRUE(*handle(make_discovery_packet(kDiscoverySchemaRequestType, "stranger", now_, {}), side));
  EXPECT_TRUE(sent_types(side).empty()) << "not this router's to answer";
  EXPECT_EQ(next_send(), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}))
      << "a node not heard on the side is owed a full send, not the schema";
  // The neighbour asking for the schema gets ADDRESS, TOPOLOGY and SCHEMA at once. The period
  // after that sends only ADDRESS.
  ASSERT_TRUE(*handle(make_discovery_packet(kDiscoverySchemaRequestType, "asker", now_, {}), side));
  EXPECT_EQ(sent_types(side), (Types{kDiscoveryAddressType, kDiscoveryTopologyType, kDiscoverySchemaType}));
  EXPECT_EQ(next_send(), (Types{kDiscoveryAddressType})) << "owed once";
}

}  // namespace
}  // namespace vorl
