#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

#include "wire_format/envelope_format.h"

namespace vorl {

enum class SideTransportProfile : uint8_t { Canonical = 0, Template = 1, Ipv6Like = 2, Ipv4Like = 3 };

std::optional<SideTransportProfile> parse_side_transport_profile(std::string_view word);
std::optional<SideTransportProfile> side_transport_profile_from(uint64_t value);
std::string_view side_transport_profile_name(SideTransportProfile profile);

inline constexpr uint64_t kDefaultSideTemplates = 64;

// A side's framing settings.
struct SideTransportSettings {
  uint64_t max_frame_bytes = 0;              // 0: frames are never chunked
  uint64_t compact_header_target_bytes = 0;  // counted and advertised, never enforced
  uint64_t max_side_transport_templates = kDefaultSideTemplates;
  bool header_template_enabled = false;
  SideTransportProfile side_transport_profile = SideTransportProfile::Canonical;
  bool timestamp_omission_all_types = false;
  bool timestamp_omission_forced = false;
  std::bitset<kWireTypeLimit> timestamp_omission_types;

  // The settings a profile gives, with the frame limit, compact target and
  // template count the host asked for.
  static SideTransportSettings for_profile(SideTransportProfile profile, uint64_t max_frame_bytes,
                                           uint64_t compact_header_target_bytes, uint64_t max_templates);
  // Whether a compact frame may leave out a timestamp equal to the last one.
  bool may_omit_timestamp(uint32_t ty) const {
    return timestamp_omission_all_types || timestamp_omission_forced ||
           (ty < timestamp_omission_types.size() && timestamp_omission_types.test(ty));
  }
  // Frames go through templates (and maybe chunks) rather than raw.
  bool frames_envelopes() const { return header_template_enabled || max_frame_bytes != 0; }
};

}  // namespace vorl
