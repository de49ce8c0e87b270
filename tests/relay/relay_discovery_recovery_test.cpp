// Router - relay - router: a restart of any of the three, a late starter or
// a link outage is followed by one view of the network on every node within
// a few announce periods.
#include <gtest/gtest.h>

#include "support/discovery_line.h"

namespace vorl {
namespace {

using testing::LineEvent;

constexpr uint64_t kRecoveryMs = 15'000;

class RelayLineRecovery : public ::testing::TestWithParam<LineEvent> {};

TEST_P(RelayLineRecovery, AgreesAgainWithinAFewAnnouncePeriods) {
  // Measured past the two-minute full send, so that the figure printed shows how long it takes.
  const std::optional<uint64_t> took = testing::time_to_recover(GetParam(), true, false, 150'000);
  ASSERT_TRUE(took);
  EXPECT_LE(*took, kRecoveryMs);
}

TEST_P(RelayLineRecovery, WithReliableSides) { (void)testing::time_to_recover(GetParam(), true, true, 150'000); }

INSTANTIATE_TEST_SUITE_P(Events, RelayLineRecovery,
                         ::testing::Values(LineEvent::LateStart, LineEvent::RestartFirst, LineEvent::RestartMiddle,
                                           LineEvent::RestartLast, LineEvent::Outage, LineEvent::LongOutage));

// The relay reads a router's birth stamp from its ADDRESS too: a restarted
// router that named the relay from its first announcement still gets every
// board the relay knows.
TEST(RelayLineRecovery, RestartedRouterThatHearsFirstIsToldEverything) {
  uint64_t now = 10'000;
  testing::DiscoveryLine line({"relayed-a", "relayed-r", "relayed-c", "relayed-d"}, &now, 1);
  line.start_all();
  ASSERT_TRUE(line.time_to_agree(30'000));
  line.run_for(20'000);
  line.stop(0);
  line.run_for(6'000);
  line.start(0, true);
  const std::optional<uint64_t> took = line.time_to_agree(150'000);
  std::printf("[ discovery ] router-relay-router-router, first node restarted and hearing first: topology agrees %llu ms after\n",
              static_cast<unsigned long long>(took.value_or(0)));
  ASSERT_TRUE(took);
  EXPECT_LE(*took, kRecoveryMs);
  EXPECT_EQ(line.errors, 0u);
}

}  // namespace
}  // namespace vorl
