// Inside the GOST R 34.12-2015 ciphers: the multi-block workers the modes use.
#ifndef VORN_CORE_GOST3412_INTERNAL_H
#define VORN_CORE_GOST3412_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace vorn::gost3412 {

// out = in XOR E(counter), E(counter + 1), ... for |blocks| Kuznyechik blocks; the 16-byte
// big-endian counter is advanced by |blocks| (modulo 2^128).
void kuznyechik_ctr(const uint8_t *round_keys, uint8_t *counter, const uint8_t *in, uint8_t *out,
                    size_t blocks);
// The same for Magma with an 8-byte counter.
void magma_ctr(const uint32_t *key_words, uint8_t *counter, const uint8_t *in, uint8_t *out,
               size_t blocks);
// Encrypts |blocks| independent Kuznyechik blocks.
void kuznyechik_encrypt_blocks(const uint8_t *round_keys, const uint8_t *in, uint8_t *out,
                               size_t blocks);

}  // namespace vorn::gost3412

#endif  // VORN_CORE_GOST3412_INTERNAL_H
