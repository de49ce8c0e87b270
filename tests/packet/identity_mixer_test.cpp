/*
 * Pins IdentityMixer to a reference hash that works one byte at a time. Each byte is XORed into
 * the 64-bit state, the result is multiplied by a constant, and the product is XORed with itself
 * shifted right by 27. The tests check that bulk feeding, single-byte feeding and the u64 step all
 * agree with the reference. They also check that Packet::packet_id and sender_address_hash are
 * this hash over a fixed field sequence, each with its own seed.
 */
#include "packet/identity_mixer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/schema_registry.h"
#include "packet/packet.h"

namespace vorl {
namespace {

// The definition, one byte at a time, as the wire knows it.
uint64_t reference(uint64_t h, const std::vector<uint8_t>& bytes) {
  // The multiply wraps modulo 2^64. The right shift feeds high bits back into the low ones before
  // the next byte is XORed in.
  for (uint8_t b : bytes) {
    const uint64_t t = (h ^ b) * 0x9e3779b1ull;
    h = t ^ (t >> 27);
  }
  return h;
}

template <typename T>
void append_le(std::vector<uint8_t>& out, T value) {
  // Emits the low sizeof(T) bytes, least significant first. A uint32_t gives 4 bytes and a
  // uint16_t gives 2, matching the widths the packet id uses.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

void append_text(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

TEST(IdentityMixer, EqualsTheByteAtATimeDefinition) {
  const uint64_t seeds[] = {0, 1, 0x9e3779b97f4a7c15ull, 0xa6d38c214b7f19e5ull, ~0ull};
  std::vector<uint8_t> bytes;
  // Lengths run from 0 to 41 under five seeds. Each pass appends one byte, so every length extends
  // the previous byte string.
  for (size_t n = 0; n <= 41; ++n) {
    for (uint64_t seed : seeds) {
      IdentityMixer whole(seed);
      whole.bytes(ByteView(bytes));
      EXPECT_EQ(whole.value(), reference(seed, bytes)) << "length " << n << " seed " << seed;
      // Split anywhere, and through the single-byte step: the same state.
      IdentityMixer split(seed);
      // The first n/3 bytes go through bytes() and the rest through byte(). The cut point moves
      // with n: for n = 10 it is 3 bulk bytes, then 7 single ones.
      split.bytes(ByteView(bytes).first(n / 3));
      for (size_t i = n / 3; i < n; ++i) split.byte(bytes[i]);
      EXPECT_EQ(split.value(), whole.value());
    }
    bytes.push_back(static_cast<uint8_t>(n * 37 + 0xA5));
  }
}

// Lengths and timestamps take a shorter step for their zero high bytes: every
// width class and its edges must hash as eight plain bytes do.
TEST(IdentityMixer, U64FieldEqualsItsEightBytesAtEveryWidth) {
  const uint64_t values[] = {0,
                             1,
                             0xFF,
                             0x100,
                             0xFFFF,
                             0x10000,
                             1700000000123ull,
                             (uint64_t{1} << 48) - 1,
                             uint64_t{1} << 48,
                             0x8000000000000001ull,
                             ~0ull};
  // Each value becomes its 8 little-endian bytes, so the shortened u64 step must give the same
  // state as eight plain byte steps.
  for (uint64_t value : values) {
    std::vector<uint8_t> bytes;
    append_le(bytes, value);
    IdentityMixer mixer(0x9e3779b97f4a7c15ull);
    mixer.u64_little_endian(value);
    EXPECT_EQ(mixer.value(), reference(0x9e3779b97f4a7c15ull, bytes)) << "value " << value;
  }
}

TEST(IdentityMixer, PacketIdKeepsItsDefinition) {
  const uint32_t endpoints[] = {7401, 7402};
  (void)schema_registry().register_endpoint({.id = 7401, .name = "MIXER_TEST_A"});
  (void)schema_registry().register_endpoint({.id = 7402, .name = "MIXER_TEST_B"});
  // The type and endpoint names, not their ids, enter the expected byte string below. This
  // registration therefore fixes what the hash must cover.
  ASSERT_TRUE(schema_registry().register_data_type({.id = 7400,
                                                    .name = "MIXER_TEST_TYPE",
                                                    .shape = PacketShape::dynamic_of(MessageDataType::Binary),
                                                    .endpoints = endpoints}));
  // Sizes 7, 8 and 9 sit around an 8-byte word boundary, 0 covers an empty payload, and 65 is one
  // past 64.
  for (size_t size : {0, 1, 7, 8, 9, 32, 65}) {
    const std::vector<uint8_t> payload(size, static_cast<uint8_t>(size + 3));
    const Packet packet = Packet::create(7400, endpoints, "mixer-node", 1700000000123ull, 0x2F1, payload).value();
    // Field order for the id: the sender address hash (4 bytes), the type name, each endpoint name
    // in order with no separators, the timestamp (8 bytes), the nonce (2 bytes), the payload
    // length (8 bytes), then the payload itself.
    std::vector<uint8_t> fields;
    append_le(fields, sender_address_hash("mixer-node"));
    append_text(fields, "MIXER_TEST_TYPE");
    append_text(fields, "MIXER_TEST_A");
    append_text(fields, "MIXER_TEST_B");
    append_le(fields, uint64_t{1700000000123ull});
    append_le(fields, uint16_t{0x2F1});
    append_le(fields, static_cast<uint64_t>(size));
    fields.insert(fields.end(), payload.begin(), payload.end());
    EXPECT_EQ(packet.packet_id(), reference(0x9e3779b97f4a7c15ull, fields)) << "payload " << size;
  }
  std::vector<uint8_t> name;
  append_text(name, "node");
  // sender_address_hash is the low 32 bits of the reference hash of the name's bytes under a
  // different seed from the packet id's.
  EXPECT_EQ(sender_address_hash("node"), static_cast<uint32_t>(reference(0xa6d38c214b7f19e5ull, name)));
}

}  // namespace
}  // namespace vorl
