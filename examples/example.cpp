// A three-node line in one process: "probe" logs telemetry, "relay-hop"
// passes it on, "ground" prints what reaches its endpoints. The links are
// mailboxes the main loop carries across, standing in for radios or serial
// lines; the library itself never waits, so a host drives everything.
// "ground" also keeps the time: the other two follow its network clock.
// Nobody tells a router where an endpoint is: discovery finds out.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "config/schema_registry.h"
#include "router/router.h"
#include "stats/topology_json.h"
#include "wire_format/envelope_reader.h"

#ifndef VORLNET_EXAMPLE_SCHEMA
#define VORLNET_EXAMPLE_SCHEMA "telemetry_schema.json"
#endif

namespace {

// Simulated time keeps timestamps, and so the whole output, the same on every run.
constexpr uint64_t kStartMs = 1767225600000;  // 2026-01-01 00:00:00 UTC
uint64_t g_now_ms = kStartMs;

struct Node {
  const char* name;
  std::unique_ptr<vorl::Router> router;
  uint64_t frames_out = 0, bytes_out = 0, frames_in = 0, bytes_in = 0;
};

// Frames one node sent to its neighbour, waiting for the main loop.
struct Mailbox {
  Node* to = nullptr;
  uint64_t to_side = 0;
  std::vector<vorl::SharedBytes> frames;
  // The n-th frame (from 1) of this data type never arrives; 0: none is lost.
  uint32_t lose_type = 0;
  uint64_t lose_nth = 0;
  uint64_t seen_of_type = 0;
};

// Both directions of one link: reliable links carry acknowledgements back.
struct Link {
  Mailbox forward, backward;
};

vorl::SideTx mailbox_tx(Node& from, Mailbox& box) {
  return std::make_shared<const vorl::PackedSideTx>([&from, &box](const vorl::SharedBytes& frame) {
    ++from.frames_out;
    from.bytes_out += frame.size();
    box.frames.push_back(frame);
    return vorl::Result<void>();
  });
}

// Each router names its side after the neighbour it leads to.
void connect(Node& a, Node& b, Link& link, bool reliable) {
  link.forward = {&b, b.router->add_side(a.name, mailbox_tx(b, link.backward), reliable), {}};
  link.backward = {&a, a.router->add_side(b.name, mailbox_tx(a, link.forward), reliable), {}};
}

void deliver(Mailbox& box) {
  std::vector<vorl::SharedBytes> frames;
  frames.swap(box.frames);  // receiving may queue new frames for this same link
  for (const vorl::SharedBytes& frame : frames) {
    const vorl::Result<vorl::EnvelopeHeader> header = vorl::unpack_header(frame.span());
    if (box.lose_nth != 0 && header && header->ty == box.lose_type && ++box.seen_of_type == box.lose_nth) {
      std::printf("  (%s number %llu to %s lost on the way)\n",
                  vorl::schema_registry().data_type_name(box.lose_type).str().c_str(),
                  static_cast<unsigned long long>(box.lose_nth), box.to->name);
      continue;
    }
    ++box.to->frames_in;
    box.to->bytes_in += frame.size();
    if (auto done = box.to->router->receive_packed_from_side(frame.span(), box.to_side); !done)
      std::printf("  %s dropped a frame: %s\n", box.to->name, done.error().debug_string().c_str());
  }
}

std::string values_text(const vorl::Packet& packet) {
  std::string out;
  char number[32];
  const auto join = [&](const auto& values, const char* format) {
    for (size_t i = 0; i < values.size(); ++i) {
      std::snprintf(number, sizeof number, format, static_cast<double>(values[i]));
      out += (i ? ", " : "") + std::string(number);
    }
  };
  switch (packet.shape().element_kind) {
    case vorl::MessageDataType::Float64: join(packet.data_as_f64().value(), "%.2f"); break;
    case vorl::MessageDataType::Float32: join(packet.data_as_f32().value(), "%.4f"); break;
    case vorl::MessageDataType::String: out = '"' + packet.data_as_string().value() + '"'; break;
    default: out = packet.to_string();
  }
  return out;
}

// A handler that prints each packet reaching `endpoint` on the ground.
vorl::EndpointHandler printer(uint32_t endpoint, const char* label) {
  return vorl::EndpointHandler::for_packets(endpoint, [label](const vorl::Packet& packet) {
    std::printf("  ground/%-14s %-15s from %-5s t+%4llums  %s\n", label,
                vorl::schema_registry().data_type_name(packet.ty()).str().c_str(), packet.sender().str().c_str(),
                static_cast<unsigned long long>(packet.timestamp_ms() - kStartMs), values_text(packet).c_str());
    return vorl::Result<void>();
  });
}

std::unique_ptr<vorl::Router> make_router(const char* name, std::vector<vorl::EndpointHandler> handlers,
                                          vorl::TimeSyncConfig timesync = {}) {
  vorl::RouterConfig config = vorl::RouterConfig::from_handlers(std::move(handlers));
  config.hostname = vorl::SharedText(name);  // the sender name packets carry
  config.timesync = timesync;
  auto clock = std::make_unique<vorl::CallbackClock>([](void*) { return g_now_ms; }, nullptr);
  return std::make_unique<vorl::Router>(std::move(config), std::move(clock));
}

void print_network_time(Node& node) {
  const std::optional<vorl::NetworkTime> time = node.router->network_time();
  if (!time || !time->unix_time_ms) {
    std::printf("%-9s has no network time\n", node.name);
    return;
  }
  const vorl::PartialDateTime& t = time->datetime;
  std::printf("%-9s network time %04d-%02u-%02u %02u:%02u:%02u.%03u UTC\n", node.name, *t.year, *t.month, *t.day,
              *t.hour, *t.minute, *t.second, *t.nanosecond / 1000000);
}

bool ok(const vorl::Result<void>& result, const char* what) {
  if (!result) std::fprintf(stderr, "%s: %s\n", what, result.error().debug_string().c_str());
  return result.ok();
}

}  // namespace

int main(int argc, char** argv) {
  // Applications describe their endpoints and data types once, in a document
  // every node of the network loads.
  vorl::SchemaRegistry& registry = vorl::schema_registry();
  const char* schema_path = argc > 1 ? argv[1] : VORLNET_EXAMPLE_SCHEMA;
  if (!ok(registry.register_schema_json_file(schema_path), schema_path)) return 1;
  const auto id_of = [&](const char* name) { return registry.data_type_info_by_name(name).value().id; };
  const uint32_t battery = id_of("BATTERY_VOLTAGE"), gps = id_of("GPS_FIX"), event = id_of("EVENT_TEXT");
  std::printf("schema %s: BATTERY_VOLTAGE=%u GPS_FIX=%u EVENT_TEXT=%u\n\n", schema_path, battery, gps, event);

  Node probe{"probe", make_router("probe", {})};
  Node relay{"relay-hop", make_router("relay-hop", {})};  // no handlers: it only forwards
  // The ground station contends to be the time source, and wins: the others
  // are consumers. Its host knows the wall time; the others learn it.
  Node ground{"ground", make_router("ground",
                                    {printer(registry.endpoint_info_by_name("GROUND_STATION")->id, "GROUND_STATION"),
                                     printer(registry.endpoint_info_by_name("LOGGER")->id, "LOGGER")},
                                    {.priority = 10, .role = vorl::TimeSyncRole::Contender})};
  ground.router->set_local_network_time(vorl::civil_from_unix_ms(kStartMs));

  // The radio hop loses frames, so it acknowledges and resends those of
  // reliable types (GPS_FIX); a lost BATTERY_VOLTAGE would stay lost. The
  // hop to the ground is a plain wire.
  Link radio, wire;
  connect(probe, relay, radio, true);
  connect(relay, ground, wire, false);
  radio.forward.lose_type = gps;
  radio.forward.lose_nth = 2;

  const auto carry_all = [&] {
    // Along the line first, so that a frame crosses both hops in one pass;
    // then again until the links are quiet, so that answers (time requests
    // included) come back within the round, as fast as the requests went.
    for (bool busy = true; busy;) {
      for (Mailbox* box : {&radio.forward, &wire.forward, &wire.backward, &radio.backward}) deliver(*box);
      busy = false;
      for (Mailbox* box : {&radio.forward, &wire.forward, &wire.backward, &radio.backward})
        busy |= !box->frames.empty();
    }
  };

  // The routers announce themselves on every side, and pass on what they
  // hear, until each knows where the endpoints are.
  for (int period = 0; period < 8; ++period) {
    for (Node* node : {&probe, &relay, &ground})
      if (!ok(node->router->periodic(0), node->name)) return 1;
    carry_all();
    g_now_ms += 250;
  }
  std::printf("after discovery:\n");
  for (Node* node : {&probe, &relay, &ground}) {
    std::string known;
    for (const vorl::TopologyBoard& board : node->router->export_topology().routers)
      known += (known.empty() ? "" : ", ") + board.sender_id;
    std::printf("  %-9s knows %s\n", node->name, known.c_str());
  }
  std::printf("\n");

  for (int round = 0; round < 4; ++round) {
    std::printf("round %d\n", round);
    const double volts[] = {12.60 - 0.15 * round};
    const float fix[] = {47.3977f + 0.0005f * round, 8.5456f, 480.0f + 12.5f * round};
    if (!ok(probe.router->send_log_f64(battery, volts), "battery") || !ok(probe.router->send_log_f32(gps, fix), "gps"))
      return 1;
    if (round == 0 || round == 3) {
      const std::string text = round == 0 ? "probe online" : "descent started";
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      if (!ok(probe.router->send_log_bytes(event, bytes), "event")) return 1;
    }
    // The library has no timer: periodic is where overdue reliable frames
    // are resent (the lost GPS_FIX arrives in round 2) and queues drain.
    for (Node* node : {&probe, &relay, &ground})
      if (!ok(node->router->periodic(0), node->name)) return 1;
    carry_all();
    g_now_ms += 250;
  }

  // What the host saw on its links, acknowledgements included.
  std::printf("\n");
  for (const Node* node : {&probe, &relay, &ground})
    std::printf("%-9s sent %3llu frames (%5llu bytes), received %3llu frames (%5llu bytes)\n", node->name,
                static_cast<unsigned long long>(node->frames_out), static_cast<unsigned long long>(node->bytes_out),
                static_cast<unsigned long long>(node->frames_in), static_cast<unsigned long long>(node->bytes_in));
  std::printf("\n");
  for (Node* node : {&probe, &relay, &ground}) print_network_time(*node);

  // What the ground learned of the network by discovery, as the JSON a
  // dashboard would fetch.
  std::printf("\nground topology %s\n", vorl::write_topology_json(ground.router->export_topology()).c_str());
  return 0;
}
