/*
 * Checks TelemetryError's debug text, status codes, accessors and equality. debug_string renders
 * each variant as its name followed by its fields, quoting texts with escapes for quotes,
 * backslashes and control characters. debug_fmt writes the same text piece by piece to a TextSink
 * and stops at the first refused write, which RefusingSink is used to show.
 */
#include "config/telemetry_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl {
namespace {

struct DebugCase {
  TelemetryError error;
  std::string text;
};

// generic without text prints None and with "" prints Some(""), so absent and empty text stay
// distinct; numbers print in full, up to the 64-bit maximum.
TEST(TelemetryError, DebugTextOfEveryShape) {
  const std::vector<DebugCase> cases = {
      {TelemetryError::generic(), "GenericError(None)"},
      {TelemetryError::generic("boom"), R"(GenericError(Some("boom")))"},
      {TelemetryError::generic(""), R"(GenericError(Some("")))"},
      {TelemetryError::invalid_type(), "InvalidType"},
      {TelemetryError::size_mismatch(8, 4), "SizeMismatch { expected: 8, got: 4 }"},
      {TelemetryError::size_mismatch_error(), "SizeMismatchError"},
      {TelemetryError::empty_endpoints(), "EmptyEndpoints"},
      {TelemetryError::timestamp_invalid(), "TimestampInvalid"},
      {TelemetryError::missing_payload(), "MissingPayload"},
      {TelemetryError::handler("tx handler failed"), R"(HandlerError("tx handler failed"))"},
      {TelemetryError::bad_arg(), "BadArg"},
      {TelemetryError::permission_denied(), "PermissionDenied"},
      {TelemetryError::pack("p2p stream payload too long"), R"(Pack("p2p stream payload too long"))"},
      {TelemetryError::unpack("crc32 mismatch"), R"(Unpack("crc32 mismatch"))"},
      {TelemetryError::io("side tx busy"), R"(Io("side tx busy"))"},
      {TelemetryError::invalid_utf8(), "InvalidUtf8"},
      {TelemetryError::type_mismatch(4, 8), "TypeMismatch { expected: 4, got: 8 }"},
      {TelemetryError::invalid_link_id("no link"), R"(InvalidLinkId("no link"))"},
      {TelemetryError::packet_too_large("Item exceeds maximum byte budget"),
       R"(PacketTooLarge("Item exceeds maximum byte budget"))"},
      {TelemetryError::size_mismatch(0, 18446744073709551615ull),
       "SizeMismatch { expected: 0, got: 18446744073709551615 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_string(), c.text);
}

TEST(TelemetryError, QuotedTextsEscapeQuotesBackslashesAndControls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ASCII letters", R"("plain ASCII letters")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0", 4), R"("nul\u{0}")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xc2\x85 next line", R"("\u{85} next line")"},       // C1 control
      {"caf\xc3\xa9 \xc2\xa0", "\"caf\xc3\xa9 \xc2\xa0\""},  // printable UTF-8 unchanged
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(TelemetryError::generic(text).debug_string(), "GenericError(Some(" + quoted + "))") << quoted;
  }
}

// Codes are negative and fall by one per variant. In the DebugCase list order, generic is first at
// -2, bad_arg ninth at -10, io thirteenth at -14 and packet_too_large seventeenth at -18.
TEST(TelemetryError, StatusCodesFollowTheVariantOrder) {
  EXPECT_EQ(TelemetryError::generic().status_code(), -2);
  EXPECT_EQ(TelemetryError::invalid_type().status_code(), -3);
  EXPECT_EQ(TelemetryError::bad_arg().status_code(), -10);
  EXPECT_EQ(TelemetryError::io("x").status_code(), -14);
  EXPECT_EQ(TelemetryError::packet_too_large("x").status_code(), -18);
  for (int v = 0; v < kErrorKindCount; ++v) {
    EXPECT_FALSE(error_kind_name(static_cast<ErrorKind>(v)).empty());
  }
}

// Equality compares the kind, the text and both numbers; generic() and generic("") differ because
// one has no text.
TEST(TelemetryError, AccessorsAndEquality) {
  const auto mismatch = TelemetryError::type_mismatch(4, 8);
  EXPECT_EQ(mismatch.kind(), ErrorKind::TypeMismatch);
  EXPECT_EQ(mismatch.expected(), 4u);
  EXPECT_EQ(mismatch.got(), 8u);
  EXPECT_FALSE(mismatch.has_text());

  EXPECT_EQ(TelemetryError::io("side tx busy").text(), "side tx busy");
  EXPECT_EQ(TelemetryError::io("side tx busy"), TelemetryError::io("side tx busy"));
  EXPECT_NE(TelemetryError::io("side tx busy"), TelemetryError::io("rx queue busy"));
  EXPECT_NE(TelemetryError::io("x"), TelemetryError::pack("x"));
  EXPECT_NE(TelemetryError::generic(), TelemetryError::generic(""));
  EXPECT_NE(TelemetryError::size_mismatch(1, 2), TelemetryError::size_mismatch(2, 1));
}

// Accepts a fixed number of pieces, then refuses.
class RefusingSink final : public TextSink {
 public:
  explicit RefusingSink(int pieces) : pieces_(pieces) {}
  // The post-decrement lets exactly pieces writes through: with 1, the first write passes and
  // drops the count to 0, and the next is refused.
  bool write(std::string_view text) override {
    if (pieces_-- <= 0) return false;
    out += text;
    return true;
  }
  std::string out;

 private:
  int pieces_;
};

// The one accepted piece is the variant name, so debug_fmt returns false with "SizeMismatch"
// written and none of the fields.
TEST(TelemetryError, RefusingSinkStopsTheWriting) {
  RefusingSink sink(1);
  EXPECT_FALSE(TelemetryError::size_mismatch(8, 4).debug_fmt(sink));
  EXPECT_EQ(sink.out, "SizeMismatch");

  RefusingSink roomy(100);
  EXPECT_TRUE(TelemetryError::io("side tx busy").debug_fmt(roomy));
  EXPECT_EQ(roomy.out, R"(Io("side tx busy"))");
}

}  // namespace
}  // namespace vorl
