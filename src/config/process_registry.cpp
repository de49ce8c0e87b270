#include "config/schema_loader.h"
#include "config/schema_registry.h"

namespace vorl {

// The built-ins, then the schema files the environment names; the second
// describes links inside this host, so its endpoints are link-local. A missing
// or bad file leaves the registry as it was and is not reported.
SchemaCatalog build_process_catalog() {
  SchemaCatalog catalog = SchemaCatalog::with_builtins();
  (void)load_schema_from_env(catalog, "VORLNET_STATIC_SCHEMA_PATH", false);
  (void)load_schema_from_env(catalog, "VORLNET_STATIC_IPC_SCHEMA_PATH", true);
  return catalog;
}

}  // namespace vorl
