// Key agreement on GOST R 34.10 keys: the VKO functions of RFC 4357 (GOST R 34.10-2001 keys,
// GOST R 34.11-94) and RFC 7836 (GOST R 34.10-2012 keys, GOST R 34.11-2012), the bare shared
// point, and the KEG export-key generation of RFC 9189.
//
// The shared point is K = ((m / q) * ukm * d mod q) * Q; it is hashed as X || Y, each coordinate
// little-endian. A UKM given as octets is read little-endian (octet 0 least significant); octets
// beyond 36 (68 on 512-bit curves) do not count. Private keys and public keys are the core's
// numbers and points (gost3410.h). Every function checks the other party's public key Q before it
// meets the private key, as GOSTR3410_2012_256_CheckPublicKey / _512_CheckPublicKey do: both
// coordinates below p, on the curve (so not the point at infinity) and, on the curves with
// cofactor 4, of order q.
//
// Every function returns a signed 32-bit status: 0 on success; -1 for a null argument, a public
// key that fails the check, a UKM length outside the function's range, a UKM of value zero, or a
// shared point at infinity (the agreed key would then not depend on the parties); the KEG
// functions also return -1 for a short |h|. Failures of the hash or KDF pass on their codes.
// Failures write one line to the core's diagnostic stream when a caller has set it; outputs are
// written only on success.
#ifndef VORN_CORE_VKO_H
#define VORN_CORE_VKO_H

#include <stdint.h>

#include "core/ec.h"
#include "core/gost_params.h"

#ifdef __cplusplus
extern "C" {
#endif

// K for a 256-bit set, the UKM as a 9-digit number.
VORN_EXPORT int32_t GOSTR3410_2001_VKO_point(const EccPar *par, const MpNumber *ukm,
                                             const MpNumber *d, const EpPoint *Q, EpPoint *K);
// out (32 bytes) = GOST R 34.11-94 of X || Y under the parameter set |hashpar| (found by its DER
// identifier among the built-in sets). UKM octets of any length up to 36 count.
VORN_EXPORT int32_t GOSTR3410_2001_VKO(const EccPar *par, const GOSTR3411_94_PAR *hashpar,
                                       const uint8_t *ukm, uint32_t ukm_len, const MpNumber *d,
                                       const EpPoint *Q, uint8_t *out);
// out (32 bytes) = GOST R 34.11-2012-256 of X || Y; UKM of 1 to 32 octets.
VORN_EXPORT int32_t GOSTR3410_2012_256_VKO_256(const EccPar *par, const uint8_t *ukm,
                                               uint32_t ukm_len, const MpNumber *d,
                                               const EpPoint *Q, uint8_t *out);
// K for a 512-bit set, the UKM as a 17-digit number.
VORN_EXPORT int32_t GOSTR3410_2012_512_VKO_point(const DeccPar *par, const MpNumber *ukm,
                                                 const MpNumber *d, const DepPoint *Q, DepPoint *K);
// out = GOST R 34.11-2012 of X || Y (128 octets), 32 or 64 bytes; UKM of 1 to 64 octets.
VORN_EXPORT int32_t GOSTR3410_2012_512_VKO_256(const DeccPar *par, const uint8_t *ukm,
                                               uint32_t ukm_len, const MpNumber *d,
                                               const DepPoint *Q, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_VKO_512(const DeccPar *par, const uint8_t *ukm,
                                               uint32_t ukm_len, const MpNumber *d,
                                               const DepPoint *Q, uint8_t *out);
// KEG of RFC 9189: UKM = octets 0..15 of |h| big-endian (zero counts as 1). 256-bit: out (64
// bytes) = KDF_TREE(VKO_256, "kdf tree", octets 16..23 of h, R = 1), h at least 24 octets.
// 512-bit: out (64 bytes) = VKO_512, h at least 16 octets.
VORN_EXPORT int32_t GOSTR3410_2012_256_KEG(const EccPar *par, const MpNumber *d, const EpPoint *Q,
                                           const uint8_t *h, uint32_t h_len, uint8_t *out);
VORN_EXPORT int32_t GOSTR3410_2012_512_KEG(const DeccPar *par, const MpNumber *d, const DepPoint *Q,
                                           const uint8_t *h, uint32_t h_len, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_VKO_H
