// GOST R 34.11-94 hash function (RFC 5831) with a selectable S-box parameter set.
//
// Byte order: blocks, the chaining value, the control sum and the length are 256-bit vectors held
// as eight 32-bit words, least significant word first, each word little-endian, so byte i of a
// 32-byte input block is byte i of the vector counted from its least significant end. The hash
// value is written in that form, which is the byte-reversed form of RFC 5831's hexadecimal
// notation.
//
// Every function returns a signed 32-bit status: 0 on success, -1 for a null argument, a DER
// length of 0 or an Update of length 0, -3001 for an identifier that names no parameter set. A
// failing call changes nothing in the context and writes one line to the core's diagnostic stream
// when a caller has set it.
#ifndef VORN_CORE_GOST3411_94_H
#define VORN_CORE_GOST3411_94_H

#include <stdint.h>

#include "core/gost28147.h"
#include "core/gost_params.h"

#ifdef __cplusplus
extern "C" {
#endif

// Streaming hash state. Caller-allocated, a flat record that may be copied or zeroed as plain
// memory; one caller at a time.
typedef struct GOSTR3411_94_CTX {
  TZ_TABLE sbox;        // private copy of the parameter set's table
  uint32_t Sigma[8];    // sum of all processed blocks, modulo 2^256
  uint32_t H[8];        // chaining value
  uint32_t L[8];        // number of message bits processed (64-bit count in the two low words)
  uint8_t buffer[32];   // input not yet processed
  uint32_t buffer_len;  // bytes in buffer, 0 to 32
} GOSTR3411_94_CTX;

// Starts a hash with the S-box |table| (copied into the context).
VORN_EXPORT int32_t GOSTR3411_94_Init_ex(GOSTR3411_94_CTX *ctx, const TZ_TABLE *table);
// Starts a hash with the set whose DER identifier is |der|: the two built-in sets first, then the
// |extra_count| sets of |extra| in order.
VORN_EXPORT int32_t GOSTR3411_94_Init_more_par(GOSTR3411_94_CTX *ctx, const uint8_t *der,
                                               uint32_t der_len, const GOSTR3411_94_PAR *extra,
                                               uint32_t extra_count);
// Init_more_par without extra sets.
VORN_EXPORT int32_t GOSTR3411_94_Init(GOSTR3411_94_CTX *ctx, const uint8_t *der, uint32_t der_len);

// Absorbs |len| bytes (at least 1). The last 1 to 32 bytes of the input so far wait in the buffer
// for the next Update or for Final.
VORN_EXPORT int32_t GOSTR3411_94_Update(GOSTR3411_94_CTX *ctx, const uint8_t *data, uint32_t len);
// Writes the 32-byte hash value. The context is left finished: Update and Final refuse it (-1)
// until it is initialised again.
VORN_EXPORT int32_t GOSTR3411_94_Final(GOSTR3411_94_CTX *ctx, uint8_t *out);

// One-shot hashes on a context of their own, wiped before returning. An empty message (|data| may
// then be null) gives the hash of the empty message.
VORN_EXPORT int32_t GOSTR3411_94_Transform_more_par(const uint8_t *der, uint32_t der_len,
                                                    const GOSTR3411_94_PAR *extra,
                                                    uint32_t extra_count, const uint8_t *data,
                                                    uint32_t len, uint8_t *out);
VORN_EXPORT int32_t GOSTR3411_94_Transform(const uint8_t *der, uint32_t der_len,
                                           const uint8_t *data, uint32_t len, uint8_t *out);
VORN_EXPORT int32_t GOSTR3411_94_Transform_ex(const TZ_TABLE *table, const uint8_t *data,
                                              uint32_t len, uint8_t *out);

// Absorbs one 32-byte block: Sigma += block, H = f(H, block), L += |bits| (carrying into L[1]
// only). Checks nothing.
VORN_EXPORT void gost_r_3411_94_hash_bytes(const TZ_TABLE *table, uint32_t *H, uint32_t *Sigma,
                                           uint32_t *L, const uint8_t *block, uint32_t bits);
// The step function H = f(H, M) on eight-word vectors. Checks nothing.
VORN_EXPORT void gost_r_3411_94_compress(uint32_t *H, const uint32_t *M, const TZ_TABLE *table);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_GOST3411_94_H
