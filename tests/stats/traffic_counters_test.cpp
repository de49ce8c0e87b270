/*
 * Tests the per-side, per-data-type and node-wide counters of TrafficCounters, and how a router
 * charges a chunked send to them. Receives, local deliveries, sends, drops and failures each go
 * through their own note or count call and land in sides[side], its data_types[type] entry and,
 * for some calls, totals. Entries appear only when first counted, start_side and remove_side reset
 * a side, and counters stop at the uint64_t maximum. ChunkedSendTest drives a real router through
 * a side that takes frames of at most 20 bytes.
 */
#include "stats/traffic_counters.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "config/runtime_tuning.h"
#include "router/router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Every received packet counts both in rx and in relayed_rx; note_rx_stats then adds a local
// delivery and one more rx packet for the type but no bytes, so the type shows 3 packets and 120
// bytes against the side's 2.
TEST(TrafficCounters, ReceivedItemsCountAsRelayedToo) {
  TrafficCounters c;
  c.count_packet_stats(0, 40, 100);
  c.count_packet_stats(0, 40, 20);
  c.note_rx_stats(0, 40);
  const SideCounters& side = c.sides.at(0);
  EXPECT_EQ(side.rx_packets.value, 2u);
  EXPECT_EQ(side.rx_bytes.value, 120u);
  EXPECT_EQ(side.relayed_rx_packets.value, 2u);
  EXPECT_EQ(side.relayed_rx_bytes.value, 120u);
  EXPECT_EQ(side.local_delivery_packets.value, 1u);
  // The delivery is counted again as a received packet of its type.
  const DataTypeCounters& type = side.data_types.at(40);
  EXPECT_EQ(type.rx_packets.value, 3u);
  EXPECT_EQ(type.rx_bytes.value, 120u);
  EXPECT_EQ(type.relayed_rx_packets.value, 2u);
  EXPECT_FALSE(side.data_types.contains(41));
  EXPECT_FALSE(c.sides.contains(1));
}

// Retries are attempts minus frames, never below 0, with zero frames taken as one: 3 over 1 gives
// 2, 0 over 1 gives 0 rather than wrapping, 12 over 10 gives 2 and 5 over 0 gives 4.
TEST(TrafficCounters, RetriesAreCallsBeyondOnePerFrame) {
  struct Case {
    uint64_t attempts, frames, retries;
  };
  for (const Case& k : {Case{1, 1, 0}, Case{3, 1, 2}, Case{0, 1, 0}, Case{10, 10, 0}, Case{12, 10, 2},
                        Case{5, 0, 4}}) {
    TrafficCounters c;
    c.note_tx_result(2, 7, 50, false, k.attempts, k.frames);
    const SideCounters& side = c.sides.at(2);
    EXPECT_EQ(side.tx_retries.value, k.retries) << k.attempts << " over " << k.frames;
    EXPECT_EQ(side.total_handler_retries.value, k.retries);
    EXPECT_EQ(side.data_types.at(7).tx_retries.value, k.retries);
    EXPECT_EQ(side.tx_packets.value, 1u);
    EXPECT_EQ(side.tx_bytes.value, 50u);
    EXPECT_EQ(c.totals.total_handler_retries.value, 0u);  // a success leaves the node totals alone
  }
}

// A relayed send counts in the totals and in the relayed share: 30 + 40 = 70 bytes sent, of which
// 40 were relayed.
TEST(TrafficCounters, RelayedSendsRaiseTheRelayedShare) {
  TrafficCounters c;
  c.note_tx_result(0, 7, 30, false, 1);
  c.note_tx_result(0, 7, 40, true, 1);
  const SideCounters& side = c.sides.at(0);
  EXPECT_EQ(side.tx_packets.value, 2u);
  EXPECT_EQ(side.tx_bytes.value, 70u);
  EXPECT_EQ(side.relayed_tx_packets.value, 1u);
  EXPECT_EQ(side.relayed_tx_bytes.value, 40u);
  EXPECT_EQ(side.data_types.at(7).tx_packets.value, 2u);
  EXPECT_EQ(side.data_types.at(7).relayed_tx_bytes.value, 40u);
}

// note_tx_stats charges one tx failure, its 3 retries and the node totals; note_handler_failure
// charges a local failure and 3 more side retries (6 in all) but leaves the node totals at 1 and
// 3. Both raise the type's handler_failures, to 2.
TEST(TrafficCounters, FailuresReachTheSideTheTypeAndTheNode) {
  TrafficCounters c;
  c.note_tx_stats(1, 9, 3);
  c.note_handler_failure(1, 9, 3);
  const SideCounters& side = c.sides.at(1);
  EXPECT_EQ(side.tx_handler_failures.value, 1u);
  EXPECT_EQ(side.tx_retries.value, 3u);
  EXPECT_EQ(side.local_handler_failures.value, 1u);
  EXPECT_EQ(side.total_handler_retries.value, 6u);
  EXPECT_EQ(side.data_types.at(9).handler_failures.value, 2u);
  EXPECT_EQ(side.data_types.at(9).tx_retries.value, 3u);
  EXPECT_EQ(c.totals.total_handler_failures.value, 1u);
  EXPECT_EQ(c.totals.total_handler_retries.value, 3u);
}

TEST(TrafficCounters, RelayForwardingAndDrops) {
  TrafficCounters c;
  c.count_packet_stats(0, 12, 64);  // in on side 0
  c.note_relay_tx_stats(1, 12, 70);  // out on side 1, framed
  c.note_tx_drop(2, 12);             // a packet side that refused it
  EXPECT_EQ(c.sides.at(0).relayed_rx_bytes.value, 64u);
  const SideCounters& out = c.sides.at(1);
  EXPECT_EQ(out.tx_packets.value, 1u);
  EXPECT_EQ(out.tx_bytes.value, 70u);
  EXPECT_EQ(out.relayed_tx_packets.value, 1u);
  EXPECT_EQ(out.relayed_tx_bytes.value, 70u);
  EXPECT_EQ(out.data_types.at(12).relayed_tx_packets.value, 1u);
  // A drop counts as one failed attempt: one retry and one failure on the side and the node, a
  // failure on the type, and no packet sent.
  const SideCounters& dropped = c.sides.at(2);
  EXPECT_EQ(dropped.tx_packets.value, 0u);
  EXPECT_EQ(dropped.tx_retries.value, 1u);
  EXPECT_EQ(dropped.tx_handler_failures.value, 1u);
  EXPECT_EQ(dropped.total_handler_retries.value, 1u);
  EXPECT_EQ(dropped.data_types.at(12).handler_failures.value, 1u);
  EXPECT_EQ(c.totals.total_handler_failures.value, 1u);
  EXPECT_EQ(c.totals.total_handler_retries.value, 1u);
}

// Sums clamp instead of wrapping: kMax - 1 plus 5 stays at kMax rather than becoming 3, and a
// counter already at kMax stays there when more is added, while the failure count beside it still
// reaches 2.
TEST(TrafficCounters, Saturate) {
  TrafficCounters c;
  c.count_packet_stats(0, 1, kMax - 1);
  c.count_packet_stats(0, 1, 5);
  // Set directly so the packet count reaches kMax without kMax calls.
  c.sides[0].rx_packets.value = kMax;
  c.count_packet_stats(0, 1, 1);
  c.note_tx_stats(0, 1, kMax);
  c.note_tx_stats(0, 1, 1);
  const SideCounters& side = c.sides.at(0);
  EXPECT_EQ(side.rx_bytes.value, kMax);
  EXPECT_EQ(side.rx_packets.value, kMax);
  EXPECT_EQ(side.data_types.at(1).rx_bytes.value, kMax);
  EXPECT_EQ(side.tx_retries.value, kMax);
  EXPECT_EQ(c.totals.total_handler_retries.value, kMax);
  EXPECT_EQ(c.totals.total_handler_failures.value, 2u);

  SideTransportCounters t;
  t.raw_bytes.add(kMax);
  t.raw_bytes.add();
  EXPECT_EQ(t.raw_bytes.value, kMax);
}

// Pairs that share a place among the recently used slots must still count
// apart: each pair is counted a different number of times, interleaved.
TEST(TrafficCounters, PairsCountApartWhateverTheirIds) {
  struct Pair {
    uint64_t side;
    uint32_t ty;
  };
  const std::vector<Pair> pairs = {{0, 0}, {0, 8}, {1, 0}, {0, 3}, {1, 5}, {3, 40}, {2, 1000}, {0, 40}, {7, 0}};
  TrafficCounters c;
  for (size_t round = 0; round < pairs.size(); ++round) {
    // Round r counts pairs r to the end, so pair i is counted i + 1 times and no two pairs end
    // equal.
    for (size_t i = round; i < pairs.size(); ++i) c.count_packet_stats(pairs[i].side, pairs[i].ty, 1);
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(c.sides.at(pairs[i].side).data_types.at(pairs[i].ty).rx_packets.value, i + 1)
        << pairs[i].side << "/" << pairs[i].ty;
  }
  // Side 0 holds pairs 0, 1, 3 and 7, so its packets add up to 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(c.sides.at(0).rx_packets.value, 1u + 2 + 4 + 8);
}

// A side removed, or started afresh in its slot, between two packets: the
// second packet's counts land in the entries that hold the side's figures
// now, and a copy of the table counts into its own entries.
TEST(TrafficCounters, ASideRemovedOrStartedOverCountsAfresh) {
  TrafficCounters c;
  c.count_packet_stats(0, 40, 100);
  c.note_tx_result(1, 40, 30, true, 1);
  c.note_rx_stats(0, 40);

  // start_side zeroes the side and drops its type entries, while the table keeps an entry for the
  // side.
  c.start_side(0);
  EXPECT_EQ(c.sides.at(0).rx_packets.value, 0u);
  EXPECT_TRUE(c.sides.at(0).data_types.empty());
  c.count_packet_stats(0, 40, 7);
  c.note_rx_stats(0, 40);

  c.remove_side(1);
  EXPECT_FALSE(c.sides.contains(1));
  // After removal, this send recreates side 1 from zero: 2 attempts give 1 retry, and the earlier
  // relayed send is gone.
  c.note_tx_result(1, 40, 20, false, 2);

  const SideCounters& in = c.sides.at(0);
  EXPECT_EQ(in.rx_packets.value, 1u);
  EXPECT_EQ(in.rx_bytes.value, 7u);
  EXPECT_EQ(in.local_delivery_packets.value, 1u);
  // Type 40 shows the new packet plus the new delivery, 2, with only the 7 new bytes.
  EXPECT_EQ(in.data_types.at(40).rx_packets.value, 2u);
  EXPECT_EQ(in.data_types.at(40).rx_bytes.value, 7u);
  const SideCounters& out = c.sides.at(1);
  EXPECT_EQ(out.tx_packets.value, 1u);
  EXPECT_EQ(out.tx_bytes.value, 20u);
  EXPECT_EQ(out.relayed_tx_packets.value, 0u);
  EXPECT_EQ(out.tx_retries.value, 1u);
  EXPECT_EQ(out.data_types.at(40).tx_packets.value, 1u);

  TrafficCounters copy = c;
  copy.count_packet_stats(0, 40, 5);
  EXPECT_EQ(c.sides.at(0).rx_packets.value, 1u);
  EXPECT_EQ(copy.sides.at(0).rx_packets.value, 2u);
  // Assigning a fresh table drops the copy's counts, so its next count starts from zero while the
  // original keeps its 7 bytes.
  copy = TrafficCounters{};
  copy.count_packet_stats(0, 40, 5);
  EXPECT_EQ(copy.sides.at(0).data_types.at(40).rx_bytes.value, 5u);
  EXPECT_EQ(c.sides.at(0).data_types.at(40).rx_bytes.value, 7u);
}

// A router side whose link takes frames of at most 20 bytes: every envelope
// leaves in chunks. The callback refuses the calls listed in `refuse`
// (counted from 0 over the whole test).
class ChunkedSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tuning is saved so a test that changes it is undone in TearDown.
    saved_ = runtime_tuning().get();
    ty_ = testing::register_test_type(3960, {63});
    router_ = testing::make_router(testing::named("chunky"), &now_);
    router_->add_side("small", std::make_shared<const PackedSideTx>([this](const SharedBytes&) -> Result<void> {
                        // Each call to the side is numbered from 0 across the whole test and
                        // refused when its number is in refuse_.
                        const uint64_t call = calls_++;
                        for (uint64_t refused : refuse_) {
                          if (refused == call) return TelemetryError::io("router side tx error");
                        }
                        return {};
                      }),
                      false, {.kind = AddSideOptions::Kind::SmallPackets, .max_frame_bytes = 20});
  }
  void TearDown() override { (void)runtime_tuning().set(saved_); }

  // A 24-byte payload already exceeds one 20-byte frame, so each send leaves in chunks.
  Result<void> send(uint8_t value) {
    const uint32_t to63[] = {63};
    const Packet p = Packet::create(ty_, to63, "chunky", 1000, next_packet_nonce(),
                                    std::vector<uint8_t>(24, value))
                         .value();
    return RouterTestSeam::transmit(*router_, RouteRequest{RouterItem(p)}, false, false);
  }
  SideCounters counters() {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.stats.sides.at(0); });
  }
  NodeTotals totals() {
    return RouterTestSeam::with_state(*router_, [](RouterState& s) { return s.stats.totals; });
  }

  uint64_t now_ = 1000;
  uint32_t ty_ = 0;
  uint64_t calls_ = 0;
  std::vector<uint64_t> refuse_;
  std::unique_ptr<Router> router_;
  RuntimeTuningConfig saved_;
};

TEST_F(ChunkedSendTest, NoResendNoRetries) {
  ASSERT_TRUE(send(1).ok());
  const uint64_t frames = calls_;
  // With nothing refused, each call is one frame.
  ASSERT_GE(frames, 5u);
  const SideCounters c = counters();
  EXPECT_EQ(c.transport.chunk_frames.value, frames);
  EXPECT_EQ(c.tx_packets.value, 1u);
  // The send is counted by its envelope; the framing has counters of its own.
  EXPECT_EQ(c.tx_bytes.value, c.transport.raw_bytes.value);
  EXPECT_GT(c.transport.wire_bytes.value, c.transport.raw_bytes.value);
  EXPECT_EQ(c.tx_retries.value, 0u);
  EXPECT_EQ(c.total_handler_retries.value, 0u);
  EXPECT_EQ(c.data_types.at(ty_).tx_retries.value, 0u);
}

TEST_F(ChunkedSendTest, EachResentFrameIsOneRetry) {
  refuse_ = {1, 3, 4};  // the second frame once, the third twice
  ASSERT_TRUE(send(2).ok());
  // Calls 1, 3 and 4 fail and each failed frame goes again, so three calls carry no new frame;
  // they are the 3 retries, with no failure since every frame went in the end.
  const uint64_t frames = calls_ - 3;
  const SideCounters c = counters();
  EXPECT_EQ(c.transport.chunk_frames.value, frames);
  EXPECT_EQ(c.tx_packets.value, 1u);
  EXPECT_EQ(c.tx_retries.value, 3u);
  EXPECT_EQ(c.total_handler_retries.value, 3u);
  EXPECT_EQ(c.data_types.at(ty_).tx_retries.value, 3u);
  EXPECT_EQ(c.tx_handler_failures.value, 0u);
}

TEST_F(ChunkedSendTest, AFrameThatNeverGoesCountsItsOwnAttempts) {
  RuntimeTuningConfig three = saved_;
  three.max_handler_retries = 3;
  ASSERT_TRUE(runtime_tuning().set(three).ok());
  refuse_ = {2, 3, 4};  // the first two frames go, the third fails every attempt
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send(3).error(), TelemetryError::handler("tx handler failed"));
  (void)::testing::internal::GetCapturedStderr();
  // Calls 0 and 1 carried the first two frames and calls 2 to 4 were the third frame's three
  // attempts, after which the send gave up.
  EXPECT_EQ(calls_, 5u);
  const SideCounters c = counters();
  // A send that fails part-way counts no packet, one failure on side, type and node, and retries
  // equal to the configured 3.
  EXPECT_EQ(c.tx_packets.value, 0u);
  EXPECT_EQ(c.tx_handler_failures.value, 1u);
  EXPECT_EQ(c.tx_retries.value, 3u);  // as for a single frame: max_handler_retries
  EXPECT_EQ(c.data_types.at(ty_).handler_failures.value, 1u);
  EXPECT_EQ(totals().total_handler_failures.value, 1u);
  EXPECT_EQ(totals().total_handler_retries.value, 3u);
}

}  // namespace
}  // namespace vorl
