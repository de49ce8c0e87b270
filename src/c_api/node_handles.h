#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "c_api/c_boundary.h"

namespace vorl {
class Router;
class Relay;
}  // namespace vorl

// The cells behind RouterHandle and RelayHandle: each holds the C face's one
// reference to its node and nothing else.
struct RouterHandle {
  std::shared_ptr<vorl::Router> node;
};
struct RelayHandle {
  std::shared_ptr<vorl::Relay> node;
};

namespace vorl::capi {

// A new handle owning one reference to `node`.
template <typename Cell, typename Node>
Cell* make_handle(std::shared_ptr<Node> node) {
  return new Cell{std::move(node)};
}

// Drops the handle's reference and frees the cell; null does nothing. The
// node's own wind-down runs before this, in the node's free function.
template <typename Cell>
void release_handle(Cell* handle) {
  delete handle;
}

// The common course of a function taking a handle: -10 for a null handle,
// else `body(node)` under the fault barrier.
template <typename Cell, typename Body>
int32_t with_node(Cell* handle, Body&& body) {
  return guarded([&]() -> int32_t {
    if (handle == nullptr || !handle->node) return kBadArg;
    return std::forward<Body>(body)(*handle->node);
  });
}

}  // namespace vorl::capi
