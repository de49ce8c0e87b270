#pragma once

#include <cstdio>
#include <cstdlib>

// What a fuzz target found to be false: reported, then the run ends so that
// libFuzzer keeps the input that showed it.
#define VORL_FUZZ_REQUIRE(condition, what)                                              \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (false)
