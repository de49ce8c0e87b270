#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorl {

// The memory layout text of a node, built store by store straight from the
// node's state (no record in between): one compact JSON object of u64
// figures after the node's kind. Both kinds of node write theirs with it.
class MemoryLayoutText {
 public:
  explicit MemoryLayoutText(std::string_view kind);

  // "<name>_bytes_used", "<name>_bytes_allocated" and, for a store of
  // countable items, "<name>_len".
  void store(std::string_view name, uint64_t bytes_used, uint64_t bytes_allocated,
             std::optional<uint64_t> len = std::nullopt);

  std::string finish() &&;

 private:
  void figure(std::string_view name, std::string_view suffix, uint64_t value);

  std::string out_;
};

}  // namespace vorl
