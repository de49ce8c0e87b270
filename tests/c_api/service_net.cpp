// The fixture behind service_net.h: routers built directly on the core and
// wrapped in the C face's handle cells.
#include "service_net.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c_api/node_handles.h"
#include "router/router.h"
#include "stats/client_stats.h"
#include "stats/runtime_stats_json.h"
#include "stats/topology_json.h"
#include "support/router_test_seam.h"
#include "wire_format/envelope_reader.h"

namespace {

uint64_t now_ms = 0;

uint64_t read_now(void*) { return now_ms; }

struct Frame {
  RouterHandle to;
  uint64_t side;
  vorl::SharedBytes bytes;
};

std::deque<Frame> in_flight;
std::vector<RouterHandle> routers;
// The side of the first router that leads to the second.
std::map<std::pair<RouterHandle, RouterHandle>, uint64_t> sides;
// Frames each router handed over, by data type.
std::map<std::pair<RouterHandle, uint32_t>, int> sent;

char* copy_out(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

vorl::Router& node(RouterHandle handle) { return *handle->node; }

}  // namespace

extern "C" {

void net_set_now(uint64_t ms) { now_ms = ms; }
void net_advance(uint64_t ms) { now_ms += ms; }

RouterHandle net_router(const char* name) {
  vorl::RouterConfig config = vorl::RouterConfig::from_handlers({});
  config.timesync = vorl::TimeSyncConfig{};
  auto router = std::make_shared<vorl::Router>(std::move(config), std::make_unique<vorl::CallbackClock>(read_now, nullptr));
  router->set_sender_id(name);
  RouterHandle handle = vorl::capi::make_handle<VorlRouterCell>(std::move(router));
  routers.push_back(handle);
  return handle;
}

void net_link(RouterHandle a, RouterHandle b) {
  // Each side's id is known only once added: the callbacks read it through
  // shared cells filled in afterwards.
  auto a_side = std::make_shared<uint64_t>(0);
  auto b_side = std::make_shared<uint64_t>(0);
  auto post_to = [](RouterHandle from, RouterHandle to, std::shared_ptr<uint64_t> side) {
    return vorl::SideTx(std::make_shared<const vorl::PackedSideTx>(
        [from, to, side](const vorl::SharedBytes& frame) -> vorl::Result<void> {
          const vorl::Result<vorl::Packet> packet = vorl::unpack_packet(frame);
          if (packet) ++sent[{from, packet->ty()}];
          in_flight.push_back({to, *side, frame});
          return {};
        }));
  };
  *a_side = node(a).add_side(node(b).sender_id().view(), post_to(a, b, b_side), false);
  *b_side = node(b).add_side(node(a).sender_id().view(), post_to(b, a, a_side), false);
  sides[{a, b}] = *a_side;
  sides[{b, a}] = *b_side;
}

void net_hear(RouterHandle listener, RouterHandle speaker) {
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

int net_sent_count(RouterHandle router, uint32_t ty) {
  const auto found = sent.find({router, ty});
  return found == sent.end() ? 0 : found->second;
}

int net_settle(void) {
  int refused = 0;
  for (int round = 0; round < 100; ++round) {
    for (RouterHandle router : routers) {
      if (!node(router).periodic(0)) ++refused;
    }
    if (in_flight.empty()) break;
    std::deque<Frame> frames;
    frames.swap(in_flight);
    for (const Frame& frame : frames) {
      if (!node(frame.to).receive_packed_from_side(frame.bytes, frame.side)) ++refused;
    }
  }
  return refused;
}

int net_run(uint64_t duration_ms) {
  int refused = 0;
  for (uint64_t passed = 0; passed < duration_ms; passed += 50) {
    now_ms += 50;
    refused += net_settle();
  }
  return refused;
}

void net_free_all(void) {
  in_flight.clear();
  sides.clear();
  sent.clear();
  for (RouterHandle router : routers) vorl::capi::release_handle(router);
  routers.clear();
}

char* net_core_runtime_stats(RouterHandle router) {
  return copy_out(vorl::write_runtime_stats_json(node(router).runtime_stats()));
}

char* net_core_topology(RouterHandle router) {
  return copy_out(vorl::write_topology_json(node(router).export_topology()));
}

char* net_core_client_stats(RouterHandle router, const char* sender_id) {
  return copy_out(vorl::write_client_stats_json(node(router).client_stats(sender_id)));
}

char* net_core_memory_layout(RouterHandle router) { return copy_out(node(router).export_memory_layout_json()); }

}  // extern "C"
