// Logging one value: the application's most frequent call, from the values
// to the bytes handed to a side's callback (encoding, packet, duplicate
// record, route selection, envelope, framing).
#include <benchmark/benchmark.h>

#include <memory>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "router/router.h"
#include "wire_format/uleb128.h"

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

// Whether a frame carries the bench's type (it follows the envelope's two
// leading bytes). Discovery announcements leave through the queue as well and
// are not counted.
bool is_logged_frame(const vorl::SharedBytes& frame) {
  size_t at = 2;
  const vorl::Result<uint64_t> ty = vorl::read_uleb128_at(frame.span(), at);
  return ty && *ty == kLogType;
}

// A router whose one side (no hop-by-hop reliability) counts the frames of the bench's type.
std::unique_ptr<vorl::Router> make_logger(uint64_t& frames) {
  register_log_type();
  vorl::RouterConfig config;
  config.hostname = vorl::SharedText("bench-logger");
  auto router = std::make_unique<vorl::Router>(std::move(config), std::make_unique<vorl::SystemClock>());
  router->add_side("sink", std::make_shared<const vorl::PackedSideTx>([&frames](const vorl::SharedBytes& frame) {
                     benchmark::DoNotOptimize(frame.data());
                     if (is_logged_frame(frame)) ++frames;
                     return vorl::Result<void>();
                   }),
                   false);
  return router;
}

void BM_LogOneF64(benchmark::State& state) {
  uint64_t frames = 0;
  auto router = make_logger(frames);
  double value = 20.5;
  uint64_t logged = 0;
  for (auto _ : state) {
    value += 0.25;  // a new reading each time
    const double values[] = {value};
    if (!router->send_log_f64(kLogType, values)) state.SkipWithError("log failed");
    ++logged;
  }
  if (frames != logged) state.SkipWithError("not every value reached the side");
  state.SetItemsProcessed(static_cast<int64_t>(logged));
}
BENCHMARK(BM_LogOneF64);

// The same through the transmit queue: 64 values queued, then one call sends them.
void BM_LogOneF64Queued(benchmark::State& state) {
  constexpr int kBatch = 64;
  uint64_t frames = 0;
  auto router = make_logger(frames);
  double value = 20.5;
  uint64_t logged = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      value += 0.25;
      const double values[] = {value};
      if (!router->queue_log_f64(kLogType, values)) state.SkipWithError("queueing failed");
    }
    if (!router->process_tx_queue(0)) state.SkipWithError("processing failed");
    logged += kBatch;
  }
  if (frames != logged) state.SkipWithError("not every value reached the side");
  state.SetItemsProcessed(static_cast<int64_t>(logged));
}
BENCHMARK(BM_LogOneF64Queued);

// Eight bytes as they stand: the road `Router.log_bytes` takes from Python
// (bench/python_log_bytes.py prints this figure beside its own).
void BM_LogBytes(benchmark::State& state) {
  uint64_t frames = 0;
  auto router = make_logger(frames);
  uint64_t logged = 0;
  uint8_t bytes[8] = {};
  for (auto _ : state) {
    ++bytes[0];
    if (!router->send_log_bytes(kLogType, bytes)) state.SkipWithError("log failed");
    ++logged;
  }
  if (frames != logged) state.SkipWithError("not every value reached the side");
  state.SetItemsProcessed(static_cast<int64_t>(logged));
}
BENCHMARK(BM_LogBytes);

}  // namespace
