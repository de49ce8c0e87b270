/*
 * Tests DeviceIdentifier: it starts out as "TEST_PLATFORM", set keeps any non-empty UTF-8 text,
 * and an empty text is refused with bad_arg while the current text stays. After the lock is
 * poisoned, get falls back to the default text and set fails with an io error, but the empty-text
 * check still comes first.
 */
#include "config/device_identifier.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorl {

// Reaches the private text_ lock, so this struct lives in namespace vorl, outside the anonymous
// namespace.
struct DeviceIdentifierTestAccess {
  // Poisons the lock the way a failing holder would.
  static void poison(DeviceIdentifier& id) {
    // The guard is still held when the exception unwinds the scope, so the lock ends up poisoned.
    // The catch swallows the exception so the test can go on.
    try {
      auto guard = id.text_.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

TEST(DeviceIdentifier, StartsAsTestPlatformAndKeepsWhatIsSet) {
  DeviceIdentifier id;
  EXPECT_EQ(id.get(), "TEST_PLATFORM");
  ASSERT_TRUE(id.set("rover-7 \xc3\xa9").ok());
  EXPECT_EQ(id.get(), "rover-7 \xc3\xa9");
}

TEST(DeviceIdentifier, EmptyTextIsRefusedAndKeepsTheCurrentOne) {
  DeviceIdentifier id;
  ASSERT_TRUE(id.set("ground").ok());
  EXPECT_EQ(id.set("").error(), TelemetryError::bad_arg());
  EXPECT_EQ(id.get(), "ground");
}

TEST(DeviceIdentifier, PoisonedLockReadsDefaultAndRefusesWrites) {
  DeviceIdentifier id;
  ASSERT_TRUE(id.set("ground").ok());
  DeviceIdentifierTestAccess::poison(id);
  EXPECT_EQ(id.get(), "TEST_PLATFORM");
  EXPECT_EQ(id.set("other").error(), TelemetryError::io("device id lock"));
  // The empty text is refused with bad_arg even when the lock is poisoned, which shows the
  // argument is checked before the lock is taken.
  EXPECT_EQ(id.set("").error(), TelemetryError::bad_arg());  // checked before the lock
}

}  // namespace
}  // namespace vorl
