/*
 * Feeds names heard through discovery into the process wire address book, keyed by their sender
 * address hash. It also maps "@addr:N" texts back to names, from that book or from a TOPOLOGY's
 * own boards.
 */
#include "discovery/node_names.h"

#include <algorithm>

#include "packet/node_key.h"
#include "packet/packet.h"
#include "wire_format/wire_address_book.h"

namespace vorl {

void learn_node_name(std::string_view name) {
  // named_address yields a value for an "@addr:N" text, so aliases are never learned as names; the
  // result of learn is ignored.
  if (name.empty() || named_address(name)) return;
  (void)wire_address_book().learn(sender_address_hash(name), name);
}

void learn_board_names(std::span<const TopologyBoard> boards) {
  for (const TopologyBoard& board : boards) {
    learn_node_name(board.sender_id);
    for (const std::string& connection : board.connections) learn_node_name(connection);
  }
}

std::string resolve_node_name(std::string_view text, std::span<const TopologyBoard> boards) {
  const std::optional<uint32_t> address = named_address(text);
  if (!address) return std::string(text);
  // The address book is tried before the boards; the boards only cover a sender not yet learned.
  if (const std::optional<SharedText> known = wire_address_book().find(*address)) return known->str();
  const auto own = std::ranges::find_if(
      boards, [&](const TopologyBoard& board) { return sender_address_hash(board.sender_id) == *address; });
  return own != boards.end() ? own->sender_id : std::string(text);
}

std::string address_alias(std::string_view name) { return "@addr:" + std::to_string(sender_address_hash(name)); }

}  // namespace vorl
