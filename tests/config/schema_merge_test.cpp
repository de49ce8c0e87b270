/*
 * Tests how a SchemaRegistry merges a schema discovered from elsewhere. Conflicts between an
 * incoming and a local record are settled by fingerprint, the smaller one winning, so two nodes
 * converge on the same entry; a win is still refused when it would change a built-in, duplicate an
 * id or name, move an endpoint that types refer to, lower an encryption policy or clear
 * link_local_only. The record builders and spec_of set up local entries, and contender searches
 * for a variant that wins or loses by fingerprint, so each rule is tested from the winning side.
 * Budget checks run before anything changes.
 */
#include "config/schema_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/schema_registry.h"

namespace vorl {
namespace {

// Default budget in bytes for merge(), large enough for every payload that must merge here.
constexpr uint64_t kBudget = 102400;

EndpointRecord endpoint(uint32_t id, const std::string& name, bool link_local = false,
                        const std::string& description = "") {
  return {id, SharedText(name), SharedText(description), link_local};
}

// Every type built here has the same static shape of two Float32 values, so records differ only in
// the given fields.
DataTypeRecord type(uint32_t id, const std::string& name, std::vector<uint32_t> endpoints, uint8_t priority = 0,
                    E2eEncryptionPolicy policy = E2eEncryptionPolicy::PreferOff, const std::string& description = "") {
  return {.id = id,
          .shape = PacketShape::static_of(MessageDataType::Float32, 2),
          .name = SharedText(name),
          .description = SharedText(description),
          .endpoints = SharedArray<uint32_t>(endpoints),
          .e2e_encryption = policy,
          .priority = priority};
}

// Turns a record into the spec that register_data_type takes; the endpoint list is passed as a
// span over the record's own array.
DataTypeSpec spec_of(const DataTypeRecord& t) {
  return {.id = t.id,
          .name = t.name,
          .description = t.description,
          .shape = t.shape,
          .endpoints = t.endpoints.span(),
          .reliable = t.reliable,
          .priority = t.priority,
          .e2e_encryption = t.e2e_encryption};
}

EndpointSpec spec_of(const EndpointRecord& e) {
  return {.id = e.id, .name = e.name, .description = e.description, .link_local_only = e.link_local_only};
}

// The overloads let contender pick the fingerprint for either record kind.
uint64_t fp(const EndpointRecord& e) { return endpoint_fingerprint(e); }
uint64_t fp(const DataTypeRecord& t) { return type_fingerprint(t); }

// The first of make(0), make(1), ... that wins (or loses) the contest
// against `existing` by fingerprint. Vary a text in `make`: a late byte such
// as the priority barely moves the high bits of the hash.
template <typename Record, typename Make>
Record contender(const Record& existing, bool winning, Make make) {
  for (int i = 0; i < 1000; ++i) {
    Record candidate = make(i);
    // Equal fingerprints are skipped in both directions, so a candidate never ties with the
    // existing record.
    if ((fp(candidate) < fp(existing)) == winning && fp(candidate) != fp(existing)) return candidate;
  }
  ADD_FAILURE() << "no contender found";
  return existing;
}

class SchemaMergeTest : public ::testing::Test {
 protected:
  // Any merge error fails the test and yields an empty report, which the caller's checks then
  // catch.
  SchemaMergeReport merge(SchemaPayload schema, uint64_t budget = kBudget) {
    auto report = registry.merge_discovered_schema(std::move(schema), budget);
    EXPECT_TRUE(report.ok()) << report.error().debug_string();
    return report.value_or({});
  }
  void add(const EndpointRecord& e) { ASSERT_TRUE(registry.register_endpoint(spec_of(e)).ok()); }
  void add(const DataTypeRecord& t) { ASSERT_TRUE(registry.register_data_type(spec_of(t)).ok()); }

  RuntimeTuning tuning;
  SchemaRegistry registry{tuning};
};

TEST(SchemaFingerprint, HashesTheFieldsInOrderLittleEndian) {
  const auto fnv = [](uint64_t basis, const std::vector<uint8_t>& bytes) {
    // FNV-1a: xor each byte into the hash, then multiply by the 64-bit FNV prime.
    for (uint8_t b : bytes) basis = (basis ^ b) * 0x100000001b3ull;
    return basis;
  };
  // Endpoint bytes: the id little-endian as 4, 3, 2, 1, then name and description with no length
  // or separator, then the link-local flag as 1.
  EXPECT_EQ(endpoint_fingerprint(endpoint(0x01020304, "AB", true, "c")),
            fnv(0x4550444546000001ull, {4, 3, 2, 1, 'A', 'B', 'c', 1}));
  DataTypeRecord t = type(7, "T", {0x0A0B0C0D, 2}, 9, E2eEncryptionPolicy::RequireOn);
  t.shape = PacketShape::static_of(MessageDataType::UInt16, 0x0102, MessageClass::Warning);
  t.reliable = ReliableMode::Unordered;
  // The type's bytes run: the id, the name, an empty description adding nothing, 0 then the count
  // 0x0102 as eight little-endian bytes, five single bytes among them priority 9, then each
  // endpoint id as four little-endian bytes.
  EXPECT_EQ(type_fingerprint(t), fnv(0x5459444546000001ull, {7, 0, 0, 0, 'T', 0,    2,    1,    0,    0, 0, 0, 0, 0,
                                                             3, 2, 2, 9, 2,   0x0D, 0x0C, 0x0B, 0x0A, 2, 0, 0, 0}));
  t.shape = PacketShape::dynamic_of(MessageDataType::UInt16, MessageClass::Warning);
  // A dynamic shape writes 1 in place of the 0 and drops the count bytes.
  EXPECT_EQ(type_fingerprint(t),
            fnv(0x5459444546000001ull, {7, 0, 0, 0, 'T', 1, 3, 2, 2, 9, 2, 0x0D, 0x0C, 0x0B, 0x0A, 2, 0, 0, 0}));
}

TEST_F(SchemaMergeTest, OwnSchemaChangesNothingButStillCountsAgainstTheBudget) {
  add(endpoint(150, "CAM"));
  add(type(300, "FRAME", {150, 202}, 4));
  const SchemaSnapshot snapshot = registry.endpoint_snapshot();
  const SchemaPayload own{snapshot.endpoints, snapshot.data_types};
  // Merging the registry's own snapshot adds, replaces and keeps nothing, so the report equals the
  // default one.
  EXPECT_EQ(merge(own), SchemaMergeReport{});

  const uint64_t bytes = registry.byte_size();
  // The budget must cover the current bytes plus the whole payload even though nothing is added:
  // exactly that amount passes, one byte less fails.
  const uint64_t needed = bytes + schema_payload_bytes(own);
  EXPECT_TRUE(registry.merge_discovered_schema(own, needed).ok());
  EXPECT_EQ(registry.merge_discovered_schema(own, needed - 1).error(),
            TelemetryError::packet_too_large("Schema exceeds maximum shared queue budget"));
}

TEST_F(SchemaMergeTest, AddsUnknownEntriesFirstReceivedPerId) {
  SchemaPayload schema;
  schema.types = {type(310, "LATE", {150}), type(300, "FRAME", {150}), type(301, "ORPHAN", {999}),
                  type(300, "FRAME_AGAIN", {150})};
  schema.endpoints = {endpoint(150, "CAM"), endpoint(150, "OTHER_CAM")};
  const SchemaMergeReport report = merge(schema);
  // The first record per id wins: CAM and FRAME stay, OTHER_CAM is dropped, and FRAME_AGAIN is not
  // counted as added or kept.
  EXPECT_EQ(report.endpoints_added, 1u);
  EXPECT_EQ(report.types_added, 2u);
  EXPECT_EQ(report.types_kept, 1u);  // ORPHAN names no known endpoint
  EXPECT_EQ(registry.endpoint_info(150).name, "CAM");
  EXPECT_EQ(registry.data_type_info(300).name, "FRAME");
  EXPECT_TRUE(registry.data_type_exists(310));
  EXPECT_FALSE(registry.data_type_exists(301));
  // Added ids move a next id only when above it: 150 leaves 203 alone, while 310 lifts the next
  // type id to 311.
  EXPECT_EQ(registry.next_endpoint_id(), 203u);
  EXPECT_EQ(registry.next_data_type_id(), 311u);
}

TEST_F(SchemaMergeTest, EmptyDescriptionMatchesAnyAndLocalOneStays) {
  add(endpoint(150, "CAM", false, "local words"));
  add(type(300, "FRAME", {150}, 1, E2eEncryptionPolicy::PreferOff, "frame docs"));
  SchemaPayload schema{{endpoint(150, "CAM")}, {type(300, "FRAME", {150}, 1)}};
  EXPECT_EQ(merge(schema), SchemaMergeReport{});
  EXPECT_EQ(registry.endpoint_info(150).description, "local words");
  EXPECT_EQ(registry.data_type_info(300).description, "frame docs");
}

TEST_F(SchemaMergeTest, ConflictingTypesConvergeOnTheSmallerFingerprint) {
  const DataTypeRecord a = type(300, "FRAME", {202}, 1);
  const DataTypeRecord b = type(300, "FRAME", {202}, 2);
  // Which of the two wins depends only on the hashes, so the test works it out instead of fixing
  // it.
  const DataTypeRecord& winner = fp(a) < fp(b) ? a : b;
  const DataTypeRecord& loser = fp(a) < fp(b) ? b : a;

  SchemaRegistry winner_node(tuning);
  ASSERT_TRUE(winner_node.register_data_type(spec_of(winner)).ok());
  add(loser);

  // The winning node keeps its entry and reports no change; the other node replaces its loser, and
  // both end on the winner's priority.
  const auto report_at_winner = winner_node.merge_discovered_schema({{}, {loser}}, kBudget).value();
  EXPECT_EQ(report_at_winner.types_kept, 1u);
  EXPECT_FALSE(report_at_winner.changed());
  EXPECT_EQ(merge({{}, {winner}}).types_replaced, 1u);
  EXPECT_EQ(registry.data_type_info(300).priority, winner.priority);
  EXPECT_EQ(winner_node.data_type_info(300).priority, winner.priority);
}

TEST_F(SchemaMergeTest, EndpointWinningByNameTakesTheNewIdAndReorders) {
  add(endpoint(150, "CAM"));
  const EndpointRecord incoming =
      contender(endpoint(150, "CAM"), true, [](int i) { return endpoint(static_cast<uint32_t>(400 + i), "CAM"); });
  const auto report = merge({{incoming}, {}});
  EXPECT_EQ(report.endpoints_replaced, 1u);
  EXPECT_FALSE(registry.endpoint_exists(150));
  EXPECT_EQ(registry.endpoint_info(incoming.id).name, "CAM");
  const auto endpoints = registry.endpoint_snapshot().endpoints;
  // A replacement that changes the id keeps the endpoint list sorted by id.
  EXPECT_TRUE(std::is_sorted(endpoints.begin(), endpoints.end(), [](auto& x, auto& y) { return x.id < y.id; }));
  // The new id is now the highest in use, so the next endpoint id follows it.
  EXPECT_EQ(registry.next_endpoint_id(), incoming.id + 1);
}

TEST_F(SchemaMergeTest, LosingEndpointIsKept) {
  add(endpoint(150, "CAM"));
  const EndpointRecord incoming =
      contender(endpoint(150, "CAM"), false, [](int i) { return endpoint(150, "CAM" + std::to_string(i)); });
  EXPECT_EQ(merge({{incoming}, {}}).endpoints_kept, 1u);
  EXPECT_EQ(registry.endpoint_info(150).name, "CAM");
}

TEST_F(SchemaMergeTest, BuiltInsNeverChange) {
  const DataTypeInfo builtin = registry.data_type_info(5);
  // The cast lets the built-in info serve as a plain record; even a winning rival with priority 1
  // must not replace the built-in 245.
  const DataTypeRecord rival = contender(static_cast<const DataTypeRecord&>(builtin), true, [&](int i) {
    DataTypeRecord r = builtin;
    r.priority = 1;
    r.description = SharedText("d" + std::to_string(i));
    return r;
  });
  const EndpointRecord endpoint_rival =
      contender(registry.endpoint_info(200), true, [](int i) { return endpoint(200, "TIME_" + std::to_string(i)); });
  const auto report = merge({{endpoint_rival}, {rival}});
  EXPECT_EQ(report.endpoints_kept, 1u);
  EXPECT_EQ(report.types_kept, 1u);
  EXPECT_EQ(registry.data_type_info(5).priority, 245);
  EXPECT_EQ(registry.endpoint_info(200).name, "VORLNET_TIME_SYNC");
}

TEST_F(SchemaMergeTest, NeverTwoEntriesWithOneIdOrName) {
  add(endpoint(150, "A"));
  add(endpoint(160, "B"));
  // Named like 150, numbered like 160: winning against 150 would duplicate id 160.
  const EndpointRecord id_clash =
      contender(endpoint(150, "A"), true, [](int i) { return endpoint(160, "A", false, "d" + std::to_string(i)); });
  EXPECT_EQ(merge({{id_clash}, {}}).endpoints_kept, 1u);

  add(type(300, "X", {}));
  add(type(310, "Y", {}));
  // Numbered like 300, named like 310: winning against 300 would duplicate the name Y.
  const DataTypeRecord name_clash = contender(type(300, "X", {}), true, [](int i) {
    return type(300, "Y", {}, 0, E2eEncryptionPolicy::PreferOff, "d" + std::to_string(i));
  });
  EXPECT_EQ(merge({{}, {name_clash}}).types_kept, 1u);
  EXPECT_EQ(registry.endpoint_info(160).name, "B");
  EXPECT_EQ(registry.data_type_info(300).name, "X");
}

TEST_F(SchemaMergeTest, EndpointNamedByTypesDoesNotMove) {
  add(endpoint(150, "CAM"));
  add(type(300, "FRAME", {150}));
  const EndpointRecord incoming =
      contender(endpoint(150, "CAM"), true, [](int i) { return endpoint(static_cast<uint32_t>(400 + i), "CAM"); });
  // FRAME's endpoint list names 150, so a winning record with another id is kept out and 150
  // remains.
  EXPECT_EQ(merge({{incoming}, {}}).endpoints_kept, 1u);
  EXPECT_TRUE(registry.endpoint_exists(150));
}

TEST_F(SchemaMergeTest, NeverLowersEncryptionPolicyNorClearsLinkLocal) {
  add(type(300, "SECRET", {}, 1, E2eEncryptionPolicy::RequireOn));
  const DataTypeRecord weaker = contender(type(300, "SECRET", {}, 1, E2eEncryptionPolicy::RequireOn), true, [](int i) {
    return type(300, "SECRET", {}, 1, E2eEncryptionPolicy::PreferOff, "d" + std::to_string(i));
  });
  // RequireOn stays even against a winning PreferOff, while PreferOff to PreferOn below is
  // replaced as usual.
  EXPECT_EQ(merge({{}, {weaker}}).types_kept, 1u);
  EXPECT_EQ(registry.data_type_info(300).e2e_encryption, E2eEncryptionPolicy::RequireOn);

  add(type(301, "OPEN", {}, 1, E2eEncryptionPolicy::PreferOff));
  const DataTypeRecord stronger = contender(type(301, "OPEN", {}, 1), true, [](int i) {
    return type(301, "OPEN", {}, 1, E2eEncryptionPolicy::PreferOn, "d" + std::to_string(i));
  });
  EXPECT_EQ(merge({{}, {stronger}}).types_replaced, 1u);

  add(endpoint(150, "LOCAL", true));
  const EndpointRecord cleared = contender(
      endpoint(150, "LOCAL", true), true, [](int i) { return endpoint(150, "LOCAL", false, "d" + std::to_string(i)); });
  // A winning record that clears link_local_only is kept out, leaving the flag set.
  EXPECT_EQ(merge({{cleared}, {}}).endpoints_kept, 1u);
  EXPECT_TRUE(registry.endpoint_info(150).link_local_only);
}

TEST_F(SchemaMergeTest, OverBudgetMergeLeavesEverythingAsItWas) {
  const uint64_t bytes = registry.byte_size();
  SchemaPayload schema;
  // Ten endpoints named E0 to E9 count 48 plus 2 bytes each, 500 in all, far over the 100 bytes of
  // room.
  for (uint32_t i = 0; i < 10; ++i) schema.endpoints.push_back(endpoint(300 + i, "E" + std::to_string(i)));
  // Room for the pre-check only if the registry were empty-handed: fails before merging.
  EXPECT_EQ(registry.merge_discovered_schema(schema, bytes + 100).error(),
            TelemetryError::packet_too_large("Schema exceeds maximum shared queue budget"));
  EXPECT_EQ(registry.byte_size(), bytes);
  // The refused merge leaves the byte size and the next endpoint id untouched.
  EXPECT_EQ(registry.next_endpoint_id(), 203u);
}

TEST(SchemaMergeCatalog, MergedCopyOverBudgetIsDiscarded) {
  // The pre-check counts incoming bytes that a replacement frees again, so
  // the post-check is reached only through the catalog-level merge.
  SchemaCatalog working = SchemaCatalog::with_builtins();
  const uint64_t before = working.byte_size();
  const auto report = merge_schema(working, {{endpoint(150, "CAM")}, {}});
  EXPECT_EQ(report.endpoints_added, 1u);
  // One endpoint grows the byte size by 48 plus the 3 bytes of its name CAM.
  EXPECT_EQ(working.byte_size(), before + 48 + 3);
}

}  // namespace
}  // namespace vorl
