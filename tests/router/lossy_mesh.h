#pragma once

// Routers joined by lossy simulated wires in any shape (a line, a diamond),
// discovering each other and logging at once, so that what they log is
// tracked end to end: for the tests of what a send's result promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/schema_registry.h"
#include "router/router.h"
#include "router/router_fixture.h"
#include "support/lossy_wire.h"
#include "wire_format/envelope_reader.h"

namespace vorl::testing {

class LossyMesh {
 public:
  static constexpr uint64_t kStepMs = 10;
  static constexpr uint32_t kSinkEndpoint = 89;

  // `nodes` routers; the last one handles kSinkEndpoint. Wires lose 30% of
  // frames, carry 10% twice and hold each copy 1 to 5 steps.
  LossyMesh(size_t nodes, uint32_t seed, uint64_t* now) : now_(now), random_(seed) {
    (void)schema_registry().ensure_handler_endpoint(kSinkEndpoint);
    for (size_t i = 0; i < nodes; ++i) {
      RouterConfig config = named("mesh-" + std::to_string(seed) + "-" + std::to_string(i));
      if (i + 1 == nodes) {
        config.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::vector<EndpointHandler>{
            EndpointHandler::for_packets(kSinkEndpoint, [this](const Packet& p) -> Result<void> {
              delivered.push_back(static_cast<uint32_t>(p.payload()[0] | (p.payload()[1] << 8)));
              return {};
            })});
      }
      routers_.push_back(make_router(std::move(config), now_));
    }
  }

  Router& router(size_t node) { return *routers_[node]; }

  void link(size_t a, size_t b) {
    auto there = std::make_shared<Wire>(this, b);
    auto back = std::make_shared<Wire>(this, a);
    back->side = routers_[a]->add_side("to-" + std::to_string(b), there->tx(), true);
    there->side = routers_[b]->add_side("to-" + std::to_string(a), back->tx(), true);
    wires_.push_back(there);
    wires_.push_back(back);
  }

  // One step: frames due are received, then every router runs its timers,
  // discovery and queues.
  void step() {
    *now_ += kStepMs;
    ++step_;
    for (auto& wire : wires_) {
      deliver_due(wire->in_flight, step_, [&](const SharedBytes& frame) {
        if (const Result<RouteHeader> header = peek_checked_route_header(frame.span());
            header && header->ty == data_type && wire->to == 0) {
          ++returned_to_first;
        }
        if (!routers_[wire->to]->receive_packed_from_side(frame.span(), wire->side)) ++errors;
      });
    }
    for (auto& router : routers_) {
      if (!router->periodic(0)) ++errors;
    }
  }
  void run(uint64_t steps) {
    for (uint64_t i = 0; i < steps; ++i) step();
  }

  uint32_t data_type = 0;
  std::vector<uint32_t> delivered;  // by the sink's handler: the numbers it was handed, in order
  size_t errors = 0;                // failed receives and periodic calls
  size_t returned_to_first = 0;     // frames of the data type handed to the first router

 private:
  struct Wire {
    Wire(LossyMesh* mesh, size_t to) : mesh(mesh), to(to) {}
    LossyMesh* mesh;
    size_t to;
    uint64_t side = 0;
    InFlight in_flight;

    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        carry_lossy(mesh->random_, mesh->step_, in_flight, frame);
        return {};
      });
    }
  };

  uint64_t* now_;
  uint64_t step_ = 0;
  std::mt19937 random_;
  std::vector<std::shared_ptr<Wire>> wires_;  // outlive the routers whose callbacks point at them
  std::vector<std::unique_ptr<Router>> routers_;
};

// What became of the packets the first router logged at once.
struct TrackedRun {
  size_t sent = 0;
  size_t refused = 0;
  size_t delivered_once = 0;
  size_t duplicates = 0;
  size_t lost = 0;
  size_t out_of_order = 0;
  size_t refused_delivered = 0;
  size_t returned_to_first = 0;
  size_t errors = 0;
};

// Logs `packets` packets of a new type of the mode from the first router,
// one every 50 ms after 10 s of discovery, each numbered; the sink's
// handler records the numbers.
inline TrackedRun run_tracked(LossyMesh& mesh, ReliableMode mode, uint32_t packets) {
  static uint32_t next_type = 2950;
  const uint32_t ty = register_test_type(next_type++, {LossyMesh::kSinkEndpoint}, mode);
  mesh.data_type = ty;
  mesh.run(1000);
  std::vector<bool> refused(packets, false);
  TrackedRun run;
  for (uint32_t n = 0; n < packets; ++n) {
    const uint8_t payload[] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    ++run.sent;
    if (!mesh.router(0).send_log_bytes(ty, payload)) {
      refused[n] = true;
      ++run.refused;
    }
    mesh.run(5);
  }
  mesh.run(3000);  // long past every retry limit

  std::vector<size_t> times(packets, 0);
  uint32_t highest = 0;
  bool any = false;
  for (uint32_t n : mesh.delivered) {
    if (n >= packets) continue;
    if (++times[n] > 1) continue;
    if (refused[n]) ++run.refused_delivered;
    if (any && n < highest) ++run.out_of_order;
    highest = any ? std::max(highest, n) : n;
    any = true;
  }
  for (uint32_t n = 0; n < packets; ++n) {
    if (times[n] == 1) ++run.delivered_once;
    if (times[n] > 1) run.duplicates += times[n] - 1;
    if (times[n] == 0 && !refused[n]) ++run.lost;
  }
  run.returned_to_first = mesh.returned_to_first;
  run.errors = mesh.errors;
  return run;
}

inline void print_tracked(const char* shape, ReliableMode mode, const TrackedRun& run) {
  std::printf(
      "[ tracked ] %s %s: sent %zu, refused %zu (%.1f%%), delivered once %zu, duplicates %zu, lost %zu, "
      "out of order %zu, refused yet delivered %zu, returned to the first router %zu\n",
      shape, mode == ReliableMode::Ordered ? "ordered" : "unordered", run.sent, run.refused,
      run.sent ? 100.0 * static_cast<double>(run.refused) / static_cast<double>(run.sent) : 0.0, run.delivered_once,
      run.duplicates, run.lost, run.out_of_order, run.refused_delivered, run.returned_to_first);
}

}  // namespace vorl::testing
