#include "wire_format/crc32.h"

#include <array>

namespace vorl {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr int kSlices = 16;

using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

// Table 0 is the byte table; table k is the register contribution of a byte
// followed by k zero bytes, so one step folds sixteen bytes with independent
// lookups.
constexpr CrcTables make_tables() {
  CrcTables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
    tables[0][byte] = crc;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t before = tables[k - 1][byte];
      tables[k][byte] = (before >> 8) ^ tables[0][before & 0xFFu];
    }
  }
  return tables;
}

constexpr CrcTables kTables = make_tables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

inline uint32_t step16(uint32_t crc, const uint8_t* p) {
  crc ^= load_le<uint32_t>(p);
  return kTables[15][crc & 0xFFu] ^ kTables[14][(crc >> 8) & 0xFFu] ^ kTables[13][(crc >> 16) & 0xFFu] ^
         kTables[12][crc >> 24] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^ kTables[8][p[7]] ^
         kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^ kTables[4][p[11]] ^ kTables[3][p[12]] ^
         kTables[2][p[13]] ^ kTables[1][p[14]] ^ kTables[0][p[15]];
}

// The last 4 to 15 bytes in one step, as step16 folds sixteen: the byte k
// places from the end meets table k, the register the first four bytes.
inline uint32_t step_short(uint32_t crc, const uint8_t* p, size_t n) {
  crc ^= load_le<uint32_t>(p);
  uint32_t folded = kTables[n - 1][crc & 0xFFu] ^ kTables[n - 2][(crc >> 8) & 0xFFu] ^
                    kTables[n - 3][(crc >> 16) & 0xFFu] ^ kTables[n - 4][crc >> 24];
  const uint8_t* end = p + n;
  switch (n - 4) {
    case 11: folded ^= kTables[10][end[-11]]; [[fallthrough]];
    case 10: folded ^= kTables[9][end[-10]]; [[fallthrough]];
    case 9: folded ^= kTables[8][end[-9]]; [[fallthrough]];
    case 8: folded ^= kTables[7][end[-8]]; [[fallthrough]];
    case 7: folded ^= kTables[6][end[-7]]; [[fallthrough]];
    case 6: folded ^= kTables[5][end[-6]]; [[fallthrough]];
    case 5: folded ^= kTables[4][end[-5]]; [[fallthrough]];
    case 4: folded ^= kTables[3][end[-4]]; [[fallthrough]];
    case 3: folded ^= kTables[2][end[-3]]; [[fallthrough]];
    case 2: folded ^= kTables[1][end[-2]]; [[fallthrough]];
    case 1: folded ^= kTables[0][end[-1]]; [[fallthrough]];
    default: break;
  }
  return folded;
}

// The last one to three bytes in one step, as step4 folds four: the
// register's high bytes that no input byte meets move down.
inline uint32_t step_tail(uint32_t crc, const uint8_t* p, size_t n) {
  switch (n) {
    case 1: return (crc >> 8) ^ kTables[0][(crc ^ p[0]) & 0xFFu];
    case 2: {
      const uint32_t x = crc ^ load_le<uint16_t>(p);
      return (crc >> 16) ^ kTables[1][x & 0xFFu] ^ kTables[0][(x >> 8) & 0xFFu];
    }
    default: {
      const uint32_t x = crc ^ load_le<uint16_t>(p) ^ (static_cast<uint32_t>(p[2]) << 16);
      return (crc >> 24) ^ kTables[2][x & 0xFFu] ^ kTables[1][(x >> 8) & 0xFFu] ^ kTables[0][(x >> 16) & 0xFFu];
    }
  }
}

}  // namespace

uint32_t crc32(uint32_t previous, ByteView bytes) {
  uint32_t crc = ~previous;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  for (; left >= 64; left -= 64, p += 64) {
    crc = step16(crc, p);
    crc = step16(crc, p + 16);
    crc = step16(crc, p + 32);
    crc = step16(crc, p + 48);
  }
  // Most envelopes are shorter than one block: a byte-wise tail would be a
  // chain of up to 63 dependent lookups, so it goes by 16, then the rest in
  // one step.
  for (; left >= 16; left -= 16, p += 16) crc = step16(crc, p);
  if (left >= 4) return ~step_short(crc, p, left);
  if (left > 0) crc = step_tail(crc, p, left);
  return ~crc;
}

}  // namespace vorl
