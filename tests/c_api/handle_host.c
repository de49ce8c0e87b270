/* A host written to the handle types as the interface tables give them:
 * constructors return RouterHandle* and RelayHandle*, and every function
 * takes them. Compiled as C and as C++ with every warning an error; it is
 * never run. */
#include <vorlnet/vorlnet.h>

typedef int32_t (*RouterExport)(RouterHandle*, char*, size_t);
typedef int32_t (*RelayExport)(RelayHandle*, char*, size_t);

static int tx(const uint8_t* bytes, size_t len, void* user) {
  (void)bytes;
  (void)len;
  (void)user;
  return 0;
}

int drive(void);
int drive(void) {
  MemoryConfig memory = {102400, 128, 128, 3.2};
  RouterHandle* router = vorl_router_new(0, NULL, NULL, NULL, 0);
  RouterHandle* sized = vorl_router_new_with_memory(0, NULL, NULL, NULL, 0, 2, 0, &memory);
  RelayHandle* relay = vorl_relay_new(NULL, NULL);
  RelayHandle* sized_relay = vorl_relay_new_with_memory(NULL, NULL, &memory);
  RouterExport router_export = vorl_router_export_runtime_stats;
  RelayExport relay_export = vorl_relay_export_runtime_stats;
  int32_t status = vorl_router_add_side_packed(router, "a", 1, tx, NULL, 0);
  status |= vorl_relay_add_side_packed(relay, "b", 1, tx, NULL, 0);
  status |= vorl_router_periodic(router, 0);
  status |= vorl_relay_periodic(relay, 0);
  status |= router_export(sized, NULL, 0);
  status |= relay_export(sized_relay, NULL, 0);
  vorl_router_free(sized);
  vorl_router_free(router);
  vorl_relay_free(sized_relay);
  vorl_relay_free(relay);
  return status;
}
