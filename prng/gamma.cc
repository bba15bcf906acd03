// The generator's lowest layer: the GOST 28147-89 encipherment with an expanded table, the
// counter-mode gamma over a buffer, and the time source.
#include <sys/time.h>

#include "prng/internal.h"
#include "prng/mprng.h"

namespace {

inline uint32_t F(uint32_t x, const uint32_t *t) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^ t[768 + (x >> 24)];
}

// Two half-rounds: x1 with key word a, then x0 with key word b.
#define MPRNG_ROUND_PAIR(a, b)  \
  do {                          \
    x1 ^= F(x0 + (a), t);       \
    x0 ^= F(x1 + (b), t);       \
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

inline void StoreLe(uint32_t w, uint8_t *p) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

// One gamma block: steps the counter (N4 modulo 2^32 - 1) and writes the encipherment of the
// stepped counter with its two halves exchanged.
inline void GammaBlock(uint8_t out[8], uint32_t *counter, const uint32_t *key,
                       const TZ_TABLE *table) {
  counter[0] += 0x01010101u;
  uint32_t n4 = counter[1] + 0x01010104u;
  if (n4 < counter[1]) ++n4;  // end-around carry
  counter[1] = n4;
  uint32_t y0 = counter[0], y1 = counter[1];
  Encipher(y0, y1, key, table);
  StoreLe(y1, out);
  StoreLe(y0, out + 4);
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
  uint32_t whole = count - rest;
  for (uint32_t i = 0; i < whole; i += 8) GammaBlock(out + i, counter, key, table);
  if (rest != 0) {
    uint8_t block[8];
    GammaBlock(block, counter, key, table);
    for (uint32_t i = 0; i < rest; ++i) out[whole + i] = block[i];
    mprng_wipe(block, sizeof block);
  }
  return MPRNG_OK;
}

}  // extern "C"
