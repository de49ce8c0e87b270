// The read-only exports a host polls for dashboards, on a router whose
// discovery tables hold 32 announcers (eight on each of four sides). The
// clock stands still, so nothing expires and every iteration reads the same
// tables.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "discovery/topology_tables.h"
#include "router/router.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"
#include "support/router_test_seam.h"

namespace {

constexpr uint64_t kNowMs = 1767225600000;
constexpr uint64_t kSides = 4;
constexpr int kAnnouncersPerSide = 8;
constexpr uint32_t kFirstEndpoint = 3300;
constexpr uint32_t kLocalSink = 3340;

uint64_t fixed_now(void*) { return kNowMs; }

std::string announcer_name(int index) { return "bench-node-" + std::to_string(index); }

vorl::SideTx discard_tx() {
  return std::make_shared<const vorl::PackedSideTx>([](const vorl::SharedBytes&) { return vorl::Result<void>(); });
}

// Each announcer reports its own board: two endpoints of its own, one shared
// by all, and a link to the previous announcer on the same side.
std::unique_ptr<vorl::Router> make_populated_router() {
  static const bool registered = [] {
    for (uint32_t id = kFirstEndpoint; id <= kLocalSink; ++id)
      (void)vorl::schema_registry().register_endpoint({.id = id, .name = "BENCH_EXPORT_" + std::to_string(id)});
    return true;
  }();
  (void)registered;

  vorl::RouterConfig config = vorl::RouterConfig::from_handlers(
      {vorl::EndpointHandler::for_packets(kLocalSink, [](const vorl::Packet&) { return vorl::Result<void>(); })});
  config.hostname = vorl::SharedText("bench-hub");
  auto router = std::make_unique<vorl::Router>(std::move(config),
                                               std::make_unique<vorl::CallbackClock>(fixed_now, nullptr));
  for (uint64_t side = 0; side < kSides; ++side) router->add_side("side-" + std::to_string(side), discard_tx(), false);

  vorl::RouterTestSeam::with_state(*router, [](vorl::RouterState& state) {
    int index = 0;
    for (uint64_t side = 0; side < kSides; ++side) {
      vorl::SideTopology& topology = state.discovery.routes[side];
      for (int i = 0; i < kAnnouncersPerSide; ++i, ++index) {
        const std::string name = announcer_name(index);
        vorl::TopologyBoard board{.sender_id = name,
                                  .endpoints = {kFirstEndpoint + static_cast<uint32_t>(index), kFirstEndpoint + 32},
                                  .timesync_sources = {},
                                  .connections = {"bench-hub"}};
        if (i > 0) board.connections.push_back(announcer_name(index - 1));
        vorl::AnnouncerEntry& entry = topology.announcers[name];
        entry.routers = {std::move(board)};
        entry.last_seen_ms = kNowMs - static_cast<uint64_t>(index) * 100;
        vorl::normalize_announcer_entry(entry);
      }
      vorl::recompute_side_summary(topology);
    }
  });
  return router;
}

// Bytes of the last text, so a run shows what it produced.
void report_bytes(benchmark::State& state, const std::string& text) {
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ExportRuntimeStats(benchmark::State& state) {
  auto router = make_populated_router();
  std::string text;
  for (auto _ : state) {
    text = vorl::write_runtime_stats_json(router->runtime_stats());
    benchmark::DoNotOptimize(text.data());
  }
  report_bytes(state, text);
}
BENCHMARK(BM_ExportRuntimeStats);

void BM_ExportTopology(benchmark::State& state) {
  auto router = make_populated_router();
  std::string text;
  for (auto _ : state) {
    text = vorl::write_topology_json(router->export_topology());
    benchmark::DoNotOptimize(text.data());
  }
  if (vorl::write_topology_json(router->export_topology()).find(announcer_name(31)) == std::string::npos)
    state.SkipWithError("an announcer is missing from the topology");
  report_bytes(state, text);
}
BENCHMARK(BM_ExportTopology);

void BM_ExportClientStats(benchmark::State& state) {
  auto router = make_populated_router();
  const std::string sender = announcer_name(17);
  std::string text;
  for (auto _ : state) {
    text = vorl::write_client_stats_json(router->client_stats(sender));
    benchmark::DoNotOptimize(text.data());
  }
  if (text == "null") state.SkipWithError("the router does not know the client");
  report_bytes(state, text);
}
BENCHMARK(BM_ExportClientStats);

void BM_ExportMemoryLayout(benchmark::State& state) {
  auto router = make_populated_router();
  std::string text;
  for (auto _ : state) {
    text = router->export_memory_layout_json();
    benchmark::DoNotOptimize(text.data());
  }
  report_bytes(state, text);
}
BENCHMARK(BM_ExportMemoryLayout);

}  // namespace
