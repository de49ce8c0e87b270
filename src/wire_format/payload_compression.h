#pragma once

#include <cstdint>
#include <utility>

#include "base/bytes.h"
#include "config/result.h"
#include "config/runtime_tuning.h"

namespace vorl {

// What compress_payload chose to send. When not compressed, bytes() is a view
// of the caller's payload (not copied), so the result must not outlive it.
class CompressedPayload {
 public:
  static CompressedPayload raw(ByteView payload) { return CompressedPayload(payload); }
  static CompressedPayload owned(Bytes frame) { return CompressedPayload(std::move(frame)); }

  bool compressed() const { return compressed_; }
  ByteView bytes() const { return compressed_ ? ByteView(frame_) : raw_; }

 private:
  explicit CompressedPayload(ByteView payload) : raw_(payload) {}
  explicit CompressedPayload(Bytes frame) : compressed_(true), frame_(std::move(frame)) {}

  bool compressed_ = false;
  ByteView raw_;
  Bytes frame_;
};

// The compressing part of compress_payload, for a payload past its size test.
CompressedPayload compress_sized_payload(ByteView payload);

// One zstd frame at level 1 when the payload is at least
// `payload_compress_threshold` bytes (read at every call), longer than 2 bytes,
// and the frame comes out at least 2 bytes shorter; else the payload itself.
// Never fails. The size test is inline: most payloads stop there, and the
// compressing part's entry saves registers a mere test does not need.
inline CompressedPayload compress_payload(ByteView payload) {
  const size_t n = payload.size();
  if (n < runtime_tuning().payload_compress_threshold() || n <= 2) return CompressedPayload::raw(payload);
  return compress_sized_payload(payload);
}

// A new buffer of exactly `declared_length` bytes, or Unpack "decompression
// failed" (input rejected, content larger than declared, content size absent
// from the frame, or a length that cannot be allocated) or "decompressed size
// mismatch" (content shorter than declared). The frame's own content size is
// checked before anything is allocated.
Result<SharedBytes> decompress_payload(ByteView compressed, uint64_t declared_length);

}  // namespace vorl
