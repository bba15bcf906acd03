// Inside the crypto core: sixteen GOST 28147-89 block encryptions at once on processors with
// AVX-512 VBMI, for the modes whose blocks are independent (counter, CFB decryption).
#ifndef VORN_CORE_GOST28147_WIDE_H
#define VORN_CORE_GOST28147_WIDE_H

#include <stdint.h>

#include "core/gost28147.h"

namespace vorn::gost89 {

// The substitution rows of a table as two 64-byte permutation tables: entry 16k + v of |low| is
// S2k[v], of |high| S2k+1[v] << 4.
struct WideTables {
  alignas(64) uint8_t low[64];
  alignas(64) uint8_t high[64];
};

// How many blocks the processor takes at once: sixteen with AVX-512 VBMI, eight with AVX2.
enum class WidePath { kNone, kEight, kSixteen };

// The processor's path (checked once).
WidePath WideAvailable();
// Fills |out| from |t| and returns the path that can run with |t|: the processor's, when |t| is a
// built-in table, else none.
WidePath WidePrepare(const TZ_TABLE *t, WideTables *out);
// Encrypts the eight blocks (n1[i], n2[i]) in place under |key| (AVX2).
void Encrypt8(uint32_t *n1, uint32_t *n2, const uint32_t *key, const WideTables &w);
// Encrypts the sixteen blocks (n1[i], n2[i]) in place under |key|.
void Encrypt16(uint32_t *n1, uint32_t *n2, const uint32_t *key, const WideTables &w);
// The same on thirty-two blocks.
void Encrypt32(uint32_t *n1, uint32_t *n2, const uint32_t *key, const WideTables &w);

}  // namespace vorn::gost89

#endif  // VORN_CORE_GOST28147_WIDE_H
