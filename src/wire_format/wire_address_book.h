#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "base/guarded.h"
#include "base/shared_array.h"

namespace vorl {

// Maps the 32-bit source address carried by envelopes back to the sender name
// it was packed from. Entries are never replaced or removed. A lock poisoned by
// a failed holder makes every later call an internal fault.
//
// Tests build their own instances; the library uses `wire_address_book()`.
class WireAddressBook {
 public:
  WireAddressBook() = default;
  WireAddressBook(const WireAddressBook&) = delete;
  WireAddressBook& operator=(const WireAddressBook&) = delete;

  // Keeps the first name recorded under an address. Runs for every envelope
  // written: an address already present costs one lookup under a shared lock.
  void record(uint32_t address, std::string_view name);
  // The recorded name, else "@addr:<address in decimal>".
  SharedText resolve(uint32_t address) const;
  // The recorded name, if any.
  std::optional<SharedText> find(uint32_t address) const;

 private:
  friend struct WireAddressBookTestAccess;
  Guarded<std::unordered_map<uint32_t, SharedText>, std::shared_mutex> names_;
};

// The process-wide book, created empty on first use.
WireAddressBook& wire_address_book();

}  // namespace vorl
