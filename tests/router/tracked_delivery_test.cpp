// Packets logged at once, and so tracked end to end, across lossy routers in
// a line and in a diamond: a refused log has no later effect, an accepted one
// arrives once (in order along a line for an ordered type), and nothing
// comes back round a loop to the router that sent it.
#include <gtest/gtest.h>

#include <string>

#include "lossy_mesh.h"

namespace vorl {
namespace {

using testing::LossyMesh;
using testing::TrackedRun;

constexpr uint32_t kPackets = 300;

struct Shape {
  const char* name;
  ReliableMode mode;
  uint32_t seed;
  bool diamond;
};

class TrackedDeliveryTest : public ::testing::TestWithParam<Shape> {};

TEST_P(TrackedDeliveryTest, AcceptedOnceRefusedNever) {
  const Shape shape = GetParam();
  uint64_t now = 50'000;
  LossyMesh mesh(shape.diamond ? 4 : 3, shape.seed, &now);
  if (shape.diamond) {
    mesh.link(0, 1);
    mesh.link(0, 2);
    mesh.link(1, 3);
    mesh.link(2, 3);
  } else {
    mesh.link(0, 1);
    mesh.link(1, 2);
  }
  const TrackedRun run = testing::run_tracked(mesh, shape.mode, kPackets);
  testing::print_tracked(shape.diamond ? "diamond" : "line of three", shape.mode, run);
  EXPECT_EQ(run.errors, 0u);
  EXPECT_EQ(run.refused_delivered, 0u);
  EXPECT_EQ(run.duplicates, 0u);
  EXPECT_EQ(run.lost, 0u);
  EXPECT_EQ(run.returned_to_first, 0u);
  if (!shape.diamond && shape.mode == ReliableMode::Ordered) {
    EXPECT_EQ(run.out_of_order, 0u);
  }
  // End-to-end resends no longer crowd the first hop's window.
  EXPECT_LT(run.refused * 20, run.sent);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TrackedDeliveryTest,
                         ::testing::Values(Shape{"LineOrdered", ReliableMode::Ordered, 21, false},
                                           Shape{"LineUnordered", ReliableMode::Unordered, 22, false},
                                           Shape{"DiamondOrdered", ReliableMode::Ordered, 23, true},
                                           Shape{"DiamondUnordered", ReliableMode::Unordered, 24, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorl
