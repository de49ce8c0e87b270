/* Software key slots, the provider pair, sealing and opening, and managed
 * credentials. */
#include <string.h>

#include "harness.h"
#include "vorlnet/vorlnet.h"

/* The sizes 12, 5 and 20 of these arrays are written out as literals in the call tables below, so
   changing an array means updating those rows too. */
static const uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
static const uint8_t kAad[5] = {'h', 'e', 'a', 'd', 'r'};
static const uint8_t kPlain[20] = {'t', 'e', 'l', 'e', 'm', 'e', 't', 'r', 'y', ' ',
                                   's', 'a', 'm', 'p', 'l', 'e', ' ', 'o', 'n', 'e'};

/* bytes 1..20, and its SHA-256 digest. */
static const uint8_t kKey20[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
static const uint8_t kKey20Digest[32] = {0xe1, 0x2f, 0x08, 0x74, 0x33, 0x44, 0xc0, 0xea, 0xb7, 0xaf, 0xaa,
                                         0x22, 0xbb, 0x71, 0xe2, 0x72, 0x5f, 0x7e, 0x13, 0xde, 0xce, 0x6a,
                                         0xc2, 0xd2, 0x37, 0x11, 0x05, 0x4e, 0xe7, 0x87, 0xb6, 0xc2};

/* Byte i is seed*31 + i*7, reduced mod 256 by the cast. Seed 99 gives 3069 and 3076, so bytes 253
   and 4. Because 31 is odd, seeds that differ mod 256 differ in byte 0, which the replacement and
   wrong-key cases rely on. */
static void fill_key(uint8_t* key, size_t len, uint8_t seed) {
  size_t i;
  for (i = 0; i < len; ++i) key[i] = (uint8_t)(seed * 31 + i * 7);
}

/* 64 and 32 bytes leave room for the 20-byte sample and for either tag seen here: 16 bytes from
   software keys, 4 from the test provider. */
typedef struct {
  uint8_t ciphertext[64];
  size_t ciphertext_len;
  uint8_t tag[32];
  size_t tag_len;
  int32_t status;
} Sealed;

/* Every field is zeroed first, so the lengths start at 0 and a failed call leaves defined bytes
   for same_sealing to compare. */
static Sealed seal_sample(uint32_t key_id) {
  Sealed out;
  memset(&out, 0, sizeof out);
  out.status = vorl_crypto_seal(key_id, kNonce, sizeof kNonce, kAad, sizeof kAad, kPlain, sizeof kPlain,
                                out.ciphertext, sizeof out.ciphertext, &out.ciphertext_len, out.tag, sizeof out.tag,
                                &out.tag_len);
  return out;
}

/* True only when both sealings succeeded and their lengths and bytes match, so a failed sealing
   never counts as equal. */
static int same_sealing(const Sealed* a, const Sealed* b) {
  return a->status == 0 && b->status == 0 && a->ciphertext_len == b->ciphertext_len &&
         memcmp(a->ciphertext, b->ciphertext, a->ciphertext_len) == 0 && a->tag_len == b->tag_len &&
         memcmp(a->tag, b->tag, a->tag_len) == 0;
}

static void key_slots_hold_eight_ids_and_replace_in_place(void) {
  uint8_t key[32];
  uint32_t id;
  Sealed before;
  Sealed after;
  /* The provider is cleared so that software slots do the sealing. The next case relies on this as
     well, since it never clears the provider itself. */
  vorl_crypto_clear_provider();
  vorl_crypto_clear_software_keys();
  fill_key(key, sizeof key, 1);
  /* A null key is refused at any length, and so are lengths 0 and 15, while the 20-byte key below
     is accepted. */
  CHECK_EQ(vorl_crypto_register_software_key(1, NULL, 32), -10);
  CHECK_EQ(vorl_crypto_register_software_key(1, NULL, 0), -10);
  CHECK_EQ(vorl_crypto_register_software_key(1, key, 0), -10);
  CHECK_EQ(vorl_crypto_register_software_key(1, key, 15), -10);

  for (id = 1; id <= 8; ++id) {
    fill_key(key, sizeof key, (uint8_t)id);
    CHECK_EQ(vorl_crypto_register_software_key(id, key, sizeof key), 0);
  }
  /* With ids 1 to 8 registered, a ninth distinct id gets -5 instead of displacing one. */
  CHECK_EQ(vorl_crypto_register_software_key(9, key, sizeof key), -5);
  before = seal_sample(3);
  CHECK_EQ(before.status, 0);
  fill_key(key, sizeof key, 99);
  /* Re-registering an id already held succeeds even with every slot full. It changes what that id
     produces for the same nonce, aad and plaintext. */
  CHECK_EQ(vorl_crypto_register_software_key(3, key, sizeof key), 0);
  after = seal_sample(3);
  CHECK_EQ(after.status, 0);
  CHECK(!same_sealing(&before, &after));

  /* Any length but 32 stands for its SHA-256 digest. */
  CHECK_EQ(vorl_crypto_register_software_key(1, kKey20, sizeof kKey20), 0);
  before = seal_sample(1);
  /* Registering the digest directly seals exactly as the 20-byte key did, so the two registrations
     yield the same key. */
  CHECK_EQ(vorl_crypto_register_software_key(1, kKey20Digest, sizeof kKey20Digest), 0);
  after = seal_sample(1);
  CHECK(same_sealing(&before, &after));

  /* Clearing frees every slot: id 1 no longer seals, and the ninth id refused earlier now fits. */
  vorl_crypto_clear_software_keys();
  CHECK_EQ(seal_sample(1).status, -10);
  CHECK_EQ(vorl_crypto_register_software_key(9, key, sizeof key), 0); /* every slot is free again */
}

static void seal_and_open_check_inputs_then_buffers_then_keys(void) {
  uint8_t key[32];
  Sealed sealed;
  uint8_t out[64];
  uint8_t tampered[64];
  uint8_t buf[64];
  uint8_t tag[32];
  size_t n = 0;
  size_t t = 0;
  vorl_crypto_clear_software_keys();
  fill_key(key, sizeof key, 5);
  CHECK_EQ(vorl_crypto_register_software_key(1, key, sizeof key), 0);
  sealed = seal_sample(1);
  CHECK_EQ(sealed.status, 0);
  /* The ciphertext is as long as the plaintext and the software tag is 16 bytes, the sizes the
     rows below use for room. */
  CHECK_EQ(sealed.ciphertext_len, sizeof kPlain);
  CHECK_EQ(sealed.tag_len, 16);
  {
    /* Each row's call runs while the array is built, before any check. Key 77 shows the order:
       with tag room 15 the room check answers -5 first, and with room 16 the lookup answers -10.
       No provider is registered here, so key 77 has no fallback. */
    const struct {
      const char* name;
      int32_t got;
      int32_t want;
    } rows[] = {
        {"seal: tag room 15, unknown key",
         vorl_crypto_seal(77, kNonce, 12, kAad, 5, kPlain, 20, buf, 64, &n, tag, 15, &t), -5},
        {"seal: tag room 16, unknown key",
         vorl_crypto_seal(77, kNonce, 12, kAad, 5, kPlain, 20, buf, 64, &n, tag, 16, &t), -10},
        {"seal: ciphertext room short", vorl_crypto_seal(1, kNonce, 12, kAad, 5, kPlain, 20, buf, 19, &n, tag, 16, &t),
         -5},
        {"seal: nonce null", vorl_crypto_seal(1, NULL, 12, kAad, 5, kPlain, 20, buf, 64, &n, tag, 16, &t), -10},
        {"seal: aad null", vorl_crypto_seal(1, kNonce, 12, NULL, 1, kPlain, 20, buf, 64, &n, tag, 16, &t), -10},
        {"seal: plaintext null", vorl_crypto_seal(1, kNonce, 12, kAad, 5, NULL, 20, buf, 64, &n, tag, 16, &t), -10},
        {"seal: ciphertext out null", vorl_crypto_seal(1, kNonce, 12, kAad, 5, kPlain, 20, NULL, 0, &n, tag, 16, &t),
         -10},
        {"seal: ciphertext length null",
         vorl_crypto_seal(1, kNonce, 12, kAad, 5, kPlain, 20, buf, 64, NULL, tag, 16, &t), -10},
        {"seal: tag out null", vorl_crypto_seal(1, kNonce, 12, kAad, 5, kPlain, 20, buf, 64, &n, NULL, 16, &t), -10},
        {"seal: tag length null", vorl_crypto_seal(1, kNonce, 12, kAad, 5, kPlain, 20, buf, 64, &n, tag, 16, NULL),
         -10},
        {"seal: empty inputs", vorl_crypto_seal(1, NULL, 0, NULL, 0, NULL, 0, buf, 0, &n, tag, 16, &t), 0},
        {"open: tag of 12 bytes",
         vorl_crypto_open(1, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 12, out, 64, &n), -5},
        {"open: output room short",
         vorl_crypto_open(1, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 16, out, 19, &n), -5},
        {"open: unknown key", vorl_crypto_open(78, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 16, out, 64, &n),
         -10},
        {"open: ciphertext null", vorl_crypto_open(1, kNonce, 12, kAad, 5, NULL, 20, sealed.tag, 16, out, 64, &n), -10},
        {"open: tag null", vorl_crypto_open(1, kNonce, 12, kAad, 5, sealed.ciphertext, 20, NULL, 16, out, 64, &n), -10},
        {"open: out null", vorl_crypto_open(1, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 16, NULL, 64, &n),
         -10},
        {"open: out length null",
         vorl_crypto_open(1, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 16, out, 64, NULL), -10},
        {"open: nonce null", vorl_crypto_open(1, NULL, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 16, out, 64, &n),
         -10},
    };
    /* Null checks come before room checks: a null ciphertext buffer with room 0 gives -10, not the
       -5 a short room gives. The empty-inputs row shows null pointers pass when their length is 0. */
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].name);
  }

  memset(out, 0, sizeof out);
  n = 0;
  CHECK_EQ(vorl_crypto_open(1, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 16, out, 64, &n), 0);
  CHECK_EQ(n, sizeof kPlain);
  CHECK_MEM(out, kPlain, sizeof kPlain);

  /* One flipped bit in the last ciphertext byte must fail with -9. Pre-filling out with 0xee makes
     any write on failure visible. */
  memcpy(tampered, sealed.ciphertext, 20);
  tampered[19] ^= 0x40;
  memset(out, 0xee, sizeof out);
  CHECK_EQ(vorl_crypto_open(1, kNonce, 12, kAad, 5, tampered, 20, sealed.tag, 16, out, 64, &n), -9);
  CHECK_EQ(out[0], 0xee); /* nothing written */
  {
    /* The aad is authenticated too: one flipped aad bit fails in the same way. */
    uint8_t aad[5];
    memcpy(aad, kAad, 5);
    aad[2] ^= 1;
    CHECK_EQ(vorl_crypto_open(1, kNonce, 12, aad, 5, sealed.ciphertext, 20, sealed.tag, 16, out, 64, &n), -9);
  }
}

/* A host provider that records its calls. */
typedef struct {
  /* Per-callback call counts tell whether the provider ran or was bypassed. */
  int seals;
  int opens;
  uint32_t last_key_id;
  /* When nonzero, both callbacks report failure after counting the call. */
  int fail;
  size_t report_extra; /* added to the lengths it reports */
} ProviderLog;

/* The test provider's seal ignores nonce and aad. It XORs each byte with 0x55 and writes a 4-byte
   tag of 0xab. */
static int provider_seal(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad, size_t aad_len,
                         const uint8_t* plaintext, size_t plaintext_len, uint8_t* ciphertext_out,
                         size_t ciphertext_cap, size_t* ciphertext_len, uint8_t* tag_out, size_t tag_cap,
                         size_t* tag_len, void* user) {
  ProviderLog* log = (ProviderLog*)user;
  size_t i;
  (void)nonce;
  (void)nonce_len;
  (void)aad;
  (void)aad_len;
  ++log->seals;
  log->last_key_id = key_id;
  if (log->fail) return 7;
  /* Returns 1 unless the length outputs arrive zeroed and there is room for the ciphertext and the
     4-byte tag. A successful provider sealing therefore also shows the library passed zeroed
     lengths and enough room. */
  if (*ciphertext_len != 0 || *tag_len != 0 || ciphertext_cap < plaintext_len || tag_cap < 4) return 1;
  for (i = 0; i < plaintext_len; ++i) ciphertext_out[i] = (uint8_t)(plaintext[i] ^ 0x55);
  memset(tag_out, 0xab, 4);
  *ciphertext_len = plaintext_len + log->report_extra;
  *tag_len = 4;
  return 0;
}

/* Inverse of provider_seal: a second XOR with 0x55 restores the plaintext. Only the tag's length
   is checked, not its bytes. */
static int provider_open(uint32_t key_id, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad, size_t aad_len,
                         const uint8_t* ciphertext, size_t ciphertext_len, const uint8_t* tag, size_t tag_len,
                         uint8_t* out, size_t out_cap, size_t* out_len, void* user) {
  ProviderLog* log = (ProviderLog*)user;
  size_t i;
  (void)nonce;
  (void)nonce_len;
  (void)aad;
  (void)aad_len;
  (void)tag;
  ++log->opens;
  log->last_key_id = key_id;
  /* Fails with 3 for a tag other than the 4 bytes provider_seal makes, a length output not zeroed
     on entry, or too little room. */
  if (log->fail || tag_len != 4 || *out_len != 0 || out_cap < ciphertext_len) return 3;
  for (i = 0; i < ciphertext_len; ++i) out[i] = (uint8_t)(ciphertext[i] ^ 0x55);
  *out_len = ciphertext_len + log->report_extra;
  return 0;
}

static void provider_takes_over_sealing_until_cleared(void) {
  ProviderLog log;
  ProviderLog other;
  uint8_t key[32];
  Sealed sealed;
  uint8_t out[64];
  size_t n = 0;
  memset(&log, 0, sizeof log);
  memset(&other, 0, sizeof other);
  vorl_crypto_clear_software_keys();
  fill_key(key, sizeof key, 8);
  /* Software key 2 lets the end of the case show sealing fall back to software once the provider
     is cleared. */
  CHECK_EQ(vorl_crypto_register_software_key(2, key, sizeof key), 0);

  CHECK_EQ(vorl_crypto_register_provider(provider_seal, provider_open, &log), 0);
  /* Both callbacks are required. The refused half pairs leave the first registration in place, as
     other.seals staying 0 confirms. */
  CHECK_EQ(vorl_crypto_register_provider(provider_seal, NULL, &other), -10);
  CHECK_EQ(vorl_crypto_register_provider(NULL, provider_open, &other), -10);

  sealed = seal_sample(42); /* no software key 42: only the provider can seal it */
  CHECK_EQ(sealed.status, 0);
  CHECK_EQ(log.seals, 1);
  CHECK_EQ(other.seals, 0);
  CHECK_EQ(log.last_key_id, 42);
  CHECK_EQ(sealed.ciphertext_len, sizeof kPlain);
  CHECK_EQ(sealed.tag_len, 4);
  /* The first ciphertext byte equals the plaintext byte XOR 0x55, so the provider's output reached
     the caller unchanged. */
  CHECK_EQ(sealed.ciphertext[0], kPlain[0] ^ 0x55);

  CHECK_EQ(vorl_crypto_open(42, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 4, out, 64, &n), 0);
  CHECK_EQ(log.opens, 1);
  CHECK_EQ(n, sizeof kPlain);
  CHECK_MEM(out, kPlain, sizeof kPlain);

  log.fail = 1;
  /* Any nonzero provider return, 7 from seal or 3 from open, reaches the caller as -9. */
  CHECK_EQ(seal_sample(42).status, -9);
  CHECK_EQ(vorl_crypto_open(42, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 4, out, 64, &n), -9);
  log.fail = 0;
  log.report_extra = 100; /* lengths beyond the caller's room */
  /* The reported lengths of 120 exceed the 64-byte buffers, and the library answers -5 instead of
     passing them on. */
  CHECK_EQ(seal_sample(42).status, -5);
  CHECK_EQ(vorl_crypto_open(42, kNonce, 12, kAad, 5, sealed.ciphertext, 20, sealed.tag, 4, out, 64, &n), -5);
  log.report_extra = 0;

  vorl_crypto_clear_provider();
  /* The count is reset so the next check shows the cleared provider received no call. */
  log.seals = 0;
  sealed = seal_sample(2);
  CHECK_EQ(sealed.status, 0);
  /* Key 2 now seals in software, as its 16-byte tag shows, while key 42, known only to the
     provider, has become unknown. */
  CHECK_EQ(sealed.tag_len, 16);
  CHECK_EQ(log.seals, 0);
  CHECK_EQ(seal_sample(42).status, -10);
}

/* Reads 8 bytes little-endian with p[7] as the top byte, so bytes 88 77 66 55 44 33 22 11 load as
   0x1122334455667788. */
static uint64_t load_u64(const uint8_t* p) {
  uint64_t v = 0;
  int i;
  for (i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

static void credentials_verify_inside_their_window_only(void) {
  uint8_t master[32];
  uint8_t record[96];
  uint8_t copy[80];
  size_t len = 0;
  ManagedCredentialInfo info;
  const uint64_t from = 1000;
  const uint64_t until = 2000;
  fill_key(master, sizeof master, 3);

  /* The 0xee fill beyond 80 bytes lets the record[80] check show that issuing writes only 80 bytes
     despite 96 of room. */
  memset(record, 0xee, sizeof record);
  /* The record read back below holds value a at offset 8, the window start at 28, its end at 36,
     value d at 44, and a tag over bytes 48 to 79. */
  CHECK_EQ(vorl_crypto_issue_managed_credential(master, 32, 0x1122334455667788ull, 0xa1b2c3d4u, 77, from, until, 9,
                                                record, sizeof record, &len),
           0);
  CHECK_EQ(len, 80);
  CHECK_MEM(record, "VORLCR1\0", 8);
  CHECK_EQ(load_u64(record + 8), 0x1122334455667788ull);
  CHECK_EQ(load_u64(record + 28), from);
  CHECK_EQ(load_u64(record + 36), until);
  CHECK_EQ(record[80], 0xee);

  {
    /* Both ends of the window are inclusive: 1000 and 2000 verify, while 999 and 2001 give -9. */
    const struct {
      const char* name;
      uint64_t now;
      int32_t want;
    } rows[] = {{"first instant", from, 0},    {"last instant", until, 0},         {"inside", 1500, 0},
                {"one before", from - 1, -9}, {"one after", until + 1, -9}};
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      /* info is zeroed per row, so values left from an earlier success cannot satisfy the checks. */
      memset(&info, 0, sizeof info);
      CHECK_EQ_ROW(vorl_crypto_verify_managed_credential(master, 32, record, 80, rows[i].now, &info), rows[i].want,
                   rows[i].name);
      if (rows[i].want == 0) {
        CHECK_EQ_ROW(info.value_a, 0x1122334455667788ull, rows[i].name);
        CHECK_EQ_ROW(info.value_b, 0xa1b2c3d4u, rows[i].name);
        CHECK_EQ_ROW(info.value_c, 77, rows[i].name);
        CHECK_EQ_ROW(info.valid_from, from, rows[i].name);
        CHECK_EQ_ROW(info.valid_until, until, rows[i].name);
        CHECK_EQ_ROW(info.value_d, 9, rows[i].name);
      }
    }
  }

  {
    /* Tampered copies: one byte changed at each offset. */
    const struct {
      const char* name;
      size_t offset;
      int32_t want;
    } rows[] = {{"magic", 3, -10},       {"value a", 8, -9}, {"value c", 20, -9},
                {"value d", 44, -9},     {"tag first", 48, -9}, {"tag last", 79, -9}};
    /* A changed magic byte gives -10, while a change to any value or to the tag gives -9. */
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      memcpy(copy, record, 80);
      copy[rows[i].offset] ^= 0x01;
      CHECK_EQ_ROW(vorl_crypto_verify_managed_credential(master, 32, copy, 80, 1500, &info), rows[i].want,
                   rows[i].name);
    }
    /* The window is checked before the tag. */
    memcpy(copy, record, 80);
    copy[60] ^= 0x01;
    CHECK_EQ(vorl_crypto_verify_managed_credential(master, 32, copy, 80, until + 5, &info), -9);
  }

  {
    uint8_t other[32];
    fill_key(other, sizeof other, 4);
    /* A different master key fails with -9 even though the record is intact and current. */
    CHECK_EQ(vorl_crypto_verify_managed_credential(other, 32, record, 80, 1500, &info), -9);
  }

  {
    /* Issuing refuses a room below 80 and keys of length 0 or 15. Verifying accepts only a record
       of exactly 80 bytes, refusing 79 and 81. Every null pointer is refused with -10. */
    const struct {
      const char* name;
      int32_t got;
      int32_t want;
    } rows[] = {
        {"issue: key null", vorl_crypto_issue_managed_credential(NULL, 32, 1, 2, 3, 4, 5, 6, record, 96, &len), -10},
        {"issue: key length 0", vorl_crypto_issue_managed_credential(master, 0, 1, 2, 3, 4, 5, 6, record, 96, &len),
         -10},
        {"issue: key of 15", vorl_crypto_issue_managed_credential(master, 15, 1, 2, 3, 4, 5, 6, record, 96, &len),
         -10},
        {"issue: room of 79", vorl_crypto_issue_managed_credential(master, 32, 1, 2, 3, 4, 5, 6, record, 79, &len),
         -10},
        {"issue: out null", vorl_crypto_issue_managed_credential(master, 32, 1, 2, 3, 4, 5, 6, NULL, 96, &len), -10},
        {"issue: out length null",
         vorl_crypto_issue_managed_credential(master, 32, 1, 2, 3, 4, 5, 6, copy, 80, NULL), -10},
        {"verify: length 79", vorl_crypto_verify_managed_credential(master, 32, record, 79, 1500, &info), -10},
        {"verify: length 81", vorl_crypto_verify_managed_credential(master, 32, record, 81, 1500, &info), -10},
        {"verify: key of 15", vorl_crypto_verify_managed_credential(master, 15, record, 80, 1500, &info), -10},
        {"verify: key null", vorl_crypto_verify_managed_credential(NULL, 32, record, 80, 1500, &info), -10},
        {"verify: key null, length 0", vorl_crypto_verify_managed_credential(NULL, 0, record, 80, 1500, &info), -10},
        {"verify: credential null", vorl_crypto_verify_managed_credential(master, 32, NULL, 80, 1500, &info), -10},
        {"verify: out null", vorl_crypto_verify_managed_credential(master, 32, record, 80, 1500, NULL), -10},
    };
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) CHECK_EQ_ROW(rows[i].got, rows[i].want, rows[i].name);
  }
}

static void credential_keys_other_than_32_bytes_stand_for_their_digest(void) {
  uint8_t record[80];
  size_t len = 0;
  ManagedCredentialInfo info;
  /* A window of 0 to 10 with the time at 5 keeps the checks inside it, so only the key handling is
     under test. */
  CHECK_EQ(vorl_crypto_issue_managed_credential(kKey20, sizeof kKey20, 1, 2, 3, 0, 10, 4, record, 80, &len), 0);
  CHECK_EQ(vorl_crypto_verify_managed_credential(kKey20, sizeof kKey20, record, 80, 5, &info), 0);
  /* The digest used as a 32-byte key verifies a record issued with the 20-byte key, the same rule
     the software key slots follow. */
  CHECK_EQ(vorl_crypto_verify_managed_credential(kKey20Digest, 32, record, 80, 5, &info), 0);
  CHECK_EQ(info.value_d, 4);
}

/* The order matters: the first case clears the provider that the second assumes is absent.
   Software keys are cleared at the end so that no slot outlasts the suite. */
void crypto_suite(void) {
  harness_run("key slots hold eight ids and replace in place", key_slots_hold_eight_ids_and_replace_in_place);
  harness_run("seal and open check inputs, then buffers, then keys", seal_and_open_check_inputs_then_buffers_then_keys);
  harness_run("the provider takes over sealing until cleared", provider_takes_over_sealing_until_cleared);
  harness_run("credentials verify inside their window only", credentials_verify_inside_their_window_only);
  harness_run("credential keys other than 32 bytes stand for their digest",
              credential_keys_other_than_32_bytes_stand_for_their_digest);
  vorl_crypto_clear_software_keys();
}
