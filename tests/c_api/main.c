/* Runs every suite of the C face in one process; the suites use distinct
 * data type and endpoint ids, as the registry is shared. */
#include <stdio.h>

#include "harness.h"

int main(void) {
  /* First: it checks the device identifier before anything sets it. */
  registry_suite();
  error_text_suite();
  /* Before the packet suite, which registers every endpoint below 256 left free. */
  router_suite();
  router_log_suite();
  router_p2p_suite();
  relay_suite();
  packet_suite();
  crypto_suite();
  if (harness_failures() != 0) {
    fprintf(stderr, "%d check(s) failed\n", harness_failures());
    return 1;
  }
  return 0;
}
