/*
 * Calls the helpers that turn router tables and counters into stats records directly, with
 * hand-built inputs and no router. The tests cover the merge of route modes with cursors, the
 * ordering of route tables by source side with the local node last, the transport profile label,
 * the adaptive link block, and fill_side_stats over absent and filled counters.
 */
#include "stats/runtime_stats_gather.h"

#include <gtest/gtest.h>

namespace vorl {
namespace {

// A local Mode enum with fixed numbers. route_mode_stats reports a mode by its number, so {3, 1,
// 5} reads as side 3, mode Weighted (1), cursor 5.
enum class Mode : uint8_t { Fanout = 0, Weighted = 1, Failover = 2 };

TEST(RuntimeStatsGather, ModesAndCursorsMergeWithTheNodeLast) {
  const ItemSource local = ItemSource::local();
  // Modes for the node and for side 3; only side 3 ever turned its cursor,
  // and side 1 turned one without a mode (automatic balancing).
  const std::map<ItemSource, uint64_t> cursors = {{ItemSource::from_side(3), 5}, {ItemSource::from_side(1), 2}};
  const std::map<ItemSource, Mode> modes = {{local, Mode::Failover}, {ItemSource::from_side(3), Mode::Weighted}};
  // Side 1 has a cursor but no mode, so its mode is nullopt. The local node comes last with
  // Failover (2) and cursor 0, since it has no cursor entry.
  EXPECT_EQ(route_mode_stats(cursors, modes),
            (std::vector<RouteModeStats>{{1, std::nullopt, 2}, {3, 1, 5}, {std::nullopt, 2, 0}}));
  EXPECT_TRUE(route_mode_stats(std::map<ItemSource, uint64_t>{}, std::map<ItemSource, Mode>{}).empty());
}

TEST(RuntimeStatsGather, RouteTablesBySourceThenKey) {
  const ItemSource local = ItemSource::local();
  const ItemSource s0 = ItemSource::from_side(0);
  const ItemSource s4 = ItemSource::from_side(4);
  // Ordered by source side ascending with the local node last, then by destination: the local
  // entries for 0 and 1 come after side 4.
  EXPECT_EQ(route_override_stats({{{local, 1}, true}, {{local, 0}, false}, {{s4, 0}, true}, {{s0, 2}, true}}),
            (std::vector<RouteOverrideStats>{{0, 2, true}, {4, 0, true}, {std::nullopt, 0, false},
                                             {std::nullopt, 1, true}}));
  // Within one source, entries are ordered by data type: side 0's type 3 comes before its type 9.
  EXPECT_EQ(typed_route_override_stats({{{local, 9, 0}, true}, {{s0, 9, 1}, false}, {{s0, 3, 2}, true}}),
            (std::vector<TypedRouteOverrideStats>{{0, 3, 2, true}, {0, 9, 1, false}, {std::nullopt, 9, 0, true}}));
  EXPECT_EQ(route_weight_stats({{{local, 2}, 5}, {{s4, 1}, 1}}),
            (std::vector<RouteWeightStats>{{4, 1, 1}, {std::nullopt, 2, 5}}));
  EXPECT_EQ(route_priority_stats({{{s0, 1}, 7}}), (std::vector<RoutePriorityStats>{{0, 1, 7}}));
}

TEST(RuntimeStatsGather, ProfileNamedOnlyWhileFraming) {
  struct Case {
    bool templates;
    uint64_t max_frame_bytes;
    SideTransportProfile code;
    std::string_view label;
  };
  // "canonical" whenever neither templates nor a frame limit is on, whatever the profile code. A
  // Canonical code while framing reads "template".
  for (const Case& c : {Case{false, 0, SideTransportProfile::Ipv6Like, "canonical"},
                        Case{true, 0, SideTransportProfile::Canonical, "template"},
                        Case{false, 64, SideTransportProfile::Canonical, "template"},
                        Case{true, 0, SideTransportProfile::Ipv4Like, "ipv4_like"},
                        Case{false, 64, SideTransportProfile::Ipv6Like, "ipv6_like"}}) {
    SideTransportSettings framing;
    framing.header_template_enabled = c.templates;
    framing.max_frame_bytes = c.max_frame_bytes;
    framing.side_transport_profile = c.code;
    EXPECT_EQ(side_transport_profile_label(framing), c.label);
  }
}

TEST(RuntimeStatsGather, LinkBlock) {
  // A null link gives the default AdaptiveStats, whose capacity, headroom and weight are 1, not 0.
  EXPECT_EQ(adaptive_stats(nullptr, 5000), AdaptiveStats{});
  const AdaptiveStats none = adaptive_stats(nullptr, 5000);
  EXPECT_EQ(none.estimated_capacity_bps, 1u);
  EXPECT_EQ(none.available_headroom_bps, 1u);
  EXPECT_EQ(none.effective_weight, 1u);

  // 500 bytes over 100 ms, then 100 bytes in no time, 400 ms later.
  SideLinkEstimate link;
  // A zero span counts as 1 ms: the second sample gives 100 bytes * 1000 = 100000 B/s, the first
  // 500 * 1000 / 100 = 5000.
  link.note_sample(500, 1000, 1100);
  link.note_sample(100, 1500, 1500);
  const AdaptiveStats a = adaptive_stats(&link, 2100);
  // The estimate moves 5/8 toward the new rate: (5 * 100000 + 3 * 5000) / 8 = 64375.
  EXPECT_EQ(a.estimated_capacity_bps, (5 * 100000 + 3 * 5000) / 8);
  EXPECT_EQ(a.peak_capacity_bps, 100000u);
  EXPECT_EQ(a.current_usage_bps, 600u * 1000 / 1000);  // window opened at 1100
  EXPECT_EQ(a.peak_usage_bps, 500u * 1000);
  // Headroom is peak capacity minus current usage, not the estimate minus usage.
  EXPECT_EQ(a.available_headroom_bps, 100000u - 600);
  EXPECT_EQ(a.effective_weight, 100000u - 600);
  EXPECT_EQ(a.last_observed_ms, 1500u);
  EXPECT_EQ(a.sample_count, 2u);
  // A clock behind the window start reads as no time passed.
  EXPECT_EQ(adaptive_stats(&link, 900).current_usage_bps, 600u * 1000);
}

TEST(RuntimeStatsGather, MissingEntriesReadAsEmpty) {
  SideStats side;
  // With every pointer null, the figures are zero, the overhead bounds unset, no data types, and
  // the default template cap.
  fill_side_stats(side, SideTransportSettings{}, nullptr, nullptr, nullptr, 10);
  EXPECT_EQ(side.tx_packets, 0u);
  EXPECT_FALSE(side.side_transport_min_compact_overhead_bytes);
  EXPECT_TRUE(side.data_types.empty());
  EXPECT_EQ(side.max_side_transport_templates, kDefaultSideTemplates);

  SideCounters counters;
  // type() creates entries on first use; the output is ordered by data type, so 4 comes before 30.
  counters.type(30).tx_packets.add(2);
  counters.type(4).handler_failures.add();
  counters.local_delivery_packets.add(7);
  // The overhead bounds are the minimum and maximum of the noted values, 4 and 9.
  counters.transport.note_compact_overhead(9);
  counters.transport.note_compact_overhead(4);
  SideTemplateCache templates;
  // The one entered template counts as a tx template; the rx count stays 0.
  templates.enter(11, {.id = 1});
  SideStats filled;
  fill_side_stats(filled, SideTransportSettings{}, &counters, &templates, nullptr, 10);
  EXPECT_EQ(filled.local_delivery_packets, 7u);
  EXPECT_EQ(filled.side_transport_min_compact_overhead_bytes, 4u);
  EXPECT_EQ(filled.side_transport_max_compact_overhead_bytes, 9u);
  EXPECT_EQ(filled.side_transport_tx_template_count, 1u);
  EXPECT_EQ(filled.side_transport_rx_template_count, 0u);
  ASSERT_EQ(filled.data_types.size(), 2u);
  EXPECT_EQ(filled.data_types[0], (DataTypeStats{.data_type = 4, .handler_failures = 1}));
  EXPECT_EQ(filled.data_types[1], (DataTypeStats{.data_type = 30, .tx_packets = 2}));
}

}  // namespace
}  // namespace vorl
