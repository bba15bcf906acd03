// GOST R 34.13-2015 modes of Kuznyechik and Magma: simple replacement (ECB), cipher block chaining
// with an m-byte register (CBC), counter mode with s-byte segments (CTR), output feedback (OFB),
// cipher feedback (CFB) and the MAC; the padding procedure 2 of the standard; the core's version.
//
// Contexts are caller-allocated plain records (no pointers: they may be copied or discarded); an
// init fills one, updates feed it data in pieces of any size the mode allows. Keys, IVs and data
// are byte strings in the order the standard prints them. n is the block length (16 Kuznyechik,
// 8 Magma); s and m count bytes.
//
// Every init first re-runs its mode's known-answer self-test on the standard's example. Status
// codes: 0 success; -1 a null pointer; -4 a length or parameter out of range (also an update of
// 0 bytes); -6 a length or m that is not a multiple of the block; -14 the self-test failed;
// -15 no padding marker; -152 the context was never initialised. A refused call changes neither
// the context nor the output.
#ifndef VORN_CORE_GOST3413_H
#define VORN_CORE_GOST3413_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define MCC_KUZNYECHIK_MAX_M 256
#define MCC_MAGMA_MAX_M 128

// Direction of an init: 1 encrypt, 0 decrypt.
#define MCC_DIRECTION_DECRYPT 0
#define MCC_DIRECTION_ENCRYPT 1

// The value of |initialised| in a context that an init has filled.
#define MCC_MODE_CTX_READY 0x4D434331u

// The members of the MccModeCtx family. Each starts with the 32-byte key as given, the direction
// and the working key (Kuznyechik: round keys, the decryption schedule for ECB and CBC decryption;
// Magma: the key words K1..K8), and ends with the bytes processed and the initialised flag.
typedef struct MccKuznyechikEcbCtx {
  uint8_t key[32];
  uint8_t direction;
  uint8_t wk[160];
  uint64_t count;
  uint32_t initialised;
} MccKuznyechikEcbCtx;

typedef struct MccKuznyechikCbcCtx {
  uint8_t key[32];
  uint8_t direction;
  uint8_t wk[160];
  uint8_t iv[MCC_KUZNYECHIK_MAX_M];
  uint32_t m;
  uint8_t reg[MCC_KUZNYECHIK_MAX_M];  // the chaining register, carried across updates
  uint8_t scratch[16];
  uint64_t count;
  uint32_t initialised;
} MccKuznyechikCbcCtx;

typedef struct MccKuznyechikCtrCtx {
  uint8_t key[32];
  uint8_t direction;
  uint8_t wk[160];
  uint32_t s;
  uint8_t counter[16];
  uint8_t gamma[16];
  uint32_t used;  // bytes of the current segment already used; 0 = no segment open
  uint64_t count;
  uint32_t initialised;
} MccKuznyechikCtrCtx;

typedef struct MccKuznyechikOfbCtx {
  uint8_t key[32];
  uint8_t direction;
  uint8_t wk[160];
  uint8_t reg[MCC_KUZNYECHIK_MAX_M];
  uint32_t m;
  uint32_t s;
  uint8_t y[16];
  uint32_t used;
  uint64_t count;
  uint32_t initialised;
} MccKuznyechikOfbCtx;

typedef struct MccKuznyechikCfbCtx {
  uint8_t key[32];
  uint8_t direction;
  uint8_t wk[160];
  uint8_t reg[MCC_KUZNYECHIK_MAX_M];
  uint32_t m;
  uint32_t s;
  uint8_t gamma[16];
  uint8_t cipher[16];  // ciphertext of the current segment
  uint32_t used;
  uint64_t count;
  uint32_t initialised;
} MccKuznyechikCfbCtx;

typedef struct MccKuznyechikMacCtx {
  uint8_t key[32];
  uint8_t direction;
  uint8_t wk[160];
  uint32_t mac_len;
  uint8_t k1[16], k2[16], b[16];
  uint8_t c[16];     // chaining value
  uint8_t held[16];  // most recent data, not chained yet
  uint32_t fill;
  uint64_t count;
  uint32_t initialised;
} MccKuznyechikMacCtx;

typedef struct MccMagmaEcbCtx {
  uint8_t key[32];
  uint8_t direction;
  uint32_t wk[8];
  uint64_t count;
  uint32_t initialised;
} MccMagmaEcbCtx;

typedef struct MccMagmaCbcCtx {
  uint8_t key[32];
  uint8_t direction;
  uint32_t wk[8];
  uint8_t iv[MCC_MAGMA_MAX_M];
  uint32_t m;
  uint8_t reg[MCC_MAGMA_MAX_M];
  uint8_t scratch[8];
  uint64_t count;
  uint32_t initialised;
} MccMagmaCbcCtx;

typedef struct MccMagmaCtrCtx {
  uint8_t key[32];
  uint8_t direction;
  uint32_t wk[8];
  uint32_t s;
  uint8_t counter[8];
  uint8_t gamma[8];
  uint32_t used;
  uint64_t count;
  uint32_t initialised;
} MccMagmaCtrCtx;

typedef struct MccMagmaOfbCtx {
  uint8_t key[32];
  uint8_t direction;
  uint32_t wk[8];
  uint8_t reg[MCC_MAGMA_MAX_M];
  uint32_t m;
  uint32_t s;
  uint8_t y[8];
  uint32_t used;
  uint64_t count;
  uint32_t initialised;
} MccMagmaOfbCtx;

typedef struct MccMagmaCfbCtx {
  uint8_t key[32];
  uint8_t direction;
  uint32_t wk[8];
  uint8_t reg[MCC_MAGMA_MAX_M];
  uint32_t m;
  uint32_t s;
  uint8_t gamma[8];
  uint8_t cipher[8];
  uint32_t used;
  uint64_t count;
  uint32_t initialised;
} MccMagmaCfbCtx;

typedef struct MccMagmaMacCtx {
  uint8_t key[32];
  uint8_t direction;
  uint32_t wk[8];
  uint32_t mac_len;
  uint8_t k1[8], k2[8], b[8];
  uint8_t c[8];
  uint8_t held[8];
  uint32_t fill;
  uint64_t count;
  uint32_t initialised;
} MccMagmaMacCtx;

// Inits. ECB: nothing more. CBC: |iv| of m bytes, m a multiple of n in n..MAX_M. CTR: s in 1..n,
// |iv| of n/2 bytes (the counter starts as IV || zeros). OFB and CFB: s in 1..n, m a multiple of
// n in 1..MAX_M, |iv| of m bytes. The direction matters for ECB, CBC and CFB.
VORN_EXPORT int32_t mcc_kuznyechik_ecb_init(MccKuznyechikEcbCtx *ctx, uint8_t direction,
                                            const uint8_t *key);
VORN_EXPORT int32_t mcc_kuznyechik_cbc_init(MccKuznyechikCbcCtx *ctx, uint8_t direction,
                                            const uint8_t *key, const uint8_t *iv, uint32_t m);
VORN_EXPORT int32_t mcc_kuznyechik_ctr_init(MccKuznyechikCtrCtx *ctx, uint8_t direction,
                                            const uint8_t *key, uint32_t s, const uint8_t *iv);
VORN_EXPORT int32_t mcc_kuznyechik_ofb_init(MccKuznyechikOfbCtx *ctx, uint8_t direction,
                                            const uint8_t *key, uint32_t s, const uint8_t *iv,
                                            uint32_t m);
VORN_EXPORT int32_t mcc_kuznyechik_cfb_init(MccKuznyechikCfbCtx *ctx, uint8_t direction,
                                            const uint8_t *key, uint32_t s, const uint8_t *iv,
                                            uint32_t m);
VORN_EXPORT int32_t mcc_magma_ecb_init(MccMagmaEcbCtx *ctx, uint8_t direction, const uint8_t *key);
VORN_EXPORT int32_t mcc_magma_cbc_init(MccMagmaCbcCtx *ctx, uint8_t direction, const uint8_t *key,
                                       const uint8_t *iv, uint32_t m);
VORN_EXPORT int32_t mcc_magma_ctr_init(MccMagmaCtrCtx *ctx, uint8_t direction, const uint8_t *key,
                                       uint32_t s, const uint8_t *iv);
VORN_EXPORT int32_t mcc_magma_ofb_init(MccMagmaOfbCtx *ctx, uint8_t direction, const uint8_t *key,
                                       uint32_t s, const uint8_t *iv, uint32_t m);
VORN_EXPORT int32_t mcc_magma_cfb_init(MccMagmaCfbCtx *ctx, uint8_t direction, const uint8_t *key,
                                       uint32_t s, const uint8_t *iv, uint32_t m);

// Updates: |length| bytes of |in| to |out| (which may be the same buffer). ECB and CBC take whole
// blocks (-6 otherwise); CBC carries its register from one update to the next, so data fed in
// pieces gives the same output as data fed at once. CTR, OFB and CFB take any length and carry
// an unfinished segment over to the next update.
VORN_EXPORT int32_t mcc_kuznyechik_ecb_update(MccKuznyechikEcbCtx *ctx, const uint8_t *in,
                                              uint8_t *out, uint32_t length);
VORN_EXPORT int32_t mcc_kuznyechik_cbc_update(MccKuznyechikCbcCtx *ctx, const uint8_t *in,
                                              uint8_t *out, uint32_t length);
VORN_EXPORT int32_t mcc_kuznyechik_ctr_update(MccKuznyechikCtrCtx *ctx, const uint8_t *in,
                                              uint8_t *out, uint32_t length);
VORN_EXPORT int32_t mcc_kuznyechik_ofb_update(MccKuznyechikOfbCtx *ctx, const uint8_t *in,
                                              uint8_t *out, uint32_t length);
VORN_EXPORT int32_t mcc_kuznyechik_cfb_update(MccKuznyechikCfbCtx *ctx, const uint8_t *in,
                                              uint8_t *out, uint32_t length);
VORN_EXPORT int32_t mcc_magma_ecb_update(MccMagmaEcbCtx *ctx, const uint8_t *in, uint8_t *out,
                                         uint32_t length);
VORN_EXPORT int32_t mcc_magma_cbc_update(MccMagmaCbcCtx *ctx, const uint8_t *in, uint8_t *out,
                                         uint32_t length);
VORN_EXPORT int32_t mcc_magma_ctr_update(MccMagmaCtrCtx *ctx, const uint8_t *in, uint8_t *out,
                                         uint32_t length);
VORN_EXPORT int32_t mcc_magma_ofb_update(MccMagmaOfbCtx *ctx, const uint8_t *in, uint8_t *out,
                                         uint32_t length);
VORN_EXPORT int32_t mcc_magma_cfb_update(MccMagmaCfbCtx *ctx, const uint8_t *in, uint8_t *out,
                                         uint32_t length);

// MAC (OMAC): init with a MAC length of 1..n bytes; updates of any length (0 is accepted and
// changes nothing); final writes MAC-length bytes and leaves the context as it was, so further
// updates continue the message. The one-shot functions run init, one update and final on a
// context of their own.
VORN_EXPORT int32_t mcc_kuznyechik_mac_init(MccKuznyechikMacCtx *ctx, const uint8_t *key,
                                            uint32_t mac_len);
VORN_EXPORT int32_t mcc_kuznyechik_mac_update(MccKuznyechikMacCtx *ctx, const uint8_t *data,
                                              uint32_t length);
VORN_EXPORT int32_t mcc_kuznyechik_mac_final(MccKuznyechikMacCtx *ctx, uint8_t *out);
VORN_EXPORT int32_t mcc_kuznyechik_mac(const uint8_t *key, uint32_t mac_len, const uint8_t *data,
                                       uint32_t length, uint8_t *out);
VORN_EXPORT int32_t mcc_magma_mac_init(MccMagmaMacCtx *ctx, const uint8_t *key, uint32_t mac_len);
VORN_EXPORT int32_t mcc_magma_mac_update(MccMagmaMacCtx *ctx, const uint8_t *data, uint32_t length);
VORN_EXPORT int32_t mcc_magma_mac_final(MccMagmaMacCtx *ctx, uint8_t *out);
VORN_EXPORT int32_t mcc_magma_mac(const uint8_t *key, uint32_t mac_len, const uint8_t *data,
                                  uint32_t length, uint8_t *out);

// Padding procedure 2: writes 0x80 at offset |length| and zeros up to the next multiple of
// |block_len| (a whole block when |length| is one already). |capacity| is the room of |buffer|.
// Returns the padded length; -1 for a null buffer, -4 for a block length of 0 or a padded length
// beyond |capacity|. mcc_padd_back also refuses a length of 0 (-4).
VORN_EXPORT int32_t mcc_padd(uint8_t *buffer, uint32_t length, uint32_t block_len,
                             uint32_t capacity);
VORN_EXPORT int32_t mcc_padd_back(uint8_t *buffer, uint32_t length, uint32_t block_len,
                                  uint32_t capacity);
// The length of the data before the padding: trailing zeros are skipped and the byte before them
// must be 0x80. -1 for a null buffer, -4 for length 0, -15 when there is no such byte.
VORN_EXPORT int32_t mcc_unpadd(const uint8_t *buffer, uint32_t length);

// The core's version number, 580.
VORN_EXPORT int32_t mccVersion(void);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_GOST3413_H
