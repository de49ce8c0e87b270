/*
 * Keeps a router's own address record with two bounded maps: one from hostname to the node's last
 * record, and one from address to hostname. Every insert and erase goes through the put_ and
 * erase_ helpers, which keep a running byte cost per table. bound_tables checks these costs
 * against the limits after each recorded peer. replace_own swaps the own entries in both maps,
 * record_peer adds a peer without overriding the own name or address, and resolve_address goes
 * through the address map to a hostname and then to the hostname map.
 */
#include "address/address_state.h"

#include <algorithm>

#include "packet/node_key.h"

namespace vorl {
namespace {

// The entry of `table` changed longest ago, other than `keep`.
template <typename Table, typename Key, typename Stamp>
typename Table::iterator stalest(Table& table, const Key& keep, Stamp stamp) {
  // Scans every entry. The strict < keeps the first of equally old entries in key order, and end()
  // is returned when only `keep` is left, which ends the bounding loops.
  auto found = table.end();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first == keep) continue;
    if (found == table.end() || stamp(it->second) < stamp(found->second)) found = it;
  }
  return found;
}

// Example: "alpha" costs 64 + 5 = 69 bytes.
uint64_t entry_cost(std::string_view name) { return AddressState::kEntryBytes + name.size(); }

}  // namespace

Result<void> notify_address_listeners(const AddressListeners& listeners, const AddressChange& change) {
  // A missing listener list counts as success.
  if (!listeners) return {};
  for (const AddressListener& listener : *listeners) VORL_TRY(listener(change));
  return {};
}

uint32_t derive_address(std::string_view name) { return fold_node_key(node_key(name)); }

// A peer limit of 0 is raised to 1; the byte limit is used as given.
AddressState::AddressState(size_t max_peer_entries, uint64_t max_table_bytes)
    : max_peer_entries_(std::max<size_t>(1, max_peer_entries)), max_table_bytes_(max_table_bytes) {}

AddressChange AddressState::replace_own(AddressRecord record, uint8_t reason) {
  // Built before own_ changes, so the previous name and address are captured.
  AddressChange change{.previous_hostname = own_.hostname,
                       .hostname = record.hostname,
                       .previous_address = own_.address,
                       .address = record.address,
                       .reason = reason};
  if (const auto old = hostname_table_.find(own_.hostname.view()); old != hostname_table_.end()) erase_hostname(old);
  if (const auto old = address_table_.find(own_.address); old != address_table_.end()) erase_address(old);
  // put_address drops any peer entry at the new address and put_hostname overwrites one under the
  // new name, so neither can resolve to another node. The tables are not bounded here.
  put_address(record.address, {.hostname = record.hostname, .updated_ms = record.updated_ms});
  put_hostname(record);
  own_ = std::move(record);
  return change;
}

void AddressState::record_peer(PeerAddress peer) {
  // A peer still claiming this router's hostname is not recorded at all: its
  // address must not resolve to this router, nor this name to it.
  if (peer.hostname.view() == own_.hostname.view()) return;
  // A peer on this router's address keeps its hostname entry but gets no address entry.
  if (peer.address != own_.address)
    put_address(peer.address, {.hostname = peer.hostname, .updated_ms = peer.updated_ms});
  put_hostname(std::move(peer));
  bound_tables();
}

void AddressState::put_hostname(PeerAddress record) {
  std::string key = record.hostname.str();
  const auto [at, inserted] = hostname_table_.insert_or_assign(std::move(key), std::move(record));
  // Bytes are added only on insertion; an overwrite keeps the same key and so the same cost.
  if (inserted) hostname_bytes_ += entry_cost(at->first);
}

void AddressState::erase_hostname(HostnameTable::iterator entry) {
  hostname_bytes_ -= entry_cost(entry->first);
  hostname_table_.erase(entry);
}

void AddressState::put_address(uint32_t address, AddressEntry entry) {
  // Erasing first subtracts the old name's cost before the new one is added, so address_bytes_
  // stays exact.
  if (const auto old = address_table_.find(address); old != address_table_.end()) erase_address(old);
  address_bytes_ += entry_cost(entry.hostname.view());
  address_table_.emplace(address, std::move(entry));
}

void AddressState::erase_address(AddressTable::iterator entry) {
  address_bytes_ -= entry_cost(entry->second.hostname.view());
  address_table_.erase(entry);
}

void AddressState::bound_tables() {
  // One entry of each table is the own record's, which never goes.
  while (hostname_table_.size() > max_peer_entries_ + 1 || hostname_bytes_ > max_table_bytes_) {
    const auto victim =
        stalest(hostname_table_, own_.hostname.view(), [](const PeerAddress& peer) { return peer.updated_ms; });
    // Only the own entry is left and the limit cannot be met, so the loop stops instead of
    // spinning.
    if (victim == hostname_table_.end()) break;
    erase_hostname(victim);
  }
  while (address_table_.size() > max_peer_entries_ + 1 || address_bytes_ > max_table_bytes_) {
    const auto victim =
        stalest(address_table_, own_.address, [](const AddressEntry& entry) { return entry.updated_ms; });
    if (victim == address_table_.end()) break;
    erase_address(victim);
  }
}

std::optional<PeerAddress> AddressState::resolve_hostname(std::string_view hostname) const {
  const auto found = hostname_table_.find(hostname);
  if (found == hostname_table_.end()) return std::nullopt;
  return found->second;
}

std::optional<PeerAddress> AddressState::resolve_address(uint32_t address) const {
  const auto named = address_table_.find(address);
  if (named == address_table_.end()) return std::nullopt;
  // The two tables are bounded separately, so an address whose hostname entry was evicted resolves
  // to nothing.
  return resolve_hostname(named->second.hostname.view());
}

}  // namespace vorl
