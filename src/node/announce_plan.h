#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "discovery/discovery_state.h"
#include "discovery/link_capabilities.h"
#include "node/side.h"
#include "reliable/reliable_state.h"
#include "stats/link_estimate.h"

// What router and relay decide alike when they announce on a side: the kind
// of send it gets, whether its link is slow, and the link record it carries.

namespace vorl {

enum class SendKind : uint8_t { Full, Burst, Regular, Slow };

// The link record a side advertises, from its framing settings.
LinkCapabilities link_record(const Side& side);

// A side whose link probes measured a slow link, now or lately.
bool side_is_slow(const std::map<uint64_t, SideLinkEstimate>& estimates, uint64_t side, uint64_t now_ms);

// Chooses the kind of send for a side and moves its schedule on; nothing
// when a slow side is not due for its keep-alive.
std::optional<SendKind> next_send_kind(SideAnnounceSchedule& entry, bool slow, uint64_t now_ms);

// The boards a send on a side carries: all of them for a full send, else
// the delta against what the side was last told. The basis moves on except
// between the sends of a burst, which all carry the delta against one basis
// and, again, every board an earlier send of the burst carried or removed.
BoardDiff boards_to_send(SideAnnounceSchedule& entry, SendKind kind, std::vector<TopologyBoard> boards);

// A frame given up on a side's reliable link: when it carried boards, the
// neighbour lacks what later deltas build on, and the side's next send is full.
void note_given_up_frame(DiscoveryState& discovery, uint64_t side, uint32_t ty);

// The resends due on a router's or a relay's reliable links (see
// `ReliableState::collect_due_resends`), what is given up counted and noted.
template <typename NodeState>
std::vector<DueResend> collect_node_resends(NodeState& state, FunctionRef<uint64_t()> now_ms) {
  return state.reliable.collect_due_resends(
      now_ms, state.stats, [&](uint64_t side, uint32_t ty) { note_given_up_frame(state.discovery, side, ty); });
}

// Whether a side's reliable link still awaits acknowledgements of discovery
// frames: the poll leaves such a side out.
bool awaiting_discovery_acks(const ReliableState& reliable, uint64_t side);

}  // namespace vorl
