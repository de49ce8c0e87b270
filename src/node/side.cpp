/*
 * Builds a new side's slot and turns the add-side options into framing settings.
 */
#include "node/side_setup.h"

#include "base/utf8.h"

namespace vorl {

SideTransportSettings AddSideOptions::settings() const {
  // Plain gives default settings, and SmallPackets gives defaults with the frame size and header
  // templates set. Only Profile, or a kind value outside the enum, reaches the profile call, and
  // only that path uses the compact header target and template count.
  switch (kind) {
    case Kind::Plain: return SideTransportSettings{};
    case Kind::SmallPackets: {
      SideTransportSettings settings;
      settings.max_frame_bytes = max_frame_bytes;
      settings.header_template_enabled = true;
      return settings;
    }
    case Kind::Profile: break;
  }
  return SideTransportSettings::for_profile(profile, max_frame_bytes, compact_header_target_bytes,
                                            max_side_transport_templates);
}

Side make_side(std::string_view name, SideTx tx, bool reliable_enabled, const AddSideOptions& options) {
  const bool packet_side = side_tx_kind(tx) == SideTxKind::Packet;
  // A packet side gets default framing whatever the options say.
  return Side{.tx = std::move(tx),
              .framing = packet_side ? SideTransportSettings{} : options.settings(),
              .reliable_enabled = reliable_enabled,
              .name = SharedText(is_valid_utf8(name) ? name : std::string_view())};
}

}  // namespace vorl
