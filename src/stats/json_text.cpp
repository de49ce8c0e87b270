/*
 * Appends JSON values to a string. The string writer scans once, leaving bytes that need no
 * escaping in a pending run and copying that run out only when a byte must be escaped or replaced.
 * Numbers go through to_chars into a 20-byte buffer.
 */
#include "stats/json_text.h"

#include <charconv>

#include "base/utf8.h"

namespace vorl {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

void write_unicode_escape(std::string& out, unsigned char code) {
  const char escaped[] = {'\\', 'u', '0', '0', kHexDigits[code >> 4], kHexDigits[code & 0xF]};
  out.append(escaped, sizeof escaped);
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Plain printable ASCII is the common case: it is copied in runs.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      ++at;
      continue;
    }
    // A length of 0 is handled as an ill-formed byte and 1 as a single byte to escape; longer
    // sequences pass whole into the run.
    const size_t length = utf8_sequence_length(text, at);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte picks out the C1
    // controls.
    const bool c1_control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if (length > 1 && !c1_control) {
      at += length;
      continue;
    }
    // The pending run goes out before the escape or replacement that follows it.
    out.append(text.substr(run, at - run));
    if (length == 0) {
      out += kReplacementCharacter;
      // Only the one bad byte is replaced; the scan resumes at the next byte.
      at += 1;
    } else if (c1_control) {
      write_unicode_escape(out, static_cast<unsigned char>(text[at + 1]));
      at += 2;
    } else {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: write_unicode_escape(out, byte); break;
      }
      at += 1;
    }
    run = at;
  }
  // The last run, which is the whole text when nothing needed escaping.
  out.append(text.substr(run));
  out += '"';
}

void write_json_string_array(std::string& out, std::span<const std::string> texts) {
  write_json_array(out, texts, [&](const std::string& text) { write_json_string(out, text); });
}

void write_json_u32_array(std::string& out, std::span<const uint32_t> values) {
  write_json_array(out, values, [&](uint32_t value) { write_json_number(out, value); });
}

void write_json_number(std::string& out, uint64_t value) {
  char digits[20];
  // Twenty digits hold the largest u64, so to_chars always has room here.
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

void write_json_number(std::string& out, const std::optional<uint64_t>& value) {
  if (value) {
    write_json_number(out, *value);
  } else {
    out += "null";
  }
}

void write_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace vorl
