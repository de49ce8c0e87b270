#pragma once

// The application schema of the simulated networks: the sink's endpoint and
// one stream type per reliability mode. Every node process that plays an
// application node registers it; the test process registers it too, to read
// the frames it carries.
#include <cstdint>
#include <string>

#include "config/schema_registry.h"

namespace vorl::testing::sim {

// The endpoint the sink serves and the stream's types go to.
constexpr uint32_t kSinkEndpoint = 91;

inline uint32_t stream_type_id(ReliableMode mode) {
  return mode == ReliableMode::Ordered ? 2401 : mode == ReliableMode::Unordered ? 2402 : 2403;
}

inline void register_stream_types() {
  (void)schema_registry().ensure_handler_endpoint(kSinkEndpoint);
  for (const ReliableMode mode : {ReliableMode::Ordered, ReliableMode::Unordered, ReliableMode::None}) {
    const uint32_t id = stream_type_id(mode);
    if (schema_registry().data_type_exists(id)) continue;
    const uint32_t to[] = {kSinkEndpoint};
    (void)schema_registry().register_data_type({.id = id,
                                                .name = "SIM_STREAM_" + std::to_string(id),
                                                .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                                .endpoints = to,
                                                .reliable = mode});
  }
}

// The stream's sequence number: the first four bytes of a payload.
inline uint32_t stream_seq(const uint8_t* bytes, size_t size) {
  uint32_t seq = 0;
  for (size_t i = 0; i < 4 && i < size; ++i) seq |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return seq;
}

}  // namespace vorl::testing::sim
