/*
 * Builds and changes a router's own AddressRecord and settles hostname and address conflicts with
 * a peer's ADDRESS payload. The three record builders only copy or make a record and return it;
 * installing it is left to the caller. settle_peer_address reads the AddressState book, decides
 * which side gives way, passes a losing own record to the apply callback, and then records the
 * peer through the book. unique_hostname and first_free_address search the book's current tables
 * for a free name or address.
 */
#include "address/address_rules.h"

#include <algorithm>
#include <charconv>

#include "base/checked_math.h"
#include "packet/node_key.h"

namespace vorl {
namespace {

// Formats the hash as lowercase hex without leading zeros, then pads it to 8 digits; 16 chars fit
// any uint64_t, so to_chars has room. Example: 0xabc gives "00000abc", while a 12-digit hash stays
// 12 digits.
std::string hex_owner(uint64_t owner_hash) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, owner_hash, 16).ptr;
  std::string text(digits, end);
  if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
  return text;
}

// Modes other than 1 and 2 count as 0.
uint32_t effective_mode(uint32_t mode) { return mode == 1 || mode == 2 ? mode : 0; }

// Turns 0, which no record's address may be, into 1.
uint32_t at_least_one(uint32_t address) { return address == 0 ? 1 : address; }

}  // namespace

std::string unique_hostname(const AddressState::HostnameTable& table, std::string_view hostname, uint64_t owner_hash) {
  if (!table.contains(hostname)) return std::string(hostname);
  // Reached only when the name is taken; an empty name that is itself a table key is replaced by
  // "node" so the result never begins with '-'. Example: "alpha" with hash 0x1f tries
  // "alpha-0000001f" next.
  std::string candidate(hostname.empty() ? std::string_view("node") : hostname);
  candidate += '-';
  candidate += hex_owner(owner_hash);
  if (!table.contains(candidate)) return candidate;
  // Each attempt trims back to base, so the tries are "alpha-0000001f-1", then "-2", and never
  // "-1-2".
  const size_t base = candidate.size();
  for (uint64_t n = 1;; ++n) {
    candidate.resize(base);
    candidate += '-';
    candidate += std::to_string(n);
    if (!table.contains(candidate)) return candidate;
  }
}

uint32_t first_free_address(const AddressState::AddressTable& table, uint32_t start) {
  uint32_t candidate = at_least_one(start);
  // At most as many addresses are taken as the table has entries, so the
  // search ends after one more step than that.
  for (size_t tried = 0; tried <= table.size(); ++tried) {
    if (!table.contains(candidate)) return candidate;
    // Wraps from UINT32_MAX to 1, skipping 0. Example: start 0 with 1 and 2 taken tries 1, then 2,
    // and returns 3.
    candidate = candidate == UINT32_MAX ? 1 : candidate + 1;
  }
  // Reached only if every tried address was taken.
  return 1;
}

AddressRecord initial_address_record(SharedText hostname, uint32_t mode, uint32_t requested, uint32_t instance,
                                     uint64_t now_ms, uint64_t updated_ms) {
  AddressRecord record{.mode = {.value = mode, .requested = requested}, .hostname = std::move(hostname)};
  // Any nonzero mode with a nonzero request uses the request. A request of 0 falls back to the
  // derived address here, whereas configured_address_record turns it into 1.
  record.address = mode != 0 && requested != 0 ? requested : derive_address(record.hostname);
  record.requested_address = mode != 0 ? requested : 0;
  record.owner_hash = node_key(record.hostname) ^ instance;
  // Saturating math keeps a huge clock from wrapping to a small, seemingly older birth. Example:
  // now_ms 5 with instance 2 gives 5000002.
  record.birth_ms = saturating_add(saturating_mul(now_ms, 1000000), instance);
  record.updated_ms = updated_ms;
  return record;
}

AddressRecord configured_address_record(const AddressRecord& own, uint32_t mode, uint32_t requested) {
  // Starts from a copy, so the hostname, birth and owner are kept and only the mode and address
  // fields change.
  AddressRecord record = own;
  record.mode = {.value = mode, .requested = requested};
  if (mode == 1 || mode == 2) {
    record.address = at_least_one(requested);
    record.requested_address = requested;
  } else {
    // Any mode value other than 1 or 2 lands here, not just 0.
    record.address = derive_address(own.hostname);
    record.requested_address = 0;
  }
  return record;
}

AddressRecord renamed_address_record(const AddressRecord& own, SharedText name) {
  AddressRecord record = own;
  record.hostname = std::move(name);
  // The owner becomes the bare node key, with no instance XOR. In modes 1 and 2 the address is
  // left unchanged.
  record.owner_hash = node_key(record.hostname);
  if (record.mode.value == 0) {
    record.address = derive_address(record.hostname);
    record.requested_address = 0;
  }
  return record;
}

std::optional<AddressChange> settle_peer_address(AddressState& book, const AddressPayload& peer, uint64_t now_ms,
                                                 ApplyOwnAddress apply) {
  // Taken as a copy, so the comparisons below keep using the record as it was before apply runs.
  const AddressRecord own = book.own();
  const uint32_t peer_mode = effective_mode(peer.mode);
  // Ties on birth fall to the owner hash; when both birth and owner are equal, neither side is
  // older.
  const bool peer_older =
      peer.birth_ms < own.birth_ms || (peer.birth_ms == own.birth_ms && peer.owner_hash < own.owner_hash);
  const bool other_owner = peer.owner_hash != own.owner_hash;

  std::string recorded_hostname = peer.hostname;
  uint32_t recorded_address = peer.address;
  std::optional<AddressChange> change;

  // A matching owner means no conflict on either the name or the address.
  const bool name_conflict = other_owner && peer.hostname == own.hostname.view();
  if (name_conflict && peer_older) {
    // This router gives way on the name; an address conflict waits for the next packet.
    AddressRecord renamed = own;
    renamed.hostname = SharedText(unique_hostname(book.hostname_table(), own.hostname, own.owner_hash));
    change = apply(std::move(renamed), static_cast<uint8_t>(AddressChangeReason::Renamed));
  } else {
    const bool name_won = name_conflict;
    const bool address_conflict = other_owner && peer.address == own.address;
    // Example: own mode 0 against peer mode 2 moves; equal modes move only when the peer is older.
    const bool moves = address_conflict && (peer_mode > own.mode.value || (peer_mode == own.mode.value && peer_older));
    if (moves) {
      AddressRecord moved = own;
      moved.address =
          first_free_address(book.address_table(), std::max(own.requested_address, derive_address(own.hostname)));
      // The reason is the own mode + 1, so mode 0 reports MovedMode0 (1) and mode 2 reports
      // MovedMode2 (3). Because this branch comes before name_won, winning the name while losing
      // the address leaves the peer's clashing hostname unchanged, and record_peer then drops that
      // record.
      change = apply(std::move(moved), static_cast<uint8_t>(saturating_add(own.mode.value, 1u)));
    } else if (name_won) {
      // The peer is expected to rename and keep its address.
      recorded_hostname = unique_hostname(book.hostname_table(), peer.hostname, peer.owner_hash);
    } else if (address_conflict) {
      // The peer is expected to move to its first free address.
      recorded_address =
          first_free_address(book.address_table(), std::max(peer.requested_address, derive_address(peer.hostname)));
    }
  }

  // The recorded request is at least 1 in modes 1 and 2 and 0 otherwise. updated_ms takes this
  // router's clock, not the peer's.
  PeerAddress recorded{
      .mode = {.value = peer_mode, .requested = peer_mode != 0 ? at_least_one(peer.requested_address) : 0},
      .hostname = SharedText(recorded_hostname),
      .birth_ms = peer.birth_ms,
      .owner_hash = peer.owner_hash,
      .updated_ms = now_ms,
      .address = recorded_address,
      .requested_address = peer.requested_address};
  // Runs after apply. If apply installed a rename in the book, the peer no longer matches the own
  // name and is recorded under the name it sent.
  book.record_peer(std::move(recorded));
  return change;
}

}  // namespace vorl
