// The text forms of a packet: its header line and its values.
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "packet/packet.h"

namespace vorl {
namespace {

// The most fraction digits a float is printed with; larger tuning values are
// clamped so that a host's setting can never stop the formatter.
constexpr uint64_t kMaxFloatPrecision = 65535;

// 20 chars hold UINT64_MAX's 20 digits. `width` pads with leading zeros and never cuts, e.g. 7
// with width 3 gives "007" and 1234 with width 3 gives "1234".
void append_unsigned(std::string& out, uint64_t value, int width = 0) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const int length = static_cast<int>(end - digits);
  if (length < width) out.append(static_cast<size_t>(width - length), '0');
  out.append(digits, end);
}

void append_signed(std::string& out, int64_t value) {
  // 21 chars hold INT64_MIN: a sign and 19 digits.
  char digits[21];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_u128(std::string& out, unsigned __int128 value) {
  constexpr uint64_t kTen19 = 10000000000000000000ull;
  // Larger values recurse on the quotient and print the low limb padded to 19 digits so inner
  // zeros survive, e.g. 10^19 gives "1" then "0000000000000000000".
  if (value <= UINT64_MAX) return append_unsigned(out, static_cast<uint64_t>(value));
  // Split into base-10^19 limbs: at most 39 digits.
  const auto low = static_cast<uint64_t>(value % kTen19);
  append_u128(out, value / kTen19);
  append_unsigned(out, low, 19);
}

void append_i128(std::string& out, __int128 value) {
  if (value < 0) {
    out += '-';
    // Negating in unsigned arithmetic keeps the most negative __int128 from overflowing.
    append_u128(out, static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value));
  } else {
    append_u128(out, static_cast<unsigned __int128>(value));
  }
}

// `scratch` is shared by all elements of one payload, so the buffer is allocated once and then
// only resized.
template <typename Float>
void append_float(std::string& out, Float value, int precision, std::string& scratch) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation: up to 309 integer digits, a sign, a point and the fraction.
  scratch.resize(static_cast<size_t>(precision) + 320);
  const auto result =
      std::to_chars(scratch.data(), scratch.data() + scratch.size(), value, std::chars_format::fixed, precision);
  out.append(scratch.data(), result.ptr);
}

// "{s}s {f:03}ms", "{m}m {s:02}s {f:03}ms" or "{h}h {m:02}m {s:02}s {f:03}ms".
void append_elapsed(std::string& out, uint64_t ms) {
  // E.g. 3723004 ms gives h=1, m=2, s=3, f=4, so "1h 02m 03s 004ms". The leading unit is unpadded
  // and the rest are zero-padded.
  const uint64_t h = ms / 3600000, m = ms % 3600000 / 60000, s = ms % 60000 / 1000, f = ms % 1000;
  if (ms >= 3600000) {
    append_unsigned(out, h);
    out += "h ";
    append_unsigned(out, m, 2);
    out += "m ";
    append_unsigned(out, s, 2);
  } else if (ms >= 60000) {
    append_unsigned(out, m);
    out += "m ";
    append_unsigned(out, s, 2);
  } else {
    append_unsigned(out, s);
  }
  out += "s ";
  append_unsigned(out, f, 3);
  out += "ms";
}

// "YYYY-MM-DD hh:mm:ss.fffZ" in the proleptic Gregorian calendar.
void append_utc(std::string& out, uint64_t ms) {
  const uint64_t days = ms / 86400000;
  const uint64_t in_day = ms % 86400000;
  // Civil date from days since 1970-01-01, in eras of 400 years.
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Width 4 is a minimum: years past 9999 print all their digits.
  append_unsigned(out, year, 4);
  out += '-';
  append_unsigned(out, month, 2);
  out += '-';
  append_unsigned(out, day, 2);
  out += ' ';
  append_unsigned(out, in_day / 3600000, 2);
  out += ':';
  append_unsigned(out, in_day % 3600000 / 60000, 2);
  out += ':';
  append_unsigned(out, in_day % 60000 / 1000, 2);
  out += '.';
  append_unsigned(out, in_day % 1000, 3);
  out += 'Z';
}

void append_time_text(std::string& out, uint64_t ms) {
  // Values below 10^12 ms print as elapsed time, e.g. 1500 gives "1s 500ms". Larger values print
  // as a UTC date.
  if (ms < 1000000000000ull) {
    append_elapsed(out, ms);
  } else {
    append_utc(out, ms);
  }
}

template <typename T>
T element_at(const uint8_t* p) {
  return load_le<T>(p);
}

// Every whole element of the payload, joined by ", ".
template <typename T, typename Append>
void append_elements(std::string& out, ByteView payload, Append&& append) {
  // Trailing bytes short of a whole element are not printed, e.g. 10 bytes of UInt32 show 2
  // values.
  const size_t count = payload.size() / sizeof(T);
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) out += ", ";
    append(element_at<T>(payload.data() + i * sizeof(T)));
  }
}

void append_values(std::string& out, MessageDataType kind, ByteView payload) {
  std::string scratch;
  // The tuning value is clamped before the cast to int, so it can never wrap negative.
  const int precision = static_cast<int>(std::min(runtime_tuning().string_precision(), kMaxFloatPrecision));
  const auto u = [&](auto v) { append_unsigned(out, v); };
  const auto s = [&](auto v) { append_signed(out, v); };
  switch (kind) {
    case MessageDataType::UInt8: return append_elements<uint8_t>(out, payload, u);
    case MessageDataType::UInt16: return append_elements<uint16_t>(out, payload, u);
    case MessageDataType::UInt32: return append_elements<uint32_t>(out, payload, u);
    case MessageDataType::UInt64: return append_elements<uint64_t>(out, payload, u);
    case MessageDataType::Int8: return append_elements<int8_t>(out, payload, s);
    case MessageDataType::Int16: return append_elements<int16_t>(out, payload, s);
    case MessageDataType::Int32: return append_elements<int32_t>(out, payload, s);
    case MessageDataType::Int64: return append_elements<int64_t>(out, payload, s);
    case MessageDataType::UInt128:
      return append_elements<unsigned __int128>(out, payload, [&](unsigned __int128 v) { append_u128(out, v); });
    case MessageDataType::Int128:
      return append_elements<__int128>(out, payload, [&](__int128 v) { append_i128(out, v); });
    case MessageDataType::Float32:
      return append_elements<float>(out, payload, [&](float v) { append_float(out, v, precision, scratch); });
    case MessageDataType::Float64:
      return append_elements<double>(out, payload, [&](double v) { append_float(out, v, precision, scratch); });
    case MessageDataType::Bool:
      // One byte per value: any nonzero byte prints as true.
      return append_elements<uint8_t>(out, payload, [&](uint8_t v) { out += v != 0 ? "true" : "false"; });
    case MessageDataType::NoData: out += "<no data>"; return;
    case MessageDataType::String:
    // Nothing is written here, because to_string formats these kinds itself.
    case MessageDataType::Binary: return;  // written by the caller
  }
}

void append_hex(std::string& out, ByteView payload) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each byte takes exactly 5 chars, e.g. {0x0A, 0xFF} gives " 0x0a 0xff", so one reserve covers
  // the whole loop.
  out.reserve(out.size() + 5 * payload.size());
  for (uint8_t byte : payload) {
    const char text[5] = {' ', '0', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
    out.append(text, sizeof text);
  }
}

}  // namespace

std::string Packet::header_string() const {
  std::string out = "Type: ";
  // All names under one lock hold.
  schema_registry().read_catalog([&](const SchemaCatalog& catalog) {
    const DataTypeRecord* type = catalog.find_data_type(ty_);
    out += type ? type->name.view() : "UNKNOWN_TYPE";
    out += ", Data Size: ";
    append_unsigned(out, data_size());
    out += ", Sender: ";
    out += sender_.view();
    out += ", Endpoints: [";
    for (size_t i = 0; i < endpoints_.size(); ++i) {
      if (i != 0) out += ", ";
      const EndpointRecord* endpoint = catalog.find_endpoint(endpoints_[i]);
      out += endpoint ? endpoint->name.view() : "UNKNOWN_ENDPOINT";
    }
  });
  out += "], Timestamp: ";
  append_unsigned(out, timestamp_ms_);
  out += " (";
  // The raw millisecond count comes first, then its readable form in parentheses.
  append_time_text(out, timestamp_ms_);
  out += ')';
  return out;
}

std::string Packet::to_string() const {
  // Appended piece by piece: GCC 12 misreads `"{" + std::string` as overlapping copies.
  std::string out = "{";
  // An empty payload prints this way whatever its shape, without a registry lookup.
  if (payload_.empty()) {
    out += header_string();
    out += ", Data: (<NoData>)}";
    return out;
  }
  // Taken once: shape() may read the registry, and the kind and class below must come from one
  // answer.
  const PacketShape packet_shape = shape();
  if (packet_shape.element_kind == MessageDataType::Binary) {
    out = header_string();
    out += ", Data (hex):";
    append_hex(out, payload());
    return out;
  }

  out += header_string();
  // Any class other than Data or Error is labelled Warning.
  switch (packet_shape.message_class) {
    case MessageClass::Data: out += ", Data: ("; break;
    case MessageClass::Error: out += ", Error: ("; break;
    default: out += ", Warning: ("; break;
  }
  if (packet_shape.element_kind == MessageDataType::String) {
    // Text that is empty after trimming, or invalid UTF-8, prints as "()" with nothing inside.
    const std::string_view text = trim_trailing_zeros(payload());
    if (!text.empty() && is_valid_utf8(text)) {
      out += '"';
      out += text;
      out += '"';
    }
  } else {
    append_values(out, packet_shape.element_kind, payload());
  }
  out += ")}";
  return out;
}

}  // namespace vorl
