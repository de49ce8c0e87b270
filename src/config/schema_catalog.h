#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/result.h"
#include "config/schema_types.h"

namespace vorl {

// The bytes one entry counts against a node's queue budget.
uint64_t schema_endpoint_bytes(uint64_t name_length, uint64_t description_length);
uint64_t schema_type_bytes(uint64_t name_length, uint64_t description_length, uint64_t endpoint_count);
inline uint64_t schema_entry_bytes(const EndpointRecord& e) {
  return schema_endpoint_bytes(e.name.size(), e.description.size());
}
inline uint64_t schema_entry_bytes(const DataTypeRecord& t) {
  return schema_type_bytes(t.name.size(), t.description.size(), t.endpoints.size());
}

// The registry's tables without their lock: endpoints and data types in
// ascending id order, the next ids the schema loader hands out, and the bytes
// the entries count against a node's queue budget. The registry holds one
// behind its lock; the loader and the merge work on it (or on a copy) directly.
class SchemaCatalog {
 public:
  static constexpr uint32_t kFirstAllocatedId = 100;

  // Empty tables, both next ids at 100.
  SchemaCatalog() = default;
  // The built-in endpoints 202, 200, 201 and data types 0 to 18.
  static SchemaCatalog with_builtins();

  // An identical definition under a registered id succeeds unchanged; a
  // different one, a name taken by another id, or (for data types) an
  // unregistered endpoint fails with BadArg.
  Result<uint32_t> insert_endpoint(const EndpointSpec& spec);
  Result<uint32_t> insert_data_type(const DataTypeSpec& spec);

  // Built-in ids are BadArg; otherwise whether an entry was removed. Removing
  // an endpoint also removes every data type that names it. Next ids stay.
  Result<bool> remove_endpoint(uint32_t id);
  Result<bool> remove_data_type(uint32_t id);
  // Store a record as given, without the conflict checks of the inserts
  // (the merge has made its own decision): the list stays in id order, the
  // next id rises past the record's id, the byte size follows.
  void store_endpoint(EndpointRecord record);
  void store_data_type(DataTypeRecord record);
  // Replaces the entry with `old_id` by `record`, which may carry another id.
  void replace_endpoint(uint32_t old_id, EndpointRecord record);
  void replace_data_type(uint32_t old_id, DataTypeRecord record);

  // False when no data type has this id.
  bool set_e2e_encryption_policy(uint32_t id, E2eEncryptionPolicy policy);

  const EndpointRecord* find_endpoint(uint32_t id) const;
  const DataTypeRecord* find_data_type(uint32_t id) const;
  const EndpointRecord* find_endpoint_by_name(std::string_view name) const;
  const DataTypeRecord* find_data_type_by_name(std::string_view name) const;
  // The data type named exactly "HEARTBEAT", if any (kept with the indexes:
  // every send asks).
  std::optional<uint32_t> heartbeat_type_id() const { return heartbeat_type_id_; }

  std::span<const EndpointRecord> endpoints() const { return endpoints_; }
  std::span<const DataTypeRecord> data_types() const { return data_types_; }

  uint32_t next_endpoint_id() const { return next_endpoint_id_; }
  uint32_t next_data_type_id() const { return next_data_type_id_; }
  // Only the rollback of a failed schema load lowers the next ids.
  void restore_next_ids(uint32_t endpoint_id, uint32_t data_type_id) {
    next_endpoint_id_ = endpoint_id;
    next_data_type_id_ = data_type_id;
  }

  // Per endpoint 48 + name + description bytes; per data type 80 + name +
  // description bytes + 4 per endpoint id.
  uint64_t byte_size() const { return byte_size_; }

 private:
  template <typename Record>
  void store(std::vector<Record>& records, uint32_t& next_id, Record record);
  // Rebuilds the direct lookup tables after the lists changed.
  void reindex();
  template <typename Record>
  void replace(std::vector<Record>& records, uint32_t& next_id, uint32_t old_id, Record record);

  std::vector<EndpointRecord> endpoints_;
  std::vector<DataTypeRecord> data_types_;
  uint32_t next_endpoint_id_ = kFirstAllocatedId;
  uint32_t next_data_type_id_ = kFirstAllocatedId;
  uint64_t byte_size_ = 0;
  // Positions in the lists of the ids every packet path asks for (endpoint
  // ids below 256, type ids below 4096), -1 where absent. Others are found by
  // binary search.
  std::vector<int16_t> endpoint_index_;
  std::vector<int16_t> type_index_;
  std::optional<uint32_t> heartbeat_type_id_;
};

}  // namespace vorl
