#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/shared_array.h"
#include "config/result.h"

namespace vorl {

class RuntimeTuning;

// The element kind of a payload.
enum class MessageDataType : uint8_t {
  Float64 = 0,
  Float32,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  UInt128,
  Int8,
  Int16,
  Int32,
  Int64,
  Int128,
  Bool,
  String,
  Binary,
  NoData,
};
inline constexpr uint8_t kMessageDataTypeCount = 16;

enum class MessageClass : uint8_t { Data = 0, Error = 1, Warning = 2 };
enum class ReliableMode : uint8_t { None = 0, Ordered = 1, Unordered = 2 };
enum class E2eEncryptionPolicy : uint8_t { PreferOff = 0, PreferOn = 1, RequireOn = 2 };

std::string_view message_data_type_name(MessageDataType kind);
// The exact name of an element kind ("UInt128"); any other spelling is BadArg.
Result<MessageDataType> parse_message_data_type(std::string_view word);
// Bytes of one element; String and Binary take their lengths from the tuning values.
uint64_t element_size(MessageDataType kind, const RuntimeTuning& tuning);
// The same for the kinds whose size is their own (numbers and Bool: 1, 2, 4,
// 8 or 16); 0 for String, Binary and NoData. Inline, for the checks that
// every new packet passes.
constexpr uint64_t fixed_element_size(MessageDataType kind) {
  switch (kind) {
    case MessageDataType::UInt8:
    case MessageDataType::Int8:
    case MessageDataType::Bool: return 1;
    case MessageDataType::UInt16:
    case MessageDataType::Int16: return 2;
    case MessageDataType::Float32:
    case MessageDataType::UInt32:
    case MessageDataType::Int32: return 4;
    case MessageDataType::Float64:
    case MessageDataType::UInt64:
    case MessageDataType::Int64: return 8;
    case MessageDataType::UInt128:
    case MessageDataType::Int128: return 16;
    case MessageDataType::String:
    case MessageDataType::Binary:
    case MessageDataType::NoData: return 0;
  }
  return 0;
}

enum class ShapeKind : uint8_t { Static = 0, Dynamic = 1 };

// What a payload holds: a fixed number of elements (Static) or any number
// (Dynamic) of one element kind, and the message class.
struct PacketShape {
  ShapeKind kind = ShapeKind::Dynamic;
  uint64_t element_count = 0;  // meaningful for Static only
  MessageDataType element_kind = MessageDataType::Binary;
  MessageClass message_class = MessageClass::Data;

  static constexpr PacketShape static_of(MessageDataType element_kind, uint64_t count,
                                         MessageClass message_class = MessageClass::Data) {
    return {ShapeKind::Static, count, element_kind, message_class};
  }
  static constexpr PacketShape dynamic_of(MessageDataType element_kind,
                                          MessageClass message_class = MessageClass::Data) {
    return {ShapeKind::Dynamic, 0, element_kind, message_class};
  }
  constexpr bool is_static() const { return kind == ShapeKind::Static; }
  // 0 for a Dynamic shape, whatever was stored.
  constexpr uint64_t static_count() const { return is_static() ? element_count : 0; }

  friend constexpr bool operator==(const PacketShape& a, const PacketShape& b) {
    return a.kind == b.kind && a.element_kind == b.element_kind && a.message_class == b.message_class &&
           a.static_count() == b.static_count();
  }
};

// The payload size a shape fixes: element size times count for a Static
// shape, 0 for a Dynamic one. Saturates, so that an absurd count never wraps
// to a size some payload could match.
uint64_t fixed_payload_size(const PacketShape& shape, const RuntimeTuning& tuning);

// One registered endpoint.
struct EndpointRecord {
  uint32_t id = 0;
  SharedText name;
  SharedText description;
  bool link_local_only = false;
};
using EndpointInfo = EndpointRecord;

// One registered data type.
struct DataTypeRecord {
  uint32_t id = 0;
  PacketShape shape;
  SharedText name;
  SharedText description;
  SharedArray<uint32_t> endpoints;
  ReliableMode reliable = ReliableMode::None;
  E2eEncryptionPolicy e2e_encryption = E2eEncryptionPolicy::PreferOff;
  uint8_t priority = 0;
};

// A data type as queries hand it out: the record (texts and endpoint list
// shared with the registry) and its fixed payload size at the time of the query.
struct DataTypeInfo : DataTypeRecord {
  uint64_t fixed_size = 0;
};

// A schema as a peer announced it: both lists in the order received,
// duplicates kept.
struct SchemaPayload {
  std::vector<EndpointRecord> endpoints;
  std::vector<DataTypeRecord> types;
};

// What a caller asks to register; the registry copies the texts once.
struct EndpointSpec {
  uint32_t id = 0;
  std::string_view name;
  std::string_view description;
  bool link_local_only = false;
};

struct DataTypeSpec {
  uint32_t id = 0;
  std::string_view name;
  std::string_view description;
  PacketShape shape;
  std::span<const uint32_t> endpoints;
  ReliableMode reliable = ReliableMode::None;
  uint8_t priority = 0;
  E2eEncryptionPolicy e2e_encryption = E2eEncryptionPolicy::PreferOff;
};

}  // namespace vorl
