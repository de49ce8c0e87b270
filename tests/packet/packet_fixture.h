#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "packet/packet.h"

namespace vorl::testing {

// Registers data types in the process registry (packets read it) under fresh
// ids, and restores the tuning values after each test.
class PacketTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kEndpoint = 40;

  void SetUp() override {
    saved_tuning_ = runtime_tuning().get();
    ASSERT_TRUE(schema_registry().ensure_handler_endpoint(kEndpoint).ok());
  }
  void TearDown() override { (void)runtime_tuning().set(saved_tuning_); }

  // A fresh type of the given shape, addressed to endpoint 40; its name is T<id>.
  uint32_t add_type(PacketShape shape) {
    const uint32_t id = next_id_++;
    const std::string name = "T" + std::to_string(id);
    const uint32_t endpoints[] = {kEndpoint};
    EXPECT_TRUE(
        schema_registry().register_data_type({.id = id, .name = name, .shape = shape, .endpoints = endpoints}).ok());
    return id;
  }

  Result<Packet> make(uint32_t ty, std::vector<uint8_t> payload, uint64_t timestamp = 5, std::string sender = "a") {
    const uint32_t endpoints[] = {kEndpoint};
    return Packet::create(ty, endpoints, sender, timestamp, 7, payload);
  }

  RuntimeTuningConfig saved_tuning_;
  static inline uint32_t next_id_ = 1000;
};

}  // namespace vorl::testing
