/*
 * Tests `RouterState::apply_route_mode` and the link estimates behind automatic balancing. `picks`
 * drives repeated selections so that the per-source cursor in `routes.cursors` can be checked
 * after weighted, failover, fanout and balanced choices. The `SideLinkEstimate` checks trace the
 * smoothing, peak and usage-window arithmetic with worked numbers. The `KeptLinkEstimate` checks
 * show that a kept entry always looks up in the table it is handed.
 */
#include <gtest/gtest.h>

#include "router/router_state.h"
#include "stats/link_estimate.h"

namespace vorl {
namespace {

// A state with sides 0 to 7 in use.
RouterState state_with_sides() {
  // Eight sides whose transmit callback accepts every packet, so sides 0 to 7 all exist for
  // selection.
  RouterState state(MemoryConfig{});
  for (int i = 0; i < 8; ++i) {
    state.sides.emplace_back(
        Side{.tx = std::make_shared<const PacketSideTx>([](const Packet&) -> Result<void> { return {}; })});
  }
  return state;
}

// Records the first chosen side of each call, or UINT64_MAX when nothing was chosen; the calls
// share the state, so each one sees the cursor the one before it left.
std::vector<uint64_t> picks(RouterState& state, ItemSource source, std::vector<uint64_t> sides, bool balance, int n,
                            uint64_t now = 0) {
  std::vector<uint64_t> out;
  for (int i = 0; i < n; ++i) {
    const auto chosen = state.apply_route_mode(source, sides, balance, now);
    out.push_back(chosen.empty() ? UINT64_MAX : chosen.front());
  }
  return out;
}

const ItemSource kLocal = ItemSource::local();

TEST(RouteMode, WeightedRoundRobin) {
  RouterState state = state_with_sides();
  state.routes.modes[kLocal] = RouteSelectionMode::Weighted;
  state.routes.weights[{kLocal, 2}] = 1;
  state.routes.weights[{kLocal, 5}] = 3;
  // Sides are ordered 2, 5 whatever the input order, and the cycle has length 1 + 3: slot 0 is
  // side 2, slots 1 to 3 are side 5.
  EXPECT_EQ(picks(state, kLocal, {5, 2}, false, 9), (std::vector<uint64_t>{2, 5, 5, 5, 2, 5, 5, 5, 2}));
  // The cursor counts selections (nine picks, 9), not cycles.
  EXPECT_EQ(state.routes.cursors[kLocal], 9u);

  state.routes.weights[{kLocal, 2}] = 0;
  state.routes.weights[{kLocal, 5}] = 0;
  state.routes.cursors.clear();
  EXPECT_TRUE(state.apply_route_mode(kLocal, {2, 5}, false, 0).empty());
  EXPECT_FALSE(state.routes.cursors.contains(kLocal));  // untouched

  // Default weights take the sides in turn; a single side is never reduced.
  RouterState plain = state_with_sides();
  plain.routes.modes[kLocal] = RouteSelectionMode::Weighted;
  // With no weights each side counts 1, and the sides are visited by ascending id, not in the
  // order given.
  EXPECT_EQ(picks(plain, kLocal, {1, 3, 2}, false, 4), (std::vector<uint64_t>{1, 2, 3, 1}));
  plain.routes.cursors.clear();
  EXPECT_EQ(plain.apply_route_mode(kLocal, {4}, false, 0), std::vector<uint64_t>{4});
  EXPECT_FALSE(plain.routes.cursors.contains(kLocal));
}

TEST(RouteMode, QueriesLeaveTheCursorAlone) {
  RouterState state = state_with_sides();
  state.routes.modes[kLocal] = RouteSelectionMode::Weighted;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(state.apply_route_mode(kLocal, {1, 2}, false, 0, false), std::vector<uint64_t>{1});
  EXPECT_FALSE(state.routes.cursors.contains(kLocal));
  // The queries above left no trace, so real picks start at side 1.
  EXPECT_EQ(picks(state, kLocal, {1, 2}, false, 2), (std::vector<uint64_t>{1, 2}));
}

TEST(RouteMode, FailoverAndFanout) {
  RouterState state = state_with_sides();
  EXPECT_EQ(state.apply_route_mode(kLocal, {3, 1}, false, 0), (std::vector<uint64_t>{3, 1}));  // no mode
  state.routes.modes[kLocal] = RouteSelectionMode::Failover;
  EXPECT_EQ(state.apply_route_mode(kLocal, {7, 4, 1}, false, 0), std::vector<uint64_t>{1});  // lowest id
  state.routes.priorities[{kLocal, 1}] = 5;
  state.routes.priorities[{kLocal, 4}] = 2;
  state.routes.priorities[{kLocal, 7}] = 2;
  // The lowest priority value wins: sides 4 and 7 tie at 2, and the lower id, 4, breaks the tie;
  // side 1's 5 loses.
  EXPECT_EQ(state.apply_route_mode(kLocal, {7, 4, 1}, false, 0), std::vector<uint64_t>{4});
  state.routes.modes[kLocal] = RouteSelectionMode::Fanout;
  EXPECT_EQ(state.apply_route_mode(kLocal, {7, 4, 1}, true, 0), (std::vector<uint64_t>{7, 4, 1}));
}

TEST(RouteMode, AutomaticBalancing) {
  RouterState state = state_with_sides();
  state.link_estimates[2].note_sample(1000, 0, 1000);
  // Side 2 has a sample and side 1 has none, so the unprobed side wins every time; the cursor
  // still advances.
  EXPECT_EQ(picks(state, kLocal, {1, 2}, true, 3), (std::vector<uint64_t>{1, 1, 1}));  // the unprobed side first
  EXPECT_EQ(state.routes.cursors[kLocal], 3u);

  RouterState measured = state_with_sides();
  measured.link_estimates[1].estimated_capacity_bps = 3000;
  measured.link_estimates[2].estimated_capacity_bps = 1000;
  // Capacities 3000 and 1000 give the first 3000 of 4000 picks to side 1 and the last 1000 to side
  // 2, one run per side.
  const std::vector<uint64_t> sequence = picks(measured, kLocal, {1, 2}, true, 4000, 5000);
  EXPECT_EQ(std::count(sequence.begin(), sequence.begin() + 3000, 1), 3000);
  EXPECT_EQ(std::count(sequence.begin() + 3000, sequence.end(), 2), 1000);
}

TEST(LinkEstimate, SmoothingPeaksAndWindows) {
  // A zero duration counts as 1 ms: 100 bytes give 100 * 1000.
  EXPECT_EQ(rate_bps(100, 0), 100000u);
  // The product saturates at UINT64_MAX instead of wrapping.
  EXPECT_EQ(rate_bps(UINT64_MAX, 1), UINT64_MAX);

  SideLinkEstimate e;
  e.note_sample(500, 0, 1000);
  EXPECT_EQ(e.estimated_capacity_bps, 500u);
  EXPECT_EQ(e.last_slow_sample_ms, 1000u);
  e.estimated_capacity_bps = 1000;
  e.note_sample(500, 1000, 2000);
  // A lower sample moves the estimate 1/8 of the way: 1000 - 500/8 = 937 after truncation.
  EXPECT_EQ(e.estimated_capacity_bps, 937u);
  e.estimated_capacity_bps = 1000;
  e.note_sample(2000, 2000, 3000);
  // A higher sample moves it 5/8 of the way: 1000 + 1000 * 5/8 = 1625.
  EXPECT_EQ(e.estimated_capacity_bps, 1625u);
  EXPECT_EQ(e.peak_capacity_bps, 2000u);
  EXPECT_EQ(e.sample_count, 3u);

  SideLinkEstimate w;
  w.note_sample(1000, 100, 100);
  EXPECT_EQ(w.peak_usage_bps, 1000000u);
  w.note_sample(1000, 400, 500);
  EXPECT_EQ(w.usage_window_bytes, 2000u);
  // The window opened at 100, so 2000 bytes over 400 ms give 5000 per second.
  EXPECT_EQ(w.current_usage_bps(500), 5000u);
  w.note_sample(10, 1100, 1101);  // 1001 ms after the window's start: a new window
  EXPECT_EQ(w.usage_window_start_ms, 1101u);
  EXPECT_EQ(w.usage_window_bytes, 10u);
  // The new window is 0 ms old and counts as 1 ms, so 10 bytes are a usage of 10000, taken off the
  // larger of estimate and peak.
  EXPECT_EQ(w.available_headroom_bps(1101), std::max(w.estimated_capacity_bps, w.peak_capacity_bps) - 10000);
  EXPECT_EQ(SideLinkEstimate{}.effective_weight(0), 1u);
}

TEST(LinkEstimate, KeptEntryNamesItsOwnTable) {
  KeptLinkEstimate::Table table;
  KeptLinkEstimate kept;
  SideLinkEstimate& first = kept.find_or_make(table, 3);
  EXPECT_TRUE(table.contains(3));
  // A second lookup of the same id returns the same entry instead of making another.
  EXPECT_EQ(&kept.find_or_make(table, 3), &first);
  const SideLinkEstimate* other = &kept.find_or_make(table, 4);
  EXPECT_EQ(other, &table.at(4));

  // A copied table with a copied (or assigned) kept entry finds its own entries.
  KeptLinkEstimate::Table copied = table;
  KeptLinkEstimate copied_kept = kept;
  // The copy keeps which id it names but resolves it in the table passed in, here the copied one.
  EXPECT_EQ(&copied_kept.find_or_make(copied, 4), &copied.at(4));
  KeptLinkEstimate assigned;
  (void)assigned.find_or_make(table, 4);
  assigned = kept;
  EXPECT_EQ(&assigned.find_or_make(copied, 4), &copied.at(4));

  kept.forget();
  table.erase(4);
  // After forget and the erase, the lookup makes a fresh entry with no samples and puts it back in
  // the table.
  EXPECT_EQ(kept.find_or_make(table, 4).sample_count, 0u);
  EXPECT_TRUE(table.contains(4));
}

}  // namespace
}  // namespace vorl
