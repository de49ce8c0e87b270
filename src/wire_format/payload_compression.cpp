#include "wire_format/payload_compression.h"

#include <zstd.h>

#include <memory>
#include <new>

namespace vorl {
namespace {

constexpr int kCompressionLevel = 1;

// The format's largest block content and smallest block header: no frame can
// produce more than this many bytes per 3 bytes of input.
constexpr uint64_t kMaxBlockContent = 128 * 1024;
constexpr uint64_t kBlockHeaderSize = 3;

struct CompressionContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DecompressionContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Contexts are reused per thread: creating one per call costs more than
// compressing a small payload. Null when zstd could not allocate one.
ZSTD_CCtx* compression_context() {
  thread_local std::unique_ptr<ZSTD_CCtx, CompressionContextFree> context;
  if (!context) context.reset(ZSTD_createCCtx());
  return context.get();
}

ZSTD_DCtx* decompression_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, DecompressionContextFree> context;
  if (!context) context.reset(ZSTD_createDCtx());
  return context.get();
}

size_t compress_frame(uint8_t* out, size_t capacity, ByteView payload) {
  ZSTD_CCtx* context = compression_context();
  if (context == nullptr) return ZSTD_compress(out, capacity, payload.data(), payload.size(), kCompressionLevel);
  return ZSTD_compressCCtx(context, out, capacity, payload.data(), payload.size(), kCompressionLevel);
}

size_t decompress_frame(uint8_t* out, size_t capacity, ByteView compressed) {
  ZSTD_DCtx* context = decompression_context();
  if (context == nullptr) return ZSTD_decompress(out, capacity, compressed.data(), compressed.size());
  return ZSTD_decompressDCtx(context, out, capacity, compressed.data(), compressed.size());
}

}  // namespace

CompressedPayload compress_sized_payload(ByteView payload) {
  const size_t n = payload.size();
  try {
    // Capacity n - 2: a frame that would not save 2 bytes fails inside zstd,
    // which spares a second pass to compare sizes.
    Bytes frame(n - 2);
    const size_t written = compress_frame(frame.data(), frame.size(), payload);
    if (ZSTD_isError(written)) return CompressedPayload::raw(payload);
    frame.resize(written);
    return CompressedPayload::owned(std::move(frame));
  } catch (const std::bad_alloc&) {
    return CompressedPayload::raw(payload);
  }
}

Result<SharedBytes> decompress_payload(ByteView compressed, uint64_t declared_length) {
  // The declared length comes off the wire: compare it with what the frame
  // itself claims, and that with what its input could produce, before
  // allocating anything.
  const unsigned long long content = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) {
    return TelemetryError::unpack("decompression failed");
  }
  if (content > declared_length) return TelemetryError::unpack("decompression failed");
  if (content < declared_length) return TelemetryError::unpack("decompressed size mismatch");
  if (content / kMaxBlockContent > compressed.size() / kBlockHeaderSize) {
    return TelemetryError::unpack("decompression failed");  // zstd would reject it after the allocation
  }

  size_t produced = 0;
  SharedBytes buffer;
  if (declared_length == 0) {
    uint8_t unused = 0;  // an empty frame still has to be valid
    produced = decompress_frame(&unused, 0, compressed);
  } else {
    try {
      buffer = SharedBytes::build(static_cast<size_t>(declared_length), [&](uint8_t* out) {
        produced = decompress_frame(out, static_cast<size_t>(declared_length), compressed);
      });
    } catch (const std::bad_alloc&) {
      return TelemetryError::unpack("decompression failed");
    }
  }
  if (ZSTD_isError(produced)) return TelemetryError::unpack("decompression failed");
  if (produced != declared_length) return TelemetryError::unpack("decompressed size mismatch");
  return buffer;
}

}  // namespace vorl
