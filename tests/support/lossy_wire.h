#pragma once

// One simulated wire's way with frames: it loses 30% of them, carries 10%
// twice and holds each copy 1 to 5 steps, so that frames overtake each other.
#include <cstdint>
#include <map>
#include <random>

#include "base/bytes.h"

namespace vorl::testing {

// Frames on their way, by the step each arrives at.
using InFlight = std::multimap<uint64_t, SharedBytes>;

inline void carry_lossy(std::mt19937& random, uint64_t step, InFlight& in_flight, const SharedBytes& frame) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<uint64_t> delay(1, 5);
  if (chance(random) < 0.30) return;
  const int copies = chance(random) < 0.10 ? 2 : 1;
  for (int i = 0; i < copies; ++i) in_flight.emplace(step + delay(random), frame);
}

// Hands each frame due by `step` to `receive`, in order of arrival.
template <typename Receive>
void deliver_due(InFlight& in_flight, uint64_t step, Receive&& receive) {
  while (!in_flight.empty() && in_flight.begin()->first <= step) {
    const SharedBytes frame = in_flight.begin()->second;
    in_flight.erase(in_flight.begin());
    receive(frame);
  }
}

}  // namespace vorl::testing
