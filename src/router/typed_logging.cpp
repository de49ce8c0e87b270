// Typed logging: the application's values turned into new packets of a data
// type, sent at once or put on the transmit queue.
#include "config/schema_registry.h"
#include "queue/queue_priority.h"
#include "router/log_payload.h"
#include "router/router.h"

namespace vorl {

template <typename T>
Result<void> Router::log_elements(uint32_t ty, std::optional<uint64_t> timestamp_ms, std::span<const T> values,
                                  bool queue) {
  // One clock reading serves the poll, the timestamp and route selection.
  const ClockReading now = clock_->now();
  VORL_TRY(poll_discovery_at(now.ms));
  // Inside a side callback of this router an immediate send would re-enter
  // the transmit path: queue instead (with a poll of its own, as any queue call).
  if (!queue && side_tx_busy()) return log_elements(ty, timestamp_ms, values, true);
  SharedText sender = sender_id();
  uint64_t timestamp = 0;
  if (timestamp_ms) {
    timestamp = *timestamp_ms;
  } else {
    timestamp = network_time_at(now.ms, now.ns).value_or(now.ms);
  }

  // Only sizes are tested here, never element kinds. The size is computed
  // before any element is read, so an impossible count reads nothing.
  // The shape, the endpoint list and what the send needs of the type, from
  // one read of the catalogue; the type's texts are not copied (an unknown
  // type is Dynamic Binary, for no endpoint).
  PacketShape shape = PacketShape::dynamic_of(MessageDataType::Binary);
  SharedArray<uint32_t> endpoints;
  std::optional<FreshSend> fresh;
  uint8_t queue_priority = 0;
  // Read before the catalogue: a change in between leaves a version the
  // registry no longer has.
  const uint64_t registry_version = schema_registry().version();
  schema_registry().read_catalog([&](const SchemaCatalog& catalog) {
    const DataTypeRecord* type = catalog.find_data_type(ty);
    if (type != nullptr) {
      shape = type->shape;
      endpoints = type->endpoints;
    }
    if (queue) {
      queue_priority = type_queue_priority(ty, type);
    } else {
      fresh = FreshSend{.facts = send_facts(ty, type, catalog), .now_ms = now.ms};
    }
  });
  VORL_TRY_ASSIGN(const uint64_t size, log_payload_size(values.size(), sizeof(T)));
  if (shape.is_static()) {
    const uint64_t fixed_size = fixed_payload_size(shape, schema_registry().tuning());
    if (size != fixed_size) return TelemetryError::size_mismatch(fixed_size, size);
  }

  // The payload is copied once, from the values' own bytes where they are
  // in wire order, into the packet, which is built inside the item that
  // carries it on.
  uint8_t scratch[PayloadBuffer::kInlineCapacity];
  SharedBytes written;
  const ByteView payload = encoded_log_elements(values, scratch, written);
  Result<RouterItem> item = Packet::create_in<RouterItem>(PacketSpec{.ty = ty,
                                                                     .endpoints = std::move(endpoints),
                                                                     .sender = std::move(sender),
                                                                     .timestamp_ms = timestamp,
                                                                     .nonce = next_packet_nonce()},
                                                          payload, shape);
  if (!item) return std::move(item).error();
  if (queue) {
    return push_tx_queue(RouteRequest{.item = std::move(*item), .checked_at_version = registry_version}, false,
                         queue_priority);
  }
  return transmit_route(std::move(*item), false, false, &*fresh);
}

// Each element type's four members: send, timestamped send, queue, timestamped queue.
#define VORL_LOG_MEMBERS(suffix, T)                                                                             \
  Result<void> Router::send_log_##suffix(uint32_t ty, std::span<const T> values) {                              \
    return log_elements<T>(ty, std::nullopt, values, false);                                                    \
  }                                                                                                             \
  Result<void> Router::send_log_##suffix##_at(uint32_t ty, uint64_t timestamp_ms, std::span<const T> values) {  \
    return log_elements<T>(ty, timestamp_ms, values, false);                                                    \
  }                                                                                                             \
  Result<void> Router::queue_log_##suffix(uint32_t ty, std::span<const T> values) {                             \
    return log_elements<T>(ty, std::nullopt, values, true);                                                     \
  }                                                                                                             \
  Result<void> Router::queue_log_##suffix##_at(uint32_t ty, uint64_t timestamp_ms, std::span<const T> values) { \
    return log_elements<T>(ty, timestamp_ms, values, true);                                                     \
  }

VORL_LOG_MEMBERS(bytes, uint8_t)
VORL_LOG_MEMBERS(i16, uint16_t)
VORL_LOG_MEMBERS(i32, uint32_t)
VORL_LOG_MEMBERS(i64, uint64_t)
VORL_LOG_MEMBERS(i128, UInt128)
VORL_LOG_MEMBERS(f32, float)
VORL_LOG_MEMBERS(f64, double)

#undef VORL_LOG_MEMBERS

}  // namespace vorl
