#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "config/result.h"
#include "side_transport/envelope_split.h"
#include "side_transport/side_frame.h"

namespace vorl {

enum class CompactTimestamp { Absolute, Delta, Omitted };

struct RebuiltEnvelope {
  SharedBytes envelope;
  uint64_t timestamp_ms = 0;
};

// Rebuilds the envelope a compact frame stands for from its flags byte and
// the fields after its template id.
Result<RebuiltEnvelope> decode_compact_frame(const HeaderTemplate& tmpl, uint8_t flags, ByteView fields,
                                             CompactTimestamp mode, std::optional<uint64_t> last_timestamp);

// The compact frame of a split envelope under template `id`; `timestamp` is
// the absolute time (Compact), the difference (CompactDelta) or unused
// (CompactOmittedTimestamp).
SharedBytes build_compact_frame(SideFrameKind kind, uint32_t id, const EnvelopeSplit& split, uint64_t timestamp);

// The Full frame that carries a whole envelope under template `id`.
SharedBytes build_full_frame(uint32_t id, ByteView envelope);

}  // namespace vorl
