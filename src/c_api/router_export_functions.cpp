// Routers: the four exports as JSON text, each with its size twin. Every
// call builds the record and the text afresh.
#include "c_api/node_exports.h"
#include "c_api/node_handles.h"
#include "router/router.h"
#include "vorlnet/vorlnet.h"

using vorl::capi::client_stats_text;
using vorl::capi::export_text;
using vorl::capi::MemoryLayoutExport;
using vorl::capi::RuntimeStatsExport;
using vorl::capi::TopologyExport;

extern "C" {

// Each exported router call hands its handle to the shared export_text template, or to
// client_stats_text for one sender's statistics. The template argument picks the record:
// RuntimeStatsExport, TopologyExport or MemoryLayoutExport. Buffer forms pass dst and dst_len with
// false. Each _len twin passes nullptr, 0 and true so the helper only sizes the text. The
// client-stats pair also forwards the sender id pointer and length. Except for the handle type,
// these match the relay exports call for call.
int32_t vorl_router_export_runtime_stats(RouterHandle* router, char* dst, size_t dst_len) {
  return export_text<RuntimeStatsExport>(router, dst, dst_len, false);
}

int32_t vorl_router_export_runtime_stats_len(RouterHandle* router) {
  return export_text<RuntimeStatsExport>(router, nullptr, 0, true);
}

int32_t vorl_router_export_topology(RouterHandle* router, char* dst, size_t dst_len) {
  return export_text<TopologyExport>(router, dst, dst_len, false);
}

int32_t vorl_router_export_topology_len(RouterHandle* router) {
  return export_text<TopologyExport>(router, nullptr, 0, true);
}

int32_t vorl_router_export_client_stats(RouterHandle* router, const char* sender_id, size_t sender_id_len, char* dst,
                                        size_t dst_len) {
  return client_stats_text(router, sender_id, sender_id_len, dst, dst_len, false);
}

int32_t vorl_router_export_client_stats_len(RouterHandle* router, const char* sender_id, size_t sender_id_len) {
  return client_stats_text(router, sender_id, sender_id_len, nullptr, 0, true);
}

int32_t vorl_router_export_memory_layout(RouterHandle* router, char* dst, size_t dst_len) {
  return export_text<MemoryLayoutExport>(router, dst, dst_len, false);
}

int32_t vorl_router_export_memory_layout_len(RouterHandle* router) {
  return export_text<MemoryLayoutExport>(router, nullptr, 0, true);
}

}  // extern "C"
