/*
 * Gives tests static entry points into a router's private members, one per internal step, each
 * passing its arguments straight through and returning what the router returns. with_state is the
 * only member that takes the state lock itself; the members with a RouterState parameter work on a
 * state the caller already holds, such as the one with_state hands its work. The line fixtures use
 * with_state to read reliable loss counters and the history of a sending channel.
 */
#pragma once

// The one way tests look inside a router: its state under the state lock, and
// the internal steps a test drives or asks about on their own. Each member
// forwards to the router's own step unchanged. No GoogleTest here: the export
// benchmark seeds its tables through the same seam.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "router/router.h"

namespace vorl {

// Holds no data: every member is static and takes the router it reaches into as its first
// argument.
struct RouterTestSeam {
  // Runs `work` on the state under the state lock. The work may learn routes
  // or move the announce schedule: the next discovery poll looks again.
  template <typename Work>
  static decltype(auto) with_state(Router& router, Work&& work) {
    // The guard holds the lock until the function returns, so the work runs entirely under it;
    // decltype(auto) passes the work's own return type through, such as the (given up, skipped)
    // pair or the history size the line fixtures read.
    auto state = router.state_.lock();
    // Runs on every call, reads included, after the lock is taken and before the work runs.
    router.end_discovery_quiet();
    return std::forward<Work>(work)(*state);
  }

  // --- addressing and topology
  static AddressRecord address_record(Router& router) { return router.address_record(); }
  static Result<std::optional<AddressChange>> receive_peer_address(Router& router, const AddressPayload& peer) {
    return router.receive_peer_address(peer);
  }
  // Takes no lock of its own in the seam: the caller supplies the state and the time.
  static std::vector<TopologyBoard> topology_snapshot(Router& router, RouterState& state, uint64_t now_ms,
                                                      bool link_local, bool exclude, uint64_t side) {
    return router.topology_snapshot(state, now_ms, link_local, exclude, side);
  }
  static std::vector<uint32_t> advertised_summary(Router& router, RouterState& state, uint64_t now_ms, bool link_local,
                                                  bool exclude, uint64_t side) {
    return router.advertised_summary(state, now_ms, link_local, exclude, side);
  }
  static std::string topology_walk(Router& router, RouterState& state, uint64_t now_ms) {
    return router.topology_walk(state, now_ms);
  }
  static bool should_answer_discovery_request(Router& router, RouterState& state, std::string_view requester,
                                              uint64_t now_ms) {
    return router.should_answer_discovery_request(state, requester, now_ms);
  }
  static Result<bool> is_addressed_to_self(Router& router, const RouterItem& item) {
    return router.is_addressed_to_self(item);
  }

  // --- sides, transmit and forwarding
  static Result<void> check_ingress(Router& router, uint64_t side) { return router.check_ingress(side); }
  static Result<void> transmit(Router& router, TxRequest request, bool skip_local, bool from_queue) {
    return router.transmit(std::move(request), skip_local, from_queue);
  }
  static Result<void> queue_transmit(Router& router, TxRequest request, bool skip_local) {
    return router.queue_transmit(std::move(request), skip_local);
  }
  static Result<void> forward_packed(Router& router, const RouterItem& item, ItemSource source, bool queue) {
    return router.forward_packed(item, source, queue);
  }
  static Result<RouterItem> rewrite_for_forwarding(Router& router, const RouterItem& item) {
    return router.rewrite_for_forwarding(item);
  }
  // run_loss_case puts each packet straight onto the first side with this, so the packet skips
  // route selection; relayed is passed through unchanged.
  static Result<void> send_on_side(Router& router, uint64_t side, const RouterItem& item, bool relayed) {
    return router.send_on_side(side, item, relayed);
  }

  // --- hop-by-hop reliability
  static void ack_reliable_channel(Router& router, uint64_t side, uint32_t ty, uint32_t seq) {
    // A side and a type name one reliable channel, as tx_channel(side, ty) does in run_loss_case;
    // seq picks the frame within it.
    router.ack_reliable_channel(side, ty, seq);
  }
  static void mark_partial_ack(Router& router, uint64_t side, uint32_t ty, uint32_t seq) {
    router.mark_partial_ack(side, ty, seq);
  }
  // queue is passed through unchanged, so the test picks which path the resend takes.
  static Result<void> retransmit_entry(Router& router, uint64_t side, uint32_t ty, uint32_t seq, bool queue) {
    return router.retransmit_entry(side, ty, seq, queue);
  }

  // --- discovery
  static Result<bool> handle_discovery_packet(Router& router, const Packet& packet, ItemSource source, bool queue) {
    return router.handle_discovery_packet(packet, source, queue);
  }
  static Result<void> send_discovery(Router& router, bool queue, bool include_schema, bool skip_sides_awaiting_acks) {
    return router.send_discovery(queue, include_schema, skip_sides_awaiting_acks);
  }
  static std::string describe_topology_node(Router& router, const RouterState& state, std::string_view name) {
    return router.describe_topology_node(state, name);
  }

  // --- route selection and end-to-end policy
  static Result<std::vector<uint64_t>> select_routes(Router& router, const RouterItem& item, ItemSource source) {
    return router.select_routes(item, source);
  }
  static Result<bool> select_routes_for_item(Router& router, const RouterItem& item, ItemSource source) {
    return router.select_routes_for_item(item, source);
  }
  static void filter_end_to_end_destinations(Router& router, RouterState& state, uint32_t ty,
                                             std::map<uint64_t, uint64_t>& destinations) {
    // Changes the caller's map in place, since it is passed on by reference.
    router.filter_end_to_end_destinations(state, ty, destinations);
  }
  // The two e2e checks take only a type, so a test can compare them on the same id.
  static bool e2e_required(Router& router, uint32_t ty) { return router.e2e_required(ty); }
  static bool type_requires_e2e(Router& router, uint32_t ty) { return router.type_requires_e2e(ty); }

  // --- duplicates
  static Result<bool> check_duplicate(Router& router, const RouterItem& item) { return router.check_duplicate(item); }
  // Pairs with check_duplicate: a test can forget an item's id and then check the same item again.
  static void forget_recent_id(Router& router, const RouterItem& item) { router.forget_recent_id(item); }

  // --- network variables
  static bool is_network_variable_type(Router& router, uint32_t ty) { return router.is_network_variable_type(ty); }
  static bool network_variable_readable_for_discovery(Router& router, uint32_t ty) {
    return router.network_variable_readable_for_discovery(ty);
  }
  // Returns the priority as the router's own step computes it for that type id.
  static uint8_t type_priority(Router& router, uint32_t ty) { return router.type_priority(ty); }
};

}  // namespace vorl
