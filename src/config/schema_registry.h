#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/internal_fault.h"
#include "config/result.h"
#include "config/runtime_tuning.h"
#include "config/schema_catalog.h"
#include "config/schema_merge.h"
#include "config/schema_types.h"

namespace vorl {

// What this thread last read of a registry's tables: the state (kept alive
// by a per-thread owner in the registry's source file), its version, and how
// many lookups of this thread use it now. Plain data, so that the common
// lookup reads it in place, inline, without a call.
struct SchemaReaderView {
  uint64_t version = 0;
  const SchemaCatalog* catalog = nullptr;
  int depth = 0;
};
inline thread_local SchemaReaderView schema_reader_view{};

// Copies of every entry, each list in registry order.
struct SchemaSnapshot {
  std::vector<EndpointRecord> endpoints;
  std::vector<DataTypeRecord> data_types;
};

// The catalogue of endpoints and data types shared by every node and both
// faces. Each operation holds the lock for its own duration; the lock is
// innermost (nothing else is locked while it is held). A lock poisoned by an
// internal fault makes every later operation an internal fault too.
//
// Tests build their own instances; the library uses `schema_registry()`.
class SchemaRegistry {
 public:
  // A registry holding the built-in entries only.
  explicit SchemaRegistry(const RuntimeTuning& tuning = runtime_tuning());
  explicit SchemaRegistry(SchemaCatalog catalog, const RuntimeTuning& tuning = runtime_tuning());
  SchemaRegistry(const SchemaRegistry&) = delete;
  SchemaRegistry& operator=(const SchemaRegistry&) = delete;

  // --- registration
  Result<uint32_t> register_endpoint(const EndpointSpec& spec);
  Result<uint32_t> register_data_type(const DataTypeSpec& spec);
  // The id of a registered endpoint, or registers it as "ENDPOINT_<id>".
  Result<uint32_t> ensure_handler_endpoint(uint32_t id);
  // InvalidType when no data type has this id; built-in types included.
  Result<void> set_e2e_encryption_policy(uint32_t id, E2eEncryptionPolicy policy);

  // --- queries (never fail; unknown ids get the fallbacks)
  bool endpoint_exists(uint32_t id) const;
  bool data_type_exists(uint32_t id) const;
  // The definition of every packet path; "UNKNOWN_TYPE" (Dynamic Binary, Data,
  // no endpoints) for an unknown id.
  DataTypeInfo data_type_info(uint32_t id) const;
  // "UNKNOWN_ENDPOINT" for an unknown id.
  EndpointInfo endpoint_info(uint32_t id) const;
  std::optional<DataTypeInfo> find_data_type(uint32_t id) const;
  std::optional<EndpointInfo> find_endpoint(uint32_t id) const;
  // Exact, case-sensitive name match.
  std::optional<DataTypeInfo> data_type_info_by_name(std::string_view name) const;
  std::optional<EndpointInfo> endpoint_info_by_name(std::string_view name) const;
  SharedText data_type_name(uint32_t id) const;
  SharedText endpoint_name(uint32_t id) const;
  // The shape alone (no texts copied): Dynamic Binary for an unknown id.
  PacketShape data_type_shape(uint32_t id) const;
  ReliableMode data_type_reliable_mode(uint32_t id) const;
  bool data_type_is_reliable(uint32_t id) const { return data_type_reliable_mode(id) != ReliableMode::None; }
  // 0 for Dynamic and unknown types.
  uint64_t fixed_size(uint32_t id) const;
  // The data type named exactly "HEARTBEAT", if any.
  std::optional<uint32_t> heartbeat_type_id() const;
  SchemaSnapshot endpoint_snapshot() const;
  // The registry's share of every node's queue budget (asked for every
  // queued item: inline, a read of this thread's view).
  uint64_t byte_size() const { return snapshot()->byte_size(); }
  uint32_t next_endpoint_id() const;
  uint32_t next_data_type_id() const;
  // How error packets name an endpoint: the built-in names for 200 to 202,
  // else the registered name, or "DataEndpoint(<id>)" for an unknown id.
  std::string format_endpoint_id(uint32_t id) const;

  // --- removal (built-in ids are BadArg; the result tells whether one was removed)
  Result<bool> remove_endpoint(uint32_t id);
  Result<bool> remove_data_type(uint32_t id);
  Result<bool> remove_endpoint_by_name(std::string_view name);
  Result<bool> remove_data_type_by_name(std::string_view name);

  // --- schema documents (all or nothing) and schemas learnt from peers
  // PacketTooLarge for more than 819200 bytes; Unpack "schema json" for a
  // malformed document; an entry's own error when the registry refuses it.
  Result<void> register_schema_json_bytes(std::string_view bytes);
  // As the bytes form, plus Io "schema json file" / "schema json metadata".
  Result<void> register_schema_json_file(std::string_view path);
  // Merges on a copy that replaces the tables only when the result fits
  // `budget`; PacketTooLarge "Schema exceeds maximum shared queue budget"
  // otherwise, also when the registry plus every incoming entry exceeds it.
  Result<SchemaMergeReport> merge_discovered_schema(SchemaPayload schema, uint64_t budget);

  // Runs `work` on a working copy of the tables under the writers' lock and
  // publishes the copy afterwards, unless `work` returned a failed Result.
  // Schema loads and merges see and change the registry as a whole.
  template <typename Work>
  auto with_catalog(Work&& work) {
    auto published = locked();
    SchemaCatalog working = **published;
    auto result = std::forward<Work>(work)(working);
    if constexpr (requires { result.ok(); }) {
      if (!result.ok()) return result;
    }
    publish(*published, std::move(working));
    return result;
  }
  // Several lookups on one consistent state of the tables, without a lock in
  // the common case.
  template <typename Work>
  decltype(auto) read_catalog(Work&& work) const {
    const CatalogSnapshot catalog = snapshot();
    return std::forward<Work>(work)(*catalog);
  }

  const RuntimeTuning& tuning() const { return tuning_; }
  // Moves on with every change of the tables (unique process-wide): lets a
  // caller keep what it derived from them until they change.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  // A published state of the tables, kept alive while it is in use.
  class CatalogSnapshot {
   public:
    CatalogSnapshot(const SchemaCatalog* catalog, int* depth) : catalog_(catalog), depth_(depth) { ++*depth_; }
    explicit CatalogSnapshot(std::shared_ptr<const SchemaCatalog> owned)
        : catalog_(owned.get()), owned_(std::move(owned)) {}
    CatalogSnapshot(const CatalogSnapshot&) = delete;
    CatalogSnapshot& operator=(const CatalogSnapshot&) = delete;
    ~CatalogSnapshot() {
      if (depth_) --*depth_;
    }
    const SchemaCatalog& operator*() const { return *catalog_; }
    const SchemaCatalog* operator->() const { return catalog_; }

   private:
    const SchemaCatalog* catalog_;
    int* depth_ = nullptr;
    std::shared_ptr<const SchemaCatalog> owned_;
  };

  using Published = std::shared_ptr<const SchemaCatalog>;
  Guarded<Published>::WriteGuard locked() const;
  // The tables as this thread last read them while the version holds; else
  // the published state, read under the lock.
  CatalogSnapshot snapshot() const {
    if (published_.poisoned()) raise_internal_fault("schema registry poisoned");
    SchemaReaderView& view = schema_reader_view;
    if (view.version == version_.load(std::memory_order_acquire)) return CatalogSnapshot(view.catalog, &view.depth);
    return refreshed_snapshot();
  }
  CatalogSnapshot refreshed_snapshot() const;
  void publish(Published& slot, SchemaCatalog catalog);
  DataTypeInfo make_info(const DataTypeRecord& record) const;

  // Tables are never changed in place: writers publish a new copy under the
  // lock, and readers keep a per-thread reference to the state they last saw,
  // refreshed when the version moves on. Versions are unique process-wide.
  mutable Guarded<Published> published_;
  std::atomic<uint64_t> version_;
  const RuntimeTuning& tuning_;
};

// The built-ins, then the schema files the environment names.
SchemaCatalog build_process_catalog();

// Builds the process-wide registry on its first call; use `schema_registry()`.
SchemaRegistry& build_process_schema_registry();

// The process-wide registry, built on first use (other threads wait for it).
// Inline, with the building kept out of line so that the compiler does
// inline it: it is asked for on nearly every step of a packet, and once
// built costs one test of its guard.
inline SchemaRegistry& schema_registry() {
  static SchemaRegistry& registry = build_process_schema_registry();
  return registry;
}

}  // namespace vorl
