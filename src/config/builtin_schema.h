#pragma once

#include <cstdint>
#include <span>

#include "config/schema_types.h"

namespace vorl {

// Endpoints present in every process.
inline constexpr uint32_t kTimeSyncEndpoint = 200;
inline constexpr uint32_t kDiscoveryEndpoint = 201;
inline constexpr uint32_t kErrorEndpoint = 202;

// Data types present in every process: the library's own control traffic.
enum BuiltinType : uint32_t {
  kErrorType = 0,
  kReliableAckType = 1,
  kReliablePacketRequestType = 2,
  kReliablePartialAckType = 3,
  kTimeSyncAnnounceType = 4,
  kTimeSyncRequestType = 5,
  kTimeSyncResponseType = 6,
  kDiscoveryAnnounceType = 7,
  kDiscoveryTimesyncSourcesType = 8,
  kDiscoveryTopologyType = 9,
  kDiscoverySchemaType = 10,
  kDiscoveryTopologyRequestType = 11,
  kDiscoverySchemaRequestType = 12,
  kManagedVariableRequestType = 13,
  kManagedVariableValueType = 14,
  kDiscoveryLeaveType = 15,
  kDiscoveryLinkCapabilitiesType = 16,
  kDiscoveryAddressType = 17,
  kP2pMessageType = 18,
};
inline constexpr uint32_t kLastBuiltinType = kP2pMessageType;

constexpr bool is_builtin_endpoint(uint32_t id) { return id >= kTimeSyncEndpoint && id <= kErrorEndpoint; }
constexpr bool is_builtin_type(uint32_t id) { return id <= kLastBuiltinType; }
// Error packets and every type above the built-ins: the traffic handlers,
// network variables and end-to-end tracking are about (1 to 18 are the
// library's own control traffic).
constexpr bool is_application_type(uint32_t ty) { return ty == kErrorType || ty > kLastBuiltinType; }
// Time synchronisation: announce, request and response.
constexpr bool is_timesync_type(uint32_t ty) { return ty >= kTimeSyncAnnounceType && ty <= kTimeSyncResponseType; }
// Discovery, addressing and managed-variable traffic (7 to 17).
constexpr bool is_discovery_type(uint32_t ty) { return ty >= kDiscoveryAnnounceType && ty <= kDiscoveryAddressType; }

struct BuiltinEndpoint {
  uint32_t id;
  const char* name;
};

struct BuiltinDataType {
  uint32_t id;
  const char* name;
  PacketShape shape;
  uint32_t endpoint;
  ReliableMode reliable;
  uint8_t priority;
};

// In the order the registry inserts them.
std::span<const BuiltinEndpoint> builtin_endpoints();
std::span<const BuiltinDataType> builtin_data_types();

}  // namespace vorl
