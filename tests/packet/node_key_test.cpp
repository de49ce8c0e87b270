/*
 * Checks node_key and fold_node_key. node_key maps "@addr:" followed by an unsigned 32-bit decimal
 * straight to that number; one leading '+' and leading zeros are accepted. Every other name,
 * including malformed @addr forms, is hashed whole to a 64-bit key. fold_node_key reduces a key to
 * a nonzero 32-bit value.
 */
#include "packet/node_key.h"

#include <gtest/gtest.h>

#include <string>

namespace vorl {
namespace {

TEST(NodeKey, AddressNamesParseAndEverythingElseHashes) {
  struct Case {
    std::string name;
    uint64_t key;
  };
  const Case cases[] = {
      {"", 0x517CC1B727220A95},
      {"abc", 0xAB98BF3D8F485115},
      {"@addr:7", 7},
      {"@addr:+7", 7},
      {"@addr:007", 7},
      {"@addr:0", 0},
      {"@addr:4294967295", 4294967295},
      // Not a valid unsigned 32-bit decimal: the whole name is hashed.
      {"@addr:-7", 0xC2E5F4DBAC89C941},
      {"@addr:", 0xC1B93E5F06A1FB82},
      {"@addr:+", 0x8C116FE4076D1E69},
      {"@addr:4294967296", 0x95E9E305AFDA5504},
      {"@addr:7a", 0xABD6F029A6EE7692},
      {"@addr:++7", 0x523C8E8EC2CC6DAB},
      {"@addr: 7", 0xCE09E8989B349B08},
      {std::string("@addr:7\0", 8), 0xABD6F03D0DD7C436},
  };
  for (const auto& c : cases) EXPECT_EQ(node_key(c.name), c.key) << c.name;
  // Far beyond 64 bits: refused without the accumulator wrapping into range.
  EXPECT_GT(node_key("@addr:18446744073709551623"), 0xFFFFFFFFu);
}

// Folding XORs the two 32-bit halves, and a result of 0 becomes 1. For example, 0x0000000100000002
// gives 1 ^ 2 = 3, and equal halves give 1.
TEST(NodeKey, FoldNeverGivesZero) {
  struct Case {
    uint64_t key;
    uint32_t folded;
  };
  const Case cases[] = {
      {0, 1}, {0x1234567812345678, 1},  // halves cancel
      {7, 7}, {0xFFFFFFFF00000000, 0xFFFFFFFF}, {0x0000000100000002, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_node_key(c.key), c.folded) << std::hex << c.key;
  // "@addr:0" parses to key 0, which folds to 1, so even the zero address gets a nonzero folded
  // value.
  EXPECT_EQ(fold_node_key(node_key("@addr:0")), 1u);
}

}  // namespace
}  // namespace vorl
