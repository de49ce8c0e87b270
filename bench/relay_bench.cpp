// A relay's path from the bytes a side hands in to the bytes the other
// side's callback gets: queued on receipt, then checked, deduplicated,
// routed and sent by one processing call per batch. Compare with the
// envelope floor of envelope_bench.cpp.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "frame_count.h"
#include "relay/relay.h"
#include "wire_format/envelope_writer.h"

namespace {

constexpr uint32_t kRelayedType = 3201;
constexpr uint32_t kFarEndpoint = 10;
constexpr size_t kBatch = 64;
// Far more distinct envelopes than the recent-id ring holds, so that no
// receipt is ever taken for a duplicate.
constexpr size_t kDistinct = 4096;

// Envelopes of eight floats from one sender, each with its own timestamp.
std::vector<vorl::SharedBytes> relayed_envelopes() {
  const uint32_t to[] = {kFarEndpoint};
  (void)vorl::schema_registry().register_endpoint({.id = kFarEndpoint, .name = "BENCH_FAR_SINK"});
  (void)vorl::schema_registry().register_data_type(
      {.id = kRelayedType,
       .name = "BENCH_RELAYED_SAMPLE",
       .shape = vorl::PacketShape::static_of(vorl::MessageDataType::Float32, 8),
       .endpoints = to});
  const std::vector<uint8_t> values(32, 0x41);
  std::vector<vorl::SharedBytes> out(kDistinct);
  for (size_t i = 0; i < kDistinct; ++i) {
    out[i] = vorl::pack_packet(vorl::Packet::create(kRelayedType, to, "bench-far", 1800000000000ull + i,
                                                    vorl::next_packet_nonce(), values)
                                   .value())
                 .value();
  }
  return out;
}

void BM_RelayBytesInToBytesOut(benchmark::State& state) {
  static const std::vector<vorl::SharedBytes> envelopes = relayed_envelopes();
  vorl::Relay relay(std::make_unique<vorl::SystemClock>(), "RELAY");
  uint64_t out_frames = 0;
  uint64_t back_frames = 0;
  const uint64_t upstream = relay.add_side("upstream", counting_tx(kRelayedType, back_frames), false);
  relay.add_side("downstream", counting_tx(kRelayedType, out_frames), false);
  size_t at = 0;
  uint64_t handed_in = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i, at = (at + 1) % kDistinct) {
      if (!relay.rx_packed_from_side(upstream, envelopes[at].span())) state.SkipWithError("receipt refused");
    }
    if (!relay.process_all_queues()) state.SkipWithError("processing failed");
    handed_in += kBatch;
  }
  if (out_frames != handed_in || back_frames != 0) state.SkipWithError("not every envelope went out the far side");
  state.SetItemsProcessed(static_cast<int64_t>(handed_in));
  state.counters["bytes"] = static_cast<double>(envelopes[0].size());
}
BENCHMARK(BM_RelayBytesInToBytesOut);

}  // namespace
