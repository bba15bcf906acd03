// VKO key agreement (RFC 4357, RFC 7836) and the KEG export-key generation (RFC 9189).
#include "core/vko.h"

#include <cstring>

#include "base/secret.h"
#include "core/curve_traits.h"
#include "core/gost3410.h"
#include "core/gost3411_94.h"
#include "core/gost_diag.h"
#include "core/gost_kdf.h"
#include "core/streebog.h"

namespace {

using Curve256 = vorn::core::CurveTraits<EccPar>;
using Curve512 = vorn::core::CurveTraits<DeccPar>;

// K = ((m / q) * ukm * d mod q) * Q. -1 for a public key that fails the check, a zero UKM or a
// point at infinity as result. Q comes from the other party: a point off the curve (on a curve of
// the same a and another b) or outside the subgroup of order q would have small order, and K would
// then tell whoever chose Q the private key modulo that order, one success or failure at a time.
template <class C>
int32_t SharedPoint(const typename C::Par *par, const MpNumber *ukm, const MpNumber *d,
                    const typename C::Point *Q, typename C::Point *K, const char *name) {
  constexpr uint32_t D = C::kDigits;
  if (C::check_public(par, Q) != 0) {
    mcc_diag("%s: invalid public key\n", name);
    return -1;
  }
  if (mpIsZero(ukm, D) == 1) {
    mcc_diag("%s: zero UKM\n", name);
    return -1;
  }
  struct Scalars {
    MpNumber c[D], rem[D], t[D], u[D];
    typename C::Point K;
  };
  vorn::Secret<Scalars> s;
  mpDivide(s.v.c, s.v.rem, par->m, D, par->q, D);
  mpModMult(s.v.t, s.v.c, ukm, par->q, D);
  mpModMult(s.v.u, d, s.v.t, par->q, D);
  C::mult(&s.v.K, Q, s.v.u, par);
  if (mpIsZero(s.v.K.x, D) == 1 && mpIsZero(s.v.K.y, D) == 1) {
    mcc_diag("%s: shared point at infinity\n", name);
    return -1;
  }
  std::memcpy(K, &s.v.K, sizeof *K);
  return 0;
}

// The UKM octets as a little-endian number of D digits; octets beyond 4 * D do not count.
template <uint32_t D>
void LoadUkm(const uint8_t *ukm, uint32_t len, MpNumber *out) {
  mpSetZero(out, D);
  for (uint32_t i = 0; i < len && i < 4 * D; ++i)
    out[i / 4] |= static_cast<uint32_t>(ukm[i]) << (8 * (i % 4));
}

// The agreed point of octet UKM, serialised as X || Y.
template <class C>
int32_t AgreedBytes(const typename C::Par *par, const uint8_t *ukm, uint32_t ukm_len,
                    const MpNumber *d, const typename C::Point *Q, uint8_t *xy, const char *name) {
  vorn::Secret<MpNumber[C::kDigits]> u;
  LoadUkm<C::kDigits>(ukm, ukm_len, u.v);
  vorn::Secret<typename C::Point> K;
  int32_t rc = SharedPoint<C>(par, u.v, d, Q, &K.v, name);
  if (rc != 0) return rc;
  C::unload_public(&K.v, xy);
  return 0;
}

// VKO of RFC 7836 on either curve size with a GOST R 34.11-2012 result of |out_size| bytes.
template <class C>
int32_t Vko2012(const char *name, const typename C::Par *par, const uint8_t *ukm, uint32_t ukm_len,
                uint32_t max_ukm, const MpNumber *d, const typename C::Point *Q, uint32_t out_size,
                uint8_t *out) {
  if (par == nullptr || ukm == nullptr || d == nullptr || Q == nullptr || out == nullptr ||
      ukm_len < 1 || ukm_len > max_ukm) {
    mcc_diag(C::kBytes == 32 ? "%s: Invalid params\n" : "%s: bad params\n", name);
    return -1;
  }
  vorn::Secret<uint8_t[2 * C::kBytes]> xy;
  int32_t rc = AgreedBytes<C>(par, ukm, ukm_len, d, Q, xy.v, name);
  if (rc != 0) {
    if (C::kBytes == 32) mcc_diag("GOSTR3410_2001_VKO_point failed\n");
    return rc;
  }
  vorn::Secret<uint8_t[64]> key;
  rc = GOSTR3411_2012_Transform(out_size, xy.v, sizeof xy.v, key.v);
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_Transform failed: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  std::memcpy(out, key.v, out_size);
  return 0;
}

// Octets 0..15 of h read big-endian, as little-endian octets; zero becomes 1.
void KegUkm(const uint8_t *h, uint8_t ukm[16]) {
  bool zero = true;
  for (int i = 0; i < 16; ++i) {
    ukm[i] = h[15 - i];
    zero = zero && ukm[i] == 0;
  }
  if (zero) ukm[0] = 1;
}

}  // namespace

extern "C" {

int32_t GOSTR3410_2001_VKO_point(const EccPar *par, const MpNumber *ukm, const MpNumber *d,
                                 const EpPoint *Q, EpPoint *K) {
  if (par == nullptr || ukm == nullptr || d == nullptr || Q == nullptr || K == nullptr) {
    mcc_diag("GOSTR3410_2001_VKO_point: bad params\n");
    return -1;
  }
  return SharedPoint<Curve256>(par, ukm, d, Q, K, "GOSTR3410_2001_VKO_point");
}

int32_t GOSTR3410_2012_512_VKO_point(const DeccPar *par, const MpNumber *ukm, const MpNumber *d,
                                     const DepPoint *Q, DepPoint *K) {
  if (par == nullptr || ukm == nullptr || d == nullptr || Q == nullptr || K == nullptr) {
    mcc_diag("GOSTR3410_2012_512_VKO_point: bad params\n");
    return -1;
  }
  return SharedPoint<Curve512>(par, ukm, d, Q, K, "GOSTR3410_2012_512_VKO_point");
}

int32_t GOSTR3410_2001_VKO(const EccPar *par, const GOSTR3411_94_PAR *hashpar, const uint8_t *ukm,
                           uint32_t ukm_len, const MpNumber *d, const EpPoint *Q, uint8_t *out) {
  if (par == nullptr || hashpar == nullptr || (ukm == nullptr && ukm_len > 0) || d == nullptr ||
      Q == nullptr || out == nullptr) {
    mcc_diag("GOSTR3410_2001_VKO: bad params\n");
    return -1;
  }
  vorn::Secret<uint8_t[64]> xy;
  int32_t rc = AgreedBytes<Curve256>(par, ukm, ukm_len, d, Q, xy.v, "GOSTR3410_2001_VKO");
  if (rc != 0) {
    mcc_diag("GOSTR3410_2001_VKO_not_hash failed\n");
    return rc;
  }
  vorn::Secret<uint8_t[32]> key;
  rc = GOSTR3411_94_Transform(hashpar->der, hashpar->der_len, xy.v, 64, key.v);
  if (rc != 0) {
    mcc_diag("GOSTR3411_94_Transform failed\n");
    return rc;
  }
  std::memcpy(out, key.v, 32);
  return 0;
}

int32_t GOSTR3410_2012_256_VKO_256(const EccPar *par, const uint8_t *ukm, uint32_t ukm_len,
                                   const MpNumber *d, const EpPoint *Q, uint8_t *out) {
  return Vko2012<Curve256>("GOSTR3410_2012_256_VKO_256", par, ukm, ukm_len, 32, d, Q, 32, out);
}

int32_t GOSTR3410_2012_512_VKO_256(const DeccPar *par, const uint8_t *ukm, uint32_t ukm_len,
                                   const MpNumber *d, const DepPoint *Q, uint8_t *out) {
  return Vko2012<Curve512>("GOSTR3410_2012_512_VKO_256", par, ukm, ukm_len, 64, d, Q, 32, out);
}

int32_t GOSTR3410_2012_512_VKO_512(const DeccPar *par, const uint8_t *ukm, uint32_t ukm_len,
                                   const MpNumber *d, const DepPoint *Q, uint8_t *out) {
  return Vko2012<Curve512>("GOSTR3410_2012_512_VKO_512", par, ukm, ukm_len, 64, d, Q, 64, out);
}

int32_t GOSTR3410_2012_256_KEG(const EccPar *par, const MpNumber *d, const EpPoint *Q,
                               const uint8_t *h, uint32_t h_len, uint8_t *out) {
  if (par == nullptr || d == nullptr || Q == nullptr || h == nullptr || h_len < 24 ||
      out == nullptr)
    return -1;
  uint8_t ukm[16];
  KegUkm(h, ukm);
  vorn::Secret<uint8_t[32]> kexp;
  int32_t rc = GOSTR3410_2012_256_VKO_256(par, ukm, 16, d, Q, kexp.v);
  if (rc != 0) {
    mcc_diag("GOSTR3410_2012_256_VKO_256 failed\n");
    return rc;
  }
  static const uint8_t kLabel[8] = {'k', 'd', 'f', ' ', 't', 'r', 'e', 'e'};
  vorn::Secret<uint8_t[64]> key;
  rc = GOSTR3411_2012_256_KDF_TREE(kexp.v, 32, kLabel, 8, h + 16, 8, 1, 64, key.v);
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_256_KDF_TREE failed\n");
    return rc;
  }
  std::memcpy(out, key.v, 64);
  return 0;
}

int32_t GOSTR3410_2012_512_KEG(const DeccPar *par, const MpNumber *d, const DepPoint *Q,
                               const uint8_t *h, uint32_t h_len, uint8_t *out) {
  if (par == nullptr || d == nullptr || Q == nullptr || h == nullptr || h_len < 16 ||
      out == nullptr) {
    mcc_diag("GOSTR3410_2012_512_KEG: Invalid params\n");
    return -1;
  }
  uint8_t ukm[16];
  KegUkm(h, ukm);
  return GOSTR3410_2012_512_VKO_512(par, ukm, 16, d, Q, out);
}

}  // extern "C"
