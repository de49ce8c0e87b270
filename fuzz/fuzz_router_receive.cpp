// A router's receive path fed arbitrary side bytes: the input is a sequence
// of received chunks (see split_pieces) handed to one side, then the queues
// are drained. A packet must reach its local handler at most once (the
// recent-id ring outlasts one input), and whatever the router sends back
// must be a non-empty frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "discovery/discovery_test_support.h"
#include "fuzz_check.h"
#include "fuzz_support.h"
#include "router/router.h"

namespace {

class StillClock final : public vorl::Clock {
 public:
  uint64_t now_ms() const override { return 1000; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorl;
  test::register_test_schema();  // endpoint 3 and data type 300 to it
  auto delivered = std::make_shared<std::set<uint64_t>>();
  auto config = RouterConfig::from_handlers({EndpointHandler::for_packets(3, [delivered](const Packet& packet) {
    VORL_FUZZ_REQUIRE(delivered->insert(packet.packet_id()).second, "a packet reached its handler twice");
    return Result<void>();
  })});
  config.hostname = SharedText("fuzz");
  Router router(std::move(config), std::make_unique<StillClock>());
  const auto tx = std::make_shared<const PackedSideTx>([](const SharedBytes& frame) {
    VORL_FUZZ_REQUIRE(frame.size() > 0, "an empty frame was handed to a side");
    return Result<void>();
  });
  const uint64_t side = router.add_side("link", tx, true);
  // Fewer envelopes than the recent-id ring holds, so no duplicate may pass.
  for (const ByteView piece : split_pieces(data, size, 64)) {
    (void)router.receive_packed_from_side(piece, side);
  }
  (void)router.process_all_queues();
  return 0;
}
