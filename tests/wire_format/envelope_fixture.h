/*
 * Shared gtest fixture for the envelope tests. SetUpTestSuite runs once per suite and registers
 * endpoints 3 and 9, three data types and a software key with id kKeyId in process-wide
 * registries, so every test in the process sees them. Tests then build packets with packet(),
 * which fails the test when Packet::create refuses. sample_packets() gives one packet of each
 * envelope feature. with_crc() and minimal_envelope() give hand-made byte envelopes ending in a
 * CRC trailer.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/schema_registry.h"
#include "crypto/key_sources.h"
#include "wire_format/crc32.h"
#include "wire_format/envelope_reader.h"
#include "wire_format/envelope_writer.h"

namespace vorl::testing {

// Data types of the envelope tests, in the process registry that the codecs read:
// 100 dynamic UInt8 to endpoint 3; 101 the same but reliable (Ordered);
// 102 static UInt16 x 2 to endpoints 3 and 9. Endpoints 3 and 9 exist; 77 is
// a type nobody registers.
class EnvelopeTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPlain = 100;
  static constexpr uint32_t kReliable = 101;
  static constexpr uint32_t kStatic = 102;
  static constexpr uint32_t kUnregistered = 77;
  // Key id used for sealed envelopes; registered below as 32 bytes of 0x42.
  static constexpr uint32_t kKeyId = 5;

  // The registries are global, so what is registered here stays for the rest of the process; later
  // tests add endpoints and types to the same registry.
  static void SetUpTestSuite() {
    auto& registry = schema_registry();
    ASSERT_TRUE(registry.register_endpoint({.id = 3, .name = "EP3"}).ok());
    ASSERT_TRUE(registry.register_endpoint({.id = 9, .name = "EP9"}).ok());
    const uint32_t to3[] = {3};
    const uint32_t to3and9[] = {3, 9};
    ASSERT_TRUE(registry
                    .register_data_type({.id = kPlain,
                                         .name = "PLAIN",
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = to3})
                    .ok());
    ASSERT_TRUE(registry
                    .register_data_type({.id = kReliable,
                                         .name = "RELIABLE",
                                         .shape = PacketShape::dynamic_of(MessageDataType::UInt8),
                                         .endpoints = to3,
                                         .reliable = ReliableMode::Ordered})
                    .ok());
    ASSERT_TRUE(registry
                    .register_data_type({.id = kStatic,
                                         .name = "STATIC",
                                         .shape = PacketShape::static_of(MessageDataType::UInt16, 2),
                                         .endpoints = to3and9})
                    .ok());
    const std::vector<uint8_t> key(32, 0x42);
    ASSERT_TRUE(crypto_key_sources().software_keys.register_key(kKeyId, key).ok());
  }

  static Packet packet(uint32_t ty, std::vector<uint32_t> endpoints, std::vector<uint8_t> payload, uint16_t nonce = 0,
                       uint64_t timestamp = 1000, std::string sender = "node",
                       std::optional<PacketShape> shape = std::nullopt, std::vector<uint64_t> destinations = {}) {
    // Destinations are handed over as a SharedArray built on a span of the local vector; a null
    // shape leaves the packet without a shape override.
    auto made = Packet::create(ty, endpoints, sender, timestamp, nonce, payload, shape,
                               SharedArray<uint64_t>(std::span<const uint64_t>(destinations)));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(made.ok()) << made.error().debug_string();
    return std::move(made).value();
  }

  // One of each kind of envelope: orders, sizes, nonces, a compressed payload,
  // reliable, static, a contract with destinations, an unregistered type, empty.
  static std::vector<Packet> sample_packets() {
    const Bytes payload = {0x01, 0x02, 0x03, 0x04};
    // Endpoints out of order ({9, 3}), the largest timestamp, a 1000-byte payload and an empty one
    // are all included, so packers and readers meet each encoding width.
    return {
        packet(kPlain, {3}, payload, 0x1234, 5, "alpha"),
        packet(kPlain, {9, 3}, Bytes(500, 9), 1, UINT64_MAX, "beta"),
        packet(kPlain, {3}, Bytes(1000, 0), 2),
        packet(kReliable, {3}, payload, 3),
        packet(kStatic, {3, 9}, {1, 2, 3, 4}, 4),
        packet(kPlain, {3}, {1, 0, 2, 0}, 5, 6, "gamma", PacketShape::static_of(MessageDataType::UInt16, 2), {7, 8}),
        packet(kUnregistered, {9}, {1, 2, 3}, 6, 7, "delta", PacketShape::dynamic_of(MessageDataType::Binary)),
        packet(kPlain, {3}, {}, 7),
    };
  }

  // Copies shared bytes into a mutable vector so tests can cut or flip them.
  static Bytes bytes_of(const SharedBytes& b) { return Bytes(b.begin(), b.end()); }

  // Appends crc32 of the body in little-endian order, giving any hand-built or altered body a
  // valid trailer so the reader gets past the checksum check.
  static Bytes with_crc(Bytes body) {
    append_le(body, crc32(0, body));
    return body;
  }

  // The minimal envelope of type 100 from "node" at 1000 ms, payload 01 02 03 04.
  static Bytes minimal_envelope() {
    // 15 body bytes followed by the 4-byte CRC trailer.
    return {0x00, 0x01, 0x64, 0x04, 0xE8, 0x07, 0xAF, 0x84, 0x98, 0xE1,
            0x0C, 0x01, 0x02, 0x03, 0x04, 0x0C, 0xCF, 0x61, 0x47};
  }
};

}  // namespace vorl::testing
