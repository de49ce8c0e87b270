/*
 * Tests that time-sync payloads are read from packets as their u64 words in order. A word count
 * other than the one the type expects gives a size mismatch error that carries the expected and
 * the actual byte counts.
 */
#include "timesync/timesync_payloads.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/bytes.h"
#include "config/builtin_schema.h"

namespace vorl {
namespace {

// A time-sync packet carrying `words` u64 values, whatever its type expects.
Packet with_words(uint32_t ty, std::vector<uint64_t> words) {
  // Each word takes eight little-endian bytes.
  std::vector<uint8_t> bytes(words.size() * 8);
  for (size_t i = 0; i < words.size(); ++i) store_le(bytes.data() + i * 8, words[i]);
  const uint32_t to[] = {kTimeSyncEndpoint};
  return Packet::create(ty, to, "peer", 1, 1, ByteView(bytes.data(), bytes.size()),
                        PacketShape::dynamic_of(MessageDataType::UInt64))
      .value();
}

TEST(TimeSyncPayloads, ReadBackInOrder) {
  const TimeSyncResponsePayload response = *read_response_payload(with_words(kTimeSyncResponseType, {1, 2, 3, 4}));
  EXPECT_EQ(response.words(), (std::array<uint64_t, 4>{1, 2, 3, 4}));
  // The announce payload's second word is the network time; the request's second word is t1.
  EXPECT_EQ(read_announce_payload(with_words(kTimeSyncAnnounceType, {9, 1234}))->network_ms, 1234u);
  EXPECT_EQ(read_request_payload(with_words(kTimeSyncRequestType, {5, 6}))->t1, 6u);
}

TEST(TimeSyncPayloads, WrongCountsAreSizeMismatches) {
  const Result<TimeSyncAnnouncePayload> announce = read_announce_payload(with_words(kTimeSyncAnnounceType, {1, 2, 3}));
  ASSERT_FALSE(announce.ok());
  // An announce expects two words (16 bytes), but three (24 bytes) came.
  EXPECT_EQ(announce.error(), TelemetryError::size_mismatch(16, 24));
  const Result<TimeSyncResponsePayload> response = read_response_payload(with_words(kTimeSyncResponseType, {1, 2}));
  ASSERT_FALSE(response.ok());
  // A response expects four words (32 bytes), but two (16 bytes) came.
  EXPECT_EQ(response.error(), TelemetryError::size_mismatch(32, 16));
  EXPECT_EQ(read_request_payload(with_words(kTimeSyncRequestType, {})).error(), TelemetryError::size_mismatch(16, 0));
}

}  // namespace
}  // namespace vorl
