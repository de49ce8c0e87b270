// End-to-end sealing and opening with a software key, at the payload sizes of
// a small telemetry sample and of a full packet.
#include <benchmark/benchmark.h>

#include "crypto/e2e_crypto.h"

namespace {

constexpr uint32_t kKeyId = 1;

vorl::Bytes pattern(size_t size, uint8_t seed) {
  vorl::Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 31 * i);
  return bytes;
}

const vorl::CryptoKeySources& keyed_sources() {
  static vorl::CryptoKeySources sources;
  static const bool registered = sources.software_keys.register_key(kKeyId, pattern(32, 1)).ok();
  (void)registered;
  return sources;
}

// What sealing and opening take: a nonce, associated data, and a
// plaintext of the benchmark's size with room for its ciphertext and tag.
struct SealInputs {
  explicit SealInputs(size_t size)
      : nonce(pattern(12, 2)), aad(pattern(24, 3)), plaintext(pattern(size, 4)), ciphertext(size), tag(16) {}
  vorl::Bytes nonce, aad, plaintext, ciphertext, tag;
};

void BM_CryptoSeal(benchmark::State& state) {
  const auto& sources = keyed_sources();
  SealInputs in(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto sealed = vorl::crypto_seal(sources, kKeyId, in.nonce, in.aad, in.plaintext, in.ciphertext, in.tag);
    benchmark::DoNotOptimize(sealed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CryptoSeal)->Arg(32)->Arg(1024);

void BM_CryptoOpen(benchmark::State& state) {
  const auto& sources = keyed_sources();
  SealInputs in(static_cast<size_t>(state.range(0)));
  if (!vorl::crypto_seal(sources, kKeyId, in.nonce, in.aad, in.plaintext, in.ciphertext, in.tag).ok()) {
    state.SkipWithError("sealing failed");
    return;
  }
  vorl::Bytes opened(in.plaintext.size());
  for (auto _ : state) {
    auto length = vorl::crypto_open(sources, kKeyId, in.nonce, in.aad, in.ciphertext, in.tag, opened);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CryptoOpen)->Arg(32)->Arg(1024);

}  // namespace
