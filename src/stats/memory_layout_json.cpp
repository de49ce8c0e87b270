/*
 * Writes a memory layout JSON object piece by piece: the constructor opens it with the kind, each
 * store adds comma-led keys after it, and finish closes the brace and hands the text out,
 * consuming the builder.
 */
#include "stats/memory_layout_json.h"

#include "stats/json_text.h"

namespace vorl {

MemoryLayoutText::MemoryLayoutText(std::string_view kind) {
  out_ += "{\"kind\":";
  write_json_string(out_, kind);
}

void MemoryLayoutText::figure(std::string_view name, std::string_view suffix, uint64_t value) {
  out_ += ",\"";
  out_ += name;
  out_ += suffix;
  out_ += "\":";
  write_json_number(out_, value);
}

void MemoryLayoutText::store(std::string_view name, uint64_t bytes_used, uint64_t bytes_allocated,
                             std::optional<uint64_t> len) {
  figure(name, "_bytes_used", bytes_used);
  figure(name, "_bytes_allocated", bytes_allocated);
  // The len key is written only for a store given a count.
  if (len) figure(name, "_len", *len);
}

std::string MemoryLayoutText::finish() && {
  out_ += '}';
  return std::move(out_);
}

}  // namespace vorl
