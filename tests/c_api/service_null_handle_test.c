/* Every router service function refuses a null handle with -10 before it
 * looks at anything else. */
#include "harness.h"
#include "service_net.h"

/* A callback that does nothing, so the registration row passes a real function and its -10 can
   come only from the null handle. */
static int update(const PacketView* value, void* user) {
  (void)value;
  (void)user;
  return 0;
}


/* Every row gives a real buffer, pointer or text with its length, so the null handle is the only
   fault in each call. No router is made here, so nothing needs freeing. */
static void null_handles(void) {
  NetworkTimeInfo info;
  uint64_t ms;
  uint32_t address;
  /* Initialised so that the set and seed rows pass defined bytes rather than unset stack memory. */
  uint8_t bytes[16] = {0};
  char text[16];
  /* Each got is filled when the array is initialised, so all the calls have run before the loop
     compares them. */
  const struct {
    const char* name;
    int32_t got;
  } rows[] = {
      {"get_network_time", vorl_router_get_network_time(NULL, &info)},
      {"get_network_time_ms", vorl_router_get_network_time_ms(NULL, &ms)},
      {"set_local_network_date", vorl_router_set_local_network_date(NULL, 2026, 1, 1)},
      {"set_local_network_datetime", vorl_router_set_local_network_datetime(NULL, 2026, 1, 1, 0, 0, 0)},
      {"set_local_network_datetime_millis", vorl_router_set_local_network_datetime_millis(NULL, 2026, 1, 1, 0, 0, 0, 1)},
      {"set_local_network_datetime_nanos", vorl_router_set_local_network_datetime_nanos(NULL, 2026, 1, 1, 0, 0, 0, 1)},
      {"set_local_network_time_hm", vorl_router_set_local_network_time_hm(NULL, 1, 2)},
      {"set_local_network_time_hms", vorl_router_set_local_network_time_hms(NULL, 1, 2, 3)},
      {"set_local_network_time_hms_millis", vorl_router_set_local_network_time_hms_millis(NULL, 1, 2, 3, 4)},
      {"set_local_network_time_hms_nanos", vorl_router_set_local_network_time_hms_nanos(NULL, 1, 2, 3, 4)},
      {"set_local_network_time", vorl_router_set_local_network_time(NULL, 1, 2026, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0)},
      {"configure_timesync", vorl_router_configure_timesync(NULL, 1, 0, 1, 1, 1, 1)},
      {"enable_network_variable", vorl_router_enable_network_variable(NULL, 1400, 1, 1)},
      {"enable_managed_variable", vorl_router_enable_managed_variable(NULL, 1400)},
      {"on_network_variable_update", vorl_router_on_network_variable_update(NULL, 1400, update, NULL)},
      {"set_network_variable_packed", vorl_router_set_network_variable_packed(NULL, bytes, sizeof bytes)},
      {"seed_managed_variable_packed", vorl_router_seed_managed_variable_packed(NULL, bytes, sizeof bytes)},
      {"get_network_variable_packed", vorl_router_get_network_variable_packed(NULL, 1400, 0, bytes, sizeof bytes)},
      {"get_network_variable_packed_len", vorl_router_get_network_variable_packed_len(NULL, 1400, 0)},
      {"cached_managed_variable_packed", vorl_router_cached_managed_variable_packed(NULL, 1400, bytes, sizeof bytes)},
      {"cached_managed_variable_packed_len", vorl_router_cached_managed_variable_packed_len(NULL, 1400)},
      {"request_managed_variable", vorl_router_request_managed_variable(NULL, 1400)},
      {"configure_address", vorl_router_configure_address(NULL, 1, 5)},
      {"current_address", vorl_router_current_address(NULL, &address)},
      {"resolve_hostname_address", vorl_router_resolve_hostname_address(NULL, "a", 1, &address)},
      {"set_sender_id", vorl_router_set_sender_id(NULL, "a", 1)},
      {"export_runtime_stats", vorl_router_export_runtime_stats(NULL, text, sizeof text)},
      {"export_runtime_stats_len", vorl_router_export_runtime_stats_len(NULL)},
      {"export_topology", vorl_router_export_topology(NULL, text, sizeof text)},
      {"export_topology_len", vorl_router_export_topology_len(NULL)},
      {"export_client_stats", vorl_router_export_client_stats(NULL, "a", 1, text, sizeof text)},
      {"export_client_stats_len", vorl_router_export_client_stats_len(NULL, "a", 1)},
      {"export_memory_layout", vorl_router_export_memory_layout(NULL, text, sizeof text)},
      {"export_memory_layout_len", vorl_router_export_memory_layout_len(NULL)},
  };
  size_t i;
  /* Every row must be exactly -10; any other status means the function checked something before
     the handle. */
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, -10, rows[i].name);
  /* This function returns nothing, so with a null handle the only check possible is that the call
     returns at all. */
  vorl_router_disable_managed_variable(NULL, 1400); /* does nothing */
}

void service_null_handle_suite(void) { harness_run("null handles", null_handles); }
