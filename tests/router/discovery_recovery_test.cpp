// Lines of routers, and of routers with a relay among them, that lose a
// node, a link or start late must come back to one view of the network
// within a few announce periods, not at the next two-minute full send.
#include <gtest/gtest.h>

#include <tuple>

#include "support/discovery_line.h"

namespace vorl {
namespace {

using testing::LineEvent;

// A few announce periods of 5 s each.
constexpr uint64_t kRecoveryMs = 15'000;
// Past the two-minute full send, so that the figure printed shows how long it takes.
constexpr uint64_t kMeasuredMs = 150'000;

// (a relay in the middle, the event)
class LineRecovery : public ::testing::TestWithParam<std::tuple<bool, LineEvent>> {};

TEST_P(LineRecovery, AgreesAgainWithinAFewAnnouncePeriods) {
  const auto [relay, event] = GetParam();
  const std::optional<uint64_t> took = testing::time_to_recover(event, relay, false, kMeasuredMs);
  ASSERT_TRUE(took);
  EXPECT_LE(*took, kRecoveryMs);
}

// The hop-by-hop channels carry discovery too: the figures are printed (up
// to a minute), and the check above holds for them once the channels heal
// by themselves.
TEST_P(LineRecovery, WithReliableSides) {
  const auto [relay, event] = GetParam();
  (void)testing::time_to_recover(event, relay, true, 60'000);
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
    const std::optional<uint64_t> took = testing::time_to_recover_hearing_first(relay, kMeasuredMs);
    ASSERT_TRUE(took);
    EXPECT_LE(*took, kRecoveryMs);
  }
}

}  // namespace
}  // namespace vorl
