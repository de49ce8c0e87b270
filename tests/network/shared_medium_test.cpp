// Three routers on one true shared medium, where each hears the others
// directly: the side is a shared medium, which runs without hop-by-hop
// sequence numbers, and discovery sees every pair of nodes linked.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/sim_stream.h"

namespace vorl::testing::sim {
namespace {

TEST(SharedMediumTest, ThreeRoutersHearingEachOtherStayASharedMedium) {
  for (const ReliableMode mode : {ReliableMode::Ordered, ReliableMode::Unordered}) {
    SCOPED_TRACE(mode_name(mode));
    SimNetwork net(5);
    const size_t r1 = net.add_router("medium-r1");
    // A braced list is evaluated in order: r2, then r3 with the sink.
    const size_t medium = net.link({r1, net.add_router("medium-r2"), net.add_router("medium-r3", true)}, clean());
    const RunFigures f = run_stream(net, {.source = r1, .mode = mode, .packets = 100, .quiet_ms = 5000});
    std::printf("%s\n", figures_line(std::string("shared-medium ") + mode_name(mode), 5, f).c_str());

    const FrameCount sent = net.frames(medium, r1);
    EXPECT_EQ(sent.numbered, 0u) << "frames numbered hop by hop on a shared medium";
    EXPECT_GT(sent.unnumbered, 0u) << "no frame of the stream went onto the medium";
    EXPECT_EQ(f.delivered_once, f.sent) << "packets lost on a lossless medium";
    EXPECT_EQ(f.duplicates, 0u);
    EXPECT_EQ(f.topology, "") << "discovery does not see every pair on the medium linked";
  }
}

}  // namespace
}  // namespace vorl::testing::sim
