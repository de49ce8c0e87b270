#include "stats/link_estimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vorl {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t k2p60 = uint64_t{1} << 60;

// The smoothing worked out in 128 bits: the weighted sum, saturated at the
// largest u64, then divided by eight.
uint64_t wide_smoothing(uint64_t estimate, uint64_t rate) {
  if (estimate == 0) return rate;
  using Wide = unsigned __int128;
  const Wide sum = rate < estimate ? Wide{rate} + 7 * Wide{estimate} : 5 * Wide{rate} + 3 * Wide{estimate};
  return static_cast<uint64_t>(sum > kMax ? Wide{kMax} / 8 : sum / 8);
}

TEST(LinkEstimate, SmoothingAgreesWithWideArithmeticOnBothSidesOfTheShortcut) {
  struct Case {
    uint64_t estimate;
    uint64_t rate;
  };
  const Case cases[] = {
      {0, 0},
      {0, kMax},
      {800, 100},                // down
      {100, 800},                // up
      {100, 100},                // equal counts as up
      {k2p60 - 1, k2p60 - 1},    // largest values the shortcut takes
      {k2p60 - 1, 1},            // down, largest estimate of the shortcut
      {1, k2p60 - 1},            // up, largest rate of the shortcut
      {k2p60, 1},                // down past it, still no saturation
      {1, k2p60},                // up past it, still no saturation
      {kMax / 7, 0},             // down, the sum just fits
      {kMax / 7 + 1, 0},         // down, the product overflows
      {kMax, kMax - 1},          // down, saturated
      {1, kMax / 5},             // up, the sum just fits
      {1, kMax / 5 + 1},         // up, the product overflows
      {kMax / 3 + 1, kMax / 3 + 1},  // up, both products near the top
      {kMax, kMax},              // up, saturated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(smoothed_capacity_bps(c.estimate, c.rate), wide_smoothing(c.estimate, c.rate))
        << "estimate " << c.estimate << " rate " << c.rate;
  }
}

TEST(LinkEstimate, SampleSmoothsAHugeEstimateWithoutWrapping) {
  // 2^62 bytes in no time is a rate far past the shortcut: the estimate
  // saturates its sum instead of wrapping to a small figure.
  SideLinkEstimate link;
  link.estimated_capacity_bps = kMax - 8;
  link.note_sample(uint64_t{1} << 62, 10, 10);
  EXPECT_EQ(link.estimated_capacity_bps, kMax / 8);
  EXPECT_EQ(link.peak_capacity_bps, kMax);
  EXPECT_EQ(link.sample_count, 1u);
}

}  // namespace
}  // namespace vorl
