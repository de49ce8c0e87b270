// Schema JSON documents loaded into a registry of built-ins. A refused
// document must leave the registry as it was; an accepted one must load the
// same way into a second registry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/schema_registry.h"
#include "fuzz_check.h"

namespace {

// Compares two snapshots entry by entry in list order, so the same entries held in a different
// order count as different; it returns false at the first size or field mismatch.
bool same_snapshot(const vorl::SchemaSnapshot& a, const vorl::SchemaSnapshot& b) {
  if (a.endpoints.size() != b.endpoints.size() || a.data_types.size() != b.data_types.size()) return false;
  for (size_t i = 0; i < a.endpoints.size(); ++i) {
    const auto& x = a.endpoints[i];
    const auto& y = b.endpoints[i];
    if (x.id != y.id || x.name != y.name || x.description != y.description || x.link_local_only != y.link_local_only) {
      return false;
    }
  }
  for (size_t i = 0; i < a.data_types.size(); ++i) {
    const auto& x = a.data_types[i];
    const auto& y = b.data_types[i];
    if (x.id != y.id || x.name != y.name || x.description != y.description || !(x.shape == y.shape) ||
        x.endpoints != y.endpoints || x.reliable != y.reliable || x.priority != y.priority ||
        x.e2e_encryption != y.e2e_encryption) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorl;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  SchemaRegistry registry;
  // The entry lists and the byte size are taken before loading, because a refused document must
  // leave both exactly as they were.
  const SchemaSnapshot before = registry.endpoint_snapshot();
  const uint64_t bytes_before = registry.byte_size();
  const auto loaded = registry.register_schema_json_bytes(document);
  if (!loaded) {
    // Both checks run on refusal: an entry list that was restored while a size counter was not
    // would still be caught.
    VORL_FUZZ_REQUIRE(same_snapshot(before, registry.endpoint_snapshot()), "a refused document changed the registry");
    VORL_FUZZ_REQUIRE(registry.byte_size() == bytes_before, "a refused document changed the registry's size");
    return 0;
  }
  // A fresh registry, so the second load starts from the same built-ins the first one did; an
  // accepted document must then load and give the same entries in the same order.
  SchemaRegistry second;
  VORL_FUZZ_REQUIRE(second.register_schema_json_bytes(document).ok(), "a document loaded once and not twice");
  VORL_FUZZ_REQUIRE(same_snapshot(registry.endpoint_snapshot(), second.endpoint_snapshot()),
                    "one document loaded two different ways");
  return 0;
}
