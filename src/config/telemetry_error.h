#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/shared_array.h"

namespace vorl {

// The variants in their fixed order: hosts compare against the C status codes
// derived from it, so the order never changes.
enum class ErrorKind : uint8_t {
  GenericError,
  InvalidType,
  SizeMismatch,
  SizeMismatchError,
  EmptyEndpoints,
  TimestampInvalid,
  MissingPayload,
  HandlerError,
  BadArg,
  PermissionDenied,
  Pack,
  Unpack,
  Io,
  InvalidUtf8,
  TypeMismatch,
  InvalidLinkId,
  PacketTooLarge,
};
inline constexpr int kErrorKindCount = 17;

std::string_view error_kind_name(ErrorKind kind);

// A message chosen where an error is raised. The constructor only accepts a
// compile-time constant, so an error never owns or frees its text.
class FixedText {
 public:
  consteval FixedText(const char* text) : text_(text) {}
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// Receives text piece by piece; returning false refuses further text.
class TextSink {
 public:
  virtual bool write(std::string_view text) = 0;

 protected:
  ~TextSink() = default;
};

// The library's one error value. Small, copied freely; only GenericError may
// own something (a shared reference to its optional text).
class TelemetryError {
 public:
  static TelemetryError generic() { return TelemetryError(ErrorKind::GenericError); }
  static TelemetryError generic(std::string_view text);
  static TelemetryError invalid_type() { return TelemetryError(ErrorKind::InvalidType); }
  static TelemetryError size_mismatch(uint64_t expected, uint64_t got) {
    return TelemetryError(ErrorKind::SizeMismatch, expected, got);
  }
  static TelemetryError size_mismatch_error() { return TelemetryError(ErrorKind::SizeMismatchError); }
  static TelemetryError empty_endpoints() { return TelemetryError(ErrorKind::EmptyEndpoints); }
  static TelemetryError timestamp_invalid() { return TelemetryError(ErrorKind::TimestampInvalid); }
  static TelemetryError missing_payload() { return TelemetryError(ErrorKind::MissingPayload); }
  static TelemetryError handler(FixedText text) { return TelemetryError(ErrorKind::HandlerError, text); }
  static TelemetryError bad_arg() { return TelemetryError(ErrorKind::BadArg); }
  static TelemetryError permission_denied() { return TelemetryError(ErrorKind::PermissionDenied); }
  static TelemetryError pack(FixedText text) { return TelemetryError(ErrorKind::Pack, text); }
  static TelemetryError unpack(FixedText text) { return TelemetryError(ErrorKind::Unpack, text); }
  static TelemetryError io(FixedText text) { return TelemetryError(ErrorKind::Io, text); }
  static TelemetryError invalid_utf8() { return TelemetryError(ErrorKind::InvalidUtf8); }
  static TelemetryError type_mismatch(uint64_t expected, uint64_t got) {
    return TelemetryError(ErrorKind::TypeMismatch, expected, got);
  }
  static TelemetryError invalid_link_id(FixedText text) { return TelemetryError(ErrorKind::InvalidLinkId, text); }
  static TelemetryError packet_too_large(FixedText text) { return TelemetryError(ErrorKind::PacketTooLarge, text); }

  ErrorKind kind() const { return kind_; }
  int variant() const { return static_cast<int>(kind_); }
  // The C interface's status for this error: variant v is -(v + 2).
  int status_code() const { return -(variant() + 2); }

  // The error's text, if its variant carries one (GenericError only when given).
  bool has_text() const;
  std::string_view text() const;
  // The two numbers of SizeMismatch and TypeMismatch (0 for other variants).
  uint64_t expected() const { return has_numbers() ? numbers_.expected : 0; }
  uint64_t got() const { return has_numbers() ? numbers_.got : 0; }

  // Writes the debug text, e.g. `Io("side tx busy")` or
  // `SizeMismatch { expected: 8, got: 4 }`. False when the sink refused text.
  bool debug_fmt(TextSink& sink) const;
  std::string debug_string() const;

  friend bool operator==(const TelemetryError& a, const TelemetryError& b);

 private:
  struct Numbers {
    uint64_t expected;
    uint64_t got;
  };

  explicit TelemetryError(ErrorKind kind) : kind_(kind), fixed_() {}
  TelemetryError(ErrorKind kind, FixedText text) : kind_(kind), fixed_(text.view()) {}
  TelemetryError(ErrorKind kind, uint64_t expected, uint64_t got) : kind_(kind), numbers_{expected, got} {}

  bool has_numbers() const { return kind_ == ErrorKind::SizeMismatch || kind_ == ErrorKind::TypeMismatch; }

  ErrorKind kind_;
  bool has_generic_text_ = false;
  union {
    std::string_view fixed_;
    Numbers numbers_;
  };
  SharedText generic_text_;
};

}  // namespace vorl
