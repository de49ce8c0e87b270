// Logging one value: the application's most frequent call, from the values
// to the bytes handed to a side's callback (encoding, packet, duplicate
// record, route selection, envelope, framing).
#include <benchmark/benchmark.h>

#include <memory>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "router/router.h"

namespace {

constexpr uint32_t kLogType = 3100;
constexpr uint32_t kLogSink = 8;

// A dynamic Float64 type to an endpoint this router has no handler for.
void register_log_type() {
  static const bool registered = [] {
    const uint32_t endpoints[] = {kLogSink};
    (void)vorl::schema_registry().register_endpoint({.id = kLogSink, .name = "BENCH_LOG_SINK"});
    (void)vorl::schema_registry().register_data_type(
        {.id = kLogType,
         .name = "BENCH_LOG_F64",
         .shape = vorl::PacketShape::dynamic_of(vorl::MessageDataType::Float64),
         .endpoints = endpoints});
    return true;
  }();
  (void)registered;
}

void BM_LogOneF64(benchmark::State& state) {
  register_log_type();
  vorl::RouterConfig config;
  config.hostname = vorl::SharedText("bench-logger");
  vorl::Router router(std::move(config), std::make_unique<vorl::SystemClock>());
  router.add_side("sink", std::make_shared<const vorl::PackedSideTx>([](const vorl::SharedBytes& frame) {
                    benchmark::DoNotOptimize(frame.data());
                    return vorl::Result<void>();
                  }),
                  false);
  double value = 20.5;
  for (auto _ : state) {
    value += 0.25;  // a new reading each time
    const double values[] = {value};
    if (!router.send_log_f64(kLogType, values)) state.SkipWithError("log failed");
  }
}
BENCHMARK(BM_LogOneF64);

}  // namespace
