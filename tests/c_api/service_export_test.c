/* The four exports of routers and relays: the core writers' texts, by the
 * text-out rule. */
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "service_net.h"

/* TEXT gives a literal's pointer and its length without the zero byte, e.g. TEXT("beta") gives
   ("beta", 4). */
#define TEXT(s) (s), (sizeof(s) - 1)

/* A router or a relay (the other handle null): the rows below serve both. */
typedef struct Node {
  /* The row helpers test router first, so a Node with both handles set is treated as a router. */
  RouterHandle* router;
  RelayHandle* relay;
} Node;

/* For routers and for relays these are three signatures: writing the text into a buffer, giving
   its size, and the core writer that returns a malloc'd string. */
typedef int32_t (*ExportFn)(RouterHandle*, char*, size_t);
typedef int32_t (*ExportLenFn)(RouterHandle*);
typedef char* (*CoreTextFn)(RouterHandle*);
typedef int32_t (*RelayExportFn)(RelayHandle*, char*, size_t);
typedef int32_t (*RelayExportLenFn)(RelayHandle*);
typedef char* (*RelayCoreTextFn)(RelayHandle*);

/* These wrappers fix the sender id "beta" so that client stats fit the same row signatures as the
   other exports. The C export takes a pointer and a length, while the core writer takes a
   zero-terminated string. */
static char* core_beta_client_stats(RouterHandle* r) { return net_core_client_stats(r, "beta"); }
static int32_t export_beta_client_stats(RouterHandle* r, char* dst, size_t dst_len) {
  return vorl_router_export_client_stats(r, TEXT("beta"), dst, dst_len);
}
static int32_t export_beta_client_stats_len(RouterHandle* r) {
  return vorl_router_export_client_stats_len(r, TEXT("beta"));
}
static char* relay_core_beta_client_stats(RelayHandle* r) { return net_core_relay_client_stats(r, "beta"); }
static int32_t relay_export_beta_client_stats(RelayHandle* r, char* dst, size_t dst_len) {
  return vorl_relay_export_client_stats(r, TEXT("beta"), dst, dst_len);
}
static int32_t relay_export_beta_client_stats_len(RelayHandle* r) {
  return vorl_relay_export_client_stats_len(r, TEXT("beta"));
}

/* One export: the router's functions and core text, then the relay's. */
typedef struct {
  const char* name;
  ExportFn text;
  ExportLenFn len;
  CoreTextFn core;
  RelayExportFn relay_text;
  RelayExportLenFn relay_len;
  RelayCoreTextFn relay_core;
} ExportRow;

/* check_exports walks all four rows for whichever kind of node it is given. */
static const ExportRow kExports[] = {
    {"runtime stats", vorl_router_export_runtime_stats, vorl_router_export_runtime_stats_len, net_core_runtime_stats,
     vorl_relay_export_runtime_stats, vorl_relay_export_runtime_stats_len, net_core_relay_runtime_stats},
    {"topology", vorl_router_export_topology, vorl_router_export_topology_len, net_core_topology,
     vorl_relay_export_topology, vorl_relay_export_topology_len, net_core_relay_topology},
    {"client stats", export_beta_client_stats, export_beta_client_stats_len, core_beta_client_stats,
     relay_export_beta_client_stats, relay_export_beta_client_stats_len, relay_core_beta_client_stats},
    {"memory layout", vorl_router_export_memory_layout, vorl_router_export_memory_layout_len, net_core_memory_layout,
     vorl_relay_export_memory_layout, vorl_relay_export_memory_layout_len, net_core_relay_memory_layout},
};

/* This dispatches to the router or the relay function depending on which handle is set. */
static int32_t row_text(const ExportRow* row, Node node, char* dst, size_t dst_len) {
  return node.router != NULL ? row->text(node.router, dst, dst_len) : row->relay_text(node.relay, dst, dst_len);
}
static int32_t row_len(const ExportRow* row, Node node) {
  return node.router != NULL ? row->len(node.router) : row->relay_len(node.relay);
}
/* The text is malloc'd by the fixture and must be freed by the caller. */
static char* row_core(const ExportRow* row, Node node) {
  return node.router != NULL ? row->core(node.router) : row->relay_core(node.relay);
}

/* Each export of the node equals the core writer's text for the same state,
 * under the text-out rule; `_len` gives its length + 1. */
static void check_exports(Node node) {
  size_t i;
  for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
    const ExportRow* row = &kExports[i];
    char* core = row_core(row, node);
    /* want counts the zero byte. It is the value _len must return and the value a too-small buffer
       must return. */
    const int32_t want = (int32_t)strlen(core) + 1;
    char* text = (char*)malloc((size_t)want);
    char cut[8];
    /* The cut check below truncates only if the text has at least 8 characters; want > 8 means
       strlen is at least 8. */
    CHECK_EQ_ROW(want > 8, 1, row->name);
    CHECK_EQ_ROW(row_len(row, node), want, row->name);
    /* A buffer of exactly want bytes takes the whole text and returns 0. */
    CHECK_EQ_ROW(row_text(row, node, text, (size_t)want), 0, row->name);
    CHECK_STR_ROW(text, core, row->name);
    /* Cut: dst_len-1 bytes and a zero byte, the full size returned. */
    CHECK_EQ_ROW(row_text(row, node, cut, sizeof cut), want, row->name);
    CHECK_EQ_ROW(memcmp(cut, core, 7), 0, row->name);
    CHECK_EQ_ROW(cut[7], 0, row->name);
    /* One byte short of the whole text: cut too. */
    CHECK_EQ_ROW(row_text(row, node, text, (size_t)want - 1), want, row->name);
    CHECK_EQ_ROW(text[want - 2], 0, row->name);
    /* A size of 0 only asks for the size, whether the buffer is null or real. A null buffer with a
       nonzero size is refused with -10. */
    CHECK_EQ_ROW(row_text(row, node, NULL, 0), want, row->name);
    CHECK_EQ_ROW(row_text(row, node, cut, 0), want, row->name);
    CHECK_EQ_ROW(row_text(row, node, NULL, 4), -10, row->name);
    free(text);
    free(core);
  }
}

static void exports_equal_the_core_writers_texts(void) {
  RouterHandle* alpha = net_router("alpha");
  RouterHandle* beta = net_router("beta");
  Node node;
  net_link(alpha, beta);
  /* 500 ms of simulated traffic fills the stats. net_hear then gives alpha's topology an announcer
     and an address record for beta. */
  CHECK_EQ(net_run(500), 0);
  net_hear(alpha, beta);
  node.router = alpha;
  node.relay = NULL;
  check_exports(node);
  net_free_all();
}

/* alpha - hop - beta: the relay has counted both routers' traffic and heard
 * their announcements, so every export has something to say. */
static void relay_exports_equal_the_core_writers_texts(void) {
  RouterHandle* alpha = net_router("alpha");
  RouterHandle* beta = net_router("beta");
  RelayHandle* hop = net_relay("hop");
  Node node;
  char* client;
  char* topology;
  net_link_relay(alpha, hop);
  net_link_relay(beta, hop);
  CHECK_EQ(net_run(500), 0);
  /* First the test confirms that the relay has stats for beta and both hostnames in its topology,
     so the comparison is not between near-empty texts. */
  client = net_core_relay_client_stats(hop, "beta");
  topology = net_core_relay_topology(hop);
  CHECK(strcmp(client, "null") != 0);
  CHECK(strstr(topology, "\"alpha\"") != NULL);
  CHECK(strstr(topology, "\"beta\"") != NULL);
  free(client);
  free(topology);
  node.router = NULL;
  node.relay = hop;
  check_exports(node);
  net_free_all();
}

static void client_stats_of_an_unknown_sender_are_null(void) {
  RouterHandle* r = net_router("lonely");
  char buf[8];
  memset(buf, 'x', sizeof buf);
  /* The size 5 is "null" plus its zero byte. */
  CHECK_EQ(vorl_router_export_client_stats_len(r, TEXT("nobody")), 5);
  CHECK_EQ(vorl_router_export_client_stats(r, TEXT("nobody"), buf, 5), 0);
  CHECK_STR(buf, "null");
  memset(buf, 'x', sizeof buf);
  /* A 4-byte buffer receives "nul" and its zero byte, and the full size 5 is still returned. */
  CHECK_EQ(vorl_router_export_client_stats(r, TEXT("nobody"), buf, 4), 5);
  CHECK_STR(buf, "nul");
  /* An empty name given as a null pointer with length 0 is accepted and, being unknown, gives
     "null". */
  CHECK_EQ(vorl_router_export_client_stats(r, NULL, 0, buf, sizeof buf), 0);
  CHECK_STR(buf, "null");
  /* A null name with a nonzero length and a name that is not UTF-8 are both refused with -10, by
     the export and by its _len alike. */
  CHECK_EQ(vorl_router_export_client_stats(r, NULL, 3, buf, sizeof buf), -10);
  CHECK_EQ(vorl_router_export_client_stats(r, "\xc3\x28", 2, buf, sizeof buf), -10);
  CHECK_EQ(vorl_router_export_client_stats_len(r, NULL, 3), -10);
  CHECK_EQ(vorl_router_export_client_stats_len(r, "\xc3\x28", 2), -10);
  net_free_all();
}

static void relay_client_stats_of_an_unknown_sender_are_null(void) {
  RelayHandle* r = net_relay("lonely-hop");
  char buf[8];
  /* If 4096 bytes were too few, the call would return the needed size instead of 0 and the check
     would fail. */
  char layout[4096];
  CHECK_EQ(vorl_relay_export_client_stats_len(r, TEXT("nobody")), 5);
  CHECK_EQ(vorl_relay_export_client_stats(r, TEXT("nobody"), buf, 5), 0);
  CHECK_STR(buf, "null");
  CHECK_EQ(vorl_relay_export_client_stats(r, TEXT("nobody"), buf, 4), 5);
  CHECK_STR(buf, "nul");
  CHECK_EQ(vorl_relay_export_client_stats(r, NULL, 0, buf, sizeof buf), 0);
  CHECK_STR(buf, "null");
  CHECK_EQ(vorl_relay_export_client_stats(r, NULL, 3, buf, sizeof buf), -10);
  CHECK_EQ(vorl_relay_export_client_stats(r, "\xc3\x28", 2, buf, sizeof buf), -10);
  CHECK_EQ(vorl_relay_export_client_stats_len(r, NULL, 3), -10);
  CHECK_EQ(vorl_relay_export_client_stats_len(r, "\xc3\x28", 2), -10);
  /* The memory layout names the node's kind. */
  CHECK_EQ(vorl_relay_export_memory_layout(r, layout, sizeof layout), 0);
  CHECK(strstr(layout, "\"kind\":\"relay\"") != NULL);
  net_free_all();
}

void service_export_suite(void) {
  harness_run("exports equal the core writers' texts", exports_equal_the_core_writers_texts);
  harness_run("client stats of an unknown sender are null", client_stats_of_an_unknown_sender_are_null);
  harness_run("relay exports equal the core writers' texts", relay_exports_equal_the_core_writers_texts);
  harness_run("relay client stats of an unknown sender are null", relay_client_stats_of_an_unknown_sender_are_null);
}
