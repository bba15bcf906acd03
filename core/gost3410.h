// GOST R 34.10-2001 / 34.10-2012 keys and signatures on raw numbers. Functions return 0 on
// success, -1 for an invalid public key or signature, -2 for a null argument and -3 when the random
// callback fails. The 2012_256 and 2001 families take 9-digit numbers, EccPar and EpPoint; the
// 2012_512 family 17-digit numbers, DeccPar and DepPoint. A signature point holds r in x, s in y.
#ifndef VORN_CORE_GOST3410_H
#define VORN_CORE_GOST3410_H

#include "core/ec.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills len bytes at buf with random bytes; returns 0 on success, anything else on failure.
typedef int (*RND_FUNC)(unsigned char *buf, uint32_t len);

// GOSTR3410_2001 family.
// 0 when both coordinates of Q are below p, Q is on the curve and, where the cofactor is not 1,
// q*Q is the point at infinity; -1 otherwise.
VORN_EXPORT int32_t GOSTR3410_2001_CheckPublicKey(const EccPar *par, const EpPoint *Q);
// Q = d*G (d not reduced), then the curve check.
VORN_EXPORT int32_t GOSTR3410_2001_GeneratePublicKey(const EccPar *par, const MpNumber *d,
                                                     EpPoint *Q);
// Draws a private key in [1, q-1] from rnd and computes its public key; -3 when rnd fails or
// gives no non-zero key in 32 draws.
VORN_EXPORT int32_t GOSTR3410_2001_GenerateKeyPair(const EccPar *par, RND_FUNC rnd, MpNumber *d,
                                                   EpPoint *Q);
// Signs the digest value e with d; the nonce comes from rnd, drawn again while it is zero or
// gives r = 0 or s = 0; -3 when rnd fails or gives no usable nonce in 32 draws.
VORN_EXPORT int32_t GOSTR3410_2001_Sign(const EccPar *par, const MpNumber *e, RND_FUNC rnd,
                                        const MpNumber *d, EpPoint *sig);
// 0 when sig is a valid signature of e under Q, -1 when it is not or Q fails the public-key check.
VORN_EXPORT int32_t GOSTR3410_2001_Verify(const EccPar *par, const MpNumber *e, const EpPoint *Q,
                                          const EpPoint *sig);
// Octet conversions: private key and digest little-endian, public key X||Y each little-endian,
// signature s||r each big-endian, unless the suffix says otherwise.
VORN_EXPORT int32_t GOSTR3410_2001_LoadPrivateKeyValue(const uint8_t *in, MpNumber *d);
VORN_EXPORT int32_t GOSTR3410_2001_UnloadPrivateKeyValue(const MpNumber *d, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2001_LoadDigestValue(const uint8_t *in, MpNumber *e);
VORN_EXPORT int32_t GOSTR3410_2001_UnloadDigestValue(const MpNumber *e, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2001_LoadPublicKeyValue(const uint8_t *in, EpPoint *Q);
VORN_EXPORT int32_t GOSTR3410_2001_UnloadPublicKeyValue(const EpPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2001_LoadSignatureValue(const uint8_t *in, EpPoint *sig);
VORN_EXPORT int32_t GOSTR3410_2001_UnloadSignatureValue(const EpPoint *sig, uint8_t *out);

// GOSTR3410_2012_256 family.
// 0 when both coordinates of Q are below p, Q is on the curve and, where the cofactor is not 1,
// q*Q is the point at infinity; -1 otherwise.
VORN_EXPORT int32_t GOSTR3410_2012_256_CheckPublicKey(const EccPar *par, const EpPoint *Q);
// Q = d*G (d not reduced), then the curve check.
VORN_EXPORT int32_t GOSTR3410_2012_256_GeneratePublicKey(const EccPar *par, const MpNumber *d,
                                                         EpPoint *Q);
// Draws a private key in [1, q-1] from rnd and computes its public key; -3 when rnd fails or
// gives no non-zero key in 32 draws.
VORN_EXPORT int32_t GOSTR3410_2012_256_GenerateKeyPair(const EccPar *par, RND_FUNC rnd, MpNumber *d,
                                                       EpPoint *Q);
// Signs the digest value e with d; the nonce comes from rnd, drawn again while it is zero or
// gives r = 0 or s = 0; -3 when rnd fails or gives no usable nonce in 32 draws.
VORN_EXPORT int32_t GOSTR3410_2012_256_Sign(const EccPar *par, const MpNumber *e, RND_FUNC rnd,
                                            const MpNumber *d, EpPoint *sig);
// Signs with the caller's nonce k, one attempt; -1 with sig unchanged when k gives r = 0 or s = 0.
VORN_EXPORT int32_t GOSTR3410_2012_256_SignWithGivenRandom(const EccPar *par, const MpNumber *e,
                                                           const MpNumber *k, const MpNumber *d,
                                                           EpPoint *sig);
// 0 when sig is a valid signature of e under Q, -1 when it is not or Q fails the public-key check.
VORN_EXPORT int32_t GOSTR3410_2012_256_Verify(const EccPar *par, const MpNumber *e,
                                              const EpPoint *Q, const EpPoint *sig);
// Octet conversions: private key and digest little-endian, public key X||Y each little-endian,
// signature s||r each big-endian, unless the suffix says otherwise.
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadPrivateKeyValue(const uint8_t *in, MpNumber *d);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadPrivateKeyValue(const MpNumber *d, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadPrivateKeyValueLE(const uint8_t *in, MpNumber *d);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadPrivateKeyValueLE(const MpNumber *d, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadPrivateKeyValueBE(const uint8_t *in, MpNumber *d);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadPrivateKeyValueBE(const MpNumber *d, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadDigestValue(const uint8_t *in, MpNumber *e);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadDigestValue(const MpNumber *e, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadDigestValueLE(const uint8_t *in, MpNumber *e);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadDigestValueLE(const MpNumber *e, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadDigestValueBE(const uint8_t *in, MpNumber *e);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadDigestValueBE(const MpNumber *e, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadPublicKeyValue(const uint8_t *in, EpPoint *Q);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadPublicKeyValue(const EpPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadPublicKeyValueXYLE(const uint8_t *in, EpPoint *Q);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadPublicKeyValueXYLE(const EpPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadPublicKeyValueXYBE(const uint8_t *in, EpPoint *Q);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadPublicKeyValueXYBE(const EpPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadSignatureValue(const uint8_t *in, EpPoint *sig);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadSignatureValue(const EpPoint *sig, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadSignatureValueSRBE(const uint8_t *in, EpPoint *sig);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadSignatureValueSRBE(const EpPoint *sig, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_256_LoadSignatureValueRSBE(const uint8_t *in, EpPoint *sig);
VORN_EXPORT int32_t GOSTR3410_2012_256_UnloadSignatureValueRSBE(const EpPoint *sig, uint8_t *out);

// GOSTR3410_2012_512 family.
// 0 when both coordinates of Q are below p, Q is on the curve and, where the cofactor is not 1,
// q*Q is the point at infinity; -1 otherwise.
VORN_EXPORT int32_t GOSTR3410_2012_512_CheckPublicKey(const DeccPar *par, const DepPoint *Q);
// Q = d*G (d not reduced), then the curve check.
VORN_EXPORT int32_t GOSTR3410_2012_512_GeneratePublicKey(const DeccPar *par, const MpNumber *d,
                                                         DepPoint *Q);
// Draws a private key in [1, q-1] from rnd and computes its public key; -3 when rnd fails or
// gives no non-zero key in 32 draws.
VORN_EXPORT int32_t GOSTR3410_2012_512_GenerateKeyPair(const DeccPar *par, RND_FUNC rnd,
                                                       MpNumber *d, DepPoint *Q);
// Signs the digest value e with d; the nonce comes from rnd, drawn again while it is zero or
// gives r = 0 or s = 0; -3 when rnd fails or gives no usable nonce in 32 draws.
VORN_EXPORT int32_t GOSTR3410_2012_512_Sign(const DeccPar *par, const MpNumber *e, RND_FUNC rnd,
                                            const MpNumber *d, DepPoint *sig);
// Signs with the caller's nonce k, one attempt; -1 with sig unchanged when k gives r = 0 or s = 0.
VORN_EXPORT int32_t GOSTR3410_2012_512_SignWithGivenRandom(const DeccPar *par, const MpNumber *e,
                                                           const MpNumber *k, const MpNumber *d,
                                                           DepPoint *sig);
// 0 when sig is a valid signature of e under Q, -1 when it is not or Q fails the public-key check.
VORN_EXPORT int32_t GOSTR3410_2012_512_Verify(const DeccPar *par, const MpNumber *e,
                                              const DepPoint *Q, const DepPoint *sig);
// Octet conversions: private key and digest little-endian, public key X||Y each little-endian,
// signature s||r each big-endian, unless the suffix says otherwise.
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadPrivateKeyValue(const uint8_t *in, MpNumber *d);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadPrivateKeyValue(const MpNumber *d, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadPrivateKeyValueLE(const uint8_t *in, MpNumber *d);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadPrivateKeyValueLE(const MpNumber *d, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadPrivateKeyValueBE(const uint8_t *in, MpNumber *d);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadPrivateKeyValueBE(const MpNumber *d, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadDigestValue(const uint8_t *in, MpNumber *e);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadDigestValue(const MpNumber *e, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadDigestValueLE(const uint8_t *in, MpNumber *e);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadDigestValueLE(const MpNumber *e, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadDigestValueBE(const uint8_t *in, MpNumber *e);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadDigestValueBE(const MpNumber *e, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadPublicKeyValue(const uint8_t *in, DepPoint *Q);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadPublicKeyValue(const DepPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadPublicKeyValueXYLE(const uint8_t *in, DepPoint *Q);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadPublicKeyValueXYLE(const DepPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadPublicKeyValueXYBE(const uint8_t *in, DepPoint *Q);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadPublicKeyValueXYBE(const DepPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadSignatureValue(const uint8_t *in, DepPoint *sig);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadSignatureValue(const DepPoint *sig, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadSignatureValueSRBE(const uint8_t *in, DepPoint *sig);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadSignatureValueSRBE(const DepPoint *sig, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_LoadSignatureValueRSBE(const uint8_t *in, DepPoint *sig);
VORN_EXPORT int32_t GOSTR3410_2012_512_UnloadSignatureValueRSBE(const DepPoint *sig, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
