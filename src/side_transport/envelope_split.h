#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "config/result.h"

namespace vorl {

// The parts of an envelope header that repeat from packet to packet, kept
// per side and template id.
struct HeaderTemplate {
  SharedBytes prefix;  // from the endpoint-count byte to the end of the data type
  SharedBytes suffix;  // source address, bit set, contract
  uint64_t key_hash = 0;
  uint8_t flags = 0;  // envelope flags without "compressed" and "nonce present"
  bool has_reliable = false;
  uint8_t reliable_flags = 0;
  bool compact_reliable = false;
};

// An envelope cut into its template parts (as views) and the fields that
// change from frame to frame.
struct EnvelopeSplit {
  ByteView prefix;
  ByteView suffix;
  uint64_t key_hash = 0;
  uint8_t template_flags = 0;
  bool has_reliable = false;
  uint8_t reliable_flags = 0;
  bool compact_reliable = false;

  uint8_t flags = 0;  // the whole first byte
  uint32_t ty = 0;
  uint64_t payload_length = 0;
  uint64_t timestamp_ms = 0;
  uint16_t nonce = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  ByteView rest;  // after the reliable section (or the contract), up to the CRC-32

  // A template owning copies of the parts.
  HeaderTemplate make_template() const;
};

// Splits an envelope (with its trailer, which is not verified).
Result<EnvelopeSplit> split_envelope_header(ByteView envelope);

}  // namespace vorl
