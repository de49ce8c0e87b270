#include "config/schema_registry.h"

namespace vorl {
namespace {

// The tables the process starts with. Schema files named by the host's
// environment are loaded here, into the catalogue before it is published.
SchemaCatalog build_process_catalog() { return SchemaCatalog::with_builtins(); }

}  // namespace

SchemaRegistry& schema_registry() {
  static SchemaRegistry registry(build_process_catalog());
  return registry;
}

}  // namespace vorl
