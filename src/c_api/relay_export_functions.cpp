// Relays: the four exports as JSON text, each with its size twin. Every
// call builds the record and the text afresh.
#include "c_api/node_exports.h"
#include "c_api/node_handles.h"
#include "relay/relay.h"
#include "vorlnet/vorlnet.h"

using vorl::capi::client_stats_text;
using vorl::capi::export_text;
using vorl::capi::MemoryLayoutExport;
using vorl::capi::RuntimeStatsExport;
using vorl::capi::TopologyExport;

extern "C" {

// Each exported call hands its handle to the shared export_text template, or to client_stats_text
// for the per-client form, with a record type picked by the template argument: RuntimeStatsExport,
// TopologyExport or MemoryLayoutExport. A buffer form passes the host's dst and dst_len with a
// final false. Its _len twin passes a null buffer, a zero length and true, so the helper works in
// size-only mode. The client-stats pair also forwards the sender id text and its length. No call
// keeps any state between calls.
int32_t vorl_relay_export_runtime_stats(RelayHandle* relay, char* dst, size_t dst_len) {
  return export_text<RuntimeStatsExport>(relay, dst, dst_len, false);
}

int32_t vorl_relay_export_runtime_stats_len(RelayHandle* relay) {
  return export_text<RuntimeStatsExport>(relay, nullptr, 0, true);
}

int32_t vorl_relay_export_topology(RelayHandle* relay, char* dst, size_t dst_len) {
  return export_text<TopologyExport>(relay, dst, dst_len, false);
}

int32_t vorl_relay_export_topology_len(RelayHandle* relay) {
  return export_text<TopologyExport>(relay, nullptr, 0, true);
}

int32_t vorl_relay_export_client_stats(RelayHandle* relay, const char* sender_id, size_t sender_id_len, char* dst,
                                       size_t dst_len) {
  return client_stats_text(relay, sender_id, sender_id_len, dst, dst_len, false);
}

int32_t vorl_relay_export_client_stats_len(RelayHandle* relay, const char* sender_id, size_t sender_id_len) {
  return client_stats_text(relay, sender_id, sender_id_len, nullptr, 0, true);
}

int32_t vorl_relay_export_memory_layout(RelayHandle* relay, char* dst, size_t dst_len) {
  return export_text<MemoryLayoutExport>(relay, dst, dst_len, false);
}

int32_t vorl_relay_export_memory_layout_len(RelayHandle* relay) {
  return export_text<MemoryLayoutExport>(relay, nullptr, 0, true);
}

}  // extern "C"
