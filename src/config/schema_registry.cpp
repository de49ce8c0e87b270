#include "config/schema_registry.h"

#include <charconv>

#include "base/checked_math.h"
#include "config/builtin_schema.h"
#include "config/schema_loader.h"

namespace vorl {
namespace {

const SharedText& unknown_type_name() {
  static const SharedText name("UNKNOWN_TYPE");
  return name;
}

const SharedText& unknown_endpoint_name() {
  static const SharedText name("UNKNOWN_ENDPOINT");
  return name;
}

std::string decimal(uint32_t value) {
  char digits[10];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace

SchemaRegistry::SchemaRegistry(const RuntimeTuning& tuning) : SchemaRegistry(SchemaCatalog::with_builtins(), tuning) {}

SchemaRegistry::SchemaRegistry(SchemaCatalog catalog, const RuntimeTuning& tuning)
    : catalog_(std::move(catalog)), tuning_(tuning) {}

Guarded<SchemaCatalog>::WriteGuard SchemaRegistry::locked() const {
  auto guard = catalog_.lock();
  if (guard.poisoned()) raise_internal_fault("schema registry poisoned");
  return guard;
}

DataTypeInfo SchemaRegistry::make_info(const DataTypeRecord& record) const {
  DataTypeInfo info;
  static_cast<DataTypeRecord&>(info) = record;
  info.fixed_size = fixed_payload_size(record.shape, tuning_);
  return info;
}

Result<uint32_t> SchemaRegistry::register_endpoint(const EndpointSpec& spec) { return locked()->insert_endpoint(spec); }

Result<uint32_t> SchemaRegistry::register_data_type(const DataTypeSpec& spec) {
  return locked()->insert_data_type(spec);
}

Result<uint32_t> SchemaRegistry::ensure_handler_endpoint(uint32_t id) {
  if (endpoint_exists(id)) return id;
  const std::string name = "ENDPOINT_" + decimal(id);
  return register_endpoint({.id = id, .name = name});
}

Result<void> SchemaRegistry::set_e2e_encryption_policy(uint32_t id, E2eEncryptionPolicy policy) {
  if (!locked()->set_e2e_encryption_policy(id, policy)) return TelemetryError::invalid_type();
  return {};
}

bool SchemaRegistry::endpoint_exists(uint32_t id) const { return locked()->find_endpoint(id) != nullptr; }
bool SchemaRegistry::data_type_exists(uint32_t id) const { return locked()->find_data_type(id) != nullptr; }

DataTypeInfo SchemaRegistry::data_type_info(uint32_t id) const {
  if (auto info = find_data_type(id)) return std::move(*info);
  DataTypeInfo fallback;
  fallback.id = id;
  fallback.name = unknown_type_name();
  fallback.shape = PacketShape::dynamic_of(MessageDataType::Binary);
  return fallback;
}

EndpointInfo SchemaRegistry::endpoint_info(uint32_t id) const {
  if (auto info = find_endpoint(id)) return std::move(*info);
  return EndpointInfo{.id = id, .name = unknown_endpoint_name()};
}

std::optional<DataTypeInfo> SchemaRegistry::find_data_type(uint32_t id) const {
  auto catalog = locked();
  const DataTypeRecord* record = catalog->find_data_type(id);
  if (!record) return std::nullopt;
  return make_info(*record);
}

std::optional<EndpointInfo> SchemaRegistry::find_endpoint(uint32_t id) const {
  auto catalog = locked();
  const EndpointRecord* record = catalog->find_endpoint(id);
  if (!record) return std::nullopt;
  return *record;
}

std::optional<DataTypeInfo> SchemaRegistry::data_type_info_by_name(std::string_view name) const {
  auto catalog = locked();
  const DataTypeRecord* record = catalog->find_data_type_by_name(name);
  if (!record) return std::nullopt;
  return make_info(*record);
}

std::optional<EndpointInfo> SchemaRegistry::endpoint_info_by_name(std::string_view name) const {
  auto catalog = locked();
  const EndpointRecord* record = catalog->find_endpoint_by_name(name);
  if (!record) return std::nullopt;
  return *record;
}

SharedText SchemaRegistry::data_type_name(uint32_t id) const {
  auto catalog = locked();
  const DataTypeRecord* record = catalog->find_data_type(id);
  return record ? record->name : unknown_type_name();
}

SharedText SchemaRegistry::endpoint_name(uint32_t id) const {
  auto catalog = locked();
  const EndpointRecord* record = catalog->find_endpoint(id);
  return record ? record->name : unknown_endpoint_name();
}

PacketShape SchemaRegistry::data_type_shape(uint32_t id) const {
  auto catalog = locked();
  const DataTypeRecord* record = catalog->find_data_type(id);
  return record ? record->shape : PacketShape::dynamic_of(MessageDataType::Binary);
}

ReliableMode SchemaRegistry::data_type_reliable_mode(uint32_t id) const {
  auto catalog = locked();
  const DataTypeRecord* record = catalog->find_data_type(id);
  return record ? record->reliable : ReliableMode::None;
}

uint64_t SchemaRegistry::fixed_size(uint32_t id) const {
  auto catalog = locked();
  const DataTypeRecord* record = catalog->find_data_type(id);
  return record ? fixed_payload_size(record->shape, tuning_) : 0;
}

std::optional<uint32_t> SchemaRegistry::heartbeat_type_id() const {
  auto catalog = locked();
  const DataTypeRecord* record = catalog->find_data_type_by_name("HEARTBEAT");
  if (!record) return std::nullopt;
  return record->id;
}

SchemaSnapshot SchemaRegistry::endpoint_snapshot() const {
  auto catalog = locked();
  return SchemaSnapshot{{catalog->endpoints().begin(), catalog->endpoints().end()},
                        {catalog->data_types().begin(), catalog->data_types().end()}};
}

uint64_t SchemaRegistry::byte_size() const { return locked()->byte_size(); }
uint32_t SchemaRegistry::next_endpoint_id() const { return locked()->next_endpoint_id(); }
uint32_t SchemaRegistry::next_data_type_id() const { return locked()->next_data_type_id(); }

std::string SchemaRegistry::format_endpoint_id(uint32_t id) const {
  for (const BuiltinEndpoint& builtin : builtin_endpoints()) {
    if (builtin.id == id) return builtin.name;
  }
  const SharedText name = endpoint_name(id);
  if (name == unknown_endpoint_name()) return "DataEndpoint(" + decimal(id) + ")";
  return name.str();
}

Result<bool> SchemaRegistry::remove_endpoint(uint32_t id) {
  if (is_builtin_endpoint(id)) return TelemetryError::bad_arg();
  return locked()->remove_endpoint(id);
}

Result<bool> SchemaRegistry::remove_data_type(uint32_t id) {
  if (is_builtin_type(id)) return TelemetryError::bad_arg();
  return locked()->remove_data_type(id);
}

Result<bool> SchemaRegistry::remove_endpoint_by_name(std::string_view name) {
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
  if (bytes.size() > kSchemaJsonMaxBytes) {
    return TelemetryError::packet_too_large("Schema JSON exceeds bounded input size");
  }
  return with_catalog([&](SchemaCatalog& catalog) { return load_schema_json_bytes(catalog, bytes); });
}

Result<void> SchemaRegistry::register_schema_json_file(std::string_view path) {
  return with_catalog([&](SchemaCatalog& catalog) { return load_schema_json_file(catalog, path); });
}

Result<SchemaMergeReport> SchemaRegistry::merge_discovered_schema(SchemaPayload schema, uint64_t budget) {
  normalise_schema_payload(schema);
  const auto over_budget = [] {
    return TelemetryError::packet_too_large("Schema exceeds maximum shared queue budget");
  };
  auto catalog = locked();
  // Every incoming entry counts here, even one already registered.
  if (saturating_add(catalog->byte_size(), schema_payload_bytes(schema)) > budget) return over_budget();
  SchemaCatalog working = *catalog;  // shares the stored texts and lists
  const SchemaMergeReport report = merge_schema(working, schema);
  if (working.byte_size() > budget) return over_budget();
  *catalog = std::move(working);
  return report;
}

}  // namespace vorl
