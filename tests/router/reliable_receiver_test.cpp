// The hop-by-hop receiver over whole arrival sequences: what it delivers, and
// every control packet it answers with, byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

constexpr uint32_t kEndpoint = 87;
constexpr char kName[] = "rx-table";

struct Reply {
  uint32_t control;
  uint32_t seq;  // the data type is the row's
};

struct Row {
  std::string name;
  ReliableMode mode;
  std::vector<uint32_t> arrivals;  // sequence numbers; a number arriving again brings the same bytes
  std::vector<uint8_t> delivered;  // payloads (the low byte of each number), in delivery order
  std::vector<Reply> replies;
  uint32_t expected_first = 1;     // where the receiver's sequence starts
  uint64_t max_pending = 32;
};

constexpr uint32_t A = kReliableAckType;
constexpr uint32_t P = kReliablePartialAckType;
constexpr uint32_t R = kReliablePacketRequestType;

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"InOrder", ReliableMode::Ordered, {1, 2, 3}, {1, 2, 3}, {{A, 1}, {A, 2}, {A, 3}}},
      {"Gap", ReliableMode::Ordered, {1, 3}, {1}, {{A, 1}, {P, 3}, {R, 2}}},
      // A repeat of something delivered is answered with the last number in sequence.
      {"RepeatOfDelivered", ReliableMode::Ordered, {1, 2, 1}, {1, 2}, {{A, 1}, {A, 2}, {A, 2}}},
      // A repeat of a buffered frame changes nothing but is reported again.
      {"RepeatOfBuffered", ReliableMode::Ordered, {1, 3, 3}, {1}, {{A, 1}, {P, 3}, {R, 2}, {P, 3}, {R, 2}}},
      {"GapFilled", ReliableMode::Ordered, {1, 3, 4, 2}, {1, 2, 3, 4},
       {{A, 1}, {P, 3}, {R, 2}, {P, 4}, {R, 2}, {A, 4}}},
      // Three places, filled by 4: a sender holding 1 could not have sent
      // three more, so 1 was given up. The receiver moves past it at once,
      // and 1 coming after all is a repeat.
      {"FullBufferMovesPastTheGap", ReliableMode::Ordered, {2, 3, 4, 5, 1}, {2, 3, 4, 5},
       {{P, 2}, {R, 1}, {P, 3}, {R, 1}, {A, 4}, {A, 5}, {A, 5}}, 1, 3},
      {"NumbersWrap", ReliableMode::Ordered, {0xFFFFFFFFu, 2, 1}, {0xFF, 1, 2},
       {{A, 0xFFFFFFFFu}, {P, 2}, {R, 1}, {A, 2}}, 0xFFFFFFFFu},
      // Every frame acknowledged with its own number; a repeat is not delivered again.
      {"Unordered", ReliableMode::Unordered, {2, 1, 2, 3}, {2, 1, 3}, {{A, 2}, {A, 1}, {A, 2}, {A, 3}}},
  };
  return table;
}

struct Param {
  Row row;
  bool queued;  // the arrivals taken from the receive queue, the answers sent from the transmit queue
  friend void PrintTo(const Param& p, std::ostream* out) { *out << p.row.name << (p.queued ? " queued" : ""); }
};

class ReliableReceiverTable : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  RuntimeTuningConfig saved_;
};

TEST_P(ReliableReceiverTable, DeliversAndAnswersExactly) {
  const Row& row = GetParam().row;
  const bool queued = GetParam().queued;
  RuntimeTuningConfig tuning = saved_;
  tuning.reliable_max_pending = row.max_pending;
  ASSERT_TRUE(runtime_tuning().set(tuning).ok());
  static uint32_t next_type = 2150;
  const uint32_t ty = testing::register_test_type(next_type++, {kEndpoint}, row.mode);

  uint64_t now = 77'000;
  std::vector<uint8_t> delivered;
  std::vector<SharedBytes> sent;
  RouterConfig config = testing::named(kName);
  config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
      std::vector<EndpointHandler>{EndpointHandler::for_packets(kEndpoint, [&](const Packet& p) -> Result<void> {
        delivered.push_back(p.payload()[0]);
        return {};
      })});
  auto router = testing::make_router(std::move(config), &now);
  // The link's own answers; the end-to-end acknowledgements of the delivered
  // packets and the router's announcements go out on it too.
  const auto link_reply = [](const SharedBytes& f) {
    const Packet p = unpack_packet(f.span()).value();
    return p.ty() >= A && p.ty() <= P && !p.sender().view().starts_with("E2EACK:");
  };
  const uint64_t side = router->add_side("peer",
                                         std::make_shared<const PackedSideTx>([&](const SharedBytes& f) -> Result<void> {
                                           if (link_reply(f)) sent.push_back(f);
                                           return {};
                                         }),
                                         true);
  RouterTestSeam::with_state(
      *router, [&](RouterState& s) { s.reliable.rx_channel(side, ty).expected_seq = row.expected_first; });

  std::map<uint32_t, SharedBytes> frames;  // one frame per number: a repeat is the same bytes
  const uint8_t flags = row.mode == ReliableMode::Unordered ? ReliableHeader::kUnordered : 0;
  for (uint32_t seq : row.arrivals) {
    if (!frames.contains(seq)) {
      const uint32_t to[] = {kEndpoint};
      const uint8_t payload[] = {static_cast<uint8_t>(seq)};
      const Packet p = Packet::create(ty, to, "rx-table-peer", 1, next_packet_nonce(), ByteView(payload)).value();
      frames[seq] = pack_packet_with_reliable(p, {.flags = flags, .seq = seq}).value();
    }
    const ByteView bytes = frames[seq].span();
    if (queued) {
      ASSERT_TRUE(router->receive_packed_queue_from_side(bytes, side).ok());
      const Result<void> r = router->process_all_queues_with_timeout(0);
      ASSERT_TRUE(r.ok()) << r.error().debug_string();
    } else {
      const Result<void> r = router->receive_packed_from_side(bytes, side);
      ASSERT_TRUE(r.ok()) << r.error().debug_string();
    }
    now += 5;
  }

  EXPECT_EQ(delivered, row.delivered);
  // Each answer is the whole envelope a control packet of this router makes:
  // its own name, the clock's time, endpoint 202, no destinations and no
  // reliable section. Only the nonce is the router's own choice.
  ASSERT_EQ(sent.size(), row.replies.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const Packet got = unpack_packet(sent[i].span()).value();
    uint8_t payload[8];
    store_le(payload, ty);
    store_le(payload + 4, row.replies[i].seq);
    const uint32_t to202[] = {202};
    const Packet want = Packet::create(row.replies[i].control, to202, kName, got.timestamp_ms(), got.nonce(),
                                       ByteView(payload))
                            .value();
    EXPECT_EQ(sent[i], pack_packet(want).value()) << "answer " << i << ": " << got.to_string();
    EXPECT_FALSE(peek_checked_route_header(sent[i].span())->reliable.has_value()) << "answer " << i;
  }
  // The time is the clock's at each arrival, so the answers' stamps only grow.
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(unpack_packet(sent[i].span())->timestamp_ms(), unpack_packet(sent[i - 1].span())->timestamp_ms());
  }
  if (!sent.empty()) {
    EXPECT_GE(unpack_packet(sent.front().span())->timestamp_ms(), 77'000u);
    EXPECT_LE(unpack_packet(sent.back().span())->timestamp_ms(), now);
  }
}

std::vector<Param> params() {
  std::vector<Param> out;
  for (const Row& row : rows()) {
    out.push_back({row, false});
    out.push_back({row, true});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReliableReceiverTable, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return info.param.row.name + (info.param.queued ? "Queued" : "AtOnce");
                         });

}  // namespace
}  // namespace vorl

namespace vorl {
namespace {

class ReliableLinkTest : public ::testing::Test {
 protected:
  SideTx recording(std::vector<SharedBytes>& into) {
    return std::make_shared<const PackedSideTx>([&into](const SharedBytes& f) -> Result<void> {
      into.push_back(f);
      return {};
    });
  }
  SharedBytes numbered(uint32_t ty, uint32_t seq, uint8_t value) {
    const uint32_t to[] = {kEndpoint};
    const Packet p = Packet::create(ty, to, "link-peer", 1, next_packet_nonce(), std::vector<uint8_t>{value}).value();
    return pack_packet_with_reliable(p, {.seq = seq}).value();
  }
  std::vector<uint32_t> acks(const std::vector<SharedBytes>& frames) {
    std::vector<uint32_t> out;
    for (const SharedBytes& f : frames) {
      const Packet p = unpack_packet(f.span()).value();
      if (p.ty() == kReliableAckType && !p.sender().view().starts_with("E2EACK:"))
        out.push_back(load_le<uint32_t>(p.payload().data() + 4));
    }
    return out;
  }

  uint64_t now_ = 5'000;
};

TEST_F(ReliableLinkTest, ASideAddedInAFreedSlotStartsANewSequence) {
  const uint32_t ty = testing::register_test_type(2190, {kEndpoint}, ReliableMode::Ordered);
  std::vector<uint8_t> delivered;
  RouterConfig config = testing::named("slot-reuse");
  config.handlers = std::make_shared<const std::vector<EndpointHandler>>(
      std::vector<EndpointHandler>{EndpointHandler::for_packets(kEndpoint, [&](const Packet& p) -> Result<void> {
        delivered.push_back(p.payload()[0]);
        return {};
      })});
  auto router = testing::make_router(std::move(config), &now_);
  std::vector<SharedBytes> old_link, new_link;
  const uint64_t side = router->add_side("old", recording(old_link), true);
  for (uint32_t seq = 1; seq <= 3; ++seq) ASSERT_TRUE(router->receive_packed_from_side(numbered(ty, seq, 0).span(), side).ok());
  ASSERT_TRUE(router->remove_side(side).ok());
  ASSERT_EQ(router->add_side("new", recording(new_link), true), side);

  // The new neighbour numbers from 1: its first frame is news, not a repeat of the old side's.
  ASSERT_TRUE(router->receive_packed_from_side(numbered(ty, 1, 7).span(), side).ok());
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0, 0, 0, 7}));
  EXPECT_EQ(acks(new_link), std::vector<uint32_t>{1});
}

// A reception handled from the receive queue forwards through the transmit
// queue; a frame that finds no room there is lost for good, since the link it
// came by has acknowledged it: it is counted for the side it was bound for.
TEST_F(ReliableLinkTest, AQueuedForwardThatFindsNoRoomIsCounted) {
  const uint32_t ty = testing::register_test_type(2192, {kEndpoint}, ReliableMode::Ordered);
  RouterConfig config = testing::named("no-room");
  config.memory = MemoryConfig{.starting_queue_size = 2 * kRouterTxSlot, .queue_grow_step = 1.0};  // room for two
  auto router = testing::make_router(std::move(config), &now_);
  std::vector<SharedBytes> in_link, out_link;
  const uint64_t in = router->add_side("in", recording(in_link), true);
  const uint64_t out = router->add_side("out", recording(out_link), true);
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    for (uint8_t v = 0; v < 2; ++v) {
      const TxQueueEntry urgent(RouteRequest{RouterItem(testing::sample_packet(200, {v}))}, false, 255);
      ASSERT_TRUE(s.push_tx(TxQueueEntry(urgent)).ok());
    }
  });
  const RouterItem frame(numbered(ty, 1, 1));
  ASSERT_TRUE(
      RouterTestSeam::with_state(*router, [&](RouterState& s) { return s.recent_ids.push(frame.duplicate_key()); }).ok());

  EXPECT_EQ(RouterTestSeam::forward_packed(*router, frame, ItemSource::from_side(in), true).error(),
            TelemetryError::io("priority queue saturated"));
  RouterTestSeam::with_state(*router, [&](RouterState& s) {
    EXPECT_EQ(s.stats.sides[out].losses(ty).forwards_dropped.value, 1u);
    EXPECT_FALSE(s.recent_ids.contains(frame.duplicate_key()));  // a copy coming another way is taken in
  });
}

// Closing a side's way out purges the resends queued for it; the frames they
// were for go back to the timer instead of staying marked for ever.
TEST_F(ReliableLinkTest, ClosingTheWayOutReleasesQueuedResends) {
  const uint32_t ty = testing::register_test_type(2193, {kEndpoint}, ReliableMode::Ordered);
  auto router = testing::make_router(testing::named("closing"), &now_);
  std::vector<SharedBytes> sent;
  const uint64_t out = router->add_side("out", recording(sent), true);
  const uint32_t to[] = {kEndpoint};
  const Packet p = Packet::create(ty, to, "closing", 1, next_packet_nonce(), std::vector<uint8_t>{1}).value();
  ASSERT_TRUE(RouterTestSeam::send_on_side(*router, out, RouterItem(p), false).ok());
  ASSERT_TRUE(RouterTestSeam::retransmit_entry(*router, out, ty, 1, true).ok());
  const auto requested = [&] {
    return RouterTestSeam::with_state(
        *router, [&](RouterState& s) { return s.reliable.tx_channel(out, ty).history.at(1).requested; });
  };
  ASSERT_TRUE(requested());
  ASSERT_TRUE(router->set_side_egress_enabled(out, false).ok());
  EXPECT_FALSE(requested());
  EXPECT_EQ(RouterTestSeam::with_state(*router, [](RouterState& s) { return s.tx_queue.len(); }), 0u);
}

}  // namespace
}  // namespace vorl
