#pragma once

#include <cstdint>
#include <string>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_handles.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"

// The four exports as JSON text, shared by routers and relays: each call
// builds the record and its text afresh, then hands the text out by the
// text-out rule (or, for a `_len` twin, its length + 1).
namespace vorl::capi {

struct RuntimeStatsExport {
  template <typename Node>
  std::string operator()(Node& node) const {
    return write_runtime_stats_json(node.runtime_stats());
  }
};

struct TopologyExport {
  template <typename Node>
  std::string operator()(Node& node) const {
    return write_topology_json(node.export_topology());
  }
};

struct MemoryLayoutExport {
  template <typename Node>
  std::string operator()(Node& node) const {
    return node.export_memory_layout_json();
  }
};

// The export's text by the text-out rule, or (`size_only`) its length + 1.
template <typename Text, typename Cell>
int32_t export_text(Cell* handle, char* dst, size_t dst_len, bool size_only) {
  return with_node(handle, [&](auto& node) -> int32_t {
    const std::string json = Text{}(node);
    return size_only ? text_len(json) : text_out(json, dst, dst_len);
  });
}

// The client statistics of one sender ("null" for a sender the node does
// not know); the sender id is checked as every text input: -10 for null with
// a length or bytes that are not UTF-8.
template <typename Cell>
int32_t client_stats_text(Cell* handle, const char* sender_id, size_t sender_id_len, char* dst, size_t dst_len,
                          bool size_only) {
  return with_node(handle, [&](auto& node) -> int32_t {
    const TextInput sender = input_text(sender_id, sender_id_len, kBadArg);
    if (sender.status != kOk) return sender.status;
    const std::string json = write_client_stats_json(node.client_stats(sender.text));
    return size_only ? text_len(json) : text_out(json, dst, dst_len);
  });
}

}  // namespace vorl::capi
