// CRC-32, ULEB128 and payload compression.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "wire_format/crc32.h"
#include "wire_format/payload_compression.h"
#include "wire_format/uleb128.h"

namespace {

// A linear congruential generator, wrapping mod 2^32, fills the buffer with the same bytes on
// every run; each byte takes the top eight bits of the state.
vorl::Bytes pattern_bytes(size_t size) {
  vorl::Bytes bytes(size);
  uint32_t state = 0x9E3779B9u;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// A 128-byte payload as telemetry sends it: sixteen float readings with the
// same exponent bytes and slowly changing mantissas.
vorl::Bytes telemetry_payload() {
  vorl::Bytes bytes;
  // Thirty-two floats of four bytes make the 128 bytes, appended little-endian; the values repeat
  // 21.5, 21.75, 22.0, 22.25 every four entries.
  for (int i = 0; i < 32; ++i) vorl::append_le<float>(bytes, 21.5f + static_cast<float>(i % 4) * 0.25f);
  return bytes;
}

// 40 bytes: a small envelope; 51: one whose length leaves a tail of three
// bytes; 256: a typical frame; 64 KiB: the largest ones.
void BM_WireCrc32(benchmark::State& state) {
  const vorl::Bytes data = pattern_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorl::crc32(0, data));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WireCrc32)->Arg(40)->Arg(51)->Arg(256)->Arg(64 * 1024);

void BM_WireUleb128RoundTrip(benchmark::State& state) {
  uint8_t buffer[vorl::kMaxUleb128Size];
  uint64_t value = 1;
  for (auto _ : state) {
    // The encoder returns the length it wrote, and the reader is given exactly that many bytes,
    // starting at position zero.
    const size_t size = vorl::encode_uleb128(value, buffer);
    size_t position = 0;
    benchmark::DoNotOptimize(vorl::read_uleb128_at(vorl::ByteView(buffer, size), position));
    // The value grows about threefold each time, so the encoded length climbs: 1, 4, 13, 40 and
    // 121 fit in one byte, while 364 takes two. Unsigned overflow wraps instead of failing.
    value = value * 3 + 1;
  }
}
BENCHMARK(BM_WireUleb128RoundTrip);

void BM_WireCompressPayload128(benchmark::State& state) {
  const vorl::Bytes payload = telemetry_payload();
  // This is checked once, before timing: if compress_payload reports no compression, the run is
  // reported as an error and the timed loop does not run.
  if (!vorl::compress_payload(payload).compressed()) state.SkipWithError("payload did not compress");
  for (auto _ : state) {
    auto result = vorl::compress_payload(payload);
    benchmark::DoNotOptimize(result.bytes().data());
  }
}
BENCHMARK(BM_WireCompressPayload128);

void BM_WireDecompressPayload128(benchmark::State& state) {
  const vorl::Bytes payload = telemetry_payload();
  const auto compressed = vorl::compress_payload(payload);
  if (!compressed.compressed()) state.SkipWithError("payload did not compress");
  const vorl::Bytes frame(compressed.bytes().begin(), compressed.bytes().end());
  state.SetLabel(std::to_string(frame.size()) + " bytes compressed");
  for (auto _ : state) {
    // The original length, 128, is passed along with the compressed frame.
    auto result = vorl::decompress_payload(frame, payload.size());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_WireDecompressPayload128);

}  // namespace
