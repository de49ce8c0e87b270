/*
 * Tests the network variable tables. It covers how a sender text maps to a source address, which
 * type ids are reserved, and when two packets count as the same value. It also covers how
 * NetworkVariableState keeps one cached packet per enabled type. apply returns Changed, Unchanged,
 * Older or NotEnabled, judging by enablement, the cached source and timestamp, and the full packet
 * contents. Disabling a type drops its cache entry, its callbacks and its access flags.
 */
#include "netvar/network_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue/queue_priority.h"

namespace vorl {
namespace {

constexpr uint32_t kType = 3100;  // unregistered: a dynamic binary payload

// Defaults for one packet of the unregistered test type. Tests copy it and change one field at a
// time.
struct Value {
  uint64_t timestamp = 100;
  std::vector<uint8_t> payload = {1, 2, 3};
  std::string sender = "origin";
  std::vector<uint32_t> endpoints = {5};
  uint16_t nonce = 7;
  std::optional<PacketShape> shape;
  std::vector<uint64_t> destinations;
  uint32_t ty = kType;

  // Builds the packet, passing the optional shape and the destination list as given.
  Packet packet() const {
    return Packet::create(ty, endpoints, sender, timestamp, nonce, payload, shape,
                          SharedArray<uint64_t>(std::span<const uint64_t>(destinations)))
        .value();
  }
};

// Only "@addr:" followed by at most one '+' and decimal digits that fit in 32 bits yields that
// number. 4294967296 overflows, and a minus sign, a doubled plus, no digits or trailing letters
// all fall back to the hash of the whole sender.
TEST(NetworkVariableSource, AddressNamesGiveTheirNumberOtherTextsTheirWireAddress) {
  struct Case {
    std::string sender;
    std::optional<uint32_t> address;  // none: the hash of the whole text
  };
  const Case cases[] = {
      {"@addr:42", 42},
      {"@addr:+42", 42},
      {"@addr:0", 0},
      {"@addr:4294967295", 4294967295u},
      {"@addr:4294967296", std::nullopt},
      {"@addr:-42", std::nullopt},
      {"@addr:++42", std::nullopt},
      {"@addr:", std::nullopt},
      {"@addr:4x", std::nullopt},
      {"node-a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(network_variable_source(c.sender), c.address.value_or(sender_address_hash(c.sender))) << c.sender;
  }
}

// Ids 1 to 18 are reserved; 0 and every id tried from 19 up are not.
TEST(NetworkVariableTypes, OnlyTheLibrarysControlTypesAreReserved) {
  EXPECT_FALSE(is_reserved_network_variable_type(0));
  for (uint32_t ty = 1; ty <= 18; ++ty) EXPECT_TRUE(is_reserved_network_variable_type(ty)) << ty;
  EXPECT_FALSE(is_reserved_network_variable_type(19));
  EXPECT_FALSE(is_reserved_network_variable_type(300));
}

// Each case changes one field from base and must compare unequal, so a comparison that skipped any
// field would fail here.
TEST(NetworkVariableValues, EveryFieldTakesPartInTheComparison) {
  const Value base;
  EXPECT_TRUE(same_network_variable_value(base.packet(), base.packet()));
  struct Case {
    const char* what;
    Value value;
  };
  std::vector<Case> cases;
  auto changed = [&](const char* what, auto&& change) {
    Value v = base;
    change(v);
    cases.push_back({what, v});
  };
  changed("timestamp", [](Value& v) { v.timestamp = 101; });
  changed("nonce", [](Value& v) { v.nonce = 9; });
  changed("type", [](Value& v) { v.ty = kType + 1; });
  changed("size", [](Value& v) { v.payload.push_back(4); });
  changed("payload bytes", [](Value& v) { v.payload[2] = 9; });
  changed("sender", [](Value& v) { v.sender = "other"; });
  changed("endpoints", [](Value& v) { v.endpoints = {5, 6}; });
  // A packet built with an explicit shape differs from the same packet built without one.
  changed("shape present", [](Value& v) { v.shape = PacketShape::dynamic_of(MessageDataType::Binary); });
  changed("destinations", [](Value& v) { v.destinations = {77}; });
  for (const Case& c : cases) EXPECT_FALSE(same_network_variable_value(base.packet(), c.value.packet())) << c.what;

  Value dynamic_u8 = base;
  dynamic_u8.shape = PacketShape::dynamic_of(MessageDataType::UInt8);
  Value dynamic_u8_again = dynamic_u8;
  EXPECT_TRUE(same_network_variable_value(dynamic_u8.packet(), dynamic_u8_again.packet()));
  // Same data type but a different message class, so the class takes part too.
  Value warning = dynamic_u8;
  warning.shape = PacketShape::dynamic_of(MessageDataType::UInt8, MessageClass::Warning);
  EXPECT_FALSE(same_network_variable_value(dynamic_u8.packet(), warning.packet()));
}

// offer derives the source from the packet's sender, then applies the packet at the given time.
class NetworkVariableTables : public ::testing::Test {
 protected:
  NetworkVariableUpdate offer(const Value& value, uint64_t now_ms) {
    const Packet p = value.packet();
    return tables.apply(p, network_variable_source(p.sender().view()), now_ms);
  }
  // Both helpers dereference the cached entry, so call them only after a value of kType is stored.
  uint64_t stored_ms() const { return tables.cached(kType)->stored_ms; }
  uint64_t stored_timestamp() const { return tables.cached(kType)->packet.timestamp_ms(); }

  NetworkVariableState tables;
};

TEST_F(NetworkVariableTables, ValuesOfTypesNotEnabledAreNotKept) {
  EXPECT_EQ(offer(Value{}, 10), NetworkVariableUpdate::NotEnabled);
  EXPECT_EQ(tables.cached(kType), nullptr);
  EXPECT_EQ(tables.cache_len(), 0u);
}

// Walks one cached value through each outcome in turn. Each step depends on the state the step
// before it left.
TEST_F(NetworkVariableTables, TheUpdateRule) {
  tables.enable(kType);
  Value first;
  EXPECT_EQ(offer(first, 10), NetworkVariableUpdate::Changed);
  EXPECT_EQ(tables.cached(kType)->source, sender_address_hash("origin"));

  // The same value again is kept again: only its stored time moves.
  EXPECT_EQ(offer(first, 20), NetworkVariableUpdate::Unchanged);
  EXPECT_EQ(stored_ms(), 20u);

  // An earlier value of the same source is ignored outright.
  Value earlier = first;
  earlier.timestamp = 99;
  earlier.payload = {9};
  // Timestamp 99 is below the cached 100 from the same source, so the stored time stays 20 and the
  // packet stays the one at 100.
  EXPECT_EQ(offer(earlier, 30), NetworkVariableUpdate::Older);
  EXPECT_EQ(stored_ms(), 20u);
  EXPECT_EQ(stored_timestamp(), 100u);

  // The same source at the same time with other contents is a change.
  Value same_time = first;
  same_time.payload = {4};
  // Same source and timestamp 100 with a different payload, so the new payload replaces the old.
  EXPECT_EQ(offer(same_time, 40), NetworkVariableUpdate::Changed);
  EXPECT_EQ(tables.cached(kType)->packet.payload()[0], 4);

  // Another source wins whatever its timestamp, and becomes the source.
  Value other = first;
  other.sender = "@addr:42";
  other.timestamp = 5;
  // Timestamp 5 is far below 100, yet the new source, 42 from "@addr:42", replaces the value.
  EXPECT_EQ(offer(other, 50), NetworkVariableUpdate::Changed);
  EXPECT_EQ(stored_timestamp(), 5u);
  EXPECT_EQ(tables.cached(kType)->source, 42u);
  EXPECT_EQ(stored_ms(), 50u);
  // ... and from then on the first source is "another source" too.
  EXPECT_EQ(offer(earlier, 60), NetworkVariableUpdate::Changed);
  // The value refused as Older before now replaces the cache, because its source differs from 42.
  EXPECT_EQ(stored_timestamp(), 99u);
}

// Age is now_ms minus stored_ms, clamped at zero. Stored at 1000, asking at 2500 gives 1500 and
// asking at 400 gives 0.
TEST_F(NetworkVariableTables, AgeIsMeasuredFromTheStoredTimeAndNeverNegative) {
  tables.enable(kType);
  EXPECT_FALSE(tables.cached_with_age(kType, 0).has_value());
  offer(Value{}, 1000);
  EXPECT_EQ(tables.cached_with_age(kType, 2500)->second, 1500u);
  EXPECT_EQ(tables.cached_with_age(kType, 1000)->second, 0u);
  EXPECT_EQ(tables.cached_with_age(kType, 400)->second, 0u);
  // The returned packet keeps its own timestamp of 100, apart from the stored time.
  EXPECT_EQ(tables.cached_with_age(kType, 2500)->first.timestamp_ms(), 100u);
}

// Unknown types read as readable and writable. enable returns true only when the type was not
// enabled yet. With flags it replaces them; without flags it keeps them.
TEST_F(NetworkVariableTables, AccessFlagsEnablingAndDisabling) {
  EXPECT_TRUE(tables.readable(kType));
  EXPECT_TRUE(tables.writable(kType));
  EXPECT_TRUE(tables.enable(kType, {.can_read = true, .can_write = false}));
  EXPECT_TRUE(tables.readable(kType));
  EXPECT_FALSE(tables.writable(kType));
  // Enabling again replaces the flags and reports the type as known.
  EXPECT_FALSE(tables.enable(kType, {.can_read = false, .can_write = true}));
  EXPECT_FALSE(tables.readable(kType));
  EXPECT_TRUE(tables.writable(kType));
  EXPECT_FALSE(tables.enable(kType));
  EXPECT_FALSE(tables.readable(kType));  // a plain enable keeps the flags

  // Adding a callback to an unknown type enables that type and returns true.
  EXPECT_TRUE(tables.add_callback(kType + 1, [](const Packet&) -> Result<void> { return {}; }));
  EXPECT_TRUE(tables.enable(7));
  // Enabled ids come back in ascending order, not in the order they were enabled.
  EXPECT_EQ(tables.enabled_type_ids(), (std::vector<uint32_t>{7, kType, kType + 1}));

  offer(Value{}, 10);
  tables.disable(kType);
  EXPECT_FALSE(tables.is_network_variable_type(kType));
  EXPECT_EQ(tables.cached(kType), nullptr);
  EXPECT_TRUE(tables.callbacks(kType).empty());
  // The flags are back to their defaults after disable.
  EXPECT_TRUE(tables.readable(kType));  // the flags went with it
  EXPECT_EQ(offer(Value{}, 20), NetworkVariableUpdate::NotEnabled);
  EXPECT_EQ(tables.enabled_type_ids(), (std::vector<uint32_t>{7, kType + 1}));
  tables.disable(4000);  // never enabled: nothing to do
  // Types 7 and kType + 1 are still enabled, so the tables are not empty.
  EXPECT_FALSE(tables.empty());
}

// callbacks returns a copy. A callback added afterwards is missing from the copy and is not
// called, while the table itself holds four. The copied ones run in the order they were added.
TEST_F(NetworkVariableTables, CallbacksKeepTheirOrderAndTheCopyIsDetached) {
  std::vector<int> calls;
  for (int i = 1; i <= 3; ++i) {
    tables.add_callback(kType, [&calls, i](const Packet&) -> Result<void> {
      calls.push_back(i);
      return {};
    });
  }
  // Adding a callback is enough to make kType a network variable type.
  EXPECT_TRUE(tables.is_network_variable_type(kType));
  const NetworkVariableCallbacks copy = tables.callbacks(kType);
  tables.add_callback(kType, [&calls](const Packet&) -> Result<void> {
    calls.push_back(4);
    return {};
  });
  const Packet p = Value{}.packet();
  for (const auto& callback : copy) ASSERT_TRUE((*callback)(p).ok());
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(tables.callbacks(kType).size(), 4u);
}

// cache_bytes is the sum of packet_queue_cost over the cached packets. A later value from the same
// source replaces its old cost instead of adding to it, and disabling a type removes its share.
TEST_F(NetworkVariableTables, CacheBytesFollowStoresReplacementsAndDisabling) {
  tables.enable(kType);
  tables.enable(kType + 1);
  Value small;
  Value large;
  large.ty = kType + 1;
  large.payload.assign(200, 1);
  offer(small, 1);
  offer(large, 1);
  EXPECT_EQ(tables.cache_len(), 2u);
  EXPECT_EQ(tables.cache_bytes(), packet_queue_cost(small.packet()) + packet_queue_cost(large.packet()));
  Value bigger = small;
  // Timestamp 200 beats the cached 100 from the same sender, so this value replaces small.
  bigger.timestamp = 200;
  bigger.payload.assign(100, 2);
  offer(bigger, 2);
  EXPECT_EQ(tables.cache_bytes(), packet_queue_cost(bigger.packet()) + packet_queue_cost(large.packet()));
  tables.disable(kType + 1);
  tables.disable(kType);
  EXPECT_EQ(tables.cache_len(), 0u);
  EXPECT_EQ(tables.cache_bytes(), 0u);
}

}  // namespace
}  // namespace vorl
