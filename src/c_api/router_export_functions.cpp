// Routers: the four exports as JSON text, each with its size twin. Every
// call builds the record and the text afresh.
#include <string>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_handles.h"
#include "router/router.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

std::string runtime_stats_text(Router& router) { return write_runtime_stats_json(router.runtime_stats()); }
std::string topology_text(Router& router) { return write_topology_json(router.export_topology()); }
std::string memory_layout_text(Router& router) { return router.export_memory_layout_json(); }

// The export's text by the text-out rule, or (a null `dst` asked for with
// `size_only`) its length + 1.
template <typename Text>
int32_t export_text(RouterHandle handle, Text text, char* dst, size_t dst_len, bool size_only) {
  return with_node(handle, [&](Router& router) -> int32_t {
    const std::string json = text(router);
    return size_only ? text_len(json) : text_out(json, dst, dst_len);
  });
}

int32_t client_stats_text(RouterHandle handle, const char* sender_id, size_t sender_id_len, char* dst,
                          size_t dst_len, bool size_only) {
  return with_node(handle, [&](Router& router) -> int32_t {
    const TextInput sender = input_text(sender_id, sender_id_len, kBadArg);
    if (sender.status != kOk) return sender.status;
    const std::string json = write_client_stats_json(router.client_stats(sender.text));
    return size_only ? text_len(json) : text_out(json, dst, dst_len);
  });
}

}  // namespace
}  // namespace vorl::capi

using vorl::capi::client_stats_text;
using vorl::capi::export_text;
using vorl::capi::memory_layout_text;
using vorl::capi::runtime_stats_text;
using vorl::capi::topology_text;

extern "C" {

int32_t vorl_router_export_runtime_stats(RouterHandle router, char* dst, size_t dst_len) {
  return export_text(router, runtime_stats_text, dst, dst_len, false);
}

int32_t vorl_router_export_runtime_stats_len(RouterHandle router) {
  return export_text(router, runtime_stats_text, nullptr, 0, true);
}

int32_t vorl_router_export_topology(RouterHandle router, char* dst, size_t dst_len) {
  return export_text(router, topology_text, dst, dst_len, false);
}

int32_t vorl_router_export_topology_len(RouterHandle router) {
  return export_text(router, topology_text, nullptr, 0, true);
}

int32_t vorl_router_export_client_stats(RouterHandle router, const char* sender_id, size_t sender_id_len, char* dst,
                                        size_t dst_len) {
  return client_stats_text(router, sender_id, sender_id_len, dst, dst_len, false);
}

int32_t vorl_router_export_client_stats_len(RouterHandle router, const char* sender_id, size_t sender_id_len) {
  return client_stats_text(router, sender_id, sender_id_len, nullptr, 0, true);
}

int32_t vorl_router_export_memory_layout(RouterHandle router, char* dst, size_t dst_len) {
  return export_text(router, memory_layout_text, dst, dst_len, false);
}

int32_t vorl_router_export_memory_layout_len(RouterHandle router) {
  return export_text(router, memory_layout_text, nullptr, 0, true);
}

}  // extern "C"
