/* A C host built against an installed vorlnet: the header and the shared
 * library, nothing of the sources. Prints one line the test looks for. */
#include <stdio.h>
#include <string.h>

#include "vorlnet/vorlnet.h"

int main(void) {
  char text[32];
  if (vorl_error_to_string(VORL_ERR_BAD_ARG, text, sizeof text) != 0) return 1;
  if (vorl_dtype_exists(0) != 1) return 2;
  if (vorl_router_export_runtime_stats_len(NULL) != VORL_ERR_BAD_ARG) return 3;
  if (vorl_runtime_device_identifier(NULL, 0) != (int32_t)strlen("TEST_PLATFORM") + 1) return 4;
  printf("installed vorlnet answers %s\n", text);
  return 0;
}
