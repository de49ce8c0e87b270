#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorl {

// One node's advertised reach. A board owns its strings and lists.
struct TopologyBoard {
  std::string sender_id;
  std::vector<uint32_t> endpoints;
  std::vector<std::string> timesync_sources;
  std::vector<std::string> connections;

  TopologyBoard clone() const { return *this; }
  // Element by element in stored order: boards holding the same sets in other
  // orders differ, normalised boards compare as sets.
  bool eq(const TopologyBoard& other) const { return *this == other; }
  friend bool operator==(const TopologyBoard&, const TopologyBoard&) = default;
};

// Normalises each board (endpoints ascending and unique without 200 to 202;
// sources in byte order and unique; connections in byte order, unique and
// without the board's own sender id), then sorts the boards by sender id and
// keeps one board per sender id.
void normalize_boards(std::vector<TopologyBoard>& boards);

// Sorts in byte order and drops repeats, in place.
void sort_dedup_strings(std::vector<std::string>& strings);

// What a list of boards reaches together.
struct BoardSummary {
  std::vector<uint32_t> endpoints;  // ascending, unique, without 200 to 202
  std::vector<std::string> timesync_sources;  // byte order, unique
};
BoardSummary union_board_summary(const std::vector<TopologyBoard>& boards);

// What changed from the boards last sent on a side to the boards to send now.
struct BoardDiff {
  // Boards of `current`, in its order, new or different from the first board
  // of `previous` with their sender id; copies.
  std::vector<TopologyBoard> changed;
  // Sender ids of `previous`, in its order, that no board of `current` carries.
  std::vector<std::string> removed;
};
BoardDiff diff_boards(const std::vector<TopologyBoard>& previous, const std::vector<TopologyBoard>& current);

}  // namespace vorl
