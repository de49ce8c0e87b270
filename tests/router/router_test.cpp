/*
 * Checks how a router built by the fixture sets itself up and guards its state, reading private
 * state through the test seam. The address record is derived from the name, the address mode and
 * the requested address, and each instance's number feeds the owner hash and birth time. The name
 * is taken from the device identifier at construction, the host clock is the router's time, and a
 * rename follows the address mode. A ring of recent ids reports duplicates. A fault raised while
 * the state lock is held poisons that lock for every later call.
 */
#include "router/router.h"

#include <gtest/gtest.h>

#include "config/device_identifier.h"
#include "packet/node_key.h"
#include "router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::make_router;
using testing::named;

TEST(RouterConstruction, AddressFromTheName) {
  struct Case {
    std::string name;
    uint32_t mode;
    uint32_t requested;
    uint32_t address;
    uint32_t requested_address;
  };
  // The address that ordinary names are expected to fold to, computed the same way the router
  // does, so the table needs no literal hash.
  const uint32_t abc = fold_node_key(node_key("abc"));
  const std::vector<Case> cases = {
      {"@addr:7", 0, 0, 7, 0}, {"@addr:+7", 0, 0, 7, 0}, {"abc", 0, 0, abc, 0},
      {"abc", 0, 99, abc, 0},  {"abc", 1, 0, abc, 0},    {"abc", 2, 0, abc, 0},
      {"abc", 1, 99, 99, 99},  {"abc", 2, 5, 5, 5},      {"@addr:-7", 0, 0, fold_node_key(node_key("@addr:-7")), 0},
  };
  // Expected results as the cases trace them. "@addr:7" and "@addr:+7" give address 7, while
  // "@addr:-7" is hashed like any other name. Mode 0 ignores a requested address. Modes 1 and 2
  // use it only when it is nonzero, so ("abc", 1, 99) gives 99 but ("abc", 1, 0) falls back to the
  // folded key.
  for (const Case& c : cases) {
    RouterConfig config = named(c.name);
    config.address_mode = c.mode;
    config.requested_address = c.requested;
    auto router = make_router(std::move(config));
    const AddressRecord record = RouterTestSeam::address_record(*router);
    SCOPED_TRACE(c.name + " mode " + std::to_string(c.mode));
    EXPECT_EQ(record.address, c.address);
    EXPECT_EQ(record.requested_address, c.requested_address);
    EXPECT_EQ(record.hostname, c.name);
    // At construction the owner hash mixes in the instance number, so two routers with one name
    // still own different hashes.
    EXPECT_EQ(record.owner_hash, node_key(c.name) ^ router->instance());
    EXPECT_EQ(router->sender_id(), c.name);
  }
}

TEST(RouterConstruction, InstancesDifferInBirthAndOwnerNotAddress) {
  uint64_t now = 1234;
  auto a = make_router(named("twin"), &now);
  auto b = make_router(named("twin"), &now);
  EXPECT_NE(a->instance(), b->instance());
  EXPECT_EQ(RouterTestSeam::address_record(*a).address, RouterTestSeam::address_record(*b).address);
  EXPECT_NE(RouterTestSeam::address_record(*a).owner_hash, RouterTestSeam::address_record(*b).owner_hash);
  // Birth is the clock reading scaled by a million plus the instance number, for example 1234
  // gives 1234000000 plus the instance. The updated time is the plain clock reading.
  EXPECT_EQ(RouterTestSeam::address_record(*a).birth_ms, 1234u * 1000000 + a->instance());
  EXPECT_EQ(RouterTestSeam::address_record(*a).updated_ms, 1234u);
}

TEST(RouterConstruction, NameDefaultsToTheDeviceIdentifierAtConstruction) {
  ASSERT_TRUE(device_identifier().set("bench-device").ok());
  auto router = make_router();
  ASSERT_TRUE(device_identifier().set("renamed-later").ok());
  // Only the identifier held at construction counts; a later change to the global identifier
  // leaves the router's name alone.
  EXPECT_EQ(router->sender_id(), "bench-device");
}

TEST(RouterConstruction, HostClockIsTheRoutersTime) {
  uint64_t now = 42;
  auto router = make_router(named("clocked"), &now);
  EXPECT_EQ(router->clock().now_ms(), 42u);
  now = 43;
  EXPECT_EQ(router->clock().now_ms(), 43u);
  // The clock is read through the pointer on each call, and nanoseconds are milliseconds times a
  // million, so 43 gives 43000000.
  EXPECT_EQ(router->clock().now_ns(), 43000000u);
}

TEST(RouterConstruction, ReservedHandlersAreAnInternalFault) {
  const auto handler = [](uint32_t endpoint) {
    return EndpointHandler::for_packets(endpoint, [](const Packet&) -> Result<void> { return {}; });
  };
  // Endpoints 200 and 201 throw wherever they appear in the list, while 202 and 7 are both kept.
  EXPECT_THROW(RouterConfig::from_handlers({handler(200)}), InternalFault);
  EXPECT_THROW(RouterConfig::from_handlers({handler(7), handler(201)}), InternalFault);
  EXPECT_EQ(RouterConfig::from_handlers({handler(202), handler(7)}).handlers->size(), 2u);
}

TEST(RouterConstruction, TimeSyncSettings) {
  RouterConfig config = named("ts");
  config.timesync = TimeSyncConfig{.max_slew_ppm = 1000000};
  // A slew of a million ppm is clamped to 999999, and with no settings the default is 50000.
  EXPECT_EQ(TimeSyncState(config.timesync, "dev").max_slew_ppm(), 999999u);
  EXPECT_EQ(TimeSyncState(std::nullopt, "dev").max_slew_ppm(), 50000u);
  // Time sync being configured gives no network time until some time is set or learned.
  EXPECT_FALSE(make_router(std::move(config))->network_time().has_value());
}

TEST(RouterSenderId, RenamingFollowsTheAddressMode) {
  uint64_t now = 10;
  std::vector<AddressChange> heard;
  RouterConfig config = named("first");
  config.address_listeners = std::make_shared<const std::vector<AddressListener>>(
      std::vector<AddressListener>{[&](const AddressChange& change) -> Result<void> {
        heard.push_back(change);
        // The listener's error is ignored: the rename still completes and the change is still
        // recorded.
        return TelemetryError::generic("ignored");
      }});
  auto router = make_router(std::move(config), &now);
  const uint32_t first_address = RouterTestSeam::address_record(*router).address;
  now = 20;
  router->set_sender_id("second");
  EXPECT_EQ(router->sender_id(), "second");
  const AddressRecord record = RouterTestSeam::address_record(*router);
  EXPECT_EQ(record.address, fold_node_key(node_key("second")));
  // A rename drops the instance number from the owner hash, unlike construction.
  EXPECT_EQ(record.owner_hash, node_key("second"));  // without the instance number
  EXPECT_EQ(record.updated_ms, 20u);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].previous_hostname, "first");
  EXPECT_EQ(heard[0].previous_address, first_address);
  EXPECT_EQ(heard[0].hostname, "second");
  EXPECT_EQ(heard[0].reason, 0);
  RouterTestSeam::with_state(*router, [&](RouterState& state) {
    EXPECT_FALSE(state.address.hostname_table().contains("first"));
    EXPECT_TRUE(state.address.hostname_table().contains("second"));
    EXPECT_EQ(state.address.address_table().at(record.address).hostname, "second");
    // A rename sets the next announcement to the current time, 20, so the new name is announced on
    // the next tick.
    EXPECT_EQ(state.discovery.next_announce_ms, 20u);
  });

  RouterConfig fixed = named("fixed");
  fixed.address_mode = 1;
  fixed.requested_address = 77;
  auto pinned = make_router(std::move(fixed));
  pinned->set_sender_id("other");
  // With mode 1 and a requested address of 77, renaming keeps the pinned address instead of
  // folding the new name.
  EXPECT_EQ(RouterTestSeam::address_record(*pinned).address, 77u);
}

TEST(RouterDuplicates, RecentIdsRememberAndForget) {
  auto router = make_router(named("dup"));
  // The two packets share type 10 and differ only in payload, which is enough for them to get
  // distinct ids.
  const RouterItem a(testing::sample_packet(10, {1}));
  const RouterItem b(testing::sample_packet(10, {2}));
  EXPECT_FALSE(*RouterTestSeam::check_duplicate(*router, a));
  EXPECT_TRUE(*RouterTestSeam::check_duplicate(*router, a));
  EXPECT_FALSE(*RouterTestSeam::check_duplicate(*router, b));
  RouterTestSeam::forget_recent_id(*router, a);
  EXPECT_FALSE(*RouterTestSeam::check_duplicate(*router, a));
  RouterTestSeam::forget_recent_id(*router, RouterItem(testing::sample_packet(10, {9})));  // not held: nothing changes
  EXPECT_TRUE(*RouterTestSeam::check_duplicate(*router, b));
}

TEST(RouterDuplicates, RingOfOneRemembersOnlyTheLatest) {
  RouterConfig config = named("short-memory");
  config.memory.max_recent_rx_ids = 1;
  auto router = make_router(std::move(config));
  const RouterItem a(testing::sample_packet(10, {1}));
  const RouterItem b(testing::sample_packet(10, {2}));
  EXPECT_FALSE(*RouterTestSeam::check_duplicate(*router, a));
  EXPECT_FALSE(*RouterTestSeam::check_duplicate(*router, b));
  // With one slot, remembering b evicted a, so a reads as new once and is remembered again from
  // then on.
  EXPECT_FALSE(*RouterTestSeam::check_duplicate(*router, a));
  EXPECT_TRUE(*RouterTestSeam::check_duplicate(*router, a));
}

TEST(RouterDuplicates, RingCountsItsFullCapacity) {
  auto router = make_router(named("ring"));
  RouterTestSeam::with_state(*router, [](RouterState& state) {
    EXPECT_EQ(state.recent_ids.capacity_bytes(), 1024u);
    // The ring's capacity counts toward the shared total even while it holds no ids.
    EXPECT_GE(state.shared_total(), 1024u);
  });
}

TEST(RouterLock, PoisonedStateLockIsAnInternalFault) {
  auto router = make_router(named("poisoned"));
  EXPECT_THROW(
      RouterTestSeam::with_state(*router, [](RouterState&) -> int { raise_internal_fault("broken invariant"); }),
      InternalFault);
  try {
    router->clear_queues();
    FAIL() << "expected an internal fault";
  } catch (const InternalFault& fault) {
    // The earlier throw inside the state callback left the mutex poisoned, so an unrelated public
    // call now fails with this message.
    EXPECT_STREQ(fault.what(), "RouterMutex poisoned");
  }
}

}  // namespace
}  // namespace vorl
