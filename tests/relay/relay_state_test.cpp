/*
 * Exercises RelayState's single shared queue budget, which is charged for the receive, transmit
 * and replay queues, the reliable reorder buffers, the discovery topology table and the recent-ID
 * ring. When a reservation does not fit, the state frees room by trimming whichever share
 * currently holds the most bytes, taking that share's oldest unit first. Topology evictions also
 * print a pair of warning lines to stderr. The last test shows that discovery packets queued for
 * the same side are coalesced in the transmit queue.
 */
#include "relay/relay_state.h"

#include <gtest/gtest.h>

#include "config/schema_registry.h"

namespace vorl {
namespace {

SharedBytes frame(size_t size, uint8_t fill = 1) { return SharedBytes(std::vector<uint8_t>(size, fill)); }

// A relay whose budget leaves `room` bytes beside what it always counts.
RelayState relay_with_room(uint64_t room) {
  // A default-config state with nothing queued measures the bytes that are always counted, such as
  // the recent-ID ring at its full capacity. The real budget is set to that baseline plus `room`,
  // so each test can reason only in terms of the bytes it adds.
  RelayState probe(MemoryConfig{});
  return RelayState(MemoryConfig{.max_queue_budget = probe.shared_total() + room});
}

// Builds a topology entry keyed by side, with the given last-seen time and `endpoints` placeholder
// endpoint IDs, so a test can set how large the entry is and how old it looks.
TopologyTable::value_type route(uint64_t side, uint64_t last_seen, size_t endpoints) {
  SideTopology topology;
  topology.last_seen_ms = last_seen;
  topology.reachable_endpoint_ids.assign(endpoints, 1);
  return {side, topology};
}

TEST(RelayQueues, LargestShareGivesUpItsOldestUnit) {
  RelayState relay = relay_with_room(1000);
  ASSERT_TRUE(relay.push_rx({ItemSource::from_side(1), RouterItem(frame(300, 1)), 10}).ok());
  ASSERT_TRUE(relay.push_rx({ItemSource::from_side(1), RouterItem(frame(300, 2)), 20}).ok());
  ASSERT_TRUE(relay.push_tx({2, RouterItem(frame(200)), 10}).ok());
  // 200 more bytes: the receive queue (600) is largest and drops its front (priority 20) first.
  ASSERT_TRUE(relay.push_replay({frame(400), 3, 5}).ok());
  // The survivor is the frame filled with 1, pushed at priority 10. Reading `packed()[0]` tells
  // the two 300-byte frames apart.
  ASSERT_EQ(relay.rx_queue.len(), 1u);
  EXPECT_EQ(relay.rx_queue.front().item.item.packed()[0], 1);
  EXPECT_LE(relay.shared_total(), relay.memory.max_queue_budget);
}

TEST(RelayQueues, TiesGoToTheLaterShareAndReorderBuffersLose) {
  RelayState relay = relay_with_room(600);
  ASSERT_TRUE(relay.push_rx({ItemSource::from_side(1), RouterItem(frame(184)), 1}).ok());
  // Creates the channel for side 1 and parks one frame at sequence 5 in its reorder buffer, so the
  // reorder share competes with the queues.
  relay.reliable.rx_channel(1, 400).reorder[5] = frame(184);  // counted 200 like the queues below
  ASSERT_TRUE(relay.push_tx({2, RouterItem(frame(200)), 1}).ok());
  // rx 184 < reorder 200 = tx 200: the transmit queue gives way, not the buffers.
  ASSERT_TRUE(relay.reserve_shared_budget(200, SharedBudgetShare::ReplayQueue).ok());
  EXPECT_TRUE(relay.tx_queue.empty());
  EXPECT_EQ(relay.reliable.rx_buffered_bytes(), 200u);
  // Now reorder (200) is the largest: its lowest frame goes.
  ASSERT_TRUE(relay.reserve_shared_budget(400, SharedBudgetShare::ReplayQueue).ok());
  EXPECT_EQ(relay.reliable.rx_buffered_bytes(), 0u);
}

TEST(RelayQueues, TopologyEvictionIsAnnouncedLineByLine) {
  RelayState relay = relay_with_room(2000);
  relay.discovery.routes.insert(route(1, 50, 100));  // 80 + 400 bytes: the largest share
  relay.discovery.routes.insert(route(2, 10, 100));
  ASSERT_TRUE(relay.push_rx({ItemSource::from_side(1), RouterItem(frame(300)), 1}).ok());
  ::testing::internal::CaptureStderr();
  // Reserving 1500 of 2000 while 300 sits in rx forces both routes out, one after the other. Each
  // eviction prints a largest-share line followed by an evicted line. The rx item survives because
  // topology stays the largest share the whole time.
  ASSERT_TRUE(relay.reserve_shared_budget(1500, SharedBudgetShare::RxQueue).ok());
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  const std::string largest = "vorlnet queue budget warning: topology data is using the largest queue budget share\n";
  const std::string evicted =
      "vorlnet queue budget warning: topology route evicted because shared queue budget is full\n";
  EXPECT_EQ(warnings, largest + evicted + largest + evicted);
  EXPECT_TRUE(relay.discovery.routes.empty());
  EXPECT_EQ(relay.rx_queue.len(), 1u);
}

TEST(RelayQueues, RefusalsAndTheRingThatGivesNothingUp) {
  RelayState relay = relay_with_room(100);
  // A request larger than the entire budget is refused at once, before anything is evicted.
  EXPECT_EQ(relay.reserve_shared_budget(relay.memory.max_queue_budget + 1, SharedBudgetShare::RxQueue).error(),
            TelemetryError::packet_too_large("Item exceeds maximum shared queue budget"));
  // Nothing held anywhere and the ring is counted whole: no room can be made.
  EXPECT_EQ(relay.reserve_shared_budget(101, SharedBudgetShare::RecentIds).error(),
            TelemetryError::packet_too_large("Item exceeds maximum shared queue budget"));
  // The ring is charged at its fixed capacity rather than its contents, so it has nothing it can
  // give up.
  EXPECT_EQ(relay.recent_ids.capacity_bytes(), 1024u);
  EXPECT_TRUE(relay.reserve_shared_budget(100, SharedBudgetShare::RecentIds).ok());
}

TEST(RelayQueues, EnforceDropsTopologyUntilItFits) {
  RelayState relay = relay_with_room(200);
  // If each route costs 80 + 4 bytes per endpoint (120 here), the three total 360. Evicting the
  // two oldest by last_seen brings that to 240, then to 120, which fits in 200. Route 1, seen most
  // recently, is kept.
  relay.discovery.routes.insert(route(1, 30, 10));
  relay.discovery.routes.insert(route(2, 20, 10));
  relay.discovery.routes.insert(route(3, 10, 10));
  ::testing::internal::CaptureStderr();
  relay.enforce_shared_budget();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(relay.discovery.routes.size(), 1u);
  EXPECT_TRUE(relay.discovery.routes.contains(1));
}

TEST(RelayQueues, DiscoveryPacketsForOneSideCoalesce) {
  RelayState relay(MemoryConfig{});
  const uint32_t to201[] = {201};
  const auto announce = [&](uint8_t payload, uint64_t side) {
    return RelayTxEntry{
        side, RouterItem(Packet::create(7, to201, "relay", 1, 1, std::vector<uint8_t>{payload, 0, 0, 0}).value()), 255};
  };
  ASSERT_TRUE(relay.push_tx(announce(1, 1)).ok());
  ASSERT_TRUE(relay.push_tx(announce(2, 2)).ok());
  // This replaces the queued side-1 announcement instead of adding a third entry, so the side-1
  // entry at the back now carries payload 3.
  ASSERT_TRUE(relay.push_tx(announce(3, 1)).ok());
  EXPECT_EQ(relay.tx_queue.len(), 2u);
  EXPECT_EQ(relay.tx_queue.back().item.item.packet().payload()[0], 3);
}

}  // namespace
}  // namespace vorl
