#pragma once

#include <cstdint>
#include <string_view>

#include "config/result.h"
#include "config/schema_catalog.h"

namespace vorl {

// A schema document holds at most this many bytes.
inline constexpr uint64_t kSchemaJsonMaxBytes = 819200;
// The counted bytes a load may bring the registry to (the default queue budget).
inline constexpr uint64_t kSchemaLoadBudget = 102400;

// Each loader registers entries into `catalog` as they are read, and on any
// failure removes every entry it added and restores the next ids. The caller
// holds the registry lock (or is still building the registry). With
// `link_local_all` every endpoint of the document is registered link-local.
Result<void> load_schema_json_bytes(SchemaCatalog& catalog, std::string_view bytes, bool link_local_all = false);
// Opens only regular files, so that a pipe or device cannot stall the caller
// while it holds the registry lock.
Result<void> load_schema_json_file(SchemaCatalog& catalog, std::string_view path, bool link_local_all = false);
// Loads the file named by an environment variable; Io "schema json path"
// when the variable is unset or not UTF-8.
Result<void> load_schema_from_env(SchemaCatalog& catalog, const char* variable, bool link_local_all);

}  // namespace vorl
