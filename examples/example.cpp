// A four-node line in one process: "probe" logs telemetry; "RELAY", a relay
// that only forwards, takes it off a lossy radio; "base" passes it on
// over a wire; "ground" prints what reaches its endpoints. The links are
// mailboxes the main loop carries across, standing in for radios or serial
// lines; the library itself never waits, so a host drives everything.
// "ground" also keeps the time: the others follow its network clock.
// Nobody tells a node where an endpoint is: discovery finds out.
//
// The example checks its own outcome and exits with 1 when a reliable packet
// went missing, came twice or out of order, discovery did not see across
// the relay, or the ground's acknowledgements did not come back through it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "relay/relay.h"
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

std::unique_ptr<vorl::Clock> example_clock() {
  return std::make_unique<vorl::CallbackClock>([](void*) { return g_now_ms; }, nullptr);
}

// A router or a relay: the host drives both the same way.
struct Node {
  const char* name;
  std::unique_ptr<vorl::Router> router;
  std::unique_ptr<vorl::Relay> relay;
  uint64_t frames_out = 0, bytes_out = 0, frames_in = 0, bytes_in = 0;

  uint64_t add_side(const char* to, vorl::SideTx tx, bool reliable) {
    return router ? router->add_side(to, std::move(tx), reliable) : relay->add_side(to, std::move(tx), reliable);
  }
  vorl::Result<void> receive(const vorl::SharedBytes& frame, uint64_t side) {
    return router ? router->receive_packed_from_side(frame.span(), side) : relay->rx_packed_from_side(side, frame.span());
  }
  // The library has no timer: periodic is where overdue reliable frames are
  // resent, announcements go out and queues drain.
  vorl::Result<void> periodic() { return router ? router->periodic(0) : relay->periodic(0); }
  vorl::TopologySnapshot topology() { return router ? router->export_topology() : relay->export_topology(); }
};

// Frames one node sent to its neighbour, waiting for the main loop.
struct Mailbox {
  Node* to = nullptr;
  uint64_t to_side = 0;
  std::vector<vorl::SharedBytes> frames;
  // A radio loses frames: one in `lose_one_in` on average, picked by a
  // fixed pseudo-random sequence; 0 loses none.
  uint32_t lose_one_in = 0;
  uint32_t dice = 0;
  uint64_t lost = 0;
  // Where the host notes the ids of telemetry packets this link carries,
  // and of the packets the end-to-end acknowledgements it delivers name.
  std::set<uint64_t>* telemetry_ids = nullptr;
  std::set<uint64_t>* acknowledged_ids = nullptr;

  bool loses_next() {
    if (lose_one_in == 0) return false;
    dice = dice * 1664525u + 1013904223u;
    return (dice >> 16) % lose_one_in == 0;
  }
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

// Each node names its side after the neighbour it leads to.
void connect(Node& a, Node& b, Link& link, bool reliable) {
  link.forward.to = &b;
  link.forward.to_side = b.add_side(a.name, mailbox_tx(b, link.backward), reliable);
  link.backward.to = &a;
  link.backward.to_side = a.add_side(b.name, mailbox_tx(a, link.forward), reliable);
}

bool is_telemetry(uint32_t ty) { return ty >= 100; }  // the schema's own types; below are the library's

// What the host's checks look for in a frame on the radio.
void note_ids(const Mailbox& box, const vorl::SharedBytes& frame, bool delivered) {
  if (box.telemetry_ids == nullptr && box.acknowledged_ids == nullptr) return;
  const vorl::Result<vorl::Packet> packet = vorl::unpack_packet(frame.span());
  if (!packet) return;
  if (box.telemetry_ids != nullptr && is_telemetry(packet->ty())) box.telemetry_ids->insert(packet->packet_id());
  // An end-to-end acknowledgement: type 1, the acknowledger's name after
  // "E2EACK:", the acknowledged packet's id as its payload.
  if (box.acknowledged_ids != nullptr && delivered && packet->ty() == vorl::kReliableAckType &&
      packet->sender().view().starts_with("E2EACK:") && packet->payload().size() == 8) {
    uint64_t id = 0;
    for (size_t i = 0; i < 8; ++i) id |= static_cast<uint64_t>(packet->payload()[i]) << (8 * i);
    box.acknowledged_ids->insert(id);
  }
}

void deliver(Mailbox& box) {
  std::vector<vorl::SharedBytes> frames;
  frames.swap(box.frames);  // receiving may queue new frames for this same link
  for (const vorl::SharedBytes& frame : frames) {
    const bool lost = box.loses_next();
    note_ids(box, frame, !lost);
    if (lost) {
      ++box.lost;
      const vorl::Result<vorl::EnvelopeHeader> header = vorl::unpack_header(frame.span());
      if (header && is_telemetry(header->ty)) {
        std::printf("  (%s to %s lost on the radio)\n",
                    vorl::schema_registry().data_type_name(header->ty).str().c_str(), box.to->name);
      }
      continue;
    }
    ++box.to->frames_in;
    box.to->bytes_in += frame.size();
    if (auto done = box.to->receive(frame, box.to_side); !done)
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

// What reached the ground's handlers, for the checks at the end.
std::vector<vorl::Packet> g_received;

// A handler that prints each packet reaching `endpoint` on the ground.
vorl::EndpointHandler printer(uint32_t endpoint, const char* label) {
  return vorl::EndpointHandler::for_packets(endpoint, [label](const vorl::Packet& packet) {
    std::printf("  ground/%-14s %-15s from %-5s t+%4llums  %s\n", label,
                vorl::schema_registry().data_type_name(packet.ty()).str().c_str(), packet.sender().str().c_str(),
                static_cast<unsigned long long>(packet.timestamp_ms() - kStartMs), values_text(packet).c_str());
    g_received.push_back(packet);
    return vorl::Result<void>();
  });
}

std::unique_ptr<vorl::Router> make_router(const char* name, std::vector<vorl::EndpointHandler> handlers,
                                          vorl::TimeSyncConfig timesync = {}) {
  vorl::RouterConfig config = vorl::RouterConfig::from_handlers(std::move(handlers));
  config.hostname = vorl::SharedText(name);  // the sender name packets carry
  config.timesync = timesync;
  return std::make_unique<vorl::Router>(std::move(config), example_clock());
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

// The names of the nodes a node's discovery knows of, in its export's order.
std::vector<std::string> known_nodes(Node& node) {
  std::vector<std::string> names;
  for (const vorl::TopologyBoard& board : node.topology().routers) names.push_back(board.sender_id);
  return names;
}

bool knows(Node& node, const std::string& other) {
  for (const std::string& name : known_nodes(node))
    if (name == other) return true;
  return false;
}

// One failed check of the run's outcome.
bool fail(const char* what) {
  std::printf("CHECK FAILED: %s\n", what);
  return false;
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

  Node probe{"probe", make_router("probe", {}), nullptr};
  // A relay has no endpoints and no clock of the network: it only forwards.
  // Its packets carry the name "RELAY", which routers know never to await
  // acknowledgements from.
  Node relay{"RELAY", nullptr, std::make_unique<vorl::Relay>(example_clock(), "RELAY")};
  Node base{"base", make_router("base", {}), nullptr};  // no handlers: it passes things on
  // The ground station contends to be the time source, and wins: the others
  // are consumers. Its host knows the wall time; the others learn it.
  Node ground{"ground", make_router("ground",
                                    {printer(registry.endpoint_info_by_name("GROUND_STATION")->id, "GROUND_STATION"),
                                     printer(registry.endpoint_info_by_name("LOGGER")->id, "LOGGER")},
                                    {.priority = 10, .role = vorl::TimeSyncRole::Contender})};
  ground.router->set_local_network_time(vorl::civil_from_unix_ms(kStartMs));
  Node* const nodes[] = {&probe, &relay, &base, &ground};

  // The probe's weak transmitter loses about one frame in six on the radio,
  // so both ends of it acknowledge and resend frames of reliable types
  // (GPS_FIX, and the discovery records that must not go missing); a lost
  // BATTERY_VOLTAGE stays lost. The hops behind the relay are plain wires.
  Link radio, wire, last_wire;
  connect(probe, relay, radio, true);
  connect(relay, base, wire, false);
  connect(base, ground, last_wire, false);
  radio.forward.lose_one_in = 6;
  std::set<uint64_t> telemetry_sent, acknowledged;
  radio.forward.telemetry_ids = &telemetry_sent;
  radio.backward.acknowledged_ids = &acknowledged;
  Mailbox* const along[] = {&radio.forward, &wire.forward, &last_wire.forward};
  Mailbox* const back[] = {&last_wire.backward, &wire.backward, &radio.backward};

  const auto carry_all = [&] {
    // Along the line first, so that a frame crosses every hop in one pass;
    // then back and again until the links are quiet, so that answers (time
    // responses and acknowledgements included) come back within the round.
    for (bool busy = true; busy;) {
      for (Mailbox* box : along) deliver(*box);
      for (Mailbox* box : back) deliver(*box);
      busy = false;
      for (Mailbox* box : along) busy |= !box->frames.empty();
      for (Mailbox* box : back) busy |= !box->frames.empty();
    }
  };
  // One period of 250 ms: every node runs, the links carry what they sent.
  const auto tick = [&] {
    for (Node* node : nodes)
      if (!ok(node->periodic(), node->name)) return false;
    carry_all();
    g_now_ms += 250;
    return true;
  };

  // The nodes announce themselves on every side, and tell each other what
  // they heard, until each knows where the endpoints are.
  for (int period = 0; period < 12; ++period)
    if (!tick()) return 1;
  std::printf("after discovery:\n");
  for (Node* node : nodes) {
    std::string names;
    for (const std::string& name : known_nodes(*node)) names += (names.empty() ? "" : ", ") + name;
    std::printf("  %-9s knows %s\n", node->name, names.c_str());
  }
  std::printf("\n");
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::printf("round %d\n", round);
    const double volts[] = {12.60 - 0.15 * round};
    const float fix[] = {47.3977f + 0.0005f * round, 8.5456f, 480.0f + 12.5f * round};
    if (!ok(probe.router->send_log_f64(battery, volts), "battery") || !ok(probe.router->send_log_f32(gps, fix), "gps"))
      return 1;
    if (round == 0 || round == kRounds - 1) {
      const std::string text = round == 0 ? "probe online" : "descent started";
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      if (!ok(probe.router->send_log_bytes(event, bytes), "event")) return 1;
    }
    if (!tick()) return 1;
  }
  // A second more: what the radio lost last is resent and acknowledged.
  std::printf("settling\n");
  for (int period = 0; period < 4; ++period)
    if (!tick()) return 1;

  // What the host saw on its links, acknowledgements and announcements included.
  std::printf("\n");
  for (const Node* node : nodes)
    std::printf("%-9s sent %3llu frames (%5llu bytes), received %3llu frames (%5llu bytes)\n", node->name,
                static_cast<unsigned long long>(node->frames_out), static_cast<unsigned long long>(node->bytes_out),
                static_cast<unsigned long long>(node->frames_in), static_cast<unsigned long long>(node->bytes_in));
  std::printf("the radio lost %llu frames on the way to the relay\n\n", static_cast<unsigned long long>(radio.forward.lost));
  for (Node* node : {&probe, &base, &ground}) print_network_time(*node);

  // What the ground learned of the network by discovery, as the JSON a
  // dashboard would fetch.
  std::printf("\nground topology %s\n\n", vorl::write_topology_json(ground.router->export_topology()).c_str());

  // The outcome, checked. Every GPS fix (a reliable, ordered type) reached
  // the ground once and in the order logged: the altitude tells them apart.
  bool passed = true;
  std::vector<float> altitudes;
  for (const vorl::Packet& packet : g_received)
    if (packet.ty() == gps) altitudes.push_back(packet.data_as_f32().value()[2]);
  std::vector<float> logged;
  for (int round = 0; round < kRounds; ++round) logged.push_back(480.0f + 12.5f * round);
  if (altitudes != logged) passed = fail("every GPS fix arrives once and in order");
  // Discovery saw across the relay: each end knows the other and the relay.
  if (!knows(probe, "ground") || !knows(probe, "RELAY") || !knows(ground, "probe") || !knows(ground, "RELAY"))
    passed = fail("discovery converges through the relay");
  // The ground acknowledged every telemetry packet the probe sent; each
  // acknowledgement came back through the relay (which noted it) to the
  // probe, which waits for nothing more.
  size_t unacknowledged = 0;
  for (uint64_t id : telemetry_sent) unacknowledged += acknowledged.contains(id) ? 0 : 1;
  const vorl::ReliableStats relay_reliable = relay.relay->runtime_stats().reliable;
  if (telemetry_sent.empty() || unacknowledged != 0 || relay_reliable.end_to_end_acked_cache_count == 0 ||
      probe.router->runtime_stats().reliable.end_to_end_pending_count != 0)
    passed = fail("end-to-end acknowledgements come back through the relay");
  std::printf("checks: %s (%zu of %d GPS fixes in order, %zu of %zu telemetry packets acknowledged to the probe)\n",
              passed ? "passed" : "FAILED", altitudes.size(), kRounds, telemetry_sent.size() - unacknowledged,
              telemetry_sent.size());
  return passed ? 0 : 1;
}
