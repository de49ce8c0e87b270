// Payload decompression: the first four bytes declare the length, the rest is
// the frame. A frame that decompresses gives exactly the declared length,
// and compressing that content again decompresses to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "wire_format/payload_compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorl;
  if (size < 4) return 0;
  const uint64_t declared = load_le<uint32_t>(data) % (1u << 20);  // keep the declared size to a megabyte
  const ByteView frame(data + 4, size - 4);
  const auto content = decompress_payload(frame, declared);
  if (!content) return 0;
  VORL_FUZZ_REQUIRE(content->size() == declared, "decompressed content is not the declared length");

  const CompressedPayload recompressed = compress_payload(content->span());
  if (!recompressed.compressed()) return 0;
  const auto back = decompress_payload(recompressed.bytes(), declared);
  VORL_FUZZ_REQUIRE(back.ok(), "our own frame does not decompress");
  VORL_FUZZ_REQUIRE(std::ranges::equal(back->span(), content->span()), "a compressed round trip changed the content");
  return 0;
}
