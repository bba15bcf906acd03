// The generator's lowest layer: the GOST 28147-89 encipherment with an expanded table, the
// counter-mode gamma over a buffer, and the time source.
#include <sys/time.h>

#include "prng/internal.h"
#include "prng/mprng.h"

namespace {

inline uint32_t F(uint32_t x, const uint32_t *t) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^
         t[768 + (x >> 24)];
}

// Two half-rounds: x1 with key word a, then x0 with key word b.
#define MPRNG_ROUND_PAIR(a, b) \
  do {                         \
    x1 ^= F(x0 + (a), t);      \
    x0 ^= F(x1 + (b), t);      \
  } while (0)

// Encipherment of (x0, x1) in place; the result is the standard's (y0, y1).
inline void Encipher(uint32_t &y0, uint32_t &y1, const uint32_t *k, const TZ_TABLE *table) {
  const uint32_t *t = table->w;
  uint32_t x0 = y0, x1 = y1;
  for (int pass = 0; pass < 3; ++pass) {
    MPRNG_ROUND_PAIR(k[0], k[1]);
    MPRNG_ROUND_PAIR(k[2], k[3]);
    MPRNG_ROUND_PAIR(k[4], k[5]);
    MPRNG_ROUND_PAIR(k[6], k[7]);
  }
  MPRNG_ROUND_PAIR(k[7], k[6]);
  MPRNG_ROUND_PAIR(k[5], k[4]);
  MPRNG_ROUND_PAIR(k[3], k[2]);
  MPRNG_ROUND_PAIR(k[1], k[0]);
  y0 = x1;
  y1 = x0;
}

#undef MPRNG_ROUND_PAIR

// The encipherment of N independent blocks side by side: one block's rounds form a chain of
// dependent table lookups, so interleaving blocks lets the processor overlap their latencies.
template <int N>
inline void EncipherN(uint32_t (&y0)[N], uint32_t (&y1)[N], const uint32_t *k,
                      const TZ_TABLE *table) {
  const uint32_t *t = table->w;
  uint32_t x0[N], x1[N];
  for (int b = 0; b < N; ++b) {
    x0[b] = y0[b];
    x1[b] = y1[b];
  }
  auto pair = [&](uint32_t a, uint32_t c) {
    for (int b = 0; b < N; ++b) x1[b] ^= F(x0[b] + a, t);
    for (int b = 0; b < N; ++b) x0[b] ^= F(x1[b] + c, t);
  };
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < 8; i += 2) pair(k[i], k[i + 1]);
  for (int i = 7; i > 0; i -= 2) pair(k[i], k[i - 1]);
  for (int b = 0; b < N; ++b) {
    y0[b] = x1[b];
    y1[b] = x0[b];
  }
}

inline void StoreLe(uint32_t w, uint8_t *p) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

// Steps the counter: N3 modulo 2^32, N4 modulo 2^32 - 1 (end-around carry).
inline void StepCounter(uint32_t *counter) {
  counter[0] += 0x01010101u;
  uint32_t n4 = counter[1] + 0x01010104u;
  if (n4 < counter[1]) ++n4;
  counter[1] = n4;
}

// N gamma blocks: each steps the counter and is the encipherment of the stepped counter with
// its two halves exchanged.
template <int N>
inline void GammaBlocks(uint8_t *out, uint32_t *counter, const uint32_t *key,
                        const TZ_TABLE *table) {
  uint32_t y0[N], y1[N];
  for (int b = 0; b < N; ++b) {
    StepCounter(counter);
    y0[b] = counter[0];
    y1[b] = counter[1];
  }
  EncipherN<N>(y0, y1, key, table);
  for (int b = 0; b < N; ++b) {
    StoreLe(y1[b], out + 8 * b);
    StoreLe(y0[b], out + 8 * b + 4);
  }
}

}  // namespace

extern "C" {

VORN_EXPORT void cross_gettimeofday(uint32_t *seconds, uint32_t *microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  if (seconds != nullptr) *seconds = static_cast<uint32_t>(tv.tv_sec);
  if (microseconds != nullptr) *microseconds = static_cast<uint32_t>(tv.tv_usec);
}

VORN_EXPORT int32_t MPRNG_Gost_Gamm_rng_m(uint8_t *out, uint32_t count, const TZ_TABLE *table,
                                          uint32_t *counter, const uint32_t *key, uint8_t mode) {
  if (out == nullptr || table == nullptr || counter == nullptr || key == nullptr || count == 0)
    return MPRNG_ERR_ARGS;
  uint32_t rest = count % 8;
  if (rest != 0 && mode != 1 && (mode & 2) == 0) return MPRNG_ERR_PARTIAL;
  if (mode == 1) Encipher(counter[0], counter[1], key, table);
  uint32_t whole = count - rest, i = 0;
  for (; i + 32 <= whole; i += 32) GammaBlocks<4>(out + i, counter, key, table);
  for (; i < whole; i += 8) GammaBlocks<1>(out + i, counter, key, table);
  if (rest != 0) {
    uint8_t block[8];
    GammaBlocks<1>(block, counter, key, table);
    for (uint32_t i = 0; i < rest; ++i) out[whole + i] = block[i];
    mprng_wipe(block, sizeof block);
  }
  return MPRNG_OK;
}

}  // extern "C"
