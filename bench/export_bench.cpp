// The exports a host polls for dashboards, on a router and on a relay whose
// discovery tables hold 32 announcers (eight on each of four sides). The
// clock stands still, so nothing expires and every iteration reads the same
// tables. The router's tables are filled in place; the relay's by the
// TOPOLOGY packets its neighbours would send.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "discovery/discovery_payloads.h"
#include "discovery/topology_tables.h"
#include "relay/relay.h"
#include "router/router.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_writer.h"

namespace {

constexpr uint64_t kNowMs = 1767225600000;
constexpr uint64_t kSides = 4;
constexpr int kAnnouncersPerSide = 8;
constexpr uint32_t kFirstEndpoint = 3300;
constexpr uint32_t kLocalSink = 3340;
// Discovery payloads carry endpoint ids up to 255 only.
constexpr uint32_t kRelayFirstEndpoint = 160;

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

// The relay hears, on each of its four sides, eight neighbours each
// reporting its own board: an endpoint of its own, one shared by all, and
// links to the relay and to the previous neighbour on that side.
std::unique_ptr<vorl::Relay> make_populated_relay() {
  static const bool registered = [] {
    for (uint32_t id = kRelayFirstEndpoint; id <= kRelayFirstEndpoint + 32; ++id)
      (void)vorl::schema_registry().register_endpoint({.id = id, .name = "BENCH_RELAY_EXPORT_" + std::to_string(id)});
    return true;
  }();
  (void)registered;

  auto relay = std::make_unique<vorl::Relay>(std::make_unique<vorl::CallbackClock>(fixed_now, nullptr), "bench-relay");
  for (uint64_t side = 0; side < kSides; ++side) relay->add_side("side-" + std::to_string(side), discard_tx(), false);
  int index = 0;
  for (uint64_t side = 0; side < kSides; ++side) {
    for (int i = 0; i < kAnnouncersPerSide; ++i, ++index) {
      const std::string name = announcer_name(index);
      vorl::TopologyBoard board{
          .sender_id = name,
          .endpoints = {kRelayFirstEndpoint + static_cast<uint32_t>(index), kRelayFirstEndpoint + 32},
          .timesync_sources = {},
          .connections = {"bench-relay"}};
      if (i > 0) board.connections.push_back(announcer_name(index - 1));
      const vorl::SharedBytes bytes =
          vorl::pack_packet(vorl::build_topology_packet(name, kNowMs, {std::move(board)}).value()).value();
      (void)relay->rx_packed_from_side(side, bytes.span());
    }
  }
  (void)relay->process_all_queues();
  return relay;
}

// Bytes of the last text, so a run shows what it produced.
void report_bytes(benchmark::State& state, const std::string& text) {
  state.counters["bytes"] = static_cast<double>(text.size());
}

template <typename Node>
void export_runtime_stats(benchmark::State& state, Node& node) {
  std::string text;
  for (auto _ : state) {
    text = vorl::write_runtime_stats_json(node.runtime_stats());
    benchmark::DoNotOptimize(text.data());
  }
  report_bytes(state, text);
}

template <typename Node>
void export_topology(benchmark::State& state, Node& node) {
  std::string text;
  for (auto _ : state) {
    text = vorl::write_topology_json(node.export_topology());
    benchmark::DoNotOptimize(text.data());
  }
  if (text.find(announcer_name(31)) == std::string::npos)
    state.SkipWithError("an announcer is missing from the topology");
  report_bytes(state, text);
}

template <typename Node>
void export_client_stats(benchmark::State& state, Node& node) {
  const std::string sender = announcer_name(17);
  std::string text;
  for (auto _ : state) {
    text = vorl::write_client_stats_json(node.client_stats(sender));
    benchmark::DoNotOptimize(text.data());
  }
  if (text == "null") state.SkipWithError("the node does not know the client");
  report_bytes(state, text);
}

template <typename Node>
void export_memory_layout(benchmark::State& state, Node& node) {
  std::string text;
  for (auto _ : state) {
    text = node.export_memory_layout_json();
    benchmark::DoNotOptimize(text.data());
  }
  report_bytes(state, text);
}

void BM_ExportRuntimeStats(benchmark::State& state) { export_runtime_stats(state, *make_populated_router()); }
BENCHMARK(BM_ExportRuntimeStats);
void BM_ExportTopology(benchmark::State& state) { export_topology(state, *make_populated_router()); }
BENCHMARK(BM_ExportTopology);
void BM_ExportClientStats(benchmark::State& state) { export_client_stats(state, *make_populated_router()); }
BENCHMARK(BM_ExportClientStats);
void BM_ExportMemoryLayout(benchmark::State& state) { export_memory_layout(state, *make_populated_router()); }
BENCHMARK(BM_ExportMemoryLayout);

void BM_RelayExportRuntimeStats(benchmark::State& state) { export_runtime_stats(state, *make_populated_relay()); }
BENCHMARK(BM_RelayExportRuntimeStats);
void BM_RelayExportTopology(benchmark::State& state) { export_topology(state, *make_populated_relay()); }
BENCHMARK(BM_RelayExportTopology);
void BM_RelayExportClientStats(benchmark::State& state) { export_client_stats(state, *make_populated_relay()); }
BENCHMARK(BM_RelayExportClientStats);
void BM_RelayExportMemoryLayout(benchmark::State& state) { export_memory_layout(state, *make_populated_relay()); }
BENCHMARK(BM_RelayExportMemoryLayout);

}  // namespace
