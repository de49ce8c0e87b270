/*
 * Tests chunking in the side transport codec: encode_side_frames cuts a frame longer than
 * max_frame_bytes into kind-3 chunk frames, and decode_side_frame reassembles them by transfer id
 * in the side's SideTemplateCache. ChunkHost hands the codec a per-side view in which only side 1
 * has the cache, while every side shares the counters. chunk() builds a chunk frame by hand with
 * an 8-byte little-endian header (transfer id u32, index u16, total u16) followed by the piece.
 * The tests cover reordering, duplicates, gaps, total mismatches, limits on chunk count, open
 * transfers, buffered bytes and nesting, and end with a fixed-seed fuzz of decoding.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "config/schema_registry.h"
#include "side_transport/side_codec.h"
#include "side_transport/side_frame.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

class ChunkHost final : public SideFramingHost {
 public:
  // work runs synchronously on a view whose pointers refer to this host's members.
  void with_side(uint64_t side, FunctionRef<void(SideFramingView&)> work) override {
    SideFramingView view;
    if (side == 1) view.cache = &cache;
    view.counters = &counters;
    work(view);
  }
  SideTemplateCache cache;
  SideTransportCounters counters;
};

// Only the frame limit is set, and every other setting keeps its default.
SideTransportSettings chunking(uint64_t max_frame_bytes) {
  SideTransportSettings settings;
  settings.max_frame_bytes = max_frame_bytes;
  return settings;
}

// The header fields sit at offsets 0, 4 and 6, and the piece starts at offset 8.
SharedBytes chunk(uint32_t transfer, uint16_t index, uint16_t total, std::vector<uint8_t> piece) {
  std::vector<uint8_t> body(8);
  store_le(body.data(), transfer);
  store_le(body.data() + 4, index);
  store_le(body.data() + 6, total);
  body.insert(body.end(), piece.begin(), piece.end());
  return build_side_frame(3, body);
}

// Decodes the frames in order on side 1 as a Router. Any error fails the test and stops. The
// result is the last frame that completed a reassembly, or nullopt if none did.
std::optional<SharedBytes> feed(ChunkHost& host, const std::vector<SharedBytes>& frames) {
  std::optional<SharedBytes> out;
  for (const SharedBytes& frame : frames) {
    auto decoded = decode_side_frame(host, FramingNode::Router, 1, frame);
    if (!decoded) {
      ADD_FAILURE() << decoded.error().debug_string();
      return std::nullopt;
    }
    if (decoded->has_value()) out = **decoded;
  }
  return out;
}

TEST(Chunking, ReorderedAndDuplicatedPiecesReassemble) {
  ChunkHost host;
  const SharedBytes inner =
      build_side_frame(9, std::vector<uint8_t>{1, 2, 3, 4});  // an unknown kind: decodes to an error
  const std::vector<uint8_t> bytes(inner.begin(), inner.end());
  // Returns the bytes of inner in the range [from, to). The 12 bytes are split at offset 6 into
  // pieces 0 and 1.
  const auto half = [&](size_t from, size_t to) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
  };
  // Piece 1 arrives first and is held in an open transfer.
  ASSERT_FALSE(feed(host, {chunk(5, 1, 2, half(6, 12))}).has_value());
  ASSERT_FALSE(feed(host, {chunk(5, 1, 2, half(6, 12))}).has_value());  // a duplicate does not complete it
  EXPECT_EQ(host.cache.open_transfers(), 1u);
  // Piece 0 completes the transfer. The reassembled kind-9 frame is then decoded, and its unknown
  // kind gives this error, which shows that reassembly took place.
  EXPECT_EQ(decode_side_frame(host, FramingNode::Router, 1, chunk(5, 0, 2, half(0, 6))).error(),
            TelemetryError::unpack("unknown side transport frame"));  // reassembled, then decoded
  // The transfer is closed even though decoding the reassembled frame failed.
  EXPECT_EQ(host.cache.open_transfers(), 0u);
}

TEST(Chunking, GapsAndTotalMismatches) {
  ChunkHost host;
  ASSERT_FALSE(feed(host, {chunk(1, 0, 2, {1})}).has_value());
  // Index 5 is outside a total of 2.
  EXPECT_EQ(decode_side_frame(host, FramingNode::Router, 1, chunk(1, 5, 2, {2})).error(),
            TelemetryError::unpack("side chunk gap"));
  ASSERT_FALSE(feed(host, {chunk(2, 0, 3, {1})}).has_value());
  // Transfer 2 was opened with a total of 3, so a piece claiming 4 conflicts with it.
  EXPECT_EQ(decode_side_frame(host, FramingNode::Router, 1, chunk(2, 1, 4, {2})).error(),
            TelemetryError::unpack("side chunk total mismatch"));
  // Both errors dropped their transfers.
  EXPECT_EQ(host.cache.open_transfers(), 0u);
  ASSERT_FALSE(feed(host, {chunk(2, 1, 4, {2})}).has_value());  // a later piece starts a new transfer
  EXPECT_EQ(host.cache.open_transfers(), 1u);
  // A transfer of no pieces can never complete and is refused.
  EXPECT_EQ(decode_side_frame(host, FramingNode::Router, 1, chunk(3, 0, 0, {1})).error(),
            TelemetryError::unpack("side chunk total mismatch"));
  // One missing piece: nothing ever comes out.
  ChunkHost lossy;
  // Pieces 0 and 2 of 3 arrive without piece 1, so the transfer stays open.
  ASSERT_FALSE(feed(lossy, {chunk(4, 0, 3, {1}), chunk(4, 2, 3, {3})}).has_value());
  EXPECT_EQ(lossy.cache.open_transfers(), 1u);
}

// Envelopes of a registered dynamic type with an incompressible payload.
SharedBytes envelope_of(size_t payload) {
  // The registration runs once per process, and its result is checked on every call.
  static const bool registered = [] {
    (void)schema_registry().ensure_handler_endpoint(3);
    const uint32_t to3[] = {3};
    return schema_registry()
        .register_data_type(
            {.id = 610, .name = "CHUNKED", .shape = PacketShape::dynamic_of(MessageDataType::UInt8), .endpoints = to3})
        .ok();
  }();
  EXPECT_TRUE(registered);
  // The fixed seed gives the same payload bytes for the same size on every call.
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(payload);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const uint32_t to3[] = {3};
  return pack_packet(Packet::create(610, to3, "chunker", 77, 5, bytes).value()).value();
}

TEST(Chunking, EncodeAndReassembleAtTheSmallestLimit) {
  ChunkHost sender, receiver;
  const SharedBytes env = envelope_of(20);
  // At a limit of 17 each chunk carries one byte of the Full frame, so the number of chunks equals
  // that frame's length.
  const SideFrames frames = encode_side_frames(sender, FramingNode::Router, 1, chunking(17), env).value();
  const size_t full_frame = kSideFrameOverhead + 1 + env.size();  // the Full frame that was cut
  ASSERT_EQ(frames.size(), full_frame);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].size(), 17u);
  std::vector<SharedBytes> reversed;
  // The chunks are fed in reverse order and still reassemble to the original envelope.
  for (size_t i = frames.size(); i-- > 0;) reversed.push_back(frames[i]);
  const auto out = feed(receiver, reversed);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::ranges::equal(out->span(), env.span()));
  EXPECT_EQ(sender.counters.chunk_frames.value, frames.size());
  EXPECT_EQ(sender.counters.wire_bytes.value, 17u * frames.size());
  EXPECT_EQ(sender.cache.next_transfer_id, 1u);

  // One byte below the smallest working limit is refused as a bad argument.
  EXPECT_EQ(encode_side_frames(sender, FramingNode::Router, 1, chunking(16), env).error(), TelemetryError::bad_arg());
  // A frame of exactly the limit is not cut.
  EXPECT_EQ(encode_side_frames(sender, FramingNode::Router, 1, chunking(full_frame), env)->size(), 1u);
  // Transfer ids skip 0 when they wrap.
  sender.cache.next_transfer_id = UINT32_MAX;
  ASSERT_TRUE(encode_side_frames(sender, FramingNode::Router, 1, chunking(17), env).ok());
  EXPECT_EQ(sender.cache.next_transfer_id, 1u);
}

TEST(Chunking, AtMost65535Chunks) {
  ChunkHost host;
  // With the limit 17 every chunk carries one byte: the count is the length of
  // the Full frame, 9 bytes more than its envelope (template ids stay below 128).
  const size_t envelope_overhead = envelope_of(60000).size() - 60000;
  const size_t fits = 65535 - kSideFrameOverhead - 1 - envelope_overhead;
  const auto at_most = encode_side_frames(host, FramingNode::Router, 1, chunking(17), envelope_of(fits));
  ASSERT_TRUE(at_most.ok()) << at_most.error().debug_string();
  // 65535 one-byte chunks is the most a u16 total can count. One more payload byte would need
  // 65536 chunks.
  EXPECT_EQ(at_most->size(), 65535u);
  ChunkHost fresh;  // so that the envelope goes out as a Full frame again
  EXPECT_EQ(encode_side_frames(fresh, FramingNode::Router, 1, chunking(17), envelope_of(fits + 1)).error(),
            TelemetryError::packet_too_large("too many chunks"));
}

TEST(Chunking, OpenTransfersAreBounded) {
  ChunkHost host;
  // Each transfer gets piece 0 of 2 and so stays open.
  for (uint32_t t = 1; t <= kMaxOpenChunkTransfers + 5; ++t) {
    ASSERT_FALSE(feed(host, {chunk(t, 0, 2, {1, 2, 3})}).has_value());
  }
  EXPECT_EQ(host.cache.open_transfers(), kMaxOpenChunkTransfers);
  // The oldest went first: completing transfer 1 now starts a new one instead.
  ASSERT_FALSE(feed(host, {chunk(1, 1, 2, {4})}).has_value());
  // Bytes are bounded too: one transfer may not buffer more than the cap.
  ChunkHost greedy;
  const std::vector<uint8_t> big(1024 * 1024, 1);
  std::optional<TelemetryError> refused;
  // 1 MiB pieces of a 1000-piece transfer reach the cap within 20 pieces, and the loop stops at
  // the first refusal.
  for (uint16_t i = 0; i < 20 && !refused; ++i) {
    auto decoded = decode_side_frame(greedy, FramingNode::Router, 1, chunk(9, i, 1000, big));
    if (!decoded) refused = decoded.error();
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, TelemetryError::unpack("side chunk buffer full"));
  // When the refusal happens, the transfer's buffered bytes are released.
  EXPECT_EQ(greedy.cache.buffered_chunk_bytes(), 0u);
}

TEST(Chunking, NestedChunksStopAtTheDepthCap) {
  ChunkHost host;
  SharedBytes frame = build_side_frame(9, std::vector<uint8_t>{1});
  // Each level wraps the previous frame as the only piece (total 1) of a new transfer with id 100
  // + level.
  for (int level = 0; level < 8; ++level) {
    const std::vector<uint8_t> inner(frame.begin(), frame.end());
    frame = chunk(static_cast<uint32_t>(100 + level), 0, 1, inner);
  }
  EXPECT_EQ(decode_side_frame(host, FramingNode::Router, 1, frame).error(),
            TelemetryError::unpack("unknown side transport frame"));
  // Two levels, as a well-formed peer might produce, still decode.
  const SharedBytes env = envelope_of(10);
  const std::vector<uint8_t> once(env.begin(), env.end());
  const SharedBytes level1 = chunk(200, 0, 1, once);
  // Two single-piece levels around an envelope decode back to that envelope.
  const SharedBytes level2 = chunk(201, 0, 1, std::vector<uint8_t>(level1.begin(), level1.end()));
  const auto out = feed(host, {level2});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::ranges::equal(out->span(), env.span()));
}

TEST(Chunking, DecoderSurvivesRandomAndMutatedFrames) {
  std::mt19937_64 rng(99);
  ChunkHost sender;
  // The seeds are real frames encoded under the IPv4-like profile for payloads of 0, 5, 30 and 200
  // bytes.
  SideTransportSettings settings = SideTransportSettings::for_profile(SideTransportProfile::Ipv4Like, 40, 0, 8);
  std::vector<SharedBytes> seeds;
  for (size_t n : {0u, 5u, 30u, 200u}) {
    const SideFrames frames = encode_side_frames(sender, FramingNode::Router, 1, settings, envelope_of(n)).value();
    for (size_t i = 0; i < frames.size(); ++i) seeds.push_back(frames[i]);
  }
  ChunkHost receiver;
  for (int round = 0; round < 20000; ++round) {
    const SharedBytes& seed = seeds[rng() % seeds.size()];
    std::vector<uint8_t> bytes(seed.begin(), seed.end());
    if (!bytes.empty()) {
      // One to three random bits of the seed are flipped.
      for (int m = 0, n = 1 + static_cast<int>(rng() % 3); m < n; ++m)
        bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    // The last four bytes are replaced with the crc32 of the rest.
    if (round % 2 == 0 && bytes.size() >= 8) {  // a valid trailer, so the kinds' decoders run
      bytes.resize(bytes.size() - 4);
      append_le(bytes, crc32(0, bytes));
    }
    (void)decode_side_frame(receiver, round % 3 == 0 ? FramingNode::Relay : FramingNode::Router, 1, SharedBytes(bytes));
  }
}

}  // namespace
}  // namespace vorl
