// The registry queries that every packet built, packed, unpacked and routed makes.
#include <benchmark/benchmark.h>

#include <string>

#include "config/schema_registry.h"

namespace {

// A registry of the size real schemas have: a few tens of entries.
vorl::SchemaRegistry& populated_registry() {
  // This registry is its own instance, apart from the global schema_registry() that the other
  // benchmarks fill, so it holds exactly the entries made here.
  static vorl::SchemaRegistry registry;
  static bool filled = [] {
    // Forty rounds register endpoints 0 to 39 and data types 100 to 139; each type is sent to its
    // own endpoint and to 202.
    for (uint32_t id = 0; id < 40; ++id) {
      const std::string name = "ENDPOINT_" + std::to_string(id);
      (void)registry.register_endpoint({.id = id, .name = name});
      const std::string type_name = "TYPE_" + std::to_string(id);
      const uint32_t endpoints[] = {id, 202};
      (void)registry.register_data_type({.id = 100 + id,
                                         .name = type_name,
                                         .shape = vorl::PacketShape::static_of(vorl::MessageDataType::Float32, 4),
                                         .endpoints = endpoints});
    }
    return true;
  }();
  (void)filled;
  return registry;
}

void BM_DataTypeInfo(benchmark::State& state) {
  auto& registry = populated_registry();
  uint32_t id = 100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.data_type_info(id));
    // The id steps through every registered type in turn and wraps after the last one: 139 goes
    // back to 100.
    id = id == 139 ? 100 : id + 1;
  }
}
BENCHMARK(BM_DataTypeInfo);

void BM_DataTypeExists(benchmark::State& state) {
  auto& registry = populated_registry();
  uint32_t id = 100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.data_type_exists(id));
    id = id == 139 ? 100 : id + 1;
  }
}
BENCHMARK(BM_DataTypeExists);

void BM_FixedSize(benchmark::State& state) {
  auto& registry = populated_registry();
  // The id is always the same, 120, which is the type made in round 20.
  for (auto _ : state) benchmark::DoNotOptimize(registry.fixed_size(120));
}
BENCHMARK(BM_FixedSize);

}  // namespace
