#pragma once

#include <span>
#include <string>
#include <string_view>

#include "discovery/topology_board.h"

// Node names as this process knows them. A packet carries its sender as a
// 32-bit wire address, which a process names only if it packed that name
// itself or heard it announced: a node in another process shows as
// "@addr:N" until discovery tells its name (an ADDRESS hostname, a board's
// sender id or connection). What discovery hears goes into the process's
// wire address book, so that the node's later packets carry its name.

namespace vorl {

// Keeps a name a peer announced; "@addr:" texts and the empty name stand
// for no name and are passed over.
void learn_node_name(std::string_view name);
// Every sender id and connection of the boards.
void learn_board_names(std::span<const TopologyBoard> boards);

// The name an "@addr:N" text stands for: the one this process knows for N,
// else the sender id of the first of `boards` whose wire address is N (a
// TOPOLOGY names its own sender among its boards). Any other text, or one
// nothing names, is returned unchanged.
std::string resolve_node_name(std::string_view text, std::span<const TopologyBoard> boards = {});

// The text a node's packets carried before this process knew its name.
std::string address_alias(std::string_view name);

}  // namespace vorl
