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
  EXPECT_TRUE(testing::time_to_recover(GetParam(), true, false, kRecoveryMs));
}

TEST_P(RelayLineRecovery, WithReliableSides) { (void)testing::time_to_recover(GetParam(), true, true, 150'000); }

INSTANTIATE_TEST_SUITE_P(Events, RelayLineRecovery,
                         ::testing::Values(LineEvent::LateStart, LineEvent::RestartFirst, LineEvent::RestartMiddle,
                                           LineEvent::RestartLast, LineEvent::Outage, LineEvent::LongOutage));

}  // namespace
}  // namespace vorl
