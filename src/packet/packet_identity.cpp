// The identities that travel with packets: the packet id used against
// duplicates, the wire address of a sender name and the per-packet nonce.
#include <algorithm>
#include <atomic>

#include "config/schema_registry.h"
#include "packet/identity_mixer.h"
#include "packet/packet.h"

namespace vorl {
namespace {

constexpr std::string_view kUnknownType = "UNKNOWN_TYPE";
constexpr std::string_view kUnknownEndpoint = "UNKNOWN_ENDPOINT";

// Any odd constant walks the whole 32-bit cycle; the xorshift spreads it.
constexpr uint32_t kNonceSeed = 0x6A09E667u;
constexpr uint32_t kNonceStep = 0x9E3779B9u;
std::atomic<uint32_t> nonce_counter{kNonceSeed};

}  // namespace

uint32_t sender_address_hash(std::string_view name) {
  IdentityMixer mixer(0xa6d38c214b7f19e5ull);
  mixer.bytes(name);
  const auto address = static_cast<uint32_t>(mixer.value());
  return address <= 1 ? 1 : address;
}

namespace {

// The mixer state after the sender address and the names: the same for every
// packet of one sender, type and endpoint list while the registry stays as it
// is, so each thread keeps the last one it computed.
struct IdentityPrefix {
  static constexpr size_t kMaxEndpoints = 8;
  uint64_t registry_version = 0;  // 0: nothing kept
  uint32_t sender_address = 0;
  uint32_t ty = 0;
  uint8_t endpoint_count = 0;
  uint32_t endpoints[kMaxEndpoints] = {};
  // The mixer itself, not its value: resuming from a value first undoes its
  // last xorshift.
  IdentityMixer mixer{0};

  bool matches(uint64_t version, uint32_t address, uint32_t type, std::span<const uint32_t> ids) const {
    if (registry_version != version || sender_address != address || ty != type || endpoint_count != ids.size()) {
      return false;
    }
    // Mostly one or two ids: a plain loop, not a call to compare memory.
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != endpoints[i]) return false;
    }
    return true;
  }
};

// The names' part of identity_prefix, kept out of line so that the kept
// state's check stays a short leaf.
[[gnu::noinline]] IdentityMixer compute_identity_prefix(IdentityPrefix& kept, uint64_t version, uint32_t sender_address,
                                                        uint32_t ty, std::span<const uint32_t> endpoints) {
  IdentityMixer mixer(0x9e3779b97f4a7c15ull);
  mixer.little_endian(sender_address);
  // Names, not ids, identify the packet; one lock hold for all of them.
  schema_registry().read_catalog([&](const SchemaCatalog& catalog) {
    const DataTypeRecord* type = catalog.find_data_type(ty);
    mixer.bytes(type ? type->name.view() : kUnknownType);
    for (uint32_t id : endpoints) {
      const EndpointRecord* endpoint = catalog.find_endpoint(id);
      mixer.bytes(endpoint ? endpoint->name.view() : kUnknownEndpoint);
    }
  });
  if (endpoints.size() <= IdentityPrefix::kMaxEndpoints) {
    kept.registry_version = version;
    kept.sender_address = sender_address;
    kept.ty = ty;
    kept.endpoint_count = static_cast<uint8_t>(endpoints.size());
    std::copy(endpoints.begin(), endpoints.end(), kept.endpoints);
    kept.mixer = mixer;
  }
  return mixer;
}

// One step of the duplicate key: an xor, an odd multiplier and an
// xorshift, each a bijection of the state.
uint64_t key_step(uint64_t h, uint64_t word) {
  h = (h ^ word) * 0x9fb21c651e98df25ull;
  return h ^ (h >> 32);
}

}  // namespace

IdentityMixer packet_identity_prefix(uint32_t sender_address, uint32_t ty, std::span<const uint32_t> endpoints) {
  thread_local IdentityPrefix kept;
  // Read before the names: a change in between leaves a key no later call has.
  const uint64_t version = schema_registry().version();
  if (kept.matches(version, sender_address, ty, endpoints)) return kept.mixer;
  return compute_identity_prefix(kept, version, sender_address, ty, endpoints);
}

uint64_t packet_identity(IdentityMixer prefix, uint64_t timestamp_ms, uint16_t nonce, ByteView payload) {
  prefix.u64_little_endian(timestamp_ms);
  prefix.little_endian(nonce);
  prefix.u64_little_endian(payload.size());
  prefix.bytes(payload);
  return prefix.value();
}

uint64_t packet_identity(uint32_t sender_address, uint32_t ty, std::span<const uint32_t> endpoints,
                         uint64_t timestamp_ms, uint16_t nonce, ByteView payload) {
  return packet_identity(packet_identity_prefix(sender_address, ty, endpoints), timestamp_ms, nonce, payload);
}

uint64_t duplicate_key(IdentityMixer prefix, uint64_t timestamp_ms, uint16_t nonce, ByteView payload) {
  uint64_t h = key_step(prefix.value(), timestamp_ms);
  // The size goes in before the words: a short last word is padded with
  // zeros, which the size tells apart.
  h = key_step(h, (static_cast<uint64_t>(payload.size()) << 16) | nonce);
  const uint8_t* p = payload.data();
  size_t n = payload.size();
  for (; n >= 8; n -= 8, p += 8) h = key_step(h, load_le<uint64_t>(p));
  if (n > 0) {
    uint8_t last[8] = {};
    std::copy(p, p + n, last);
    h = key_step(h, load_le<uint64_t>(last));
  }
  return h;
}

namespace {

// A node's packets share its one sender text: the address of the last text
// is kept per thread (by allocation, so a text never stands for another).
uint32_t sender_address_of(const SharedText& sender) {
  thread_local SharedText last_sender;
  thread_local uint32_t last_address = 0;
  thread_local bool known = false;
  if (known && sender.shares_with(last_sender)) return last_address;
  last_address = sender_address_hash(sender);
  last_sender = sender;
  known = true;
  return last_address;
}

}  // namespace

uint64_t Packet::packet_id() const {
  return packet_identity(sender_address_of(sender_), ty_, endpoints_.span(), timestamp_ms_, nonce_, payload());
}

uint64_t Packet::duplicate_key() const {
  return vorl::duplicate_key(packet_identity_prefix(sender_address_of(sender_), ty_, endpoints_.span()), timestamp_ms_,
                             nonce_, payload());
}

namespace {

uint16_t nonce_from_counter(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  x |= 1;
  return static_cast<uint16_t>(x);
}

}  // namespace

uint16_t next_packet_nonce() {
  return nonce_from_counter(nonce_counter.fetch_add(kNonceStep, std::memory_order_relaxed));
}

uint16_t upcoming_packet_nonce(uint32_t ahead) {
  return nonce_from_counter(nonce_counter.load(std::memory_order_relaxed) + ahead * kNonceStep);
}

}  // namespace vorl
