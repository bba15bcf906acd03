// The GOST R 34.12-2015 block ciphers: Kuznyechik (16-byte block) and Magma (8-byte block), both
// with a 32-byte key. Keys and blocks are byte strings in the order the standard prints them,
// most significant byte first.
//
// Every function returns a signed 32-bit status: 0, or -1 when a pointer is null (nothing is
// written then). No function allocates memory.
#ifndef VORN_CORE_GOST3412_H
#define VORN_CORE_GOST3412_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Kuznyechik round keys: ten 16-byte keys in one array of 160 bytes.
#define MCC_KUZNYECHIK_ROUND_KEYS 160

// pi and its inverse.
VORN_EXPORT extern const uint8_t Pi[256];
VORN_EXPORT extern const uint8_t InvPi[256];
// The key schedule's iteration constants C1..C32: their first and last 8 bytes, each kept as the
// 8 bytes in memory (a host-order word whose storage is the printed byte string).
VORN_EXPORT extern const uint64_t roundConstLeft[32];
VORN_EXPORT extern const uint64_t roundConstRight[32];
// L(S(x)) of a block x holding byte value v at position i (0 = first printed byte) and zeros
// elsewhere: the first and last 8 bytes, stored as above. L(S(block)) is the XOR of the 16 entries
// the block's bytes pick.
VORN_EXPORT extern const uint64_t precLSTableLeft[16][256];
VORN_EXPORT extern const uint64_t precLSTableRight[16][256];
// The same for L^-1(S^-1(x)).
VORN_EXPORT extern const uint64_t precInvLSTableLeft[16][256];
VORN_EXPORT extern const uint64_t precInvLSTableRight[16][256];
// Magma's substitution with the rotation by 11: four tables of 256 words for the bytes of the
// round input, least significant byte first (the expanded S-box of id-tc26-gost-28147-param-Z).
VORN_EXPORT extern const uint32_t tz_Z[4][256];

// Kuznyechik encryption schedule K1..K10 of the 32-byte key.
VORN_EXPORT int32_t ExpandEncryptKey_K(const uint8_t *key, uint8_t *round_keys);
// Decryption schedule: K1, L^-1(K2) .. L^-1(K9), K10.
VORN_EXPORT int32_t ExpandDecryptKey_K(const uint8_t *key, uint8_t *round_keys);
// One block under the encryption (decryption) schedule; |in| may equal |out|.
VORN_EXPORT int32_t Encrypt_K(const uint8_t *in, uint8_t *out, const uint8_t *round_keys);
VORN_EXPORT int32_t Decrypt_K(const uint8_t *in, uint8_t *out, const uint8_t *round_keys);

// One Magma block. |key_words| are K1..K8, each 4-byte group of the key read as a big-endian
// number; |in| may equal |out|.
VORN_EXPORT int32_t Encrypt_M(const uint8_t *in, uint8_t *out, const uint32_t *key_words);
VORN_EXPORT int32_t Decrypt_M(const uint8_t *in, uint8_t *out, const uint32_t *key_words);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_GOST3412_H
