/*
 * Holds the two key sources the crypto calls read: a provider registry and a software key table
 * with a fixed number of slots. Both publish immutable snapshots through shared pointers, so
 * readers load one without locking and keep it alive while they use it. Writers replace the whole
 * snapshot, and the table's writers also take a mutex so their copy, change and publish steps
 * never interleave.
 */
#include "crypto/key_sources.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "crypto/e2e_cipher.h"
#include "crypto/sha256.h"

namespace vorl {

Result<void> CryptoProviderRegistry::set(CryptoSealFn seal, CryptoOpenFn open, void* user) {
  // Both callbacks are required; a half-set provider is never published.
  if (seal == nullptr || open == nullptr) return TelemetryError::bad_arg();
  current_.store(std::make_shared<const CryptoProvider>(CryptoProvider{seal, open, user}));
  return {};
}

void CryptoProviderRegistry::clear() { current_.store(nullptr); }

std::optional<CryptoProvider> CryptoProviderRegistry::get() const {
  const std::shared_ptr<const CryptoProvider> provider = current_.load();
  if (!provider) return std::nullopt;
  return *provider;
}

// A key of exactly 32 bytes is used as it is; any other length is hashed to 32 bytes first, e.g. a
// 48-byte key becomes its SHA-256 digest.
HmacSha256 keyed_mac_for(ByteView key) {
  if (key.size() == kCryptoKeySize) return HmacSha256(key);
  Sha256Digest digest = sha256(key);
  HmacSha256 mac(digest);
  OPENSSL_cleanse(digest.data(), digest.size());
  return mac;
}

// Immutable once published. Each HmacSha256 wipes itself when the table goes.
struct SoftwareKeyTable::Table {
  struct Slot {
    uint32_t key_id = 0;
    std::optional<HmacSha256> mac;  // empty while the slot is free
  };
  std::array<Slot, kSlotCount> slots;
};

SoftwareKeyTable::SoftwareKeyTable() = default;
SoftwareKeyTable::~SoftwareKeyTable() = default;

Result<void> SoftwareKeyTable::register_key(uint32_t key_id, ByteView key) {
  if (key.size() < kMinKeySize) return TelemetryError::bad_arg();
  // The MAC is keyed before the lock is taken, so hashing stays outside the writers' critical
  // section.
  std::optional<HmacSha256> mac(keyed_mac_for(key));

  std::lock_guard<std::mutex> writer(write_mutex_);
  const std::shared_ptr<const Table> current = table_.load();
  // Copy-on-write: readers holding the old table are never affected by this change.
  auto next = current ? std::make_shared<Table>(*current) : std::make_shared<Table>();
  Table::Slot* chosen = nullptr;
  for (Table::Slot& slot : next->slots) {
    // A slot already holding key_id is reused first, so registering an id again replaces its key
    // rather than adding a second slot.
    if (slot.mac && slot.key_id == key_id) {
      chosen = &slot;
      break;
    }
  }
  if (chosen == nullptr) {
    for (Table::Slot& slot : next->slots) {
      if (!slot.mac) {
        chosen = &slot;
        break;
      }
    }
  }
  // Every slot holds a different id, so the table is full and nothing is published.
  if (chosen == nullptr) return TelemetryError::size_mismatch_error();
  chosen->key_id = key_id;
  chosen->mac = std::move(mac);
  table_.store(std::move(next));
  return {};
}

void SoftwareKeyTable::clear() {
  std::lock_guard<std::mutex> writer(write_mutex_);
  // Readers that already hold the old table keep it, and its MACs, until they release it.
  table_.store(nullptr);
}

bool SoftwareKeyTable::any_used() const {
  const std::shared_ptr<const Table> table = table_.load();
  if (!table) return false;
  for (const Table::Slot& slot : table->slots) {
    if (slot.mac) return true;
  }
  return false;
}

std::shared_ptr<const HmacSha256> SoftwareKeyTable::find(uint32_t key_id) const {
  std::shared_ptr<const Table> table = table_.load();
  if (!table) return nullptr;
  for (const Table::Slot& slot : table->slots) {
    // Shares ownership of the whole table while pointing at this slot's MAC.
    if (slot.mac && slot.key_id == key_id) return std::shared_ptr<const HmacSha256>(std::move(table), &*slot.mac);
  }
  return nullptr;
}

CryptoKeySources& crypto_key_sources() {
  // Created on first use; C++ guarantees that initialization happens once, even across threads.
  static CryptoKeySources sources;
  return sources;
}

}  // namespace vorl
