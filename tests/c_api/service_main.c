/* Runs the suites of the router services' C functions in one process. */
#include <stdio.h>

#include "harness.h"
#include "service_net.h"

int main(void) {
  service_null_handle_suite();
  service_time_suite();
  service_netvar_suite();
  service_address_suite();
  service_export_suite();
  if (harness_failures() != 0) {
    fprintf(stderr, "%d check(s) failed\n", harness_failures());
    return 1;
  }
  return 0;
}
