// The receive path of a node, from the bytes a side hands in to the local
// handler or to the next side's callback. Compare with the envelope floor of
// envelope_bench.cpp: everything above it is the router's own cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "frame_count.h"
#include "router/router.h"
#include "wire_format/envelope_writer.h"

namespace {

constexpr uint32_t kRxType = 3200;
constexpr uint32_t kRxSink = 9;
// More envelopes than the recent-id ring holds (128 by default), so that
// when the loop wraps around every id has long been forgotten: each receive
// takes the full path, never the duplicate drop.
constexpr size_t kRingSize = 4096;

// A static type of eight floats (32 bytes) to one endpoint.
void register_rx_type() {
  static const bool registered = [] {
    const uint32_t endpoints[] = {kRxSink};
    (void)vorl::schema_registry().register_endpoint({.id = kRxSink, .name = "BENCH_RX_SINK"});
    (void)vorl::schema_registry().register_data_type(
        {.id = kRxType,
         .name = "BENCH_RX_SAMPLE",
         .shape = vorl::PacketShape::static_of(vorl::MessageDataType::Float32, 8),
         .endpoints = endpoints});
    return true;
  }();
  (void)registered;
}

// Distinct envelopes from one remote sender: each has its own timestamp and nonce.
const std::vector<vorl::SharedBytes>& envelope_ring() {
  static const std::vector<vorl::SharedBytes> ring = [] {
    register_rx_type();
    const uint32_t endpoints[] = {kRxSink};
    const std::vector<uint8_t> payload(32, 0x3F);
    std::vector<vorl::SharedBytes> envelopes;
    envelopes.reserve(kRingSize);
    for (size_t i = 0; i < kRingSize; ++i) {
      const vorl::Packet packet = vorl::Packet::create(kRxType, endpoints, "bench-remote", 1700000000000ull + i,
                                                       vorl::next_packet_nonce(), payload)
                                      .value();
      envelopes.push_back(vorl::pack_packet(packet).value());
    }
    return envelopes;
  }();
  return ring;
}

std::unique_ptr<vorl::Router> make_router(const char* name, std::vector<vorl::EndpointHandler> handlers) {
  vorl::RouterConfig config = vorl::RouterConfig::from_handlers(std::move(handlers));
  config.hostname = vorl::SharedText(name);
  return std::make_unique<vorl::Router>(std::move(config), std::make_unique<vorl::SystemClock>());
}

// Runs the ring through `side` of `router`; `delivered` must grow by one per
// iteration, else the path measured is not the one intended.
void receive_loop(benchmark::State& state, vorl::Router& router, uint64_t side, const uint64_t& delivered) {
  const std::vector<vorl::SharedBytes>& ring = envelope_ring();
  size_t next = 0;
  uint64_t received = 0;
  for (auto _ : state) {
    if (!router.receive_packed_from_side(ring[next].span(), side)) {
      state.SkipWithError("receive failed");
      break;
    }
    next = (next + 1) % ring.size();
    ++received;
  }
  if (delivered != received) state.SkipWithError("not every envelope reached its target");
  state.SetItemsProcessed(static_cast<int64_t>(received));
  state.counters["bytes"] = static_cast<double>(ring[0].size());
}

// The same through the receive queue: a batch of 64 queued, then one
// processing call (`process` is given the router).
template <typename Process>
void queued_receive_loop(benchmark::State& state, vorl::Router& router, uint64_t side, const uint64_t& delivered,
                         Process process) {
  constexpr size_t kBatch = 64;
  const std::vector<vorl::SharedBytes>& ring = envelope_ring();
  size_t next = 0;
  uint64_t received = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) {
      if (!router.receive_packed_queue_from_side(ring[next].span(), side)) state.SkipWithError("queueing failed");
      next = (next + 1) % ring.size();
    }
    if (!process(router)) state.SkipWithError("processing failed");
    received += kBatch;
  }
  if (delivered != received) state.SkipWithError("not every envelope reached its target");
  state.SetItemsProcessed(static_cast<int64_t>(received));
  state.counters["bytes"] = static_cast<double>(ring[0].size());
}

// A node with a packet handler for the endpoint and one side.
struct Ground {
  uint64_t handled = 0;
  uint64_t echoed = 0;
  std::unique_ptr<vorl::Router> router;
  uint64_t side = 0;

  Ground() {
    router = make_router("bench-ground", {vorl::EndpointHandler::for_packets(kRxSink, [this](const vorl::Packet&) {
                           ++handled;
                           return vorl::Result<void>();
                         })});
    side = router->add_side("radio", counting_tx(kRxType, echoed), false);
  }
};

// A middle node of a line: no handler for the endpoint, so everything
// received on one side leaves by the other.
struct Relay {
  uint64_t echoed = 0;
  uint64_t forwarded = 0;
  std::unique_ptr<vorl::Router> router;
  uint64_t in = 0;

  Relay() {
    router = make_router("bench-relay", {});
    in = router->add_side("upstream", counting_tx(kRxType, echoed), false);
    router->add_side("downstream", counting_tx(kRxType, forwarded), false);
  }
};

void BM_RouterReceiveToHandler(benchmark::State& state) {
  envelope_ring();
  Ground ground;
  receive_loop(state, *ground.router, ground.side, ground.handled);
  if (ground.echoed != 0) state.SkipWithError("the router sent something back");
}
BENCHMARK(BM_RouterReceiveToHandler);

void BM_RouterReceiveToHandlerQueued(benchmark::State& state) {
  envelope_ring();
  Ground ground;
  queued_receive_loop(state, *ground.router, ground.side, ground.handled,
                      [](vorl::Router& router) { return router.process_rx_queue(0); });
  if (ground.echoed != 0) state.SkipWithError("the router sent something back");
}
BENCHMARK(BM_RouterReceiveToHandlerQueued);

void BM_RouterForwardToSide(benchmark::State& state) {
  envelope_ring();
  Relay relay;
  receive_loop(state, *relay.router, relay.in, relay.forwarded);
  if (relay.echoed != 0) state.SkipWithError("the router sent something back");
}
BENCHMARK(BM_RouterForwardToSide);

// Forwarding from the receive queue goes by the transmit queue: both are processed.
void BM_RouterForwardToSideQueued(benchmark::State& state) {
  envelope_ring();
  Relay relay;
  queued_receive_loop(state, *relay.router, relay.in, relay.forwarded,
                      [](vorl::Router& router) { return router.process_all_queues(); });
  if (relay.echoed != 0) state.SkipWithError("the router sent something back");
}
BENCHMARK(BM_RouterForwardToSideQueued);

}  // namespace
