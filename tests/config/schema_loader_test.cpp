/*
 * Tests loading JSON schema documents into a SchemaRegistry from bytes, from files and through an
 * environment variable, and into a bare SchemaCatalog. Each test gets its own RuntimeTuning and a
 * registry built on it; state() records every id and name, both next ids and the byte size, so a
 * refused load can be checked to leave all of it unchanged. Refusals fall in two groups: malformed
 * or mis-shaped JSON yields the unpack "schema json" error, while order, vocabulary and reference
 * problems yield bad_arg. Further tests cover fixed ids chosen by identifier, rollback, and the
 * bounds on budget, nesting depth and input size.
 */
#include "config/schema_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/schema_registry.h"

namespace vorl {
namespace {

// Directory of the JSON fixture files, given as a macro when the tests are built.
const std::string kFixtures = VORLNET_TEST_FIXTURES;

// Errors the loader is expected to return: kSchemaJson for JSON that does not parse or has the
// wrong shape, the other two for the input-size and budget limits.
const auto kSchemaJson = TelemetryError::unpack("schema json");
const auto kInputTooLarge = TelemetryError::packet_too_large("Schema JSON exceeds bounded input size");
const auto kOverBudget = TelemetryError::packet_too_large("Schema exceeds maximum shared queue budget");

// One type entry with the given extra fields.
std::string type_doc(const std::string& fields, const std::string& name = "T",
                     const std::string& endpoints = R"(["VORLNET_ERROR"])") {
  // Builds a document with one Data type named `name` whose element is dynamic UInt8; non-empty
  // `fields` are appended after its endpoint list, so type_doc(R"("priority": 1)") ends in
  // "endpoints": ["VORLNET_ERROR"], "priority": 1}]}.
  return R"({"endpoints": [], "types": [{"name": ")" + name +
         R"(", "class": "Data", "element": {"kind": "Dynamic", "data_type": "UInt8"}, "endpoints": )" + endpoints +
         (fields.empty() ? "" : ", " + fields) + "}]}";
}

// Builds the same single-type document with only the element varied and an empty endpoint list.
std::string type_doc_with_element(const std::string& element) {
  return R"({"endpoints": [], "types": [{"name": "T", "class": "Data", "element": )" + element +
         R"(, "endpoints": []}]}")";
}

// Copies the ids into a vector so EXPECT_EQ can compare and print them.
std::vector<uint32_t> list(const SharedArray<uint32_t>& a) { return {a.begin(), a.end()}; }

class SchemaLoaderTest : public ::testing::Test {
 protected:
  // Everything a failed load must leave exactly as it was.
  struct State {
    // Pairs of id and name in the order the snapshot lists them, so a changed order also counts as
    // a change.
    std::vector<std::pair<uint32_t, std::string>> endpoints;
    std::vector<std::pair<uint32_t, std::string>> types;
    uint32_t next_endpoint;
    uint32_t next_type;
    // Total bytes the registry counts, so a rollback that leaves even one stray byte is caught.
    uint64_t bytes;
    bool operator==(const State&) const = default;
  };
  State state() const {
    State s{{}, {}, registry.next_endpoint_id(), registry.next_data_type_id(), registry.byte_size()};
    const SchemaSnapshot snapshot = registry.endpoint_snapshot();
    for (const auto& e : snapshot.endpoints) s.endpoints.emplace_back(e.id, e.name.str());
    for (const auto& t : snapshot.data_types) s.types.emplace_back(t.id, t.name.str());
    return s;
  }
  // Byte loads go through the registry's own entry point, the same one that the file loads are
  // compared against below.
  Result<void> load(const std::string& doc) { return registry.register_schema_json_bytes(doc); }

  // Declared before registry, which is built from it, so tuning is constructed first.
  RuntimeTuning tuning;
  SchemaRegistry registry{tuning};
};

TEST_F(SchemaLoaderTest, FullDocumentInBothForms) {
  std::ifstream file(kFixtures + "/full_schema.json");
  const std::string doc((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The streamed message calls load a second time, and only when the assertion fails, to show the
  // error text.
  ASSERT_TRUE(load(doc).ok()) << load(doc).error().debug_string();

  const auto endpoint = [&](uint32_t id) { return registry.find_endpoint(id).value(); };
  EXPECT_EQ(endpoint(101).name, "RADIO_LINK");
  EXPECT_EQ(endpoint(101).description, "900 MHz radio");
  EXPECT_FALSE(endpoint(101).link_local_only);
  EXPECT_EQ(endpoint(100).name, "SdCard");
  EXPECT_EQ(endpoint(100).description, "flight log");
  EXPECT_TRUE(endpoint(100).link_local_only);
  // Entries 203 to 205 are allocated in turn, starting from a fresh registry's next endpoint id of
  // 203.
  EXPECT_EQ(endpoint(203).name, "GROUND_STATION");
  EXPECT_FALSE(endpoint(203).link_local_only);
  EXPECT_EQ(endpoint(204).name, "SOFTWARE_BUS_LOCAL");
  EXPECT_TRUE(endpoint(204).link_local_only);  // "Never"
  EXPECT_EQ(endpoint(205).name, "TELEMETRY_SINK");
  EXPECT_FALSE(endpoint(205).link_local_only);  // "never" has no effect

  const DataTypeInfo gps = registry.find_data_type(100).value();
  EXPECT_EQ(gps.name, "GPS_FIX");
  EXPECT_EQ(gps.shape, PacketShape::static_of(MessageDataType::Float64, 3));
  EXPECT_EQ(list(gps.endpoints), (std::vector<uint32_t>{101, 203}));
  EXPECT_EQ(gps.reliable, ReliableMode::Ordered);
  EXPECT_EQ(gps.priority, 10);
  EXPECT_EQ(gps.e2e_encryption, E2eEncryptionPolicy::PreferOn);
  // Three Float64 elements at 8 bytes each give a fixed size of 24.
  EXPECT_EQ(gps.fixed_size, 24u);

  const DataTypeInfo imu = registry.find_data_type(101).value();
  EXPECT_EQ(imu.name, "IMU");
  EXPECT_EQ(imu.description, "inertial");
  EXPECT_EQ(imu.shape, PacketShape::static_of(MessageDataType::Int16, 6, MessageClass::Warning));
  EXPECT_EQ(list(imu.endpoints), std::vector<uint32_t>{100});
  EXPECT_EQ(imu.reliable, ReliableMode::Unordered);
  EXPECT_EQ(imu.priority, 200);
  EXPECT_EQ(imu.e2e_encryption, E2eEncryptionPolicy::RequireOn);

  const DataTypeInfo log = registry.find_data_type(102).value();
  EXPECT_EQ(log.name, "LOG_LINE");
  EXPECT_EQ(log.shape, PacketShape::dynamic_of(MessageDataType::String, MessageClass::Error));
  EXPECT_TRUE(log.endpoints.empty());
  EXPECT_EQ(log.reliable, ReliableMode::None);
  EXPECT_EQ(log.priority, 0);
  EXPECT_EQ(log.e2e_encryption, E2eEncryptionPolicy::PreferOff);

  const DataTypeInfo status = registry.find_data_type(103).value();
  EXPECT_EQ(status.shape, PacketShape::static_of(MessageDataType::UInt32, 1));  // null count is 1
  // The endpoint list keeps both its order and its repeats, so 203 appears twice.
  EXPECT_EQ(list(status.endpoints), (std::vector<uint32_t>{203, 204, 203}));

  // Each next id is one past the highest id now in use: 205 gives 206 and 103 gives 104.
  EXPECT_EQ(registry.next_endpoint_id(), 206u);
  EXPECT_EQ(registry.next_data_type_id(), 104u);
}

TEST_F(SchemaLoaderTest, EveryVocabularyWord) {
  // Each spelling the loader accepts for an encryption policy, mapped to the policy it yields.
  const std::vector<std::pair<std::string, E2eEncryptionPolicy>> policies = {
      {"off", E2eEncryptionPolicy::PreferOff},       {"false", E2eEncryptionPolicy::PreferOff},
      {"PreferOff", E2eEncryptionPolicy::PreferOff}, {"prefer_off", E2eEncryptionPolicy::PreferOff},
      {"true", E2eEncryptionPolicy::PreferOn},       {"PreferOn", E2eEncryptionPolicy::PreferOn},
      {"prefer_on", E2eEncryptionPolicy::PreferOn},  {"preferred", E2eEncryptionPolicy::PreferOn},
      {"required", E2eEncryptionPolicy::RequireOn},  {"RequireOn", E2eEncryptionPolicy::RequireOn},
      {"require_on", E2eEncryptionPolicy::RequireOn}};
  int n = 0;
  // Each call gets a fresh name T0, T1 and so on, so every load adds a new type whose fields can
  // be read back by name.
  const auto load_type = [&](const std::string& fields) {
    const std::string name = "T" + std::to_string(n++);
    EXPECT_TRUE(load(type_doc(fields, name)).ok()) << fields;
    return registry.data_type_info_by_name(name).value();
  };
  for (const auto& [word, policy] : policies) {
    EXPECT_EQ(load_type(R"("e2e_encryption": ")" + word + '"').e2e_encryption, policy) << word;
  }
  // From the cases below: an explicit Ordered or Unordered mode wins over the reliable flag, while
  // reliable true lifts a None or null mode to Ordered.
  const std::vector<std::pair<std::string, ReliableMode>> modes = {
      {R"("reliable_mode": "None")", ReliableMode::None},
      {R"("reliable_mode": "None", "reliable": true)", ReliableMode::Ordered},
      {R"("reliable_mode": null, "reliable": true)", ReliableMode::Ordered},
      {R"("reliable_mode": "Ordered", "reliable": false)", ReliableMode::Ordered},
      {R"("reliable_mode": "Unordered", "reliable": false)", ReliableMode::Unordered},
      {R"("reliable_mode": "Unordered", "reliable": true)", ReliableMode::Unordered},
      {R"("reliable": null)", ReliableMode::None}};
  for (const auto& [fields, mode] : modes) EXPECT_EQ(load_type(fields).reliable, mode) << fields;

  for (const auto& [word, cls] : std::vector<std::pair<std::string, MessageClass>>{
           {"Data", MessageClass::Data}, {"Error", MessageClass::Error}, {"Warning", MessageClass::Warning}}) {
    const std::string name = "C" + word;
    // Class words are case sensitive, and "data" in lower case is refused below; the element here
    // uses the array form of kind and data type.
    const std::string doc = R"({"endpoints": [], "types": [{"name": ")" + name + R"(", "class": ")" + word +
                            R"(", "element": ["Dynamic", "Bool"], "endpoints": []}]})";
    ASSERT_TRUE(load(doc).ok()) << word;
    EXPECT_EQ(registry.data_type_info_by_name(name)->shape.message_class, cls);
  }
  // Every data type name that message_data_type_name returns is accepted in the static array form
  // with a count of 2.
  for (uint8_t k = 0; k < kMessageDataTypeCount; ++k) {
    const auto kind = static_cast<MessageDataType>(k);
    const std::string name = "K" + std::to_string(k);
    const std::string doc = R"({"endpoints": [], "types": [{"name": ")" + name +
                            R"(", "class": "Data", "element": ["Static", ")" +
                            std::string(message_data_type_name(kind)) + R"(", 2], "endpoints": []}]})";
    ASSERT_TRUE(load(doc).ok()) << message_data_type_name(kind);
    EXPECT_EQ(registry.data_type_info_by_name(name)->shape, PacketShape::static_of(kind, 2));
  }
  // A null priority reads as 0, 255 is the largest allowed and -0 is taken as 0, while -1, 256 and
  // non-integers are refused below.
  EXPECT_EQ(load_type(R"("priority": null)").priority, 0);
  EXPECT_EQ(load_type(R"("priority": 255)").priority, 255);
  EXPECT_EQ(load_type(R"("priority": -0)").priority, 0);
}

// One document that must fail, with the exact error it must fail with.
struct Refusal {
  std::string what;
  std::string doc;
  TelemetryError error;
};

TEST_F(SchemaLoaderTest, RefusalsWithTheirErrors) {
  const std::string ep = R"({"name": "E"})";
  // Structural faults, including duplicate keys, comments, trailing text and invalid UTF-8, fail
  // while parsing; types listed before or without endpoints fail with bad_arg instead.
  const std::vector<Refusal> refusals = {
      {"endpoints without types", R"({"endpoints": [)" + ep + "]}", kSchemaJson},
      {"empty object", "{}", kSchemaJson},
      {"types before endpoints", R"({"types": [], "endpoints": []})", TelemetryError::bad_arg()},
      {"types only", R"({"types": []})", TelemetryError::bad_arg()},
      {"top-level array", "[]", kSchemaJson},
      {"top-level string", R"("schema")", kSchemaJson},
      {"empty input", "", kSchemaJson},
      {"only whitespace", " \n\t\r ", kSchemaJson},
      {"trailing text", R"({"endpoints": [], "types": []} x)", kSchemaJson},
      {"two documents", R"({"endpoints": [], "types": []} {})", kSchemaJson},
      {"cut short", R"({"endpoints": [], "types": [)", kSchemaJson},
      {"endpoints not an array", R"({"endpoints": {}, "types": []})", kSchemaJson},
      {"types not an array", R"({"endpoints": [], "types": 5})", kSchemaJson},
      {"scalar entry", R"({"endpoints": ["E"], "types": []})", kSchemaJson},
      {"comment in document", R"({"endpoints": [], /* no */ "types": []})", kSchemaJson},
      {"invalid UTF-8 in a name", "{\"endpoints\": [{\"name\": \"\xff\"}], \"types\": []}", kSchemaJson},
      // endpoint entries
      {"endpoint without name", R"({"endpoints": [{"description": "d"}], "types": []})", kSchemaJson},
      {"endpoint name null", R"({"endpoints": [{"name": null}], "types": []})", kSchemaJson},
      {"endpoint name twice", R"({"endpoints": [{"name": "A", "name": "B"}], "types": []})", kSchemaJson},
      {"description and doc", R"({"endpoints": [{"name": "A", "description": "x", "doc": "y"}], "types": []})",
       kSchemaJson},
      {"link_local_only as a word", R"({"endpoints": [{"name": "A", "link_local_only": "yes"}], "types": []})",
       kSchemaJson},
      {"endpoint array too short", R"({"endpoints": [["A"]], "types": []})", kSchemaJson},
      {"endpoint array too long", R"({"endpoints": [["A", "B", null, false, null, 1]], "types": []})", kSchemaJson},
      // type entries
      {"type without class",
       R"({"endpoints": [], "types": [{"name": "T", "element": ["Dynamic", "UInt8"], "endpoints": []}]})", kSchemaJson},
      {"type without element", R"({"endpoints": [], "types": [{"name": "T", "class": "Data", "endpoints": []}]})",
       kSchemaJson},
      {"type without endpoints",
       R"({"endpoints": [], "types": [{"name": "T", "class": "Data", "element": ["Dynamic", "UInt8"]}]})", kSchemaJson},
      {"endpoint list with a number", type_doc("", "T", "[202]"), kSchemaJson},
      {"endpoint list as text", type_doc("", "T", R"("VORLNET_ERROR")"), kSchemaJson},
      {"endpoints twice", type_doc(R"("endpoints": [])"), kSchemaJson},
      {"type array too short", R"({"endpoints": [], "types": [[null, "T", null, "Data", ["Dynamic", "UInt8"]]]})",
       kSchemaJson},
      {"type array too long",
       R"({"endpoints": [], "types": [[null, "T", null, "Data", ["Dynamic", "UInt8"], [], false, null, 0, null, 1]]})",
       kSchemaJson},
      {"priority 256", type_doc(R"("priority": 256)"), kSchemaJson},
      {"priority -1", type_doc(R"("priority": -1)"), kSchemaJson},
      {"priority 1.5", type_doc(R"("priority": 1.5)"), kSchemaJson},
      {"priority 2.0", type_doc(R"("priority": 2.0)"), kSchemaJson},
      {"priority 1e1", type_doc(R"("priority": 1e1)"), kSchemaJson},
      {"priority as text", type_doc(R"("priority": "1")"), kSchemaJson},
      {"reliable as text", type_doc(R"("reliable": "true")"), kSchemaJson},
      {"e2e as JSON true", type_doc(R"("e2e_encryption": true)"), kSchemaJson},
      {"static in lower case", type_doc_with_element(R"({"kind": "static", "data_type": "UInt8"})"), kSchemaJson},
      {"element without kind", type_doc_with_element(R"({"data_type": "UInt8"})"), kSchemaJson},
      {"element without data_type", type_doc_with_element(R"({"kind": "Dynamic"})"), kSchemaJson},
      {"element kind twice", type_doc_with_element(R"({"kind": "Dynamic", "kind": "Dynamic", "data_type": "UInt8"})"),
       kSchemaJson},
      {"static count twice",
       type_doc_with_element(R"({"kind": "Static", "count": 1, "count": 2, "data_type": "UInt8"})"), kSchemaJson},
      {"count -1", type_doc_with_element(R"({"kind": "Static", "data_type": "UInt8", "count": -1})"), kSchemaJson},
      {"count 1.0", type_doc_with_element(R"({"kind": "Static", "data_type": "UInt8", "count": 1.0})"), kSchemaJson},
      {"count 2^64",
       type_doc_with_element(R"({"kind": "Static", "data_type": "UInt8", "count": 18446744073709551616})"),
       kSchemaJson},
      {"static array of two", type_doc_with_element(R"(["Static", "UInt8"])"), kSchemaJson},
      {"dynamic array of three", type_doc_with_element(R"(["Dynamic", "UInt8", 1])"), kSchemaJson},
      {"element as text", type_doc_with_element(R"("Dynamic")"), kSchemaJson},
      // vocabulary and references: the registry refuses these
      {"class in lower case",
       R"({"endpoints": [], "types": [{"name": "T", "class": "data", "element": ["Dynamic", "UInt8"], "endpoints": []}]})",
       TelemetryError::bad_arg()},
      {"data_type in lower case", type_doc_with_element(R"(["Dynamic", "uint8"])"), TelemetryError::bad_arg()},
      {"reliable_mode none", type_doc(R"("reliable_mode": "none")"), TelemetryError::bad_arg()},
      {"e2e word on", type_doc(R"("e2e_encryption": "on")"), TelemetryError::bad_arg()},
      {"unresolved endpoint name", type_doc("", "T", R"(["VORLNET_ERROR", "NOWHERE"])"), TelemetryError::bad_arg()},
      {"endpoint id conflict",
       R"({"endpoints": [{"identifier": "Radio", "name": "A"}, {"identifier": "Radio", "name": "B"}], "types": []})",
       TelemetryError::bad_arg()},
      {"endpoint name of a built-in", R"({"endpoints": [{"name": "VORLNET_ERROR"}], "types": []})",
       TelemetryError::bad_arg()},
  };
  // One snapshot serves every case, so a refusal that left anything behind would also break the
  // check for every later case.
  const State before = state();
  for (const auto& r : refusals) {
    const Result<void> result = load(r.doc);
    ASSERT_FALSE(result.ok()) << r.what;
    EXPECT_EQ(result.error(), r.error) << r.what << ": " << result.error().debug_string();
    EXPECT_EQ(state(), before) << r.what;
  }
}

TEST_F(SchemaLoaderTest, EmptyListsChangeNothing) {
  const State before = state();
  EXPECT_TRUE(load(R"({"endpoints": [], "types": []})").ok());
  // A key other than endpoints or types is ignored, even when it holds a types key of its own.
  EXPECT_TRUE(load(R"({"endpoints": [], "other": {"types": 1}, "types": []})").ok());
  EXPECT_EQ(state(), before);
}

TEST_F(SchemaLoaderTest, UnresolvedNameIsCheckedBeforeBudgetAndVocabulary) {
  // The 200000-byte name would exceed the budget and the class and data type words are unknown,
  // yet the error is bad_arg for the missing endpoint, not the budget error.
  const std::string huge_name(200000, 'N');
  const std::string doc = R"({"endpoints": [], "types": [{"name": ")" + huge_name +
                          R"(", "class": "nonsense", "element": ["Dynamic", "bad"], "endpoints": ["NOWHERE"]}]})";
  EXPECT_EQ(load(doc).error(), TelemetryError::bad_arg());
}

TEST_F(SchemaLoaderTest, FailedLoadRemovesWhatItAddedAndRestoresNextIds) {
  ASSERT_TRUE(registry.register_endpoint({.id = 300, .name = "KEPT", .description = "d"}).ok());
  const uint32_t kept_endpoints[] = {300};
  ASSERT_TRUE(registry.register_data_type({.id = 150, .name = "KEPT_TYPE", .endpoints = kept_endpoints}).ok());
  const State before = state();
  // Re-registers both existing entries unchanged, adds new ones, then fails.
  const std::string doc = R"({
    "endpoints": [
      {"name": "KEPT", "description": "d", "identifier": "x"},
      {"name": "NEW_A"}, {"identifier": "SoftwareBus", "name": "NEW_B"}
    ],
    "types": [
      {"identifier": "GpsData", "name": "NEW_T", "class": "Data", "element": ["Dynamic", "UInt8"], "endpoints": ["x", "NEW_A"]},
      {"name": "NEW_U", "class": "Data", "element": ["Dynamic", "UInt8"], "endpoints": ["NEW_B"]},
      {"name": "BROKEN", "class": "Data", "element": ["Dynamic", "UInt8"], "endpoints": ["NOWHERE"]}
    ]})";
  // Identifier x names KEPT only inside this document, which is how NEW_T refers to it; the
  // unresolved NOWHERE in BROKEN fails the whole load.
  EXPECT_EQ(load(doc).error(), TelemetryError::bad_arg());
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(registry.endpoint_exists(300));  // pre-existing entries stay
  EXPECT_TRUE(registry.data_type_exists(150));
}

TEST_F(SchemaLoaderTest, FixedIdsByIdentifier) {
  // Radio has no identifier yet gets 101 from its name, SdCard given as identifier puts CARD at
  // 100, and lower-case radio matches nothing fixed and is allocated 203.
  ASSERT_TRUE(load(R"({"endpoints": [{"name": "Radio"}, {"identifier": "SdCard", "name": "CARD"}, {"name": "radio"}],
                       "types": []})")
                  .ok());
  EXPECT_EQ(registry.endpoint_info(101).name, "Radio");
  EXPECT_EQ(registry.endpoint_info(100).name, "CARD");
  EXPECT_EQ(registry.endpoint_info_by_name("radio")->id, 203u);  // case matters
}

TEST_F(SchemaLoaderTest, FixedIdClashesWithAllocatedIdAndUndoesTheLoad) {
  const State before = state();
  const std::string doc = R"({"endpoints": [], "types": [
      {"identifier": "GpsData", "name": "A", "class": "Data", "element": ["Dynamic", "UInt8"], "endpoints": []},
      {"identifier": "Free", "name": "B", "class": "Data", "element": ["Dynamic", "UInt8"], "endpoints": []},
      {"identifier": "ImuData", "name": "C", "class": "Data", "element": ["Dynamic", "UInt8"], "endpoints": []}]})";
  // A's identifier fixes its id and B, whose identifier fixes nothing, gets an allocated one; C's
  // fixed id then collides with an id already taken in this load, and the refusal removes A and B
  // as well.
  EXPECT_EQ(load(doc).error(), TelemetryError::bad_arg());
  EXPECT_EQ(state(), before);
}

TEST_F(SchemaLoaderTest, IdentifiersAreKnownOnlyWithinTheirDocument) {
  ASSERT_TRUE(load(R"({"endpoints": [{"identifier": "cam", "name": "CAMERA"}],
                       "types": [{"name": "FRAME", "class": "Data", "element": ["Dynamic", "UInt8"], "endpoints": ["cam", "CAMERA"]}]})")
                  .ok());
  // Both cam and CAMERA resolve to the newly allocated 203.
  EXPECT_EQ(list(registry.data_type_info_by_name("FRAME")->endpoints), (std::vector<uint32_t>{203, 203}));
  // A later document cannot use the identifier cam, only the registered name CAMERA.
  EXPECT_EQ(load(type_doc("", "LATER", R"(["cam"])")).error(), TelemetryError::bad_arg());
  EXPECT_TRUE(load(type_doc("", "LATER", R"(["CAMERA"])")).ok());
}

TEST_F(SchemaLoaderTest, SecondEndpointsListAfterTypesIsRegistered) {
  // Only the first endpoints list must precede types; a second list after types is still read and
  // registered.
  ASSERT_TRUE(load(R"({"endpoints": [{"name": "A"}], "types": [], "endpoints": [{"name": "B"}]})").ok());
  EXPECT_TRUE(registry.endpoint_info_by_name("B").has_value());
}

TEST_F(SchemaLoaderTest, HostLoadsKeepDeclaredLinkLocalFlags) {
  // An endpoint is placed at 150 before the IPC fixture is loaded; a file load through the
  // registry leaves IPC_PEER's link_local_only as the file declares it.
  ASSERT_TRUE(registry.register_endpoint({.id = 150, .name = "FIELD_RADIO"}).ok());
  ASSERT_TRUE(registry.register_schema_json_file(kFixtures + "/ipc_schema.json").ok());
  EXPECT_FALSE(registry.endpoint_info_by_name("IPC_PEER")->link_local_only);
}

TEST_F(SchemaLoaderTest, LinkLocalAllMarksEveryEndpoint) {
  SchemaCatalog catalog = SchemaCatalog::with_builtins();
  // The final argument of true marks every loaded endpoint link-local, overriding the false that A
  // declares.
  ASSERT_TRUE(
      load_schema_json_bytes(catalog, R"({"endpoints": [{"name": "A", "link_local_only": false}], "types": []})", true)
          .ok());
  EXPECT_TRUE(catalog.find_endpoint_by_name("A")->link_local_only);
}

TEST_F(SchemaLoaderTest, BudgetBoundsTheLoad) {
  // Each endpoint counts 48 + name + identifier bytes; the built-ins already use about 2.3 kB.
  std::string doc = R"({"endpoints": [)";
  for (int i = 0; i < 120; ++i) {
    if (i) doc += ',';
    // Each name is E, up to three digits and 800 x's, about 850 counted bytes per entry, so 120
    // entries come to roughly 102 kB.
    doc += R"({"name": "E)" + std::to_string(i) + std::string(800, 'x') + R"("})";
  }
  doc += R"(], "types": []})";
  const State before = state();
  EXPECT_EQ(load(doc).error(), kOverBudget);
  EXPECT_EQ(state(), before);
}

TEST_F(SchemaLoaderTest, NestingIsBoundedAt127Levels) {
  // Builds a document with the given number of nested empty arrays under an unknown key.
  const auto nested = [](int arrays) {
    return R"({"endpoints": [], "types": [], "deep": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(load(nested(126)).ok());  // 127 levels with the top-level object
  EXPECT_EQ(load(nested(127)).error(), kSchemaJson);
  // A hundred thousand levels fail with the same parse error as 128 levels do.
  EXPECT_EQ(load(nested(100000)).error(), kSchemaJson);
}

std::string padded_document(size_t size) {
  std::string doc = R"({"endpoints": [], "types": []})";
  // `size` must be at least the base document's length, or the unsigned subtraction wraps; the
  // padding is whitespace, which the parser skips.
  doc.append(size - doc.size(), ' ');
  return doc;
}

TEST_F(SchemaLoaderTest, InputBoundOnBytes) {
  // 819200 bytes, which is 800 times 1024, is accepted and one byte more is refused with
  // kInputTooLarge, so the bound is inclusive.
  EXPECT_TRUE(load(padded_document(819200)).ok());
  EXPECT_EQ(load(padded_document(819201)).error(), kInputTooLarge);
}

class SchemaFileTest : public SchemaLoaderTest {
 protected:
  void SetUp() override {
    // The process id and test name make the directory unique per test and per run, and TearDown
    // removes it with everything written inside.
    dir_ = std::filesystem::temp_directory_path() / ("vorlnet_schema_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& contents) {
    const auto path = dir_ / name;
    // Binary mode writes the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(SchemaFileTest, LoadsAFixtureFile) {
  ASSERT_TRUE(registry.register_schema_json_file(kFixtures + "/full_schema.json").ok());
  // Type 100 from the fixture is present after a file load, just as after the byte load.
  EXPECT_EQ(registry.data_type_info(100).name, "GPS_FIX");
}

TEST_F(SchemaFileTest, FileErrors) {
  const State before = state();
  // Each kind of bad path gives the same io error: a missing file, a directory, a path with an
  // embedded NUL, and a FIFO with no writer.
  EXPECT_EQ(registry.register_schema_json_file((dir_ / "missing.json").string()).error(),
            TelemetryError::io("schema json file"));
  EXPECT_EQ(registry.register_schema_json_file(dir_.string()).error(), TelemetryError::io("schema json file"));
  EXPECT_EQ(registry.register_schema_json_file(std::string("a\0b", 3)).error(), TelemetryError::io("schema json file"));
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(registry.register_schema_json_file(fifo).error(), TelemetryError::io("schema json file"));  // no hang
  // A readable file holding invalid JSON fails with the parse error, not the io error.
  EXPECT_EQ(registry.register_schema_json_file(write("bad.json", "{")).error(), kSchemaJson);
  EXPECT_EQ(state(), before);
}

TEST_F(SchemaFileTest, InputBoundOnFiles) {
  EXPECT_TRUE(registry.register_schema_json_file(write("max.json", padded_document(819200))).ok());
  EXPECT_EQ(registry.register_schema_json_file(write("over.json", padded_document(819201))).error(), kInputTooLarge);
}

TEST_F(SchemaFileTest, FileReadsBehaveLikeByteLoads) {
  // Types before endpoints, a non-integer priority and a missing types list must each fail the
  // same way whether read from bytes or from a file.
  const std::string docs[] = {R"({"types": [], "endpoints": []})", type_doc(R"("priority": 2.0)"),
                              R"({"endpoints": [{"name": "A"}]})"};
  int n = 0;
  for (const std::string& doc : docs) {
    const auto from_bytes = load(doc);
    const auto from_file = registry.register_schema_json_file(write("d" + std::to_string(n++) + ".json", doc));
    ASSERT_FALSE(from_bytes.ok());
    ASSERT_FALSE(from_file.ok());
    EXPECT_EQ(from_bytes.error(), from_file.error()) << doc;
  }
}

TEST_F(SchemaFileTest, EnvironmentVariableMustNameAPath) {
  SchemaCatalog catalog = SchemaCatalog::with_builtins();
  ::unsetenv("VORLNET_TEST_SCHEMA");
  // An unset variable and one holding raw high bytes both give the same path error.
  EXPECT_EQ(load_schema_from_env(catalog, "VORLNET_TEST_SCHEMA", false).error(),
            TelemetryError::io("schema json path"));
  ::setenv("VORLNET_TEST_SCHEMA", "\xff\xfe", 1);
  EXPECT_EQ(load_schema_from_env(catalog, "VORLNET_TEST_SCHEMA", false).error(),
            TelemetryError::io("schema json path"));
  ::setenv("VORLNET_TEST_SCHEMA", (kFixtures + "/static_schema.json").c_str(), 1);
  EXPECT_TRUE(load_schema_from_env(catalog, "VORLNET_TEST_SCHEMA", false).ok());
  // The catalog now holds the static fixture's endpoint at 101.
  EXPECT_EQ(catalog.find_endpoint(101)->name, "FIELD_RADIO");
  ::unsetenv("VORLNET_TEST_SCHEMA");
}

}  // namespace
}  // namespace vorl
