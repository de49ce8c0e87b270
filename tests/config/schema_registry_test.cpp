/*
 * Exercises SchemaRegistry through a fixture that builds one registry over a default
 * RuntimeTuning, so each test starts from the built-in endpoints 200 to 202 and data types 0 to
 * 18. Tests register, look up and remove entries by id and by name. They check the rules the
 * registry keeps: re-registration is accepted only when every field matches, names stay unique
 * within each table, and data types may list only registered endpoints. Removing an endpoint also
 * removes each type that lists it, built-ins cannot be removed, and the next-id counters only
 * rise. Fixed sizes are checked against tuning values read at query time, including saturation on
 * overflow, and a throw inside with_catalog is shown to poison every later call.
 */
#include "config/schema_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/builtin_schema.h"

namespace vorl {
namespace {

// Collects the id field of each record in iteration order, so snapshot tables can be compared as
// plain id lists; the auto parameter lets it serve both endpoint and data type records.
std::vector<uint32_t> ids_of(const auto& records) {
  std::vector<uint32_t> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

// Copies a SharedArray into a vector so EXPECT_EQ can compare endpoint lists and print them on
// failure.
std::vector<uint32_t> list(const SharedArray<uint32_t>& a) { return {a.begin(), a.end()}; }

// Gives each test a fresh registry that holds only the built-ins.
class SchemaRegistryTest : public ::testing::Test {
 protected:
  // Builds the endpoint spec with designated initializers; the result carries either the
  // registered id or the error.
  Result<uint32_t> add_endpoint(uint32_t id, std::string_view name, std::string_view description = "",
                                bool link_local = false) {
    return registry.register_endpoint(
        {.id = id, .name = name, .description = description, .link_local_only = link_local});
  }
  // The default shape is three Float32 elements, giving a fixed size of 3 × 4 = 12 bytes, as
  // LookupByNameIsExact expects; fields not named keep the spec's defaults.
  Result<uint32_t> add_type(uint32_t id, std::string_view name, std::vector<uint32_t> endpoints,
                            PacketShape shape = PacketShape::static_of(MessageDataType::Float32, 3)) {
    return registry.register_data_type({.id = id, .name = name, .shape = shape, .endpoints = endpoints});
  }

  // Declared before registry so it is constructed first. The registry reads these values when
  // sizes are asked for, so a later tuning.set changes fixed_size for types already registered.
  RuntimeTuning tuning;
  SchemaRegistry registry{tuning};
};

TEST_F(SchemaRegistryTest, HoldsExactlyTheBuiltInsWithTheirNextIds) {
  const SchemaSnapshot snapshot = registry.endpoint_snapshot();
  EXPECT_EQ(ids_of(snapshot.endpoints), (std::vector<uint32_t>{200, 201, 202}));
  // The 19 built-in data type ids are 0 through 18 with no gaps, filled in here by iota.
  std::vector<uint32_t> types(19);
  std::iota(types.begin(), types.end(), 0u);
  EXPECT_EQ(ids_of(snapshot.data_types), types);
  EXPECT_EQ(registry.next_endpoint_id(), 203u);
  // The data type counter starts at 100 even though the highest built-in is 18, while the endpoint
  // counter is one past 202.
  EXPECT_EQ(registry.next_data_type_id(), 100u);
  EXPECT_EQ(registry.endpoint_info(202).name, "VORLNET_ERROR");
  EXPECT_EQ(registry.endpoint_info(200).name, "VORLNET_TIME_SYNC");
  EXPECT_EQ(registry.endpoint_info(201).name, "VORLNET_DISCOVERY");
}

// One expected built-in data type. fixed_size is 0 for dynamic shapes and element size times count
// for static ones, e.g. UInt64 × 4 = 32.
struct BuiltinTypeRow {
  uint32_t id;
  const char* name;
  PacketShape shape;
  uint32_t endpoint;
  ReliableMode reliable;
  uint8_t priority;
  uint64_t fixed_size;
};

TEST_F(SchemaRegistryTest, BuiltInDataTypesMatchTheirDefinitions) {
  using enum MessageDataType;
  const auto words = [](MessageDataType k, uint64_t n) { return PacketShape::static_of(k, n); };
  const auto bytes = PacketShape::dynamic_of(UInt8);
  const auto O = ReliableMode::Ordered;
  const auto N = ReliableMode::None;
  // Each built-in lists a single endpoint: 202 for the error and reliability types, 200 for time
  // sync and 201 for everything else.
  const std::vector<BuiltinTypeRow> rows = {
      {0, "VORLNET_ERROR", PacketShape::dynamic_of(String, MessageClass::Error), 202, N, 255, 0},
      {1, "VORLNET_RELIABLE_ACK", words(UInt32, 2), 202, N, 250, 8},
      {2, "VORLNET_RELIABLE_PACKET_REQUEST", words(UInt32, 2), 202, N, 250, 8},
      {3, "VORLNET_RELIABLE_PARTIAL_ACK", words(UInt32, 2), 202, N, 250, 8},
      {4, "VORLNET_TIME_SYNC_ANNOUNCE", words(UInt64, 2), 200, N, 245, 16},
      {5, "VORLNET_TIME_SYNC_REQUEST", words(UInt64, 2), 200, N, 245, 16},
      {6, "VORLNET_TIME_SYNC_RESPONSE", words(UInt64, 4), 200, N, 245, 32},
      {7, "VORLNET_DISCOVERY_ANNOUNCE", PacketShape::dynamic_of(UInt32), 201, N, 240, 0},
      {8, "VORLNET_DISCOVERY_TIMESYNC_SOURCES", bytes, 201, N, 240, 0},
      {9, "VORLNET_DISCOVERY_TOPOLOGY", bytes, 201, O, 240, 0},
      {10, "VORLNET_DISCOVERY_SCHEMA", bytes, 201, O, 241, 0},
      {11, "VORLNET_DISCOVERY_TOPOLOGY_REQUEST", bytes, 201, O, 242, 0},
      {12, "VORLNET_DISCOVERY_SCHEMA_REQUEST", bytes, 201, O, 242, 0},
      {13, "VORLNET_MANAGED_VARIABLE_REQUEST", bytes, 201, O, 243, 0},
      {14, "VORLNET_MANAGED_VARIABLE_VALUE", bytes, 201, O, 243, 0},
      {15, "VORLNET_DISCOVERY_LEAVE", bytes, 201, N, 244, 0},
      {16, "VORLNET_DISCOVERY_LINK_CAPABILITIES", bytes, 201, N, 240, 0},
      {17, "VORLNET_DISCOVERY_ADDRESS", bytes, 201, O, 244, 0},
      {18, "VORLNET_P2P_MESSAGE", bytes, 201, O, 246, 0},
  };
  for (const auto& row : rows) {
    const DataTypeInfo info = registry.data_type_info(row.id);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(info.id, row.id);
    EXPECT_EQ(info.name, row.name);
    EXPECT_TRUE(info.description.empty());
    EXPECT_EQ(info.shape, row.shape);
    EXPECT_EQ(list(info.endpoints), std::vector<uint32_t>{row.endpoint});
    EXPECT_EQ(info.reliable, row.reliable);
    EXPECT_EQ(info.priority, row.priority);
    EXPECT_EQ(info.e2e_encryption, E2eEncryptionPolicy::PreferOff);
    EXPECT_EQ(info.fixed_size, row.fixed_size);
    EXPECT_EQ(registry.fixed_size(row.id), row.fixed_size);
    // Only Ordered and None appear among the built-ins, so this checks that Ordered counts as
    // reliable and None does not.
    EXPECT_EQ(registry.data_type_is_reliable(row.id), row.reliable != N);
  }
}

// Lookups of unknown ids return placeholder records instead of failing; only the exists and find
// calls report that the id is absent.
TEST_F(SchemaRegistryTest, UnknownIdsGetTheFallbacks) {
  const DataTypeInfo info = registry.data_type_info(5000);
  EXPECT_EQ(info.name, "UNKNOWN_TYPE");
  EXPECT_EQ(info.shape, PacketShape::dynamic_of(MessageDataType::Binary));
  EXPECT_EQ(info.shape.message_class, MessageClass::Data);
  EXPECT_TRUE(info.endpoints.empty());
  EXPECT_EQ(info.reliable, ReliableMode::None);
  EXPECT_EQ(info.priority, 0);
  EXPECT_EQ(info.e2e_encryption, E2eEncryptionPolicy::PreferOff);
  // The placeholder shape is dynamic, so its fixed size is 0, the same value the dynamic built-ins
  // report.
  EXPECT_EQ(registry.fixed_size(5000), 0u);
  EXPECT_FALSE(registry.data_type_exists(5000));
  EXPECT_FALSE(registry.find_data_type(5000).has_value());
  EXPECT_EQ(registry.data_type_name(5000), "UNKNOWN_TYPE");

  const EndpointInfo endpoint = registry.endpoint_info(99);
  EXPECT_EQ(endpoint.name, "UNKNOWN_ENDPOINT");
  EXPECT_TRUE(endpoint.description.empty());
  EXPECT_FALSE(endpoint.link_local_only);
  EXPECT_FALSE(registry.endpoint_exists(99));
  EXPECT_FALSE(registry.find_endpoint(99).has_value());
  EXPECT_EQ(registry.endpoint_name(99), "UNKNOWN_ENDPOINT");
}

// Static String and Binary shapes take their per-element size from tuning. With the defaults the
// expectations imply 1024 bytes each, so 2 strings give 2048 and 3 binary elements give 3072,
// while NoData is 0 for any count.
TEST_F(SchemaRegistryTest, FixedSizeFollowsTheTuningValues) {
  using enum MessageDataType;
  ASSERT_TRUE(add_type(300, "TEXT2", {}, PacketShape::static_of(String, 2)).ok());
  ASSERT_TRUE(add_type(301, "BLOB3", {}, PacketShape::static_of(Binary, 3)).ok());
  ASSERT_TRUE(add_type(302, "NOTHING", {}, PacketShape::static_of(NoData, 9)).ok());
  EXPECT_EQ(registry.fixed_size(300), 2048u);
  EXPECT_EQ(registry.fixed_size(301), 3072u);
  EXPECT_EQ(registry.fixed_size(302), 0u);

  RuntimeTuningConfig c = tuning.get();
  c.static_string_length = 10;
  c.static_hex_length = 7;
  ASSERT_TRUE(tuning.set(c).ok());
  // After the change, 2 × static_string_length 10 = 20 and 3 × static_hex_length 7 = 21, so Binary
  // elements follow static_hex_length; the fixed_size inside data_type_info is recomputed too.
  EXPECT_EQ(registry.fixed_size(300), 20u);
  EXPECT_EQ(registry.data_type_info(301).fixed_size, 21u);
}

TEST_F(SchemaRegistryTest, FixedSizeSaturatesInsteadOfWrapping) {
  using enum MessageDataType;
  // 2^62 elements of 8 bytes would wrap to 0 and match an empty payload.
  ASSERT_TRUE(add_type(300, "HUGE", {}, PacketShape::static_of(UInt64, 1ull << 62)).ok());
  // 2^62 × 8 bytes = 2^65, which does not fit in 64 bits, so the result clamps to UINT64_MAX.
  EXPECT_EQ(registry.fixed_size(300), UINT64_MAX);
  RuntimeTuningConfig c = tuning.get();
  c.static_string_length = 1ull << 40;
  ASSERT_TRUE(tuning.set(c).ok());
  ASSERT_TRUE(add_type(301, "LONG_TEXT", {}, PacketShape::static_of(String, 1ull << 30)).ok());
  // 2^30 strings × 2^40 bytes = 2^70 also clamps, so the product of count and tuned length is
  // guarded, not only the element size.
  EXPECT_EQ(registry.fixed_size(301), UINT64_MAX);
}

// Endpoint re-registration succeeds only if name, description and link_local_only all match the
// stored entry; any difference, or a name already held by another id, gives bad_arg.
TEST_F(SchemaRegistryTest, EndpointRegistrationConflicts) {
  EXPECT_EQ(*add_endpoint(7, "CAM", "camera"), 7u);
  EXPECT_EQ(*add_endpoint(7, "CAM", "camera"), 7u);  // identical: accepted, unchanged
  EXPECT_EQ(add_endpoint(7, "CAMERA", "camera").error(), TelemetryError::bad_arg());
  EXPECT_EQ(add_endpoint(7, "CAM", "other").error(), TelemetryError::bad_arg());
  EXPECT_EQ(add_endpoint(7, "CAM", "camera", true).error(), TelemetryError::bad_arg());
  // "CAM" already belongs to id 7, so a new id with that name is refused.
  EXPECT_EQ(add_endpoint(8, "CAM").error(), TelemetryError::bad_arg());
  // Built-ins follow the same rule: an identical spec for 202 returns 202, but a new name for it
  // fails.
  EXPECT_EQ(add_endpoint(202, "VORLNET_ERROR").value(), 202u);
  EXPECT_EQ(add_endpoint(202, "MY_ERRORS").error(), TelemetryError::bad_arg());
  // A data type may share a name with an endpoint.
  EXPECT_TRUE(add_type(300, "CAM", {7}).ok());
  // The refused attempts left endpoint 7 as first registered.
  EXPECT_EQ(registry.endpoint_info(7).description, "camera");
}

// Every listed endpoint must exist, names are unique among data types, and re-registration
// requires an identical spec, with the endpoint list compared element by element.
TEST_F(SchemaRegistryTest, DataTypeRegistrationConflicts) {
  ASSERT_TRUE(add_endpoint(7, "CAM").ok());
  EXPECT_EQ(add_type(300, "T", {99}).error(), TelemetryError::bad_arg());  // unregistered endpoint
  // A refused spec leaves no partial entry behind.
  EXPECT_FALSE(registry.data_type_exists(300));
  EXPECT_TRUE(add_type(300, "T", {}).ok());                               // empty list is fine
  EXPECT_EQ(add_type(300, "T", {7}).error(), TelemetryError::bad_arg());  // differs in endpoints
  EXPECT_EQ(add_type(301, "T", {}).error(), TelemetryError::bad_arg());   // name taken
  EXPECT_TRUE(add_type(302, "REPEATS", {7, 7, 202}).ok());                // repeats allowed
  EXPECT_EQ(list(registry.data_type_info(302).endpoints), (std::vector<uint32_t>{7, 7, 202}));
  EXPECT_EQ(add_type(302, "REPEATS", {7, 202, 7}).error(), TelemetryError::bad_arg());  // order matters

  // Every field takes part in the identity test.
  DataTypeSpec base{.id = 310,
                    .name = "FULL",
                    .description = "d",
                    .shape = PacketShape::static_of(MessageDataType::Int16, 4, MessageClass::Warning),
                    .reliable = ReliableMode::Unordered,
                    .priority = 9,
                    .e2e_encryption = E2eEncryptionPolicy::PreferOn};
  ASSERT_TRUE(registry.register_data_type(base).ok());
  EXPECT_TRUE(registry.register_data_type(base).ok());
  // Each captureless lambda alters one field of a copy of base; printing i lets a failure name the
  // field that slipped through the comparison.
  const std::vector<void (*)(DataTypeSpec&)> changes = {
      [](DataTypeSpec& s) { s.name = "OTHER"; },
      [](DataTypeSpec& s) { s.description = "e"; },
      [](DataTypeSpec& s) { s.shape.element_count = 5; },
      [](DataTypeSpec& s) { s.shape.kind = ShapeKind::Dynamic; },
      [](DataTypeSpec& s) { s.shape.element_kind = MessageDataType::UInt16; },
      [](DataTypeSpec& s) { s.shape.message_class = MessageClass::Error; },
      [](DataTypeSpec& s) { s.reliable = ReliableMode::Ordered; },
      [](DataTypeSpec& s) { s.priority = 10; },
      [](DataTypeSpec& s) { s.e2e_encryption = E2eEncryptionPolicy::RequireOn; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    DataTypeSpec changed = base;
    changes[i](changed);
    EXPECT_EQ(registry.register_data_type(changed).error(), TelemetryError::bad_arg()) << "change " << i;
  }
}

// For Dynamic shapes element_count is left out of the identity test, so registering with count 0
// and then 42 both succeed.
TEST_F(SchemaRegistryTest, DynamicShapesIgnoreTheirStoredCount) {
  DataTypeSpec spec{.id = 300, .name = "DYN", .shape = {ShapeKind::Dynamic, 0, MessageDataType::UInt8}};
  ASSERT_TRUE(registry.register_data_type(spec).ok());
  spec.shape.element_count = 42;
  EXPECT_TRUE(registry.register_data_type(spec).ok());
}

// The spec relies on its defaults for reliable, description and e2e_encryption matching built-in 1
// (None, empty, PreferOff), so only the other fields are given.
TEST_F(SchemaRegistryTest, BuiltInsAcceptOnlyIdenticalReRegistration) {
  const uint32_t endpoint = 202;
  DataTypeSpec ack{.id = 1,
                   .name = "VORLNET_RELIABLE_ACK",
                   .shape = PacketShape::static_of(MessageDataType::UInt32, 2),
                   .endpoints = std::span(&endpoint, 1),
                   .priority = 250};
  EXPECT_TRUE(registry.register_data_type(ack).ok());
  // Changing only priority makes the spec differ; the stored built-in keeps 250.
  ack.priority = 249;
  EXPECT_EQ(registry.register_data_type(ack).error(), TelemetryError::bad_arg());
  EXPECT_EQ(registry.data_type_info(1).priority, 250);
}

// The next id is one above the highest id ever inserted: a lower insert (120) or removing the top
// entry (500) leaves it at 501.
TEST_F(SchemaRegistryTest, NextIdsRiseWithInsertsAndNeverFall) {
  ASSERT_TRUE(add_type(500, "T500", {}).ok());
  EXPECT_EQ(registry.next_data_type_id(), 501u);
  ASSERT_TRUE(add_type(120, "T120", {}).ok());
  EXPECT_EQ(registry.next_data_type_id(), 501u);
  EXPECT_TRUE(*registry.remove_data_type(500));
  EXPECT_EQ(registry.next_data_type_id(), 501u);

  ASSERT_TRUE(add_endpoint(250, "E250").ok());
  EXPECT_EQ(registry.next_endpoint_id(), 251u);
  ASSERT_TRUE(add_endpoint(UINT32_MAX, "LAST").ok());
  // At UINT32_MAX the counter stays there instead of wrapping to 0.
  EXPECT_EQ(registry.next_endpoint_id(), UINT32_MAX);
  ASSERT_TRUE(add_type(UINT32_MAX, "LAST", {}).ok());
  EXPECT_EQ(registry.next_data_type_id(), UINT32_MAX);
}

// Whatever the insertion order, snapshots list entries sorted by id, built-ins included.
TEST_F(SchemaRegistryTest, EntriesStayInAscendingIdOrder) {
  for (uint32_t id : {900u, 300u, 600u}) ASSERT_TRUE(add_endpoint(id, "E" + std::to_string(id)).ok());
  for (uint32_t id : {40u, 1000u, 20u}) ASSERT_TRUE(add_type(id, "T" + std::to_string(id), {}).ok());
  const SchemaSnapshot snapshot = registry.endpoint_snapshot();
  EXPECT_EQ(ids_of(snapshot.endpoints), (std::vector<uint32_t>{200, 201, 202, 300, 600, 900}));
  const auto types = ids_of(snapshot.data_types);
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
  EXPECT_EQ(types.back(), 1000u);
}

// Removing an endpoint removes each data type that lists it at any position (300 and 302) and
// keeps the types that do not list it (301).
TEST_F(SchemaRegistryTest, RemovingAnEndpointTakesTheTypesThatNameIt) {
  ASSERT_TRUE(add_endpoint(7, "CAM").ok());
  ASSERT_TRUE(add_type(300, "T300", {7, 202}).ok());
  ASSERT_TRUE(add_type(301, "T301", {202}).ok());
  ASSERT_TRUE(add_type(302, "T302", {202, 7}).ok());
  EXPECT_TRUE(*registry.remove_endpoint(7));
  EXPECT_FALSE(registry.endpoint_exists(7));
  EXPECT_FALSE(registry.data_type_exists(300));
  EXPECT_TRUE(registry.data_type_exists(301));
  EXPECT_FALSE(registry.data_type_exists(302));
  // Removing an absent id yields false rather than an error. The endpoint counter stays at 203
  // because 7 was below it.
  EXPECT_FALSE(*registry.remove_endpoint(7));
  EXPECT_EQ(registry.next_endpoint_id(), 203u);
  // The host may register a removed id again explicitly.
  EXPECT_TRUE(add_endpoint(7, "CAM2").ok());
}

// Built-ins give bad_arg on removal by id or by name; the ids just past them (19 and 203) are
// simply absent and give false.
TEST_F(SchemaRegistryTest, BuiltInsCannotBeRemoved) {
  for (uint32_t id : {200u, 201u, 202u}) EXPECT_EQ(registry.remove_endpoint(id).error(), TelemetryError::bad_arg());
  for (uint32_t id = 0; id <= 18; ++id) EXPECT_EQ(registry.remove_data_type(id).error(), TelemetryError::bad_arg());
  EXPECT_EQ(registry.remove_data_type_by_name("VORLNET_P2P_MESSAGE").error(), TelemetryError::bad_arg());
  EXPECT_EQ(registry.remove_endpoint_by_name("VORLNET_ERROR").error(), TelemetryError::bad_arg());
  EXPECT_FALSE(*registry.remove_data_type(19));
  EXPECT_FALSE(*registry.remove_endpoint(203));
}

// Name removal is case-sensitive; a miss or a second removal returns false.
TEST_F(SchemaRegistryTest, RemovalByName) {
  ASSERT_TRUE(add_endpoint(7, "CAM").ok());
  ASSERT_TRUE(add_type(300, "FRAME", {7}).ok());
  EXPECT_FALSE(*registry.remove_data_type_by_name("frame"));
  EXPECT_TRUE(*registry.remove_data_type_by_name("FRAME"));
  EXPECT_FALSE(*registry.remove_data_type_by_name("FRAME"));
  EXPECT_FALSE(*registry.remove_endpoint_by_name("NOPE"));
  EXPECT_TRUE(*registry.remove_endpoint_by_name("CAM"));
}

// Name lookups are case-sensitive and return the full record, with fixed_size computed as for id
// lookups.
TEST_F(SchemaRegistryTest, LookupByNameIsExact) {
  ASSERT_TRUE(add_endpoint(7, "CAM", "camera", true).ok());
  ASSERT_TRUE(add_type(300, "FRAME", {7}).ok());
  const auto frame = registry.data_type_info_by_name("FRAME");
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->id, 300u);
  EXPECT_EQ(frame->fixed_size, 12u);
  EXPECT_FALSE(registry.data_type_info_by_name("Frame").has_value());
  const auto cam = registry.endpoint_info_by_name("CAM");
  ASSERT_TRUE(cam.has_value());
  EXPECT_EQ(cam->id, 7u);
  EXPECT_TRUE(cam->link_local_only);
  EXPECT_FALSE(registry.endpoint_info_by_name("cam").has_value());
}

// ensure_handler_endpoint registers id N as "ENDPOINT_N" when it is absent and returns the id; an
// id that already exists, built-in or not, is returned with its name unchanged.
TEST_F(SchemaRegistryTest, EnsureHandlerEndpointRegistersOnce) {
  EXPECT_EQ(*registry.ensure_handler_endpoint(42), 42u);
  EXPECT_EQ(registry.endpoint_info(42).name, "ENDPOINT_42");
  EXPECT_EQ(*registry.ensure_handler_endpoint(42), 42u);
  EXPECT_EQ(*registry.ensure_handler_endpoint(202), 202u);
  EXPECT_EQ(registry.endpoint_info(202).name, "VORLNET_ERROR");
  // The generated name may already belong to another id.
  ASSERT_TRUE(add_endpoint(9, "ENDPOINT_43").ok());
  // Id 43 is free, but its generated name is held by 9, so the call fails with bad_arg.
  EXPECT_EQ(registry.ensure_handler_endpoint(43).error(), TelemetryError::bad_arg());
}

// The policy can be changed even on built-in 9, which otherwise refuses a differing spec; an
// unknown id gives invalid_type rather than bad_arg.
TEST_F(SchemaRegistryTest, EncryptionPolicyCanBeSetOnAnyRegisteredType) {
  ASSERT_TRUE(registry.set_e2e_encryption_policy(9, E2eEncryptionPolicy::RequireOn).ok());
  EXPECT_EQ(registry.data_type_info(9).e2e_encryption, E2eEncryptionPolicy::RequireOn);
  EXPECT_EQ(registry.set_e2e_encryption_policy(5000, E2eEncryptionPolicy::PreferOn).error(),
            TelemetryError::invalid_type());
}

// heartbeat_type_id matches only the exact name "HEARTBEAT", so a type named "Heartbeat" is not
// found.
TEST_F(SchemaRegistryTest, HeartbeatTypeIsFoundByItsExactName) {
  EXPECT_FALSE(registry.heartbeat_type_id().has_value());
  ASSERT_TRUE(add_type(300, "Heartbeat", {}).ok());
  EXPECT_FALSE(registry.heartbeat_type_id().has_value());
  ASSERT_TRUE(add_type(301, "HEARTBEAT", {}).ok());
  EXPECT_EQ(registry.heartbeat_type_id(), 301u);
}

// format_endpoint_id returns the registered name, otherwise "DataEndpoint(id)".
TEST_F(SchemaRegistryTest, FormatEndpointId) {
  ASSERT_TRUE(add_endpoint(7, "CAM").ok());
  ASSERT_TRUE(add_endpoint(8, "UNKNOWN_ENDPOINT").ok());
  EXPECT_EQ(registry.format_endpoint_id(202), "VORLNET_ERROR");
  EXPECT_EQ(registry.format_endpoint_id(200), "VORLNET_TIME_SYNC");
  EXPECT_EQ(registry.format_endpoint_id(201), "VORLNET_DISCOVERY");
  EXPECT_EQ(registry.format_endpoint_id(7), "CAM");
  EXPECT_EQ(registry.format_endpoint_id(55), "DataEndpoint(55)");
  // An endpoint registered under the name "UNKNOWN_ENDPOINT" is formatted like an unknown id.
  EXPECT_EQ(registry.format_endpoint_id(8), "DataEndpoint(8)");
}

TEST_F(SchemaRegistryTest, ByteSizeCountsEveryEntry) {
  // Built-ins: endpoints 48 + name each, types 80 + name + 4 per endpoint.
  uint64_t expected = 0;
  // Built-in endpoints have empty descriptions, and each built-in type lists one endpoint, hence
  // the 4.
  for (const auto& e : builtin_endpoints()) expected += 48 + std::string_view(e.name).size();
  for (const auto& t : builtin_data_types()) expected += 80 + std::string_view(t.name).size() + 4;
  EXPECT_EQ(registry.byte_size(), expected);

  ASSERT_TRUE(add_endpoint(7, "CAM", "camera").ok());
  // 48 base + "CAM" 3 + "camera" 6.
  EXPECT_EQ(registry.byte_size(), expected + 48 + 3 + 6);
  ASSERT_TRUE(registry
                  .register_data_type(
                      {.id = 300, .name = "FRAME", .description = "xy", .endpoints = std::vector<uint32_t>{7, 7, 202}})
                  .ok());
  // The type adds 80 + "FRAME" 5 + "xy" 2 + 3 endpoints × 4 = 12, with repeats counted; the 57 is
  // the endpoint from above.
  EXPECT_EQ(registry.byte_size(), expected + 57 + 80 + 5 + 2 + 12);
  ASSERT_TRUE(*registry.remove_endpoint(7));  // cascades to the type
  // The type went with its endpoint, so only the built-ins remain counted.
  EXPECT_EQ(registry.byte_size(), expected);
}

// Only exact kind names parse: no case folding, no trimming and no prefix matching, and the empty
// string fails.
TEST_F(SchemaRegistryTest, ParseMessageDataTypeIsExact) {
  EXPECT_EQ(*parse_message_data_type("UInt128"), MessageDataType::UInt128);
  EXPECT_EQ(*parse_message_data_type("NoData"), MessageDataType::NoData);
  for (const char* word : {"uint128", "UINT128", "Uint128", "UInt128 ", "", "Float"}) {
    EXPECT_EQ(parse_message_data_type(word).error(), TelemetryError::bad_arg()) << word;
  }
  // Every kind's name parses back to the same kind, across all kMessageDataTypeCount values.
  for (uint8_t k = 0; k < kMessageDataTypeCount; ++k) {
    const auto kind = static_cast<MessageDataType>(k);
    EXPECT_EQ(*parse_message_data_type(message_data_type_name(kind)), kind);
  }
}

// Two lookups of the same type return names that share storage, as reported by shares_with.
TEST_F(SchemaRegistryTest, QueriesShareTheStoredTexts) {
  ASSERT_TRUE(add_type(300, "FRAME", {}).ok());
  const DataTypeInfo a = registry.data_type_info(300);
  const DataTypeInfo b = registry.data_type_info(300);
  EXPECT_TRUE(a.name.shares_with(b.name));
}

// A throw from the with_catalog callback reaches the caller and leaves the registry poisoned,
// after which queries, registrations and byte_size all throw InternalFault.
TEST_F(SchemaRegistryTest, PoisonedRegistryIsAnInternalFaultEverywhere) {
  EXPECT_THROW(registry.with_catalog([](SchemaCatalog&) -> int { throw std::runtime_error("loader failed"); }),
               std::runtime_error);
  try {
    registry.data_type_exists(1);
    FAIL() << "expected an internal fault";
  } catch (const InternalFault& fault) {
    EXPECT_STREQ(fault.what(), "schema registry poisoned");
  }
  // The void cast discards a result the call never returns.
  EXPECT_THROW((void)add_endpoint(7, "CAM"), InternalFault);
  EXPECT_THROW(registry.byte_size(), InternalFault);
}

}  // namespace
}  // namespace vorl
