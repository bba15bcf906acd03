// Magma (GOST R 34.12-2015, 64-bit block). The round function's substitution and rotation by 11
// are one lookup per byte of the round input into the expanded S-box of parameter set Z.
#include <array>
#include <cstring>

#include "core/gost3412.h"
#include "core/gost3412_internal.h"
#include "core/table_expand.h"

namespace vorn::gost3412 {
namespace {

// One 256-entry table per byte of the 32-bit round input.
struct Expanded {
  uint32_t t[4][256];
};

constexpr Expanded Expand() {
  Expanded e{};
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      // The low nibble of b goes through kPiM[2k] and the high nibble through kPiM[2k + 1]. The
      // result is moved to byte k and rotated left by 11. Rotation distributes over XOR, so XORing
      // the four lookups in G equals substitution followed by rotation.
      uint32_t v = static_cast<uint32_t>(kPiM[2 * k][b & 15] | (kPiM[2 * k + 1][b >> 4] << 4));
      v <<= 8 * k;
      e.t[k][b] = (v << 11) | (v >> 21);
    }
  return e;
}
alignas(64) constexpr Expanded kZ = Expand();

inline uint32_t G(uint32_t a, uint32_t k) {
  // Key addition is modulo 2^32 and wraps.
  const uint32_t x = a + k;
  return kZ.t[0][x & 0xFF] ^ kZ.t[1][(x >> 8) & 0xFF] ^ kZ.t[2][(x >> 16) & 0xFF] ^
         kZ.t[3][x >> 24];
}

// The first byte becomes the most significant.
inline uint32_t LoadBe(const uint8_t *p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}
inline void StoreBe(uint8_t *p, uint32_t w) {
  w = __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
}

// 32 rounds on N blocks side by side: a1 (left) and a0 (right) words; the result is
// (g(a0) ^ a1) || a0 after the last round.
template <int N, bool kDecrypt>
inline void Rounds(const uint32_t *k, uint32_t *a1, uint32_t *a0) {
#pragma GCC unroll 32
  // Encryption uses keys 0 to 7 three times, then 7 down to 0. Decryption uses 0 to 7 once, then 7
  // down to 0 three times. For example, encryption round 25 uses key 7 - 1 = 6.
  for (int r = 0; r < 32; ++r) {
    int i;
    if (!kDecrypt)
      i = r < 24 ? (r & 7) : 7 - (r & 7);
    else
      i = r < 8 ? (r & 7) : 7 - (r & 7);
    const uint32_t key = k[i];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
      const uint32_t t = G(a0[j], key) ^ a1[j];
      a1[j] = a0[j];
      a0[j] = t;
    }
  }
  // The last round does not swap.
  for (int j = 0; j < N; ++j) {
    // Undoes the swap done in round 32.
    const uint32_t t = a1[j];
    a1[j] = a0[j];
    a0[j] = t;
  }
}

}  // namespace

// The counter is eight big-endian bytes. Each block encrypts the current value, with the high word
// as a1 and the low word as a0. The value wraps modulo 2^64 and is written back at the end.
void magma_ctr(const uint32_t *key_words, uint8_t *counter, const uint8_t *in, uint8_t *out,
               size_t blocks) {
  const size_t fast = magma_ctr_vector(key_words, counter, in, out, blocks);
  in += 8 * fast;
  out += 8 * fast;
  blocks -= fast;
  uint64_t c;
  // Read after the vector path, so it sees the counter that path already advanced.
  std::memcpy(&c, counter, 8);
  c = __builtin_bswap64(c);
  while (blocks > 0) {
    const int n = blocks >= 8 ? 8 : 1;
    uint32_t a1[8], a0[8];
    for (int j = 0; j < n; ++j, ++c) {
      a1[j] = static_cast<uint32_t>(c >> 32);
      a0[j] = static_cast<uint32_t>(c);
    }
    if (n == 8)
      Rounds<8, false>(key_words, a1, a0);
    else
      Rounds<1, false>(key_words, a1, a0);
    for (int j = 0; j < n; ++j) {
      // The keystream block is a1 then a0, both big-endian, XORed into the input.
      StoreBe(out + 8 * j, LoadBe(in + 8 * j) ^ a1[j]);
      StoreBe(out + 8 * j + 4, LoadBe(in + 8 * j + 4) ^ a0[j]);
    }
    in += 8 * n;
    out += 8 * n;
    blocks -= static_cast<size_t>(n);
  }
  c = __builtin_bswap64(c);
  std::memcpy(counter, &c, 8);
}

}  // namespace vorn::gost3412

extern "C" {

#define TZ_ENTRY(i) vorn::gost3412::kZ.t[(i) / 256][(i) % 256],
alignas(64) const uint32_t tz_Z[4][256] = {TABLE_EXPAND_1024(TZ_ENTRY)};

// key_words are the eight 32-bit key words. Returns -1 when any pointer is null.
int32_t Encrypt_M(const uint8_t *in, uint8_t *out, const uint32_t *key_words) {
  if (in == nullptr || out == nullptr || key_words == nullptr) return -1;
  uint32_t a1 = vorn::gost3412::LoadBe(in), a0 = vorn::gost3412::LoadBe(in + 4);
  vorn::gost3412::Rounds<1, false>(key_words, &a1, &a0);
  vorn::gost3412::StoreBe(out, a1);
  vorn::gost3412::StoreBe(out + 4, a0);
  return 0;
}

int32_t Decrypt_M(const uint8_t *in, uint8_t *out, const uint32_t *key_words) {
  if (in == nullptr || out == nullptr || key_words == nullptr) return -1;
  uint32_t a1 = vorn::gost3412::LoadBe(in), a0 = vorn::gost3412::LoadBe(in + 4);
  vorn::gost3412::Rounds<1, true>(key_words, &a1, &a0);
  vorn::gost3412::StoreBe(out, a1);
  vorn::gost3412::StoreBe(out + 4, a0);
  return 0;
}

}  // extern "C"
