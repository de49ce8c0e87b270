#pragma once

#include <cstdint>
#include <map>

namespace vorl {

// A router's network-variable tables, kept under its state lock. Nothing is
// enabled until the host enables a variable.
struct NetworkVariableState {
  std::map<uint32_t, bool> enabled_types;

  bool is_network_variable_type(uint32_t ty) const { return enabled_types.contains(ty); }
};

}  // namespace vorl
