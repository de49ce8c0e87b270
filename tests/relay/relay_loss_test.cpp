// The reliable links' loss simulation with a relay between two routers.
#include <gtest/gtest.h>

#include "config/runtime_tuning.h"
#include "support/lossy_line.h"

namespace vorl {
namespace {

class RelayLossTest : public ::testing::TestWithParam<ReliableMode> {
 protected:
  void SetUp() override { saved_ = runtime_tuning().get(); }
  void TearDown() override { (void)runtime_tuning().set(saved_); }
  RuntimeTuningConfig saved_;
};

TEST_P(RelayLossTest, EveryPacketArrivesOnceThroughTheRelay) {
  testing::run_loss_case(GetParam(), 3, GetParam() == ReliableMode::Ordered ? 21 : 22, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, RelayLossTest, ::testing::Values(ReliableMode::Ordered, ReliableMode::Unordered),
                         [](const ::testing::TestParamInfo<ReliableMode>& info) {
                           return std::string(info.param == ReliableMode::Ordered ? "Ordered" : "Unordered");
                         });

}  // namespace
}  // namespace vorl
