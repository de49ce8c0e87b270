/*
 * Tests the payload compressor and decompressor of the wire format. compress_payload keeps a
 * payload raw unless it reaches the runtime threshold and its zstd frame saves at least two bytes.
 * decompress_payload must accept only a complete frame whose content matches the declared length.
 * Frames made directly with zstd serve as references and as malformed inputs, and a hand-written
 * frame checks that huge declared sizes fail quickly. The threshold lives in process-wide runtime
 * tuning, which the PayloadCompression fixture saves and restores around each test.
 */
#include "wire_format/payload_compression.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <random>
#include <string>

#include "config/runtime_tuning.h"

namespace vorl {
namespace {

// The two errors the decompressor is expected to return, compared by value.
const TelemetryError kFailed = TelemetryError::unpack("decompression failed");
const TelemetryError kMismatch = TelemetryError::unpack("decompressed size mismatch");

// Seeded so every run sees the same bytes; such data barely compresses.
Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Readings repeated with small changes, as telemetry payloads look.
Bytes telemetry_like(size_t size) {
  Bytes bytes(size);
  // Each 16-byte block holds 0x40 to 0x47, then eight copies of the block index's low two bits, so
  // it compresses well.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i % 16 < 8) ? 0x40 + i % 8 : (i / 16) & 0x3);
  return bytes;
}

// Reference frame at level 1, with the content size in its header as plain ZSTD_compress writes
// it.
Bytes plain_frame(ByteView content) {
  Bytes frame(ZSTD_compressBound(content.size()));
  const size_t size = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 1);
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  return frame;
}

Bytes to_bytes(const SharedBytes& shared) { return Bytes(shared.begin(), shared.end()); }

// Restores the process tuning whatever a test sets.
class PayloadCompression : public ::testing::Test {
 protected:
  // The tuning is process-wide, so restoring it in TearDown keeps one test's threshold out of the
  // next.
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { ASSERT_TRUE(runtime_tuning().set(saved_).ok()); }
  static void set_threshold(uint64_t threshold) {
    auto config = runtime_tuning().get();
    config.payload_compress_threshold = threshold;
    ASSERT_TRUE(runtime_tuning().set(config).ok());
  }

 private:
  RuntimeTuningConfig saved_;
};

TEST_F(PayloadCompression, ThresholdAndSizeRules) {
  struct Case {
    std::string name;
    uint64_t threshold;
    Bytes payload;
    bool compressed;
  };
  // The threshold is inclusive: 128 zero bytes compress at 128 and 127 do not. With threshold 0
  // only the saving decides: two bytes and the empty payload stay raw while 64 zeros compress.
  // Random bytes stay raw.
  const Case cases[] = {
      {"127 zero bytes under the default", 128, Bytes(127), false},
      {"128 zero bytes at the default", 128, Bytes(128), true},
      {"200 random bytes", 128, random_bytes(200, 1), false},
      {"2 bytes with threshold 0", 0, Bytes(2), false},
      {"empty with threshold 0", 0, Bytes(), false},
      {"64 zero bytes with threshold 0", 0, Bytes(64), true},
      {"500 zero bytes under threshold 501", 501, Bytes(500), false},
      {"501 zero bytes at threshold 501", 501, Bytes(501), true},
  };
  for (const auto& c : cases) {
    set_threshold(c.threshold);
    const auto result = compress_payload(c.payload);
    EXPECT_EQ(result.compressed(), c.compressed) << c.name;
    if (!c.compressed) {
      // A raw result points at the caller's buffer, so that buffer must outlive the result.
      EXPECT_EQ(result.bytes().data(), c.payload.data()) << c.name << ": raw payload is not copied";
      EXPECT_EQ(result.bytes().size(), c.payload.size()) << c.name;
    }
  }
}

// Compressed only when the level-1 frame is at least 2 bytes shorter, and
// then the frame decodes back to the payload.
TEST_F(PayloadCompression, CompressesOnlyWhenTheFrameSavesTwoBytes) {
  set_threshold(0);
  int compressed = 0;
  int raw = 0;
  // Sizes 3, 10, ..., 297: 43 payloads.
  for (size_t size = 3; size <= 300; size += 7) {
    // Mixes random and repeated runs so that the frame size lands on both sides of n - 2.
    Bytes payload = random_bytes(size, static_cast<uint32_t>(size));
    // Zeroes the first size % 5 fifths: size 17 gives 17 * 2 / 5 = 6 zero bytes, size 10 none.
    for (size_t i = 0; i < size * (size % 5) / 5; ++i) payload[i] = 0;
    const auto result = compress_payload(payload);
    // Only one direction is checked: when the reference frame saves fewer than two bytes the
    // result must be raw, since the compressor's own frame may differ from the reference.
    if (plain_frame(payload).size() + 2 > size) {
      EXPECT_FALSE(result.compressed()) << "size " << size;
    }
    if (result.compressed()) {
      ++compressed;
      EXPECT_LE(result.bytes().size() + 2, size);
      const auto back = decompress_payload(result.bytes(), size);
      ASSERT_TRUE(back.ok()) << back.error().debug_string();
      EXPECT_EQ(to_bytes(*back), payload);
    } else {
      ++raw;
      EXPECT_EQ(result.bytes().data(), payload.data());
    }
  }
  // Both branches must be reached more than five times, or the sweep proves little.
  EXPECT_GT(compressed, 5);
  EXPECT_GT(raw, 5);
}

TEST_F(PayloadCompression, RoundTripsIncludingVeryHighRatios) {
  // 1 MiB of zeros gives a far higher ratio than the telemetry-like payloads.
  for (const Bytes& payload : {telemetry_like(128), telemetry_like(4000), Bytes(1 << 20)}) {
    const auto result = compress_payload(payload);
    ASSERT_TRUE(result.compressed()) << payload.size();
    const auto back = decompress_payload(result.bytes(), payload.size());
    ASSERT_TRUE(back.ok()) << back.error().debug_string();
    EXPECT_EQ(to_bytes(*back), payload);
  }
}

TEST_F(PayloadCompression, ResultOwnsItsFrameAcrossMoves) {
  const Bytes payload = telemetry_like(256);
  auto result = compress_payload(payload);
  ASSERT_TRUE(result.compressed());
  // The frame is copied out before the move, so the comparison reads only through the moved-to
  // result.
  const Bytes frame(result.bytes().begin(), result.bytes().end());
  const CompressedPayload moved = std::move(result);
  EXPECT_EQ(Bytes(moved.bytes().begin(), moved.bytes().end()), frame);
}

TEST(DecompressPayload, DeclaredLengthMustMatchTheContent) {
  const Bytes payload = telemetry_like(300);
  const Bytes frame = plain_frame(payload);
  // Against a 300-byte frame, a larger declared length reports a mismatch, while a smaller one,
  // including 0, reports a plain failure.
  EXPECT_EQ(decompress_payload(frame, 301).error(), kMismatch);
  EXPECT_EQ(decompress_payload(frame, 299).error(), kFailed);
  EXPECT_EQ(decompress_payload(frame, 0).error(), kFailed);
  EXPECT_EQ(decompress_payload(frame, UINT64_MAX).error(), kMismatch);
  const auto exact = decompress_payload(frame, 300);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(to_bytes(*exact), payload);
}

TEST(DecompressPayload, EmptyContent) {
  const Bytes frame = plain_frame({});
  const auto empty = decompress_payload(frame, 0);
  ASSERT_TRUE(empty.ok()) << empty.error().debug_string();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(decompress_payload(frame, 1).error(), kMismatch);
  // A header announcing nothing is not enough: the frame must be whole.
  EXPECT_EQ(decompress_payload(ByteView(frame).first(frame.size() - 1), 0).error(), kFailed);
}

TEST(DecompressPayload, MalformedInputFails) {
  const Bytes payload = telemetry_like(300);
  const Bytes frame = plain_frame(payload);
  Bytes corrupted = frame;
  // Flips every bit of one byte just past the middle of the frame.
  corrupted[corrupted.size() / 2 + 3] ^= 0xFF;
  Bytes trailing = frame;
  trailing.push_back(0x00);

  // A frame whose header leaves the content size out.
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ASSERT_NE(context, nullptr);
  // Turns off the content-size field so the header no longer states the length.
  ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0)));
  Bytes unsized(ZSTD_compressBound(payload.size()));
  const size_t unsized_size = ZSTD_compress2(context, unsized.data(), unsized.size(), payload.data(), payload.size());
  ZSTD_freeCCtx(context);
  ASSERT_FALSE(ZSTD_isError(unsized_size));
  unsized.resize(unsized_size);
  ASSERT_EQ(ZSTD_getFrameContentSize(unsized.data(), unsized.size()), ZSTD_CONTENTSIZE_UNKNOWN);

  const struct {
    const char* name;
    ByteView input;
  } cases[] = {
      {"garbage", as_bytes("this is not a zstd frame at all, just text")},
      {"nothing", {}},
      {"header only", ByteView(frame).first(6)},
      {"truncated", ByteView(frame).first(frame.size() - 1)},
      {"corrupted", corrupted},
      {"trailing byte", trailing},
      {"no content size", unsized},
  };
  for (const auto& c : cases) {
    // Every case gets the true length 300, so only the input itself can cause the failure.
    const auto result = decompress_payload(c.input, payload.size());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), kFailed) << c.name;
  }
}

// A frame written by hand: magic, a single-segment header with an 8-byte
// content size, then one RLE block repeating 'A' once.
Bytes frame_claiming(uint64_t content_size) {
  Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  append_le<uint64_t>(frame, content_size);
  frame.insert(frame.end(), {0x0B, 0x00, 0x00, 'A'});  // last block, RLE, size 1
  return frame;
}

TEST(DecompressPayload, HugeClaimedContentFailsWithoutAllocating) {
  // The frame claiming 1 byte and holding 1 byte decodes, so the failures below come from the
  // claim alone.
  const auto honest = decompress_payload(frame_claiming(1), 1);
  ASSERT_TRUE(honest.ok()) << honest.error().debug_string();  // the hand-made frame is sound
  EXPECT_EQ(to_bytes(*honest), Bytes{'A'});

  // An allocation of these sizes would end the process (or take its time):
  // they must be refused from the header alone.
  const auto started = std::chrono::steady_clock::now();
  // Each claim is far above the one byte present. The same huge length is passed as declared, so
  // no length disagreement is what refuses it.
  for (const uint64_t huge : {uint64_t{1} << 32, uint64_t{1} << 40, uint64_t{1} << 62, UINT64_MAX - 1}) {
    const Bytes frame = frame_claiming(huge);
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), huge);
    EXPECT_EQ(decompress_payload(frame, huge).error(), kFailed) << huge;
  }
  // A loose bound on wall time; allocating or filling these sizes would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vorl
