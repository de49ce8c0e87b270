// Reliable links over lossy simulated wires: every packet arrives, once,
// and in order where the type asks for it.
#include <gtest/gtest.h>

#include <string>

#include "config/runtime_tuning.h"
#include "support/lossy_line.h"

namespace vorl {
namespace {

// One line of the run: the reliable mode, the node count and the seed, all handed unchanged to
// run_loss_case.
struct LossCase {
  ReliableMode mode;
  size_t nodes;
  uint32_t seed;
};

class ReliableLossTest : public ::testing::TestWithParam<LossCase> {
 protected:
  // The tuning is saved before each case and restored after it, so tuning a case changes does not
  // carry into later tests; the result of set is ignored.
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { (void)runtime_tuning().set(saved_); }
  RuntimeTuningConfig saved_;
};

TEST_P(ReliableLossTest, EveryPacketArrivesOnce) {
  const LossCase c = GetParam();
  // All checks happen inside run_loss_case; the test only unpacks its parameter.
  testing::run_loss_case(c.mode, c.nodes, c.seed);
}

// Each mode runs over two and three nodes, each case with its own seed.
INSTANTIATE_TEST_SUITE_P(Lines, ReliableLossTest,
                         ::testing::Values(LossCase{ReliableMode::Ordered, 2, 11},
                                           LossCase{ReliableMode::Unordered, 2, 12},
                                           LossCase{ReliableMode::Ordered, 3, 13},
                                           LossCase{ReliableMode::Unordered, 3, 14}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                           // For example {Ordered, 3, 13} is named OrderedOver3Routers; the seed
                           // is not in the name.
                           return std::string(info.param.mode == ReliableMode::Ordered ? "Ordered" : "Unordered") +
                                  "Over" + std::to_string(info.param.nodes) + "Routers";
                         });

}  // namespace
}  // namespace vorl
