/*
 * Implements SchemaRegistry as copy-on-write tables. Writers go through with_catalog, which copies
 * the published catalogue under the lock and lets the operation change the copy. publish then
 * installs the copy as a new shared state with a fresh process-wide version. Readers call
 * snapshot, which reuses this thread's SchemaReaderView while its version matches. Otherwise
 * refreshed_snapshot takes the lock and repoints the view. Queries turn records into DataTypeInfo
 * or EndpointInfo, or fall back to the UNKNOWN names. Removal, JSON loading and peer merges each
 * run as one with_catalog operation.
 */
#include "config/schema_registry.h"

#include <charconv>

#include "base/checked_math.h"
#include "config/builtin_schema.h"
#include "config/schema_loader.h"

namespace vorl {
namespace {

// A function-local static, so one shared text is built on first use; format_endpoint_id compares
// against it to spot the fallback.
const SharedText& unknown_type_name() {
  static const SharedText name("UNKNOWN_TYPE");
  return name;
}

const SharedText& unknown_endpoint_name() {
  static const SharedText name("UNKNOWN_ENDPOINT");
  return name;
}

// Every published state of every registry gets its own version, so a
// thread's cached state can never be mistaken for another registry's.
std::atomic<uint64_t> next_version{1};

// Keeps alive the state a thread's reader view points to; the view is
// forgotten with it when the thread ends.
struct ReaderOwner {
  // Holds a reference to the state, so the raw pointer in schema_reader_view stays valid until
  // this owner is reassigned.
  std::shared_ptr<const SchemaCatalog> catalog;
  // The cleared view has version 0. Versions start at 1, so no registry can ever match it.
  ~ReaderOwner() { schema_reader_view = {}; }
};
thread_local ReaderOwner reader_owner;

std::string decimal(uint32_t value) {
  // A uint32_t has at most ten decimal digits (4294967295), so this buffer always holds the
  // result.
  char digits[10];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace

SchemaRegistry::SchemaRegistry(const RuntimeTuning& tuning) : SchemaRegistry(SchemaCatalog::with_builtins(), tuning) {}

// Even a newly built registry takes its version from the shared counter, so it never matches a
// view cached from another registry.
SchemaRegistry::SchemaRegistry(SchemaCatalog catalog, const RuntimeTuning& tuning)
    : published_(std::make_shared<const SchemaCatalog>(std::move(catalog))),
      version_(next_version.fetch_add(1, std::memory_order_relaxed)),
      tuning_(tuning) {}

Guarded<SchemaRegistry::Published>::WriteGuard SchemaRegistry::locked() const {
  auto guard = published_.lock();
  // Once the lock is poisoned, every later writer and every refresh raises an internal fault.
  if (guard.poisoned()) raise_internal_fault("schema registry poisoned");
  return guard;
}

void SchemaRegistry::publish(Published& slot, SchemaCatalog catalog) {
  slot = std::make_shared<const SchemaCatalog>(std::move(catalog));
  // Relaxed fetch_add suffices because only uniqueness matters. The release store pairs with the
  // acquire load in snapshot, so a reader that sees the new version also sees the new slot.
  version_.store(next_version.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
}

SchemaRegistry::CatalogSnapshot SchemaRegistry::refreshed_snapshot() const {
  SchemaReaderView& view = schema_reader_view;
  Published fresh;
  uint64_t version = 0;
  {
    // fresh and version are read under one lock acquisition, so the cached pointer and its version
    // always describe the same state.
    auto guard = locked();
    fresh = *guard;
    version = version_.load(std::memory_order_relaxed);
  }
  // A lookup nested in another keeps the outer one's state alive.
  if (view.depth != 0) return CatalogSnapshot(std::move(fresh));
  // Reassigning the owner frees the old state when nothing else shares it. At depth zero, no
  // lookup on this thread still points into that state.
  reader_owner.catalog = std::move(fresh);
  view.catalog = reader_owner.catalog.get();
  view.version = version;
  // The borrowing snapshot raises depth, and its destructor lowers it again, which protects the
  // state from the next refresh.
  return CatalogSnapshot(view.catalog, &view.depth);
}

DataTypeInfo SchemaRegistry::make_info(const DataTypeRecord& record) const {
  DataTypeInfo info;
  static_cast<DataTypeRecord&>(info) = record;
  // The record part is copied as is. Only fixed_size is derived, from the shape and this
  // registry's tuning.
  info.fixed_size = fixed_payload_size(record.shape, tuning_);
  return info;
}

Result<uint32_t> SchemaRegistry::register_endpoint(const EndpointSpec& spec) {
  return with_catalog([&](SchemaCatalog& catalog) { return catalog.insert_endpoint(spec); });
}

Result<uint32_t> SchemaRegistry::register_data_type(const DataTypeSpec& spec) {
  return with_catalog([&](SchemaCatalog& catalog) { return catalog.insert_data_type(spec); });
}

Result<uint32_t> SchemaRegistry::ensure_handler_endpoint(uint32_t id) {
  if (endpoint_exists(id)) return id;
  // For example, an unknown id 17 is registered as "ENDPOINT_17".
  const std::string name = "ENDPOINT_" + decimal(id);
  return register_endpoint({.id = id, .name = name});
}

Result<void> SchemaRegistry::set_e2e_encryption_policy(uint32_t id, E2eEncryptionPolicy policy) {
  return with_catalog([&](SchemaCatalog& catalog) -> Result<void> {
    // The failed Result makes with_catalog skip publishing, so the tables stay as they were.
    if (!catalog.set_e2e_encryption_policy(id, policy)) return TelemetryError::invalid_type();
    return {};
  });
}

bool SchemaRegistry::endpoint_exists(uint32_t id) const { return snapshot()->find_endpoint(id) != nullptr; }
bool SchemaRegistry::data_type_exists(uint32_t id) const { return snapshot()->find_data_type(id) != nullptr; }

DataTypeInfo SchemaRegistry::data_type_info(uint32_t id) const {
  // Moving out of the optional hands over its texts without another copy.
  if (auto info = find_data_type(id)) return std::move(*info);
  DataTypeInfo fallback;
  fallback.id = id;
  fallback.name = unknown_type_name();
  // Only id, name and shape are set; every other field keeps its default.
  fallback.shape = PacketShape::dynamic_of(MessageDataType::Binary);
  return fallback;
}

EndpointInfo SchemaRegistry::endpoint_info(uint32_t id) const {
  if (auto info = find_endpoint(id)) return std::move(*info);
  return EndpointInfo{.id = id, .name = unknown_endpoint_name()};
}

std::optional<DataTypeInfo> SchemaRegistry::find_data_type(uint32_t id) const {
  // The snapshot is kept as a local because record points into that catalogue and must not outlive
  // it.
  const CatalogSnapshot catalog = snapshot();
  const DataTypeRecord* record = catalog->find_data_type(id);
  if (!record) return std::nullopt;
  return make_info(*record);
}

std::optional<EndpointInfo> SchemaRegistry::find_endpoint(uint32_t id) const {
  const CatalogSnapshot catalog = snapshot();
  const EndpointRecord* record = catalog->find_endpoint(id);
  if (!record) return std::nullopt;
  return *record;
}

std::optional<DataTypeInfo> SchemaRegistry::data_type_info_by_name(std::string_view name) const {
  const CatalogSnapshot catalog = snapshot();
  const DataTypeRecord* record = catalog->find_data_type_by_name(name);
  if (!record) return std::nullopt;
  return make_info(*record);
}

std::optional<EndpointInfo> SchemaRegistry::endpoint_info_by_name(std::string_view name) const {
  const CatalogSnapshot catalog = snapshot();
  const EndpointRecord* record = catalog->find_endpoint_by_name(name);
  if (!record) return std::nullopt;
  return *record;
}

SharedText SchemaRegistry::data_type_name(uint32_t id) const {
  const CatalogSnapshot catalog = snapshot();
  const DataTypeRecord* record = catalog->find_data_type(id);
  // The name is copied into the return value before the snapshot is released.
  return record ? record->name : unknown_type_name();
}

SharedText SchemaRegistry::endpoint_name(uint32_t id) const {
  const CatalogSnapshot catalog = snapshot();
  const EndpointRecord* record = catalog->find_endpoint(id);
  return record ? record->name : unknown_endpoint_name();
}

PacketShape SchemaRegistry::data_type_shape(uint32_t id) const {
  const CatalogSnapshot catalog = snapshot();
  const DataTypeRecord* record = catalog->find_data_type(id);
  return record ? record->shape : PacketShape::dynamic_of(MessageDataType::Binary);
}

ReliableMode SchemaRegistry::data_type_reliable_mode(uint32_t id) const {
  const CatalogSnapshot catalog = snapshot();
  const DataTypeRecord* record = catalog->find_data_type(id);
  return record ? record->reliable : ReliableMode::None;
}

uint64_t SchemaRegistry::fixed_size(uint32_t id) const {
  const CatalogSnapshot catalog = snapshot();
  const DataTypeRecord* record = catalog->find_data_type(id);
  return record ? fixed_payload_size(record->shape, tuning_) : 0;
}

std::optional<uint32_t> SchemaRegistry::heartbeat_type_id() const {
  return snapshot()->heartbeat_type_id();
}

SchemaSnapshot SchemaRegistry::endpoint_snapshot() const {
  const CatalogSnapshot catalog = snapshot();
  // The entries are copied, so the caller's lists stay valid after later changes to the registry.
  return SchemaSnapshot{{catalog->endpoints().begin(), catalog->endpoints().end()},
                        {catalog->data_types().begin(), catalog->data_types().end()}};
}

uint32_t SchemaRegistry::next_endpoint_id() const { return snapshot()->next_endpoint_id(); }
uint32_t SchemaRegistry::next_data_type_id() const { return snapshot()->next_data_type_id(); }

std::string SchemaRegistry::format_endpoint_id(uint32_t id) const {
  // Built-in names win over whatever the tables hold for that id.
  for (const BuiltinEndpoint& builtin : builtin_endpoints()) {
    if (builtin.id == id) return builtin.name;
  }
  const SharedText name = endpoint_name(id);
  // For example, an unknown id 999 formats as "DataEndpoint(999)".
  if (name == unknown_endpoint_name()) return "DataEndpoint(" + decimal(id) + ")";
  return name.str();
}

Result<bool> SchemaRegistry::remove_endpoint(uint32_t id) {
  // Built-in ids are refused before the lock is taken, so no copy of the tables is made.
  if (is_builtin_endpoint(id)) return TelemetryError::bad_arg();
  return with_catalog([&](SchemaCatalog& catalog) { return catalog.remove_endpoint(id); });
}

Result<bool> SchemaRegistry::remove_data_type(uint32_t id) {
  if (is_builtin_type(id)) return TelemetryError::bad_arg();
  return with_catalog([&](SchemaCatalog& catalog) { return catalog.remove_data_type(id); });
}

Result<bool> SchemaRegistry::remove_endpoint_by_name(std::string_view name) {
  // An absent name gives false rather than an error. The lookup and the removal are separate
  // operations, each on its own state of the tables.
  auto info = endpoint_info_by_name(name);
  if (!info) return false;
  return remove_endpoint(info->id);
}

Result<bool> SchemaRegistry::remove_data_type_by_name(std::string_view name) {
  auto info = data_type_info_by_name(name);
  if (!info) return false;
  return remove_data_type(info->id);
}

Result<void> SchemaRegistry::register_schema_json_bytes(std::string_view bytes) {
  // The size is checked before the lock, so an oversized document never copies the tables.
  if (bytes.size() > kSchemaJsonMaxBytes) {
    return TelemetryError::packet_too_large("Schema JSON exceeds bounded input size");
  }
  return with_catalog([&](SchemaCatalog& catalog) { return load_schema_json_bytes(catalog, bytes); });
}

Result<void> SchemaRegistry::register_schema_json_file(std::string_view path) {
  return with_catalog([&](SchemaCatalog& catalog) { return load_schema_json_file(catalog, path); });
}

Result<SchemaMergeReport> SchemaRegistry::merge_discovered_schema(SchemaPayload schema, uint64_t budget) {
  // Normalising happens outside the lock, on the caller's own copy of the payload.
  normalise_schema_payload(schema);
  const auto over_budget = [] {
    return TelemetryError::packet_too_large("Schema exceeds maximum shared queue budget");
  };
  return with_catalog([&](SchemaCatalog& working) -> Result<SchemaMergeReport> {
    // Every incoming entry counts here, even one already registered.
    if (saturating_add(working.byte_size(), schema_payload_bytes(schema)) > budget) return over_budget();
    // The merge changes only the working copy. A failure returned after it makes with_catalog
    // discard the copy, so a partly merged schema is never published.
    const SchemaMergeReport report = merge_schema(working, schema);
    // Measures the actual result. For example, byte_size 90000 plus a 20000-byte payload is
    // 110000, over a 102400 budget, and is refused at the first check even when most entries are
    // identical.
    if (working.byte_size() > budget) return over_budget();
    return report;
  });
}

SchemaRegistry& build_process_schema_registry() {
  // A function-local static, initialised once and thread-safely, from the built-ins plus the
  // schema files the environment names, with the default tuning.
  static SchemaRegistry registry(build_process_catalog());
  return registry;
}

}  // namespace vorl
