#pragma once

// The route check's cases, shared by the router's and the relay's tests: the
// two nodes apply the same rules, except that only a router lets a plain
// override send an item back out on the side it arrived on.
#include <functional>
#include <vector>

#include "queue/node_item.h"

namespace vorl::testing {

template <typename Node>
struct RouteAllowCase {
  const char* what;
  std::function<void(Node&)> setup;
  ItemSource source;
  uint32_t ty;
  uint64_t egress;
  bool allowed;
};

// Cases for a node with sides 0 to 2 and data types 50 and 51 registered.
template <typename Node>
std::vector<RouteAllowCase<Node>> route_allow_cases(bool override_opens_arrival_side) {
  const ItemSource local = ItemSource::local();
  const ItemSource from0 = ItemSource::from_side(0);
  return {
      {"no overrides", [](Node&) {}, local, 50, 1, true},
      {"back to the arrival side", [](Node&) {}, from0, 50, 0, false},
      {"back with an enabling override", [=](Node& n) { (void)n.set_route(from0, 0, true); }, from0, 50, 0,
       override_opens_arrival_side},
      {"back with a disabling override", [=](Node& n) { (void)n.set_route(from0, 0, false); }, from0, 50, 0, false},
      {"typed allow list names the side", [=](Node& n) { (void)n.set_typed_route(local, 50, 2, true); }, local, 50, 2,
       true},
      {"typed allow list omits the side", [=](Node& n) { (void)n.set_typed_route(local, 50, 2, true); }, local, 50, 1,
       false},
      {"typed list from a side omits the others", [=](Node& n) { (void)n.set_typed_route(from0, 50, 2, true); },
       from0, 50, 1, false},
      {"typed list leaves other types", [=](Node& n) { (void)n.set_typed_route(local, 50, 2, true); }, local, 51, 1,
       true},
      {"typed false closes every side", [=](Node& n) { (void)n.set_typed_route(local, 50, 1, false); }, local, 50, 2,
       false},
      {"plain false beats typed true",
       [=](Node& n) {
         (void)n.set_route(local, 1, false);
         (void)n.set_typed_route(local, 50, 1, true);
       },
       local, 50, 1, false},
      {"plain true does not widen a typed list",
       [=](Node& n) {
         (void)n.set_route(from0, 1, true);
         (void)n.set_typed_route(from0, 50, 2, true);
       },
       from0, 50, 1, false},
      {"typed list does not open the arrival side", [=](Node& n) { (void)n.set_typed_route(from0, 50, 0, true); },
       from0, 50, 0, false},
      {"egress off", [](Node& n) { (void)n.set_side_egress_enabled(1, false); }, local, 50, 1, false},
      {"ingress of the source off", [](Node& n) { (void)n.set_side_ingress_enabled(0, false); }, from0, 50, 1, false},
      {"ingress off leaves the local source", [](Node& n) { (void)n.set_side_ingress_enabled(0, false); }, local, 50,
       1, true},
      {"unknown egress", [](Node&) {}, local, 50, 9, false},
      {"removed egress", [](Node& n) { (void)n.remove_side(1); }, local, 50, 1, false},
  };
}

}  // namespace vorl::testing
