#include "address/address_state.h"

namespace vorl {

Result<void> notify_address_listeners(const AddressListeners& listeners, const AddressChange& change) {
  if (!listeners) return {};
  for (const AddressListener& listener : *listeners) VORL_TRY(listener(change));
  return {};
}

AddressChange AddressState::replace_own(AddressRecord record, uint8_t reason) {
  AddressChange change{.previous_host_name = own.host_name,
                       .previous_address = own.address,
                       .host_name = record.host_name,
                       .address = record.address,
                       .reason = reason};
  by_host_name.erase(std::string(own.host_name.view()));
  host_names.erase(own.address);
  host_names[record.address] = record.host_name;
  by_host_name[record.host_name.str()] = record;
  own = std::move(record);
  return change;
}

}  // namespace vorl
