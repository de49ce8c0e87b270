/*
 * Keeps endpoints and data types in two vectors sorted by id, with position tables for low ids and
 * binary search above them. Every change goes through store, replace or the remove methods. These
 * keep byte_size_ as a saturating size estimate and call reindex, so the tables and the cached
 * heartbeat id follow the vectors. Re-inserting an existing id succeeds only with an identical
 * definition, and names are unique within each kind. raise_next_id keeps each next id at least one
 * past any id stored; removal never lowers it.
 */
#include "config/schema_catalog.h"

#include <algorithm>
#include <limits>

#include "base/checked_math.h"
#include "base/internal_fault.h"
#include "config/builtin_schema.h"

namespace vorl {
namespace {

template <typename Record>
auto lower_bound_by_id(std::vector<Record>& records, uint32_t id) {
  // Requires records sorted by id, which store keeps by inserting at exactly this position.
  return std::ranges::lower_bound(records, id, {}, &Record::id);
}

// Ids below these bounds are found through a table of positions; higher ids use binary search.
constexpr size_t kIndexedEndpointIds = 256;
constexpr size_t kIndexedTypeIds = 4096;

template <typename Record>
const Record* find_by_id(const std::vector<Record>& records, const std::vector<int16_t>& index, uint32_t id) {
  // An id in the table's range is answered from the table alone, where -1 means absent. A cleared
  // table has size 0, so every lookup falls through to binary search.
  if (id < index.size()) {
    const int16_t at = index[id];
    return at < 0 ? nullptr : &records[static_cast<size_t>(at)];
  }
  auto it = std::ranges::lower_bound(records, id, {}, &Record::id);
  return it != records.end() && it->id == id ? &*it : nullptr;
}

template <typename Record>
void build_index(const std::vector<Record>& records, size_t indexed_ids, std::vector<int16_t>& index) {
  // Positions must fit the table's entries; beyond that, binary search serves.
  if (records.size() > static_cast<size_t>(INT16_MAX)) {
    index.clear();
    return;
  }
  index.assign(indexed_ids, -1);
  // Records are sorted, so the loop stops at the first id past the table. With endpoint ids 200,
  // 201, 202 and 300, the 256-entry table gets positions 0, 1 and 2, and id 300 is found by
  // search.
  for (size_t i = 0; i < records.size() && records[i].id < indexed_ids; ++i) {
    index[records[i].id] = static_cast<int16_t>(i);
  }
}

// The name by which sends recognise heartbeats, which are never tracked end to end.
constexpr std::string_view kHeartbeatTypeName = "HEARTBEAT";

template <typename Record>
const Record* find_by_name(const std::vector<Record>& records, std::string_view name) {
  // Linear scan by name. Names are unique per kind because both inserts refuse duplicates.
  auto it = std::ranges::find_if(records, [&](const Record& r) { return r.name.view() == name; });
  return it != records.end() ? &*it : nullptr;
}

void raise_next_id(uint32_t& next, uint32_t inserted) {
  // At the uint32 maximum, next stays there instead of wrapping to 0. Inserting 4095 with next at
  // 19 gives 4096.
  const uint32_t following = inserted == std::numeric_limits<uint32_t>::max() ? inserted : inserted + 1;
  next = std::max(next, following);
}

bool same_definition(const EndpointRecord& e, const EndpointSpec& spec) {
  return e.name.view() == spec.name && e.description.view() == spec.description &&
         e.link_local_only == spec.link_local_only;
}

bool same_definition(const DataTypeRecord& t, const DataTypeSpec& spec) {
  return t.name.view() == spec.name && t.description.view() == spec.description && t.shape == spec.shape &&
         std::ranges::equal(t.endpoints.span(), spec.endpoints) && t.reliable == spec.reliable &&
         t.priority == spec.priority && t.e2e_encryption == spec.e2e_encryption;
}

}  // namespace

uint64_t schema_endpoint_bytes(uint64_t name_length, uint64_t description_length) {
  // Saturating sum of a fixed 48 and the text lengths: name 5 and description 10 give 63.
  return saturating_add(saturating_add(48, name_length), description_length);
}

uint64_t schema_type_bytes(uint64_t name_length, uint64_t description_length, uint64_t endpoint_count) {
  // A name of 4, an empty description and one endpoint give 80 + 4 + 0 + 4 = 88.
  return saturating_add(saturating_add(saturating_add(80, name_length), description_length),
                        saturating_mul(4, endpoint_count));
}

SchemaCatalog SchemaCatalog::with_builtins() {
  SchemaCatalog catalog;
  for (const BuiltinEndpoint& e : builtin_endpoints()) {
    // A failing built-in means the tables conflict with each other, which is raised as an internal
    // fault rather than returned.
    if (!catalog.insert_endpoint({.id = e.id, .name = e.name})) raise_internal_fault("built-in endpoint");
  }
  for (const BuiltinDataType& t : builtin_data_types()) {
    const DataTypeSpec spec{.id = t.id,
                            .name = t.name,
                            .shape = t.shape,
                            .endpoints = std::span(&t.endpoint, 1),
                            .reliable = t.reliable,
                            .priority = t.priority};
    if (!catalog.insert_data_type(spec)) raise_internal_fault("built-in type");
  }
  return catalog;
}

Result<uint32_t> SchemaCatalog::insert_endpoint(const EndpointSpec& spec) {
  // An identical re-insert returns the id unchanged, so loading the same schema twice succeeds.
  // Any difference is BadArg.
  if (const EndpointRecord* existing = find_endpoint(spec.id)) {
    if (same_definition(*existing, spec)) return spec.id;
    return TelemetryError::bad_arg();
  }
  // Checked after the id lookup, so a new id reusing an existing name is refused.
  if (find_endpoint_by_name(spec.name)) return TelemetryError::bad_arg();

  store_endpoint({spec.id, SharedText(spec.name), SharedText(spec.description), spec.link_local_only});
  return spec.id;
}

Result<uint32_t> SchemaCatalog::insert_data_type(const DataTypeSpec& spec) {
  if (const DataTypeRecord* existing = find_data_type(spec.id)) {
    if (same_definition(*existing, spec)) return spec.id;
    return TelemetryError::bad_arg();
  }
  if (find_data_type_by_name(spec.name)) return TelemetryError::bad_arg();
  // Every listed endpoint must already exist; otherwise nothing is stored.
  for (uint32_t endpoint : spec.endpoints) {
    if (!find_endpoint(endpoint)) return TelemetryError::bad_arg();
  }

  store_data_type({.id = spec.id,
                   .shape = spec.shape,
                   .name = SharedText(spec.name),
                   .description = SharedText(spec.description),
                   .endpoints = SharedArray<uint32_t>(spec.endpoints),
                   .reliable = spec.reliable,
                   .e2e_encryption = spec.e2e_encryption,
                   .priority = spec.priority});
  return spec.id;
}

template <typename Record>
void SchemaCatalog::store(std::vector<Record>& records, uint32_t& next_id, Record record) {
  raise_next_id(next_id, record.id);
  // The new entry's estimated bytes are added before insertion.
  byte_size_ = saturating_add(byte_size_, schema_entry_bytes(record));
  const uint32_t id = record.id;
  records.insert(lower_bound_by_id(records, id), std::move(record));
  // Positions after the insert point shift, so both tables are rebuilt on every change.
  reindex();
}

template <typename Record>
void SchemaCatalog::replace(std::vector<Record>& records, uint32_t& next_id, uint32_t old_id, Record record) {
  auto it = lower_bound_by_id(records, old_id);
  if (it == records.end() || it->id != old_id) raise_internal_fault("schema entry to replace is missing");
  // The old entry's bytes are subtracted before store adds the new entry's, which may carry a
  // different id.
  byte_size_ = saturating_sub(byte_size_, schema_entry_bytes(*it));
  records.erase(it);
  store(records, next_id, std::move(record));
}

void SchemaCatalog::store_endpoint(EndpointRecord record) { store(endpoints_, next_endpoint_id_, std::move(record)); }

void SchemaCatalog::store_data_type(DataTypeRecord record) {
  store(data_types_, next_data_type_id_, std::move(record));
}

void SchemaCatalog::replace_endpoint(uint32_t old_id, EndpointRecord record) {
  replace(endpoints_, next_endpoint_id_, old_id, std::move(record));
}

void SchemaCatalog::replace_data_type(uint32_t old_id, DataTypeRecord record) {
  replace(data_types_, next_data_type_id_, old_id, std::move(record));
}

Result<bool> SchemaCatalog::remove_endpoint(uint32_t id) {
  // Built-in endpoints 200 to 202 cannot be removed. An unknown id returns false, not an error.
  if (is_builtin_endpoint(id)) return TelemetryError::bad_arg();
  auto it = lower_bound_by_id(endpoints_, id);
  if (it == endpoints_.end() || it->id != id) return false;
  byte_size_ = saturating_sub(byte_size_, schema_entry_bytes(*it));
  endpoints_.erase(it);

  // Every data type that lists the removed endpoint is dropped too, with its bytes subtracted, so
  // no type refers to a missing endpoint.
  std::erase_if(data_types_, [&](const DataTypeRecord& t) {
    if (std::ranges::find(t.endpoints, id) == t.endpoints.end()) return false;
    byte_size_ = saturating_sub(byte_size_, schema_entry_bytes(t));
    return true;
  });
  reindex();
  return true;
}

Result<bool> SchemaCatalog::remove_data_type(uint32_t id) {
  // Built-in types 0 to 18 cannot be removed.
  if (is_builtin_type(id)) return TelemetryError::bad_arg();
  auto it = lower_bound_by_id(data_types_, id);
  if (it == data_types_.end() || it->id != id) return false;
  byte_size_ = saturating_sub(byte_size_, schema_entry_bytes(*it));
  data_types_.erase(it);
  reindex();
  return true;
}

bool SchemaCatalog::set_e2e_encryption_policy(uint32_t id, E2eEncryptionPolicy policy) {
  auto it = lower_bound_by_id(data_types_, id);
  // Only the policy changes, so no reindex is needed. Built-in types can be changed here as well.
  if (it == data_types_.end() || it->id != id) return false;
  it->e2e_encryption = policy;
  return true;
}

const EndpointRecord* SchemaCatalog::find_endpoint(uint32_t id) const {
  return find_by_id(endpoints_, endpoint_index_, id);
}
const DataTypeRecord* SchemaCatalog::find_data_type(uint32_t id) const {
  return find_by_id(data_types_, type_index_, id);
}

void SchemaCatalog::reindex() {
  build_index(endpoints_, kIndexedEndpointIds, endpoint_index_);
  build_index(data_types_, kIndexedTypeIds, type_index_);
  // Recomputed on each reindex, so adding or removing a type named HEARTBEAT updates the cached
  // id.
  const DataTypeRecord* heartbeat = find_by_name(data_types_, kHeartbeatTypeName);
  heartbeat_type_id_ = heartbeat ? std::optional<uint32_t>(heartbeat->id) : std::nullopt;
}

const EndpointRecord* SchemaCatalog::find_endpoint_by_name(std::string_view name) const {
  return find_by_name(endpoints_, name);
}

const DataTypeRecord* SchemaCatalog::find_data_type_by_name(std::string_view name) const {
  return find_by_name(data_types_, name);
}

}  // namespace vorl
