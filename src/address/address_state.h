#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/shared_array.h"
#include "config/result.h"

namespace vorl {

// A node's address settings and the address derived from its name.
struct AddressRecord {
  uint32_t address_mode = 0;
  uint32_t requested_address = 0;
  SharedText host_name;
  uint64_t birth = 0;
  uint64_t owner_hash = 0;
  uint64_t updated = 0;  // clock milliseconds
  uint32_t address = 1;  // never 0
  uint32_t requested_or_zero = 0;
};

// What an address or host-name change did.
struct AddressChange {
  SharedText previous_host_name;
  uint32_t previous_address = 0;
  SharedText host_name;
  uint32_t address = 0;
  uint8_t reason = 0;
};

using AddressListener = std::function<Result<void>(const AddressChange&)>;
using AddressListeners = std::shared_ptr<const std::vector<AddressListener>>;

// Calls each listener in order; the first error stops the calls and is returned.
Result<void> notify_address_listeners(const AddressListeners& listeners, const AddressChange& change);

// A router's addressing state, kept under its state lock.
struct AddressState {
  AddressRecord own;
  std::map<std::string, AddressRecord, std::less<>> by_host_name;
  std::map<uint32_t, SharedText> host_names;

  // Replaces the node's own record and both maps' entries for it; the
  // returned change names the previous and new name and address.
  AddressChange replace_own(AddressRecord record, uint8_t reason);
};

}  // namespace vorl
