// Lines of routers, and of routers with a relay among them, that lose a
// node, a link or start late must come back to one view of the network
// within a few announce periods, not at the next two-minute full send.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/sim_network.h"

namespace vorl {
namespace {

using testing::sim::SimNetwork;

// A few announce periods of 5 s each.
constexpr uint64_t kRecoveryMs = 15'000;
// Past the two-minute full send, so that the figure printed shows how long it takes.
constexpr uint64_t kMeasuredMs = 150'000;

// The events a deployed network meets, each followed by a measure of how
// long its nodes take to agree on the whole network again.
enum class LineEvent { LateStart, RestartFirst, RestartMiddle, RestartLast, Outage, LongOutage };

const char* event_name(LineEvent event) {
  switch (event) {
    case LineEvent::LateStart: return "last node started 6 s late";
    case LineEvent::RestartFirst: return "first node restarted";
    case LineEvent::RestartMiddle: return "middle node restarted";
    case LineEvent::RestartLast: return "last node restarted";
    case LineEvent::Outage: return "20 s outage of the last link";
    case LineEvent::LongOutage: return "45 s outage of the last link";
  }
  return "";
}

// Nodes `tag`-a, -b, ... in a line on clean wires, finding each other by
// discovery alone; the one at `relay_at` is a relay. Node i is net node i,
// and wire i joins it to node i + 1.
void build_line(SimNetwork& net, const std::string& tag, size_t count, size_t relay_at, bool hop_by_hop) {
  static int run = 0;
  const std::string prefix = tag + std::to_string(++run) + "-";
  testing::sim::WireOptions wire = testing::sim::clean();
  wire.hop_by_hop = hop_by_hop;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = prefix + static_cast<char>('a' + i);
    if (i == relay_at) {
      net.add_relay(name);
    } else {
      net.add_router(name);
    }
    if (i > 0) net.link({i - 1, i}, wire);
  }
}

// Steps until every node agrees, up to `limit_ms`: the time it took, or
// nothing when they still disagree.
std::optional<uint64_t> time_to_agree(SimNetwork& net, uint64_t limit_ms) {
  const uint64_t start = net.now();
  while (!net.discovery_disagreement().empty()) {
    if (net.now() - start >= limit_ms) return std::nullopt;
    net.step();
  }
  return net.now() - start;
}

// The line agrees, then runs a while before its event.
void settle(SimNetwork& net) {
  EXPECT_TRUE(time_to_agree(net, 30'000)) << "the line never agreed in the first place";
  net.run_for(20'000);
}

// After the event: the time until every node agrees, up to `limit_ms`,
// with no node having failed a frame or a periodic on the way.
std::optional<uint64_t> measure(SimNetwork& net, uint64_t limit_ms) {
  const std::optional<uint64_t> took = time_to_agree(net, limit_ms);
  EXPECT_EQ(net.receive_errors + net.periodic_errors, 0u);
  return took;
}

// Three nodes in a line (a relay in the middle when `relay_in_middle`): the
// event, then the time from its end until every node agrees, up to
// `limit_ms`. Prints the figure.
std::optional<uint64_t> time_to_recover(LineEvent event, bool relay_in_middle, bool reliable, uint64_t limit_ms) {
  SimNetwork net(1, 10'000);
  build_line(net, "line", 3, relay_in_middle ? 1 : SIZE_MAX, reliable);
  if (event == LineEvent::LateStart) {
    net.stop(2);
    net.run_for(6'000);
    net.start(2);
  } else {
    settle(net);
    if (event == LineEvent::Outage || event == LineEvent::LongOutage) {
      // Past the freshness window the nodes on either side forget each other.
      net.set_outage(1, true);
      net.run_for(event == LineEvent::Outage ? 20'000 : 45'000);
      net.set_outage(1, false);
    } else {
      const size_t node = event == LineEvent::RestartFirst ? 0 : event == LineEvent::RestartMiddle ? 1 : 2;
      net.stop(node);
      net.run_for(6'000);
      net.start(node);
    }
  }
  const std::optional<uint64_t> took = measure(net, limit_ms);
  std::printf("[ discovery ] %s, %s, hop-by-hop reliability %s: ",
              relay_in_middle ? "router-relay-router" : "3 routers", event_name(event), reliable ? "on" : "off");
  if (took) {
    std::printf("topology agrees %llu ms after the event\n", static_cast<unsigned long long>(*took));
  } else {
    std::printf("topology still disagrees %llu ms after the event: %s\n", static_cast<unsigned long long>(limit_ms),
                net.discovery_disagreement().c_str());
  }
  return took;
}

// Four nodes in a line (a relay second when `relay_second`): the first is
// restarted and hears its neighbour before it first announces, so its
// first announcement already names the neighbour. The time until every node
// agrees, up to `limit_ms`. Prints the figure.
std::optional<uint64_t> time_to_recover_hearing_first(bool relay_second, uint64_t limit_ms) {
  SimNetwork net(1, 10'000);
  build_line(net, "heard", 4, relay_second ? 1 : SIZE_MAX, false);
  settle(net);
  net.stop(0);
  net.run_for(6'000);
  net.start_hearing_first(0);
  const std::optional<uint64_t> took = measure(net, limit_ms);
  std::printf("[ discovery ] %s, first node restarted, hearing before it announces: topology %s %llu ms after%s%s\n",
              relay_second ? "router-relay-router-router" : "4 routers", took ? "agrees" : "still disagrees",
              static_cast<unsigned long long>(took.value_or(limit_ms)), took ? "" : ": ",
              took ? "" : net.discovery_disagreement().c_str());
  return took;
}

// (a relay in the middle, the event)
class LineRecovery : public ::testing::TestWithParam<std::tuple<bool, LineEvent>> {};

TEST_P(LineRecovery, AgreesAgainWithinAFewAnnouncePeriods) {
  const auto [relay, event] = GetParam();
  const std::optional<uint64_t> took = time_to_recover(event, relay, false, kMeasuredMs);
  ASSERT_TRUE(took);
  EXPECT_LE(*took, kRecoveryMs);
}

// The hop-by-hop channels carry discovery too and heal by themselves: the
// line agrees again within the same few announce periods (the figure is
// measured up to a minute).
TEST_P(LineRecovery, WithReliableSides) {
  const auto [relay, event] = GetParam();
  const std::optional<uint64_t> took = time_to_recover(event, relay, true, 60'000);
  ASSERT_TRUE(took);
  EXPECT_LE(*took, kRecoveryMs);
}

INSTANTIATE_TEST_SUITE_P(Events, LineRecovery,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(LineEvent::LateStart, LineEvent::RestartFirst,
                                                              LineEvent::RestartMiddle, LineEvent::RestartLast,
                                                              LineEvent::Outage, LineEvent::LongOutage)));

// Only the new birth stamp in its ADDRESS tells the neighbour, router or
// relay, that the restarted router kept nothing: the neighbour must send it
// every board, not a delta.
TEST(LineRecovery, RestartedRouterThatHearsFirstIsToldEverything) {
  for (const bool relay : {false, true}) {
    const std::optional<uint64_t> took = time_to_recover_hearing_first(relay, kMeasuredMs);
    ASSERT_TRUE(took);
    EXPECT_LE(*took, kRecoveryMs);
  }
}

}  // namespace
}  // namespace vorl
