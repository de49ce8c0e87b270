#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "address/address_state.h"
#include "base/function_ref.h"
#include "discovery/address_payload.h"

// How a router's own address record is made and changed, and how it settles
// with a peer that claims the same hostname or address. Routers apply the
// same rules on both ends, so each can tell what the other will do.

namespace vorl {

// `hostname` when the table lacks it; else hostname (or "node" when empty),
// '-', `owner_hash` in lowercase hex of at least 8 digits; else that, '-' and
// 1, 2, 3... until free.
std::string unique_hostname(const AddressState::HostnameTable& table, std::string_view hostname, uint64_t owner_hash);

// The first address, counting upward from `start` (0 counts as 1) and from
// 4294967295 on to 1, that the table does not hold; 1 when all are taken.
uint32_t first_free_address(const AddressState::AddressTable& table, uint32_t start);

// A new router's record: the requested address in modes 1 and 2 when it is
// not 0, else the hostname's. The birth stamp is now_ms x 1000000 + the
// instance number and the owner the name's node key XOR that number, so two
// routers of one process with one name remain two nodes.
AddressRecord initial_address_record(SharedText hostname, uint32_t mode, uint32_t requested, uint32_t instance,
                                     uint64_t now_ms, uint64_t updated_ms);
// The own record set to a mode: 1 and 2 take `requested` (0 becomes 1), 0
// derives the address from the hostname.
AddressRecord configured_address_record(const AddressRecord& own, uint32_t mode, uint32_t requested);
// The own record under a new name: the owner becomes the name's node key and
// in mode 0 the address follows the name.
AddressRecord renamed_address_record(const AddressRecord& own, SharedText name);

// Installs a new own record with a reason (and everything that follows a
// change: the sender id, the announce schedule); gives the change.
using ApplyOwnAddress = FunctionRef<AddressChange(AddressRecord, uint8_t)>;

// Takes a peer's ADDRESS into the book. When the peer claims this router's
// hostname or address, the older router (smaller birth, then smaller owner)
// keeps the hostname, and the higher mode (then the older router) keeps the
// address; the loser changes through `apply` and the change is returned. The
// winner records the peer where it expects the peer to move to. Only one of
// the two conflicts is settled per packet by the router that gives way.
std::optional<AddressChange> settle_peer_address(AddressState& book, const AddressPayload& peer, uint64_t now_ms,
                                                 ApplyOwnAddress apply);

}  // namespace vorl
