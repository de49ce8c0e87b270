#pragma once

// The payloads of the three time-synchronisation packets: little-endian u64
// values, 2 for ANNOUNCE and REQUEST, 4 for RESPONSE.
#include <array>
#include <cstdint>

#include "config/result.h"
#include "packet/packet.h"

namespace vorl {

struct TimeSyncAnnouncePayload {
  uint64_t priority = 0;
  uint64_t network_ms = 0;  // the sender's network time, else its clock
  std::array<uint64_t, 2> words() const { return {priority, network_ms}; }
};

struct TimeSyncRequestPayload {
  uint64_t seq = 0;
  uint64_t t1 = 0;  // the requester's clock when it decided to ask
  std::array<uint64_t, 2> words() const { return {seq, t1}; }
};

struct TimeSyncResponsePayload {
  uint64_t seq = 0;  // seq and t1 of the request
  uint64_t t1 = 0;
  uint64_t t2 = 0;  // the responder's time when it took the request
  uint64_t t3 = 0;  // ... and when it answered
  std::array<uint64_t, 4> words() const { return {seq, t1, t2, t3}; }
};

// The payload read back; the reading error of a payload that is not u64
// values, or SizeMismatch {expected bytes, got count x 8} for a wrong count.
Result<TimeSyncAnnouncePayload> read_announce_payload(const Packet& packet);
Result<TimeSyncRequestPayload> read_request_payload(const Packet& packet);
Result<TimeSyncResponsePayload> read_response_payload(const Packet& packet);

}  // namespace vorl
