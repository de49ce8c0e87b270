/*
 * Checks the text forms of packets: each test registers a shape through the PacketTest fixture's
 * add_type, builds a packet with make or Packet::create, and compares to_string or header_string
 * against expected text. Payloads of every element kind are given as raw bytes, decoded by the
 * packet and printed inside the data part. Further tests cover whole lines with named types and
 * endpoints, the timestamp form that turns from a duration into a UTC date, float digits taken
 * from the runtime tuning, and the per-byte hex form of binary payloads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "packet_fixture.h"

namespace vorl {
namespace {

using testing::PacketTest;
using enum MessageDataType;

// Lays the values out back to back by copying each value's bytes, so the layout is the host's byte
// order; for example le<uint16_t>({65535, 0}) gives four bytes, two 0xFF then two 0x00.
template <typename T>
std::vector<uint8_t> le(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  size_t at = 0;
  for (T v : values) {
    std::memcpy(out.data() + at, &v, sizeof(T));
    at += sizeof(T);
  }
  return out;
}

// One row of the kind table: the shape to register, the raw payload, and the expected text after
// the header, which starts at the comma and ends with the closing brace.
struct TextCase {
  PacketShape shape;
  std::vector<uint8_t> payload;
  std::string data_text;  // what follows the header
};

// The rows show the decoding rules: 0xFF and 0x80 read as Int8 give -1 and -128, any nonzero Bool
// byte prints true, a string stops at its first zero byte and keeps a quote unescaped, floats
// print with eight decimals, and the Error and Warning classes change the label while an empty
// Binary payload prints <NoData>.
TEST_F(PacketTest, ValuesOfEveryElementKind) {
  // big is 2^100 = 1267650600228229401496703205376 and negative is -(2^90) - 7 =
  // -1237940039285380274899124231, so both 128-bit kinds need digits beyond 64 bits.
  unsigned __int128 big = static_cast<unsigned __int128>(1) << 100;
  __int128 negative = -(static_cast<__int128>(1) << 90) - 7;
  const std::vector<TextCase> cases = {
      {PacketShape::dynamic_of(UInt8), {1, 2}, ", Data: (1, 2)}"},
      {PacketShape::dynamic_of(Int8), {0xFF, 0x80}, ", Data: (-1, -128)}"},
      {PacketShape::dynamic_of(UInt16), le<uint16_t>({65535, 0}), ", Data: (65535, 0)}"},
      {PacketShape::dynamic_of(Int16), le<int16_t>({-300}), ", Data: (-300)}"},
      {PacketShape::dynamic_of(UInt32), le<uint32_t>({4000000000u}), ", Data: (4000000000)}"},
      {PacketShape::dynamic_of(Int32), le<int32_t>({-2147483647 - 1}), ", Data: (-2147483648)}"},
      {PacketShape::dynamic_of(UInt64), le<uint64_t>({18446744073709551615ull}), ", Data: (18446744073709551615)}"},
      {PacketShape::dynamic_of(Int64), le<int64_t>({INT64_MIN}), ", Data: (-9223372036854775808)}"},
      {PacketShape::dynamic_of(UInt128), le<unsigned __int128>({big, ~static_cast<unsigned __int128>(0)}),
       ", Data: (1267650600228229401496703205376, 340282366920938463463374607431768211455)}"},
      {PacketShape::dynamic_of(Int128), le<__int128>({negative, 5}), ", Data: (-1237940039285380274899124231, 5)}"},
      {PacketShape::dynamic_of(Float64), le<double>({1.5, -0.125}), ", Data: (1.50000000, -0.12500000)}"},
      {PacketShape::dynamic_of(Float32), le<float>({0.1f}), ", Data: (0.10000000)}"},
      {PacketShape::dynamic_of(Float64),
       le<double>({std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY, 1e20}),
       ", Data: (NaN, inf, -inf, 100000000000000000000.00000000)}"},
      {PacketShape::dynamic_of(Bool), {0, 1, 2}, ", Data: (false, true, true)}"},
      {PacketShape::dynamic_of(String), {'h', 'i', '"', 0, 0}, ", Data: (\"hi\"\")}"},
      {PacketShape::dynamic_of(String), {0, 0}, ", Data: ()}"},
      {PacketShape::static_of(String, 1), std::vector<uint8_t>(1024, 0xFF), ", Data: ()}"},
      {PacketShape::dynamic_of(UInt8, MessageClass::Error), {9}, ", Error: (9)}"},
      {PacketShape::dynamic_of(UInt8, MessageClass::Warning), {9}, ", Warning: (9)}"},
      {PacketShape::dynamic_of(Binary, MessageClass::Error), {}, ", Data: (<NoData>)}"},
      {PacketShape::static_of(NoData, 1), {}, ", Data: (<NoData>)}"},
  };
  for (const auto& c : cases) {
    auto packet = make(add_type(c.shape), c.payload);
    // The expected text is streamed so a failing row can be told apart.
    ASSERT_TRUE(packet.ok()) << c.data_text;
    // The data text is appended to the header and wrapped in an opening brace, so each row only
    // states its own tail.
    EXPECT_EQ(packet->to_string(), "{" + packet->header_string() + c.data_text);
  }
}

// With registered names, the header shows the type and endpoint names; the Binary type drops the
// braces and prints "Data (hex):". An unregistered type prints UNKNOWN_TYPE, and unregistered
// endpoint ids print the names shown in the expected text.
TEST_F(PacketTest, WholeTextForms) {
  ASSERT_TRUE(schema_registry().register_endpoint({.id = 41, .name = "E"}).ok());
  const uint32_t to_e[] = {41};
  ASSERT_TRUE(
      schema_registry()
          .register_data_type({.id = 900, .name = "T", .shape = PacketShape::dynamic_of(UInt8), .endpoints = to_e})
          .ok());
  ASSERT_TRUE(
      schema_registry()
          .register_data_type({.id = 901, .name = "TB", .shape = PacketShape::dynamic_of(Binary), .endpoints = to_e})
          .ok());
  const uint8_t bytes[] = {1, 2};
  auto packet = Packet::create(900, to_e, "a", 5, 1, bytes);
  EXPECT_EQ(packet->to_string(),
            "{Type: T, Data Size: 2, Sender: a, Endpoints: [E], Timestamp: 5 (0s 005ms), Data: (1, 2)}");
  auto binary = Packet::create(901, to_e, "a", 5, 1, bytes);
  EXPECT_EQ(binary->to_string(),
            "Type: TB, Data Size: 2, Sender: a, Endpoints: [E], Timestamp: 5 (0s 005ms), Data (hex): 0x01 0x02");
  const uint32_t several[] = {41, 202, 77};
  auto unknown = Packet::create(902, several, "node", 0, 1, {});
  EXPECT_EQ(unknown->header_string(),
            "Type: UNKNOWN_TYPE, Data Size: 0, Sender: node, Endpoints: [E, VORLNET_ERROR, UNKNOWN_ENDPOINT], "
            "Timestamp: 0 (0s 000ms)");
}

// Below 10^12 ms the timestamp is a duration whose leading zero units are left out; from 10^12 on
// it is a UTC date. For example, 999999999999 ms is 999999999 s plus 999 ms: 999999999 / 3600 =
// 277777 h, leaving 2799 s = 46 m 39 s.
TEST_F(PacketTest, TimestampTexts) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0s 000ms"},
      {59999, "59s 999ms"},
      {60000, "1m 00s 000ms"},
      {3599999, "59m 59s 999ms"},
      {3600000, "1h 00m 00s 000ms"},
      {999999999999ull, "277777h 46m 39s 999ms"},
      {1000000000000ull, "2001-09-09 01:46:40.000Z"},
      {1709164800000ull, "2024-02-29 00:00:00.000Z"},
      {4107542399999ull, "2100-02-28 23:59:59.999Z"},
      {4107542400000ull, "2100-03-01 00:00:00.000Z"},  // 2100 is no leap year
      {253402300799999ull, "9999-12-31 23:59:59.999Z"},
      {253402300800000ull, "10000-01-01 00:00:00.000Z"},
  };
  const uint32_t ty = add_type(PacketShape::dynamic_of(UInt8));
  for (const auto& [ms, text] : cases) {
    // An empty payload with the timestamp as the third argument, so only the header's tail varies.
    auto packet = make(ty, {}, ms);
    EXPECT_TRUE(packet->header_string().ends_with("Timestamp: " + std::to_string(ms) + " (" + text + ")"))
        << packet->header_string();
  }
}

TEST_F(PacketTest, LargeTimestampsPrintWithoutOverflow) {
  // Even the largest timestamp still takes the date form, ending in "Z)".
  auto packet = make(add_type(PacketShape::dynamic_of(UInt8)), {}, UINT64_MAX);
  EXPECT_TRUE(packet->header_string().ends_with("Z)")) << packet->header_string();
}

// Precision 0 prints 1.5 and 2.25 both as 2, and precision 1 prints 2.25 as 2.2. A huge setting is
// clamped: 2.25 ends with "25" and then 65533 zeros, so 65535 decimals in all.
TEST_F(PacketTest, FloatPrecisionFollowsTuningAndIsClamped) {
  const uint32_t ty = add_type(PacketShape::dynamic_of(Float64));
  auto packet = make(ty, le<double>({1.5, 2.25}));
  RuntimeTuningConfig c = runtime_tuning().get();
  c.string_precision = 0;
  ASSERT_TRUE(runtime_tuning().set(c).ok());
  EXPECT_TRUE(packet->to_string().ends_with("Data: (2, 2)}"));  // rounded to nearest even
  c.string_precision = 1;
  ASSERT_TRUE(runtime_tuning().set(c).ok());
  EXPECT_TRUE(packet->to_string().ends_with("Data: (1.5, 2.2)}"));
  c.string_precision = UINT64_MAX;
  ASSERT_TRUE(runtime_tuning().set(c).ok());
  const std::string text = packet->to_string();
  EXPECT_TRUE(text.ends_with(std::string(65535 - 2, '0') + ")}"));
}

// Byte i holds i mod 256, so the 300 bytes end 0xfe, 0xff, then wrap to 0x00 through 0x2b (299 mod
// 256 = 43).
TEST_F(PacketTest, HexFormHasOneEntryPerByte) {
  std::vector<uint8_t> payload(300);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  auto packet = make(add_type(PacketShape::dynamic_of(Binary)), payload);
  const std::string text = packet->to_string();
  EXPECT_TRUE(
      text.ends_with(" 0xfe 0xff 0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d 0x0e 0x0f "
                     "0x10 0x11 0x12 0x13 0x14 0x15 0x16 0x17 0x18 0x19 0x1a 0x1b 0x1c 0x1d 0x1e 0x1f 0x20 0x21 "
                     "0x22 0x23 0x24 0x25 0x26 0x27 0x28 0x29 0x2a 0x2b"));
  // Each byte adds exactly five characters, " 0xNN", after the header and the label, with no
  // braces around the data.
  EXPECT_EQ(text.size(), packet->header_string().size() + std::string(", Data (hex):").size() + 5 * 300);
}

}  // namespace
}  // namespace vorl
