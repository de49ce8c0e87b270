// Status code texts.
#include <iterator>
#include <string_view>

#include "c_api/c_boundary.h"
#include "c_api/c_io.h"
#include "vorlnet/vorlnet.h"

namespace vorl::capi {
namespace {

constexpr std::string_view kUnknownText = "Unknown error";

// Texts of -3 to -18, in code order.
constexpr std::string_view kErrorTexts[] = {
    "{Invalid Type}",     "{Size Mismatch}",   "{Size Mismatch Error}", "{Empty Endpoints}",
    "{Timestamp Invalid}", "{Missing Payload}", "{Handler Error}",       "{Bad Arg}",
    "{Permission Denied}", "{Pack Error}",      "{Unpack Error}",        "{IO Error}",
    "{Invalid UTF-8}",     "{Type Mismatch}",   "{Invalid Link ID}",     "{Packet Too Large}",
};
// Ties the table's length to the error kinds: one text per kind except the kind whose code is -2.
static_assert(std::size(kErrorTexts) == kErrorKindCount - 1);

std::string_view error_text(int32_t code) {
  // Codes run from -3 down to kTooLarge (-18), and -3 - code maps -3 to index 0 and -18 to index
  // 15.
  if (code <= -3 && code >= kTooLarge) return kErrorTexts[-3 - code];
  if (code == 0) return "VORL OK";
  if (code == 1) return "VORL ERROR";
  return kUnknownText;  // also -2, which has no text of its own
}

}  // namespace
}  // namespace vorl::capi

extern "C" {

// Any code is accepted and unknown ones get the fallback text, so only text_out's own results come
// back: 0, length + 1, or -10 for a null dst with room.
int32_t vorl_error_to_string(int32_t code, char* dst, size_t dst_len) {
  return vorl::capi::guarded([&] { return vorl::capi::text_out(vorl::capi::error_text(code), dst, dst_len); });
}

int32_t vorl_error_to_string_len(int32_t code) {
  return vorl::capi::guarded([&] { return vorl::capi::text_len(vorl::capi::error_text(code)); });
}

}  // extern "C"
