// Keyed functions on GOST R 34.11-2012: HMAC-256 and HMAC-512 (one-shot and streaming), PBKDF2 with
// HMAC-512, KDF_GOSTR3411_2012_256, KDF_TREE_GOSTR3411_2012_256, the TLSTREE key schedule, the
// TLS 1.2 PRF and the IPsec KEYMAT and IKEv2 prf+ expansions with either HMAC.
//
// Every length is a byte count. A key, label, seed or data pointer may be null only when its
// length is 0. Every function returns a signed 32-bit status: 0 on success; -1 for a null pointer,
// a bad size or length (output lengths of 2^31 bytes or more included), a KDF key that is not 32
// bytes or a context of the wrong size; -3 when a streaming Init cannot hash a long key; -5 when
// working memory cannot be had; -13 for a TLSTREE cipher type other than 1 and 2; other statuses
// come unchanged from the hash. No function writes a partial result: outputs are written only
// after the last step succeeded. Failures write one line to the core's diagnostic stream when a
// caller has set it.
#ifndef VORN_CORE_GOST_KDF_H
#define VORN_CORE_GOST_KDF_H

#include <stdint.h>

#include "core/streebog.h"

#ifdef __cplusplus
extern "C" {
#endif

// Streaming HMAC state. Caller-allocated, a flat record; one caller at a time. After Final it
// refuses Update and Final until Reset (or Init).
typedef struct GOSTR3411_2012_HMAC_CTX {
  GOSTR3411_2012_CTX hash;  // the running inner or outer hash; its digest_size is the HMAC size
  uint8_t digest[64];       // inner hash during Final, then the result
  uint8_t ipad[64];         // key block XOR 0x36
  uint8_t opad[64];         // key block XOR 0x5C
} GOSTR3411_2012_HMAC_CTX;

// One-shot HMAC of |size| bytes (32 or 64) over |data| under |key|, into |out|. Keys longer than
// 64 bytes are first hashed to |size| bytes.
VORN_EXPORT int32_t GOSTR3411_2012_HMAC(uint32_t size, const uint8_t *data, uint32_t data_len,
                                        const uint8_t *key, uint32_t key_len, uint8_t *out);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_256(const uint8_t *data, uint32_t data_len,
                                            const uint8_t *key, uint32_t key_len, uint8_t *out);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_512(const uint8_t *data, uint32_t data_len,
                                            const uint8_t *key, uint32_t key_len, uint8_t *out);

// Streaming HMAC: Init keys and starts the context; Update absorbs data; Final writes the HMAC;
// Reset starts the next message under the same key. The size-named forms refuse a context of the
// other size.
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_Init(GOSTR3411_2012_HMAC_CTX *ctx, uint32_t size,
                                             const uint8_t *key, uint32_t key_len);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_256_Init(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *key,
                                                 uint32_t key_len);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_512_Init(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *key,
                                                 uint32_t key_len);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_Reset(GOSTR3411_2012_HMAC_CTX *ctx);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_256_Reset(GOSTR3411_2012_HMAC_CTX *ctx);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_512_Reset(GOSTR3411_2012_HMAC_CTX *ctx);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_Update(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *data,
                                               uint32_t data_len);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_256_Update(GOSTR3411_2012_HMAC_CTX *ctx,
                                                   const uint8_t *data, uint32_t data_len);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_512_Update(GOSTR3411_2012_HMAC_CTX *ctx,
                                                   const uint8_t *data, uint32_t data_len);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_Final(GOSTR3411_2012_HMAC_CTX *ctx, uint8_t *out);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_256_Final(GOSTR3411_2012_HMAC_CTX *ctx, uint8_t *out);
VORN_EXPORT int32_t GOSTR3411_2012_HMAC_512_Final(GOSTR3411_2012_HMAC_CTX *ctx, uint8_t *out);

// PBKDF2 (RFC 8018) with HMAC-512: |out_len| bytes; an iteration count of 0 counts as 1.
VORN_EXPORT int32_t GOSTR3411_2012_PKCS5_PBKDF2(const uint8_t *password, uint32_t password_len,
                                                const uint8_t *salt, uint32_t salt_len,
                                                uint32_t iterations, uint8_t *out,
                                                uint32_t out_len);

// KDF_GOSTR3411_2012_256: out (32 bytes) = HMAC-256(key, 01 || label || 00 || seed || 01 00).
VORN_EXPORT int32_t GOSTR3411_2012_256_KDF(const uint8_t *key, uint32_t key_len,
                                           const uint8_t *label, uint32_t label_len,
                                           const uint8_t *seed, uint32_t seed_len, uint8_t *out);

// KDF_TREE_GOSTR3411_2012_256 with an R-byte counter (R = 1 to 4): |L| bytes of
// K(1) || K(2) || ..., K(i) = HMAC-256(key, [i]_R || label || 00 || seed || [8L]_2). L = 0 writes
// nothing; -1 when 8L does not fit two bytes or the block count does not fit R bytes.
VORN_EXPORT int32_t GOSTR3411_2012_256_KDF_TREE(const uint8_t *key, uint32_t key_len,
                                                const uint8_t *label, uint32_t label_len,
                                                const uint8_t *seed, uint32_t seed_len, uint32_t R,
                                                uint32_t L, uint8_t *out);

// TLSTREE (RFC 9189) of the 32-byte root key for record |seq|: cipher type 1 Magma, 2 Kuznyechik.
// Writes the 32-byte record key, or nothing on failure.
VORN_EXPORT int32_t GOSTR3411_2012_256_TLS_TREE(const uint8_t *key, uint32_t key_len,
                                                uint32_t cipher_type, uint64_t seq, uint8_t *out);

// TLS 1.2 PRF, P_hash(secret, label || seed) with HMAC-256 or HMAC-512.
VORN_EXPORT int32_t GOSTR3411_2012_256_PRF_TLS(const uint8_t *secret, uint32_t secret_len,
                                               const uint8_t *label, uint32_t label_len,
                                               const uint8_t *seed, uint32_t seed_len, uint8_t *out,
                                               uint32_t out_len);
VORN_EXPORT int32_t GOSTR3411_2012_512_PRF_TLS(const uint8_t *secret, uint32_t secret_len,
                                               const uint8_t *label, uint32_t label_len,
                                               const uint8_t *seed, uint32_t seed_len, uint8_t *out,
                                               uint32_t out_len);

// IPsec KEYMAT: K(1) = HMAC(key, data), K(i) = HMAC(key, K(i-1) || data).
VORN_EXPORT int32_t GOSTR3411_2012_256_PRF_IPSEC_KEYMAT(const uint8_t *key, uint32_t key_len,
                                                        const uint8_t *data, uint32_t data_len,
                                                        uint8_t *out, uint32_t out_len);
VORN_EXPORT int32_t GOSTR3411_2012_512_PRF_IPSEC_KEYMAT(const uint8_t *key, uint32_t key_len,
                                                        const uint8_t *data, uint32_t data_len,
                                                        uint8_t *out, uint32_t out_len);

// IKEv2 prf+ (RFC 7296): T(1) = HMAC(key, data || 01), T(i) = HMAC(key, T(i-1) || data || i); at
// most 255 blocks (-1 beyond).
VORN_EXPORT int32_t GOSTR3411_2012_256_PRF_IPSEC_PRFPLUS(const uint8_t *key, uint32_t key_len,
                                                         const uint8_t *data, uint32_t data_len,
                                                         uint8_t *out, uint32_t out_len);
VORN_EXPORT int32_t GOSTR3411_2012_512_PRF_IPSEC_PRFPLUS(const uint8_t *key, uint32_t key_len,
                                                         const uint8_t *data, uint32_t data_len,
                                                         uint8_t *out, uint32_t out_len);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_GOST_KDF_H
