/*
 * Prints the fault text to stderr and flushes it so it is not lost, then aborts.
 */
#include "c_api/c_boundary.h"

#include <cstdio>
#include <cstdlib>

namespace vorl::capi {

void abort_on_internal_fault(const char* what) noexcept {
  std::fprintf(stderr, "vorlnet: internal fault: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorl::capi
