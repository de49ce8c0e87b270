/*
 * Names a route selection mode by index; a mode past 2 raises an internal fault rather than
 * reading beyond the table.
 */
#include "stats/runtime_stats.h"

#include <array>

#include "base/internal_fault.h"

namespace vorl {

std::string_view route_selection_mode_name(uint8_t mode) {
  static constexpr std::array<std::string_view, 3> kNames = {"Fanout", "Weighted", "Failover"};
  if (mode >= kNames.size()) raise_internal_fault("route selection mode out of range");
  return kNames[mode];
}

}  // namespace vorl
