// Streams of reliable telemetry across networks with relays and several
// hops, on wires that lose 30% of frames, carry 10% twice and reorder them:
// every packet a log accepted arrives once (in order along a line for an
// Ordered type), a refused log has no later effect, and nothing is lost
// beyond what the links' retry limit explains.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "network/sim_shapes.h"
#include "support/sim_stream.h"

namespace vorl::testing::sim {
namespace {

using DeliveryCase = std::tuple<Shape, ReliableMode, LogPath>;

class DeliveryShapeTest : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryShapeTest, EveryAcceptedLogArrivesExactlyOnce) {
  const auto [shape, mode, path] = GetParam();
  const std::string label =
      std::string(shape_name(shape)) + " " + mode_name(mode) + " " + (path == LogPath::Queued ? "queued" : "immediate");
  for (uint32_t seed = 1; seed <= sim_seeds(); ++seed) {
    SCOPED_TRACE(label + " seed " + std::to_string(seed));
    SimNetwork net(seed);
    const BuiltShape built = build_shape(net, shape);
    const RunFigures f =
        run_stream(net, {.source = built.source, .mode = mode, .path = path, .packets = sim_packets()});
    std::printf("%s\n", figures_line(label, seed, f).c_str());

    EXPECT_EQ(f.duplicates, 0u) << "packets delivered more than once";
    EXPECT_EQ(f.refused_delivered, 0u) << "logs that returned an error were delivered later";
    EXPECT_EQ(f.refused, 0u) << "logs refused at 20 packets per second";
    EXPECT_LE(f.lost, retry_limit_losses(f.sent, built.lossy_hops))
        << "accepted packets lost beyond what the retry limit explains";
    if (mode == ReliableMode::Ordered && built.line) {
      EXPECT_EQ(f.out_of_order, 0u) << "Ordered packets out of order";
    }
    EXPECT_EQ(f.topology, "") << "discovery does not agree with the network as built";
    EXPECT_EQ(f.frames_back, 0u) << "stream packets sent back toward the source";
    EXPECT_EQ(f.node_errors, 0u) << "receive or periodic calls failed on a working network: " << f.first_error;
    EXPECT_GE(f.acknowledged, fewest_acknowledgements(f.sent, built.lossy_hops))
        << "end-to-end acknowledgements did not come back to the source";
    // A point-to-point wire runs hop-by-hop reliability both ways: every
    // frame of the stream's type on it carries a sequence number.
    for (size_t wire : built.wires) {
      for (size_t node = 0; node < net.node_count(); ++node) {
        EXPECT_EQ(net.frames(wire, node).unnumbered, 0u)
            << net.name(node) << " sent frames without a hop sequence number on point-to-point wire " << wire;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeliveryShapeTest,
                         ::testing::Combine(::testing::Values(Shape::RouterRelayRouter, Shape::RouterRelayRouterRouter,
                                                              Shape::RouterRelayRelayRouter, Shape::ThreeRouters,
                                                              Shape::Diamond, Shape::FourRoutersMiddleLearns,
                                                              Shape::RouterRelayLearnsRouterRouter),
                                            ::testing::Values(ReliableMode::Ordered, ReliableMode::Unordered),
                                            ::testing::Values(LogPath::Queued, LogPath::Immediate)),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) {
                           std::string name;
                           for (char c : std::string(shape_name(std::get<0>(info.param)))) name += c == '-' ? '_' : c;
                           name += std::get<1>(info.param) == ReliableMode::Ordered ? "_Ordered" : "_Unordered";
                           name += std::get<2>(info.param) == LogPath::Queued ? "_Queued" : "_Immediate";
                           return name;
                         });

}  // namespace
}  // namespace vorl::testing::sim
