/*
 * Turns one assembled JSON entry of a schema document into a JsonEndpoint or JsonType, or into
 * nothing when the entry is malformed. gather_fields first maps the entry's values onto numbered
 * field slots, by position in the array form and by key in the object form. The read_ helpers then
 * check each slot's kind and copy its value, and decode_element treats the nested element
 * description the same way. Any single failing read makes the whole entry fail, so the public
 * decoders never return a partly filled entry.
 */
#include "config/schema_json_entries.h"

#include <array>
#include <limits>
#include <span>
#include <string_view>

namespace vorl {
namespace {

using Kind = JsonNode::Kind;

// A field's value as written: nullptr when the field is absent.
template <size_t N>
using Fields = std::array<const JsonNode*, N>;

// Maps an object-form key to a field slot; in the array form the slot is the position instead, so
// slot order is also the array order.
struct FieldName {
  std::string_view key;
  int index;  // several keys may name one field
};

// Gathers the fields of an entry in either form. `required` leading fields
// must be present in the array form; the object form checks presence later.
template <size_t N>
bool gather_fields(const JsonNode& node, std::span<const FieldName> names, size_t required, Fields<N>& fields) {
  // A slot left at nullptr means absent; the readers decide whether that is allowed.
  fields.fill(nullptr);
  if (node.kind == Kind::Array) {
    // In the array form item i fills slot i, so an array shorter than the required prefix or
    // longer than the slot count is refused; an endpoint array with a single item fails against
    // two required slots.
    if (node.items.size() < required || node.items.size() > N) return false;
    for (size_t i = 0; i < node.items.size(); ++i) fields[i] = &node.items[i];
    return true;
  }
  if (node.kind != Kind::Object) return false;
  for (const JsonNode& member : node.items) {
    for (const FieldName& name : names) {
      if (name.key != member.key) continue;
      // Two keys sharing one slot, such as description and doc, also count as the same field given
      // twice.
      if (fields[name.index] != nullptr) return false;  // given twice
      fields[name.index] = &member;
      break;
    }
  }
  return true;
}

// JSON null counts as absent, so the optional readers accept it while read_string rejects it.
bool absent(const JsonNode* field) { return field == nullptr || field->kind == Kind::Null; }

// An absent slot fails here, which is how the object form enforces its required fields.
bool read_string(const JsonNode* field, std::string& out) {
  if (field == nullptr || field->kind != Kind::String) return false;
  out = field->text;
  return true;
}

// Absent or null leaves `out` at the entry's default; any other non-string kind fails.
bool read_optional_string(const JsonNode* field, std::optional<std::string>& out) {
  if (absent(field)) return true;
  if (field->kind != Kind::String) return false;
  out = field->text;
  return true;
}

bool read_optional_bool(const JsonNode* field, bool& out) {
  if (absent(field)) return true;
  if (field->kind != Kind::Boolean) return false;
  out = field->boolean;
  return true;
}

// An integer written without fraction or exponent, within [0, max].
bool read_optional_unsigned(const JsonNode* field, uint64_t max, uint64_t& out) {
  if (absent(field)) return true;
  // The bound is inclusive: with max 255, 255 passes and 256 fails; floats such as 2.0 and
  // negative integers other than zero are refused.
  if (field->kind == Kind::Unsigned && field->unsigned_value <= max) {
    out = field->unsigned_value;
    return true;
  }
  if (field->kind == Kind::Integer && field->integer == 0) {  // "-0"
    out = 0;
    return true;
  }
  return false;
}

// Required: absent or null fails, and any non-string item fails the whole list; an empty array is
// accepted.
bool read_string_list(const JsonNode* field, std::vector<std::string>& out) {
  if (field == nullptr || field->kind != Kind::Array) return false;
  out.reserve(field->items.size());
  for (const JsonNode& item : field->items) {
    if (item.kind != Kind::String) return false;
    out.push_back(item.text);
  }
  return true;
}

// Accepts ["Static", data_type, count], ["Dynamic", data_type], or an object with kind, data_type
// and count keys; a missing element yields nothing, so the field is required.
std::optional<JsonElement> decode_element(const JsonNode* node) {
  if (node == nullptr) return std::nullopt;
  JsonElement element;
  const JsonNode* kind = nullptr;
  const JsonNode* data_type = nullptr;
  const JsonNode* count = nullptr;
  if (node->kind == Kind::Array) {
    if (node->items.empty()) return std::nullopt;
    kind = &node->items[0];
    if (kind->kind != Kind::String) return std::nullopt;
    // The tag fixes the array length: "Static" needs 3 items, "Dynamic" 2, and any other tag gives
    // 0, which a non-empty array never matches.
    const size_t expected = kind->text == "Static" ? 3 : kind->text == "Dynamic" ? 2 : 0;
    if (node->items.size() != expected) return std::nullopt;
    data_type = &node->items[1];
    if (expected == 3) count = &node->items[2];
  } else if (node->kind == Kind::Object) {
    // The tag may stand anywhere, so the count is only claimed once it is known.
    const JsonNode* counts[2] = {nullptr, nullptr};
    for (const JsonNode& member : node->items) {
      if (member.key == "kind") {
        if (kind != nullptr) return std::nullopt;
        kind = &member;
      } else if (member.key == "data_type") {
        if (data_type != nullptr) return std::nullopt;
        data_type = &member;
      } else if (member.key == "count") {
        // Counts are collected whatever the tag, since the tag may come later; a Dynamic element
        // ignores them, and any second count fills slot 1.
        counts[counts[0] == nullptr ? 0 : 1] = &member;
      }
    }
    // A missing or non-string tag fails; a repeated kind or data_type has already failed above.
    if (kind == nullptr || kind->kind != Kind::String) return std::nullopt;
    if (kind->text == "Static") {
      if (counts[1] != nullptr) return std::nullopt;  // given twice
      count = counts[0];
    } else if (kind->text != "Dynamic") {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  element.is_static = kind->text == "Static";
  if (!read_string(data_type, element.data_type)) return std::nullopt;
  // Dynamic elements keep the default count of 1, as does a Static element whose count is absent
  // or null.
  if (element.is_static && !read_optional_unsigned(count, std::numeric_limits<uint64_t>::max(), element.count)) {
    return std::nullopt;
  }
  return element;
}

}  // namespace

// Endpoint slots: 0 identifier, 1 name, 2 description, 3 link_local_only, 4 broadcast_mode; the
// array form must reach at least the name.
std::optional<JsonEndpoint> decode_endpoint_entry(const JsonNode& node) {
  static constexpr FieldName kNames[] = {{kSchemaIdentifierKey, 0}, {"name", 1},
                                         {"description", 2},        {"doc", 2},
                                         {"link_local_only", 3},    {"broadcast_mode", 4}};
  Fields<5> f;
  if (!gather_fields(node, kNames, 2, f)) return std::nullopt;
  JsonEndpoint entry;
  if (!read_optional_string(f[0], entry.identifier) || !read_string(f[1], entry.name) ||
      !read_optional_string(f[2], entry.description) || !read_optional_bool(f[3], entry.link_local_only) ||
      !read_optional_string(f[4], entry.broadcast_mode)) {
    return std::nullopt;
  }
  return entry;
}

// Type slots follow kNames from 0 to 9; the array form must give the first six, up to and
// including the endpoint list.
std::optional<JsonType> decode_type_entry(const JsonNode& node) {
  static constexpr FieldName kNames[] = {{kSchemaIdentifierKey, 0},
                                         {"name", 1},
                                         {"description", 2},
                                         {"doc", 2},
                                         {"class", 3},
                                         {"element", 4},
                                         {"endpoints", 5},
                                         {"reliable", 6},
                                         {"reliable_mode", 7},
                                         {"priority", 8},
                                         {"e2e_encryption", 9}};
  Fields<10> f;
  if (!gather_fields(node, kNames, 6, f)) return std::nullopt;
  JsonType entry;
  // Priority is read wide and bounded to 255, so the narrowing cast below cannot wrap.
  uint64_t priority = 0;
  if (!read_optional_string(f[0], entry.identifier) || !read_string(f[1], entry.name) ||
      !read_optional_string(f[2], entry.description) || !read_string(f[3], entry.message_class) ||
      !read_string_list(f[5], entry.endpoints) || !read_optional_bool(f[6], entry.reliable) ||
      !read_optional_string(f[7], entry.reliable_mode) || !read_optional_unsigned(f[8], 255, priority) ||
      !read_optional_string(f[9], entry.e2e_encryption)) {
    return std::nullopt;
  }
  // Decoded after the other fields; an absent slot 4 makes decode_element return nothing and the
  // entry fail.
  auto element = decode_element(f[4]);
  if (!element) return std::nullopt;
  entry.element = std::move(*element);
  entry.priority = static_cast<uint8_t>(priority);
  return entry;
}

}  // namespace vorl
