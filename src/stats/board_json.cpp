/*
 * Writes one topology board as a compact JSON object in a fixed key order, giving its endpoints
 * twice, as registry names and as raw ids, both in the board's own order.
 */
#include "stats/board_json.h"

#include "stats/json_text.h"

namespace vorl {

void write_board_json(std::string& out, const EndpointNameTable& names, const TopologyBoard& board) {
  out += "{\"sender_id\":";
  write_json_string(out, board.sender_id);
  out += ",\"reachable_endpoints\":";
  write_endpoint_names_json(out, names, board.endpoints);
  out += ",\"reachable_endpoint_ids\":";
  write_json_u32_array(out, board.endpoints);
  out += ",\"reachable_timesync_sources\":";
  write_json_string_array(out, board.timesync_sources);
  out += ",\"connections\":";
  write_json_string_array(out, board.connections);
  out += '}';
}

}  // namespace vorl
