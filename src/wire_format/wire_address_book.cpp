/*
 * Keeps address-to-name entries in a map behind a shared mutex. Lookups take the shared lock;
 * record and learn check under it first and take the exclusive lock only to insert. learn counts
 * its own inserts against kMaxLearnedNames, while record inserts without counting. Every access
 * raises an internal fault once the lock is poisoned.
 */
#include "wire_format/wire_address_book.h"

#include <string>

#include "base/internal_fault.h"

namespace vorl {

void WireAddressBook::record(uint32_t address, std::string_view name) {
  {
    auto names = names_.lock_shared();
    if (names.poisoned()) raise_internal_fault("wire address book poisoned");
    if (names->by_address.contains(address)) return;
  }
  // The shared lock is released before this one is taken, so another thread may insert the address
  // in between.
  auto names = names_.lock();
  if (names.poisoned()) raise_internal_fault("wire address book poisoned");
  names->by_address.try_emplace(address, name);  // another writer may have come first: its name stays
}

bool WireAddressBook::holds(uint32_t address, std::string_view name) const {
  auto names = names_.lock_shared();
  if (names.poisoned()) raise_internal_fault("wire address book poisoned");
  const auto found = names->by_address.find(address);
  return found != names->by_address.end() && found->second.view() == name;
}

bool WireAddressBook::learn(uint32_t address, std::string_view name) {
  // Peers repeat what they announce: a name already known costs a lookup.
  if (holds(address, name)) return true;
  auto names = names_.lock();
  if (names.poisoned()) raise_internal_fault("wire address book poisoned");
  // Checked again under the exclusive lock: a different name already under the address is never
  // replaced, and learn reports false.
  if (const auto found = names->by_address.find(address); found != names->by_address.end()) {
    return found->second.view() == name;
  }
  // Only names added by learn count toward the cap, and a full book still answers true for a name
  // it already holds.
  if (names->learned >= kMaxLearnedNames) return false;
  names->by_address.emplace(address, name);
  ++names->learned;
  return true;
}

std::optional<SharedText> WireAddressBook::find(uint32_t address) const {
  auto names = names_.lock_shared();
  if (names.poisoned()) raise_internal_fault("wire address book poisoned");
  if (const auto found = names->by_address.find(address); found != names->by_address.end()) return found->second;
  return std::nullopt;
}

SharedText WireAddressBook::resolve(uint32_t address) const {
  if (auto name = find(address)) return std::move(*name);
  // Nothing is stored for an unknown address: address 42 gives "@addr:42" on every call.
  return SharedText("@addr:" + std::to_string(address));
}

WireAddressBook& wire_address_book() {
  static WireAddressBook book;
  return book;
}

}  // namespace vorl
