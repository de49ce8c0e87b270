#pragma once

// Pieces of the send paths shared by the files that implement them.
#include "router/router.h"

namespace vorl {

// What a send needs of a side, copied so that the callback runs unlocked.
struct Router::SideCopy {
  SideTx tx;
  SideTransportSettings framing;
  bool reliable = false;
};

}  // namespace vorl
