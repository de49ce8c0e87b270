/*
 * Builds the id-to-name table from the schema registry and turns endpoint ids into names, with a
 * made-up name for any id the registry lacks. Every list and JSON writer here goes through name(),
 * so each lookup comes from one table.
 */
#include "stats/endpoint_name_table.h"

#include "config/schema_registry.h"
#include "stats/json_text.h"

namespace vorl {

EndpointNameTable EndpointNameTable::from_registry() {
  std::map<uint32_t, std::string> names;
  for (const EndpointRecord& endpoint : schema_registry().endpoint_snapshot().endpoints) {
    // insert_or_assign: when the snapshot lists an id twice, the later record's name wins.
    names.insert_or_assign(endpoint.id, endpoint.name.str());
  }
  return EndpointNameTable(std::move(names));
}

std::string EndpointNameTable::name(uint32_t id) const {
  if (auto found = names_.find(id); found != names_.end()) return found->second;
  // An unregistered id 7 becomes endpoint_7.
  return "endpoint_" + std::to_string(id);
}

std::vector<std::string> endpoint_names_for_ids(const EndpointNameTable& names, std::span<const uint32_t> ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (uint32_t id : ids) out.push_back(names.name(id));
  return out;
}

std::vector<std::string> topology_endpoint_names(const EndpointNameTable& names, std::span<const uint32_t> ids) {
  return endpoint_names_for_ids(names, ids);
}

void write_endpoint_names_json(std::string& out, const EndpointNameTable& names, std::span<const uint32_t> ids) {
  write_json_array(out, ids, [&](uint32_t id) { write_json_string(out, names.name(id)); });
}

}  // namespace vorl
