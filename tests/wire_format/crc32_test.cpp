/*
 * Checks crc32 and the incremental Crc32Hasher against fixed values and against a bit-at-a-time
 * reference. The checks cover every length up to 300, unaligned starts, nonzero starting values
 * and data split into pieces. Random data comes from seeded mt19937 generators, so every run sees
 * the same bytes.
 */
#include "wire_format/crc32.h"

#include <gtest/gtest.h>

#include <random>

namespace vorl {
namespace {

// One bit at a time, straight from the definition.
uint32_t bitwise_crc32(uint32_t previous, ByteView bytes) {
  // The starting value is inverted on entry and the result inverted on exit, so a result passed
  // back as previous continues the same checksum, and with no bytes previous comes back unchanged.
  uint32_t crc = ~previous;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  // Only the low 8 bits of each 32-bit draw are kept.
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32(0, as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(0, {}), 0u);
  EXPECT_EQ(crc32(0x12345678u, {}), 0x12345678u);  // no bytes: the value passes through
  EXPECT_EQ(crc32(0, as_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(Crc32, AgreesWithBitwiseReferenceAtAnyLengthAlignmentAndStart) {
  const Bytes data = random_bytes(320, 7);
  std::mt19937 random(11);
  for (size_t length = 0; length <= 300; ++length) {
    // Offsets reach 15 and lengths 300, so 15 + 300 = 315 stays inside the 320-byte buffer.
    const size_t offset = random() % 16;  // unaligned starts too
    // Every third length starts from 0; the rest start from a random previous value.
    const uint32_t previous = (length % 3 == 0) ? 0 : static_cast<uint32_t>(random());
    const ByteView piece = ByteView(data).subspan(offset, length);
    ASSERT_EQ(crc32(previous, piece), bitwise_crc32(previous, piece)) << "length " << length << " offset " << offset;
  }
}

TEST(Crc32, ChainingInTwoPiecesEqualsOnePieceAtEverySplit) {
  const Bytes data = random_bytes(300, 3);
  const uint32_t whole = crc32(0, data);
  ASSERT_EQ(whole, bitwise_crc32(0, data));
  for (size_t split = 0; split <= data.size(); ++split) {
    const ByteView head = ByteView(data).first(split);
    const ByteView tail = ByteView(data).subspan(split);
    Crc32Hasher hasher;
    hasher.update(head);
    hasher.update(tail);
    ASSERT_EQ(hasher.value(), whole) << "split " << split;
    // Chaining crc32 by hand must match both the hasher and the single pass.
    ASSERT_EQ(crc32(crc32(0, head), tail), whole) << "split " << split;
  }
}

TEST(Crc32, HasherStartsAtZeroAndFeedsManySmallPieces) {
  const Bytes data = random_bytes(1000, 5);
  Crc32Hasher hasher;
  EXPECT_EQ(hasher.value(), 0u);
  // step runs 1, 2, ..., 70 and then back to 1, since 70 % 70 + 1 = 1; the min trims the last
  // piece to what remains.
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step % 70 + 1) {
    hasher.update(ByteView(data).subspan(at, std::min(step, data.size() - at)));
  }
  EXPECT_EQ(hasher.value(), crc32(0, data));
}

}  // namespace
}  // namespace vorl
