#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorl {

// The key by which destination lists name a node. "@addr:" followed by an
// unsigned 32-bit decimal (one optional leading '+') names that address
// directly; any other name is keyed by its 64-bit hash.
uint64_t node_key(std::string_view name);

// The address an "@addr:" name stands for: the decimal after the prefix
// (one optional leading '+', digits only, fitting u32); nothing for any
// other name.
std::optional<uint32_t> named_address(std::string_view name);

// The 32-bit address derived from a key; never 0, which means "no address".
uint32_t fold_node_key(uint64_t key);

}  // namespace vorl
