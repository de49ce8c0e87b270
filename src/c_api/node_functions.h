#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "c_api/node_handles.h"
#include "c_api/packet_views.h"
#include "config/schema_registry.h"
#include "node/route_settings.h"
#include "node/side.h"
#include "queue/memory_config.h"
#include "side_transport/side_transport_settings.h"
#include "vorlnet/vorlnet.h"

// The parts of the node functions that routers and relays share: the same
// checks and conversions over either handle, so each kind's file only names
// its own core calls.
namespace vorl::capi {

// The node a handle cell refers to.
template <typename Cell>
using NodeOf = typename decltype(Cell::node)::element_type;

inline vorl::MemoryConfig memory_from(const ::MemoryConfig* memory) {
  if (memory == nullptr) return {};
  return {.max_queue_budget = memory->max_queue_budget,
          .max_recent_rx_ids = memory->max_recent_rx_ids,
          .starting_queue_size = memory->starting_queue_size,
          .queue_grow_step = memory->queue_grow_step};
}

// --- sides

// A caller's side name: empty when absent (null or length 0); bytes that are
// not UTF-8 become an empty name in the core.
inline std::string_view side_name(const char* name, size_t len) {
  if (name == nullptr || len == 0) return {};
  return {name, len};
}

inline std::optional<AddSideOptions> profile_options(uint32_t profile, uint64_t max_frame_bytes,
                                                     uint64_t compact_target, uint64_t max_templates) {
  const std::optional<SideTransportProfile> chosen = side_transport_profile_from(profile);
  if (!chosen) return std::nullopt;
  return AddSideOptions{.kind = AddSideOptions::Kind::Profile,
                        .profile = *chosen,
                        .max_frame_bytes = max_frame_bytes,
                        .compact_header_target_bytes = compact_target,
                        .max_side_transport_templates = max_templates};
}

// The common course of the add functions, after the profile check; `adapt`
// turns the host's callback into the core's.
template <typename Cell, typename Fn, typename Adapt>
int32_t add_side(Cell* handle, const char* name, size_t name_len, Fn tx, void* user, uint8_t reliable, Adapt adapt,
                 const AddSideOptions& options = {}) {
  return with_node(handle, [&](NodeOf<Cell>& node) -> int32_t {
    if (tx == nullptr) return kBadArg;
    return count_result(node.add_side(side_name(name, name_len), adapt(tx, user), reliable != 0, options));
  });
}

// A function on an existing side: -10 for a negative id, else `body(node, id)`.
template <typename Cell, typename Body>
int32_t with_side(Cell* handle, int32_t side_id, Body&& body) {
  return with_node(handle, [&](NodeOf<Cell>& node) -> int32_t {
    if (side_id < 0) return kBadArg;
    return body(node, static_cast<uint64_t>(side_id));
  });
}

template <typename Cell>
int32_t remove_side(Cell* handle, int32_t side_id) {
  return with_side(handle, side_id, [](auto& node, uint64_t side) { return status_of(node.remove_side(side)); });
}

template <typename Cell>
int32_t set_side_ingress_enabled(Cell* handle, int32_t side_id, uint8_t enabled) {
  return with_side(handle, side_id, [&](auto& node, uint64_t side) {
    return status_of(node.set_side_ingress_enabled(side, enabled != 0));
  });
}

template <typename Cell>
int32_t set_side_egress_enabled(Cell* handle, int32_t side_id, uint8_t enabled) {
  return with_side(handle, side_id, [&](auto& node, uint64_t side) {
    return status_of(node.set_side_egress_enabled(side, enabled != 0));
  });
}

// The sample ends now on the node's clock; a duration longer than the time
// so far starts at 0.
template <typename Cell>
int32_t note_side_link_probe_sample(Cell* handle, int32_t side_id, uint64_t bytes, uint64_t duration_ms) {
  return with_side(handle, side_id, [&](auto& node, uint64_t side) -> int32_t {
    const uint64_t now = node.clock().now_ms();
    const uint64_t start = duration_ms > now ? 0 : now - duration_ms;
    return status_of(node.note_side_link_probe_sample(side, bytes, start, now));
  });
}

// --- receiving

// Converts the host's view, then runs `body(node, packet)`: -10 for a null
// view, -3 for one that does not convert.
template <typename Cell, typename Body>
int32_t with_view(Cell* handle, const PacketView* view, Body&& body) {
  return with_node(handle, [&](NodeOf<Cell>& node) -> int32_t {
    if (view == nullptr) return kBadArg;
    std::optional<Packet> packet = packet_from_view(*view);
    if (!packet) return kInvalidType;
    return status_of(body(node, std::move(*packet)));
  });
}

// The host's bytes, then `body(node, bytes)`: -10 for null with a length.
template <typename Cell, typename Body>
int32_t with_bytes(Cell* handle, const uint8_t* bytes, size_t len, Body&& body) {
  return with_node(handle, [&](NodeOf<Cell>& node) -> int32_t {
    const std::optional<ByteView> input = input_bytes(bytes, len);
    if (!input) return kBadArg;
    return status_of(body(node, *input));
  });
}

// --- routes

// -1 names the node itself; sides are 0 and up.
inline std::optional<ItemSource> route_source(int32_t src_side_id) {
  if (src_side_id < -1) return std::nullopt;
  if (src_side_id == -1) return ItemSource::local();
  return ItemSource::from_side(static_cast<uint64_t>(src_side_id));
}

// A route function: -10 for a source below -1, a null handle or a negative
// destination, else `body(node, source, destination)`'s status.
template <typename Cell, typename Body>
int32_t with_route(Cell* handle, int32_t src_side_id, int32_t dst_side_id, Body&& body) {
  const std::optional<ItemSource> source = route_source(src_side_id);
  if (!source || dst_side_id < 0) return kBadArg;
  return with_node(
      handle, [&](NodeOf<Cell>& node) { return status_of(body(node, *source, static_cast<uint64_t>(dst_side_id))); });
}

// The same for a typed route: -3 for an unregistered type, after the checks of `with_route`.
template <typename Cell, typename Body>
int32_t with_typed_route(Cell* handle, int32_t src_side_id, uint32_t ty, int32_t dst_side_id, Body&& body) {
  const std::optional<ItemSource> source = route_source(src_side_id);
  if (!source || dst_side_id < 0) return kBadArg;
  return with_node(handle, [&](NodeOf<Cell>& node) -> int32_t {
    if (!schema_registry().data_type_exists(ty)) return kInvalidType;
    return status_of(body(node, *source, static_cast<uint64_t>(dst_side_id)));
  });
}

template <typename Cell, typename Body>
int32_t with_source(Cell* handle, int32_t src_side_id, Body&& body) {
  const std::optional<ItemSource> source = route_source(src_side_id);
  if (!source) return kBadArg;
  return with_node(handle, [&](NodeOf<Cell>& node) { return status_of(body(node, *source)); });
}

template <typename Cell>
int32_t set_route(Cell* handle, int32_t src_side_id, int32_t dst_side_id, uint8_t enabled) {
  return with_route(handle, src_side_id, dst_side_id,
                    [&](auto& node, ItemSource s, uint64_t d) { return node.set_route(s, d, enabled != 0); });
}

template <typename Cell>
int32_t clear_route(Cell* handle, int32_t src_side_id, int32_t dst_side_id) {
  return with_route(handle, src_side_id, dst_side_id,
                    [](auto& node, ItemSource s, uint64_t d) { return node.clear_route(s, d); });
}

template <typename Cell>
int32_t set_typed_route(Cell* handle, int32_t src_side_id, uint32_t ty, int32_t dst_side_id, uint8_t enabled) {
  return with_typed_route(handle, src_side_id, ty, dst_side_id, [&](auto& node, ItemSource s, uint64_t d) {
    return node.set_typed_route(s, ty, d, enabled != 0);
  });
}

template <typename Cell>
int32_t clear_typed_route(Cell* handle, int32_t src_side_id, uint32_t ty, int32_t dst_side_id) {
  return with_typed_route(handle, src_side_id, ty, dst_side_id,
                          [&](auto& node, ItemSource s, uint64_t d) { return node.clear_typed_route(s, ty, d); });
}

template <typename Cell>
int32_t set_route_weight(Cell* handle, int32_t src_side_id, int32_t dst_side_id, uint32_t weight) {
  return with_route(handle, src_side_id, dst_side_id,
                    [&](auto& node, ItemSource s, uint64_t d) { return node.set_route_weight(s, d, weight); });
}

template <typename Cell>
int32_t clear_route_weight(Cell* handle, int32_t src_side_id, int32_t dst_side_id) {
  return with_route(handle, src_side_id, dst_side_id,
                    [](auto& node, ItemSource s, uint64_t d) { return node.clear_route_weight(s, d); });
}

template <typename Cell>
int32_t set_route_priority(Cell* handle, int32_t src_side_id, int32_t dst_side_id, uint32_t priority) {
  return with_route(handle, src_side_id, dst_side_id,
                    [&](auto& node, ItemSource s, uint64_t d) { return node.set_route_priority(s, d, priority); });
}

template <typename Cell>
int32_t clear_route_priority(Cell* handle, int32_t src_side_id, int32_t dst_side_id) {
  return with_route(handle, src_side_id, dst_side_id,
                    [](auto& node, ItemSource s, uint64_t d) { return node.clear_route_priority(s, d); });
}

template <typename Cell>
int32_t set_source_route_mode(Cell* handle, int32_t src_side_id, uint32_t mode) {
  if (mode > static_cast<uint32_t>(RouteSelectionMode::Failover)) return kBadArg;
  return with_source(handle, src_side_id, [&](auto& node, ItemSource s) {
    return node.set_source_route_mode(s, static_cast<RouteSelectionMode>(mode));
  });
}

template <typename Cell>
int32_t clear_source_route_mode(Cell* handle, int32_t src_side_id) {
  return with_source(handle, src_side_id, [](auto& node, ItemSource s) { return node.clear_source_route_mode(s); });
}

// --- processing

// A processing call: its status.
template <typename Cell, typename Body>
int32_t run(Cell* handle, Body&& body) {
  return with_node(handle, [&](NodeOf<Cell>& node) { return status_of(body(node)); });
}

template <typename Cell>
int32_t process_rx_queue(Cell* handle, uint32_t timeout_ms) {
  return run(handle, [&](auto& node) { return node.process_rx_queue(timeout_ms); });
}

template <typename Cell>
int32_t process_tx_queue(Cell* handle, uint32_t timeout_ms) {
  return run(handle, [&](auto& node) { return node.process_tx_queue(timeout_ms); });
}

// A poll: its status, and what it did in `did_work` (when given) on success.
template <typename Cell>
int32_t poll(Cell* handle, uint8_t* did_work, Result<bool> (NodeOf<Cell>::*step)()) {
  return with_node(handle, [&](NodeOf<Cell>& node) -> int32_t {
    const Result<bool> worked = (node.*step)();
    if (!worked) return status_of(worked);
    if (did_work != nullptr) *did_work = *worked ? 1 : 0;
    return kOk;
  });
}

// An announcement now, every side's in full.
template <typename Cell>
int32_t announce_discovery(Cell* handle) {
  return run(handle, [](auto& node) { return node.announce_discovery(true, false); });
}

template <typename Cell>
int32_t announce_leave(Cell* handle) {
  return run(handle, [](auto& node) { return node.announce_leave(); });
}

// Calls a clearing member, which cannot fail.
template <typename Cell>
int32_t clear(Cell* handle, void (NodeOf<Cell>::*step)()) {
  return with_node(handle, [&](NodeOf<Cell>& node) {
    (node.*step)();
    return kOk;
  });
}

// --- identity

// An empty name is accepted; null with a length, or bytes that are not UTF-8, are -10.
template <typename Cell>
int32_t set_sender_id(Cell* handle, const char* sender_id, size_t sender_id_len) {
  return with_node(handle, [&](NodeOf<Cell>& node) -> int32_t {
    const TextInput name = input_text(sender_id, sender_id_len, kBadArg);
    if (name.status != kOk) return name.status;
    node.set_sender_id(name.text);
    return kOk;
  });
}

}  // namespace vorl::capi
