/* The four exports: the core writers' texts, by the text-out rule. */
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "service_net.h"

#define TEXT(s) (s), (sizeof(s) - 1)

typedef int32_t (*ExportFn)(RouterHandle, char*, size_t);
typedef int32_t (*ExportLenFn)(RouterHandle);
typedef char* (*CoreTextFn)(RouterHandle);

static char* core_beta_client_stats(RouterHandle r) { return net_core_client_stats(r, "beta"); }
static int32_t export_beta_client_stats(RouterHandle r, char* dst, size_t dst_len) {
  return vorl_router_export_client_stats(r, TEXT("beta"), dst, dst_len);
}
static int32_t export_beta_client_stats_len(RouterHandle r) {
  return vorl_router_export_client_stats_len(r, TEXT("beta"));
}

typedef struct {
  const char* name;
  ExportFn text;
  ExportLenFn len;
  CoreTextFn core;
} ExportRow;

static const ExportRow kExports[] = {
    {"runtime stats", vorl_router_export_runtime_stats, vorl_router_export_runtime_stats_len,
     net_core_runtime_stats},
    {"topology", vorl_router_export_topology, vorl_router_export_topology_len, net_core_topology},
    {"client stats", export_beta_client_stats, export_beta_client_stats_len, core_beta_client_stats},
    {"memory layout", vorl_router_export_memory_layout, vorl_router_export_memory_layout_len,
     net_core_memory_layout},
};

static void exports_equal_the_core_writers_texts(void) {
  RouterHandle alpha = net_router("alpha");
  RouterHandle beta = net_router("beta");
  size_t i;
  net_link(alpha, beta);
  CHECK_EQ(net_run(500), 0);
  net_hear(alpha, beta);
  for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
    const ExportRow* row = &kExports[i];
    char* core = row->core(alpha);
    const int32_t want = (int32_t)strlen(core) + 1;
    char* text = (char*)malloc((size_t)want);
    char cut[8];
    CHECK_EQ_ROW(want > 8, 1, row->name);
    CHECK_EQ_ROW(row->len(alpha), want, row->name);
    CHECK_EQ_ROW(row->text(alpha, text, (size_t)want), 0, row->name);
    CHECK_STR_ROW(text, core, row->name);
    /* Cut: dst_len-1 bytes and a zero byte, the full size returned. */
    CHECK_EQ_ROW(row->text(alpha, cut, sizeof cut), want, row->name);
    CHECK_EQ_ROW(memcmp(cut, core, 7), 0, row->name);
    CHECK_EQ_ROW(cut[7], 0, row->name);
    CHECK_EQ_ROW(row->text(alpha, NULL, 0), want, row->name);
    CHECK_EQ_ROW(row->text(alpha, NULL, 4), -10, row->name);
    free(text);
    free(core);
  }
  net_free_all();
}

static void client_stats_of_an_unknown_sender_are_null(void) {
  RouterHandle r = net_router("lonely");
  char buf[8];
  memset(buf, 'x', sizeof buf);
  CHECK_EQ(vorl_router_export_client_stats_len(r, TEXT("nobody")), 5);
  CHECK_EQ(vorl_router_export_client_stats(r, TEXT("nobody"), buf, 5), 0);
  CHECK_STR(buf, "null");
  memset(buf, 'x', sizeof buf);
  CHECK_EQ(vorl_router_export_client_stats(r, TEXT("nobody"), buf, 4), 5);
  CHECK_STR(buf, "nul");
  CHECK_EQ(vorl_router_export_client_stats(r, NULL, 0, buf, sizeof buf), 0);
  CHECK_STR(buf, "null");
  CHECK_EQ(vorl_router_export_client_stats(r, NULL, 3, buf, sizeof buf), -10);
  CHECK_EQ(vorl_router_export_client_stats(r, "\xc3\x28", 2, buf, sizeof buf), -10);
  CHECK_EQ(vorl_router_export_client_stats_len(r, NULL, 3), -10);
  CHECK_EQ(vorl_router_export_client_stats_len(r, "\xc3\x28", 2), -10);
  net_free_all();
}

void service_export_suite(void) {
  harness_run("exports equal the core writers' texts", exports_equal_the_core_writers_texts);
  harness_run("client stats of an unknown sender are null", client_stats_of_an_unknown_sender_are_null);
}
