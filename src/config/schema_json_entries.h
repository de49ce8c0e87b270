#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorl {

// One JSON value of a schema entry, as the document reader assembled it.
// Numbers keep the form they were written in, so that typing stays exact:
// 2 is Unsigned, -1 is Integer, 2.0 is Float.
struct JsonNode {
  enum class Kind : uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_value = 0;
  std::string text;
  std::string key;              // the key of a member of an object
  std::vector<JsonNode> items;  // elements of an array, members of an object, in document order
};

// The key that gives an entry an identifier apart from its registered name.
inline constexpr const char* kSchemaIdentifierKey = "identifier";

struct JsonEndpoint {
  std::optional<std::string> identifier;
  std::string name;
  std::optional<std::string> description;
  bool link_local_only = false;
  std::optional<std::string> broadcast_mode;
};

struct JsonElement {
  bool is_static = false;
  std::string data_type;
  uint64_t count = 1;
};

struct JsonType {
  std::optional<std::string> identifier;
  std::string name;
  std::optional<std::string> description;
  std::string message_class;
  JsonElement element;
  std::vector<std::string> endpoints;
  bool reliable = false;
  std::optional<std::string> reliable_mode;
  uint8_t priority = 0;
  std::optional<std::string> e2e_encryption;
};

// An entry in object form (keys in any order, unknown keys skipped, a key
// given twice refused) or array form (fields in order, optional ones left off
// from the end). Nothing when the entry is malformed.
std::optional<JsonEndpoint> decode_endpoint_entry(const JsonNode& node);
std::optional<JsonType> decode_type_entry(const JsonNode& node);

}  // namespace vorl
