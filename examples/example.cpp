// Prints what every process knows before any schema is loaded: the built-in
// endpoints and data types of the schema registry, with the tuning values
// that size their payloads.
#include <cstdio>
#include <string>

#include "config/device_identifier.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"

namespace {

const char* reliable_name(vorl::ReliableMode mode) {
  switch (mode) {
    case vorl::ReliableMode::None: return "-";
    case vorl::ReliableMode::Ordered: return "ordered";
    case vorl::ReliableMode::Unordered: return "unordered";
  }
  return "?";
}

std::string shape_text(const vorl::PacketShape& shape) {
  std::string text(vorl::message_data_type_name(shape.element_kind));
  if (shape.is_static()) return text + " x " + std::to_string(shape.element_count);
  return text + " (dynamic)";
}

}  // namespace

int main() {
  vorl::SchemaRegistry& registry = vorl::schema_registry();
  const vorl::SchemaSnapshot snapshot = registry.endpoint_snapshot();

  std::printf("device identifier: %s\n\nendpoints\n", vorl::device_identifier().get().c_str());
  for (const auto& endpoint : snapshot.endpoints) {
    std::printf("  %3u  %s\n", endpoint.id, endpoint.name.str().c_str());
  }

  std::printf("\ndata types\n  %3s  %-36s %-18s %-10s %4s %6s  endpoints\n", "id", "name", "shape", "reliable", "prio",
              "bytes");
  for (const auto& type : snapshot.data_types) {
    std::string endpoints;
    for (uint32_t id : type.endpoints) endpoints += registry.format_endpoint_id(id) + " ";
    std::printf("  %3u  %-36s %-18s %-10s %4u %6llu  %s\n", type.id, type.name.str().c_str(),
                shape_text(type.shape).c_str(), reliable_name(type.reliable), type.priority,
                static_cast<unsigned long long>(registry.fixed_size(type.id)), endpoints.c_str());
  }

  const vorl::RuntimeTuningConfig tuning = vorl::runtime_tuning().get();
  std::printf("\nregistry budget share: %llu bytes; compression from %llu bytes; handler retries %llu\n",
              static_cast<unsigned long long>(registry.byte_size()),
              static_cast<unsigned long long>(tuning.payload_compress_threshold),
              static_cast<unsigned long long>(tuning.max_handler_retries));
  return 0;
}
