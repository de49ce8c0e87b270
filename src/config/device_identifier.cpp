/*
 * Reads and replaces the process's device text under a shared mutex. get takes the shared lock and
 * set takes the exclusive one. device_identifier() creates the single instance on first call.
 */
#include "config/device_identifier.h"

namespace vorl {

std::string DeviceIdentifier::get() const {
  auto text = text_.lock_shared();
  if (text.poisoned()) return std::string(kDefaultDeviceIdentifier);
  return *text;
}

Result<void> DeviceIdentifier::set(std::string_view new_text) {
  if (new_text.empty()) return TelemetryError::bad_arg();
  auto text = text_.lock();
  if (text.poisoned()) return TelemetryError::io("device id lock");
  text->assign(new_text);
  return {};
}

DeviceIdentifier& device_identifier() {
  static DeviceIdentifier identifier;
  return identifier;
}

}  // namespace vorl
