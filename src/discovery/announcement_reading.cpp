/*
 * Decodes a discovery packet by its data type into one AnnouncementReading and records the node
 * names it carries.
 */
#include "discovery/announcement_reading.h"

#include "config/builtin_schema.h"
#include "discovery/node_names.h"

namespace vorl {

Result<AnnouncementReading> read_announcement(const Packet& packet) {
  AnnouncementReading reading;
  SchemaGap gap;
  // A lambda lets each VORL_TRY_ASSIGN return early into one place, where a lack of schema can be
  // told apart from other errors.
  const Result<void> read = [&]() -> Result<void> {
    switch (packet.ty()) {
      case kDiscoveryAnnounceType: {
        VORL_TRY_ASSIGN(reading.endpoints, decode_announce_payload(packet, &gap));
        return {};
      }
      case kDiscoveryTimesyncSourcesType: {
        VORL_TRY_ASSIGN(reading.timesync_sources, decode_timesync_sources_payload(packet));
        return {};
      }
      case kDiscoveryTopologyType: {
        VORL_TRY_ASSIGN(reading.topology, decode_topology_payload(packet, &gap));
        // Names are learnt only after the payload decoded in full.
        learn_board_names(reading.topology->boards);
        return {};
      }
      case kDiscoveryAddressType: {
        VORL_TRY_ASSIGN(reading.address, decode_address_payload(packet, &gap));
        learn_node_name(reading.address->hostname);
        return {};
      }
      default: return {};
    }
  }();
  if (read) return reading;
  // Any failure after a registry miss becomes an otherwise empty reading marked lacks_schema;
  // fields already read are discarded.
  if (gap.found) return AnnouncementReading{.lacks_schema = true};
  return read.error();
}

}  // namespace vorl
