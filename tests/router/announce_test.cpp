/*
 * Checks two discovery sends on a router with a held clock. A leave is framed at once on every
 * side, addressed to the discovery endpoint, with the router's name and the clock's time. A forced
 * announcement doubles the announce interval only once the router has a side. Frames are kept by a
 * capturing callback, and the interval is read from router state through the test seam.
 */
#include <gtest/gtest.h>

#include <vector>

#include "config/builtin_schema.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace vorl::testing {
namespace {

// The callback holds `frames` by reference, so the vector must outlive the router it is given to.
SideTx keep_frames(std::vector<SharedBytes>& frames) {
  return std::make_shared<const PackedSideTx>([&frames](const SharedBytes& frame) {
    frames.push_back(frame);
    return Result<void>();
  });
}

// Reads the interval straight from the router's discovery state, which the public interface does
// not report.
uint64_t announce_interval(Router& router) {
  return RouterTestSeam::with_state(router,
                                    [](RouterState& state) { return state.discovery.current_announce_interval_ms; });
}

TEST(AnnounceTest, LeaveGoesOutAtOnceOnEverySide) {
  uint64_t now = 5000;
  auto router = make_router(named("leaver"), &now);
  ASSERT_TRUE(router->announce_leave().ok());  // no side: nothing to tell
  std::vector<SharedBytes> first, second;
  router->add_side("a", keep_frames(first), false);
  router->add_side("b", keep_frames(second), false);
  ASSERT_TRUE(router->announce_leave().ok());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Only the header is decoded; the payload of the leave is not checked.
  auto header = unpack_header(first[0].span());
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->ty, kDiscoveryLeaveType);
  EXPECT_EQ(std::vector<uint32_t>(header->endpoints.span().begin(), header->endpoints.span().end()),
            std::vector<uint32_t>{kDiscoveryEndpoint});
  EXPECT_EQ(header->sender.str(), "leaver");
  EXPECT_EQ(header->timestamp_ms, 5000u);
}

TEST(AnnounceTest, ForcedAnnouncementAdvancesTheScheduleOnlyWithASide) {
  uint64_t now = 1000;
  auto router = make_router(named("announcer"), &now);
  const uint64_t initial = announce_interval(*router);
  // With no side the forced announcement goes nowhere and the interval stays as it was.
  ASSERT_TRUE(router->announce_discovery(true, false).ok());
  EXPECT_EQ(announce_interval(*router), initial);
  std::vector<SharedBytes> frames;
  router->add_side("a", keep_frames(frames), false);
  ASSERT_TRUE(router->announce_discovery(true, false).ok());
  // One forced announcement with a side doubles the interval, e.g. 250 becomes 500.
  EXPECT_EQ(announce_interval(*router), 2 * initial);
}

}  // namespace
}  // namespace vorl::testing
