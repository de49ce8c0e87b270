/*
 * Checks the bytes that pack_packet and pack_envelope write for telemetry packets. Each test
 * compares a whole envelope against expected bytes built with cat from shared header pieces and
 * wrapped by the fixture's with_crc. Multi-byte numbers in these expectations are little-endian
 * base-128 varints, so timestamp 1000 becomes 0xE8 0x07 and nonce 0x1234 becomes 0xB4 0x24.
 * Further tests pin the choice prefers_compact makes for reliable sections, the limit on endpoint
 * count, packed_len predicting the written size, and endpoint checks treating lists as sets.
 */
#include <gtest/gtest.h>

#include "crypto/e2e_crypto.h"
#include "envelope_fixture.h"
#include "wire_format/wire_address_book.h"

namespace vorl {
namespace {

using testing::EnvelopeTest;

// The bit set with the given members.
Bytes bit_set(std::initializer_list<uint32_t> members) {
  // 32 bytes hold ids 0 through 255; id n sets bit n % 8 of byte n / 8, low bit first, so {3, 9}
  // gives 0x08 then 0x02.
  Bytes bits(32);
  for (uint32_t id : members) bits[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
  return bits;
}

// Joins the parts in order so an expected envelope can be laid out field by field.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kHeaderTail = {0xE8, 0x07};                     // timestamp 1000
// A 32-bit hash needs five 7-bit varint groups, hence five bytes.
const Bytes kNodeAddress = {0xAF, 0x84, 0x98, 0xE1, 0x0C};  // sender_address_hash("node") = 0xCC26022F
const Bytes kPayload = {0x01, 0x02, 0x03, 0x04};

TEST_F(EnvelopeTest, MinimalEnvelope) {
  // Pins the hash so kNodeAddress matches the address written for packets built without an
  // explicit sender, as in ReliableTypeGetsACompactSection.
  EXPECT_EQ(sender_address_hash("node"), 0xCC26022Fu);
  EXPECT_EQ(bytes_of(pack_packet(packet(kPlain, {3}, kPayload)).value()), minimal_envelope());
  // 300 is not carried and the repeat collapses: the same bytes.
  EXPECT_EQ(bytes_of(pack_packet(packet(kPlain, {3, 3, 300}, kPayload)).value()), minimal_envelope());
}

TEST_F(EnvelopeTest, NonceAndEndpointBitSet) {
  const Bytes expected =
      with_crc(cat({{0x28, 0x02, 0x64, 0x04}, kHeaderTail, {0xB4, 0x24}, kNodeAddress, bit_set({3, 9}), kPayload}));
  // Nonce 0x1234 appears as the varint 0xB4 0x24 right after the timestamp, and the two endpoints
  // bring the bit set in.
  EXPECT_EQ(bytes_of(pack_packet(packet(kPlain, {3, 9}, kPayload, 0x1234)).value()), expected);
  // The bit set starts after 4 fixed, 2 timestamp, 2 nonce and 5 address bytes, so its first two
  // bytes sit at offsets 13 and 14.
  EXPECT_EQ(expected[13], 0x08);
  EXPECT_EQ(expected[14], 0x02);
}

TEST_F(EnvelopeTest, ContractWithDestinationsCarriesTheBitSet) {
  const Bytes key = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  const Bytes expected = with_crc(
      cat({{0x24, 0x01, 0x64, 0x04}, kHeaderTail, kNodeAddress, bit_set({3}), {0x0A, 0x01, 0x01}, key, kPayload}));
  // The last argument holds 64-bit values; 0x1122334455667788 is written little-endian, which is
  // why key runs from 0x88 down to 0x11.
  const Packet p = packet(kPlain, {3}, kPayload, 0, 1000, "node", std::nullopt, {0x1122334455667788ull});
  EXPECT_EQ(bytes_of(pack_packet(p).value()), expected);
}

TEST_F(EnvelopeTest, ContractWithShape) {
  const Bytes six = {1, 0, 2, 0, 3, 0};
  // The length byte is 0x06 for the six payload bytes, and the shape adds four bytes between the
  // bit set and the payload.
  const Bytes expected =
      with_crc(cat({{0x24, 0x01, 0x64, 0x06}, kHeaderTail, kNodeAddress, bit_set({3}), {0x03, 0x02, 0x53, 0x03}, six}));
  const Packet p = packet(kPlain, {3}, six, 0, 1000, "node",
                          PacketShape::static_of(MessageDataType::UInt16, 3, MessageClass::Error));
  EXPECT_EQ(bytes_of(pack_packet(p).value()), expected);
}

TEST_F(EnvelopeTest, ReliableSections) {
  struct Case {
    ReliableHeader header;
    Bytes compact;  // empty when the fixed form is chosen
  };
  // Varints: 300 is 0xAC 0x02, 1 << 14 takes three bytes and 1 << 21 four. Compact wins only while
  // shorter than the 9-byte fixed form: seq 1 << 21 with ack 1 << 14 gives 1 + 4 + 3 = 8 bytes,
  // while both at 1 << 21 would reach 9, so the fixed form is used.
  const std::vector<Case> cases = {
      {{.flags = 0x80, .seq = 0, .ack = 0}, {0x84, 0x00}},
      {{.flags = 0x00, .seq = 300, .ack = 0}, {0x04, 0xAC, 0x02}},
      {{.flags = 0x01, .seq = 0, .ack = 5}, {0x09, 0x05}},
      {{.flags = 0x83, .seq = 7, .ack = 9}, {0x8F, 0x07, 0x09}},
      {{.flags = 0x00, .seq = 1u << 21, .ack = 1u << 14}, {0x0C, 0x80, 0x80, 0x80, 0x01, 0x80, 0x80, 0x01}},
      {{.flags = 0x00, .seq = 1u << 21, .ack = 1u << 21}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefers_compact(c.header), !c.compact.empty());
    Bytes written;
    // The form is taken from the table rather than from prefers_compact, so a wrong preference
    // fails the check above without changing which writer output is compared.
    write_reliable_section(c.header, !c.compact.empty(), written);
    if (!c.compact.empty()) {
      EXPECT_EQ(written, c.compact);
    } else {
      // Fixed form: the flags byte, then seq and ack as little-endian integers.
      Bytes fixed = {c.header.flags};
      append_le(fixed, c.header.seq);
      append_le(fixed, c.header.ack);
      EXPECT_EQ(written, fixed);
    }
  }
}

TEST_F(EnvelopeTest, ReliableTypeGetsACompactSection) {
  const Bytes expected = with_crc(cat({{0x40, 0x01, 0x65, 0x04}, kHeaderTail, kNodeAddress, {0x84, 0x00}, kPayload}));
  EXPECT_EQ(bytes_of(pack_packet(packet(kReliable, {3}, kPayload)).value()), expected);

  // A section too wide for the compact form is written fixed, 1 << 21 being 00 00 20 00
  // little-endian, and the first header byte drops from 0x40 to 0x00.
  const ReliableHeader wide{.flags = 0x02, .seq = 1u << 21, .ack = 1u << 21};
  Bytes fixed = {0x02, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00};
  EXPECT_EQ(bytes_of(pack_packet_with_reliable(packet(kReliable, {3}, kPayload), wide).value()),
            with_crc(cat({{0x00, 0x01, 0x65, 0x04}, kHeaderTail, kNodeAddress, fixed, kPayload})));
}

TEST_F(EnvelopeTest, CompressedPayload) {
  const Bytes zeros(128, 0);
  const Bytes envelope = bytes_of(pack_packet(packet(kPlain, {3}, zeros)).value());
  // 0x80 0x01 is the varint 128: the header declares the uncompressed length, while the bytes
  // after the address are the zstd frame.
  const Bytes header = cat({{0x01, 0x01, 0x64, 0x80, 0x01}, kHeaderTail, kNodeAddress});
  ASSERT_GT(envelope.size(), header.size() + 8);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), envelope.begin()));
  const Bytes magic = {0x28, 0xB5, 0x2F, 0xFD};  // a zstd frame follows
  EXPECT_TRUE(std::equal(magic.begin(), magic.end(), envelope.begin() + static_cast<long>(header.size())));
  // 128 zero bytes must shrink the whole envelope below 40 bytes, and unpacking must restore all
  // 128.
  EXPECT_LT(envelope.size(), 40u);
  EXPECT_EQ(unpack_packet(envelope)->payload().size(), 128u);
}

TEST_F(EnvelopeTest, SealedPayloadLayout) {
  const Packet p = packet(kPlain, {3}, kPayload, 0x1234);
  const Bytes envelope = bytes_of(pack_envelope(p, {.e2e_key_id = kKeyId}).value());
  const Bytes header = cat({{0x18, 0x01, 0x64, 0x04}, kHeaderTail, {0xB4, 0x24}, kNodeAddress});
  // The nonce repeats the header's 0x64 as four little-endian bytes, the timestamp 1000 as six and
  // the packet nonce 0x1234 as two, 12 bytes in all.
  const Bytes nonce = {0x64, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0x34, 0x12};
  // Tag and ciphertext as the crypto layer makes them over that header.
  Bytes ciphertext(4);
  uint8_t tag[32];
  // Sealing with the header as associated data reproduces the tag and ciphertext the writer is
  // expected to place.
  const auto sealed = crypto_seal(kKeyId, nonce, header, kPayload, ciphertext, tag).value();
  ASSERT_EQ(sealed.tag_len, 16u);
  // After the header come three bytes, whose last, 0x0C, equals the length of the 12-byte nonce
  // that follows; then 0x10 for the 16-byte tag; then ciphertext as long as the payload.
  const Bytes expected = with_crc(cat({header, {0x05, 0x04, 0x0C}, nonce, {0x10}, Bytes(tag, tag + 16), ciphertext}));
  EXPECT_EQ(envelope, expected);
  EXPECT_NE(ciphertext, kPayload);
}

TEST_F(EnvelopeTest, SealingFailuresWriteNothingButRecordTheSender) {
  const Packet p = packet(kPlain, {3}, kPayload, 0, 1000, "sealer-with-no-key");
  // Key id 999 makes sealing fail with bad_arg, yet the next line shows the sender name was
  // already recorded under its hash.
  EXPECT_EQ(pack_envelope(p, {.e2e_key_id = 999}).error(), TelemetryError::bad_arg());
  EXPECT_EQ(wire_address_book().resolve(sender_address_hash("sealer-with-no-key")), "sealer-with-no-key");
}

TEST_F(EnvelopeTest, AllWireEndpointsCannotBeCounted) {
  // Registers type 110 with a dynamic UInt8 shape so the packet below names a known type.
  ASSERT_TRUE(
      schema_registry()
          .register_data_type({.id = 110, .name = "ANY", .shape = PacketShape::dynamic_of(MessageDataType::UInt8)})
          .ok());
  std::vector<uint32_t> all(256);
  for (uint32_t i = 0; i < 256; ++i) all[i] = i;
  const Packet p = packet(110, all, kPayload);
  // All 256 ids are refused with a Pack error by both the writer and the length check; with 255
  // the packet packs and the checked length agrees with packed_len.
  EXPECT_EQ(pack_packet(p).error().kind(), ErrorKind::Pack);
  EXPECT_EQ(checked_packed_len(p).error().kind(), ErrorKind::Pack);
  all.pop_back();
  const Packet fits = packet(110, all, kPayload);
  EXPECT_TRUE(pack_packet(fits).ok());
  EXPECT_EQ(checked_packed_len(fits).value(), packed_len(fits));
}

TEST_F(EnvelopeTest, PackedLenIsTheWrittenLength) {
  // Covers a short nonce, a 300-byte payload with the largest timestamp and an empty sender, a
  // compressed payload, a reliable section, endpoints out of order, a shape with contract values
  // and an unregistered type.
  std::vector<Packet> packets = {
      packet(kPlain, {3}, kPayload),
      packet(kPlain, {3, 9}, kPayload, 0x1234),
      packet(kPlain, {3}, Bytes(300, 7), 9, UINT64_MAX, ""),
      packet(kPlain, {3}, Bytes(128, 0)),
      packet(kReliable, {3}, kPayload, 1),
      packet(kStatic, {9, 3}, {1, 2, 3, 4}),
      packet(kPlain, {3}, {1, 0}, 0, 5, "x", PacketShape::static_of(MessageDataType::UInt16, 1), {1, 2, 3}),
      packet(kUnregistered, {3}, kPayload, 0, 0, "y", PacketShape::dynamic_of(MessageDataType::Binary)),
  };
  // packed_len must predict the size exactly, compression and varint widths included; to_string
  // names the failing packet.
  for (const Packet& p : packets) EXPECT_EQ(packed_len(p), pack_packet(p).value().size()) << p.to_string();
}

TEST_F(EnvelopeTest, EndpointsMatchSchemaAsSets) {
  // Order and repeats do not matter, 512 lies outside the 256-bit set and is ignored, and a
  // missing member fails; an unregistered type matches only an empty list.
  EXPECT_TRUE(endpoints_match_schema(kStatic, std::vector<uint32_t>{9, 3, 3}));
  EXPECT_TRUE(endpoints_match_schema(kStatic, std::vector<uint32_t>{3, 9, 512}));
  EXPECT_FALSE(endpoints_match_schema(kStatic, std::vector<uint32_t>{3}));
  EXPECT_TRUE(endpoints_match_schema(kUnregistered, std::vector<uint32_t>{}));
  EXPECT_FALSE(endpoints_match_schema(kUnregistered, std::vector<uint32_t>{3}));
}

}  // namespace
}  // namespace vorl
