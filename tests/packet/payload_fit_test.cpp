/*
 * Tests fit_payload_to_type, which returns a PayloadBuffer for a type id. For static shapes the
 * given bytes are padded with zeros or cut to the fixed size. Dynamic shapes and unregistered ids
 * get the bytes back unchanged, and a fixed size too large to hold fails with packet_too_large.
 */
#include "packet/payload_fit.h"

#include <gtest/gtest.h>

#include <vector>

#include "packet_fixture.h"

namespace vorl {
namespace {

using testing::PacketTest;
using enum MessageDataType;

// Reads the value without checking ok, so it is used only where the fit is expected to succeed.
std::vector<uint8_t> bytes_of(const Result<PayloadBuffer>& fitted) {
  const ByteView view = fitted->view();
  return {view.begin(), view.end()};
}

TEST_F(PacketTest, StaticPayloadsArePaddedOrCut) {
  // Four UInt32 elements make a fixed size of 16 bytes: three given bytes gain 13 zeros, and 20
  // bytes are cut to their first 16.
  const uint32_t four_words = add_type(PacketShape::static_of(UInt32, 4));
  const std::vector<uint8_t> three = {1, 2, 3};
  std::vector<uint8_t> padded(16, 0);
  padded[0] = 1, padded[1] = 2, padded[2] = 3;
  EXPECT_EQ(bytes_of(fit_payload_to_type(four_words, three)), padded);

  std::vector<uint8_t> twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(bytes_of(fit_payload_to_type(four_words, twenty)),
            std::vector<uint8_t>(twenty.begin(), twenty.begin() + 16));

  // Above the inline size the fitted payload lives in shared storage.
  const uint32_t hundred = add_type(PacketShape::static_of(UInt8, 100));
  // 100 fixed bytes are more than fit inline: the three bytes are copied and the other 97 are
  // zero.
  auto long_one = fit_payload_to_type(hundred, three);
  ASSERT_TRUE(long_one.ok());
  EXPECT_FALSE(long_one->is_inline());
  EXPECT_EQ(long_one->size(), 100u);
  EXPECT_EQ(long_one->view()[2], 3);
  EXPECT_EQ(long_one->view()[99], 0);
}

TEST_F(PacketTest, OtherPayloadsStayAsGiven) {
  const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  for (uint32_t ty : {add_type(PacketShape::dynamic_of(UInt32)), 987654u /* unregistered */}) {
    EXPECT_EQ(bytes_of(fit_payload_to_type(ty, five)), five);
  }
  // A static count of zero yields an empty payload whatever was given.
  const uint32_t empty_static = add_type(PacketShape::static_of(UInt8, 0));
  EXPECT_TRUE(bytes_of(fit_payload_to_type(empty_static, five)).empty());
}

TEST_F(PacketTest, FixedSizeBeyondMemoryIsRefused) {
  // 2^61 eight-byte words: the fixed size saturates at 2^64 - 1 bytes.
  const uint32_t huge = add_type(PacketShape::static_of(UInt64, uint64_t{1} << 61));
  const uint8_t one[] = {1};
  // 2^61 times 8 bytes is 2^64, one past the largest size, so the size saturates and the fit is
  // refused.
  auto fitted = fit_payload_to_type(huge, one);
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error(), TelemetryError::packet_too_large("payload exceeds memory"));
}

}  // namespace
}  // namespace vorl
