#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vorl {

// Endpoint id to registered name, taken once per export at the moment it
// is written, so that every id is looked up here rather than in the registry.
class EndpointNameTable {
 public:
  EndpointNameTable() = default;
  explicit EndpointNameTable(std::map<uint32_t, std::string> names) : names_(std::move(names)) {}

  // Every endpoint the process-wide registry holds now (takes its lock).
  static EndpointNameTable from_registry();

  // The registered name, or "endpoint_" and the id for an id without one.
  std::string name(uint32_t id) const;

 private:
  std::map<uint32_t, std::string> names_;
};

// One name per id, in the order of the ids, duplicates kept.
std::vector<std::string> endpoint_names_for_ids(const EndpointNameTable& names, std::span<const uint32_t> ids);
// The names of a topology record's endpoint list.
std::vector<std::string> topology_endpoint_names(const EndpointNameTable& names, std::span<const uint32_t> ids);

// A JSON array of the names of `ids`, in their order.
void write_endpoint_names_json(std::string& out, const EndpointNameTable& names, std::span<const uint32_t> ids);

}  // namespace vorl
