/*
 * Tests the discovery schema payload reader and writer against hand-written wire bytes. The reader
 * is given version 1, 2 and 3 layouts, which decode wraps in a received Binary-shaped packet. A
 * table of short or out-of-range payloads must each fail with Unpack and one exact error text. The
 * writer is checked byte for byte, against the registry snapshot it encodes, and against static
 * types whose element count does not fit in a u32. The fixture registers the shared test schema
 * once before any test runs, and the registry round trip relies on that.
 */
#include "discovery/schema_payload.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "config/builtin_schema.h"
#include "discovery/discovery_test_support.h"

namespace vorl {
namespace {

using test::received;
using test::WireBytes;

class SchemaPayloadTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. register_test_schema only registers on its first call
  // in the process, so other suites that call it add nothing.
  static void SetUpTestSuite() { test::register_test_schema(); }
};

// Wraps raw bytes as a received schema-type packet with a dynamic Binary shape, so malformed
// payloads reach the reader unchanged.
Result<SchemaPayload> decode(const Bytes& payload) {
  return decode_schema_payload(received(kDiscoverySchemaType, payload));
}

// A version-3 type entry with a 20-byte name: every field up to the element
// kind already fills the 19 bytes a type entry is bounded by.
WireBytes v3_type_head() { return WireBytes().u32(300).str("abcdefghijklmnopqrst").str(""); }

// Version 1 has no descriptions and no policy byte. An endpoint is id, flags and name. A type is
// id, name, element kind and count, data type, class, reliable, priority and endpoint list. The
// reader gives the missing fields empty descriptions and PreferOff.
TEST_F(SchemaPayloadTest, VersionOneHandWorkedBytes) {
  const WireBytes payload = WireBytes()
                                .u32(1)
                                .u32(1)
                                .u32(3).u8(0x80).str("E")  // flags 0x80: link-local
                                .u32(1)
                                .u32(300).str("T")
                                .u8(1).u32(7)  // dynamic; its count is ignored
                                .u8(4).u8(1).u8(2).u8(9)
                                .u32(1).u32(3);
  const SchemaPayload schema = decode(payload).value();
  ASSERT_EQ(schema.endpoints.size(), 1u);
  EXPECT_EQ(schema.endpoints[0].id, 3u);
  EXPECT_EQ(schema.endpoints[0].name.view(), "E");
  EXPECT_TRUE(schema.endpoints[0].description.empty());
  // A flag byte of 0x80 reads as link-local.
  EXPECT_TRUE(schema.endpoints[0].link_local_only);
  ASSERT_EQ(schema.types.size(), 1u);
  const DataTypeRecord& type = schema.types[0];
  EXPECT_EQ(type.id, 300u);
  EXPECT_EQ(type.name.view(), "T");
  EXPECT_TRUE(type.description.empty());
  // Data type byte 4 reads as UInt32 and class byte 1 as Error.
  EXPECT_EQ(type.shape, PacketShape::dynamic_of(MessageDataType::UInt32, MessageClass::Error));
  EXPECT_EQ(type.shape.static_count(), 0u);
  // Reliable byte 2 reads as Unordered.
  EXPECT_EQ(type.reliable, ReliableMode::Unordered);
  EXPECT_EQ(type.priority, 9);
  EXPECT_EQ(type.e2e_encryption, E2eEncryptionPolicy::PreferOff);
  EXPECT_EQ(std::vector<uint32_t>(type.endpoints.begin(), type.endpoints.end()), std::vector<uint32_t>{3});
}

// Versions 2 and 3 put a description string after each endpoint and type name. Only version 3 adds
// the policy byte after priority, so both versions share the same bytes and version 3 gets one
// byte inserted.
TEST_F(SchemaPayloadTest, VersionsTwoAndThreeCarryDescriptionsAndThreeThePolicy) {
  for (const uint32_t version : {2u, 3u}) {
    WireBytes payload = WireBytes()
                            .u32(version)
                            .u32(2)
                            .u32(9).u8(0).str("A").str("first")
                            .u32(9).u8(1).str("A").str("")  // repeats are kept
                            .u32(1)
                            .u32(400).str("S").str("about S")
                            .u8(0).u32(2)  // static, 2 elements
                            .u8(5).u8(0).u8(0).u8(255);
    // Policy byte 2, read as RequireOn, sits between priority and the type's endpoint list.
    if (version == 3) payload.u8(2);
    // Endpoint id 7 is sent twice and both copies are kept, so the type ends with two endpoints.
    payload.u32(2).u32(7).u32(7);
    const SchemaPayload schema = decode(payload).value();
    ASSERT_EQ(schema.endpoints.size(), 2u) << version;
    EXPECT_EQ(schema.endpoints[0].description.view(), "first");
    EXPECT_FALSE(schema.endpoints[0].link_local_only);
    // Flag byte 1 also reads as link-local. The second entry is kept even though its id and name
    // repeat the first.
    EXPECT_TRUE(schema.endpoints[1].link_local_only);
    ASSERT_EQ(schema.types.size(), 1u);
    EXPECT_EQ(schema.types[0].description.view(), "about S");
    // Element kind 0 with count 2 and data type byte 5 give a static shape of two UInt64 values.
    EXPECT_EQ(schema.types[0].shape, PacketShape::static_of(MessageDataType::UInt64, 2));
    EXPECT_EQ(schema.types[0].priority, 255);
    EXPECT_EQ(schema.types[0].endpoints.size(), 2u);
    // Without a policy byte, version 2 falls back to PreferOff, the same default as version 1.
    EXPECT_EQ(schema.types[0].e2e_encryption,
              version == 3 ? E2eEncryptionPolicy::RequireOn : E2eEncryptionPolicy::PreferOff);
  }
}

// Counts are judged against the bytes left before any entry is read. With the 19-byte bound per
// type entry, a type count of 1 followed by 16 bytes fails as a count. Followed by 20 bytes, it
// passes and fails later, at the name's length of 40.
TEST_F(SchemaPayloadTest, Refusals) {
  // A complete version-3 type entry: the 28-byte head, kind, element count 1, data type, class,
  // reliable, priority 9, policy and an empty endpoint list. That is 42 bytes in all.
  const auto type_entry = [](uint8_t kind, uint8_t element, uint8_t klass, uint8_t reliable, uint8_t policy) {
    return v3_type_head().u8(kind).u32(1).u8(element).u8(klass).u8(reliable).u8(9).u8(policy).u32(0);
  };
  // A version-3 payload with no endpoints and a type count of 1, followed by the given entry
  // bytes.
  const auto v3_with_type = [](const WireBytes& entry) {
    return WireBytes().u32(3).u32(0).u32(1).raw(as_text(entry.bytes()));
  };
  // Each empty version-1 endpoint is 9 bytes: id, flags and a zero name length. Ten of them plus
  // the headers and a zero type count make 8 + 90 + 4 = 102 bytes with every field present, and a
  // count of ten is still refused.
  WireBytes ten_empty_endpoints = WireBytes().u32(1).u32(10);
  for (int i = 0; i < 10; ++i) ten_empty_endpoints.u32(i).u8(0).u32(0);
  ten_empty_endpoints.u32(0);
  ASSERT_EQ(ten_empty_endpoints.bytes().size(), 102u);
  WireBytes trailing = v3_with_type(type_entry(0, 4, 0, 0, 0));
  // The payload is accepted before the zero byte is appended, so that one byte is the only reason
  // it is later refused.
  ASSERT_TRUE(decode(trailing).ok());
  trailing.u8(0);

  // Each payload stops or goes wrong at the field its text names. Versions 0 and 4 fall outside 1
  // to 3, and a count of 0xFFFFFFFF is refused up front. For the type id case, two types need 38
  // of the 42 bytes present, so the count passes and the second entry's id runs short. The second
  // type endpoint count case claims two ids but carries one, and it fails at the count, not at the
  // missing id.
  const struct {
    const char* text;
    Bytes payload;
  } cases[] = {
      {"discovery schema version", Bytes{3, 0, 0}},
      {"discovery schema version", WireBytes().u32(0).u32(0).u32(0)},
      {"discovery schema version", WireBytes().u32(4).u32(0).u32(0)},
      {"discovery schema endpoint count", Bytes{3, 0, 0, 0, 0, 0, 0}},
      {"discovery schema endpoint count", ten_empty_endpoints},
      {"discovery schema endpoint count", WireBytes().u32(3).u32(0xFFFFFFFF).u32(0)},
      // The first entry's 15-byte name leaves 2 bytes, then 4, for the second.
      {"discovery schema endpoint id", WireBytes().u32(1).u32(2).u32(1).u8(0).str("123456789012345").u8(0).u8(0)},
      {"discovery schema endpoint flags", WireBytes().u32(1).u32(2).u32(1).u8(0).str("1234567890123").u32(2)},
      {"discovery schema endpoint name", WireBytes().u32(1).u32(1).u32(1).u8(0).u32(100).u32(0)},
      {"discovery schema endpoint name", WireBytes().u32(1).u32(1).u32(1).u8(0).str("\xED\xA0\x80").u32(0)},
      {"discovery schema endpoint description", WireBytes().u32(2).u32(1).u32(1).u8(0).str("").u32(50)},
      {"discovery schema type count", WireBytes().u32(3).u32(0).u8(1).u8(0)},
      {"discovery schema type count", WireBytes().u32(3).u32(0).u32(1).u32(0).u32(0).u32(0).u32(0)},
      {"discovery schema type id", WireBytes().u32(3).u32(0).u32(2).raw(as_text(type_entry(0, 4, 0, 0, 0).bytes()))},
      {"discovery schema type name", v3_with_type(WireBytes().u32(1).u32(40).u32(0).u32(0).u32(0))},
      {"discovery schema type name", v3_with_type(WireBytes().u32(1).str("\xFE").u32(0).u32(0).u32(0).u32(0))},
      {"discovery schema type description",
       v3_with_type(WireBytes().u32(1).str("abcdefghijklmnopqrst").u32(9).u8(0))},
      {"discovery schema element kind", v3_with_type(v3_type_head())},
      {"discovery schema element count", v3_with_type(v3_type_head().u8(0).u8(0))},
      {"discovery schema data type", v3_with_type(v3_type_head().u8(0).u32(1))},
      {"discovery schema class", v3_with_type(v3_type_head().u8(0).u32(1).u8(4))},
      {"discovery schema reliable", v3_with_type(v3_type_head().u8(0).u32(1).u8(4).u8(0))},
      {"discovery schema priority", v3_with_type(v3_type_head().u8(0).u32(1).u8(4).u8(0).u8(0))},
      {"discovery schema e2e cryptography", v3_with_type(v3_type_head().u8(0).u32(1).u8(4).u8(0).u8(0).u8(0))},
      {"discovery schema type endpoint count",
       v3_with_type(v3_type_head().u8(0).u32(1).u8(4).u8(0).u8(0).u8(0).u8(0).u8(0))},
      {"discovery schema type endpoint count",
       v3_with_type(v3_type_head().u8(0).u32(1).u8(4).u8(0).u8(0).u8(0).u8(0).u32(2).u32(3))},
      // The element kind is judged only after the data type and class.
      {"discovery schema element kind", v3_with_type(type_entry(2, 4, 0, 0, 0))},
      {"discovery schema data type", v3_with_type(type_entry(2, 16, 0, 0, 0))},
      {"discovery schema class", v3_with_type(type_entry(2, 4, 3, 0, 0))},
      {"discovery schema reliable", v3_with_type(type_entry(0, 4, 0, 3, 0))},
      {"discovery schema e2e cryptography", v3_with_type(type_entry(0, 4, 0, 0, 3))},
      {"discovery schema trailing bytes", trailing},
  };
  for (const auto& c : cases) {
    const auto result = decode(c.payload);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().kind(), ErrorKind::Unpack) << c.text;
    // The text must match exactly, so rewording a reader error breaks this test.
    EXPECT_EQ(result.error().text(), std::string_view(c.text));
  }
  // The same bytes fail on their trailing byte under the schema type. Sent as an address packet,
  // they are refused with InvalidType instead of Unpack.
  EXPECT_EQ(decode_schema_payload(received(kDiscoveryAddressType, trailing)).error().kind(),
            ErrorKind::InvalidType);
}

// Encodes the process registry and decodes it back. Endpoints and types keep their order index by
// index, and every field compares equal except descriptions, which come back empty.
TEST_F(SchemaPayloadTest, TheRegistryRoundTripsWithoutDescriptions) {
  const SchemaSnapshot snapshot = schema_registry().endpoint_snapshot();
  // The writer gives the packet the schema type and puts the discovery endpoint first.
  const Packet packet = build_schema_packet("node-a", 4242).value();
  EXPECT_EQ(packet.ty(), kDiscoverySchemaType);
  EXPECT_EQ(packet.endpoints()[0], kDiscoveryEndpoint);
  const SchemaPayload schema = decode_schema_payload(packet).value();

  ASSERT_EQ(schema.endpoints.size(), snapshot.endpoints.size());
  for (size_t i = 0; i < snapshot.endpoints.size(); ++i) {
    EXPECT_EQ(schema.endpoints[i].id, snapshot.endpoints[i].id);
    EXPECT_EQ(schema.endpoints[i].name, snapshot.endpoints[i].name);
    EXPECT_EQ(schema.endpoints[i].link_local_only, snapshot.endpoints[i].link_local_only);
    EXPECT_TRUE(schema.endpoints[i].description.empty());
  }
  ASSERT_EQ(schema.types.size(), snapshot.data_types.size());
  bool saw_description = false;
  for (size_t i = 0; i < snapshot.data_types.size(); ++i) {
    const DataTypeRecord& sent = snapshot.data_types[i];
    const DataTypeRecord& got = schema.types[i];
    saw_description = saw_description || !sent.description.empty();
    EXPECT_EQ(got.id, sent.id);
    EXPECT_EQ(got.name, sent.name);
    EXPECT_TRUE(got.description.empty());
    EXPECT_EQ(got.shape, sent.shape);
    EXPECT_EQ(got.endpoints, sent.endpoints);
    EXPECT_EQ(got.reliable, sent.reliable);
    EXPECT_EQ(got.priority, sent.priority);
    EXPECT_EQ(got.e2e_encryption, sent.e2e_encryption);
  }
  // Without at least one described type in the registry, the empty-description checks would prove
  // nothing.
  EXPECT_TRUE(saw_description) << "the fixture should hold a description that is not sent";
}

// Pins the version-3 bytes the writer produces. Descriptions go out as zero-length strings and the
// dynamic count as 0. Ordered, priority 4 and PreferOn become the bytes 1, 4 and 1 after data type
// byte 1 and class byte 0.
TEST_F(SchemaPayloadTest, WriterHandWorkedBytesAndDynamicCountWrittenZero) {
  DataTypeRecord dynamic{.id = 301,
                         .shape = PacketShape::dynamic_of(MessageDataType::Float32),
                         .name = SharedText("D"),
                         .description = SharedText("never sent"),
                         .endpoints = SharedArray<uint32_t>{3},
                         .reliable = ReliableMode::Ordered,
                         .e2e_encryption = E2eEncryptionPolicy::PreferOn,
                         .priority = 4};
  dynamic.shape.element_count = 7;  // a dynamic shape's stored count is not sent
  // One link-local endpoint, 5, whose description is set but, as the expected bytes show, not
  // written.
  const SchemaSnapshot snapshot{{{5, SharedText("E"), SharedText("nor this"), true}}, {dynamic}};
  const Packet packet = encode_schema_payload("node-a", 4242, snapshot).value();
  const WireBytes expected = WireBytes()
                                 .u32(3)
                                 .u32(1)
                                 .u32(5).u8(1).str("E").u32(0)
                                 .u32(1)
                                 .u32(301).str("D").u32(0)
                                 .u8(1).u32(0)
                                 .u8(1).u8(0).u8(1).u8(4).u8(1)
                                 .u32(1).u32(3);
  EXPECT_EQ(Bytes(packet.payload().begin(), packet.payload().end()), expected.bytes());
}

// A static type too large for the payload's count is left out; every other
// type is still announced, the largest count that fits among them.
TEST_F(SchemaPayloadTest, WriterLeavesOutAnElementCountAboveU32) {
  // 2^32 elements, one more than a u32 count can hold.
  const DataTypeRecord huge{.id = 302,
                            .shape = PacketShape::static_of(MessageDataType::UInt8,
                                                            uint64_t{std::numeric_limits<uint32_t>::max()} + 1),
                            .name = SharedText("HUGE")};
  // A copy of huge, so only the id, name and count differ.
  DataTypeRecord largest = huge;
  largest.id = 303;
  largest.name = SharedText("LARGEST");
  // 4294967295, the u32 maximum, still fits and is written.
  largest.shape.element_count = std::numeric_limits<uint32_t>::max();
  const DataTypeRecord dynamic{
      .id = 304, .shape = PacketShape::dynamic_of(MessageDataType::UInt8), .name = SharedText("D")};

  // Both copies of huge are dropped. The encode still succeeds, and the types left keep their
  // order: 303, then 304.
  const auto packet = encode_schema_payload("node-a", 4242, {{}, {huge, largest, huge, dynamic}});
  ASSERT_TRUE(packet.ok());
  const SchemaPayload schema = decode_schema_payload(*packet).value();
  ASSERT_EQ(schema.types.size(), 2u);
  EXPECT_EQ(schema.types[0].id, 303u);
  EXPECT_EQ(schema.types[0].shape.static_count(), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(schema.types[1].id, 304u);

  // Alone, it leaves an empty type list.
  EXPECT_TRUE(decode_schema_payload(encode_schema_payload("node-a", 4242, {{}, {huge}}).value()).value().types.empty());
}

}  // namespace
}  // namespace vorl
