#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/function_ref.h"
#include "config/result.h"
#include "reliable/reliable_state.h"

namespace vorl {

// Answers the sender of an ordered frame through `send` (control type,
// number): a repeat with an acknowledgement of what was delivered before it,
// an early frame held behind a gap with a partial acknowledgement and a
// request for the missing frame, else with an acknowledgement of the last
// frame delivered. Gives whether the arrival itself goes on now; when that
// acknowledgement fails, the error, and nothing released goes on either
// (`released` is emptied).
Result<bool> reply_to_ordered(const OrderedReceipt& receipt, std::vector<SharedBytes>& released,
                              FunctionRef<Result<void>(uint32_t, uint32_t)> send);

}  // namespace vorl
