// Discovery payloads of every read type: the first byte picks the type, the
// rest is the payload. An accepted payload must read back the same after
// its writer turns it into bytes again.
#include <cstddef>
#include <cstdint>

#include "discovery/discovery_round_trip.h"
#include "discovery/discovery_test_support.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorl;
  test::register_test_schema();
  if (size == 0) return 0;
  const uint32_t ty = test::kReadDiscoveryTypes[data[0] % test::kReadDiscoveryTypes.size()];
  const char* fault = test::check_discovery_round_trip(ty, ByteView(data + 1, size - 1));
  VORL_FUZZ_REQUIRE(fault == nullptr, fault);
  return 0;
}
