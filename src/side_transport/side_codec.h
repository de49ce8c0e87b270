#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/function_ref.h"
#include "config/result.h"
#include "side_transport/side_template_cache.h"
#include "side_transport/side_transport_settings.h"
#include "side_transport/side_transport_counters.h"

namespace vorl {

// The two kinds of node frame the same way, with two differences: a relay
// refuses a compact frame for a template it does not hold (a router drops
// it), and a relay bounds its sent templates by its own setting alone.
enum class FramingNode : uint8_t { Router, Relay };

// One side's framing state as the node hands it out under its lock.
struct SideFramingView {
  SideTemplateCache* cache = nullptr;         // null when the side has none
  SideTransportCounters* counters = nullptr;  // null when nothing may be counted
  uint64_t receive_template_limit = kDefaultSideTemplates;
  // The smallest template count advertised by the side's link-capable peers.
  std::optional<uint64_t> peer_template_limit;
};

// How the codec reaches a node's per-side state: `with_side` runs `work`
// under the node's lock. The codec keeps the lock for short steps only and
// splits, rebuilds and copies frames with it released.
class SideFramingHost {
 public:
  virtual void with_side(uint64_t side, FunctionRef<void(SideFramingView&)> work) = 0;

 protected:
  ~SideFramingHost() = default;
};

// The frames one envelope becomes, in sending order; one frame needs no allocation.
class SideFrames {
 public:
  SideFrames() = default;
  explicit SideFrames(SharedBytes only) : first_(std::move(only)), count_(1) {}
  void push(SharedBytes frame);
  size_t size() const { return count_; }
  const SharedBytes& operator[](size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
  uint64_t total_bytes() const;

 private:
  SharedBytes first_;
  std::vector<SharedBytes> more_;
  size_t count_ = 0;
};

// The envelope received bytes stand for: plain envelopes pass through, a
// chunk yields nothing until its frame is complete.
Result<std::optional<SharedBytes>> decode_side_frame(SideFramingHost& host, FramingNode node, uint64_t side,
                                                     const SharedBytes& input);

// The frames to hand to a side's link for one envelope.
Result<SideFrames> encode_side_frames(SideFramingHost& host, FramingNode node, uint64_t side,
                                      const SideTransportSettings& settings, const SharedBytes& envelope);

}  // namespace vorl
