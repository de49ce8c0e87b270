#pragma once

#include <cstdint>

#include "config/schema_catalog.h"
#include "config/schema_types.h"

namespace vorl {

// What a merge did with the incoming entries. Entries identical to local
// ones count nowhere.
struct SchemaMergeReport {
  uint64_t endpoints_added = 0;
  uint64_t endpoints_replaced = 0;
  uint64_t endpoints_kept = 0;  // the local definition stayed
  uint64_t types_added = 0;
  uint64_t types_replaced = 0;
  uint64_t types_kept = 0;  // the local definition stayed, or an endpoint is unknown

  bool changed() const { return endpoints_added || endpoints_replaced || types_added || types_replaced; }
  friend bool operator==(const SchemaMergeReport&, const SchemaMergeReport&) = default;
};

// 64-bit FNV-1a over the definition's fields; the contest between two
// conflicting definitions prefers the smaller one.
uint64_t endpoint_fingerprint(const EndpointRecord& endpoint);
uint64_t type_fingerprint(const DataTypeRecord& type);

// Orders both lists by id, keeping the first received entry of each id.
void normalise_schema_payload(SchemaPayload& schema);

// Merges a normalised schema into `working`, entry by entry: unknown entries
// are added, conflicting ones are settled by the same contest on every node.
// A merge never changes a built-in entry, never leaves two entries with one
// id or one name, never moves an endpoint that data types name, never clears
// a link-local flag and never lowers a type's end-to-end policy: incoming
// entries that would do so count as kept.
SchemaMergeReport merge_schema(SchemaCatalog& working, const SchemaPayload& schema);

// The counted bytes of the incoming entries, by the registry's own measure.
uint64_t schema_payload_bytes(const SchemaPayload& schema);

}  // namespace vorl
