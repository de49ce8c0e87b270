/* A small network of routers (and relays) for the C tests of the router
 * services and the exports. The nodes come as the C face's handles; how they are made and joined is this
 * fixture's business (the constructors and side functions are tested on
 * their own), as is reading the core's own JSON writers for comparison. */
#ifndef VORLNET_TEST_C_SERVICE_NET_H
#define VORLNET_TEST_C_SERVICE_NET_H

#include <stddef.h>
#include <stdint.h>

#include "vorlnet/vorlnet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one clock every fixture router reads. */
void net_set_now(uint64_t ms);
void net_advance(uint64_t ms);

/* A router named `name`, as the C constructors make one: no handlers, time
 * synchronisation on as a consumer, the fixture's clock. */
RouterHandle* net_router(const char* name);
/* A relay named `name` on the fixture's clock. */
RelayHandle* net_relay(const char* name);
/* Joins two routers by one side each; frames wait in a mailbox until
 * net_settle carries them across. */
void net_link(RouterHandle* a, RouterHandle* b);
/* The same between a router and a relay. */
void net_link_relay(RouterHandle* router, RelayHandle* relay);
/* Runs every node's periodic call and carries the frames until the network
 * is quiet (bounded); the number of frames a router refused. */
int net_settle(void);
/* Makes `listener` know `speaker` as its discovery would on hearing it over
 * their link: the speaker's address record and an announcer entry heard now. */
void net_hear(RouterHandle* listener, RouterHandle* speaker);
/* How many frames of data type `ty` the router has handed to its sides. */
int net_sent_count(RouterHandle* router, uint32_t ty);
/* net_settle every 50 ms of the fixture's clock for `duration_ms`; the
 * frames refused in all. */
int net_run(uint64_t duration_ms);
/* Releases every node made (their handles dangle afterwards). */
void net_free_all(void);

/* The core's own texts for a router's state now, from malloc (free them). */
char* net_core_runtime_stats(RouterHandle* router);
char* net_core_topology(RouterHandle* router);
char* net_core_client_stats(RouterHandle* router, const char* sender_id);
char* net_core_memory_layout(RouterHandle* router);
char* net_core_relay_runtime_stats(RelayHandle* relay);
char* net_core_relay_topology(RelayHandle* relay);
char* net_core_relay_client_stats(RelayHandle* relay, const char* sender_id);
char* net_core_relay_memory_layout(RelayHandle* relay);

/* The suites, one a file. */
void service_time_suite(void);
void service_netvar_suite(void);
void service_address_suite(void);
void service_export_suite(void);
void service_null_handle_suite(void);

#ifdef __cplusplus
}
#endif

#endif
