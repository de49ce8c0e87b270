// Each test runs in a fresh process: these check the process-wide state as
// the library starts with it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/device_identifier.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"

namespace vorl {
namespace {

TEST(ProcessState, RegistryStartsWithTheBuiltInsOnly) {
  // The built-in counts below hold only while neither schema variable is set, so a set variable
  // stops the test here.
  ASSERT_EQ(std::getenv("VORLNET_STATIC_SCHEMA_PATH"), nullptr);
  ASSERT_EQ(std::getenv("VORLNET_STATIC_IPC_SCHEMA_PATH"), nullptr);
  const SchemaSnapshot snapshot = schema_registry().endpoint_snapshot();
  EXPECT_EQ(snapshot.endpoints.size(), 3u);
  EXPECT_EQ(snapshot.data_types.size(), 19u);
  EXPECT_EQ(schema_registry().next_endpoint_id(), 203u);
  EXPECT_EQ(schema_registry().next_data_type_id(), 100u);
}

TEST(ProcessState, RegistryReadsTheProcessTuningValues) {
  ASSERT_TRUE(
      schema_registry()
          .register_data_type({.id = 300, .name = "TEXT2", .shape = PacketShape::static_of(MessageDataType::String, 2)})
          .ok());
  // Two strings at the default static_string_length of 1024 give 2048 bytes; after the length is
  // set to 16 the same type reports 32, so the registry reads the live tuning rather than a stored
  // size.
  EXPECT_EQ(schema_registry().fixed_size(300), 2048u);
  RuntimeTuningConfig c = runtime_tuning().get();
  c.static_string_length = 16;
  ASSERT_TRUE(runtime_tuning().set(c).ok());
  EXPECT_EQ(schema_registry().fixed_size(300), 32u);
}

TEST(ProcessState, TuningStartsWithTheDefaults) { EXPECT_EQ(runtime_tuning().get(), RuntimeTuningConfig{}); }

TEST(ProcessState, DeviceIdentifierStartsAsTestPlatform) {
  EXPECT_EQ(device_identifier().get(), "TEST_PLATFORM");
  // The identifier is process-wide, so this change would reach any later test run in the same
  // process.
  ASSERT_TRUE(device_identifier().set("pad-3").ok());
  EXPECT_EQ(device_identifier().get(), "pad-3");
}

}  // namespace
}  // namespace vorl
