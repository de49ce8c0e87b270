#include "wire_format/wire_address_book.h"

#include <string>

#include "base/internal_fault.h"

namespace vorl {

void WireAddressBook::record(uint32_t address, std::string_view name) {
  {
    auto names = names_.lock_shared();
    if (names.poisoned()) raise_internal_fault("wire address book poisoned");
    if (names->contains(address)) return;
  }
  auto names = names_.lock();
  if (names.poisoned()) raise_internal_fault("wire address book poisoned");
  names->try_emplace(address, name);  // another writer may have come first: its name stays
}

std::optional<SharedText> WireAddressBook::find(uint32_t address) const {
  auto names = names_.lock_shared();
  if (names.poisoned()) raise_internal_fault("wire address book poisoned");
  if (const auto found = names->find(address); found != names->end()) return found->second;
  return std::nullopt;
}

SharedText WireAddressBook::resolve(uint32_t address) const {
  if (auto name = find(address)) return std::move(*name);
  return SharedText("@addr:" + std::to_string(address));
}

WireAddressBook& wire_address_book() {
  static WireAddressBook book;
  return book;
}

}  // namespace vorl
