#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace vorl {

// One link's framing settings, as a peer advertises them. On the wire: 18
// bytes, no padding, fields in this order, integers little-endian.
struct LinkCapabilities {
  uint8_t version = 0;
  uint32_t flags = 0;
  uint8_t profile = 0;  // side-transport profile
  uint32_t max_frame_bytes = 0;
  uint32_t compact_header_target_bytes = 0;
  uint32_t max_side_transport_templates = 0;
  friend bool operator==(const LinkCapabilities&, const LinkCapabilities&) = default;
};

inline constexpr size_t kLinkCapabilitiesBytes = 18;

inline void append_link_capabilities(Bytes& out, const LinkCapabilities& link) {
  append_le(out, link.version);
  append_le(out, link.flags);
  append_le(out, link.profile);
  append_le(out, link.max_frame_bytes);
  append_le(out, link.compact_header_target_bytes);
  append_le(out, link.max_side_transport_templates);
}

}  // namespace vorl
