#include "address/address_state.h"

#include <algorithm>

#include "packet/node_key.h"

namespace vorl {
namespace {

// The entry of `table` changed longest ago, other than `keep`.
template <typename Table, typename Key, typename Stamp>
typename Table::iterator stalest(Table& table, const Key& keep, Stamp stamp) {
  auto found = table.end();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first == keep) continue;
    if (found == table.end() || stamp(it->second) < stamp(found->second)) found = it;
  }
  return found;
}

}  // namespace

Result<void> notify_address_listeners(const AddressListeners& listeners, const AddressChange& change) {
  if (!listeners) return {};
  for (const AddressListener& listener : *listeners) VORL_TRY(listener(change));
  return {};
}

uint32_t derive_address(std::string_view name) { return fold_node_key(node_key(name)); }

AddressState::AddressState(size_t max_peer_entries) : max_peer_entries_(std::max<size_t>(1, max_peer_entries)) {}

AddressChange AddressState::replace_own(AddressRecord record, uint8_t reason) {
  AddressChange change{.previous_hostname = own_.hostname,
                       .hostname = record.hostname,
                       .previous_address = own_.address,
                       .address = record.address,
                       .reason = reason};
  if (const auto old = hostname_table_.find(own_.hostname.view()); old != hostname_table_.end()) {
    hostname_table_.erase(old);
  }
  address_table_.erase(own_.address);
  address_table_[record.address] = {.hostname = record.hostname, .updated_ms = record.updated_ms};
  hostname_table_.insert_or_assign(record.hostname.str(), record);
  own_ = std::move(record);
  return change;
}

void AddressState::record_peer(PeerAddress peer) {
  // A peer still claiming this router's hostname is not recorded at all: its
  // address must not resolve to this router, nor this name to it.
  if (peer.hostname.view() == own_.hostname.view()) return;
  if (peer.address != own_.address) {
    address_table_[peer.address] = {.hostname = peer.hostname, .updated_ms = peer.updated_ms};
  }
  std::string key = peer.hostname.str();
  hostname_table_.insert_or_assign(std::move(key), std::move(peer));
  bound_tables();
}

void AddressState::bound_tables() {
  // One entry of each table is the own record's, which never goes.
  while (hostname_table_.size() > max_peer_entries_ + 1) {
    const auto victim =
        stalest(hostname_table_, own_.hostname.view(), [](const PeerAddress& peer) { return peer.updated_ms; });
    hostname_table_.erase(victim);
  }
  while (address_table_.size() > max_peer_entries_ + 1) {
    const auto victim =
        stalest(address_table_, own_.address, [](const AddressEntry& entry) { return entry.updated_ms; });
    address_table_.erase(victim);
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
  return resolve_hostname(named->second.hostname.view());
}

}  // namespace vorl
