/*
 * Runs side-transport framing for one side of a node. Encoding splits an envelope and consults the
 * side's template cache under the host lock to pick a template id and a frame kind. It then builds
 * a Full or compact frame with the lock released, cuts the frame into chunks when it exceeds the
 * frame limit, and updates counters. Decoding checks the magic and CRC-32 and stores templates
 * from Full frames. It rebuilds envelopes from compact frames and feeds chunks into the cache
 * until a transfer completes, then decodes the reassembled bytes again.
 */
#include "side_transport/side_codec.h"

#include <algorithm>

#include "side_transport/compact_frame.h"
#include "side_transport/envelope_split.h"
#include "side_transport/side_frame.h"
#include "wire_format/uleb128.h"

namespace vorl {
namespace {

// A reassembled frame may itself be a chunk; a well-formed sender never nests
// deeper than that, and the cap keeps hostile input from nesting without end.
constexpr int kMaxReassemblyDepth = 4;
// A chunk frame spends 16 bytes on magic, kind, CRC and chunk header, so 17 is the smallest frame
// limit that still carries one piece byte.
constexpr uint64_t kMinChunkedFrameBytes = 17;
// Chunk index and total are written as 16-bit values, so a frame can be cut into at most 65535
// pieces.
constexpr uint64_t kMaxChunks = 65535;

Result<uint32_t> read_template_id(ByteView body, size_t& at) {
  VORL_TRY_ASSIGN(const uint64_t id, read_uleb128_at(body, at));
  if (id >= kU32Limit) return TelemetryError::unpack("side template id too large");
  return static_cast<uint32_t>(id);
}

// Only the three compact kinds map to a timestamp mode; Full, Chunk and unknown kinds give
// nullopt.
std::optional<CompactTimestamp> compact_mode(SideFrameKind kind) {
  switch (kind) {
    case SideFrameKind::Compact: return CompactTimestamp::Absolute;
    case SideFrameKind::CompactDelta: return CompactTimestamp::Delta;
    case SideFrameKind::CompactOmittedTimestamp: return CompactTimestamp::Omitted;
    default: return std::nullopt;
  }
}

// What one received frame gave: an envelope, nothing yet, or a reassembled
// frame to decode again.
struct Decoded {
  // When both are empty there is nothing to deliver: either an incomplete chunk or a compact frame
  // a router dropped.
  std::optional<SharedBytes> envelope;
  std::optional<SharedBytes> reassembled;
};

Result<Decoded> decode_full(SideFramingHost& host, uint64_t side, ByteView body) {
  size_t at = 0;
  VORL_TRY_ASSIGN(const uint32_t id, read_template_id(body, at));
  // The body excludes magic, kind and CRC, so after the id it holds the whole envelope with its
  // own trailer.
  SharedBytes envelope(body.subspan(at));
  // A malformed envelope is still handed on (its readers refuse it later); it
  // only defines no template.
  if (const Result<EnvelopeSplit> split = split_envelope_header(envelope.span())) {
    HeaderTemplate tmpl = split->make_template();
    host.with_side(side, [&](SideFramingView& view) {
      if (view.cache == nullptr) return;
      // store_received also records this frame's timestamp as the base for later delta and omitted
      // frames under this id.
      const bool evicted =
          view.cache->store_received(id, std::move(tmpl), split->timestamp_ms, view.receive_template_limit);
      if (evicted && view.counters) view.counters->template_evictions.add();
    });
  }
  return Decoded{std::move(envelope), std::nullopt};
}

Result<Decoded> decode_chunk(SideFramingHost& host, uint64_t side, ByteView frame) {
  if (frame.size() < kSideFrameOverhead + kChunkHeaderSize) return TelemetryError::unpack("short side chunk frame");
  // Offsets are into the whole frame: transfer id at 4, index at 8, total at 10, and the piece
  // from 12 up to the last 4 CRC bytes.
  const uint32_t transfer = load_le<uint32_t>(frame.data() + 4);
  const uint16_t index = load_le<uint16_t>(frame.data() + 8);
  const uint16_t total = load_le<uint16_t>(frame.data() + 10);
  const ByteView piece = frame.subspan(12, frame.size() - 16);
  Result<std::optional<SharedBytes>> added = TelemetryError::bad_arg();
  host.with_side(side, [&](SideFramingView& view) {
    if (view.cache != nullptr) added = view.cache->add_chunk(transfer, index, total, piece);
  });
  if (!added) return std::move(added).error();
  return Decoded{std::nullopt, std::move(*added)};
}

Result<Decoded> decode_compact(SideFramingHost& host, FramingNode node, uint64_t side, ByteView frame,
                               CompactTimestamp mode) {
  // has_side_magic already guarantees 8 bytes; an empty body would leave no flags byte for
  // body[0].
  if (frame.size() == kSideFrameOverhead) return TelemetryError::unpack("short side compact frame");
  const ByteView body = frame.subspan(4, frame.size() - kSideFrameOverhead);
  size_t at = 1;
  VORL_TRY_ASSIGN(const uint32_t id, read_template_id(body, at));

  std::optional<HeaderTemplate> tmpl;
  std::optional<uint64_t> last;
  host.with_side(side, [&](SideFramingView& view) {
    if (view.cache == nullptr) return;
    if (auto found = view.cache->received.find(id); found != view.cache->received.end()) tmpl = found->second;
    if (auto found = view.cache->last_received_timestamp.find(id); found != view.cache->last_received_timestamp.end()) {
      last = found->second;
    }
  });
  if (!tmpl) {
    if (node == FramingNode::Relay) return TelemetryError::unpack("unknown side compact template");
    return Decoded{};  // a router drops it silently
  }
  VORL_TRY_ASSIGN(RebuiltEnvelope rebuilt, decode_compact_frame(*tmpl, body[0], body.subspan(at), mode, last));
  host.with_side(side, [&](SideFramingView& view) {
    if (view.cache != nullptr) view.cache->last_received_timestamp[id] = rebuilt.timestamp_ms;
  });
  return Decoded{std::move(rebuilt.envelope), std::nullopt};
}

Result<Decoded> decode_one(SideFramingHost& host, FramingNode node, uint64_t side, ByteView frame) {
  const size_t covered = frame.size() - 4;
  if (load_le<uint32_t>(frame.data() + covered) != crc32(0, frame.first(covered))) {
    return TelemetryError::unpack("side transport crc32 mismatch");
  }
  const auto kind = static_cast<SideFrameKind>(frame[3]);
  if (kind == SideFrameKind::Full) return decode_full(host, side, frame.subspan(4, covered - 4));
  if (kind == SideFrameKind::Chunk) return decode_chunk(host, side, frame);
  if (const auto mode = compact_mode(kind)) return decode_compact(host, node, side, frame, *mode);
  return TelemetryError::unpack("unknown side transport frame");
}

// The counted part of a compact frame: what the frames add to the payload.
uint64_t compact_overhead(uint64_t wire_bytes, uint64_t rest_bytes) {
  // Example: 40 wire bytes around a 25-byte tail count 15; the result is clamped at zero.
  return wire_bytes > rest_bytes ? wire_bytes - rest_bytes : 0;
}

}  // namespace

void SideFrames::push(SharedBytes frame) {
  // The first frame goes into first_ and the rest into more_, which operator[] relies on by
  // mapping index i > 0 to more_[i - 1].
  if (count_++ == 0) {
    first_ = std::move(frame);
  } else {
    more_.push_back(std::move(frame));
  }
}

uint64_t SideFrames::total_bytes() const {
  uint64_t total = 0;
  for (size_t i = 0; i < count_; ++i) total += (*this)[i].size();
  return total;
}

Result<std::optional<SharedBytes>> decode_side_frame(SideFramingHost& host, FramingNode node, uint64_t side,
                                                     const SharedBytes& input) {
  SharedBytes current = input;
  // Reassembled frames are decoded again in this loop rather than by recursion.
  for (int depth = 0;; ++depth) {
    // Bytes without the magic, including reassembled ones, are returned unchanged as the envelope.
    if (!has_side_magic(current.span())) return std::optional(std::move(current));
    // Depth 0 is the received frame; reassembled frames are decoded up to depth 4, and framed
    // bytes deeper than that are refused.
    if (depth > kMaxReassemblyDepth) return TelemetryError::unpack("unknown side transport frame");
    VORL_TRY_ASSIGN(Decoded decoded, decode_one(host, node, side, current.span()));
    if (!decoded.reassembled) return std::move(decoded.envelope);
    current = std::move(*decoded.reassembled);
  }
}

Result<SideFrames> encode_side_frames(SideFramingHost& host, FramingNode node, uint64_t side,
                                      const SideTransportSettings& settings, const SharedBytes& envelope) {
  if (!settings.frames_envelopes()) return SideFrames(envelope);
  VORL_TRY_ASSIGN(const EnvelopeSplit split, split_envelope_header(envelope.span()));

  // Decide under the lock: the template, its id, its last timestamp and
  // whether this is its ninth compact turn.
  bool has_cache = false;
  bool full = true;
  uint32_t id = 0;
  std::optional<uint64_t> last;
  host.with_side(side, [&](SideFramingView& view) {
    SideTemplateCache* cache = view.cache;
    if (cache == nullptr) return;
    has_cache = true;
    uint64_t limit = settings.max_side_transport_templates;
    uint64_t evictions = 0;
    if (node == FramingNode::Router) {
      if (view.peer_template_limit) limit = std::min(limit, *view.peer_template_limit);
      // A router first shrinks its sent templates to the smaller of its own limit and its peers'
      // limit.
      evictions += cache->trim(limit);
    }
    if (auto known = cache->sent.find(split.key_hash); known != cache->sent.end()) {
      id = known->second.id;
      if (auto found = cache->last_sent_timestamp.find(id); found != cache->last_sent_timestamp.end()) {
        last = found->second;
      }
      uint8_t& use = cache->use_counter[id];
      // use runs from 0 to 8 after the template is entered. Eight sends go compact, and the ninth
      // is Full and resets the counter, so together with the defining Full send one frame in nine
      // restates the template.
      full = use == 8;
      use = use < 8 ? use + 1 : 0;
    } else {
      id = cache->take_template_id();
      // A limit of zero enters nothing, so the next envelope with the same key again gets a new id
      // and a Full frame.
      if (limit != 0) {
        if (node == FramingNode::Router) {
          // Since the router already trimmed to limit above, this removes at most one entry to
          // make room for the new one.
          if (cache->trim(limit - 1) != 0) ++evictions;
        } else if (cache->sent.size() >= limit) {
          // A relay evicts exactly one template when it is at or over its limit.
          evictions += cache->trim(cache->sent.size() - 1);
        }
        cache->enter(split.key_hash, {id, SharedBytes(split.prefix), SharedBytes(split.suffix)});
      }
    }
    // last was read above, so the kind choice below compares against this id's previous send.
    cache->last_sent_timestamp[id] = split.timestamp_ms;
    if (evictions != 0 && view.counters) view.counters->template_evictions.add(evictions);
  });
  if (!has_cache) return TelemetryError::bad_arg();

  SideFrameKind kind = SideFrameKind::Full;
  SharedBytes frame;
  if (full) {
    frame = build_full_frame(id, envelope.span());
  } else {
    const uint64_t ts = split.timestamp_ms;
    uint64_t written = ts;
    kind = SideFrameKind::Compact;
    // Omitting needs an equal timestamp and the type's permission. A delta needs a non-decreasing
    // timestamp whose difference is shorter in ULEB128. Example: ts 1,000,000 (3 bytes) after
    // 999,900 gives delta 100 (1 byte).
    if (last && ts == *last && settings.may_omit_timestamp(split.ty)) {
      kind = SideFrameKind::CompactOmittedTimestamp;
    } else if (last && ts >= *last && uleb128_size(ts - *last) < uleb128_size(ts)) {
      kind = SideFrameKind::CompactDelta;
      written = ts - *last;
    }
    frame = build_compact_frame(kind, id, split, written);
  }

  SideFrames frames;
  bool chunked = false;
  if (settings.max_frame_bytes == 0 || frame.size() <= settings.max_frame_bytes) {
    frames.push(std::move(frame));
  } else {
    if (settings.max_frame_bytes < kMinChunkedFrameBytes) return TelemetryError::bad_arg();
    std::optional<uint32_t> transfer;
    host.with_side(side, [&](SideFramingView& view) {
      if (view.cache != nullptr) transfer = view.cache->take_transfer_id();
    });
    if (!transfer) return TelemetryError::bad_arg();
    // Each chunk frame is 16 bytes of framing plus one piece, so it stays within max_frame_bytes.
    // Example: a limit of 100 gives pieces of 84, and a 200-byte frame becomes 3 chunks of 84, 84
    // and 32.
    const uint64_t piece = settings.max_frame_bytes - 16;
    const uint64_t count = (frame.size() + piece - 1) / piece;
    if (count > kMaxChunks) return TelemetryError::packet_too_large("too many chunks");
    for (uint64_t i = 0; i < count; ++i) {
      const size_t begin = static_cast<size_t>(i * piece);
      const ByteView part = frame.span().subspan(begin, std::min<size_t>(piece, frame.size() - begin));
      frames.push(build_side_frame_with(static_cast<uint8_t>(SideFrameKind::Chunk), kChunkHeaderSize + part.size(),
                                        [&](uint8_t* out) {
                                          store_le(out, *transfer);
                                          store_le(out + 4, static_cast<uint16_t>(i));
                                          store_le(out + 6, static_cast<uint16_t>(count));
                                          std::memcpy(out + kChunkHeaderSize, part.data(), part.size());
                                        }));
    }
    chunked = true;
  }

  const uint64_t wire = frames.total_bytes();
  host.with_side(side, [&](SideFramingView& view) {
    SideTransportCounters* counters = view.counters;
    if (counters == nullptr) return;
    if (kind == SideFrameKind::Full) {
      counters->full_frames.add();
    } else {
      counters->compact_frames.add();
      if (kind == SideFrameKind::CompactDelta) counters->compact_delta_frames.add();
      if (kind == SideFrameKind::CompactOmittedTimestamp) counters->compact_omitted_timestamp_frames.add();
      const uint64_t overhead = compact_overhead(wire, split.rest.size());
      counters->note_compact_overhead(overhead);
      if (settings.compact_header_target_bytes != 0 && overhead > settings.compact_header_target_bytes) {
        counters->compact_target_misses.add();
      }
    }
    if (chunked) counters->chunk_frames.add(frames.size());
    counters->raw_bytes.add(envelope.size());
    counters->wire_bytes.add(wire);
    if (envelope.size() > wire) counters->bytes_saved.add(envelope.size() - wire);
  });
  return frames;
}

}  // namespace vorl
