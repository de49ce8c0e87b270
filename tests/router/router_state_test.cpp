/*
 * Tests RouterState's transmit and receive queues: the order pop_tx serves entries in, forwards
 * held back while their link's reliable history is full, and what eviction does under the shared
 * memory budget or the queue's own room. On eviction, the tests check that loss counters,
 * remembered duplicate keys and resend marks are updated. Further tests cover coalescing of
 * discovery packets, directed entries built in place, and eviction and size estimation of the
 * topology table. Each case builds a fresh RouterState from a MemoryConfig. Tight budgets are
 * derived from an empty probe state's shared_total, so the fixed overhead counted there is
 * included.
 */
#include "router/router_state.h"

#include <gtest/gtest.h>

#include "config/schema_registry.h"
#include "queue/item_costs.h"
#include "router_fixture.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

using testing::sample_packet;

// Builds a routed transmit entry for a sample packet of the given priority. Passing different
// payloads gives otherwise equal entries distinct contents.
TxQueueEntry route_entry(uint8_t priority, std::vector<uint8_t> payload = {1}) {
  return TxQueueEntry(RouteRequest{RouterItem(sample_packet(priority, std::move(payload)))}, false, priority);
}

// Dereferences pop_tx's result unchecked, so it may only be called while an entry is known to be
// poppable.
uint8_t popped_priority(RouterState& state) { return state.pop_tx()->priority; }

// With ten 250s ahead of one 200, eight 250s are served before the 200, although two 250s are
// still queued.
TEST(RouterQueues, TransmitPopProtectsLowPriorities) {
  RouterState state(MemoryConfig{});
  ASSERT_TRUE(state.push_tx(route_entry(200)).ok());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(state.push_tx(route_entry(250, {static_cast<uint8_t>(i)})).ok());
  std::vector<uint8_t> order;
  for (int i = 0; i < 9; ++i) order.push_back(popped_priority(state));
  // The expected order, 250 eight times and then 200, is what shows the lower priority being
  // protected from waiting behind every higher entry.
  EXPECT_EQ(order, (std::vector<uint8_t>{250, 250, 250, 250, 250, 250, 250, 250, 200}));
  EXPECT_EQ(state.tx_starvation, 0);
  // Equal priorities leave in arrival order; a later 255 overtakes them.
  ASSERT_TRUE(state.push_tx(route_entry(253, {7})).ok());
  ASSERT_TRUE(state.push_tx(route_entry(255, {8})).ok());
  // The 255 is served ahead of both the 253 and the two 250s still waiting.
  EXPECT_EQ(popped_priority(state), 255);
  // Checks the queue's byte accounting: used_bytes must equal the sum of the cost fields of the
  // entries still queued.
  EXPECT_EQ(state.tx_queue.used_bytes(), [&] {
    uint64_t sum = 0;
    for (const auto& e : state.tx_queue) sum += e.cost;
    return sum;
  }());
}

// A forward bound to a side and type whose reliable history is full is skipped by pop_tx. If it is
// evicted later, the loss is counted and its duplicate key is forgotten.
TEST(RouterQueues, ForwardsWaitingForAFullHistoryAreSkippedAndCountedWhenEvicted) {
  RouterState state(MemoryConfig{});
  const uint64_t side = 1;
  const uint32_t ty = 600;
  const RouterItem waiting(sample_packet(10, {1}));
  const auto held = [&](const RouterItem& item) {
    return TxQueueEntry(DirectedRequest{ItemSource::from_side(0), item, side}, true, 10, AwaitedHistory{side, ty});
  };
  // The key is recorded as seen first, so the end of the test can observe eviction removing it.
  ASSERT_TRUE(state.recent_ids.push(waiting.duplicate_key()).ok());
  ASSERT_TRUE(state.push_tx(held(waiting)).ok());
  // The wait is tracked per side and type: the same side with the next type reports no wait.
  EXPECT_TRUE(state.awaits_history(side, ty));
  EXPECT_FALSE(state.awaits_history(side, ty + 1));

  // The link's history is full: the waiting forward is passed over.
  ReliableTxChannel& channel = state.reliable.tx_channel(side, ty);
  // In this test, history entries 1 through 32 are enough for the channel to count as full.
  for (uint32_t n = 1; n <= 32; ++n) channel.history[n] = {};
  ASSERT_TRUE(state.push_tx(route_entry(5, {2})).ok());
  EXPECT_EQ(popped_priority(state), 5);
  // Only the held entry remains, and pop_tx yields nothing rather than serving it.
  EXPECT_FALSE(state.pop_tx());
  // Freeing one history slot makes the held priority-10 entry poppable again.
  channel.history.erase(1);
  EXPECT_EQ(popped_priority(state), 10);

  // Evicted for a higher priority under a full budget: counted, and no
  // longer remembered as seen.
  ASSERT_TRUE(state.push_tx(held(waiting)).ok());
  // Setting the budget to the current total leaves no headroom, so the next push can only succeed
  // by evicting something.
  state.memory.max_queue_budget = state.shared_total();
  // The priority-200 push displaces the held priority-10 forward.
  ASSERT_TRUE(state.push_tx(route_entry(200, {1})).ok());
  EXPECT_EQ(state.stats.sides[side].losses(ty).forwards_dropped.value, 1u);
  EXPECT_FALSE(state.recent_ids.contains(waiting.duplicate_key()));
}

// The queue's own limits (here a fixed room for two entries) drop tails too:
// a forward of a reliable frame lost that way is counted like one lost to the
// shared budget; sends of this router's own and unreliable traffic are not.
TEST(RouterQueues, ForwardsOfReliableFramesEvictedByTheQueuesOwnLimitAreCounted) {
  // Both types are registered for destination 3. Only the first is ordered reliable, which decides
  // whether a drop is counted.
  const uint32_t reliable = testing::register_test_type(640, {3}, ReliableMode::Ordered);
  const uint32_t plain = testing::register_test_type(641, {3});
  const uint32_t to3[] = {3};
  struct Case {
    const char* what;
    ItemSource source;
    uint32_t ty;
    bool held;
    uint64_t counted;
  };
  for (const Case& c : std::vector<Case>{
           {"a forward waiting for the history", ItemSource::from_side(0), reliable, true, 1},
           {"a queued forward", ItemSource::from_side(0), reliable, false, 1},
           {"an unreliable forward", ItemSource::from_side(0), plain, false, 0},
           {"a send of this router's own", ItemSource::local(), reliable, false, 0},
       }) {
    // Room for exactly two slots with a grow step of 1.0: by the comment above, this fixes the
    // queue at two entries.
    RouterState state(MemoryConfig{.starting_queue_size = 2 * kRouterTxSlot, .queue_grow_step = 1.0});
    const uint64_t side = 1;
    const RouterItem item(Packet::create(c.ty, to3, "far", 1, next_packet_nonce(), std::vector<uint8_t>{1}).value());
    ASSERT_TRUE(state.recent_ids.push(item.duplicate_key()).ok());
    TxQueueEntry entry(DirectedRequest{c.source, item, side}, true, 10);
    if (c.held) entry.awaits_history = {{side, c.ty}};
    // The third push, at 200, overflows the two-entry room. Of 20 and 10, the priority-10 tail is
    // the one dropped.
    ASSERT_TRUE(state.push_tx(route_entry(20)).ok());
    ASSERT_TRUE(state.push_tx(std::move(entry)).ok());
    ASSERT_TRUE(state.push_tx(route_entry(200)).ok()) << c.what;
    EXPECT_EQ(state.tx_queue.len(), 2u) << c.what;
    EXPECT_EQ(state.stats.sides[side].losses(c.ty).forwards_dropped.value, c.counted) << c.what;
    // Nothing of the type travelled on that side: its traffic shows no entry for it.
    EXPECT_FALSE(state.stats.sides[side].data_types.contains(c.ty)) << c.what;
    // The duplicate key is forgotten only when the drop was counted. For the uncounted cases it
    // stays remembered.
    EXPECT_EQ(state.recent_ids.contains(item.duplicate_key()), c.counted == 0) << c.what;
  }
}

// A queued resend dropped for a more urgent item will not happen: its frame
// (or end-to-end record) must not stay marked as being resent, or neither the
// timer nor the peer's requests would ever send it again.
TEST(RouterQueues, ResendsEvictedFromTheQueueReleaseTheirMarks) {
  const uint32_t ty = testing::register_test_type(642, {3}, ReliableMode::Ordered);
  const uint32_t to3[] = {3};
  const Packet packet = Packet::create(ty, to3, "near", 1, next_packet_nonce(), std::vector<uint8_t>{1}).value();
  const SharedBytes frame = pack_packet_with_reliable(packet, {.seq = 4}).value();
  const uint64_t side = 2;
  const uint64_t record = 77;
  // Both resend kinds run against the same pair of marks. Each case expects only its own mark
  // released and the other left set.
  for (const TxRequest& resend : std::vector<TxRequest>{ForwardRequest{frame, side}, RetransmitRequest{record}}) {
    RouterState state(MemoryConfig{.starting_queue_size = 2 * kRouterTxSlot, .queue_grow_step = 1.0});
    // Sequence 4 is marked requested, matching the seq the frame was packed with.
    state.reliable.tx_channel(side, ty).history[4] = {.frame = frame, .requested = true};
    state.reliable.end_to_end[record] = {.queued = true};
    ASSERT_TRUE(state.push_tx(route_entry(20)).ok());
    // Queued at 10 behind the 20 entry, so the 200 push below evicts this resend.
    ASSERT_TRUE(state.push_tx(TxQueueEntry(TxRequest(resend), true, 10)).ok());
    ASSERT_TRUE(state.push_tx(route_entry(200)).ok());
    const bool forward = std::holds_alternative<ForwardRequest>(resend);
    // A forward resend clears the history slot's requested flag. A retransmit leaves it set and
    // instead clears the end-to-end record's queued flag.
    EXPECT_EQ(state.reliable.tx_channel(side, ty).history.at(4).requested, !forward);
    EXPECT_EQ(state.reliable.end_to_end.at(record).queued, forward);
  }
}

// A directed send's entry is built in its queue slot from its parts: it must
// be the entry a push of the same request, built whole, queues.
TEST(RouterQueues, DirectedEntriesBuiltInPlaceMatchEntriesPushedWhole) {
  // Each case feeds the same source, item, side, priority and decided facts to push_directed_tx
  // and to push_tx.
  const uint32_t ty = testing::register_test_type(643, {3});
  const uint32_t to3[] = {3};
  const Packet packet = Packet::create(ty, to3, "far", 1, next_packet_nonce(), std::vector<uint8_t>{1, 2}).value();
  const RouterItem as_packet(packet);
  const RouterItem as_frame(pack_packet(packet).value());
  const DecidedTypeFacts decided{.ty = ty, .reliable = ReliableMode::None, .heartbeat = true, .priority = 7};
  struct Case {
    const char* what;
    ItemSource source;
    const RouterItem* item;
    std::optional<DecidedTypeFacts> decided;
  };
  for (const Case& c : std::vector<Case>{
           {"a forwarded frame with the facts it was decided with", ItemSource::from_side(2), &as_frame, decided},
           {"a forwarded frame without them", ItemSource::from_side(2), &as_frame, std::nullopt},
           {"a packet of this router's own", ItemSource::local(), &as_packet, std::nullopt},
       }) {
    const uint64_t side = 1;
    const uint8_t priority = 40;
    RouterState in_place(MemoryConfig{});
    ASSERT_TRUE(in_place.push_directed_tx(c.source, *c.item, side, priority, c.decided).ok()) << c.what;
    RouterState whole(MemoryConfig{});
    TxQueueEntry entry(DirectedRequest{c.source, *c.item, side}, true, priority);
    entry.decided = c.decided;
    ASSERT_TRUE(whole.push_tx(std::move(entry)).ok()) << c.what;
    // Equal used_bytes shows the entry built in place is charged the same cost as the whole one.
    EXPECT_EQ(in_place.tx_queue.used_bytes(), whole.tx_queue.used_bytes()) << c.what;

    const std::optional<TxQueueEntry> built = in_place.pop_tx();
    const std::optional<TxQueueEntry> pushed = whole.pop_tx();
    ASSERT_TRUE(built && pushed) << c.what;
    const auto* a = std::get_if<DirectedRequest>(&built->request);
    const auto* b = std::get_if<DirectedRequest>(&pushed->request);
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_EQ(a->source, b->source) << c.what;
    EXPECT_EQ(a->side, b->side) << c.what;
    EXPECT_EQ(a->timesync_turn_spent, b->timesync_turn_spent) << c.what;
    // Items are compared by kind and item_id rather than by content.
    EXPECT_EQ(a->item.is_packet(), b->item.is_packet()) << c.what;
    EXPECT_EQ(a->item.item_id(), b->item.item_id()) << c.what;
    EXPECT_EQ(built->skip_local, pushed->skip_local) << c.what;
    EXPECT_EQ(built->priority, pushed->priority) << c.what;
    EXPECT_EQ(built->awaits_history, pushed->awaits_history) << c.what;
    ASSERT_EQ(built->decided.has_value(), pushed->decided.has_value()) << c.what;
    if (built->decided) {
      EXPECT_EQ(built->decided->ty, pushed->decided->ty) << c.what;
      EXPECT_EQ(built->decided->reliable, pushed->decided->reliable) << c.what;
      EXPECT_EQ(built->decided->heartbeat, pushed->decided->heartbeat) << c.what;
      EXPECT_EQ(built->decided->priority, pushed->decided->priority) << c.what;
    }
  }
}

// Discovery entries at priority 255 replace an earlier one only when side, type and sender all
// match.
TEST(RouterQueues, DiscoveryPacketsForOneSideCoalesce) {
  RouterState state(MemoryConfig{});
  const uint32_t to201[] = {201};
  const auto discovery = [&](uint32_t ty, std::string sender, uint8_t payload, uint64_t side) {
    auto packet = Packet::create(ty, to201, sender, 1, 1, std::vector<uint8_t>{payload}).value();
    return TxQueueEntry(DirectedRequest{ItemSource::local(), RouterItem(packet), side}, false, 255);
  };
  ASSERT_TRUE(state.push_tx(discovery(8, "n", 1, 1)).ok());
  ASSERT_TRUE(state.push_tx(discovery(8, "n", 2, 2)).ok());  // other side: stays
  ASSERT_TRUE(state.push_tx(discovery(9, "n", 3, 1)).ok());  // other type: stays
  ASSERT_TRUE(state.push_tx(discovery(8, "m", 4, 1)).ok());  // other sender: stays
  // Only the first push matches on all three, so it is dropped.
  ASSERT_TRUE(state.push_tx(discovery(8, "n", 5, 1)).ok());  // replaces the first
  std::vector<uint8_t> payloads;
  while (auto entry = state.pop_tx()) {
    payloads.push_back(std::get<DirectedRequest>(entry->request).item.packet().payload()[0]);
  }
  // Payload 1 is gone. Payload 5 comes out last, after 2, 3 and 4, so the replacement is served in
  // its own arrival position, not the replaced entry's.
  EXPECT_EQ(payloads, (std::vector<uint8_t>{2, 3, 4, 5}));
}

TEST(RouterQueues, SharedBudgetEvictsLowerTails) {
  // Registered types add to the shared total, so they are registered before base is measured.
  // Otherwise the budget below would be too small.
  for (uint8_t p : {90, 100, 120, 150}) testing::sample_type(p);  // the registry counts too: fill it first
  RouterState probe(MemoryConfig{});
  const uint64_t base = probe.shared_total();  // ring, schema and nothing else
  const uint64_t entry = tx_entry_cost(route_entry(100));
  // The received item is a little larger than a transmit entry.
  const RouterItem received(sample_packet(100, std::vector<uint8_t>(10)));
  const uint64_t rx_cost = item_cost(received);
  ASSERT_GT(rx_cost, entry);
  // Room for exactly two transmit entries and one receive item besides the base.
  RouterState state(MemoryConfig{.max_queue_budget = base + 2 * entry + rx_cost});
  ASSERT_TRUE(state.push_tx(route_entry(100)).ok());
  ASSERT_TRUE(state.push_rx({ItemSource::from_side(1), received, 100}).ok());
  ASSERT_TRUE(state.push_tx(route_entry(120)).ok());
  EXPECT_EQ(state.shared_total(), state.memory.max_queue_budget);  // inclusive

  // Equal tails (100 and 100): the receive queue's goes first.
  ASSERT_TRUE(state.push_tx(route_entry(150)).ok());
  EXPECT_TRUE(state.rx_queue.empty());
  EXPECT_EQ(state.tx_queue.len(), 3u);
  // A tail of higher priority stays; one of equal priority (not 254) yields.
  EXPECT_EQ(state.push_tx(route_entry(90)).error(), TelemetryError::io("shared priority queue saturated"));
  // An equal-priority 100 does displace the queued 100, and the newcomer ends up at the back.
  ASSERT_TRUE(state.push_tx(route_entry(100)).ok());
  EXPECT_EQ(state.tx_queue.back().priority, 100);
  // An item larger than the whole budget is rejected as too large, even at priority 255.
  EXPECT_EQ(state.admit_shared_budget(state.memory.max_queue_budget + 1, 255).error(),
            TelemetryError::packet_too_large("Item exceeds maximum shared queue budget"));
}

TEST(RouterQueues, PriorityTwoFiftyFourNeverEvictsItsEqual) {
  for (uint8_t p : {254, 255}) testing::sample_type(p);
  RouterState probe(MemoryConfig{});
  const uint64_t entry = tx_entry_cost(route_entry(254));
  // The budget leaves room for exactly one entry beyond the probe's fixed total.
  RouterState state(MemoryConfig{.max_queue_budget = probe.shared_total() + entry});
  ASSERT_TRUE(state.push_tx(route_entry(254)).ok());
  EXPECT_EQ(state.push_tx(route_entry(254, {2})).error(), TelemetryError::io("shared priority queue saturated"));
  // A 255 still evicts the queued 254, leaving one entry of priority 255.
  EXPECT_TRUE(state.push_tx(route_entry(255, {3})).ok());
  EXPECT_EQ(state.tx_queue.len(), 1u);
  EXPECT_EQ(state.tx_queue.front().priority, 255);
}

TEST(RouterQueues, TopologyIsEvictedOldestFirstWithAWarning) {
  RouterState probe(MemoryConfig{});
  // Three identical routes cannot all fit in 400 bytes, so two must go.
  RouterState state(MemoryConfig{.max_queue_budget = probe.shared_total() + 400});  // one record of 332 fits
  for (uint64_t side : {1u, 2u, 3u}) {
    SideTopology route;
    // Side 2 has the smallest last_seen_ms, making it the oldest; sides 1 and 3 tie at 10.
    route.last_seen_ms = side == 2 ? 5 : 10;
    route.announcers["peer"] = AnnouncerEntry{.reachable_endpoint_ids = {3, 4}};
    state.discovery.routes[side] = route;
  }
  ::testing::internal::CaptureStderr();
  // The returned total is checked against the budget after eviction.
  const uint64_t total = state.evict_topology_over_budget();
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_LE(total, state.memory.max_queue_budget);
  ASSERT_EQ(state.discovery.routes.size(), 1u);
  EXPECT_TRUE(state.discovery.routes.contains(3));  // 2 (oldest) then 1 (first of the equals) went
  const std::string line = "vorlnet queue budget warning: topology route evicted because shared queue budget is full\n";
  // One warning line is written to stderr per evicted route, so two evictions give the line twice.
  EXPECT_EQ(warnings, line + line);
}

TEST(RouterQueues, TopologyEstimate) {
  TopologyTable routes;
  SideTopology route;
  route.reachable_endpoint_ids = {1, 2};
  route.reachable_network_variables = {9};
  route.requested_network_variables = {{9, 1}};
  route.reachable_timesync_sources = {"gps"};
  AnnouncerEntry announcer;
  announcer.reachable_endpoint_ids = {1};
  announcer.address_endpoint_ids = {1, 2};
  announcer.reachable_network_variables = {9};
  announcer.reachable_timesync_sources = {"gps"};
  announcer.address_timesync_sources = {"ntp"};
  announcer.routers = {TopologyBoard{"board", {1, 2, 3}, {"gps"}, {"x", "yz"}}};
  route.announcers["peer"] = announcer;
  routes[0] = route;
  // The route record's terms sum to 163.
  const uint64_t record = 136 + 8 + 4 + 12 + 3;
  // The announcer entry's terms sum to 233, so the estimate must be 163 + 233 = 396.
  const uint64_t entry = 184 + 4 + 4 + 8 + 4 + 3 + 3 + (5 + 12 + 3 + 3);
  EXPECT_EQ(topology_estimated_bytes(routes), record + entry);
}

}  // namespace
}  // namespace vorl
