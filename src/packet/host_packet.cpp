/*
 * Builds a packet from host-supplied fields after checking its type and endpoints against one read
 * of the schema registry, then lets Packet::create check the payload against the shape found
 * there.
 */
#include "packet/host_packet.h"


#include "config/schema_registry.h"

namespace vorl {

Result<Packet> make_host_packet(uint32_t ty, std::span<const uint32_t> endpoints, std::string_view sender,
                                uint64_t timestamp_ms, ByteView payload) {
  // One consistent view of the registry for the type and all its endpoints.
  const Result<PacketShape> shape =
      schema_registry().read_catalog([&](const SchemaCatalog& catalog) -> Result<PacketShape> {
        const DataTypeRecord* type = catalog.find_data_type(ty);
        if (type == nullptr) return TelemetryError::invalid_type();
        for (uint32_t id : endpoints) {
          // An empty endpoint list passes this loop and is refused by Packet::create instead.
          if (catalog.find_endpoint(id) == nullptr) return TelemetryError::unpack("bad endpoint");
        }
        return type->shape;
      });
  if (!shape) return shape.error();
  // The shape from the same read is passed on, so create does not consult the registry a second
  // time.
  return Packet::create(PacketSpec{.ty = ty,
                                   .endpoints = SharedArray<uint32_t>(endpoints),
                                   .sender = SharedText(sender),
                                   .timestamp_ms = timestamp_ms,
                                   .nonce = next_packet_nonce(),
                                   .payload = PayloadBuffer(payload)},
                        *shape);
}

}  // namespace vorl
