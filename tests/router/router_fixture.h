/*
 * Shared helpers for router tests that build routers with a hand-set or system clock and a chosen
 * hostname. They also register data types and endpoints in the process-wide `schema_registry`, and
 * build sample packets to endpoint 3. Types registered here stay in the registry for later tests
 * in the same process, so ids must not clash across tests.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "router/router.h"

namespace vorl::testing {

// A clock the test sets by hand.
class ManualClock final : public Clock {
 public:
  // Stores the pointer only; the caller's variable must outlive the router that holds this clock.
  explicit ManualClock(uint64_t* now) : now_(now) {}
  // Reads the caller's variable on every call, so a test moves time by assigning to it.
  uint64_t now_ms() const override { return *now_; }

 private:
  uint64_t* now_;
};

// A null `now` gives the router a `SystemClock`.
inline std::unique_ptr<Router> make_router(RouterConfig config = {}, uint64_t* now = nullptr) {
  std::unique_ptr<Clock> clock;
  if (now) {
    clock = std::make_unique<ManualClock>(now);
  } else {
    clock = std::make_unique<SystemClock>();
  }
  return std::make_unique<Router>(std::move(config), std::move(clock));
}

// Keeps the router's own announcements off a side, for tests that look at
// every frame the side carries.
inline void quiet_discovery(Router& router, uint64_t side) {
  // False marks the announce type as not routed to `side` for locally made items.
  EXPECT_TRUE(router.set_typed_route(ItemSource::local(), kDiscoveryAnnounceType, side, false).ok());
}

// Only the hostname is set; every other field keeps its default.
inline RouterConfig named(std::string name) {
  RouterConfig config;
  config.hostname = SharedText(name);
  return config;
}

// Data type `id`, dynamic UInt8, for the endpoints (registered as needed).
inline uint32_t register_test_type(uint32_t id, const std::vector<uint32_t>& endpoints,
                                   ReliableMode reliable = ReliableMode::None,
                                   E2eEncryptionPolicy policy = E2eEncryptionPolicy::PreferOff) {
  // The endpoints are made to exist before the type that names them; their results are ignored.
  for (uint32_t endpoint : endpoints) (void)schema_registry().ensure_handler_endpoint(endpoint);
  // A failed registration is reported without stopping the test, and `id` is still returned.
  EXPECT_TRUE(schema_registry()
                  .register_data_type({.id = id,
                                       .name = "TEST_TYPE_" + std::to_string(id),
                                       .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                       .endpoints = endpoints,
                                       .reliable = reliable,
                                       .e2e_encryption = policy})
                  .ok());
  return id;
}

// A data type 500 + n of the given priority to endpoint 3, dynamic UInt8.
inline uint32_t sample_type(uint8_t priority) {
  // Priority 0 to 255 maps to ids 500 to 755.
  const uint32_t id = 500 + priority;
  const uint32_t to3[] = {3};
  (void)schema_registry().ensure_handler_endpoint(3);
  (void)schema_registry().register_data_type({.id = id,
                                              .name = "SAMPLE_" + std::to_string(priority),
                                              .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                              .endpoints = to3,
                                              .priority = priority});
  return id;
}

inline Packet sample_packet(uint8_t priority, std::vector<uint8_t> payload = {1}, std::string sender = "node",
                            uint64_t timestamp = 1) {
  const uint32_t to3[] = {3};
  // `sample_type` runs on every call, and its registration result is discarded, so repeated
  // priorities do not fail the test.
  return Packet::create(sample_type(priority), to3, sender, timestamp, 1, payload).value();
}

}  // namespace vorl::testing
