#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace vorl {

// A router's network-variable tables, kept under its state lock. Nothing is
// enabled until the host enables a variable.
struct NetworkVariableState {
  std::map<uint32_t, bool> enabled_types;

  bool is_network_variable_type(uint32_t ty) const { return enabled_types.contains(ty); }
  // The enabled data types, ascending.
  std::vector<uint32_t> enabled_type_ids() const {
    std::vector<uint32_t> ids;
    ids.reserve(enabled_types.size());
    for (const auto& [ty, enabled] : enabled_types) ids.push_back(ty);
    return ids;
  }
};

}  // namespace vorl
