// A router's own announcements, read back from packet sides: when it
// announces, what each side gets, and that a TOPOLOGY which never left is
// made good by a full send.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "config/builtin_schema.h"
#include "discovery/address_payload.h"
#include "discovery/discovery_payloads.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

using Types = std::vector<uint32_t>;
using Timing = std::pair<uint64_t, uint64_t>;  // the interval, the next announcement

// One router ("sender") whose packet sides keep what they are handed.
class DiscoverySendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t endpoint : {40u, 41u}) ASSERT_TRUE(schema_registry().ensure_handler_endpoint(endpoint).ok());
  }
  uint64_t add_side(bool reliable = false) {
    auto out = std::make_shared<std::vector<Packet>>();
    outs_.push_back(out);
    return router_->add_side("s", std::make_shared<const PacketSideTx>([this, out](const Packet& p) -> Result<void> {
                               if (p.ty() == failing_type_) return TelemetryError::io("link down");
                               out->push_back(p);
                               return {};
                             }),
                             reliable);
  }
  // A side of packed frames, whose reliable frames are numbered and kept
  // until acknowledged.
  uint64_t add_packed_side(bool reliable) {
    auto out = std::make_shared<std::vector<Packet>>();
    outs_.push_back(out);
    return router_->add_side("p", std::make_shared<const PackedSideTx>([out](const SharedBytes& frame) -> Result<void> {
                               out->push_back(unpack_packet(frame.span()).value());
                               return {};
                             }),
                             reliable);
  }
  void drain() { ASSERT_TRUE(router_->process_all_queues_with_timeout(0).ok()); }
  bool poll() {
    const Result<bool> announced = router_->poll_discovery();
    EXPECT_TRUE(announced.ok()) << announced.error().debug_string();
    return announced && *announced;
  }
  // The discovery packets the side carried since the last look, by type.
  Types taken(uint64_t side) {
    Types types;
    for (const Packet& p : *outs_[side]) {
      if (p.ty() >= kDiscoveryAnnounceType && p.ty() <= kDiscoveryAddressType) types.push_back(p.ty());
    }
    last_ = *outs_[side];
    outs_[side]->clear();
    return types;
  }
  std::optional<Packet> last_of(uint32_t ty) const {
    for (const Packet& p : last_) {
      if (p.ty() == ty) return p;
    }
    return std::nullopt;
  }
  SideAnnounceSchedule schedule(uint64_t side) {
    return RouterTestSeam::with_state(*router_, [&](RouterState& s) { return s.discovery.schedules[side]; });
  }
  std::pair<uint64_t, uint64_t> timing() {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) {
      return std::pair(s.discovery.current_announce_interval_ms, s.discovery.next_announce_ms);
    });
  }
  // A neighbour on `side` that serves `endpoint`.
  void hear(uint64_t side, const std::string& name, uint32_t endpoint) {
    const uint32_t endpoints[] = {endpoint};
    const Packet announce = build_announce_packet(name, now_, endpoints).value();
    ASSERT_TRUE(router_->receive_from_side(announce, side).ok());
  }

  // The next announcement, half a second on, gives `side` its ADDRESS and a
  // full TOPOLOGY of these boards.
  void expect_full_send(uint64_t side, const std::vector<std::string>& boards) {
    now_ += 500;
    ASSERT_TRUE(poll());
    drain();
    EXPECT_EQ(taken(side), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
    const TopologyPayload full = decode_topology_payload(*last_of(kDiscoveryTopologyType)).value();
    EXPECT_EQ(full.form, TopologyPayload::Form::Full);
    std::vector<std::string> names;
    for (const TopologyBoard& board : full.boards) names.push_back(board.sender_id);
    EXPECT_EQ(names, boards);
  }

  uint64_t now_ = 10'000;
  std::unique_ptr<Router> router_ = testing::make_router(testing::named("sender"), &now_);
  std::vector<std::shared_ptr<std::vector<Packet>>> outs_;
  std::vector<Packet> last_;
  uint32_t failing_type_ = UINT32_MAX;
};

TEST_F(DiscoverySendTest, FirstAnnouncementIsFullThenTheIntervalBacksOff) {
  const uint64_t side = add_side();
  ASSERT_TRUE(poll());
  EXPECT_TRUE(taken(side).empty()) << "announcements wait in the queue";
  drain();
  EXPECT_EQ(taken(side), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
  EXPECT_EQ(timing(), Timing(500, 10'250));

  const AddressPayload address = decode_address_payload(*last_of(kDiscoveryAddressType)).value();
  EXPECT_EQ(address.hostname, "sender");
  EXPECT_EQ(address.state, 1) << "alone, the walk picks this router";
  EXPECT_EQ(address.link, (LinkCapabilities{.version = 1,
                                            .flags = 0x18,
                                            .profile = 0,
                                            .max_frame_bytes = 0,
                                            .compact_header_target_bytes = 0,
                                            .max_side_transport_templates = kDefaultSideTemplates}));
  const TopologyPayload topology = decode_topology_payload(*last_of(kDiscoveryTopologyType)).value();
  EXPECT_EQ(topology.form, TopologyPayload::Form::Full);
  ASSERT_EQ(topology.boards.size(), 1u);
  EXPECT_EQ(topology.boards[0].sender_id, "sender");

  now_ += 249;
  EXPECT_FALSE(poll());
  now_ += 1;
  ASSERT_TRUE(poll());
  drain();
  EXPECT_EQ(taken(side), (Types{kDiscoveryAddressType})) << "a regular send: nothing changed, no TOPOLOGY";
  EXPECT_EQ(timing(), Timing(1000, 10'750));
}

TEST_F(DiscoverySendTest, NoUsableSideNoAnnouncement) {
  EXPECT_FALSE(poll());
  ASSERT_TRUE(router_->announce_discovery(true, false).ok());
  EXPECT_EQ(timing(), Timing(250, 0)) << "no side: the schedule stays";

  const uint64_t side = add_side();
  testing::quiet_discovery(*router_, side);
  EXPECT_FALSE(poll());
  drain();
  EXPECT_TRUE(taken(side).empty());
  EXPECT_EQ(timing().first, 250u);
}

TEST_F(DiscoverySendTest, ForcedAnnouncementSendsTheSchemaOnEverySide) {
  const uint64_t a = add_side();
  const uint64_t b = add_side(true);
  ASSERT_TRUE(poll());
  drain();
  (void)taken(a);
  (void)taken(b);
  ASSERT_TRUE(router_->announce_discovery(true, false).ok());
  drain();
  const Types full{kDiscoveryAddressType, kDiscoveryTopologyType, kDiscoverySchemaType};
  EXPECT_EQ(taken(a), full);
  EXPECT_EQ(taken(b), full);
  EXPECT_EQ(decode_address_payload(*last_of(kDiscoveryAddressType))->link.flags, 0x1Cu) << "a reliable side";
  EXPECT_EQ(timing().first, 1000u);
}

TEST_F(DiscoverySendTest, ANewSideGetsAFullSendAndTheOthersABurstCarryingTheSameDelta) {
  const uint64_t a = add_side();
  ASSERT_TRUE(poll());
  drain();
  (void)taken(a);
  const uint64_t b = add_side();
  hear(b, "peer", 40);  // changes what side a is told
  ASSERT_TRUE(poll());
  drain();
  EXPECT_EQ(taken(b), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
  EXPECT_EQ(taken(a), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
  const TopologyPayload first = decode_topology_payload(*last_of(kDiscoveryTopologyType)).value();
  EXPECT_EQ(first.form, TopologyPayload::Form::Delta);
  EXPECT_EQ(schedule(a).burst_left, 2);

  // Every send of the burst describes the change against the same basis;
  // the regular send after it has nothing left to say.
  for (int send = 0; send < 2; ++send) {
    now_ += 5000;
    ASSERT_TRUE(poll());
    drain();
    EXPECT_EQ(taken(a), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
    EXPECT_EQ(decode_topology_payload(*last_of(kDiscoveryTopologyType)).value(), first);
  }
  now_ += 5000;
  ASSERT_TRUE(poll());
  drain();
  EXPECT_EQ(taken(a), (Types{kDiscoveryAddressType}));
}

TEST_F(DiscoverySendTest, ASlowSideGetsAnEmptyAnnounceAtMostEveryFifteenSeconds) {
  const uint64_t side = add_side();
  (void)router_->note_side_link_probe_sample(side, 100, now_ - 1000, now_);  // 100 bytes per second
  const uint64_t start = now_;
  ASSERT_TRUE(poll());
  drain();
  EXPECT_EQ(taken(side), (Types{kDiscoveryAddressType, kDiscoveryTopologyType})) << "the first send is full";
  std::vector<std::pair<uint64_t, Types>> sends;
  std::optional<Packet> announce;
  for (now_ = start + 250; now_ <= start + 25000; now_ += 250) {
    (void)poll();
    drain();
    if (Types types = taken(side); !types.empty()) {
      sends.emplace_back(now_, std::move(types));
      announce = last_of(kDiscoveryAnnounceType);
    }
  }
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_GE(sends[0].first, start + 15000);
  EXPECT_EQ(sends[0].second, (Types{kDiscoveryAnnounceType}));
  ASSERT_TRUE(announce.has_value());
  EXPECT_TRUE(announce->payload().empty());
}

TEST_F(DiscoverySendTest, PeriodicAnnouncementsWaitForAcknowledgementsForcedOnesDoNot) {
  const uint64_t side = add_packed_side(true);
  ASSERT_TRUE(poll());
  drain();
  ASSERT_EQ(taken(side), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
  // No acknowledgement ever comes back.
  const SideAnnounceSchedule before = schedule(side);
  for (int i = 0; i < 8; ++i) {
    now_ += 250;
    EXPECT_FALSE(poll());
  }
  drain();
  (void)taken(side);  // resends of the frames still unacknowledged
  EXPECT_EQ(schedule(side).next_full_ms, before.next_full_ms);
  ASSERT_TRUE(router_->announce_discovery(true, false).ok());
  drain();
  EXPECT_EQ(taken(side), (Types{kDiscoveryAddressType, kDiscoveryTopologyType, kDiscoverySchemaType}));
}

TEST_F(DiscoverySendTest, LeaveGoesOutAtOnceAndLeavesTheScheduleAlone) {
  const uint64_t side = add_side();
  ASSERT_TRUE(poll());
  drain();
  (void)taken(side);
  const auto before = timing();
  ASSERT_TRUE(router_->announce_leave().ok());
  EXPECT_EQ(taken(side), (Types{kDiscoveryLeaveType}));
  const Packet leave = *last_of(kDiscoveryLeaveType);
  EXPECT_EQ(leave.sender().view(), "sender");
  EXPECT_TRUE(leave.payload().empty());
  EXPECT_EQ(std::vector<uint32_t>(leave.endpoints().begin(), leave.endpoints().end()), Types{kDiscoveryEndpoint});
  EXPECT_EQ(timing(), before);
}

// A TOPOLOGY delta that a newer one replaced in the queue, or that failed
// to go out, must not leave the neighbour without its changes.
TEST_F(DiscoverySendTest, AReplacedDeltaMakesTheNextSendFull) {
  const uint64_t a = add_side();
  const uint64_t b = add_side();
  ASSERT_TRUE(poll());
  drain();
  hear(b, "first", 40);
  for (int send = 0; send < 2; ++send) {
    ASSERT_TRUE(poll());
    drain();
    now_ += 5000;
  }
  ASSERT_TRUE(poll());  // the burst's last delta names "first" and waits in the queue...
  hear(b, "second", 41);
  ASSERT_TRUE(poll());  // ...and a delta against it, naming only "second", replaces it
  EXPECT_FALSE(schedule(a).initialized);
  drain();
  (void)taken(a);
  expect_full_send(a, {"first", "second", "sender"});
}

TEST_F(DiscoverySendTest, AFailedTopologySendMakesTheNextSendFull) {
  const uint64_t a = add_side();
  const uint64_t b = add_side();
  ASSERT_TRUE(poll());
  drain();
  (void)taken(a);
  hear(b, "first", 40);
  failing_type_ = kDiscoveryTopologyType;
  const Result<void> sent = RouterTestSeam::send_discovery(*router_, false, false, false);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), TelemetryError::handler("tx handler failed"));
  EXPECT_FALSE(schedule(a).initialized);
  EXPECT_EQ(taken(a), (Types{kDiscoveryAddressType}));

  failing_type_ = UINT32_MAX;
  now_ += 250;
  ASSERT_TRUE(poll());
  drain();
  EXPECT_EQ(taken(a), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
  EXPECT_EQ(decode_topology_payload(*last_of(kDiscoveryTopologyType))->form, TopologyPayload::Form::Full);
}

// A queue with room for two entries drops its tail for a third of equal
// priority: a TOPOLOGY dropped that way never reached the neighbour, so the
// deltas after it would leave that neighbour behind for good.
TEST_F(DiscoverySendTest, ATopologyEvictedFromAFullQueueMakesTheNextSendFull) {
  RouterConfig config = testing::named("sender");
  config.memory = MemoryConfig{.starting_queue_size = 2 * kRouterTxSlot, .queue_grow_step = 1.0};
  router_ = testing::make_router(std::move(config), &now_);
  const uint64_t a = add_side();
  const uint64_t b = add_side();
  // Only a's announcements are queued.
  ASSERT_TRUE(router_->set_typed_route(ItemSource::local(), kDiscoveryAnnounceType, a, true).ok());
  testing::quiet_discovery(*router_, b);
  ASSERT_TRUE(poll());
  drain();
  (void)taken(a);
  hear(b, "first", 40);
  ASSERT_TRUE(poll());  // ADDRESS and a TOPOLOGY delta naming "first" wait for a
  const auto queued_types = [&] {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) {
      Types types;
      for (const auto& entry : s.tx_queue)
        types.push_back(std::get<DirectedRequest>(entry.item.request).item.packet().ty());
      return types;
    });
  };
  ASSERT_EQ(queued_types(), (Types{kDiscoveryAddressType, kDiscoveryTopologyType}));
  ASSERT_TRUE(schedule(a).initialized);

  const Packet announce = build_announce_packet("sender", now_, {}).value();
  ASSERT_TRUE(RouterTestSeam::queue_transmit(*router_, DirectedRequest{ItemSource::local(), RouterItem(announce), b}, true)
                  .ok());
  EXPECT_EQ(queued_types(), (Types{kDiscoveryAddressType, kDiscoveryAnnounceType}));
  EXPECT_FALSE(schedule(a).initialized);
  drain();
  EXPECT_EQ(taken(a), (Types{kDiscoveryAddressType}));
  expect_full_send(a, {"first", "sender"});
}

}  // namespace
}  // namespace vorl
