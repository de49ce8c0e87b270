// Packing and unpacking, the library's hottest paths, against the floor of
// copying the same envelope bytes and computing their CRC-32.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "config/schema_registry.h"
#include "wire_format/crc32.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace {

constexpr uint32_t kType = 3000;

// A static type of eight floats (32 bytes) to endpoint 7.
vorl::Packet static_packet() {
  // The lambda runs once per process, on the first call, through the function-local static; each
  // later call goes straight to building the packet. Registration results are discarded, so an id
  // that is already taken does not stop the benchmark.
  static const bool registered = [] {
    const uint32_t endpoints[] = {7};
    (void)vorl::schema_registry().register_endpoint({.id = 7, .name = "BENCH_SINK"});
    (void)vorl::schema_registry().register_data_type(
        {.id = kType,
         .name = "BENCH_SAMPLE",
         .shape = vorl::PacketShape::static_of(vorl::MessageDataType::Float32, 8),
         .endpoints = endpoints});
    return true;
  }();
  (void)registered;
  // This list must match the endpoint list registered above, because the lambda's array is local
  // to the lambda.
  const uint32_t endpoints[] = {7};
  // Eight Float32 values at four bytes each give these 32 bytes.
  const std::vector<uint8_t> payload(32, 0x3F);
  return vorl::Packet::create(kType, endpoints, "bench-node", 1700000000000ull, vorl::next_packet_nonce(), payload)
      .value();
}

// bench_main.cpp finds this run by the name BM_EnvelopeFloor and divides every other figure by it,
// so the name must stay as it is.
void BM_EnvelopeFloor(benchmark::State& state) {
  // The envelope is packed once, before the loop, so only the copy and the CRC are timed.
  const vorl::SharedBytes envelope = vorl::pack_packet(static_packet()).value();
  std::vector<uint8_t> copy(envelope.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), envelope.data(), envelope.size());
    // The last four bytes, the width of a CRC-32, are left out of the sum.
    benchmark::DoNotOptimize(vorl::crc32(0, vorl::ByteView(copy).first(copy.size() - 4)));
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(envelope.size());
}
BENCHMARK(BM_EnvelopeFloor);

void BM_PackStaticPacket(benchmark::State& state) {
  const vorl::Packet packet = static_packet();
  for (auto _ : state) benchmark::DoNotOptimize(vorl::pack_packet(packet));
}
BENCHMARK(BM_PackStaticPacket);

void BM_UnpackStaticPacket(benchmark::State& state) {
  const vorl::SharedBytes envelope = vorl::pack_packet(static_packet()).value();
  for (auto _ : state) benchmark::DoNotOptimize(vorl::unpack_packet(envelope.span()));
}
BENCHMARK(BM_UnpackStaticPacket);

void BM_PackedPacketId(benchmark::State& state) {
  const vorl::SharedBytes envelope = vorl::pack_packet(static_packet()).value();
  for (auto _ : state) benchmark::DoNotOptimize(vorl::packed_packet_id(envelope.span()));
}
BENCHMARK(BM_PackedPacketId);

}  // namespace
