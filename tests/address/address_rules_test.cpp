/*
 * Checks the address rules: how a hostname becomes a 32-bit address, how a taken hostname is made
 * unique, how a free address is found, how the bounded address book evicts peers, and how address
 * records are built, reconfigured and renamed. A local copy of the name hash supplies the expected
 * values, so derive_address is compared against a separate computation rather than against itself.
 */
#include "address/address_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl {
namespace {

// The name hash and fold written out again, apart from the library's own:
// each byte is mixed in, multiplied and shifted down (so an empty name keeps
// the seed).
uint32_t hashed_address(std::string_view name) {
  uint64_t h = 0x517CC1B727220A95ull;
  for (unsigned char b : name) {
    h = (h ^ b) * 0x9E3779B1ull;
    h ^= h >> 27;
  }
  // The 64-bit state is folded by XORing its high and low halves, and a fold of 0 becomes 1, just
  // as "@addr:0" maps to 1 below.
  const auto folded = static_cast<uint32_t>((h >> 32) ^ (h & 0xFFFFFFFFull));
  return folded == 0 ? 1 : folded;
}

TEST(AddressDerivation, NumbersNameThemselvesAndEverythingElseIsHashed) {
  struct Case {
    std::string name;
    uint32_t address;
  };
  // Only "@addr:" with at most one plus sign and a decimal number up to 4294967295 names itself. A
  // minus sign, no digits, 4294967296, trailing text, a doubled sign or a missing "@" all fall
  // back to the hash.
  const std::vector<Case> cases = {
      {"@addr:17", 17},
      {"@addr:0", 1},
      {"@addr:+17", 17},
      {"@addr:4294967295", 4294967295u},
      {"@addr:-17", hashed_address("@addr:-17")},
      {"@addr:", hashed_address("@addr:")},
      {"@addr:4294967296", hashed_address("@addr:4294967296")},
      {"@addr:1x", hashed_address("@addr:1x")},
      {"@addr:++1", hashed_address("@addr:++1")},
      {"addr:17", hashed_address("addr:17")},
      {"", 0x517CC1B7u ^ 0x27220A95u},
      {"ground-station", hashed_address("ground-station")},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_address(c.name), c.address) << c.name;
}

AddressState::HostnameTable hostnames(std::initializer_list<std::string> names) {
  AddressState::HostnameTable table;
  for (const std::string& name : names) table.emplace(name, PeerAddress{});
  return table;
}

// A free name comes back unchanged, even an empty one. A taken name gets "-" and the owner value
// in lowercase hex, at least eight digits: 0xAB gives 000000ab, and a 64-bit value keeps all
// sixteen. An empty base uses "node". If that is taken too, a counter from 1 is appended, so with
// -1 and -2 taken the answer ends in -3.
TEST(UniqueHostname, OwnerHashThenACounter) {
  EXPECT_EQ(unique_hostname(hostnames({"a"}), "free", 0xAB), "free");
  EXPECT_EQ(unique_hostname(hostnames({}), "", 0xAB), "");
  EXPECT_EQ(unique_hostname(hostnames({""}), "", 0xAB), "node-000000ab");
  EXPECT_EQ(unique_hostname(hostnames({"", "node-000000ab"}), "", 0xAB), "node-000000ab-1");
  EXPECT_EQ(unique_hostname(hostnames({"x", "x-000000ab", "x-000000ab-1", "x-000000ab-2"}), "x", 0xAB), "x-000000ab-3");
  EXPECT_EQ(unique_hostname(hostnames({"x"}), "x", 0xFEDCBA9876543210ull), "x-fedcba9876543210");
}

AddressState::AddressTable addresses(std::initializer_list<uint32_t> taken) {
  AddressState::AddressTable table;
  for (uint32_t address : taken) table.emplace(address, AddressState::AddressEntry{});
  return table;
}

// The search counts up from the start address and skips 0. From 4294967295, taken, it wraps to 1.
// With 4294967294, 4294967295, 1 and 2 all taken, the walk from 4294967294 ends at 3.
TEST(FirstFreeAddress, CountsUpAndWrapsPastZero) {
  EXPECT_EQ(first_free_address(addresses({}), 0), 1u);
  EXPECT_EQ(first_free_address(addresses({40, 41}), 40), 42u);
  EXPECT_EQ(first_free_address(addresses({4294967295u}), 4294967295u), 1u);
  EXPECT_EQ(first_free_address(addresses({4294967295u, 1, 2}), 4294967294u), 4294967294u);
  EXPECT_EQ(first_free_address(addresses({4294967294u, 4294967295u, 1, 2}), 4294967294u), 3u);
}

AddressRecord own_record(std::string name, uint32_t address) {
  return {.hostname = SharedText(name), .address = address};
}

PeerAddress peer(std::string name, uint32_t address, uint64_t updated_ms) {
  return {.hostname = SharedText(name), .updated_ms = updated_ms, .address = address};
}

// The capacity of 3 counts peers besides the own entry. After ten peers with rising updated_ms,
// only me and peer7 to peer9 remain in both tables, and peer6's address 106 is gone.
TEST(AddressBook, StaysBoundedDroppingTheStalestPeerFirst) {
  AddressState book(3);
  (void)book.replace_own(own_record("me", 5), 0);
  for (uint32_t n = 0; n < 10; ++n) book.record_peer(peer("peer" + std::to_string(n), 100 + n, 1000 + n));
  EXPECT_EQ(book.hostname_table().size(), 4u);
  EXPECT_EQ(book.address_table().size(), 4u);
  for (const char* kept : {"me", "peer7", "peer8", "peer9"}) EXPECT_TRUE(book.resolve_hostname(kept)) << kept;
  EXPECT_EQ(book.resolve_address(5)->hostname, "me");
  EXPECT_FALSE(book.resolve_address(106));

  // One peer hopping through addresses leaves old ones behind; they go too.
  for (uint32_t n = 0; n < 10; ++n) book.record_peer(peer("hopper", 200 + n, 2000 + n));
  // The address entries left by hopper's earlier addresses are evicted as well, so the table stays
  // at four and still maps 209 to hopper and 5 to me.
  EXPECT_EQ(book.address_table().size(), 4u);
  EXPECT_EQ(book.resolve_address(209)->hostname, "hopper");
  EXPECT_EQ(book.resolve_address(5)->hostname, "me");
}

TEST(AddressBook, LongNamesAreBoundedByBytes) {
  // The second argument bounds the book in bytes. By the figures below, 66 + 3 × 265 = 861 fits
  // within 1000, while a fourth peer would need 1126.
  AddressState book(100, 1000);
  (void)book.replace_own(own_record("me", 5), 0);
  const std::string long_name(200, 'n');
  for (uint32_t n = 0; n < 10; ++n) book.record_peer(peer(long_name + std::to_string(n), 100 + n, 1000 + n));
  // 66 bytes for the own entry leave room for three entries of 265.
  EXPECT_EQ(book.hostname_table().size(), 4u);
  EXPECT_EQ(book.address_table().size(), 4u);
  EXPECT_TRUE(book.resolve_hostname(long_name + "9"));
  EXPECT_TRUE(book.resolve_address(109));
  EXPECT_FALSE(book.resolve_address(106));
  EXPECT_EQ(book.resolve_address(5)->hostname, "me");
}

TEST(AddressBook, NeverMapsTheOwnNameOrAddressToAnotherNode) {
  AddressState book;
  (void)book.replace_own(own_record("me", 5), 0);
  book.record_peer(peer("other", 5, 10));  // the own address: only the name is learnt
  EXPECT_EQ(book.resolve_address(5)->hostname, "me");
  EXPECT_EQ(book.resolve_hostname("other")->address, 5u);
  book.record_peer(peer("me", 6, 11));  // the own name: nothing is learnt
  EXPECT_EQ(book.resolve_hostname("me")->address, 5u);
  EXPECT_FALSE(book.resolve_address(6));
}

TEST(AddressRecords, ModesAndRenames) {
  // In mode 0 the requested 99 is ignored: the address is derived and requested_address stays 0.
  // The birth stamp 7000003 fits 7 × 1,000,000 + 3, and that product is what saturates for
  // UINT64_MAX / 2.
  const AddressRecord derived = initial_address_record(SharedText("abc"), 0, 99, 3, 7, 8);
  EXPECT_EQ(derived.address, derive_address("abc"));
  EXPECT_EQ(derived.requested_address, 0u);
  EXPECT_EQ(derived.birth_ms, 7000003u);
  EXPECT_EQ(derived.updated_ms, 8u);
  // Mode 1 with 0 requested: construction derives, configuration takes 1.
  const AddressRecord mode1 = initial_address_record(SharedText("abc"), 1, 0, 3, 7, 8);
  EXPECT_EQ(mode1.address, derive_address("abc"));
  EXPECT_EQ(configured_address_record(mode1, 1, 0).address, 1u);
  EXPECT_EQ(configured_address_record(mode1, 2, 44).requested_address, 44u);
  // Going back to mode 0 derives the address from the name again and clears the requested value,
  // even though 44 is passed again.
  const AddressRecord back = configured_address_record(configured_address_record(mode1, 2, 44), 0, 44);
  EXPECT_EQ(back.address, derive_address("abc"));
  EXPECT_EQ(back.requested_address, 0u);
  // Huge clocks saturate the birth stamp.
  EXPECT_EQ(initial_address_record(SharedText("abc"), 0, 0, 3, UINT64_MAX / 2, 0).birth_ms, UINT64_MAX);
  // A rename keeps a configured address (60) and the birth stamp, while a derived record takes the
  // hash of the new name.
  const AddressRecord renamed = renamed_address_record(configured_address_record(mode1, 1, 60), SharedText("xyz"));
  EXPECT_EQ(renamed.address, 60u);
  EXPECT_EQ(renamed.birth_ms, mode1.birth_ms);
  EXPECT_EQ(renamed_address_record(derived, SharedText("xyz")).address, derive_address("xyz"));
}

}  // namespace
}  // namespace vorl
