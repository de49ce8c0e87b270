#include "wire_format/envelope_prelude.h"

#include <optional>

#include "wire_format/envelope_format.h"

namespace vorl {
namespace {

// The nonce and address as read, before their range checks.
struct WideFields {
  uint64_t nonce = 0;
  uint64_t address = 0;
};

// Reads fields one after another and is checked once, at the end: the first
// failure is kept and every field after it reads as 0.
class FieldReader {
 public:
  explicit FieldReader(WireCursor& cursor) : cursor_(cursor) {}

  uint8_t u8() { return failure_ ? 0 : kept(cursor_.read_u8()); }
  uint64_t uleb128() { return failure_ ? 0 : kept(cursor_.read_uleb128()); }
  Result<void> outcome() && {
    if (failure_) return std::move(*failure_);
    return {};
  }

 private:
  template <typename T>
  T kept(Result<T> read) {
    if (read) return *read;
    failure_ = std::move(read).error();
    return 0;
  }

  WireCursor& cursor_;
  std::optional<TelemetryError> failure_;
};

// Every field through the cursor's checked reads: the outcome is the first
// read failure.
[[gnu::noinline]] Result<void> read_fields_by_field(WireCursor& cursor, Prelude& p, WideFields& wide) {
  p = Prelude();
  wide = WideFields();
  FieldReader fields(cursor);
  p.flags = fields.u8();
  p.endpoint_count = fields.u8();
  p.ty = fields.uleb128();
  p.payload_length = fields.uleb128();
  p.timestamp_ms = fields.uleb128();
  if (p.has(envelope_flag::kNonce)) wide.nonce = fields.uleb128();
  wide.address = fields.uleb128();
  return std::move(fields).outcome();
}

// Nearly every prelude lies well inside its bytes, and is read on every
// packet: each field then costs one bounds test and a load. False, with the
// cursor where it was, when a field needs a closer look (near the end of the
// bytes, or an over-long integer): the checked reads then give the outcome.
bool read_fields_quickly(WireCursor& cursor, Prelude& p, WideFields& wide) {
  WireCursor at = cursor;
  p = Prelude();
  wide = WideFields();
  if (!(at.quick_u8(p.flags) && at.quick_u8(p.endpoint_count) && at.quick_uleb128(p.ty) &&
        at.quick_uleb128(p.payload_length) && at.quick_uleb128(p.timestamp_ms))) {
    return false;
  }
  if (p.has(envelope_flag::kNonce) && !at.quick_uleb128(wide.nonce)) return false;
  if (!at.quick_uleb128(wide.address)) return false;
  cursor = at;
  return true;
}

// The range checks, in their order: a failed read leaves the nonce at 0, so
// only a nonce read in full can be refused before the read's own error.
Result<void> settle_fields(NonceRule nonce_rule, const WideFields& wide, Result<void> read, Prelude& p) {
  if (wide.nonce > 0xFFFF) {
    if (nonce_rule == NonceRule::Check) return TelemetryError::unpack("packet nonce too large");
    p.nonce_too_large = true;
  } else {
    p.nonce = static_cast<uint16_t>(wide.nonce);
  }
  VORL_TRY(std::move(read));
  if (wide.address >= kU32Limit) return TelemetryError::unpack("source address too large");
  p.address = static_cast<uint32_t>(wide.address);
  return {};
}

}  // namespace

Result<void> read_prelude(WireCursor& cursor, NonceRule nonce_rule, Prelude& p) {
  WideFields wide;
  if (read_fields_quickly(cursor, p, wide)) return settle_fields(nonce_rule, wide, {}, p);
  return settle_fields(nonce_rule, wide, read_fields_by_field(cursor, p, wide), p);
}

Result<void> read_prelude_by_field(WireCursor& cursor, NonceRule nonce_rule, Prelude& p) {
  WideFields wide;
  return settle_fields(nonce_rule, wide, read_fields_by_field(cursor, p, wide), p);
}

}  // namespace vorl
