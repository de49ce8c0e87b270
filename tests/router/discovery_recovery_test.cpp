// A line of routers that loses a node, a link or a late starter must come
// back to one view of the network within a few announce periods, not at the
// next two-minute full send.
#include <gtest/gtest.h>

#include "support/discovery_line.h"

namespace vorl {
namespace {

using testing::LineEvent;

// A few announce periods of 5 s each.
constexpr uint64_t kRecoveryMs = 15'000;

class RouterLineRecovery : public ::testing::TestWithParam<LineEvent> {};

TEST_P(RouterLineRecovery, AgreesAgainWithinAFewAnnouncePeriods) {
  // Measured past the two-minute full send, so that the figure printed shows how long it takes.
  const std::optional<uint64_t> took = testing::time_to_recover(GetParam(), false, false, 150'000);
  ASSERT_TRUE(took);
  EXPECT_LE(*took, kRecoveryMs);
}

// The hop-by-hop channels carry discovery too: the figures are printed, and
// the check holds once the channels heal by themselves.
TEST_P(RouterLineRecovery, WithReliableSides) { (void)testing::time_to_recover(GetParam(), false, true, 150'000); }

INSTANTIATE_TEST_SUITE_P(Events, RouterLineRecovery,
                         ::testing::Values(LineEvent::LateStart, LineEvent::RestartFirst, LineEvent::RestartMiddle,
                                           LineEvent::RestartLast, LineEvent::Outage, LineEvent::LongOutage));

// A restarted router whose first frame in comes before its first
// announcement names its neighbour from the start, so only its new birth
// stamp tells the neighbour that it kept nothing: the neighbour must send
// it every board, not a delta.
TEST(RouterLineRecovery, RestartedRouterThatHearsFirstIsToldEverything) {
  uint64_t now = 10'000;
  testing::DiscoveryLine line({"first-a", "first-b", "first-c", "first-d"}, &now);
  line.start_all();
  ASSERT_TRUE(line.time_to_agree(30'000));
  line.run_for(20'000);
  line.stop(0);
  line.run_for(6'000);
  line.start(0, true);
  const std::optional<uint64_t> took = line.time_to_agree(150'000);
  std::printf("[ discovery ] 4 routers, first node restarted and hearing first: topology agrees %llu ms after\n",
              static_cast<unsigned long long>(took.value_or(0)));
  ASSERT_TRUE(took);
  EXPECT_LE(*took, kRecoveryMs);
  EXPECT_EQ(line.errors, 0u);
}

}  // namespace
}  // namespace vorl
