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
// The processor-specific counter code (AVX-512 VBMI and GFNI): encrypts as many whole groups of
// 16 blocks as it can and returns how many blocks it did (0 when it is off or the processor lacks
// it).
size_t kuznyechik_ctr_vector(const uint8_t *round_keys, uint8_t *counter, const uint8_t *in,
                             uint8_t *out, size_t blocks);

// The same for Magma: whole groups of 32 blocks.
size_t magma_ctr_vector(const uint32_t *key_words, uint8_t *counter, const uint8_t *in,
                        uint8_t *out, size_t blocks);

// True when the processor-specific code is to be used (decided through cpuid on first use).
bool vector_ciphers_chosen();
// Switches the processor-specific Kuznyechik and Magma code on (when the processor has it) or
// off; returns the previous choice. For tests and benchmarks.
bool use_vector_ciphers(bool on);

}  // namespace vorn::gost3412

#endif  // VORN_CORE_GOST3412_INTERNAL_H
