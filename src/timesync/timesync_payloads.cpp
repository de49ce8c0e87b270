/*
 * Decodes the three time-synchronisation payloads from a packet's data read as 64-bit words: two
 * for the announce and the request, and four for the response. An error from reading the words
 * passes straight through, and a wrong word count becomes a size mismatch given in bytes.
 */
#include "timesync/timesync_payloads.h"

#include <vector>

namespace vorl {
namespace {

Result<std::vector<uint64_t>> read_words(const Packet& packet, size_t count) {
  VORL_TRY_ASSIGN(std::vector<uint64_t> words, packet.data_as_u64());
  // For example, a request carrying three words reports 16 expected bytes against 24 found.
  if (words.size() != count) return TelemetryError::size_mismatch(count * 8, uint64_t{words.size()} * 8);
  return words;
}

}  // namespace

Result<TimeSyncAnnouncePayload> read_announce_payload(const Packet& packet) {
  VORL_TRY_ASSIGN(const std::vector<uint64_t> w, read_words(packet, 2));
  return TimeSyncAnnouncePayload{.priority = w[0], .network_ms = w[1]};
}

Result<TimeSyncRequestPayload> read_request_payload(const Packet& packet) {
  VORL_TRY_ASSIGN(const std::vector<uint64_t> w, read_words(packet, 2));
  return TimeSyncRequestPayload{.seq = w[0], .t1 = w[1]};
}

Result<TimeSyncResponsePayload> read_response_payload(const Packet& packet) {
  VORL_TRY_ASSIGN(const std::vector<uint64_t> w, read_words(packet, 4));
  return TimeSyncResponsePayload{.seq = w[0], .t1 = w[1], .t2 = w[2], .t3 = w[3]};
}

}  // namespace vorl
