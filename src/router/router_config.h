#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "address/address_state.h"
#include "base/bytes.h"
#include "base/shared_array.h"
#include "config/result.h"
#include "packet/packet.h"
#include "queue/memory_config.h"
#include "timesync/timesync_state.h"

namespace vorl {

// One local endpoint handler: called with the packet, or with its packed
// envelope bytes. A failure is reported by an error.
struct EndpointHandler {
  enum class Kind : uint8_t { Packet = 0, Packed = 1 };
  using PacketFn = std::function<Result<void>(const Packet&)>;
  using PackedFn = std::function<Result<void>(const SharedBytes&)>;

  Kind kind = Kind::Packet;
  uint32_t endpoint = 0;
  PacketFn on_packet;  // for Kind::Packet
  PackedFn on_packed;  // for Kind::Packed

  static EndpointHandler for_packets(uint32_t endpoint, PacketFn fn) {
    return {Kind::Packet, endpoint, std::move(fn), {}};
  }
  static EndpointHandler for_packed(uint32_t endpoint, PackedFn fn) {
    return {Kind::Packed, endpoint, {}, std::move(fn)};
  }
};
using HandlerTable = std::shared_ptr<const std::vector<EndpointHandler>>;

// Which data types a router seals end to end, by their encryption policy.
// Built-in types are never sealed. The numbers are what the faces pass in.
enum class E2eMode : uint8_t {
  Off = 0,        // RequireOn types only, and sealing them is refused
  RequireOn = 1,  // RequireOn types
  PreferOn = 2,   // PreferOn and RequireOn types
  All = 3,        // every user type
};

// The mode a face's number names; none above 3.
std::optional<E2eMode> e2e_mode_from_number(uint8_t number);

// Construction options of a router; copied into it and never changed.
struct RouterConfig {
  uint32_t address_mode = 0;  // 0 to 2
  uint32_t requested_address = 0;
  std::optional<TimeSyncConfig> timesync;  // on exactly when present
  HandlerTable handlers = std::make_shared<const std::vector<EndpointHandler>>();
  AddressListeners address_listeners = std::make_shared<const std::vector<AddressListener>>();
  std::optional<SharedText> hostname;
  MemoryConfig memory;
  uint32_t e2e_key_id = 0;
  uint8_t reliable = 1;  // 0 switches hop-by-hop receiving and end-to-end acknowledgements off
  E2eMode e2e_mode = E2eMode::PreferOn;

  // Every other field at its default. Handlers for the library's own
  // endpoints 200 and 201 are an internal fault (the faces refuse them first).
  static RouterConfig from_handlers(std::vector<EndpointHandler> handlers);
};

}  // namespace vorl
