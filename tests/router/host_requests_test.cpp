// What a host asks of its router directly: its own packet sent or queued,
// an announcement now, a farewell.
#include <vector>

#include "config/builtin_schema.h"
#include "router_fixture.h"

namespace vorl::testing {
namespace {

// A packet side keeping the types and timestamps it is handed.
struct Seen {
  std::vector<uint32_t> types;
  std::vector<uint64_t> timestamps;
};

SideTx keeping(Seen& seen) {
  return std::make_shared<const PacketSideTx>([&seen](const Packet& packet) {
    seen.types.push_back(packet.ty());
    seen.timestamps.push_back(packet.timestamp_ms());
    return Result<void>();
  });
}

TEST(RouterHostRequests, OwnPacketsAreSentOrQueued) {
  uint64_t now = 100;
  auto router = make_router(named("host"), &now);
  Seen seen;
  router->add_side("out", keeping(seen), false);
  const uint32_t ty = sample_type(40);

  ASSERT_TRUE(router->transmit_message(RouterItem(sample_packet(40, {1}, "host", 5)), true).ok());
  EXPECT_TRUE(std::ranges::find(seen.types, ty) == seen.types.end());
  ASSERT_TRUE(router->process_tx_queue(0).ok());
  EXPECT_EQ(std::ranges::count(seen.types, ty), 1);
  ASSERT_TRUE(router->transmit_message(RouterItem(sample_packet(40, {2}, "host", 6)), false).ok());
  EXPECT_EQ(std::ranges::count(seen.types, ty), 2);
}

TEST(RouterHostRequests, LeaveGoesOutAtOnceWithTheClocksTime) {
  uint64_t now = 4321;
  auto router = make_router(named("leaving"), &now);
  Seen seen;
  router->add_side("out", keeping(seen), false);
  ASSERT_TRUE(router->announce_leave().ok());
  ASSERT_EQ(seen.types.size(), 1u);
  EXPECT_EQ(seen.types[0], kDiscoveryLeaveType);
  EXPECT_EQ(seen.timestamps[0], 4321u);
}

TEST(RouterHostRequests, AnnouncingAdvancesTheScheduleOnlyWithASide) {
  uint64_t now = 1000;
  auto router = make_router(named("announcer"), &now);
  ASSERT_TRUE(router->announce_discovery(true, false).ok());
  EXPECT_EQ(router->export_topology().current_announce_interval_ms, 250u);

  Seen seen;
  router->add_side("out", keeping(seen), false);
  ASSERT_TRUE(router->announce_discovery(true, false).ok());
  TopologySnapshot snapshot = router->export_topology();
  EXPECT_EQ(snapshot.next_announce_ms, 1250u);
  EXPECT_EQ(snapshot.current_announce_interval_ms, 500u);
  ASSERT_TRUE(router->announce_discovery(true, false).ok());
  snapshot = router->export_topology();
  EXPECT_EQ(snapshot.next_announce_ms, 1500u);
  EXPECT_EQ(snapshot.current_announce_interval_ms, 1000u);
}

}  // namespace
}  // namespace vorl::testing
