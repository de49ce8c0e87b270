/*
 * Holds the fixed tables of built-in endpoints and data types that SchemaCatalog::with_builtins
 * inserts in order. Each type row gives its id, wire name, packet shape, its single endpoint,
 * reliability mode and priority. The accessors return spans over the constexpr arrays.
 */
#include "config/builtin_schema.h"

#include <array>

namespace vorl {
namespace {

using enum MessageDataType;
constexpr auto kNone = ReliableMode::None;
constexpr auto kOrdered = ReliableMode::Ordered;

// words(kind, count) is a fixed shape of count elements, e.g. words(UInt64, 4) for the time sync
// response. bytes() is a variable-length UInt8 payload.
constexpr PacketShape words(MessageDataType kind, uint64_t count) { return PacketShape::static_of(kind, count); }
constexpr PacketShape bytes() { return PacketShape::dynamic_of(UInt8); }

// Endpoints come first, so every type below can name one that already exists when the catalog
// inserts it.
constexpr std::array<BuiltinEndpoint, 3> kEndpoints = {{
    {kErrorEndpoint, "VORLNET_ERROR"},
    {kTimeSyncEndpoint, "VORLNET_TIME_SYNC"},
    {kDiscoveryEndpoint, "VORLNET_DISCOVERY"},
}};

// The array holds kLastBuiltinType + 1 rows, one per BuiltinType id from 0 to 18, listed in id
// order. The error row alone uses a String shape tagged MessageClass::Error and has the highest
// priority here, 255.
constexpr std::array<BuiltinDataType, kLastBuiltinType + 1> kDataTypes = {{
    {kErrorType, "VORLNET_ERROR", PacketShape::dynamic_of(String, MessageClass::Error), kErrorEndpoint, kNone, 255},
    {kReliableAckType, "VORLNET_RELIABLE_ACK", words(UInt32, 2), kErrorEndpoint, kNone, 250},
    {kReliablePacketRequestType, "VORLNET_RELIABLE_PACKET_REQUEST", words(UInt32, 2), kErrorEndpoint, kNone, 250},
    {kReliablePartialAckType, "VORLNET_RELIABLE_PARTIAL_ACK", words(UInt32, 2), kErrorEndpoint, kNone, 250},
    {kTimeSyncAnnounceType, "VORLNET_TIME_SYNC_ANNOUNCE", words(UInt64, 2), kTimeSyncEndpoint, kNone, 245},
    {kTimeSyncRequestType, "VORLNET_TIME_SYNC_REQUEST", words(UInt64, 2), kTimeSyncEndpoint, kNone, 245},
    {kTimeSyncResponseType, "VORLNET_TIME_SYNC_RESPONSE", words(UInt64, 4), kTimeSyncEndpoint, kNone, 245},
    {kDiscoveryAnnounceType, "VORLNET_DISCOVERY_ANNOUNCE", PacketShape::dynamic_of(UInt32), kDiscoveryEndpoint, kNone,
     240},
    {kDiscoveryTimesyncSourcesType, "VORLNET_DISCOVERY_TIMESYNC_SOURCES", bytes(), kDiscoveryEndpoint, kNone, 240},
    {kDiscoveryTopologyType, "VORLNET_DISCOVERY_TOPOLOGY", bytes(), kDiscoveryEndpoint, kOrdered, 240},
    {kDiscoverySchemaType, "VORLNET_DISCOVERY_SCHEMA", bytes(), kDiscoveryEndpoint, kOrdered, 241},
    {kDiscoveryTopologyRequestType, "VORLNET_DISCOVERY_TOPOLOGY_REQUEST", bytes(), kDiscoveryEndpoint, kOrdered, 242},
    {kDiscoverySchemaRequestType, "VORLNET_DISCOVERY_SCHEMA_REQUEST", bytes(), kDiscoveryEndpoint, kOrdered, 242},
    {kManagedVariableRequestType, "VORLNET_MANAGED_VARIABLE_REQUEST", bytes(), kDiscoveryEndpoint, kOrdered, 243},
    {kManagedVariableValueType, "VORLNET_MANAGED_VARIABLE_VALUE", bytes(), kDiscoveryEndpoint, kOrdered, 243},
    {kDiscoveryLeaveType, "VORLNET_DISCOVERY_LEAVE", bytes(), kDiscoveryEndpoint, kNone, 244},
    {kDiscoveryLinkCapabilitiesType, "VORLNET_DISCOVERY_LINK_CAPABILITIES", bytes(), kDiscoveryEndpoint, kNone, 240},
    {kDiscoveryAddressType, "VORLNET_DISCOVERY_ADDRESS", bytes(), kDiscoveryEndpoint, kOrdered, 244},
    {kP2pMessageType, "VORLNET_P2P_MESSAGE", bytes(), kDiscoveryEndpoint, kOrdered, 246},
}};

}  // namespace

// insert_data_type refuses a type whose endpoint is unknown, so callers must insert endpoints
// before data types.
std::span<const BuiltinEndpoint> builtin_endpoints() { return kEndpoints; }
std::span<const BuiltinDataType> builtin_data_types() { return kDataTypes; }

}  // namespace vorl
