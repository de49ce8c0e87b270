/*
 * Maps node names to keys: an "@addr:" name with a valid decimal keys as that number, any other
 * name as a 64-bit hash, and fold_node_key narrows a key to a nonzero 32-bit address.
 */
#include "packet/node_key.h"

#include <optional>

namespace vorl {

namespace {

constexpr std::string_view kAddressPrefix = "@addr:";

std::optional<uint32_t> parse_u32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A lone "+" or nothing after the prefix yields no address.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked per digit so that long inputs cannot wrap the accumulator.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The per-byte step of the identity mixer's definition, run from a fixed start state.
uint64_t name_hash(std::string_view name) {
  uint64_t h = 0x517CC1B727220A95;
  for (const char c : name) {
    const uint64_t t = (h ^ static_cast<uint8_t>(c)) * 0x9E3779B1;
    h = t ^ (t >> 27);
  }
  return h;
}

}  // namespace

std::optional<uint32_t> named_address(std::string_view name) {
  if (!name.starts_with(kAddressPrefix)) return std::nullopt;
  return parse_u32_decimal(name.substr(kAddressPrefix.size()));
}

uint64_t node_key(std::string_view name) {
  // "@addr:42" gives key 42, while "@addr:x" is hashed as a whole name.
  if (const auto address = named_address(name)) return *address;
  return name_hash(name);
}

uint32_t fold_node_key(uint64_t key) {
  const auto folded = static_cast<uint32_t>((key >> 32) ^ (key & 0xFFFFFFFF));
  // Key 0x0000000500000005 folds to 5 ^ 5 = 0 and is returned as 1.
  return folded == 0 ? 1 : folded;
}

}  // namespace vorl
