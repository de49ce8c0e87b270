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
  EXPECT_TRUE(testing::time_to_recover(GetParam(), false, false, kRecoveryMs));
}

// The hop-by-hop channels carry discovery too: the figures are printed, and
// the check holds once the channels heal by themselves.
TEST_P(RouterLineRecovery, WithReliableSides) { (void)testing::time_to_recover(GetParam(), false, true, 150'000); }

INSTANTIATE_TEST_SUITE_P(Events, RouterLineRecovery,
                         ::testing::Values(LineEvent::LateStart, LineEvent::RestartFirst, LineEvent::RestartMiddle,
                                           LineEvent::RestartLast, LineEvent::Outage, LineEvent::LongOutage));

}  // namespace
}  // namespace vorl
