// Each test runs in a fresh process and names schema files in the
// environment before the registry's first use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/schema_registry.h"

namespace vorl {
namespace {

const std::string kFixtures = VORLNET_TEST_FIXTURES;

void name_files(const std::string& static_path, const std::string& ipc_path) {
  ::setenv("VORLNET_STATIC_SCHEMA_PATH", static_path.c_str(), 1);
  ::setenv("VORLNET_STATIC_IPC_SCHEMA_PATH", ipc_path.c_str(), 1);
}

TEST(EnvironmentSchema, BothFilesLoadInOrderAndIpcEndpointsAreLinkLocal) {
  // The IPC file's type names FIELD_RADIO, which only the first file declares.
  name_files(kFixtures + "/static_schema.json", kFixtures + "/ipc_schema.json");
  SchemaRegistry& registry = schema_registry();
  EXPECT_EQ(registry.endpoint_info(101).name, "FIELD_RADIO");
  EXPECT_FALSE(registry.endpoint_info(101).link_local_only);
  EXPECT_EQ(registry.heartbeat_type_id(), 106u);
  const auto ipc = registry.endpoint_info_by_name("IPC_PEER");
  ASSERT_TRUE(ipc.has_value());
  EXPECT_TRUE(ipc->link_local_only);  // although the file says false
  const auto state = registry.data_type_info_by_name("IPC_STATE");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(std::vector<uint32_t>(state->endpoints.begin(), state->endpoints.end()),
            (std::vector<uint32_t>{ipc->id, 101}));
}

TEST(EnvironmentSchema, BadFirstFileIsIgnoredQuietly) {
  // Without the first file the IPC file cannot resolve FIELD_RADIO and is undone too.
  name_files(kFixtures + "/missing.json", kFixtures + "/ipc_schema.json");
  const SchemaSnapshot snapshot = schema_registry().endpoint_snapshot();
  EXPECT_EQ(snapshot.endpoints.size(), 3u);
  EXPECT_EQ(snapshot.data_types.size(), 19u);
  EXPECT_EQ(schema_registry().next_endpoint_id(), 203u);
}

TEST(EnvironmentSchema, FifoDoesNotHangTheFirstUse) {
  const std::string fifo = "/tmp/vorlnet_env_fifo_" + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  name_files(fifo, kFixtures + "/static_schema.json");
  const auto radio = schema_registry().endpoint_info(101);
  ::unlink(fifo.c_str());
  EXPECT_EQ(radio.name, "FIELD_RADIO");
  EXPECT_TRUE(radio.link_local_only);  // loaded as the IPC file
}

}  // namespace
}  // namespace vorl
