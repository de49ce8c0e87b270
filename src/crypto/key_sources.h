#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/bytes.h"
#include "config/result.h"
#include "crypto/hmac_sha256.h"

namespace vorl {

// A host's own sealing and opening, called on the sealing or opening thread.
// The length cells are 0 before the call; 0 returned is success.
extern "C" {
using CryptoSealFn = int (*)(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
                             size_t aad_len, const uint8_t* plaintext, size_t plaintext_len, uint8_t* ciphertext_out,
                             size_t ciphertext_cap, size_t* ciphertext_len, uint8_t* tag_out, size_t tag_cap,
                             size_t* tag_len, void* user);
using CryptoOpenFn = int (*)(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
                             size_t aad_len, const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* tag,
                             size_t tag_len, uint8_t* plaintext_out, size_t plaintext_cap, size_t* plaintext_len,
                             void* user);
}

// An immutable value shared by readers and replaced as a whole. The lock is
// held only to copy or swap the pointer, never while the value is in use, so
// a reader gets either the old value or the new one, complete. (libstdc++ 12's
// std::atomic<std::shared_ptr> unlocks a load with a relaxed store, which
// leaves its pointer read formally racing the next store.)
template <typename T>
class SnapshotCell {
 public:
  std::shared_ptr<const T> load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<const T> value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value_.swap(value);
    }
    // The old value is released here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

// Both callbacks are always set: a provider exists only as a complete pair.
struct CryptoProvider {
  CryptoSealFn seal;
  CryptoOpenFn open;
  void* user;
};

// The provider in force, if any. The pair is replaced as one immutable value,
// so a reader never sees half of an old pair.
class CryptoProviderRegistry {
 public:
  CryptoProviderRegistry() = default;
  CryptoProviderRegistry(const CryptoProviderRegistry&) = delete;
  CryptoProviderRegistry& operator=(const CryptoProviderRegistry&) = delete;

  // Replaces any earlier provider. BadArg when either callback is null; the
  // earlier provider then stays in force.
  Result<void> set(CryptoSealFn seal, CryptoOpenFn open, void* user);
  void clear();
  std::optional<CryptoProvider> get() const;

 private:
  SnapshotCell<CryptoProvider> current_;
};

// A MAC pre-keyed with the 32-byte key a host's key stands for: a key of
// exactly 32 bytes as it is, any other length as its SHA-256 digest. The
// digest is wiped once absorbed.
HmacSha256 keyed_mac_for(ByteView key);

// The eight software key slots. Each slot keeps its key only as a MAC
// pre-keyed with it, computed once at registration. A change publishes a
// whole new table; a table is wiped when its last reader lets go of it.
class SoftwareKeyTable {
 public:
  static constexpr size_t kSlotCount = 8;
  static constexpr size_t kMinKeySize = 16;

  SoftwareKeyTable();
  ~SoftwareKeyTable();
  SoftwareKeyTable(const SoftwareKeyTable&) = delete;
  SoftwareKeyTable& operator=(const SoftwareKeyTable&) = delete;

  // A key of exactly 32 bytes is used as it is, any other length as its
  // SHA-256 digest. Takes the slot that holds key_id, else the lowest free
  // one. BadArg for keys under 16 bytes; SizeMismatchError when all slots
  // hold other ids.
  Result<void> register_key(uint32_t key_id, ByteView key);
  // Frees every slot.
  void clear();
  bool any_used() const;
  // The pre-keyed MAC of the slot holding key_id, or null. The pointer keeps
  // the table it was read from alive, so later changes do not affect it.
  std::shared_ptr<const HmacSha256> find(uint32_t key_id) const;

 private:
  struct Table;
  // Null while every slot is free.
  SnapshotCell<Table> table_;
  // Orders writers only, so that two registrations never lose one of the keys.
  std::mutex write_mutex_;
};

// Where sealing and opening get their keys: the provider while one is
// registered, else the software slots. Tests build their own; the library
// uses `crypto_key_sources()`.
struct CryptoKeySources {
  CryptoProviderRegistry provider;
  SoftwareKeyTable software_keys;
};

// The process-wide sources, empty at start.
CryptoKeySources& crypto_key_sources();

}  // namespace vorl
