#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "config/result.h"

namespace vorl {

inline constexpr std::string_view kDefaultDeviceIdentifier = "TEST_PLATFORM";

// The text naming this device, used as a node's sender id when the host gives
// no hostname. Never empty.
class DeviceIdentifier {
 public:
  DeviceIdentifier() : text_(kDefaultDeviceIdentifier) {}

  // A copy of the current text; the default text when the lock is poisoned.
  std::string get() const;
  // BadArg for an empty text, Io "device id lock" when the lock is poisoned.
  Result<void> set(std::string_view text);

 private:
  friend struct DeviceIdentifierTestAccess;
  Guarded<std::string, std::shared_mutex> text_;
};

// The process-wide identifier, created with "TEST_PLATFORM" on first use.
DeviceIdentifier& device_identifier();

}  // namespace vorl
