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
// it was packed from, or that discovery learnt from a peer: a node in another
// process is named as it names itself once this process has heard of it.
// Entries are never replaced or removed. A lock poisoned by a failed holder
// makes every later call an internal fault.
//
// Tests build their own instances; the library uses `wire_address_book()`.
class WireAddressBook {
 public:
  static constexpr size_t kMaxLearnedNames = 4096;

  WireAddressBook() = default;
  WireAddressBook(const WireAddressBook&) = delete;
  WireAddressBook& operator=(const WireAddressBook&) = delete;

  // Keeps the first name recorded under an address. Runs for every envelope
  // written: an address already present costs one lookup under a shared lock.
  void record(uint32_t address, std::string_view name);
  // The same for a name a peer announced, while fewer than `kMaxLearnedNames`
  // were learnt this way: names from the wire never grow the book without
  // bound. Whether the name is now the one recorded under the address.
  bool learn(uint32_t address, std::string_view name);
  // The recorded name, else "@addr:<address in decimal>".
  SharedText resolve(uint32_t address) const;
  // The recorded name, if any.
  std::optional<SharedText> find(uint32_t address) const;

 private:
  friend struct WireAddressBookTestAccess;
  struct Names {
    std::unordered_map<uint32_t, SharedText> by_address;
    size_t learned = 0;
  };
  // Whether the address holds exactly `name`, under the shared lock.
  bool holds(uint32_t address, std::string_view name) const;

  Guarded<Names, std::shared_mutex> names_;
};

// The process-wide book, created empty on first use.
WireAddressBook& wire_address_book();

}  // namespace vorl
