#include "node/side.h"

namespace vorl {

SideTransportSettings AddSideOptions::settings() const {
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

}  // namespace vorl
