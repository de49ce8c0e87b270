// The fixture behind service_net.h: routers and relays built directly on the
// core and wrapped in the C face's handle cells.
#include "service_net.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c_api/node_handles.h"
#include "relay/relay.h"
#include "router/router.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace {

// This simulated clock in milliseconds is shared by every node through read_now and is moved only
// by net_set_now, net_advance and net_run.
uint64_t now_ms = 0;

// This is the CallbackClock callback; its context pointer is unused.
uint64_t read_now(void*) { return now_ms; }

// A frame waits in in_flight until net_settle hands it to the destination node.
struct Frame {
  RouterHandle* to;
  RelayHandle* to_relay;  // set instead of `to` for a frame bound for a relay
  // side is the receiving node's id for the side the frame arrives on.
  uint64_t side;
  vorl::SharedBytes bytes;
};

// This is fixture-wide state, which net_free_all clears between tests (except now_ms).
std::deque<Frame> in_flight;
std::vector<RouterHandle*> routers;
std::vector<RelayHandle*> relays;
// The side of the first router that leads to the second.
std::map<std::pair<RouterHandle*, RouterHandle*>, uint64_t> sides;
// Frames each node handed over, by data type.
std::map<std::pair<const void*, uint32_t>, int> sent;

// The result is a malloc'd copy including the zero byte, which the caller releases with free.
char* copy_out(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

vorl::Router& node(RouterHandle* handle) { return *handle->node; }
vorl::Relay& node(RelayHandle* handle) { return *handle->node; }

// A side callback posting each frame to the far end's side (read through a
// shared cell, as that side's id is known only once it is added).
vorl::SideTx post_to(const void* from, RouterHandle* to, RelayHandle* to_relay, std::shared_ptr<uint64_t> side) {
  // Sending only queues the frame and reports success; delivery waits for net_settle. Frames that
  // unpack are counted under the sender and their data type, and frames that do not unpack are
  // queued uncounted.
  return vorl::SideTx(std::make_shared<const vorl::PackedSideTx>(
      [from, to, to_relay, side](const vorl::SharedBytes& frame) -> vorl::Result<void> {
        const vorl::Result<vorl::Packet> packet = vorl::unpack_packet(frame);
        if (packet) ++sent[{from, packet->ty()}];
        // *side is read at send time, so the far end's side id set after this callback was built
        // is used.
        in_flight.push_back({to, to_relay, *side, frame});
        return {};
      }));
}

}  // namespace

extern "C" {

void net_set_now(uint64_t ms) { now_ms = ms; }
void net_advance(uint64_t ms) { now_ms += ms; }

// Each router gets default handlers, timesync with its default config and the shared simulated
// clock. Its handle is recorded so that net_free_all can release it.
RouterHandle* net_router(const char* name) {
  vorl::RouterConfig config = vorl::RouterConfig::from_handlers({});
  config.timesync = vorl::TimeSyncConfig{};
  auto router = std::make_shared<vorl::Router>(std::move(config), std::make_unique<vorl::CallbackClock>(read_now, nullptr));
  // net_link uses this sender id as the name of the far side.
  router->set_sender_id(name);
  RouterHandle* handle = vorl::capi::make_handle<RouterHandle>(std::move(router));
  routers.push_back(handle);
  return handle;
}

RelayHandle* net_relay(const char* name) {
  auto relay = std::make_shared<vorl::Relay>(std::make_unique<vorl::CallbackClock>(read_now, nullptr), name);
  RelayHandle* handle = vorl::capi::make_handle<RelayHandle>(std::move(relay));
  relays.push_back(handle);
  return handle;
}

// a's side is added before b's exists, so b_side is still 0 when a's callback is built. The shared
// cell lets that callback pick up b's id once it is set. Both ids are kept in sides for net_hear.
void net_link(RouterHandle* a, RouterHandle* b) {
  auto a_side = std::make_shared<uint64_t>(0);
  auto b_side = std::make_shared<uint64_t>(0);
  *a_side = node(a).add_side(node(b).sender_id().view(), post_to(a, b, nullptr, b_side), false);
  *b_side = node(b).add_side(node(a).sender_id().view(), post_to(b, a, nullptr, a_side), false);
  sides[{a, b}] = *a_side;
  sides[{b, a}] = *b_side;
}

// Unlike net_link, this records nothing in sides, so net_hear cannot be used over a relay link.
void net_link_relay(RouterHandle* router, RelayHandle* relay) {
  auto router_side = std::make_shared<uint64_t>(0);
  auto relay_side = std::make_shared<uint64_t>(0);
  *router_side =
      node(router).add_side(node(relay).sender_id().view(), post_to(router, nullptr, relay, relay_side), false);
  *relay_side =
      node(relay).add_side(node(router).sender_id().view(), post_to(relay, router, nullptr, router_side), false);
}

// This bypasses the wire. It copies the speaker's address record into the listener, then marks the
// listener's route on its side towards the speaker as seen now, with the speaker's hostname as
// announcer. The pair must have been joined by net_link, or sides.at throws std::out_of_range. The
// result of receiving the record is discarded.
void net_hear(RouterHandle* listener, RouterHandle* speaker) {
  const vorl::AddressRecord own = vorl::RouterTestSeam::address_record(node(speaker));
  (void)vorl::RouterTestSeam::receive_peer_address(node(listener), {.mode = static_cast<uint8_t>(own.mode.value),
                                                                    .address = own.address,
                                                                    .requested_address = own.requested_address,
                                                                    .birth_ms = own.birth_ms,
                                                                    .owner_hash = own.owner_hash,
                                                                    .hostname = own.hostname.str()});
  const uint64_t side = sides.at({listener, speaker});
  vorl::RouterTestSeam::with_state(node(listener), [&](vorl::RouterState& state) {
    vorl::SideTopology& route = state.discovery.routes[side];
    route.announcers[own.hostname.str()].last_seen_ms = now_ms;
    route.last_seen_ms = now_ms;
  });
}

// This gives 0 for a router and type that never sent a frame.
int net_sent_count(RouterHandle* router, uint32_t ty) {
  const auto found = sent.find({router, ty});
  return found == sent.end() ? 0 : found->second;
}

// Each round runs periodic on every node, then delivers the frames queued so far; frames produced
// during delivery wait for the next round. The loop stops once nothing is queued after periodic,
// or after 100 rounds. It returns the number of refused periodic calls plus refused deliveries.
int net_settle(void) {
  int refused = 0;
  for (int round = 0; round < 100; ++round) {
    for (RouterHandle* router : routers) {
      if (!node(router).periodic(0)) ++refused;
    }
    for (RelayHandle* relay : relays) {
      if (!node(relay).periodic(0)) ++refused;
    }
    if (in_flight.empty()) break;
    std::deque<Frame> frames;
    // Swapping lets frames sent while receiving go into a fresh in_flight instead of the deque
    // being walked.
    frames.swap(in_flight);
    for (const Frame& frame : frames) {
      const bool taken = frame.to_relay != nullptr
                             ? node(frame.to_relay).rx_packed_from_side(frame.side, frame.bytes).ok()
                             : node(frame.to).receive_packed_from_side(frame.bytes, frame.side).ok();
      if (!taken) ++refused;
    }
  }
  return refused;
}

// Time moves in 50 ms steps, each settled. A duration that is not a multiple of 50 rounds up, so
// 120 runs three steps and moves the clock by 150.
int net_run(uint64_t duration_ms) {
  int refused = 0;
  for (uint64_t passed = 0; passed < duration_ms; passed += 50) {
    now_ms += 50;
    refused += net_settle();
  }
  return refused;
}

// now_ms is not reset, so simulated time carries on from one test to the next.
void net_free_all(void) {
  in_flight.clear();
  sides.clear();
  sent.clear();
  for (RouterHandle* router : routers) vorl::capi::release_handle(router);
  routers.clear();
  for (RelayHandle* relay : relays) vorl::capi::release_handle(relay);
  relays.clear();
}

// These core writers produce the texts that the exports are compared against.
char* net_core_runtime_stats(RouterHandle* router) {
  return copy_out(vorl::write_runtime_stats_json(node(router).runtime_stats()));
}

char* net_core_topology(RouterHandle* router) {
  return copy_out(vorl::write_topology_json(node(router).export_topology()));
}

// sender_id must be zero-terminated here, unlike the pointer-and-length C exports.
char* net_core_client_stats(RouterHandle* router, const char* sender_id) {
  return copy_out(vorl::write_client_stats_json(node(router).client_stats(sender_id)));
}

char* net_core_memory_layout(RouterHandle* router) { return copy_out(node(router).export_memory_layout_json()); }

char* net_core_relay_runtime_stats(RelayHandle* relay) {
  return copy_out(vorl::write_runtime_stats_json(node(relay).runtime_stats()));
}

char* net_core_relay_topology(RelayHandle* relay) {
  return copy_out(vorl::write_topology_json(node(relay).export_topology()));
}

char* net_core_relay_client_stats(RelayHandle* relay, const char* sender_id) {
  return copy_out(vorl::write_client_stats_json(node(relay).client_stats(sender_id)));
}

char* net_core_relay_memory_layout(RelayHandle* relay) { return copy_out(node(relay).export_memory_layout_json()); }

}  // extern "C"
