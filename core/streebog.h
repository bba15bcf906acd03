// GOST R 34.11-2012 hash function (Streebog), 256-bit and 512-bit results.
//
// Byte order: a 64-byte block, the chaining value and the counters are 512-bit vectors held as
// eight 64-bit words, least significant word first, each word little-endian, so byte i of the
// input stream is byte i of the vector counted from its least significant end. Hash values are
// written in that same little-endian form, which is the byte-reversed form of the hexadecimal
// notation of RFC 6986 (whose messages are printed reversed as well).
//
// Every function returns a signed 32-bit status: 0 on success, -1 for a null pointer or a bad
// digest size, -2 when a size-checked variant meets a context of the other size. A failing call
// leaves the context unchanged. Failures write one line to the core's diagnostic stream when a
// caller has set it.
#ifndef VORN_CORE_STREEBOG_H
#define VORN_CORE_STREEBOG_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Streaming hash state. Caller-allocated, a flat record that may be copied or zeroed as plain
// memory; one caller at a time.
typedef struct GOSTR3411_2012_CTX {
  uint32_t digest_size;  // 32 or 64, set by Init
  uint8_t buffer[64];    // input not yet processed
  uint32_t buffer_len;   // bytes in buffer, 0 to 63 between calls
  uint64_t h[8];         // chaining value
  uint64_t N[8];         // number of message bits processed, modulo 2^512
  uint64_t Sigma[8];     // sum of all processed blocks, modulo 2^512
} GOSTR3411_2012_CTX;

// Starts a hash of |digest_size| bytes (32 or 64) on |ctx|, clearing it first.
VORN_EXPORT int32_t GOSTR3411_2012_Init(GOSTR3411_2012_CTX *ctx, uint32_t digest_size);
// Init with 32 or 64.
VORN_EXPORT int32_t GOSTR3411_2012_256_Init(GOSTR3411_2012_CTX *ctx);
VORN_EXPORT int32_t GOSTR3411_2012_512_Init(GOSTR3411_2012_CTX *ctx);

// Absorbs |data_len| bytes; every complete 64-byte block is compressed at once. |data| may be
// null when |data_len| is 0. Works on a context of either size.
VORN_EXPORT int32_t GOSTR3411_2012_Update(GOSTR3411_2012_CTX *ctx, const uint8_t *data,
                                          uint32_t data_len);
// Update that refuses (-2) a context started for the other size.
VORN_EXPORT int32_t GOSTR3411_2012_256_Update(GOSTR3411_2012_CTX *ctx, const uint8_t *data,
                                              uint32_t data_len);
VORN_EXPORT int32_t GOSTR3411_2012_512_Update(GOSTR3411_2012_CTX *ctx, const uint8_t *data,
                                              uint32_t data_len);

// Finishes the hash and writes digest_size bytes to |digest|. The context is left finished: Update
// and Final refuse it (-1) until it is initialised again.
VORN_EXPORT int32_t GOSTR3411_2012_Final(GOSTR3411_2012_CTX *ctx, uint8_t *digest);
// Final that refuses (-2) a context started for the other size; writes 32 or 64 bytes.
VORN_EXPORT int32_t GOSTR3411_2012_256_Final(GOSTR3411_2012_CTX *ctx, uint8_t *digest);
VORN_EXPORT int32_t GOSTR3411_2012_512_Final(GOSTR3411_2012_CTX *ctx, uint8_t *digest);

// One-shot hash of |data_len| bytes into |digest_size| (32 or 64) bytes of |digest|, on a
// context of its own that is wiped before returning. Safe on any number of threads at once.
VORN_EXPORT int32_t GOSTR3411_2012_Transform(uint32_t digest_size, const uint8_t *data,
                                             uint32_t data_len, uint8_t *digest);
// One-shot with 32 or 64 bytes of output.
VORN_EXPORT int32_t GOSTR3411_2012_256_Transform(const uint8_t *data, uint32_t data_len,
                                                 uint8_t *digest);
VORN_EXPORT int32_t GOSTR3411_2012_512_Transform(const uint8_t *data, uint32_t data_len,
                                                 uint8_t *digest);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_STREEBOG_H
