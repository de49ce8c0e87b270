#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vorl {

// Callbacks bound to u16 ports, each port's in binding order. A port's list
// is shared and never changed in place, so a caller copies it under the
// node's lock in one step and calls it after releasing the lock: a binding
// made or cleared meanwhile counts from the next delivery on.
template <typename Handler>
class P2pPortTable {
 public:
  using HandlerList = std::shared_ptr<const std::vector<Handler>>;

  // Appends: a second binding of a port adds a second callback.
  void bind(uint16_t port, Handler handler) {
    std::vector<Handler> next;
    if (auto found = ports_.find(port); found != ports_.end()) next = *found->second;
    next.push_back(std::move(handler));
    ports_[port] = std::make_shared<const std::vector<Handler>>(std::move(next));
  }
  // Removes the port's whole list; an unbound port is left as it is.
  void clear(uint16_t port) { ports_.erase(port); }
  // The port's callbacks; null when none is bound.
  HandlerList handlers(uint16_t port) const {
    auto found = ports_.find(port);
    return found == ports_.end() ? nullptr : found->second;
  }
  size_t port_count() const { return ports_.size(); }

 private:
  std::map<uint16_t, HandlerList> ports_;
};

}  // namespace vorl
