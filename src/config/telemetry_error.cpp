/*
 * Gives TelemetryError its names, texts, equality and debug text. Formatting goes through a
 * TextSink: each writer passes on the sink's answer and stops at the first refusal, so debug_fmt
 * returns false as soon as any piece is refused. debug_string wraps a std::string in a sink that
 * never refuses. Texts are written quoted and escaped so control bytes stay visible.
 */
#include "config/telemetry_error.h"

#include <array>
#include <charconv>

namespace vorl {
namespace {

// Indexed by the ErrorKind value, so it must list the names in the enum's order.
constexpr std::array<std::string_view, kErrorKindCount> kKindNames = {
    "GenericError",
    "InvalidType",
    "SizeMismatch",
    "SizeMismatchError",
    "EmptyEndpoints",
    "TimestampInvalid",
    "MissingPayload",
    "HandlerError",
    "BadArg",
    "PermissionDenied",
    "Pack",
    "Unpack",
    "Io",
    "InvalidUtf8",
    "TypeMismatch",
    "InvalidLinkId",
    "PacketTooLarge",
};

bool write_number(TextSink& sink, uint64_t value) {
  // 20 digits fit the largest uint64_t, 18446744073709551615.
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return sink.write(std::string_view(digits, static_cast<size_t>(end - digits)));
}

bool write_control_escape(TextSink& sink, unsigned code) {
  char buf[12] = {'\\', 'u', '{'};
  auto end = std::to_chars(buf + 3, buf + sizeof buf - 1, code, 16).ptr;
  *end++ = '}';
  return sink.write(std::string_view(buf, static_cast<size_t>(end - buf)));
}

// Writes `text` between double quotes with backslash escapes for quotes,
// backslashes and control characters (C0, DEL and the C1 range).
bool write_quoted(TextSink& sink, std::string_view text) {
  if (!sink.write("\"")) return false;
  // Start of the current run of bytes that pass through unchanged; flush writes each run in one
  // call instead of byte by byte.
  size_t plain_start = 0;
  auto flush = [&](size_t upto) {
    return upto == plain_start || sink.write(text.substr(plain_start, upto - plain_start));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1_control = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\' && !c1_control) continue;
    if (!flush(i)) return false;
    bool ok = true;
    switch (byte) {
      case '"': ok = sink.write("\\\""); break;
      case '\\': ok = sink.write("\\\\"); break;
      case '\t': ok = sink.write("\\t"); break;
      case '\r': ok = sink.write("\\r"); break;
      case '\n': ok = sink.write("\\n"); break;
      default:
        if (c1_control) {
          // ++i consumes the continuation byte, so the loop does not visit it again.
          ok = write_control_escape(sink, static_cast<unsigned char>(text[++i]));
        } else {
          ok = write_control_escape(sink, byte);
        }
    }
    if (!ok) return false;
    // The next plain run starts after the escaped byte or byte pair.
    plain_start = i + 1;
  }
  return flush(text.size()) && sink.write("\"");
}

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool write(std::string_view text) override {
    out_.append(text);
    return true;
  }

 private:
  std::string& out_;
};

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

TelemetryError TelemetryError::generic(std::string_view text) {
  TelemetryError error(ErrorKind::GenericError);
  // Lets generic("") differ from generic(): both give an empty view, but debug text shows Some("")
  // against None.
  error.has_generic_text_ = true;
  error.generic_text_ = SharedText(text);
  return error;
}

bool TelemetryError::has_text() const {
  switch (kind_) {
    case ErrorKind::GenericError: return has_generic_text_;
    case ErrorKind::HandlerError:
    case ErrorKind::Pack:
    case ErrorKind::Unpack:
    case ErrorKind::Io:
    case ErrorKind::InvalidLinkId:
    case ErrorKind::PacketTooLarge: return true;
    default: return false;
  }
}

std::string_view TelemetryError::text() const {
  if (!has_text()) return {};
  return kind_ == ErrorKind::GenericError ? generic_text_.view() : fixed_;
}

bool TelemetryError::debug_fmt(TextSink& sink) const {
  if (!sink.write(error_kind_name(kind_))) return false;
  if (has_numbers()) {
    return sink.write(" { expected: ") && write_number(sink, numbers_.expected) && sink.write(", got: ") &&
           write_number(sink, numbers_.got) && sink.write(" }");
  }
  if (kind_ == ErrorKind::GenericError) {
    if (!has_generic_text_) return sink.write("(None)");
    return sink.write("(Some(") && write_quoted(sink, generic_text_.view()) && sink.write("))");
  }
  if (has_text()) return sink.write("(") && write_quoted(sink, fixed_) && sink.write(")");
  return true;
}

std::string TelemetryError::debug_string() const {
  std::string out;
  StringSink sink(out);
  // The result is ignored because this sink never refuses.
  debug_fmt(sink);
  return out;
}

bool operator==(const TelemetryError& a, const TelemetryError& b) {
  // Comparing has_text separates GenericError with text from GenericError without it, even when
  // both texts are empty.
  if (a.kind_ != b.kind_ || a.has_text() != b.has_text()) return false;
  if (a.has_numbers()) return a.numbers_.expected == b.numbers_.expected && a.numbers_.got == b.numbers_.got;
  // Compares text content, not where the text is stored.
  return a.text() == b.text();
}

}  // namespace vorl
