#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/result.h"
#include "discovery/address_payload.h"
#include "discovery/discovery_payloads.h"
#include "packet/packet.h"

namespace vorl {

// What a received ANNOUNCE, TIMESYNC_SOURCES, TOPOLOGY or ADDRESS says, read
// once for either kind of node.
struct AnnouncementReading {
  // The payload names an endpoint or a data type this process's registry
  // lacks: nothing else was read. The sender's schema would make it readable.
  bool lacks_schema = false;
  std::vector<uint32_t> endpoints;            // ANNOUNCE
  std::vector<std::string> timesync_sources;  // TIMESYNC_SOURCES
  std::optional<TopologyPayload> topology;    // TOPOLOGY
  std::optional<AddressPayload> address;      // ADDRESS
};

// Reads the payload by its data type (any other type gives an empty
// reading); the names it tells, an ADDRESS hostname and the boards' sender
// ids and connections, are learnt for the process (see `learn_node_name`).
// A reader's error is returned, except a lack of schema.
Result<AnnouncementReading> read_announcement(const Packet& packet);

}  // namespace vorl
