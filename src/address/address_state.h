#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_array.h"
#include "config/result.h"

namespace vorl {

// How a node's address is chosen: 0 derives it from the hostname; 1 and 2
// take a requested address, and in an address conflict the higher mode keeps it.
struct AddressMode {
  uint32_t value = 0;
  uint32_t requested = 0;  // modes 1 and 2: the address they were set with
  friend bool operator==(const AddressMode&, const AddressMode&) = default;
};

// A node's address state: the router's own, or what a peer's ADDRESS said.
struct AddressRecord {
  AddressMode mode;
  SharedText hostname;             // the own record's is also the sender id
  uint64_t birth_ms = 0;           // clock ms x 1000000 + the router instance number
  uint64_t owner_hash = 0;         // identity of the node behind the hostname
  uint64_t updated_ms = 0;         // clock ms of the entry's last change
  uint32_t address = 1;            // never 0
  uint32_t requested_address = 0;  // the requested address in modes 1 and 2, else 0
};
using PeerAddress = AddressRecord;

// Why the own record changed.
enum class AddressChangeReason : uint8_t {
  Configured = 0,  // configure_address or set_sender_id
  MovedMode0 = 1,  // moved after an address conflict: the own mode + 1
  MovedMode1 = 2,
  MovedMode2 = 3,
  Renamed = 4,  // hostname changed after a hostname conflict
};

// What one change of the own record did.
struct AddressChange {
  SharedText previous_hostname;
  SharedText hostname;
  uint32_t previous_address = 0;
  uint32_t address = 0;
  uint8_t reason = 0;  // an AddressChangeReason
};

using AddressListener = std::function<Result<void>(const AddressChange&)>;
using AddressListeners = std::shared_ptr<const std::vector<AddressListener>>;

// Calls each listener in order; the first error stops the calls and is returned.
Result<void> notify_address_listeners(const AddressListeners& listeners, const AddressChange& change);

// The address of a name: the folded node key, never 0. "@addr:N" derives N
// (0 gives 1).
uint32_t derive_address(std::string_view name);

// A router's own record and its address book, kept under its state lock.
//
// The book maps hostnames to what their nodes last said and addresses to
// hostnames. It always holds the own record under the own hostname and
// address, and never maps either of them to another node: a later packet to
// this router's own address must not leave for someone else. Peers are never
// forgotten by age, but each table is bounded, whatever names peers send:
// past `max_peer_entries` entries, or past `max_table_bytes` (each entry
// counted at its name's length plus `kEntryBytes`), the entry changed
// longest ago goes first.
class AddressState {
 public:
  static constexpr size_t kDefaultMaxPeerEntries = 1024;
  static constexpr uint64_t kDefaultMaxTableBytes = 256 * 1024;
  static constexpr uint64_t kEntryBytes = 64;
  using HostnameTable = std::map<std::string, PeerAddress, std::less<>>;
  struct AddressEntry {
    SharedText hostname;
    uint64_t updated_ms = 0;  // when the entry was written
  };
  using AddressTable = std::map<uint32_t, AddressEntry>;

  explicit AddressState(size_t max_peer_entries = kDefaultMaxPeerEntries,
                        uint64_t max_table_bytes = kDefaultMaxTableBytes);

  const AddressRecord& own() const { return own_; }
  const HostnameTable& hostname_table() const { return hostname_table_; }
  const AddressTable& address_table() const { return address_table_; }

  // Replaces the own record and its two book entries (the old ones go).
  // The caller stamps `updated_ms`.
  AddressChange replace_own(AddressRecord record, uint8_t reason);
  // Records a peer under its hostname and address, except where either is
  // this router's own, and bounds the book.
  void record_peer(PeerAddress peer);

  std::optional<PeerAddress> resolve_hostname(std::string_view hostname) const;
  std::optional<PeerAddress> resolve_address(uint32_t address) const;

 private:
  void put_hostname(PeerAddress record);
  void erase_hostname(HostnameTable::iterator entry);
  void put_address(uint32_t address, AddressEntry entry);
  void erase_address(AddressTable::iterator entry);
  void bound_tables();

  AddressRecord own_;
  HostnameTable hostname_table_;
  AddressTable address_table_;
  uint64_t hostname_bytes_ = 0;
  uint64_t address_bytes_ = 0;
  size_t max_peer_entries_;
  uint64_t max_table_bytes_;
};

}  // namespace vorl
