/*
 * Serialises a TopologySnapshot into one JSON object holding the advertised endpoints and
 * time-sync sources, router boards, links, discovered routes with nested announcers, and announce
 * timing. Each call builds an EndpointNameTable from the registry and passes it to every writer
 * that prints endpoint names or boards. Routes and announcers share write_reach and write_times.
 * write_reach begins with a bare key, so the caller must write the comma before it; write_times
 * brings its own leading comma.
 */
#include "stats/topology_json.h"

#include "stats/board_json.h"
#include "stats/endpoint_name_table.h"
#include "stats/json_text.h"

namespace vorl {
namespace {

// Used for both the snapshot's routers and each announcer's routers.
void write_boards(std::string& out, const EndpointNameTable& names, const std::vector<TopologyBoard>& boards) {
  write_json_array(out, boards, [&](const TopologyBoard& board) { write_board_json(out, names, board); });
}

// The keys a route and an announcer share, from its endpoints to its
// time-sync sources.
template <typename Record>
void write_reach(std::string& out, const EndpointNameTable& names, const Record& record) {
  // Endpoints are written twice, as names through the table and as raw ids, so readers can use
  // either.
  out += "\"reachable_endpoints\":";
  write_endpoint_names_json(out, names, record.reachable_endpoint_ids);
  out += ",\"reachable_endpoint_ids\":";
  write_json_u32_array(out, record.reachable_endpoint_ids);
  out += ",\"reachable_network_variables\":";
  write_json_u32_array(out, record.reachable_network_variables);
  out += ",\"reachable_timesync_sources\":";
  write_json_string_array(out, record.reachable_timesync_sources);
}

template <typename Record>
void write_times(std::string& out, const Record& record) {
  // Starts with a comma, so at least one key must already be written in the open object.
  out += ",\"last_seen_ms\":";
  write_json_number(out, record.last_seen_ms);
  out += ",\"age_ms\":";
  write_json_number(out, record.age_ms);
}

void write_announcer(std::string& out, const EndpointNameTable& names, const TopologyAnnouncer& announcer) {
  out += "{\"sender_id\":";
  write_json_string(out, announcer.sender_id);
  out += ',';
  write_reach(out, names, announcer);
  out += ",\"routers\":";
  write_boards(out, names, announcer.routers);
  write_times(out, announcer);
  out += '}';
}

void write_route(std::string& out, const EndpointNameTable& names, const TopologyRoute& route) {
  out += "{\"side_id\":";
  write_json_number(out, route.side_id);
  out += ",\"side_name\":";
  write_json_string(out, route.side_name);
  out += ',';
  write_reach(out, names, route);
  out += ",\"announcers\":";
  // Announcers are nested inside their route, each with its own reach, routers and times.
  write_json_array(out, route.announcers, [&](const TopologyAnnouncer& a) { write_announcer(out, names, a); });
  write_times(out, route);
  out += '}';
}

}  // namespace

std::string write_topology_json(const TopologySnapshot& snapshot) {
  // Built once per call and shared by every nested writer, so all names come from a single
  // registry read.
  const EndpointNameTable names = EndpointNameTable::from_registry();
  std::string out;
  out += "{\"advertised_endpoints\":";
  write_endpoint_names_json(out, names, snapshot.advertised_endpoint_ids);
  out += ",\"advertised_endpoint_ids\":";
  write_json_u32_array(out, snapshot.advertised_endpoint_ids);
  out += ",\"advertised_timesync_sources\":";
  write_json_string_array(out, snapshot.advertised_timesync_sources);
  out += ",\"routers\":";
  write_boards(out, names, snapshot.routers);
  out += ",\"links\":";
  write_json_array(out, snapshot.links, [&](const TopologyLink& link) {
    out += "{\"source\":";
    write_json_string(out, link.source);
    out += ",\"target\":";
    write_json_string(out, link.target);
    out += '}';
  });
  out += ",\"routes\":";
  write_json_array(out, snapshot.routes, [&](const TopologyRoute& route) { write_route(out, names, route); });
  out += ",\"current_announce_interval_ms\":";
  write_json_number(out, snapshot.current_announce_interval_ms);
  out += ",\"next_announce_ms\":";
  write_json_number(out, snapshot.next_announce_ms);
  out += '}';
  return out;
}

}  // namespace vorl
