// Two routers settling a hostname or address conflict by exchanging what
// their ADDRESS packets carry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "address/address_rules.h"
#include "router/router.h"
#include "router/router_fixture.h"
#include "support/router_test_seam.h"

namespace vorl {
namespace {

using testing::ManualClock;

// A router whose clock reads `now`, with a listener that appends every address change to `heard`.
// The listener captures this, so a Node must stay where it was built.
struct Node {
  uint64_t now = 0;
  std::vector<AddressChange> heard;
  std::unique_ptr<Router> router;

  // The clock starts at born_ms; each test gives the router it treats as older the smaller value.
  Node(std::string name, uint64_t born_ms, uint32_t mode = 0, uint32_t requested = 0) : now(born_ms) {
    RouterConfig config;
    config.hostname = SharedText(name);
    config.address_mode = mode;
    config.requested_address = requested;
    config.address_listeners = std::make_shared<const std::vector<AddressListener>>(
        std::vector<AddressListener>{[this](const AddressChange& change) -> Result<void> {
          heard.push_back(change);
          return {};
        }});
    router = std::make_unique<Router>(std::move(config), std::make_unique<ManualClock>(&now));
  }

  // What this router's next ADDRESS would carry.
  AddressPayload address_payload() const {
    const AddressRecord own = RouterTestSeam::address_record(*router);
    return {.mode = static_cast<uint8_t>(own.mode.value),
            .address = own.address,
            .requested_address = own.requested_address,
            .birth_ms = own.birth_ms,
            .owner_hash = own.owner_hash,
            .hostname = own.hostname.str()};
  }

  // The change this router made on hearing the other's current ADDRESS payload, or nullopt when it
  // kept both its hostname and its address.
  std::optional<AddressChange> hear(const Node& other) {
    return RouterTestSeam::receive_peer_address(*router, other.address_payload()).value();
  }
};

// Same hostname and mode 0 on both sides: the conflict is settled over two exchanges, name first,
// then address.
TEST(AddressConflict, TheYoungerRouterRenamesThenMoves) {
  Node older("twin", 5);
  Node younger("twin", 7);
  const AddressPayload before_rename = younger.address_payload();
  const uint32_t shared_address = older.router->current_address();
  // Both routers start from the same hostname in the same mode, so they hold the same address.
  ASSERT_EQ(younger.router->current_address(), shared_address);

  // The younger hears the older: it renames, and leaves the address for the next packet.
  const std::optional<AddressChange> renamed = younger.hear(older);
  ASSERT_TRUE(renamed);
  // The expected name comes from the same helper, with a table holding only "twin" and the
  // younger's owner hash.
  const std::string expected_name =
      unique_hostname(AddressState::HostnameTable{{"twin", {}}}, "twin", before_rename.owner_hash);
  EXPECT_EQ(renamed->reason, static_cast<uint8_t>(AddressChangeReason::Renamed));
  EXPECT_EQ(renamed->previous_hostname, "twin");
  EXPECT_EQ(renamed->hostname, expected_name);
  // Only the hostname changes on this first exchange.
  EXPECT_EQ(renamed->address, shared_address);
  EXPECT_EQ(younger.router->sender_id(), expected_name);
  ASSERT_EQ(younger.heard.size(), 1u);

  // The older hears the younger's earlier packet: it keeps everything and
  // expects the younger under its new name, without giving it its own address.
  EXPECT_FALSE(RouterTestSeam::receive_peer_address(*older.router, before_rename).value());
  EXPECT_EQ(older.router->sender_id(), "twin");
  // Both names now resolve, each to its own owner hash.
  EXPECT_EQ(older.router->resolve_hostname(expected_name)->owner_hash, before_rename.owner_hash);
  EXPECT_EQ(older.router->resolve_hostname("twin")->owner_hash, older.address_payload().owner_hash);
  EXPECT_EQ(older.router->resolve_address(shared_address)->hostname, "twin");

  // The address conflict settles on the next exchange, both sides agreeing
  // where the younger goes.
  const AddressPayload renamed_payload = younger.address_payload();
  // The same older payload is heard again; the names now differ, and only the address still
  // clashes.
  const std::optional<AddressChange> moved = younger.hear(older);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->reason, 1);  // mode 0 + 1
  EXPECT_NE(younger.router->current_address(), shared_address);
  // The older stays put and files the younger's new address under its new name.
  EXPECT_FALSE(RouterTestSeam::receive_peer_address(*older.router, renamed_payload).value());
  EXPECT_EQ(older.router->resolve_hostname(expected_name)->address, younger.router->current_address());
  EXPECT_EQ(older.router->current_address(), shared_address);

  // Settled: further exchanges change nothing.
  EXPECT_FALSE(younger.hear(older));
  EXPECT_FALSE(older.hear(younger));
  // The younger still maps the shared address to the older's "twin".
  EXPECT_EQ(younger.router->resolve_address(shared_address)->hostname, "twin");
  EXPECT_EQ(older.router->resolve_address(younger.router->current_address())->hostname, expected_name);
}

// Mode outranks age: alpha is younger but at mode 2, so beta at mode 1 gives up address 40.
TEST(AddressConflict, TheLowerModeMovesToItsFirstFreeAddress) {
  Node pinned("alpha", 9, 2, 40);  // younger, but mode 2
  Node flexible("beta", 1, 1, 40);
  const AddressPayload beta_before = flexible.address_payload();

  const std::optional<AddressChange> moved = flexible.hear(pinned);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->reason, 2);  // mode 1 + 1
  EXPECT_EQ(moved->previous_address, 40u);
  // The new address is the first free one in a table holding only 40, searched from the larger of
  // 40 and beta's derived address.
  EXPECT_EQ(moved->address,
            first_free_address(AddressState::AddressTable{{40, {}}}, std::max(40u, derive_address("beta"))));
  EXPECT_EQ(flexible.router->sender_id(), "beta");
  ASSERT_EQ(flexible.heard.size(), 1u);
  // Once moved, beta maps 40 to alpha.
  EXPECT_EQ(flexible.router->resolve_address(40)->hostname, "alpha");

  // Alpha hearing beta's payload from before the move changes nothing on its side.
  EXPECT_FALSE(RouterTestSeam::receive_peer_address(*pinned.router, beta_before).value());
  EXPECT_EQ(pinned.router->current_address(), 40u);
  EXPECT_EQ(pinned.router->resolve_address(40)->hostname, "alpha");
  EXPECT_EQ(pinned.router->resolve_hostname("beta")->address, flexible.router->current_address());
  // Pinned changed nothing, so its listener never ran.
  EXPECT_TRUE(pinned.heard.empty());
}

// Both are at mode 1 on address 70, so birth time decides: the router born at 3 keeps 70 and the
// one born at 4 moves.
TEST(AddressConflict, EqualModesLeaveTheAddressToTheOlder) {
  Node older("one", 3, 1, 70);
  Node younger("two", 4, 1, 70);
  EXPECT_FALSE(older.hear(younger));
  ASSERT_TRUE(younger.hear(older));
  EXPECT_EQ(older.router->current_address(), 70u);
  EXPECT_EQ(older.router->resolve_hostname("two")->address, younger.router->current_address());
}

// A router hearing its own payload sees its own owner hash and changes nothing.
TEST(AddressConflict, OneNodeUnderOneOwnerIsNoConflict) {
  Node node("solo", 3);
  EXPECT_FALSE(RouterTestSeam::receive_peer_address(*node.router, node.address_payload()).value());
  EXPECT_EQ(node.router->sender_id(), "solo");
  EXPECT_EQ(node.router->resolve_hostname("solo")->birth_ms, node.address_payload().birth_ms);
}

// The first listener fails and the second would succeed, to show that the change stands and later
// listeners are skipped.
TEST(ConfigureAddress, ModesAndListenerErrors) {
  uint64_t now = 10;
  int calls = 0;
  RouterConfig config;
  config.hostname = SharedText("conf");
  config.address_listeners = std::make_shared<const std::vector<AddressListener>>(
      std::vector<AddressListener>{[&](const AddressChange&) -> Result<void> {
                                     ++calls;
                                     return TelemetryError::generic("first");
                                   },
                                   [&](const AddressChange&) -> Result<void> {
                                     ++calls;
                                     return {};
                                   }});
  Router router(std::move(config), std::make_unique<ManualClock>(&now));
  const uint32_t derived = router.current_address();
  now = 20;
  const Result<AddressChange> set = router.configure_address(1, 0);
  EXPECT_EQ(set.error(), TelemetryError::generic("first"));
  EXPECT_EQ(calls, 1);  // the first error stops the calls, after the change is made
  EXPECT_EQ(router.current_address(), 1u);
  EXPECT_EQ(router.resolve_address(1)->hostname, "conf");
  // The derived address no longer resolves: the router's old entry is dropped, not kept beside the
  // new one.
  EXPECT_FALSE(router.resolve_address(derived));
  EXPECT_EQ(RouterTestSeam::address_record(router).updated_ms, 20u);
  // A new announcement is due at once, at the time of the change.
  RouterTestSeam::with_state(router, [](RouterState& state) { EXPECT_EQ(state.discovery.next_announce_ms, 20u); });
  (void)router.configure_address(0, 5);
  // Mode 0 restores the derived address, and requested_address is stored as 0 although 5 was
  // passed.
  EXPECT_EQ(router.current_address(), derived);
  EXPECT_EQ(RouterTestSeam::address_record(router).requested_address, 0u);
}

}  // namespace
}  // namespace vorl
