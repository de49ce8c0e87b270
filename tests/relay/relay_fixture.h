#pragma once

// What the relay's tests share: a hand-set clock, sides that record what they
// are handed, and the one seam through which the tests look inside a relay.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "relay/relay.h"
#include "router/router_fixture.h"
#include "support/relay_test_seam.h"

namespace vorl {

namespace testing {

// Keeps the relay's own announcements off its sides, for tests that look at
// every frame a side carries.
inline void quiet_discovery(Relay& relay) {
  const std::vector<uint64_t> sides =
      RelayTestSeam::with_state(relay, [](RelayState& s) { return live_side_ids(s.sides); });
  for (uint64_t side : sides) {
    EXPECT_TRUE(relay.set_typed_route(ItemSource::local(), kDiscoveryAnnounceType, side, false).ok());
  }
}

inline std::unique_ptr<Relay> make_relay(uint64_t* now, MemoryConfig memory = {}) {
  return std::make_unique<Relay>(std::make_unique<ManualClock>(now), "RELAY", memory);
}

// A packed side that keeps every frame it is handed.
struct FrameLog {
  std::vector<SharedBytes> frames;
  bool fail = false;
  SideTx tx() {
    return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
      if (fail) return TelemetryError::io("relay tx error");
      frames.push_back(frame);
      return {};
    });
  }
};

// A data type `id` of dynamic UInt8 for the endpoints, registered once per process.
inline uint32_t relay_test_type(uint32_t id, std::vector<uint32_t> endpoints = {3},
                                ReliableMode reliable = ReliableMode::None, uint8_t priority = 0) {
  if (schema_registry().data_type_exists(id)) return id;
  for (uint32_t endpoint : endpoints) (void)schema_registry().ensure_handler_endpoint(endpoint);
  EXPECT_TRUE(schema_registry()
                  .register_data_type({.id = id,
                                       .name = "RELAY_TEST_" + std::to_string(id),
                                       .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                       .endpoints = endpoints,
                                       .reliable = reliable,
                                       .priority = priority})
                  .ok());
  return id;
}

inline Packet relay_packet(uint32_t ty, std::vector<uint8_t> payload = {1}, std::string sender = "node",
                           std::vector<uint64_t> destinations = {}) {
  return Packet::create({.ty = ty,
                         .endpoints = schema_registry().data_type_info(ty).endpoints,
                         .sender = SharedText(sender),
                         .timestamp_ms = 1,
                         .nonce = next_packet_nonce(),
                         .payload = PayloadBuffer(ByteView(payload)),
                         .destinations = SharedArray<uint64_t>(destinations)})
      .value();
}

// A fresh announcer on a side, reaching the endpoints through its boards.
inline SideTopology route_with(uint64_t now, std::vector<uint32_t> endpoints, std::vector<TopologyBoard> boards = {},
                               std::string announcer = "peer") {
  SideTopology route;
  route.last_seen_ms = now;
  route.reachable_endpoint_ids = endpoints;
  AnnouncerEntry entry;
  entry.last_seen_ms = now;
  entry.reachable_endpoint_ids = endpoints;
  entry.routers = std::move(boards);
  route.announcers[announcer] = std::move(entry);
  return route;
}

}  // namespace testing
}  // namespace vorl
