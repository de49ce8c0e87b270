/*
 * Checks make_host_packet, which builds a packet from a registered type id, an endpoint list, a
 * sender, a timestamp and a payload, and chooses the nonce itself. Two builds from identical
 * inputs get different nonces, and both are odd. Duplicate endpoints are kept as given. An unknown
 * type or an unknown endpoint is reported even when the payload size is also wrong, and an empty
 * endpoint list is refused.
 */
#include "packet/host_packet.h"

#include <gtest/gtest.h>

#include "packet_fixture.h"

namespace vorl::testing {
namespace {

// Adds nothing to PacketTest. Each test here gets its registry setup for endpoint 40 and its
// tuning restore.
class HostPacketTest : public PacketTest {};

TEST_F(HostPacketTest, BuildsAPacketWithAFreshOddNonce) {
  const uint32_t ty = add_type(PacketShape::dynamic_of(MessageDataType::UInt16));
  const uint32_t endpoints[] = {kEndpoint, kEndpoint};
  const Bytes payload = {1, 2, 3, 4};
  const Packet a = make_host_packet(ty, endpoints, "host", 77, payload).value();
  const Packet b = make_host_packet(ty, endpoints, "host", 77, payload).value();
  EXPECT_EQ(a.ty(), ty);
  EXPECT_EQ(a.endpoints().size(), 2u);  // duplicates kept as given
  EXPECT_EQ(a.sender(), "host");
  EXPECT_EQ(a.timestamp_ms(), 77u);
  EXPECT_TRUE(std::ranges::equal(a.payload(), payload));
  EXPECT_NE(a.nonce(), b.nonce());
  EXPECT_EQ(a.nonce() & 1, 1);
  EXPECT_EQ(b.nonce() & 1, 1);
}

TEST_F(HostPacketTest, RefusesUnregisteredTypesAndEndpointsBeforeThePayload) {
  const uint32_t ty = add_type(PacketShape::static_of(MessageDataType::UInt32, 2));
  const uint32_t good[] = {kEndpoint};
  const uint32_t unknown[] = {kEndpoint, 4000};
  const Bytes wrong_size = {1, 2, 3};
  EXPECT_EQ(make_host_packet(999999, good, "h", 0, wrong_size).error(), TelemetryError::invalid_type());
  const TelemetryError bad_endpoint = make_host_packet(ty, unknown, "h", 0, wrong_size).error();
  EXPECT_EQ(bad_endpoint.kind(), ErrorKind::Unpack);
  EXPECT_EQ(bad_endpoint.text(), "bad endpoint");
  // A static shape of two UInt32 needs exactly 8 bytes, so a 3-byte payload gives size_mismatch(8,
  // 3) once the type and endpoints pass.
  EXPECT_EQ(make_host_packet(ty, good, "h", 0, wrong_size).error(), TelemetryError::size_mismatch(8, 3));
  EXPECT_EQ(make_host_packet(ty, {}, "h", 0, Bytes(8)).error(), TelemetryError::empty_endpoints());
}

}  // namespace
}  // namespace vorl::testing
