// Inside the crypto core: the GOST 28147-89 round function over an expanded table, the 32-round
// passes, and the same passes over four independent blocks at once, interleaved so that their
// table look-ups overlap (counter mode and CFB decryption have independent blocks).
#ifndef VORN_CORE_GOST28147_ROUNDS_H
#define VORN_CORE_GOST28147_ROUNDS_H

#include <stdint.h>

#include "core/gost28147.h"

namespace vorn::gost89 {

// Little-endian words at any address, inline (the exported conversions are calls).
[[gnu::always_inline]] inline uint32_t LoadLe32(const uint8_t *p) {
  uint32_t w;
  __builtin_memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

[[gnu::always_inline]] inline void StoreLe32(uint32_t w, uint8_t *p) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  __builtin_memcpy(p, &w, sizeof w);
}

[[gnu::always_inline]] inline uint32_t F(uint32_t x, const uint32_t *t) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^
         t[768 + (x >> 24)];
}

// Two rounds with key words a then b on the halves (n1, n2); no swap between pairs is needed.
#define GOST_ROUND_PAIR(n1, n2, a, b, t) \
  do {                                   \
    (n2) ^= F((n1) + (a), (t));          \
    (n1) ^= F((n2) + (b), (t));          \
  } while (0)

// Eight rounds with the key words in order k0 ... k7, or k7 ... k0 when |backward|.
[[gnu::always_inline]] inline void EightRounds(uint32_t &a, uint32_t &b, const uint32_t *k,
                                               const uint32_t *t, bool backward) {
  if (backward) {
    GOST_ROUND_PAIR(a, b, k[7], k[6], t);
    GOST_ROUND_PAIR(a, b, k[5], k[4], t);
    GOST_ROUND_PAIR(a, b, k[3], k[2], t);
    GOST_ROUND_PAIR(a, b, k[1], k[0], t);
  } else {
    GOST_ROUND_PAIR(a, b, k[0], k[1], t);
    GOST_ROUND_PAIR(a, b, k[2], k[3], t);
    GOST_ROUND_PAIR(a, b, k[4], k[5], t);
    GOST_ROUND_PAIR(a, b, k[6], k[7], t);
  }
}

// The 32 rounds: |forward| passes over k0 ... k7, then the rest over k7 ... k0. Encryption runs
// three forward passes, decryption one; the halves come out swapped as the cipher defines.
[[gnu::always_inline]] inline void ThirtyTwoRounds(uint32_t &n1, uint32_t &n2, const uint32_t *k,
                                                   const uint32_t *t, int forward) {
  uint32_t a = n1, b = n2;
  for (int r = 0; r < 4; ++r) EightRounds(a, b, k, t, r >= forward);
  n1 = b;
  n2 = a;
}

[[gnu::always_inline]] inline void Encrypt(uint32_t &n1, uint32_t &n2, const uint32_t *k,
                                           const uint32_t *t) {
  ThirtyTwoRounds(n1, n2, k, t, 3);
}

[[gnu::always_inline]] inline void Decrypt(uint32_t &n1, uint32_t &n2, const uint32_t *k,
                                           const uint32_t *t) {
  ThirtyTwoRounds(n1, n2, k, t, 1);
}

// Four blocks (n1[i], n2[i]) encrypted at once: the same rounds, interleaved.
[[gnu::always_inline]] inline void Encrypt4(uint32_t *n1, uint32_t *n2, const uint32_t *k,
                                            const uint32_t *t) {
  uint32_t a0 = n1[0], b0 = n2[0], a1 = n1[1], b1 = n2[1];
  uint32_t a2 = n1[2], b2 = n2[2], a3 = n1[3], b3 = n2[3];
#define GOST_ROUND4(x, y, kw) \
  do {                        \
    const uint32_t kk = (kw); \
    y##0 ^= F(x##0 + kk, t);  \
    y##1 ^= F(x##1 + kk, t);  \
    y##2 ^= F(x##2 + kk, t);  \
    y##3 ^= F(x##3 + kk, t);  \
  } while (0)
  for (int pass = 0; pass < 3; ++pass)
    for (int j = 0; j < 8; j += 2) {
      GOST_ROUND4(a, b, k[j]);
      GOST_ROUND4(b, a, k[j + 1]);
    }
  for (int j = 7; j > 0; j -= 2) {
    GOST_ROUND4(a, b, k[j]);
    GOST_ROUND4(b, a, k[j - 1]);
  }
#undef GOST_ROUND4
  n1[0] = b0;
  n2[0] = a0;
  n1[1] = b1;
  n2[1] = a1;
  n1[2] = b2;
  n2[2] = a2;
  n1[3] = b3;
  n2[3] = a3;
}

}  // namespace vorn::gost89

#endif  // VORN_CORE_GOST28147_ROUNDS_H
