/*
 * Normalises, summarises and compares lists of boards. normalize_boards leaves each list sorted
 * and unique and keeps one board per sender id, so the element-by-element eq that diff_boards
 * relies on behaves as a set comparison. union_board_summary pools the reach of all boards, and
 * diff_boards works out which boards to send again and which sender ids to withdraw. Built-in
 * endpoints are stripped from both boards and summaries.
 */
#include "discovery/topology_board.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/sorted_unique.h"
#include "config/builtin_schema.h"

namespace vorl {
namespace {

// Boards describe a node's own reach; the built-in endpoints every node has
// tell nothing about it.
void drop_builtin_endpoints(std::vector<uint32_t>& ids) { std::erase_if(ids, is_builtin_endpoint); }

}  // namespace

void sort_dedup_strings(std::vector<std::string>& strings) { sort_unique(strings); }

void normalize_boards(std::vector<TopologyBoard>& boards) {
  for (TopologyBoard& board : boards) {
    drop_builtin_endpoints(board.endpoints);
    sort_unique(board.endpoints);
    sort_dedup_strings(board.timesync_sources);
    // std::erase removes every copy of the board's own id before the dedup step.
    std::erase(board.connections, board.sender_id);
    sort_dedup_strings(board.connections);
  }
  // Zero or one board is already sorted and unique by sender id.
  if (boards.size() < 2) return;
  std::sort(boards.begin(), boards.end(),
            [](const TopologyBoard& a, const TopologyBoard& b) { return a.sender_id < b.sender_id; });
  // std::sort is not stable, so when two boards share a sender id, which one std::unique keeps
  // does not follow their input order.
  const auto repeats = std::unique(boards.begin(), boards.end(), [](const TopologyBoard& a, const TopologyBoard& b) {
    return a.sender_id == b.sender_id;
  });
  boards.erase(repeats, boards.end());
}

BoardSummary union_board_summary(const std::vector<TopologyBoard>& boards) {
  BoardSummary summary;
  for (const TopologyBoard& board : boards) {
    summary.endpoints.insert(summary.endpoints.end(), board.endpoints.begin(), board.endpoints.end());
    summary.timesync_sources.insert(summary.timesync_sources.end(), board.timesync_sources.begin(),
                                    board.timesync_sources.end());
  }
  sort_unique(summary.endpoints);
  drop_builtin_endpoints(summary.endpoints);
  sort_dedup_strings(summary.timesync_sources);
  return summary;
}

BoardDiff diff_boards(const std::vector<TopologyBoard>& previous, const std::vector<TopologyBoard>& current) {
  std::unordered_map<std::string_view, const TopologyBoard*> sent;
  sent.reserve(previous.size());
  // emplace ignores later keys already present, so a repeated sender id in `previous` is compared
  // against its first board.
  for (const TopologyBoard& board : previous) sent.emplace(board.sender_id, &board);  // keeps the first

  BoardDiff diff;
  std::unordered_set<std::string_view> carried;
  carried.reserve(current.size());
  for (const TopologyBoard& board : current) {
    carried.insert(board.sender_id);
    const auto found = sent.find(board.sender_id);
    // previous {A:[1]} and current {A:[1,2], B:[]} yield changed A and B, and nothing removed.
    if (found == sent.end() || !found->second->eq(board)) diff.changed.push_back(board.clone());
  }
  for (const TopologyBoard& board : previous) {
    // A sender id repeated in `previous` and absent from `current` is listed once per occurrence.
    if (!carried.contains(board.sender_id)) diff.removed.push_back(board.sender_id);
  }
  return diff;
}

}  // namespace vorl
