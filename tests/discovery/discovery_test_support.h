#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "config/schema_registry.h"
#include "packet/packet.h"

namespace vorl::test {

// Hand-written wire bytes: each call appends one field as the layouts give it.
class WireBytes {
 public:
  WireBytes& u8(uint8_t v) { return put(v); }
  WireBytes& u32(uint32_t v) { return put(v); }
  WireBytes& u64(uint64_t v) { return put(v); }
  // A discovery string: u32 length, then the bytes.
  WireBytes& str(std::string_view text) {
    u32(static_cast<uint32_t>(text.size()));
    return raw(text);
  }
  WireBytes& raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }
  operator const Bytes&() const { return bytes_; }
  operator ByteView() const { return bytes_; }

 private:
  template <typename T>
  WireBytes& put(T v) {
    append_le(bytes_, v);
    return *this;
  }
  Bytes bytes_;
};

// A received discovery packet of type `ty` carrying `payload` as it stands
// (a Binary shape, so that malformed payloads can be carried too).
inline Packet received(uint32_t ty, ByteView payload) {
  constexpr std::array<uint32_t, 1> kDiscovery = {201};
  return Packet::create(ty, kDiscovery, "peer", 1000, 1, payload, PacketShape::dynamic_of(MessageDataType::Binary))
      .value();
}

// Endpoints 3, 5 and 10 and data types 300 (static, 2 x UInt32) and 301
// (dynamic Float32), registered once in the process registry.
inline void register_test_schema() {
  static const bool done = [] {
    SchemaRegistry& registry = schema_registry();
    for (const uint32_t id : {3u, 5u, 10u}) {
      const std::string name = "EP_" + std::to_string(id);
      registry.register_endpoint({.id = id, .name = name}).value();
    }
    const std::array<uint32_t, 2> endpoints = {3, 5};
    registry
        .register_data_type({.id = 300,
                             .name = "PAIR",
                             .shape = PacketShape::static_of(MessageDataType::UInt32, 2),
                             .endpoints = endpoints,
                             .priority = 7})
        .value();
    registry
        .register_data_type({.id = 301,
                             .name = "SAMPLES",
                             .description = "raw samples",
                             .shape = PacketShape::dynamic_of(MessageDataType::Float32),
                             .endpoints = std::span(endpoints).first(1),
                             .reliable = ReliableMode::Ordered,
                             .e2e_encryption = E2eEncryptionPolicy::RequireOn})
        .value();
    return true;
  }();
  (void)done;
}

}  // namespace vorl::test
