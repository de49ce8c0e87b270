// Reliable links over lossy simulated wires: every packet arrives, once,
// and in order where the type asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/runtime_tuning.h"
#include "router_fixture.h"
#include "wire_format/envelope_reader.h"

namespace vorl {
namespace {

constexpr uint64_t kStepMs = 10;
constexpr uint32_t kEndpoint = 88;
constexpr uint32_t kPackets = 2000;
constexpr size_t kInFlight = 32;

// Routers in a line joined by wires that lose 30% of frames, carry 10% twice
// and hold each copy for 1 to 5 steps, so that frames overtake each other.
class LossyLine {
 public:
  LossyLine(size_t nodes, uint32_t seed, uint64_t* now) : now_(now), random_(seed) {
    for (size_t i = 0; i < nodes; ++i) {
      RouterConfig config = testing::named("lossy-" + std::to_string(seed) + "-" + std::to_string(i));
      if (i + 1 == nodes) {
        config.handlers = std::make_shared<const std::vector<EndpointHandler>>(std::vector<EndpointHandler>{
            EndpointHandler::for_packets(kEndpoint, [this](const Packet& p) -> Result<void> {
              received.push_back(static_cast<uint32_t>(p.payload()[0] | (p.payload()[1] << 8)));
              return {};
            })});
      }
      routers_.push_back(testing::make_router(std::move(config), now_));
    }
    for (size_t i = 0; i + 1 < nodes; ++i) {
      auto there = std::make_shared<Wire>(this);
      auto back = std::make_shared<Wire>(this);
      const uint64_t out = routers_[i]->add_side("next", there->tx(), true);
      const uint64_t in = routers_[i + 1]->add_side("previous", back->tx(), true);
      there->to = routers_[i + 1].get();
      there->side = in;
      back->to = routers_[i].get();
      back->side = out;
      if (i == 0) first_side = out;
      wires_.push_back(there);
      wires_.push_back(back);
    }
  }

  Router& first() { return *routers_.front(); }

  // One step of simulated time: frames due are received, then every router
  // runs its queues and timers.
  void step() {
    *now_ += kStepMs;
    ++step_;
    for (auto& wire : wires_) {
      while (!wire->in_flight.empty() && wire->in_flight.begin()->first <= step_) {
        const SharedBytes frame = wire->in_flight.begin()->second;
        wire->in_flight.erase(wire->in_flight.begin());
        const Result<void> r = wire->to->receive_packed_from_side(frame.span(), wire->side);
        if (!r) ++errors;
      }
    }
    for (auto& router : routers_) {
      if (!router->process_all_queues_with_timeout(0)) ++errors;
    }
  }

  uint64_t first_side = 0;
  uint32_t data_type = 0;
  std::vector<uint32_t> received;
  size_t errors = 0;
  size_t data_frames = 0;  // frames of the data type handed to any wire, copies included
  std::set<std::pair<const void*, uint32_t>> numbered;  // (wire, sequence number) seen once

 private:
  struct Wire {
    explicit Wire(LossyLine* line) : line(line) {}
    LossyLine* line;
    Router* to = nullptr;
    uint64_t side = 0;
    std::multimap<uint64_t, SharedBytes> in_flight;  // by the step it arrives at

    SideTx tx() {
      return std::make_shared<const PackedSideTx>([this](const SharedBytes& frame) -> Result<void> {
        line->carry(*this, frame);
        return {};
      });
    }
  };

  void carry(Wire& wire, const SharedBytes& frame) {
    if (const Result<RouteHeader> header = peek_checked_route_header(frame.span());
        header && header->ty == data_type && header->reliable) {
      ++data_frames;
      numbered.emplace(&wire, header->reliable->seq);
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<uint64_t> delay(1, 5);
    if (chance(random_) < 0.30) return;
    const int copies = chance(random_) < 0.10 ? 2 : 1;
    for (int i = 0; i < copies; ++i) wire.in_flight.emplace(step_ + delay(random_), frame);
  }

  uint64_t* now_;
  uint64_t step_ = 0;
  std::mt19937 random_;
  std::vector<std::shared_ptr<Wire>> wires_;  // outlive the routers whose callbacks point at them
  std::vector<std::unique_ptr<Router>> routers_;
};

struct LossCase {
  ReliableMode mode;
  size_t nodes;
  uint32_t seed;
};

class ReliableLossTest : public ::testing::TestWithParam<LossCase> {
 protected:
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { (void)runtime_tuning().set(saved_); }
  RuntimeTuningConfig saved_;
};

TEST_P(ReliableLossTest, EveryPacketArrivesOnce) {
  const LossCase c = GetParam();
  static uint32_t next_type = 1950;
  const uint32_t ty = testing::register_test_type(next_type++, {kEndpoint}, c.mode);
  uint64_t now = 50'000;
  LossyLine line(c.nodes, c.seed, &now);
  line.data_type = ty;

  uint32_t sent = 0;
  uint64_t steps = 0;
  const auto held = [&] {
    return line.first().with_state(
        [&](RouterState& s) { return s.reliable.tx_channel(line.first_side, ty).history.size(); });
  };
  for (; steps < 100'000 && line.received.size() < kPackets; ++steps) {
    while (sent < kPackets && held() < kInFlight) {
      const uint8_t payload[] = {static_cast<uint8_t>(sent), static_cast<uint8_t>(sent >> 8)};
      const uint32_t to[] = {kEndpoint};
      const Packet packet =
          Packet::create(ty, to, "lossy-source", now, next_packet_nonce(), ByteView(payload)).value();
      ASSERT_TRUE(line.first().send_on_side(line.first_side, RouterItem(packet), false).ok());
      ++sent;
    }
    line.step();
  }
  // A few more steps: a late copy must not be delivered again.
  for (int i = 0; i < 100; ++i) line.step();

  std::printf("[ loss ] %s over %zu routers: %zu retransmissions, %llu ms to complete\n",
              c.mode == ReliableMode::Ordered ? "ordered" : "unordered", c.nodes,
              line.data_frames - line.numbered.size(), static_cast<unsigned long long>(steps * kStepMs));
  EXPECT_EQ(line.errors, 0u);
  ASSERT_EQ(line.received.size(), kPackets);
  std::vector<uint32_t> expected(kPackets);
  for (uint32_t i = 0; i < kPackets; ++i) expected[i] = i;
  if (c.mode == ReliableMode::Ordered) {
    EXPECT_EQ(line.received, expected);
  } else {
    std::vector<uint32_t> sorted = line.received;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ReliableLossTest,
                         ::testing::Values(LossCase{ReliableMode::Ordered, 2, 11},
                                           LossCase{ReliableMode::Unordered, 2, 12},
                                           LossCase{ReliableMode::Ordered, 3, 13},
                                           LossCase{ReliableMode::Unordered, 3, 14}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                           return std::string(info.param.mode == ReliableMode::Ordered ? "Ordered" : "Unordered") +
                                  "Over" + std::to_string(info.param.nodes) + "Routers";
                         });

}  // namespace
}  // namespace vorl
