/*
 * Maps each element kind to its name and back, and works out element and static payload sizes.
 * Numeric and Bool sizes come from the kind itself; String and Binary sizes come from the runtime
 * tuning passed in.
 */
#include "config/schema_types.h"

#include <array>

#include "base/checked_math.h"
#include "config/runtime_tuning.h"

namespace vorl {
namespace {

// Indexed by the enum value, so the order must match MessageDataType exactly; parsing turns a
// matching position back into the kind.
constexpr std::array<std::string_view, kMessageDataTypeCount> kDataTypeNames = {
    "Float64", "Float32", "UInt8", "UInt16", "UInt32", "UInt64", "UInt128", "Int8",
    "Int16",   "Int32",   "Int64", "Int128", "Bool",   "String", "Binary",  "NoData",
};

}  // namespace

std::string_view message_data_type_name(MessageDataType kind) { return kDataTypeNames[static_cast<size_t>(kind)]; }

Result<MessageDataType> parse_message_data_type(std::string_view word) {
  // Exact, case-sensitive match: "uint8" gives BadArg.
  for (size_t i = 0; i < kDataTypeNames.size(); ++i) {
    if (kDataTypeNames[i] == word) return static_cast<MessageDataType>(i);
  }
  return TelemetryError::bad_arg();
}

uint64_t element_size(MessageDataType kind, const RuntimeTuning& tuning) {
  switch (kind) {
    case MessageDataType::String: return tuning.static_string_length();
    case MessageDataType::Binary: return tuning.static_hex_length();
    default: return fixed_element_size(kind);
  }
}

uint64_t fixed_payload_size(const PacketShape& shape, const RuntimeTuning& tuning) {
  if (!shape.is_static()) return 0;
  // For example, a Static UInt64 shape of count 3 gives 8 × 3 = 24.
  return saturating_mul(element_size(shape.element_kind, tuning), shape.element_count);
}

}  // namespace vorl
