/*
 * Checks the ULEB128 helpers against fixed byte strings and against each other. write_uleb128
 * appends to a Bytes buffer, encode_uleb128 fills a raw array and returns the byte count, and
 * uleb128_size predicts that count. read_uleb128_at decodes from a position and advances it. The
 * decoder keeps 64 bits: a tenth byte adds only its lowest bit, an eleventh group is an error, and
 * padded encodings are accepted.
 */
#include "wire_format/uleb128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "wire_format/wire_cursor.h"

namespace vorl {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Each byte carries 7 value bits, so 127 is the largest one-byte value and 128 needs a second
// byte; a value with bit 63 set needs ceil(64/7) = 10 bytes.
static_assert(uleb128_size(0) == 1 && uleb128_size(127) == 1 && uleb128_size(128) == 2);
static_assert(uleb128_size(kMax) == 10 && uleb128_size(uint64_t{1} << 63) == 10);

TEST(Uleb128, WritesTheShortestEncoding) {
  struct Case {
    uint64_t value;
    Bytes encoded;
  };
  // For 300 (binary 1 0010 1100) the low seven bits 0x2C gain the continuation bit to give 0xAC,
  // and the rest, 300 >> 7 = 2, is the final byte 0x02.
  const std::vector<Case> cases = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {uint64_t{1} << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {kMax, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes out = {0xEE};  // appends after what is there
    write_uleb128(c.value, out);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.encoded) << c.value;
    EXPECT_EQ(out.front(), 0xEE);

    // The sentinel one byte past kMaxUleb128Size shows encode_uleb128 writes at most that many
    // bytes, even for the ten-byte values.
    uint8_t raw[kMaxUleb128Size + 1];
    raw[kMaxUleb128Size] = 0x5A;
    EXPECT_EQ(encode_uleb128(c.value, raw), c.encoded.size()) << c.value;
    EXPECT_EQ(Bytes(raw, raw + c.encoded.size()), c.encoded) << c.value;
    EXPECT_EQ(raw[kMaxUleb128Size], 0x5A);
    EXPECT_EQ(uleb128_size(c.value), c.encoded.size()) << c.value;
  }
}

TEST(Uleb128, ReadingLimits) {
  struct Case {
    std::string_view name;
    Bytes input;
    std::optional<uint64_t> value;  // none: the error below
    std::string_view error;
    size_t position_after;
  };
  // Nine 0x80 bytes fill bits 0 to 62 with zeros, so the byte appended by with() is the tenth and
  // can only set bit 63; on an error the position still moves past every byte examined, up to ten.
  const Bytes nine_continuations = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  auto with = [&](std::initializer_list<uint8_t> tail) {
    Bytes bytes = nine_continuations;
    bytes.insert(bytes.end(), tail);
    return bytes;
  };
  const std::vector<Case> cases = {
      {"tenth byte 01 is bit 63", with({0x01}), uint64_t{1} << 63, "", 10},
      {"tenth byte bits 1-6 ignored", with({0x03}), uint64_t{1} << 63, "", 10},
      {"tenth byte 7E keeps nothing", with({0x7E}), 0, "", 10},
      {"max u64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, kMax, "", 10},
      {"ten continuation bytes", with({0x80, 0x01}), std::nullopt, "uleb128 too long", 10},
      {"lone continuation byte", {0x80}, std::nullopt, "short read", 1},
      {"nine continuation bytes", nine_continuations, std::nullopt, "short read", 9},
      {"no bytes", {}, std::nullopt, "short read", 0},
      {"overlong zero", {0x80, 0x00}, 0, "", 2},
      {"overlong one", {0x81, 0x80, 0x80, 0x00}, 1, "", 4},
      {"stops at the first final byte", {0xAC, 0x02, 0x05}, 300, "", 2},
  };
  for (const auto& c : cases) {
    size_t position = 0;
    const auto read = read_uleb128_at(c.input, position);
    if (c.value) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().debug_string();
      EXPECT_EQ(*read, *c.value) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().kind(), ErrorKind::Unpack) << c.name;
      EXPECT_EQ(read.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(position, c.position_after) << c.name;
  }
}

TEST(Uleb128, ReadsFromTheGivenPositionIncludingPastTheEnd) {
  const Bytes bytes = {0xFF, 0xAC, 0x02, 0x07};
  // Starting at 1 skips the leading 0xFF, and each read leaves the position on the next field's
  // first byte; a start past the end fails without moving.
  size_t position = 1;
  EXPECT_EQ(*read_uleb128_at(bytes, position), 300u);
  EXPECT_EQ(*read_uleb128_at(bytes, position), 7u);
  EXPECT_EQ(position, 4u);
  position = 9;
  EXPECT_EQ(read_uleb128_at(bytes, position).error(), TelemetryError::unpack("short read"));
  EXPECT_EQ(position, 9u);
}

TEST(Uleb128, RoundTripsBoundaryValuesBackToBack) {
  std::vector<uint64_t> values = {0, 1, 0xFFFF, 0xFFFFFFFFu, 0x123456789ABCDEFull, kMax, kMax - 1};
  // For bits = 7, 14, ..., 63, the pair 2^bits - 1 and 2^bits straddles each point where the
  // encoding grows by one byte.
  for (int bits = 7; bits < 64; bits += 7) {
    values.push_back((uint64_t{1} << bits) - 1);
    values.push_back(uint64_t{1} << bits);
  }
  Bytes stream;
  for (const uint64_t value : values) write_uleb128(value, stream);
  size_t position = 0;
  for (const uint64_t value : values) {
    const size_t before = position;
    const auto read = read_uleb128_at(stream, position);
    ASSERT_TRUE(read.ok()) << value;
    EXPECT_EQ(*read, value);
    EXPECT_EQ(position - before, uleb128_size(value)) << value;
  }
  EXPECT_EQ(position, stream.size());
}

// Every length of one to ten bytes, canonical or padded with empty groups,
// with and without room to read whole words: the value a byte-at-a-time read
// gives and the bytes it takes.
TEST(Uleb128, WordReadsAgreeWithTheByteAtATimeDefinition) {
  // Reference decoder: the first nine groups fill bits 0 to 62 and the tenth keeps only its bit 0
  // as bit 63; it returns the value and the bytes taken, and relies on every generated input
  // ending within ten bytes.
  const auto reference = [](const Bytes& bytes) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < 10; ++i) {
      const uint64_t group = bytes[i] & 0x7F;
      if (i < 9) value |= group << (7 * i);
      if (i == 9) value |= (group & 1) << 63;
      if ((bytes[i] & 0x80) == 0) break;
    }
    return std::pair(value, i + 1);
  };
  uint64_t seed = 0x243F6A8885A308D3ull;
  for (size_t length = 1; length <= 10; ++length) {
    for (int round = 0; round < 200; ++round) {
      Bytes encoded(length);
      for (size_t i = 0; i < length; ++i) {
        // A 64-bit linear congruential step; its high bits become each byte, with the continuation
        // bit forced on.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        encoded[i] = static_cast<uint8_t>((seed >> 33) | 0x80);
      }
      // Clearing the last byte's continuation bit ends the field at exactly length bytes; a tenth
      // byte keeps only bit 0, the one bit it adds.
      encoded[length - 1] &= (length == 10 ? 0x01 : 0x7F);
      // In round 0 the last byte becomes 0, so every length above one is a padded, non-canonical
      // encoding.
      if (round == 0) encoded[length - 1] = 0;  // an empty last group
      const auto [value, taken] = reference(encoded);
      ASSERT_EQ(taken, length);
      // Trailing 0xFF filler would change the value if a reader took bits past the final byte; no
      // tail leaves no room for whole-word loads, while 16 bytes leaves plenty.
      for (size_t tail : {size_t{0}, size_t{3}, size_t{16}}) {
        Bytes stream = encoded;
        stream.resize(length + tail, 0xFF);
        size_t position = 0;
        const Result<uint64_t> read = read_uleb128_at(stream, position);
        ASSERT_TRUE(read.ok()) << length << " " << tail;
        EXPECT_EQ(*read, value) << length << " " << tail;
        EXPECT_EQ(position, length);
        WireCursor cursor(stream);  // the cursor decodes short fields inline
        const Result<uint64_t> from_cursor = cursor.read_uleb128();
        ASSERT_TRUE(from_cursor.ok()) << length << " " << tail;
        EXPECT_EQ(*from_cursor, value) << length << " " << tail;
        EXPECT_EQ(cursor.position(), length);
      }
    }
  }
}

}  // namespace
}  // namespace vorl
