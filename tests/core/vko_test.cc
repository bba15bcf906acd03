// VKO and KEG key agreement: the RFC 7836 examples, both parties agreeing on every built-in
// curve, nettle's gostdsa_vko as an independent peer on the curves it has, and the refusals
// (zero UKM, point at infinity, UKM lengths, short KEG input, public keys outside the subgroup).
#include "core/vko.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gostdsa.h>
#include <nettle/gosthash94.h>
#include <nettle/hmac.h>
#include <nettle/streebog.h>

#include <cstring>
#include <random>
#include <string>

#include "core/curve_traits.h"
#include "core/gost3410.h"
#include "core/gost3411_94.h"
#include "core/gost_kdf.h"
#include "core/streebog.h"
#include "tests/core/nettle_reference.h"
#include "tests/core/vector_file.h"

namespace {

using vectors::Bytes;
using vectors::FromHex;
using vectors::ToHex;
using vorn::test::NettleStreebog;

std::mt19937 g_rng(4357);

int TestRandom(unsigned char *buf, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(g_rng());
  return 0;
}

// A key pair of one curve size.
template <class Par>
struct Pair {
  MpNumber d[vorn::core::CurveTraits<Par>::kDigits];
  vorn::core::PointOf<Par> Q;
};
using Pair256 = Pair<EccPar>;
using Pair512 = Pair<DeccPar>;

template <class Par>
Pair<Par> NewPair(const Par *par) {
  Pair<Par> p;
  EXPECT_EQ(vorn::core::CurveTraits<Par>::generate_key_pair(par, TestRandom, p.d, &p.Q), 0);
  return p;
}

TEST(Vko, Rfc7836Examples) {
  auto records = vectors::Read("vko.txt");
  ASSERT_EQ(records.size(), 2u);
  const DeccPar *par = nullptr;
  ASSERT_EQ(GOSTR3410_2012_512_FindParByDottedOid("1.2.643.7.1.2.1.2.1", &par), 0);
  for (auto &r : records) {
    const Bytes ukm = FromHex(r["Ukm"]);
    const uint32_t size = std::stoul(r["Size"]) / 8;
    for (int side = 0; side < 2; ++side) {
      MpNumber d[DEC_DIGITS];
      DepPoint Q;
      ASSERT_EQ(
          GOSTR3410_2012_512_LoadPrivateKeyValue(FromHex(r[side ? "PrivB" : "PrivA"]).data(), d),
          0);
      ASSERT_EQ(
          GOSTR3410_2012_512_LoadPublicKeyValue(FromHex(r[side ? "PubA" : "PubB"]).data(), &Q), 0);
      uint8_t out[64];
      auto vko = size == 32 ? GOSTR3410_2012_512_VKO_256 : GOSTR3410_2012_512_VKO_512;
      ASSERT_EQ(vko(par, ukm.data(), 8, d, &Q, out), 0);
      EXPECT_EQ(ToHex(out, size), r["Kek"]) << "side " << side;
    }
  }
}

// Both parties reach the same key with every function on every built-in curve; on the 512-bit
// curves the 256-bit and 512-bit results hash the same agreed point.
TEST(Vko, BothPartiesAgreeOnEveryCurve) {
  const uint8_t ukm[32] = {0x1d, 0x80, 0x60, 0x3c, 0x85, 0x44, 0xc7, 0x27, 9,
                           8,    7,    6,    5,    4,    3,    2,    1};
  for (int i = 0; i < 7; ++i) {
    const EccPar *par = GOSTR3410_2012_256_GetPar(i);
    ASSERT_NE(par, nullptr);
    SCOPED_TRACE(par->tc26_name ? par->tc26_name : par->cp_name);
    Pair256 a = NewPair(par), b = NewPair(par);
    uint8_t ka[32], kb[32];
    for (uint32_t len : {1u, 8u, 16u, 32u}) {
      ASSERT_EQ(GOSTR3410_2012_256_VKO_256(par, ukm, len, a.d, &b.Q, ka), 0);
      ASSERT_EQ(GOSTR3410_2012_256_VKO_256(par, ukm, len, b.d, &a.Q, kb), 0);
      EXPECT_EQ(ToHex(ka, 32), ToHex(kb, 32));
    }
    for (uint32_t set = 0; set < 2; ++set) {
      ASSERT_EQ(GOSTR3410_2001_VKO(par, GOSTR3411_94_GetPar(set), ukm, 8, a.d, &b.Q, ka), 0);
      ASSERT_EQ(GOSTR3410_2001_VKO(par, GOSTR3411_94_GetPar(set), ukm, 8, b.d, &a.Q, kb), 0);
      EXPECT_EQ(ToHex(ka, 32), ToHex(kb, 32));
    }
    uint8_t h[24] = {1, 2, 3}, ga[64], gb[64];
    ASSERT_EQ(GOSTR3410_2012_256_KEG(par, a.d, &b.Q, h, 24, ga), 0);
    ASSERT_EQ(GOSTR3410_2012_256_KEG(par, b.d, &a.Q, h, 24, gb), 0);
    EXPECT_EQ(ToHex(ga, 64), ToHex(gb, 64));
  }
  for (int i = 0; i < 4; ++i) {
    const DeccPar *par = GOSTR3410_2012_512_GetPar(i);
    ASSERT_NE(par, nullptr);
    SCOPED_TRACE(par->name);
    Pair512 a = NewPair(par), b = NewPair(par);
    uint8_t ka[64], kb[64];
    ASSERT_EQ(GOSTR3410_2012_512_VKO_256(par, ukm, 16, a.d, &b.Q, ka), 0);
    ASSERT_EQ(GOSTR3410_2012_512_VKO_256(par, ukm, 16, b.d, &a.Q, kb), 0);
    EXPECT_EQ(ToHex(ka, 32), ToHex(kb, 32));
    ASSERT_EQ(GOSTR3410_2012_512_VKO_512(par, ukm, 16, a.d, &b.Q, ka), 0);
    ASSERT_EQ(GOSTR3410_2012_512_VKO_512(par, ukm, 16, b.d, &a.Q, kb), 0);
    EXPECT_EQ(ToHex(ka, 64), ToHex(kb, 64));
    // The point function with the same UKM: both hashes are of its X || Y.
    MpNumber u[DEC_DIGITS] = {};
    for (int k = 0; k < 16; ++k) u[k / 4] |= uint32_t{ukm[k]} << (8 * (k % 4));
    DepPoint K;
    ASSERT_EQ(GOSTR3410_2012_512_VKO_point(par, u, a.d, &b.Q, &K), 0);
    uint8_t xy[128], h256[32], h512[64];
    GOSTR3410_2012_512_UnloadPublicKeyValue(&K, xy);
    GOSTR3411_2012_256_Transform(xy, 128, h256);
    GOSTR3411_2012_512_Transform(xy, 128, h512);
    EXPECT_EQ(ToHex(h512, 64), ToHex(ka, 64));
    ASSERT_EQ(GOSTR3410_2012_512_VKO_256(par, ukm, 16, a.d, &b.Q, kb), 0);
    EXPECT_EQ(ToHex(h256, 32), ToHex(kb, 32));
    uint8_t h[16] = {0, 1}, ga[64], gb[64];
    ASSERT_EQ(GOSTR3410_2012_512_KEG(par, a.d, &b.Q, h, 16, ga), 0);
    ASSERT_EQ(GOSTR3410_2012_512_KEG(par, b.d, &a.Q, h, 16, gb), 0);
    EXPECT_EQ(ToHex(ga, 64), ToHex(gb, 64));
  }
}

// nettle's gostdsa_vko computes the agreed point X || Y (little-endian coordinates) on the curves
// it has (CryptoPro-A = gc256b, TC 26 512-bit A = gc512a). Our VKO must be its hash, and the
// KEG its KDF_TREE, rebuilt on nettle's HMAC.
struct NettleParty {
  const ecc_curve *curve;
  uint32_t bytes;
};

void ToMpz(mpz_t z, const uint8_t *le, size_t n) { mpz_import(z, n, -1, 1, 0, 0, le); }

Bytes NettlePoint(const NettleParty &np, const uint8_t *priv_le, const uint8_t *pub_le,
                  const uint8_t *ukm_le, size_t ukm_len) {
  mpz_t d, x, y;
  mpz_inits(d, x, y, nullptr);
  ToMpz(d, priv_le, np.bytes);
  ToMpz(x, pub_le, np.bytes);
  ToMpz(y, pub_le + np.bytes, np.bytes);
  ecc_scalar key;
  ecc_point pub;
  ecc_scalar_init(&key, np.curve);
  ecc_point_init(&pub, np.curve);
  EXPECT_EQ(ecc_scalar_set(&key, d), 1);
  EXPECT_EQ(ecc_point_set(&pub, x, y), 1);
  Bytes out(2 * np.bytes);
  gostdsa_vko(&key, &pub, ukm_len, ukm_le, out.data());
  ecc_scalar_clear(&key);
  ecc_point_clear(&pub);
  mpz_clears(d, x, y, nullptr);
  return out;
}

TEST(Vko, AgreesWithNettle) {
  const EccPar *cpa = nullptr;
  ASSERT_EQ(GOSTR3410_2001_FindParByDerOid(OID_GostR3410_2001_CryptoPro_A_ParamSet, 9, &cpa), 0);
  const NettleParty n256{nettle_get_gost_gc256b(), 32};
  for (int round = 0; round < 4; ++round) {
    Pair256 a = NewPair(cpa), b = NewPair(cpa);
    uint8_t da[32], qb[64], ukm[8];
    TestRandom(ukm, 8);
    GOSTR3410_2001_UnloadPrivateKeyValue(a.d, da);
    GOSTR3410_2001_UnloadPublicKeyValue(&b.Q, qb);
    const Bytes xy = NettlePoint(n256, da, qb, ukm, 8);
    uint8_t ours[32], want[32];
    // GOST R 34.10-2001 VKO: GOST R 34.11-94 with the CryptoPro set.
    ASSERT_EQ(GOSTR3410_2001_VKO(cpa, GOSTR3411_94_GetPar(1), ukm, 8, a.d, &b.Q, ours), 0);
    gosthash94cp_ctx h94;
    gosthash94cp_init(&h94);
    gosthash94cp_update(&h94, 64, xy.data());
    gosthash94cp_digest(&h94, 32, want);
    EXPECT_EQ(ToHex(ours, 32), ToHex(want, 32));
    // GOST R 34.10-2012 VKO: Streebog-256.
    ASSERT_EQ(GOSTR3410_2012_256_VKO_256(cpa, ukm, 8, a.d, &b.Q, ours), 0);
    EXPECT_EQ(ToHex(ours, 32), ToHex(NettleStreebog(32, xy)));
    // KEG: UKM = h[0..15] big-endian, then KDF_TREE(K, "kdf tree", h[16..23], R = 1, L = 64).
    uint8_t h[24];
    TestRandom(h, 24);
    uint8_t ukm_le[16];
    for (int i = 0; i < 16; ++i) ukm_le[i] = h[15 - i];
    const Bytes kxy = NettlePoint(n256, da, qb, ukm_le, 16);
    const Bytes kexp = NettleStreebog(32, kxy);
    uint8_t keg[64];
    Bytes want_keg;
    for (uint8_t i = 1; i <= 2; ++i) {
      hmac_streebog256_ctx m;
      hmac_streebog256_set_key(&m, 32, kexp.data());
      const uint8_t head[1] = {i}, mid[1] = {0}, tail[2] = {2, 0};
      hmac_streebog256_update(&m, 1, head);
      hmac_streebog256_update(&m, 8, reinterpret_cast<const uint8_t *>("kdf tree"));
      hmac_streebog256_update(&m, 1, mid);
      hmac_streebog256_update(&m, 8, h + 16);
      hmac_streebog256_update(&m, 2, tail);
      uint8_t blk[32];
      hmac_streebog256_digest(&m, 32, blk);
      want_keg.insert(want_keg.end(), blk, blk + 32);
    }
    ASSERT_EQ(GOSTR3410_2012_256_KEG(cpa, a.d, &b.Q, h, 24, keg), 0);
    EXPECT_EQ(ToHex(keg, 64), ToHex(want_keg.data(), 64));
  }
  const DeccPar *p512 = GOSTR3410_2012_512_GetPar(1);
  ASSERT_STREQ(p512->oid, "1.2.643.7.1.2.1.2.1");
  const NettleParty n512{nettle_get_gost_gc512a(), 64};
  for (int round = 0; round < 2; ++round) {
    Pair512 a = NewPair(p512), b = NewPair(p512);
    uint8_t da[64], qb[128], ukm[16];
    TestRandom(ukm, 16);
    GOSTR3410_2012_512_UnloadPrivateKeyValue(a.d, da);
    GOSTR3410_2012_512_UnloadPublicKeyValue(&b.Q, qb);
    const Bytes xy = NettlePoint(n512, da, qb, ukm, 16);
    uint8_t ours[64];
    ASSERT_EQ(GOSTR3410_2012_512_VKO_512(p512, ukm, 16, a.d, &b.Q, ours), 0);
    EXPECT_EQ(ToHex(ours, 64), ToHex(NettleStreebog(64, xy)));
  }
}

// Modular square root for p = 3 mod 4: y = rhs^((p + 1) / 4).
template <class Par>
bool PointWithX(const Par *par, uint32_t xval, vorn::core::PointOf<Par> *P) {
  constexpr uint32_t D = vorn::core::CurveTraits<Par>::kDigits;
  MpNumber x[D] = {}, rhs[D], t[D], e[D], y[D], one[D] = {1};
  x[0] = xval;
  mpModMult(t, x, x, par->p, D);
  mpModAdd(t, t, par->a, par->p, D);
  mpModMult(t, t, x, par->p, D);
  mpModAdd(rhs, t, par->b, par->p, D);
  mpAdd(e, par->p, one, D);
  mpShiftRight(e, e, 2, D);
  mpModExp(y, rhs, e, par->p, D);
  mpModMult(t, y, y, par->p, D);
  if (mpEqual(t, rhs, D) != 1) return false;
  std::memcpy(P->x, x, sizeof x);
  std::memcpy(P->y, y, sizeof y);
  return true;
}

// The first curve point (x, y), x = 1, 2, ..., 199, whose q-th multiple is not the point at
// infinity: a point outside the subgroup of order q, on the cofactor-4 curves.
template <class Par>
bool PointOutsideSubgroup(const Par *par, vorn::core::PointOf<Par> *P) {
  using C = vorn::core::CurveTraits<Par>;
  for (uint32_t x = 1; x < 200; ++x) {
    if (!PointWithX(par, x, P)) continue;
    vorn::core::PointOf<Par> t;
    C::mult(&t, P, par->q, par);
    if (C::is_zero(&t) != 1) return true;
  }
  return false;
}

// Refusals: a zero UKM, a shared point at infinity, UKM lengths out of range, short KEG input, and
// KEG with a point on the curve but outside the subgroup of order q (cofactor-4 curves).
TEST(Vko, Refusals) {
  const EccPar *par256 = nullptr;
  ASSERT_EQ(GOSTR3410_2012_256_FindParByDottedOid("1.2.643.7.1.2.1.1.1", &par256), 0);
  const DeccPar *par512 = nullptr;
  ASSERT_EQ(GOSTR3410_2012_512_FindParByDottedOid("1.2.643.7.1.2.1.2.3", &par512), 0);
  Pair256 a = NewPair(par256), b = NewPair(par256);
  Pair512 c = NewPair(par512), e = NewPair(par512);
  const uint8_t zero[64] = {}, ukm[65] = {1, 2, 3};
  uint8_t out[64];
  memset(out, 0xEE, sizeof out);
  EpPoint inf = {};
  DepPoint inf512 = {};
  MpNumber zero_d[DEC_DIGITS] = {};
  struct Case {
    const char *what;
    int32_t got;
  } cases[] = {
      {"2012-256 zero UKM", GOSTR3410_2012_256_VKO_256(par256, zero, 8, a.d, &b.Q, out)},
      {"2001 empty UKM",
       GOSTR3410_2001_VKO(par256, GOSTR3411_94_GetPar(1), ukm, 0, a.d, &b.Q, out)},
      {"2001 zero UKM",
       GOSTR3410_2001_VKO(par256, GOSTR3411_94_GetPar(1), zero, 8, a.d, &b.Q, out)},
      {"512 zero UKM", GOSTR3410_2012_512_VKO_512(par512, zero, 16, c.d, &e.Q, out)},
      {"2012-256 peer at infinity", GOSTR3410_2012_256_VKO_256(par256, ukm, 8, a.d, &inf, out)},
      {"2012-256 zero private key", GOSTR3410_2012_256_VKO_256(par256, ukm, 8, zero_d, &b.Q, out)},
      {"512 peer at infinity", GOSTR3410_2012_512_VKO_256(par512, ukm, 16, c.d, &inf512, out)},
      {"2012-256 UKM of 33", GOSTR3410_2012_256_VKO_256(par256, ukm, 33, a.d, &b.Q, out)},
      {"2012-256 UKM of 0", GOSTR3410_2012_256_VKO_256(par256, ukm, 0, a.d, &b.Q, out)},
      {"512 UKM of 65", GOSTR3410_2012_512_VKO_256(par512, ukm, 65, c.d, &e.Q, out)},
      {"512 UKM of 0", GOSTR3410_2012_512_VKO_512(par512, ukm, 0, c.d, &e.Q, out)},
      {"2001 null hash set", GOSTR3410_2001_VKO(par256, nullptr, ukm, 8, a.d, &b.Q, out)},
      {"KEG-256 h of 23", GOSTR3410_2012_256_KEG(par256, a.d, &b.Q, ukm, 23, out)},
      {"KEG-512 h of 15", GOSTR3410_2012_512_KEG(par512, c.d, &e.Q, ukm, 15, out)},
      {"KEG-256 peer at infinity", GOSTR3410_2012_256_KEG(par256, a.d, &inf, ukm, 24, out)},
  };
  for (const Case &k : cases) EXPECT_EQ(k.got, -1) << k.what;
  for (uint8_t x : out) ASSERT_EQ(x, 0xEE);

  // A curve point outside the subgroup: KEG refuses it, on both cofactor-4 curves.
  EpPoint off;
  ASSERT_TRUE(PointOutsideSubgroup(par256, &off));
  EXPECT_EQ(GOSTR3410_2012_256_KEG(par256, a.d, &off, ukm, 24, out), -1);
  DepPoint off512;
  ASSERT_TRUE(PointOutsideSubgroup(par512, &off512));
  EXPECT_EQ(GOSTR3410_2012_512_KEG(par512, c.d, &off512, ukm, 16, out), -1);

  // KEG maps a zero UKM to 1, the 512-bit one as the 256-bit one.
  uint8_t h0[24] = {}, h1[24] = {}, o0[64], o1[64];
  h1[15] = 1;
  ASSERT_EQ(GOSTR3410_2012_256_KEG(par256, a.d, &b.Q, h0, 24, o0), 0);
  ASSERT_EQ(GOSTR3410_2012_256_KEG(par256, a.d, &b.Q, h1, 24, o1), 0);
  EXPECT_EQ(ToHex(o0, 64), ToHex(o1, 64));
  ASSERT_EQ(GOSTR3410_2012_512_KEG(par512, c.d, &e.Q, h0, 16, o0), 0);
  ASSERT_EQ(GOSTR3410_2012_512_KEG(par512, c.d, &e.Q, h1, 16, o1), 0);
  EXPECT_EQ(ToHex(o0, 64), ToHex(o1, 64));
}

// Every VKO function checks the other party's key before it meets the private key: a point off
// the curve, the point at infinity and, on the cofactor-4 curves, a curve point outside the
// subgroup of order q are refused with -1 and the output left alone.
TEST(Vko, RefusesPublicKeysThatFailTheCheck) {
  const EccPar *par256 = nullptr;
  ASSERT_EQ(GOSTR3410_2012_256_FindParByDottedOid("1.2.643.7.1.2.1.1.1", &par256), 0);
  const DeccPar *par512 = nullptr;
  ASSERT_EQ(GOSTR3410_2012_512_FindParByDottedOid("1.2.643.7.1.2.1.2.3", &par512), 0);
  const EccPar *cpa = nullptr;
  ASSERT_EQ(GOSTR3410_2001_FindParByDerOid(OID_GostR3410_2001_CryptoPro_A_ParamSet, 9, &cpa), 0);
  Pair256 a = NewPair(par256), b = NewPair(par256), c = NewPair(cpa), e = NewPair(cpa);
  Pair512 f = NewPair(par512), g = NewPair(par512);
  // Off the curve: a genuine key with y changed; outside the subgroup: a curve point whose q-th
  // multiple is not the point at infinity.
  EpPoint off256 = b.Q, offa = e.Q, sub256 = {}, inf256 = {};
  off256.y[0] ^= 1;
  offa.y[0] ^= 1;
  DepPoint off512 = g.Q, sub512 = {}, inf512 = {};
  off512.y[0] ^= 1;
  ASSERT_TRUE(PointOutsideSubgroup(par256, &sub256));
  ASSERT_TRUE(PointOutsideSubgroup(par512, &sub512));
  const uint8_t ukm[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  const MpNumber ukm_number[DEC_DIGITS] = {0x04030201};
  const GOSTR3411_94_PAR *h94 = GOSTR3411_94_GetPar(1);
  struct Peer256 {
    const char *what;
    const EccPar *par;
    const MpNumber *d;
    const EpPoint *Q;
  } peers256[] = {{"off the curve", par256, a.d, &off256},
                  {"off CryptoPro-A", cpa, c.d, &offa},
                  {"outside the subgroup", par256, a.d, &sub256},
                  {"at infinity", par256, a.d, &inf256}};
  for (const Peer256 &p : peers256) {
    SCOPED_TRACE(p.what);
    uint8_t out[32];
    memset(out, 0xEE, sizeof out);
    EpPoint K;
    memset(&K, 0xEE, sizeof K);
    const EpPoint untouched = K;
    EXPECT_EQ(GOSTR3410_2012_256_VKO_256(p.par, ukm, 8, p.d, p.Q, out), -1);
    EXPECT_EQ(GOSTR3410_2001_VKO(p.par, h94, ukm, 8, p.d, p.Q, out), -1);
    EXPECT_EQ(GOSTR3410_2012_256_KEG(p.par, p.d, p.Q, ukm, 24, out), -1);
    EXPECT_EQ(GOSTR3410_2001_VKO_point(p.par, ukm_number, p.d, p.Q, &K), -1);
    for (uint8_t x : out) ASSERT_EQ(x, 0xEE);
    EXPECT_EQ(memcmp(&K, &untouched, sizeof K), 0);
  }
  struct Peer512 {
    const char *what;
    const DepPoint *Q;
  } peers512[] = {
      {"off the curve", &off512}, {"outside the subgroup", &sub512}, {"at infinity", &inf512}};
  for (const Peer512 &p : peers512) {
    SCOPED_TRACE(std::string("512-bit, ") + p.what);
    uint8_t out[64];
    memset(out, 0xEE, sizeof out);
    DepPoint K;
    memset(&K, 0xEE, sizeof K);
    const DepPoint untouched = K;
    EXPECT_EQ(GOSTR3410_2012_512_VKO_256(par512, ukm, 16, f.d, p.Q, out), -1);
    EXPECT_EQ(GOSTR3410_2012_512_VKO_512(par512, ukm, 16, f.d, p.Q, out), -1);
    EXPECT_EQ(GOSTR3410_2012_512_KEG(par512, f.d, p.Q, ukm, 16, out), -1);
    EXPECT_EQ(GOSTR3410_2012_512_VKO_point(par512, ukm_number, f.d, p.Q, &K), -1);
    for (uint8_t x : out) ASSERT_EQ(x, 0xEE);
    EXPECT_EQ(memcmp(&K, &untouched, sizeof K), 0);
  }
  // The same keys, unchanged, agree.
  uint8_t out[64];
  EXPECT_EQ(GOSTR3410_2012_256_VKO_256(par256, ukm, 8, a.d, &b.Q, out), 0);
  EXPECT_EQ(GOSTR3410_2001_VKO(cpa, h94, ukm, 8, c.d, &e.Q, out), 0);
  EXPECT_EQ(GOSTR3410_2012_512_VKO_512(par512, ukm, 16, f.d, &g.Q, out), 0);
}

}  // namespace
