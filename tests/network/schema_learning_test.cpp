// A node whose host registers none of the application's schema learns it
// from its neighbours: a line with such a router or relay in the middle
// comes to agree on the whole network about as soon as one whose every node
// registers it, and then carries the stream the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "network/sim_shapes.h"
#include "support/sim_stream.h"

namespace vorl::testing::sim {
namespace {

// How much later than a line of registering nodes a line with a learner
// may come to agree: a request, the neighbour's next announcement with its
// schema, and a second full one that the learner can read (each announcement
// a few hundred milliseconds apart just after start).
constexpr uint64_t kLearningAllowanceMs = 3000;

// Steps the network until discovery agrees, up to `limit_ms` from now: the
// time it took, or nothing.
std::optional<uint64_t> time_to_agree(SimNetwork& net, uint64_t limit_ms) {
  const uint64_t start = net.now();
  while (!net.discovery_disagreement().empty()) {
    if (net.now() - start >= limit_ms) return std::nullopt;
    net.run_for(100);
  }
  return net.now() - start;
}

std::optional<uint64_t> agreement_after_start(Shape shape, uint32_t seed) {
  SimNetwork net(seed);
  build_shape(net, shape);
  const std::optional<uint64_t> took = time_to_agree(net, 30'000);
  std::printf("[ learning ] %s seed=%u agrees after %s ms\n", shape_name(shape), seed,
              took ? std::to_string(*took).c_str() : "never (30000)");
  EXPECT_EQ(net.receive_errors + net.periodic_errors, 0u) << net.first_error;
  return took;
}

TEST(SchemaLearning, ALineWithALearnerAgreesAboutAsSoonAsOneWithout) {
  for (const Shape learner : {Shape::FourRoutersMiddleLearns, Shape::RouterRelayLearnsRouterRouter}) {
    const Shape registering =
        learner == Shape::FourRoutersMiddleLearns ? Shape::FourRouters : Shape::RouterRelayRouterRouter;
    for (uint32_t seed = 1; seed <= sim_seeds(); ++seed) {
      SCOPED_TRACE(std::string(shape_name(learner)) + " seed " + std::to_string(seed));
      const std::optional<uint64_t> base = agreement_after_start(registering, seed);
      const std::optional<uint64_t> learnt = agreement_after_start(learner, seed);
      ASSERT_TRUE(base && learnt);
      EXPECT_LE(*learnt, *base + kLearningAllowanceMs);
    }
  }
}

// A stream that starts a third of a second after the network, through a
// relay still learning the schema: nothing the relay cannot read yet makes
// its neighbours take the link for a shared medium (which would carry the
// stream unnumbered and out of order).
TEST(SchemaLearning, AStreamFromTheStartThroughALearningRelayKeepsItsOrder) {
  for (uint32_t seed = 1; seed <= sim_seeds(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SimNetwork net(seed);
    BuiltShape built;
    build_line(net, built, "early" + std::to_string(seed), {Hop::Router, Hop::LearningRelay, Hop::Router}, 2);
    const RunFigures f = run_stream(net, {.source = built.source,
                                          .mode = ReliableMode::Ordered,
                                          .path = LogPath::Immediate,
                                          .packets = 200,
                                          .discovery_ms = 300});
    std::printf("%s\n", figures_line("learning-relay-from-the-start", seed, f).c_str());
    EXPECT_EQ(f.out_of_order, 0u);
    EXPECT_EQ(f.duplicates, 0u);
    EXPECT_EQ(f.node_errors, 0u) << f.first_error;
    // Logs made before the source has a route to the sink go nowhere, as
    // with any node: only those of the first second may be lost.
    EXPECT_LE(f.lost, 1000 / kLogEveryMs);
  }
}

}  // namespace
}  // namespace vorl::testing::sim
