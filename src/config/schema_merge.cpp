/*
 * Settles a schema learnt from a peer against the local catalogue so that every node reaches the
 * same result. merge_schema walks the incoming endpoints first, then the data types. Each entry
 * goes through merge_entry, which looks for a local rival with the same id or name. With no rival
 * the entry is added; an identical rival leaves it ignored; otherwise the rival is replaced only
 * when incoming_wins and may_replace both agree. Fingerprints built with Fnv1a decide the contest,
 * and each outcome is tallied into a SchemaMergeReport.
 */
#include "config/schema_merge.h"

#include <algorithm>
#include <span>

#include "base/checked_math.h"
#include "config/builtin_schema.h"

namespace vorl {
namespace {

// 64-bit FNV-1a with a caller-chosen offset basis: each byte is xored into the state, then the
// state is multiplied by the 64-bit FNV prime.
class Fnv1a {
 public:
  explicit Fnv1a(uint64_t basis) : value_(basis) {}
  void bytes(std::string_view data) {
    for (unsigned char byte : data) {
      value_ ^= byte;
      value_ *= 0x100000001b3ull;
    }
  }
  void u8(uint8_t v) { bytes(std::string_view(reinterpret_cast<const char*>(&v), 1)); }
  // Integers are fed lowest byte first, so the fingerprint does not depend on host byte order:
  // u32(0x0102) hashes the bytes 02, 01, 00, 00.
  void u32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) u8(static_cast<uint8_t>(v >> shift));
  }
  void u64(uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) u8(static_cast<uint8_t>(v >> shift));
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_;
};

// Descriptions are not announced, so an empty one matches any other.
bool compatible_descriptions(const SharedText& a, const SharedText& b) { return a.empty() || b.empty() || a == b; }

// The description test tolerates an empty side, but fingerprints still hash descriptions, so this
// check runs before the contest and spares such pairs from it.
bool identical(const EndpointRecord& e, const EndpointRecord& i) {
  return e.id == i.id && e.name == i.name && e.link_local_only == i.link_local_only &&
         compatible_descriptions(e.description, i.description);
}

bool identical(const DataTypeRecord& e, const DataTypeRecord& i) {
  return e.id == i.id && e.name == i.name && compatible_descriptions(e.description, i.description) &&
         e.shape == i.shape && e.endpoints == i.endpoints && e.reliable == i.reliable && e.priority == i.priority &&
         e.e2e_encryption == i.e2e_encryption;
}

uint64_t fingerprint(const EndpointRecord& r) { return endpoint_fingerprint(r); }
uint64_t fingerprint(const DataTypeRecord& r) { return type_fingerprint(r); }

// The contest every node settles the same way: smaller fingerprint, then
// smaller id, then (same id) the incoming entry only if its name sorts first.
template <typename Record>
bool incoming_wins(const Record& existing, const Record& incoming) {
  const uint64_t e = fingerprint(existing);
  const uint64_t i = fingerprint(incoming);
  // The fingerprint alone decides whenever it differs, so ids and names matter only on a hash tie.
  if (e != i) return i < e;
  if (existing.id != incoming.id) return incoming.id < existing.id;
  // With equal fingerprints, ids and names, this is false and the existing entry stays.
  return incoming.name.view() < existing.name.view();
}

// The first local entry, in id order, that has the incoming id or name.
template <typename Record>
const Record* find_rival(std::span<const Record> records, const Record& incoming) {
  // Returns the first match in the span's order; a rival may match on id, on name, or on both.
  auto it =
      std::ranges::find_if(records, [&](const Record& r) { return r.id == incoming.id || r.name == incoming.name; });
  return it != records.end() ? &*it : nullptr;
}

// Whether an entry other than `rival` already holds the incoming id or name.
template <typename Record>
bool collides_elsewhere(std::span<const Record> records, const Record& rival, const Record& incoming) {
  // Entries sharing the rival's id are skipped. Any other entry holding the incoming id or name
  // blocks replacement, because replacing would leave two entries with one key.
  return std::ranges::any_of(
      records, [&](const Record& r) { return r.id != rival.id && (r.id == incoming.id || r.name == incoming.name); });
}

bool endpoint_is_named(const SchemaCatalog& catalog, uint32_t endpoint) {
  // Scans every data type's endpoint list, so the cost grows with the total number of endpoint
  // references.
  return std::ranges::any_of(catalog.data_types(), [&](const DataTypeRecord& t) {
    return std::ranges::find(t.endpoints, endpoint) != t.endpoints.end();
  });
}

bool may_replace(const SchemaCatalog& catalog, const EndpointRecord& rival, const EndpointRecord& incoming) {
  if (is_builtin_endpoint(rival.id)) return false;
  if (rival.link_local_only && !incoming.link_local_only) return false;
  // Renumbering an endpoint that a data type lists would leave that type pointing at an id that no
  // longer exists. Keeping the same id is allowed.
  if (rival.id != incoming.id && endpoint_is_named(catalog, rival.id)) return false;
  return !collides_elsewhere(catalog.endpoints(), rival, incoming);
}

bool may_replace(const SchemaCatalog& catalog, const DataTypeRecord& rival, const DataTypeRecord& incoming) {
  if (is_builtin_type(rival.id)) return false;
  // Relies on the enum's ordering: a policy that compares lower than the rival's is refused.
  if (incoming.e2e_encryption < rival.e2e_encryption) return false;
  return !collides_elsewhere(catalog.data_types(), rival, incoming);
}

enum class MergeOutcome { Added, Identical, Replaced, Kept };

template <typename Record>
MergeOutcome merge_entry(SchemaCatalog& working, std::span<const Record> records, const Record& incoming,
                         void (SchemaCatalog::*store)(Record), void (SchemaCatalog::*replace)(uint32_t, Record)) {
  const Record* rival = find_rival(records, incoming);
  if (rival == nullptr) {
    (working.*store)(incoming);
    return MergeOutcome::Added;
  }
  if (identical(*rival, incoming)) return MergeOutcome::Identical;
  // Winning the contest is not enough. A loss and a refused replacement both report Kept, and the
  // rival is left unchanged.
  if (!incoming_wins(*rival, incoming) || !may_replace(working, *rival, incoming)) return MergeOutcome::Kept;
  (working.*replace)(rival->id, incoming);
  return MergeOutcome::Replaced;
}

void count(MergeOutcome outcome, uint64_t& added, uint64_t& replaced, uint64_t& kept) {
  switch (outcome) {
    case MergeOutcome::Added: ++added; break;
    case MergeOutcome::Replaced: ++replaced; break;
    case MergeOutcome::Kept: ++kept; break;
    case MergeOutcome::Identical: break;
  }
}

template <typename Record>
void sort_and_dedupe(std::vector<Record>& records) {
  // stable_sort keeps the received order within one id, and std::unique keeps the first of each
  // run. Ids [5a, 3, 5b] become [3, 5a, 5b], then [3, 5a].
  std::ranges::stable_sort(records, {}, &Record::id);
  auto duplicate =
      std::unique(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.id == b.id; });
  records.erase(duplicate, records.end());
}

}  // namespace

uint64_t endpoint_fingerprint(const EndpointRecord& endpoint) {
  // Endpoints and data types use different offset bases, so the two kinds of record are hashed
  // from different starting states.
  Fnv1a hash(0x4550444546000001ull);
  hash.u32(endpoint.id);
  hash.bytes(endpoint.name);
  hash.bytes(endpoint.description);
  hash.u8(endpoint.link_local_only ? 1 : 0);
  return hash.value();
}

uint64_t type_fingerprint(const DataTypeRecord& type) {
  Fnv1a hash(0x5459444546000001ull);
  hash.u32(type.id);
  hash.bytes(type.name);
  hash.bytes(type.description);
  hash.u8(static_cast<uint8_t>(type.shape.kind));
  // The element count is hashed only for static shapes, so any count left in a dynamic shape does
  // not change the fingerprint.
  if (type.shape.is_static()) hash.u64(type.shape.element_count);
  hash.u8(static_cast<uint8_t>(type.shape.element_kind));
  hash.u8(static_cast<uint8_t>(type.shape.message_class));
  hash.u8(static_cast<uint8_t>(type.reliable));
  hash.u8(type.priority);
  hash.u8(static_cast<uint8_t>(type.e2e_encryption));
  // Endpoints are hashed in list order, so the same set in another order gives another
  // fingerprint.
  for (uint32_t endpoint : type.endpoints) hash.u32(endpoint);
  return hash.value();
}

void normalise_schema_payload(SchemaPayload& schema) {
  sort_and_dedupe(schema.endpoints);
  sort_and_dedupe(schema.types);
}

uint64_t schema_payload_bytes(const SchemaPayload& schema) {
  uint64_t total = 0;
  // saturating_add caps the sum instead of wrapping, so an enormous payload still compares as over
  // any budget.
  for (const EndpointRecord& e : schema.endpoints) total = saturating_add(total, schema_entry_bytes(e));
  for (const DataTypeRecord& t : schema.types) total = saturating_add(total, schema_entry_bytes(t));
  return total;
}

SchemaMergeReport merge_schema(SchemaCatalog& working, const SchemaPayload& schema) {
  SchemaMergeReport report;
  // Endpoints go first so that data types naming endpoints added by this same merge pass the
  // known-endpoint check below.
  for (const EndpointRecord& incoming : schema.endpoints) {
    count(merge_entry(working, working.endpoints(), incoming, &SchemaCatalog::store_endpoint,
                      &SchemaCatalog::replace_endpoint),
          report.endpoints_added, report.endpoints_replaced, report.endpoints_kept);
  }
  for (const DataTypeRecord& incoming : schema.types) {
    // Checked against working after the endpoint pass. A type with an empty endpoint list passes,
    // because all_of over nothing is true.
    const bool endpoints_known = std::ranges::all_of(
        incoming.endpoints, [&](uint32_t endpoint) { return working.find_endpoint(endpoint) != nullptr; });
    if (!endpoints_known) {
      // An unknown endpoint counts as kept without any contest, and no rival is looked up.
      ++report.types_kept;
      continue;
    }
    count(merge_entry(working, working.data_types(), incoming, &SchemaCatalog::store_data_type,
                      &SchemaCatalog::replace_data_type),
          report.types_added, report.types_replaced, report.types_kept);
  }
  return report;
}

}  // namespace vorl
