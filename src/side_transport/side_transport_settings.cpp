/*
 * Converts framing profiles to and from their names and numbers, and builds a side's settings from
 * a profile. The name table is ordered like the enum values, so a profile's number is its index in
 * the table either way round, and the two must stay in step.
 */
#include "side_transport/side_transport_settings.h"

#include <array>

namespace vorl {
namespace {

constexpr std::array<std::string_view, 4> kProfileNames = {"canonical", "template", "ipv6_like", "ipv4_like"};

}  // namespace

// Exact, case-sensitive comparison; a word that is no profile name gives none.
std::optional<SideTransportProfile> parse_side_transport_profile(std::string_view word) {
  for (size_t i = 0; i < kProfileNames.size(); ++i) {
    if (kProfileNames[i] == word) return static_cast<SideTransportProfile>(i);
  }
  return std::nullopt;
}

// Values 0 to 3 are accepted; 4 or more gives none.
std::optional<SideTransportProfile> side_transport_profile_from(uint64_t value) {
  if (value >= kProfileNames.size()) return std::nullopt;
  return static_cast<SideTransportProfile>(value);
}

// Indexes the table by the enum value, so the profile must be one of the four.
std::string_view side_transport_profile_name(SideTransportProfile profile) {
  return kProfileNames[static_cast<size_t>(profile)];
}

SideTransportSettings SideTransportSettings::for_profile(SideTransportProfile profile, uint64_t max_frame_bytes,
                                                         uint64_t compact_header_target_bytes, uint64_t max_templates) {
  SideTransportSettings settings;
  settings.max_frame_bytes = max_frame_bytes;
  settings.max_side_transport_templates = max_templates;
  settings.side_transport_profile = profile;
  // Canonical leaves templates off; the others turn them on, and the two address-like profiles
  // fill in a compact target only when the host passed 0, so Ipv6Like with 0 gets 40 while with 60
  // it keeps 60.
  switch (profile) {
    case SideTransportProfile::Canonical: break;
    case SideTransportProfile::Template: settings.header_template_enabled = true; break;
    case SideTransportProfile::Ipv6Like:
      settings.header_template_enabled = true;
      settings.compact_header_target_bytes = compact_header_target_bytes == 0 ? 40 : compact_header_target_bytes;
      break;
    case SideTransportProfile::Ipv4Like:
      settings.header_template_enabled = true;
      settings.compact_header_target_bytes = compact_header_target_bytes == 0 ? 20 : compact_header_target_bytes;
      // Ipv4Like alone lets compact frames leave out a repeated timestamp for every type.
      settings.timestamp_omission_all_types = true;
      break;
  }
  return settings;
}

}  // namespace vorl
