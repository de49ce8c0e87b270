/*
 * Tests the JSON text writers, each of which appends to the caller's std::string: string escaping,
 * unsigned numbers with an empty optional as null, booleans, arrays of strings and of u32 ids,
 * endpoint names with their fallback, and topology board objects. Outputs are checked byte for
 * byte and, for escaping and boards, also parsed back with nlohmann::json.
 */
#include "stats/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/schema_registry.h"
#include "stats/board_json.h"
#include "stats/endpoint_name_table.h"

namespace vorl {
namespace {

// Writing into an empty buffer leaves just the quoted string, so it can be compared whole.
std::string as_json_string(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

struct EscapeCase {
  std::string input;
  std::string written;
};

TEST(JsonText, EscapesExactlyTheControlsQuoteAndBackslash) {
  using namespace std::string_literals;
  const std::vector<EscapeCase> cases = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"tab\there", R"("tab\there")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"carriage\rreturn", R"("carriage\rreturn")"},
      {"\b\f", R"("\u0008\u000c")"},                         // no short forms beyond the five
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},             // hex digits lowercase
      {"nul\0in"s, R"("nul\u0000in")"},
      {"del\x7f", R"("del\u007f")"},
      {"c1 \xc2\x80 \xc2\x85 \xc2\x9f", R"("c1 \u0080 \u0085 \u009f")"},
      {"nbsp \xc2\xa0", "\"nbsp \xc2\xa0\""},                    // U+00A0 is not a control
      {"caf\xc3\xa9 a/b", "\"caf\xc3\xa9 a/b\""},                // accents and the slash unchanged
      {"sep \xe2\x80\xa8 \xe2\x80\xa9", "\"sep \xe2\x80\xa8 \xe2\x80\xa9\""},  // U+2028, U+2029 unchanged
      {"astral \xf0\x9f\x9b\xb0", "\"astral \xf0\x9f\x9b\xb0\""},  // no surrogate pairs
      // Bytes that are not well-formed UTF-8 never reach the output as such.
      {"bad \xff end", "\"bad \xef\xbf\xbd end\""},
      {"cut \xe2\x80", "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
      {"overlong \xc0\xaf", "\"overlong \xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const EscapeCase& c : cases) {
    const std::string written = as_json_string(c.input);
    EXPECT_EQ(written, c.written) << "input: " << c.input;
    // What a JSON reader makes of it is the input (where the input was UTF-8).
    const nlohmann::json parsed = nlohmann::json::parse(written);
    ASSERT_TRUE(parsed.is_string());
    // Where a replacement character was written, the input cannot come back from parsing, so only
    // well-formed input is compared.
    if (written.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_EQ(parsed.get<std::string>(), c.input);
    }
  }
}

TEST(JsonText, AppendsToWhatTheBufferHolds) {
  std::string out = "{\"k\":";
  write_json_string(out, "v");
  out += '}';
  EXPECT_EQ(out, R"({"k":"v"})");
}

TEST(JsonText, NumbersBooleansAndNull) {
  std::string out;
  write_json_number(out, uint64_t{0});
  out += ',';
  // The largest u64 is written in full, with no loss to floating point.
  write_json_number(out, std::numeric_limits<uint64_t>::max());
  out += ',';
  // An empty optional is written as null, and a filled one as its number.
  write_json_number(out, std::optional<uint64_t>{});
  out += ',';
  write_json_number(out, std::optional<uint64_t>{42});
  out += ',';
  write_json_bool(out, true);
  out += ',';
  write_json_bool(out, false);
  EXPECT_EQ(out, "0,18446744073709551615,null,42,true,false");
}

TEST(JsonText, ArraysKeepOrderAndDuplicates) {
  std::string out;
  const std::vector<std::string> texts = {"b", "a", "b", "q\""};
  // Order and duplicates are kept as given, and strings inside arrays are escaped like single
  // strings.
  write_json_string_array(out, texts);
  out += ' ';
  const std::vector<uint32_t> ids = {9, 0, 9, 4294967295u};
  write_json_u32_array(out, ids);
  out += ' ';
  // Empty spans still write [], with no separator added between the two calls.
  write_json_string_array(out, {});
  write_json_u32_array(out, {});
  EXPECT_EQ(out, R"(["b","a","b","q\""] [9,0,9,4294967295] [][])");
}

TEST(EndpointNames, RegisteredNamesAndTheFallback) {
  // Id 250 is not in the table, so it falls back to endpoint_250. The tab is escaped in the JSON
  // but kept raw in the vector from topology_endpoint_names.
  const EndpointNameTable names({{7, "SEVEN"}, {9, "tab\tname"}});
  const std::vector<uint32_t> ids = {7, 250, 9, 7};
  std::string out;
  write_endpoint_names_json(out, names, ids);
  EXPECT_EQ(out, R"(["SEVEN","endpoint_250","tab\tname","SEVEN"])");
  EXPECT_EQ(topology_endpoint_names(names, ids),
            (std::vector<std::string>{"SEVEN", "endpoint_250", "tab\tname", "SEVEN"}));

  out.clear();
  write_endpoint_names_json(out, names, {});
  EXPECT_EQ(out, "[]");
}

TEST(EndpointNames, TakenFromTheRegistryWhenBuilt) {
  // An id the registry has not yet handed out has no name, so a table built now falls back for it.
  const uint32_t id = schema_registry().next_endpoint_id();
  EXPECT_EQ(EndpointNameTable::from_registry().name(id), "endpoint_" + std::to_string(id));
  ASSERT_TRUE(schema_registry().ensure_handler_endpoint(id).ok());
  // Rebuilt after the endpoint exists, the table takes the registry's names, including that of
  // endpoint 202.
  const EndpointNameTable names = EndpointNameTable::from_registry();
  EXPECT_EQ(names.name(id), schema_registry().endpoint_name(id).view());
  EXPECT_EQ(names.name(202), schema_registry().endpoint_name(202).view());
}

TEST(BoardJson, KeysInOrderAndValidJson) {
  const EndpointNameTable names({{7, "SEVEN"}});
  // Quotes, a backslash and a newline in the strings test escaping inside a board, and the unnamed
  // endpoint 250 tests the fallback.
  const TopologyBoard board{.sender_id = "node \"a\"\\1",
                            .endpoints = {7, 250},
                            .timesync_sources = {"gps"},
                            .connections = {"node b", "node\nc"}};
  std::string out;
  write_board_json(out, names, board);
  // Keys come in a fixed order: sender_id, then names, then ids, then timesync sources, then
  // connections.
  EXPECT_EQ(out,
            R"({"sender_id":"node \"a\"\\1","reachable_endpoints":["SEVEN","endpoint_250"],)"
            R"("reachable_endpoint_ids":[7,250],"reachable_timesync_sources":["gps"],)"
            R"("connections":["node b","node\nc"]})");
  const nlohmann::json parsed = nlohmann::json::parse(out);
  EXPECT_EQ(parsed["sender_id"], "node \"a\"\\1");
  EXPECT_EQ(parsed["connections"][1], "node\nc");

  out.clear();
  // An empty board still writes every key, with an empty string or array for each.
  write_board_json(out, names, TopologyBoard{});
  EXPECT_EQ(out,
            R"({"sender_id":"","reachable_endpoints":[],"reachable_endpoint_ids":[],)"
            R"("reachable_timesync_sources":[],"connections":[]})");
}

}  // namespace
}  // namespace vorl
