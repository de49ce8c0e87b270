/*
 * Turns an ordered receipt into replies: a repeat re-acknowledges expected - 1, an early held
 * frame draws a partial acknowledgement and a request for `expected`, else `last` is acknowledged.
 */
#include "reliable/ordered_reply.h"

#include <utility>

#include "config/builtin_schema.h"

namespace vorl {

Result<bool> reply_to_ordered(const OrderedReceipt& receipt, std::vector<SharedBytes>& released,
                              FunctionRef<Result<void>(uint32_t, uint32_t)> send) {
  if (receipt.seq < receipt.expected) {
    VORL_TRY(send(kReliableAckType, receipt.expected - 1));  // a repeat of something delivered
    return false;
  }
  if (receipt.seq > receipt.expected && !receipt.skipped) {
    VORL_TRY(send(kReliablePartialAckType, receipt.seq));
    VORL_TRY(send(kReliablePacketRequestType, receipt.expected));
    return false;
  }
  Result<void> acked = send(kReliableAckType, receipt.last);
  if (!acked) {
    released.clear();
    return std::move(acked).error();
  }
  // After a skipped gap the arrival is already in `released`.
  return !receipt.skipped;
}

}  // namespace vorl
