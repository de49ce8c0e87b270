#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "config/result.h"
#include "packet/packet.h"

namespace vorl {

// A packet made from fields a host hands in through one of the faces: the
// type and every endpoint must be registered, the payload must fit the
// type's own shape, and the packet gets a fresh nonce. Failures, in order:
// InvalidType for an unregistered type; Unpack "bad endpoint" for the first
// unregistered endpoint; then the checks of `Packet::create`.
Result<Packet> make_host_packet(uint32_t ty, std::span<const uint32_t> endpoints, std::string_view sender,
                                uint64_t timestamp_ms, ByteView payload);

}  // namespace vorl
