#pragma once

// Pieces of the send paths shared by the files that implement them.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "config/builtin_schema.h"
#include "config/schema_registry.h"
#include "node/topology_routes.h"
#include "router/router.h"

namespace vorl {

bool Router::needs_way_out(uint32_t endpoint) const {
  return endpoint == kTimeSyncEndpoint || endpoint == kDiscoveryEndpoint || !has_local_handler(endpoint);
}

bool Router::only_local_endpoints(std::span<const uint32_t> endpoints) const {
  return std::ranges::none_of(endpoints, [&](uint32_t id) { return needs_way_out(id); });
}

bool Router::served_here_alone(uint32_t ty, std::span<const uint32_t> endpoints, std::span<const uint64_t> destinations,
                               bool network_variable) const {
  // The endpoints, each a lookup, are asked last.
  return is_application_type(ty) && destinations.empty() && !network_variable && only_local_endpoints(endpoints);
}

// What a send needs of a side, copied so that the callback runs unlocked.
struct Router::SideCopy {
  // Written out: an implicit constructor would have the compiler zero the
  // framing settings' whole storage (over 500 bytes) on every send.
  SideCopy() {}

  // The side's callback, held by one reference of no particular type: its
  // copy and release are a count changed, with no look at which kind it is.
  void copy_tx(const SideTx& tx) {
    kind = side_tx_kind(tx);
    std::visit([this](const auto& call) { keep_ = call; }, tx);
  }
  // The callback as `T` when it is of that kind, else null.
  template <typename T>
  const T* tx_as() const {
    return kind == kind_of<T>() ? static_cast<const T*>(keep_.get()) : nullptr;
  }

  SideTxKind kind = SideTxKind::Packed;
  // Kept only for a side that frames its envelopes (templates or chunks):
  // the others hand each envelope over as it is.
  std::optional<SideTransportSettings> framing;
  bool reliable = false;

  // Assigned in place: an empty settings value made to be moved from costs
  // the zeroing of its whole storage.
  void copy_framing(const Side& side) {
    if (side.framing.frames_envelopes()) {
      framing = side.framing;
    } else {
      framing.reset();
    }
  }
 private:
  template <typename T>
  static constexpr SideTxKind kind_of() {
    if constexpr (std::is_same_v<T, PackedSideTx>) return SideTxKind::Packed;
    if constexpr (std::is_same_v<T, PrioritizedPackedSideTx>) return SideTxKind::PackedWithPriority;
    if constexpr (std::is_same_v<T, PacketSideTx>) return SideTxKind::Packet;
  }

  std::shared_ptr<const void> keep_;
};

[[gnu::always_inline]] inline bool Router::copy_live_side(const RouterState& state, uint64_t id, uint64_t now_ms,
                                                          SideCopy& copy) const {
  const Side* side = live_side(state.sides, id);
  if (side == nullptr) return false;
  copy.copy_tx(side->tx);
  copy.copy_framing(*side);
  copy.reliable =
      side->reliable_enabled && config_.reliable != 0 && !state.discovery.side_has_fresh_announcer(id, now_ms);
  return true;
}

// What a directed send's steps under the state lock decided.
struct Router::DirectedStart {
  DirectedStart() {}  // see SideCopy's
  DirectedGate gate = DirectedGate::Drop;
  bool copied = false;  // `copy` holds the side
  SideCopy copy;
  // The clock reading the checks used, which starts the send.
  std::optional<uint64_t> now_ms;
};

// What a TX step popped: the whole entry, or a queued forward whose send
// began as it was popped, with its type's facts, its steps under the state
// lock and the parts of its request the send reads (its item alone moved
// out of the queue slot).
struct Router::PoppedSend {
  PoppedSend() {}  // see SideCopy's
  std::optional<TxQueueEntry> entry;
  bool begun = false;
  SendFacts facts;
  DirectedStart start;
  ItemSource source;
  uint64_t side = 0;
  std::optional<RouterItem> item;
};

// The sides of a send neither tracked end to end nor gated for time
// synchronisation, with the first one copied in the same hold.
struct Router::PlainRoute {
  PlainRoute() {}  // see SideCopy's
  SideList sides;
  SideCopy first;
  bool first_copied = false;
  // The selection's clock reading, which starts the first send. Kept here
  // and handed over by reference: written long before the send reads it, it
  // is not an argument built just before the call, stored in parts and read
  // back whole, which stalls.
  uint64_t now_ms = 0;
};

// Whether the registry, as it stands, has any link-local endpoint. Most
// never have one, and then no item's endpoints are all link-local: the
// answer is kept per thread for the registry version it was read at, so
// that a selection need not look its endpoints up one by one. Inline: the
// kept answer is read in place on every selection that asks.
struct LinkLocalMemo {
  bool read = false;
  uint64_t version = 0;
  bool any = false;
};
inline thread_local LinkLocalMemo link_local_memo;
// Reads the registry at `version` into this thread's memo; its answer.
bool read_registry_names_link_local(uint64_t version);
inline bool registry_names_link_local() {
  // The version is taken before the tables: tables newer than it are read
  // again on the next call, never kept as if they were older.
  const uint64_t version = schema_registry().version();
  const LinkLocalMemo& memo = link_local_memo;
  if (memo.read && memo.version == version) return memo.any;
  return read_registry_names_link_local(version);
}

// Whether every endpoint of an item is link-local only, which keeps it off
// every side that does not carry link-local traffic. The registry is asked
// at most once, and only when such a side would otherwise be taken: no side
// of a router carries link-local traffic, so an item no side would take, a
// common case on a node with one side, never needs the answer.
class Router::LinkLocalQuery {
 public:
  explicit LinkLocalQuery(std::span<const uint32_t> endpoints) : endpoints_(endpoints) {}
  // Asked of no endpoints, the answer is no, without a lookup.
  static LinkLocalQuery none() { return LinkLocalQuery({}); }

  bool all_link_local() const {
    if (!answer_) answer_ = registry_names_link_local() && vorl::all_link_local(endpoints_);
    return *answer_;
  }
  // Whether `side` (null: no longer in use) is closed to the item.
  bool keeps_off(const Side* side) const {
    return (side == nullptr || !side->link_local_enabled) && all_link_local();
  }

 private:
  std::span<const uint32_t> endpoints_;
  mutable std::optional<bool> answer_;
};

// The time a selection looks at: given, or read from the clock the first
// time it is asked for. Most selections never look (no discovery routes, no
// time-sync or network-variable traffic), and a queued forward, whose send
// reads the clock again anyway, then spares a read.
class Router::SelectionTime {
 public:
  explicit SelectionTime(uint64_t now_ms) : now_ms_(now_ms) {}
  explicit SelectionTime(const Clock& clock) : clock_(&clock) {}

  uint64_t operator()() {
    if (!now_ms_) now_ms_ = clock_->now_ms();
    return *now_ms_;
  }

 private:
  const Clock* clock_ = nullptr;
  std::optional<uint64_t> now_ms_;
};

// An item's endpoints and destinations, read in place; a packet is validated first.
struct ItemLists {
  std::span<const uint32_t> endpoints;
  std::span<const uint64_t> destinations;
};
inline Result<ItemLists> item_lists(const RouterItem& item) {
  if (const Packet* packet = item.if_packet()) {
    VORL_TRY(packet->validate());
    return ItemLists{packet->endpoints().span(), packet->destinations().span()};
  }
  VORL_TRY_ASSIGN(const EnvelopeHeader* header, item.packed_header());
  return ItemLists{header->endpoints.span(), header->destinations.span()};
}

}  // namespace vorl
