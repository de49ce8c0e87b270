/*
 * Exercises Packet construction and reading against the process schema registry, through the
 * PacketTest fixture, which registers fresh types per test. create checks endpoints first, then
 * checks the payload against the shape, taken either from the registry or from an override. Typed
 * accessors read the payload as little-endian arrays and check the shape again on each read. Other
 * tests cover inline storage up to 64 bytes against shared heap buffers, and the copying builder
 * create_in_optional. The rest cover the packet id and duplicate key, which hash identity fields
 * by type name and leave destinations out.
 */
#include "packet/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "packet_fixture.h"

namespace vorl {
namespace {

using testing::PacketTest;
using enum MessageDataType;

// An empty endpoint list is refused before anything else. An unregistered type with any payload
// gives empty_endpoints, not a type or size error.
TEST_F(PacketTest, EndpointsAreCheckedFirst) {
  EXPECT_EQ(Packet::create(99999, {}, "a", 0, 1, as_bytes("anything")).error(), TelemetryError::empty_endpoints());
  const uint32_t ty = add_type(PacketShape::static_of(UInt8, 1));
  EXPECT_EQ(Packet::create(ty, {}, "a", 0, 1, as_bytes("x")).error(), TelemetryError::empty_endpoints());
}

// Id 99999 is never registered, so its shape falls back to dynamic Binary and any payload length
// passes. The header names the type UNKNOWN_TYPE.
TEST_F(PacketTest, UnknownTypeTakesAnyPayload) {
  auto packet = make(99999, {1, 2, 3});
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ(packet->shape(), PacketShape::dynamic_of(Binary));
  EXPECT_TRUE(packet->header_string().starts_with("Type: UNKNOWN_TYPE, Data Size: 3"));
}

struct PayloadCase {
  const char* what;
  PacketShape shape;
  std::vector<uint8_t> payload;
  std::optional<TelemetryError> error;
};

TEST_F(PacketTest, PayloadChecks) {
  const std::vector<uint8_t> text_zeros = {'a', 'b', 0, 0, 0};
  // A static shape needs exactly element size times count bytes: UInt16 x 3 needs 6. A static
  // String element is 1024 bytes, so two need 2048, whatever their byte values.
  const std::vector<PayloadCase> cases = {
      {"static exact", PacketShape::static_of(UInt16, 3), std::vector<uint8_t>(6), std::nullopt},
      {"static short", PacketShape::static_of(UInt16, 3), std::vector<uint8_t>(5), TelemetryError::size_mismatch(6, 5)},
      {"static String any bytes", PacketShape::static_of(String, 2), std::vector<uint8_t>(2048, 0xFF), std::nullopt},
      {"static String short", PacketShape::static_of(String, 2), std::vector<uint8_t>(2047),
       TelemetryError::size_mismatch(2048, 2047)},
      {"static NoData empty", PacketShape::static_of(NoData, 3), {}, std::nullopt},
      {"dynamic Float32 of 6", PacketShape::dynamic_of(Float32), std::vector<uint8_t>(6),
       TelemetryError::size_mismatch(4, 6)},
      {"dynamic UInt128 of 32", PacketShape::dynamic_of(UInt128), std::vector<uint8_t>(32), std::nullopt},
      {"dynamic Int128 of 17", PacketShape::dynamic_of(Int128), std::vector<uint8_t>(17),
       TelemetryError::size_mismatch(16, 17)},
      {"dynamic Bool any length", PacketShape::dynamic_of(Bool), std::vector<uint8_t>(3), std::nullopt},
      {"dynamic String with zeros", PacketShape::dynamic_of(String), text_zeros, std::nullopt},
      {"dynamic String all zeros", PacketShape::dynamic_of(String), std::vector<uint8_t>(4), std::nullopt},
      {"dynamic String bad UTF-8", PacketShape::dynamic_of(String), {'a', 0xC3, 0}, TelemetryError::invalid_utf8()},
      {"dynamic String zero inside", PacketShape::dynamic_of(String), {'a', 0, 'b'}, std::nullopt},
      {"dynamic Binary", PacketShape::dynamic_of(Binary), std::vector<uint8_t>(3), std::nullopt},
      {"dynamic NoData empty", PacketShape::dynamic_of(NoData), {}, TelemetryError::size_mismatch(0, 0)},
      {"dynamic NoData bytes", PacketShape::dynamic_of(NoData), {1}, TelemetryError::size_mismatch(0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Through the registry and through a packet's own shape: the same rules.
    auto registered = make(add_type(c.shape), c.payload);
    const uint32_t endpoints[] = {1};
    auto overridden = Packet::create(99999, endpoints, "a", 0, 1, c.payload, c.shape);
    for (const auto* result : {&registered, &overridden}) {
      if (c.error) {
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error(), *c.error);
      } else {
        ASSERT_TRUE(result->ok()) << result->error().debug_string();
        EXPECT_EQ(result->value().data_size(), c.payload.size());
        EXPECT_TRUE(std::ranges::equal(result->value().payload(), c.payload));  // trailing zeros kept
      }
    }
  }
}

// data_as_string drops trailing zero bytes. "ab" followed by three zeros reads "ab", and an
// all-zero or empty payload reads as the empty string.
TEST_F(PacketTest, StringPayloads) {
  const uint32_t ty = add_type(PacketShape::dynamic_of(String));
  EXPECT_EQ(*make(ty, {'a', 'b', 0, 0, 0})->data_as_string(), "ab");
  EXPECT_EQ(*make(ty, {0, 0})->data_as_string(), "");
  EXPECT_EQ(*make(ty, {})->data_as_string(), "");
}

// Elements are read consecutively in little-endian order. The 16 bytes 0xF0 to 0xFF read as two
// u64 values, each with its highest-address byte most significant. Bool maps 0 to false and any
// other byte, 7 included, to true.
TEST_F(PacketTest, TypedAccessorsReadLittleEndianValues) {
  std::vector<uint8_t> bytes(16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
  EXPECT_EQ(*make(add_type(PacketShape::dynamic_of(UInt8)), bytes)->data_as_u8(), bytes);
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(Int8)), {0xFF, 1})->data_as_i8().value(),
            (std::vector<int8_t>{-1, 1}));
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(UInt16)), {0x34, 0x12})->data_as_u16().value(),
            std::vector<uint16_t>{0x1234});
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(Int16)), {0xFE, 0xFF})->data_as_i16().value(),
            std::vector<int16_t>{-2});
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(UInt32)), {1, 0, 0, 0, 0, 0, 0, 0x80})->data_as_u32().value(),
            (std::vector<uint32_t>{1, 0x80000000u}));
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(Int32)), {0xFF, 0xFF, 0xFF, 0xFF})->data_as_i32().value(),
            std::vector<int32_t>{-1});
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(UInt64)), bytes)->data_as_u64().value(),
            (std::vector<uint64_t>{0xF7F6F5F4F3F2F1F0ull, 0xFFFEFDFCFBFAF9F8ull}));
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(Int64)), std::vector<uint8_t>(8, 0xFF))->data_as_i64().value(),
            std::vector<int64_t>{-1});
  float f = 1.25f;
  std::vector<uint8_t> fb(4);
  std::memcpy(fb.data(), &f, 4);
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(Float32)), fb)->data_as_f32().value(), std::vector<float>{1.25f});
  double d = -2.5;
  std::vector<uint8_t> db(8);
  std::memcpy(db.data(), &d, 8);
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(Float64)), db)->data_as_f64().value(), std::vector<double>{-2.5});
  EXPECT_EQ(make(add_type(PacketShape::dynamic_of(Bool)), {0, 1, 7})->data_as_bool().value(),
            (std::vector<bool>{false, true, true}));
}

// type_mismatch carries the accessor's element size, then the shape's element size. Float32 is
// refused against UInt32 even though both are 4 bytes, so more than the size is compared.
TEST_F(PacketTest, AccessorsRefuseOtherKindsBySize) {
  auto packet = make(add_type(PacketShape::dynamic_of(UInt32)), {1, 2, 3, 4});
  EXPECT_EQ(packet->data_as_f32().error(), TelemetryError::type_mismatch(4, 4));
  EXPECT_EQ(packet->data_as_u64().error(), TelemetryError::type_mismatch(8, 4));
  EXPECT_EQ(packet->data_as_bool().error(), TelemetryError::type_mismatch(1, 4));
  EXPECT_EQ(packet->data_as_string().error(), TelemetryError::type_mismatch(1024, 4));
}

// The shape is looked up again when the packet is read. Once the id is re-registered as Float32,
// the 6 bytes built under UInt16 no longer split into 4-byte elements. Both data_as_f32 and
// validate then give size_mismatch(4, 6).
TEST_F(PacketTest, RedefinedTypeIsCheckedAgainOnRead) {
  const uint32_t id = add_type(PacketShape::dynamic_of(UInt16));
  auto packet = make(id, std::vector<uint8_t>(6));
  ASSERT_TRUE(packet.ok());
  ASSERT_TRUE(*schema_registry().remove_data_type(id));
  const uint32_t endpoints[] = {kEndpoint};
  ASSERT_TRUE(
      schema_registry()
          .register_data_type(
              {.id = id, .name = "REDEFINED", .shape = PacketShape::dynamic_of(Float32), .endpoints = endpoints})
          .ok());
  EXPECT_EQ(packet->data_as_f32().error(), TelemetryError::size_mismatch(4, 6));
  EXPECT_EQ(packet->validate().error(), TelemetryError::size_mismatch(4, 6));
}

// A payload of up to 64 bytes is stored inside the packet and copied with it. A 65-byte one goes
// to a heap buffer that copies share, as they also share the sender text and the endpoint array.
TEST_F(PacketTest, ShortPayloadsLiveInsideLongOnesAreShared) {
  const uint32_t ty = add_type(PacketShape::dynamic_of(UInt8));
  auto small = make(ty, std::vector<uint8_t>(64, 1)).value();
  auto large = make(ty, std::vector<uint8_t>(65, 2)).value();
  EXPECT_TRUE(small.payload_buffer().is_inline());
  EXPECT_FALSE(large.payload_buffer().is_inline());

  const Packet small_copy = small;
  const Packet large_copy = large;
  EXPECT_NE(small_copy.payload().data(), small.payload().data());
  EXPECT_TRUE(large_copy.payload_buffer().shares_with(large.payload_buffer()));
  EXPECT_TRUE(large_copy.sender().shares_with(large.sender()));
  EXPECT_TRUE(large_copy.endpoints().shares_with(large.endpoints()));

  // A shared buffer handed over is adopted, not copied.
  const SharedBytes bytes(std::vector<uint8_t>(100, 3));
  const uint32_t endpoints[] = {kEndpoint};
  auto adopted = Packet::create({.ty = ty,
                                 .endpoints = SharedArray<uint32_t>(endpoints),
                                 .sender = SharedText("a"),
                                 .payload = PayloadBuffer(bytes)});
  EXPECT_EQ(adopted->payload().data(), bytes.data());
}

// The form that copies a payload from received bytes gives what `create`
// gives from the same parts: the same errors, first found first, or the same
// packet with its payload copied inside or into a heap buffer of its own.
TEST_F(PacketTest, BuildingFromPayloadBytesAgreesWithCreate) {
  const uint32_t fixed = add_type(PacketShape::static_of(UInt16, 2));
  const uint32_t open = add_type(PacketShape::dynamic_of(UInt8));
  const uint32_t endpoints[] = {kEndpoint};
  struct Case {
    const char* what;
    uint32_t ty;
    bool with_endpoints;
    std::optional<PacketShape> shape;
    std::vector<uint8_t> payload;
  };
  const std::vector<Case> cases = {
      {"static shape, right size", fixed, true, std::nullopt, {1, 2, 3, 4}},
      {"static shape, wrong size", fixed, true, std::nullopt, {1, 2, 3}},
      {"no endpoints before a wrong size", fixed, false, std::nullopt, {1}},
      {"override replaces the registered shape", fixed, true, PacketShape::dynamic_of(UInt8), {9}},
      {"empty payload", open, true, std::nullopt, {}},
      {"inline at 64 bytes", open, true, std::nullopt, std::vector<uint8_t>(64, 5)},
      {"heap above 64 bytes", open, true, std::nullopt, std::vector<uint8_t>(200, 6)},
  };
  for (const Case& c : cases) {
    // Each create call consumes its PacketSpec, so the lambda gives each route a fresh spec.
    const auto spec = [&] {
      return PacketSpec{.ty = c.ty,
                        .endpoints = c.with_endpoints ? SharedArray<uint32_t>(endpoints) : SharedArray<uint32_t>(),
                        .sender = SharedText("rx"),
                        .timestamp_ms = 77,
                        .nonce = 3,
                        .shape = c.shape,
                        .destinations = SharedArray<uint64_t>(std::vector<uint64_t>{11})};
    };
    // Both routes receive the registered shape explicitly. The override case, where a single byte
    // passes against a two-UInt16 type, shows the spec's shape taking precedence.
    const PacketShape registered = schema_registry().data_type_shape(c.ty);
    PacketSpec with_payload = spec();
    with_payload.payload = PayloadBuffer(ByteView(c.payload));
    // The reference result: the same payload wrapped in a PayloadBuffer inside the spec, then
    // built by create.
    const Result<Packet> expected = Packet::create(std::move(with_payload), registered);
    const std::optional<Result<Packet>> built = Packet::create_in_optional(spec(), ByteView(c.payload), registered);
    ASSERT_TRUE(built.has_value()) << c.what;
    ASSERT_EQ(built->ok(), expected.ok()) << c.what;
    if (!expected.ok()) {
      EXPECT_EQ(built->error(), expected.error()) << c.what;
      continue;
    }
    const Packet& packet = **built;
    EXPECT_EQ(packet.to_string(), expected->to_string()) << c.what;
    EXPECT_EQ(packet.packet_id(), expected->packet_id()) << c.what;
    EXPECT_EQ(packet.shape_override(), c.shape) << c.what;
    EXPECT_EQ(packet.destinations().size(), 1u) << c.what;
    EXPECT_TRUE(std::ranges::equal(packet.payload(), c.payload)) << c.what;
    // The inline limit is kInlineCapacity: the 64-byte case stays inside the packet, and the
    // 200-byte case goes to the heap.
    EXPECT_EQ(packet.payload_buffer().is_inline(), c.payload.size() <= PayloadBuffer::kInlineCapacity) << c.what;
    if (!c.payload.empty()) {
      EXPECT_NE(packet.payload().data(), c.payload.data()) << c.what;  // a copy
    }
  }
}

// The packet id and the duplicate key follow the same fields: equal for
// equal identities, apart for any one field changed (a zero byte more, across
// a word's edge too, included).
TEST_F(PacketTest, PacketIdAndDuplicateKeyCoverIdentityButNotDestinations) {
  const uint32_t ty = add_type(PacketShape::dynamic_of(UInt8));
  const uint32_t endpoints[] = {kEndpoint};
  // Destinations default to empty and the sender defaults to "node", so each call below varies
  // only what it names.
  const auto build = [&](uint64_t ts, uint16_t nonce, std::vector<uint8_t> payload, SharedArray<uint64_t> dest = {},
                         std::string sender = "node") {
    return Packet::create(ty, endpoints, sender, ts, nonce, payload, std::nullopt, dest).value();
  };
  const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> eight_and_zero = eight;
  eight_and_zero.push_back(0);
  const Packet base = build(100, 3, {1, 2});
  // These destinations differ from base's empty list, yet both hashes match base, so destinations
  // are outside the identity.
  const Packet same_elsewhere = build(100, 3, {1, 2}, SharedArray<uint64_t>{77, 78});
  EXPECT_EQ(same_elsewhere.packet_id(), base.packet_id());
  EXPECT_EQ(same_elsewhere.duplicate_key(), base.duplicate_key());
  // Each entry after base changes one field: timestamp, nonce, a payload byte, an added or removed
  // trailing zero, an empty payload against a single zero byte, an eighth-byte boundary, or the
  // sender.
  const std::vector<Packet> distinct = {base,
                                        build(101, 3, {1, 2}),
                                        build(100, 5, {1, 2}),
                                        build(100, 3, {1, 3}),
                                        build(100, 3, {1, 2, 0}),
                                        build(100, 3, {}),
                                        build(100, 3, {0}),
                                        build(100, 3, eight),
                                        build(100, 3, eight_and_zero),
                                        build(100, 3, {1, 2}, {}, "other")};
  std::set<uint64_t> ids;
  std::set<uint64_t> keys;
  for (const Packet& packet : distinct) {
    ids.insert(packet.packet_id());
    keys.insert(packet.duplicate_key());
  }
  // Ten packets must give ten distinct ids and ten distinct keys. A collision between any pair
  // would make the set smaller.
  EXPECT_EQ(ids.size(), distinct.size());
  EXPECT_EQ(keys.size(), distinct.size());
}

TEST_F(PacketTest, PacketIdFollowsNamesNotIds) {
  const uint32_t first = add_type(PacketShape::dynamic_of(UInt8));
  auto packet = make(first, {9});
  const uint64_t before = packet->packet_id();
  const uint64_t key_before = packet->duplicate_key();
  ASSERT_TRUE(*schema_registry().remove_data_type(first));
  const uint32_t endpoints[] = {kEndpoint};
  const std::string name = "T" + std::to_string(first);
  // add_type is used here only to reserve a fresh id. Its registration is then removed and
  // replaced under the first type's name, with the same UInt8 shape.
  const uint32_t second = add_type(PacketShape::dynamic_of(UInt16));
  ASSERT_TRUE(*schema_registry().remove_data_type(second));
  ASSERT_TRUE(schema_registry()
                  .register_data_type(
                      {.id = second, .name = name, .shape = PacketShape::dynamic_of(UInt8), .endpoints = endpoints})
                  .ok());
  // The same payload under the reused name hashes as before, because the type name, not its id,
  // enters the id and the key.
  EXPECT_EQ(make(second, {9})->packet_id(), before);  // same name, other id
  EXPECT_EQ(make(second, {9})->duplicate_key(), key_before);
}

TEST(PacketIdentity, SenderAddressHash) {
  EXPECT_EQ(sender_address_hash(""), 0x4b7f19e5u);
  std::set<uint32_t> seen;
  // 20000 distinct names must all hash above 1, and more than 19990 must stay distinct, so at most
  // nine may collide.
  for (int i = 0; i < 20000; ++i) {
    const uint32_t address = sender_address_hash("node-" + std::to_string(i));
    EXPECT_GT(address, 1u);
    seen.insert(address);
  }
  EXPECT_GT(seen.size(), 19990u);  // well spread
}

TEST(PacketIdentity, NoncesAreNeverZero) {
  std::set<uint16_t> seen;
  // Drawing 65536 nonces: every one must be odd, which alone keeps 0 out, and more than 20000
  // distinct values must appear.
  for (int i = 0; i < 65536; ++i) {
    const uint16_t nonce = next_packet_nonce();
    ASSERT_NE(nonce, 0);
    EXPECT_EQ(nonce & 1, 1);
    seen.insert(nonce);
  }
  EXPECT_GT(seen.size(), 20000u);
}

}  // namespace
}  // namespace vorl
