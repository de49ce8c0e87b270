/*
 * Exercises WireCursor, a position over a borrowed byte buffer. take hands out views of the next
 * bytes, fixed-width reads decode little-endian integers, and read_uleb128 decodes a varint. A
 * read that lacks bytes reports "short read", and failed fixed-width reads and takes leave the
 * position where it was.
 */
#include "wire_format/wire_cursor.h"

#include <gtest/gtest.h>

namespace vorl {
namespace {

const TelemetryError kShortRead = TelemetryError::unpack("short read");

TEST(WireCursor, TakeHandsOutViewsOfTheSameBytes) {
  const Bytes data = {1, 2, 3, 4, 5};
  WireCursor cursor(data, 1);
  EXPECT_EQ(cursor.remaining(), 4u);
  const auto taken = cursor.take(3);
  ASSERT_TRUE(taken.ok());
  // Built at position 1, the view begins at data[1].
  EXPECT_EQ(taken->data(), data.data() + 1);  // not a copy
  EXPECT_EQ(taken->size(), 3u);
  EXPECT_EQ(cursor.position(), 4u);
  EXPECT_EQ(cursor.remaining(), 1u);
}

TEST(WireCursor, FailedTakeKeepsThePositionAndASmallerTakeStillWorks) {
  const Bytes data = {1, 2, 3, 4, 5};
  WireCursor cursor(data);
  ASSERT_TRUE(cursor.take(2).ok());
  EXPECT_EQ(cursor.take(4).error(), kShortRead);
  // The largest possible count is refused like any other too-long take.
  EXPECT_EQ(cursor.take(UINT64_MAX).error(), kShortRead);
  EXPECT_EQ(cursor.position(), 2u);
  const auto rest = cursor.take(3);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(Bytes(rest->begin(), rest->end()), (Bytes{3, 4, 5}));
  EXPECT_EQ(cursor.remaining(), 0u);
  // Zero bytes are always there, at the end too.
  const auto none = cursor.take(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(cursor.take(1).error(), kShortRead);
}

TEST(WireCursor, PositionPastTheEndHasNothingRemaining) {
  const Bytes data = {1, 2};
  // A start beyond the data's size is allowed: remaining is 0, and every read that needs a byte
  // fails while the position stays at 5.
  WireCursor cursor(data, 5);
  EXPECT_EQ(cursor.remaining(), 0u);
  EXPECT_TRUE(cursor.take(0).ok());
  EXPECT_EQ(cursor.take(1).error(), kShortRead);
  EXPECT_EQ(cursor.read_u8().error(), kShortRead);
  EXPECT_EQ(cursor.read_uleb128().error(), kShortRead);
  EXPECT_EQ(cursor.position(), 5u);
}

TEST(WireCursor, FixedWidthFieldsAreLittleEndianAndFailWithoutMoving) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  // The first byte is least significant, so bytes 01 to 08 read as 0x0807060504030201.
  EXPECT_EQ(*WireCursor(data).read_u64(), 0x0807060504030201u);
  WireCursor cursor(data);
  EXPECT_EQ(*cursor.read_u8(), 0x01u);
  EXPECT_EQ(*cursor.read_u16(), 0x0302u);
  EXPECT_EQ(*cursor.read_u32(), 0x07060504u);
  EXPECT_EQ(cursor.read_u64().error(), kShortRead);  // 7 left
  EXPECT_EQ(cursor.position(), 7u);
  // The failed eight-byte read consumed nothing, so this read starts at byte 0x08.
  EXPECT_EQ(*cursor.read_u32(), 0x0B0A0908u);
  EXPECT_EQ(*cursor.read_u16(), 0x0D0Cu);
  EXPECT_EQ(cursor.read_u16().error(), kShortRead);
  EXPECT_EQ(*cursor.read_u8(), 0x0Eu);
  EXPECT_EQ(cursor.read_u8().error(), kShortRead);
  EXPECT_EQ(cursor.position(), data.size());
}

TEST(WireCursor, ReadsUleb128AndLeavesTheRestForTheNextField) {
  const Bytes data = {0xAC, 0x02, 0x80, 0x00, 0x09, 0x80};
  WireCursor cursor(data);
  EXPECT_EQ(*cursor.read_uleb128(), 300u);
  // 0x80 0x00 is a padded zero and consumes both bytes.
  EXPECT_EQ(*cursor.read_uleb128(), 0u);
  EXPECT_EQ(*cursor.read_u8(), 0x09u);
  EXPECT_EQ(cursor.read_uleb128().error(), kShortRead);
  EXPECT_EQ(cursor.position(), 6u);  // a failed integer leaves the position after its bytes
}

}  // namespace
}  // namespace vorl
