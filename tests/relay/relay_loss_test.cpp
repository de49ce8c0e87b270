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

// The routers find each other through the relay first: its link to each is
// still a link of two, numbered and acknowledged both ways.
TEST_P(RelayLossTest, EveryPacketArrivesOnceAfterDiscoveryCrossedTheRelay) {
  testing::run_loss_case(GetParam(), 3, GetParam() == ReliableMode::Ordered ? 23 : 24, 1, 10'000);
}

TEST_P(RelayLossTest, EveryPacketArrivesOnceOverRelayAndTwoRouters) {
  testing::run_loss_case(GetParam(), 4, GetParam() == ReliableMode::Ordered ? 25 : 26, 1, 10'000);
}

INSTANTIATE_TEST_SUITE_P(Modes, RelayLossTest, ::testing::Values(ReliableMode::Ordered, ReliableMode::Unordered),
                         [](const ::testing::TestParamInfo<ReliableMode>& info) {
                           return std::string(info.param == ReliableMode::Ordered ? "Ordered" : "Unordered");
                         });

}  // namespace
}  // namespace vorl
