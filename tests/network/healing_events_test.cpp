// Reliable streams through the events a deployment meets: a wire down for
// 20 s, the middle node, the sender or the sink restarted as a fresh object
// under the same name, the sink starting 6 s after the rest. After each, the
// stream flows again within a few seconds, discovery agrees again on every
// node, nothing is delivered twice or out of order, and the only losses are
// packets sent around the event.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "network/sim_shapes.h"
#include "support/sim_stream.h"

namespace vorl::testing::sim {
namespace {

enum class Happening : uint8_t { Outage, RestartMiddle, RestartSender, RestartSink, LateSink };

constexpr uint64_t kEventAfterMs = 5'000;  // into the stream
constexpr uint64_t kOutageMs = 20'000;
constexpr uint64_t kRestartDownMs = 6'000;
constexpr uint64_t kLateStartMs = 6'000;  // after the others

const char* happening_name(Happening happening) {
  switch (happening) {
    case Happening::Outage: return "outage";
    case Happening::RestartMiddle: return "restart-middle";
    case Happening::RestartSender: return "restart-sender";
    case Happening::RestartSink: return "restart-sink";
    case Happening::LateSink: return "late-sink";
  }
  return "?";
}

// The outage takes the wire from the middle node toward the sink.
Event event_for(Happening happening, const BuiltShape& built) {
  switch (happening) {
    case Happening::Outage: return {Event::Kind::Outage, built.wires[1], kEventAfterMs, kOutageMs};
    case Happening::RestartMiddle: return {Event::Kind::Restart, built.middle, kEventAfterMs, kRestartDownMs};
    case Happening::RestartSender: return {Event::Kind::Restart, built.source, kEventAfterMs, kRestartDownMs};
    case Happening::RestartSink: return {Event::Kind::Restart, built.sink, kEventAfterMs, kRestartDownMs};
    case Happening::LateSink: return {Event::Kind::LateStart, built.sink, kLateStartMs, 0};
  }
  return {};
}

using HealingCase = std::tuple<Shape, Happening, ReliableMode>;

class HealingEventTest : public ::testing::TestWithParam<HealingCase> {};

TEST_P(HealingEventTest, StreamResumesAfterTheEvent) {
  const auto [shape, happening, mode] = GetParam();
  const std::string label = std::string(shape_name(shape)) + " " + happening_name(happening) + " " + mode_name(mode);
  for (uint32_t seed = 1; seed <= sim_seeds(); ++seed) {
    SCOPED_TRACE(label + " seed " + std::to_string(seed));
    SimNetwork net(seed);
    const BuiltShape built = build_shape(net, shape);
    const RunFigures f = run_stream(
        net, {.source = built.source, .mode = mode, .packets = sim_packets(), .event = event_for(happening, built)});
    std::printf("%s\n", figures_line(label, seed, f).c_str());

    EXPECT_GE(f.resume_ms, 0) << "the stream never resumed after the event";
    EXPECT_LE(f.resume_ms, static_cast<int64_t>(kResumeWithinMs)) << "the stream resumed late";
    EXPECT_EQ(f.duplicates, 0u) << "packets delivered more than once";
    if (mode == ReliableMode::Ordered) {
      EXPECT_EQ(f.out_of_order, 0u) << "Ordered packets out of order";
    }
    EXPECT_LE(f.lost_outside_event, retry_limit_losses(f.sent, built.lossy_hops))
        << "packets sent well away from the event lost";
    EXPECT_EQ(f.refused_delivered, 0u) << "logs that returned an error were delivered later";
    EXPECT_EQ(f.topology, "") << "discovery does not agree again with the network as built";
    if (happening == Happening::Outage) {
      EXPECT_LE(f.lost, f.counted_losses) << "the link's ends lost more than they counted as given up or skipped";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, HealingEventTest,
    ::testing::Combine(::testing::Values(Shape::ThreeRouters, Shape::FourRouters, Shape::RouterRelayRouter),
                       ::testing::Values(Happening::Outage, Happening::RestartMiddle, Happening::RestartSender,
                                         Happening::RestartSink, Happening::LateSink),
                       ::testing::Values(ReliableMode::Ordered, ReliableMode::Unordered)),
    [](const ::testing::TestParamInfo<HealingCase>& info) {
      std::string name;
      const std::string text =
          std::string(shape_name(std::get<0>(info.param))) + "_" + happening_name(std::get<1>(info.param));
      for (char c : text) name += c == '-' ? '_' : c;
      name += std::get<2>(info.param) == ReliableMode::Ordered ? "_Ordered" : "_Unordered";
      return name;
    });

}  // namespace
}  // namespace vorl::testing::sim
