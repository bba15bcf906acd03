// Parameter sets and point arithmetic: look-ups, group order, the addition rules, and the fast
// scalar multiplications cross-checked against libgcrypt's point arithmetic and against plain
// double-and-add on affine points.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/curve_traits.h"
#include "tests/core/gcrypt_reference.h"
#include "tests/core/test_util.h"

namespace {

using vorn::core::CurveTraits;
using vorn::core::PointOf;
using vorn::test::on_curve;
using vorn::test::random_below;
using vorn::test::random_digits;

// The reference path: right-to-left double-and-add with the affine addition.
template <class Par>
PointOf<Par> ref_mult(const PointOf<Par> &P, const MpNumber *k, const Par *par) {
  using F = CurveTraits<Par>;
  // R starts all zero, the value the checks below treat as infinity (adding Z{} to G gives G
  // back), and T starts at P; t is a scratch point so that no call has its result as an operand,
  // which keeps this path apart from the aliasing that check_aliasing tests.
  typename F::Point R{}, T = P, t;
  // Scans every bit of all kDigits 32-bit digits, least significant digit first, so unreduced
  // scalars above q are handled too; bit 37, for example, is bit 5 of k[1].
  for (uint32_t bit = 0; bit < 32 * F::kDigits; bit++) {
    if ((k[bit / 32] >> (bit % 32)) & 1) {
      F::add(&t, &R, &T, par);
      R = t;
    }
    // Doubling goes through add with both operands equal; after step bit, T holds 2^(bit+1) * P,
    // so the next set bit adds the right multiple.
    F::add(&t, &T, &T, par);
    T = t;
  }
  return R;
}

// k * P and P + Q by libgcrypt.
template <class Par>
PointOf<Par> independent_mult(const Par *par, const PointOf<Par> &P, const MpNumber *k) {
  // A fresh libgcrypt curve is built from the set on each call, so no state carries from one
  // comparison to the next.
  vorn::test::GcryptCurve<Par, CurveTraits<Par>::kDigits> curve(par);
  PointOf<Par> R{};
  // R is zero-initialized before mul fills its x and y, so every byte is defined for the byte-wise
  // comparisons.
  curve.mul(R.x, R.y, k, P.x, P.y);
  return R;
}
template <class Par>
PointOf<Par> independent_add(const Par *par, const PointOf<Par> &P, const PointOf<Par> &Q) {
  vorn::test::GcryptCurve<Par, CurveTraits<Par>::kDigits> curve(par);
  PointOf<Par> R{};
  curve.add(R.x, R.y, P.x, P.y, Q.x, Q.y);
  return R;
}

template <class Par>
PointOf<Par> base(const Par *par) {
  // G{} zeroes the whole point before the generator's coordinates are copied in, so memcmp against
  // it compares defined bytes.
  PointOf<Par> G{};
  memcpy(G.x, par->x, sizeof G.x);
  memcpy(G.y, par->y, sizeof G.y);
  return G;
}

template <class Par>
void check_group_rules() {
  using F = CurveTraits<Par>;
  constexpr uint32_t D = F::kDigits;
  // Runs over every built-in set by index; SCOPED_TRACE tags each failure with that index.
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const Par *par = F::get_par(i);
    ASSERT_NE(par, nullptr);
    auto G = base(par);
    typename F::Point R, Z{}, twoG, negG = G;
    EXPECT_TRUE(on_curve(par, G));
    // Cofactor m/q: 4 for the twisted Edwards sets, 1 otherwise.
    MpNumber cof[D], rem[D];
    // Divides the curve order m by the subgroup order q; a zero remainder means q divides m
    // exactly.
    mpDivide(cof, rem, par->m, D, par->q, D);
    EXPECT_EQ(mpIsZero(rem, D), 1);
    // Index 6 of the 256-bit table and index 3 of the 512-bit table are the only sets expected to
    // have cofactor 4; LookupsByEveryIdentifier maps them to TC 26 paramSetA and paramSetC.
    bool edwards = (D == EC_DIGITS && i == 6) || (D == DEC_DIGITS && i == 3);
    EXPECT_EQ(mpShortCmp(cof, edwards ? 4 : 1, D), 0);
    // q*G is infinity and (q+1)*G = G, on the fast path and on the reference path.
    EXPECT_EQ(F::mult(&R, &G, par->q, par), 0);
    EXPECT_EQ(F::is_zero(&R), 1);
    auto ref = ref_mult(G, par->q, par);
    EXPECT_EQ(F::is_zero(&ref), 1);
    MpNumber q1[D];
    // q1 = q + 1; since q*G is infinity, (q+1)*G must give back G byte for byte, in the same form
    // as the stored generator.
    mpShortAdd(q1, par->q, 1, D);
    F::mult(&R, &G, q1, par);
    EXPECT_EQ(memcmp(&R, &G, sizeof R), 0);
    // P + (-P), P + 0, 0 + P, 0*P, k*0, P - P, P - 0.
    mpSubtract(negG.y, par->p, G.y, D);
    F::add(&R, &G, &negG, par);
    EXPECT_EQ(F::is_zero(&R), 1);
    F::add(&R, &G, &Z, par);
    EXPECT_EQ(memcmp(&R, &G, sizeof R), 0);
    F::add(&R, &Z, &G, par);
    EXPECT_EQ(memcmp(&R, &G, sizeof R), 0);
    // Only the lowest digit of two is set, making its value 2; every digit of zero is 0.
    MpNumber zero[D] = {}, two[D] = {2};
    F::mult(&R, &G, zero, par);
    EXPECT_EQ(F::is_zero(&R), 1);
    F::mult(&R, &Z, two, par);
    EXPECT_EQ(F::is_zero(&R), 1);
    F::subtract(&R, &G, &G, par);
    EXPECT_EQ(F::is_zero(&R), 1);
    F::subtract(&R, &G, &Z, par);
    EXPECT_EQ(memcmp(&R, &G, sizeof R), 0);
    // Doubling through the addition equals 2*G, and libgcrypt's 2*G and G + 2*G.
    F::add(&twoG, &G, &G, par);
    F::mult(&R, &G, two, par);
    EXPECT_EQ(memcmp(&R, &twoG, sizeof R), 0);
    EXPECT_TRUE(on_curve(par, twoG));
    auto gcrypt_twoG = independent_add(par, G, G);
    EXPECT_EQ(memcmp(&twoG, &gcrypt_twoG, sizeof R), 0) << "libgcrypt 2G";
    F::add(&R, &G, &twoG, par);
    // 3G is built from libgcrypt's own 2G, so this comparison does not lean on the fast path's
    // doubling.
    auto gcrypt_threeG = independent_add(par, G, gcrypt_twoG);
    EXPECT_EQ(memcmp(&R, &gcrypt_threeG, sizeof R), 0) << "libgcrypt 3G";
    auto gcrypt_qG = independent_mult(par, G, par->q);
    EXPECT_EQ(F::is_zero(&gcrypt_qG), 1) << "libgcrypt qG";
  }
}

// The same checks for the 256-bit and the 512-bit parameter tables.
TEST(Curves, GroupRulesOfEveryBuiltInSet256) { check_group_rules<EccPar>(); }
TEST(Curves, GroupRulesOfEveryBuiltInSet512) { check_group_rules<DeccPar>(); }

// The constant-time paths (epMult on any point, the fixed-base table inside key generation) and
// the Jacobian functions against the reference path on random scalars.
template <class Par>
void cross_check(int rounds) {
  using F = CurveTraits<Par>;
  constexpr uint32_t D = F::kDigits;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const Par *par = F::get_par(i);
    auto G = base(par);
    for (int n = 0; n < rounds; n++) {
      MpNumber k[D], k2[D];
      // Two independent scalars per round, drawn with random_below against q.
      random_below(k, par->q, D);
      random_below(k2, par->q, D);
      // The reference is first checked against libgcrypt, so a later mismatch points at the fast
      // path rather than at ref_mult.
      auto want = ref_mult(G, k, par);
      auto gcrypt_want = independent_mult(par, G, k);
      EXPECT_EQ(memcmp(&want, &gcrypt_want, sizeof want), 0) << "reference against libgcrypt";
      typename F::Point R, P;
      F::mult(&R, &G, k, par);
      EXPECT_EQ(memcmp(&R, &gcrypt_want, sizeof R), 0) << "mult of G";
      // A point other than G, and an unreduced scalar (k + q) with its top digit used.
      P = ref_mult(G, k2, par);
      MpNumber big[D];
      random_digits(big, D);
      // big has all D digits random except the top bit of its top digit, so read as two's
      // complement it is positive and usually above q.
      big[D - 1] &= 0x7FFFFFFF;
      auto want2 = ref_mult(P, big, par);
      auto gcrypt_want2 = independent_mult(par, P, big);
      EXPECT_EQ(memcmp(&want2, &gcrypt_want2, sizeof want2), 0) << "reference against libgcrypt";
      F::mult(&R, &P, big, par);
      EXPECT_EQ(memcmp(&R, &gcrypt_want2, sizeof R), 0) << "mult of another point";
      // A scalar with its top bit set counts as its two's-complement absolute value.
      MpNumber neg[D];
      // neg = 2^(32D) - big; for a nonzero big below 2^(32D-1), neg has its top bit set and must
      // give the same product as big.
      mpChs(neg, big, D);
      F::mult(&R, &P, neg, par);
      EXPECT_EQ(memcmp(&R, &want2, sizeof R), 0) << "negative scalar";
      // True when a + 3 equals p, that is a = -3 mod p, the condition the Jacobian formulas need.
      bool a_minus3 = [&] {
        MpNumber t[D];
        mpShortAdd(t, par->a, 3, D);
        return mpEqual(t, par->p, D) == 1;
      }();
      if (a_minus3) {
        F::mult_j(&R, &G, k, par);
        EXPECT_EQ(memcmp(&R, &want, sizeof R), 0) << "Jacobian path";
        // mult_pp takes no point; its result is compared with want, which is k*G.
        F::mult_pp(&R, k, par);
        EXPECT_EQ(memcmp(&R, &want, sizeof R), 0) << "radix-16 fixed-base path";
      }
    }
    // The tables hold 16^i * G.
    MpNumber sixteen[D] = {1};
    for (int t = 0; t < 3; t++) {
      auto want = independent_mult(par, G, sixteen);
      EXPECT_EQ(memcmp(&par->table[t], &want, sizeof want), 0);
      mpShiftLeft(sixteen, sixteen, 4, D);
    }
  }
}

// Four random rounds per 256-bit set; the 512-bit variant runs one.
TEST(Curves, FastPathsMatchReference256) { cross_check<EccPar>(4); }

// Scalars near powers of two around the top of q make the signed-window fixed-base method meet
// its exceptional additions (the running sum equal to the table point or its negative); the
// public key must still be exact.
template <class Par>
void fixed_base_edges() {
  using F = CurveTraits<Par>;
  constexpr uint32_t D = F::kDigits;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const Par *par = F::get_par(i);
    auto G = base(par);
    // Example: for a 256-bit q, j runs from 253 to 257, so 2^j lies just below and just above q;
    // the second bound keeps 2^j below 2^(32(D-1)).
    uint32_t bits = mpBitLength(par->q, D);
    for (uint32_t j = bits - 3; j <= bits + 1 && j < 32 * (D - 1); j++) {
      MpNumber pow2[D] = {}, k[D], nk[D];
      mpSetBit(pow2, D, j, 1);
      // For j below the bit length of q, k is 2^j itself; above it, the reduction leaves 2^j minus
      // a multiple of q, and nk = q - k is its negative modulo q.
      mpModulo(k, pow2, D, par->q, D);
      mpSubtract(nk, par->q, k, D);
      for (const MpNumber *s :
           {static_cast<const MpNumber *>(k), static_cast<const MpNumber *>(nk)}) {
        typename F::Point R{};
        // The digit count picks the 256-bit or the 512-bit key generation at compile time.
        if constexpr (D == EC_DIGITS)
          GOSTR3410_2012_256_GeneratePublicKey(par, s, &R);
        else
          GOSTR3410_2012_512_GeneratePublicKey(par, s, &R);
        typename F::Point want{};
        F::mult(&want, &G, s,
                par);  // the complete variable-base path, checked against the reference above
        EXPECT_EQ(memcmp(&R, &want, sizeof R), 0) << j;
      }
    }
  }
}

TEST(Curves, FixedBaseExceptionalCases) {
  fixed_base_edges<EccPar>();
  fixed_base_edges<DeccPar>();
}
TEST(Curves, FastPathsMatchReference512) { cross_check<DeccPar>(1); }

TEST(Curves, LookupsByIdentifier) {
  const EccPar *par = nullptr;
  // A DER lookup is expected to return 0 and set par on a match; 11 and 9 are the byte lengths of
  // the TC 26 and CryptoPro identifiers.
  EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(OID_tc26_gost_3410_2012_256_paramSetB, 11, &par), 0);
  EXPECT_EQ(par, &tc26_ecc_par[1]);
  EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(OID_GostR3410_2001_CryptoPro_XchA_ParamSet, 9, &par),
            0);
  EXPECT_EQ(par, &tc26_ecc_par[4]);
  EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(OID_GostR3410_2001_CryptoPro_XchB_ParamSet, 9, &par),
            0);
  EXPECT_EQ(par, &tc26_ecc_par[5]);
  EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(OID_tc26_gost_3410_2012_256_paramSetD, 11, &par), 0);
  EXPECT_EQ(par, &tc26_ecc_par[3]);
  // The 2001 lookup also accepts a TC 26 identifier, here paramSetA, giving entry 6.
  EXPECT_EQ(GOSTR3410_2001_FindParByDerOid(OID_tc26_gost_3410_2012_256_paramSetA, 11, &par), 0);
  EXPECT_EQ(par, &tc26_ecc_par[6]);
  // One octet more or less.
  uint8_t longer[12];
  memcpy(longer, OID_tc26_gost_3410_2012_256_paramSetA, 11);
  longer[11] = 0;
  // A failed lookup returns -1 and resets par to null.
  EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(longer, 12, &par), -1);
  EXPECT_EQ(par, nullptr);
  EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(OID_tc26_gost_3410_2012_256_paramSetA, 10, &par),
            -1);
  EXPECT_EQ(GOSTR3410_2012_256_FindParByDottedOid("1.2.643.2.2.35.2", &par), 0);
  EXPECT_EQ(par, &tc26_ecc_par[2]);
  EXPECT_EQ(GOSTR3410_2012_256_FindParByOidName("id-GostR3410-2001-TestParamSet", &par), 0);
  EXPECT_EQ(par, &tc26_ecc_par[0]);
  // Names must match exactly; a trailing space is enough to fail.
  EXPECT_EQ(GOSTR3410_2012_256_FindParByOidName("id-GostR3410-2001-TestParamSet ", &par), -1);
  // Index 7 is past the end of the 256-bit table, which holds indices 0 to 6.
  EXPECT_EQ(GOSTR3410_2012_256_GetPar(7), nullptr);
  // The default of each table is its entry 1.
  EXPECT_EQ(GOSTR3410_2012_256_GetDefaultPar(), &tc26_ecc_par[1]);
  EXPECT_EQ(GOSTR3410_2001_GetPar(0), &tc26_ecc_par[0]);

  const DeccPar *dp = nullptr;
  EXPECT_EQ(GOSTR3410_2012_512_FindParByDerOid(OID_tc26_gost_3410_2012_512_paramSetC, 11, &dp), 0);
  EXPECT_EQ(dp, &tc26_decc_par[3]);
  EXPECT_EQ(GOSTR3410_2012_512_FindParByDottedOid("1.2.643.7.1.2.1.2.0", &dp), 0);
  EXPECT_EQ(dp, &tc26_decc_par[0]);
  EXPECT_EQ(GOSTR3410_2012_512_FindParByOidName("id-tc26-gost-3410-2012-512-paramSetB", &dp), 0);
  EXPECT_EQ(dp, &tc26_decc_par[2]);
  EXPECT_EQ(GOSTR3410_2012_512_FindParByDerOid(OID_tc26_gost_3410_2012_256_paramSetA, 11, &dp), -1);
  EXPECT_EQ(dp, nullptr);
  EXPECT_EQ(GOSTR3410_2012_512_GetPar(4), nullptr);
  EXPECT_EQ(GOSTR3410_2012_512_GetDefaultPar(), &tc26_decc_par[1]);
}

// Every CryptoPro and TC 26 identifier, in its three forms, finds its set; a TC 26 identifier
// shared by a signature and an exchange set finds the signature set.
TEST(Curves, LookupsByEveryIdentifier) {
  // One identifier in three forms, the DER bytes with their length, the dotted text and the name,
  // with entry the table index all three must find.
  struct Row {
    const uint8_t *der;
    uint32_t der_len;
    const char *dotted, *name;
    int entry;
  };
  const Row rows256[] = {
      {OID_tc26_gost_3410_2012_256_paramSetTest, 11, "1.2.643.7.1.2.1.1.0",
       "id-tc26-gost-3410-2012-256-paramSetTest", 0},
      {OID_tc26_gost_3410_2012_256_paramSetA, 11, "1.2.643.7.1.2.1.1.1",
       "id-tc26-gost-3410-2012-256-paramSetA", 6},
      {OID_tc26_gost_3410_2012_256_paramSetB, 11, "1.2.643.7.1.2.1.1.2",
       "id-tc26-gost-3410-2012-256-paramSetB", 1},
      {OID_tc26_gost_3410_2012_256_paramSetC, 11, "1.2.643.7.1.2.1.1.3",
       "id-tc26-gost-3410-2012-256-paramSetC", 2},
      {OID_tc26_gost_3410_2012_256_paramSetD, 11, "1.2.643.7.1.2.1.1.4",
       "id-tc26-gost-3410-2012-256-paramSetD", 3},
      {OID_GostR3410_2001_TestParamSet, 9, "1.2.643.2.2.35.0", "id-GostR3410-2001-TestParamSet", 0},
      {OID_GostR3410_2001_CryptoPro_A_ParamSet, 9, "1.2.643.2.2.35.1",
       "id-GostR3410-2001-CryptoPro-A-ParamSet", 1},
      {OID_GostR3410_2001_CryptoPro_B_ParamSet, 9, "1.2.643.2.2.35.2",
       "id-GostR3410-2001-CryptoPro-B-ParamSet", 2},
      {OID_GostR3410_2001_CryptoPro_C_ParamSet, 9, "1.2.643.2.2.35.3",
       "id-GostR3410-2001-CryptoPro-C-ParamSet", 3},
      {OID_GostR3410_2001_CryptoPro_XchA_ParamSet, 9, "1.2.643.2.2.36.0",
       "id-GostR3410-2001-CryptoPro-XchA-ParamSet", 4},
      {OID_GostR3410_2001_CryptoPro_XchB_ParamSet, 9, "1.2.643.2.2.36.1",
       "id-GostR3410-2001-CryptoPro-XchB-ParamSet", 5},
  };
  for (const Row &r : rows256) {
    SCOPED_TRACE(r.name);
    const EccPar *par = nullptr;
    EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(r.der, r.der_len, &par), 0);
    EXPECT_EQ(par, &tc26_ecc_par[r.entry]);
    // par is reset before each lookup, so a match cannot be left over from the previous call.
    par = nullptr;
    EXPECT_EQ(GOSTR3410_2001_FindParByDerOid(r.der, r.der_len, &par), 0);
    EXPECT_EQ(par, &tc26_ecc_par[r.entry]);
    par = nullptr;
    EXPECT_EQ(GOSTR3410_2012_256_FindParByDottedOid(r.dotted, &par), 0);
    EXPECT_EQ(par, &tc26_ecc_par[r.entry]);
    par = nullptr;
    EXPECT_EQ(GOSTR3410_2012_256_FindParByOidName(r.name, &par), 0);
    EXPECT_EQ(par, &tc26_ecc_par[r.entry]);
    // Not a 512-bit identifier.
    const DeccPar *dp = &tc26_decc_par[0];
    EXPECT_EQ(GOSTR3410_2012_512_FindParByDerOid(r.der, r.der_len, &dp), -1);
    EXPECT_EQ(dp, nullptr);
  }
  const Row rows512[] = {
      {OID_tc26_gost_3410_2012_512_paramSetTest, 11, "1.2.643.7.1.2.1.2.0",
       "id-tc26-gost-3410-2012-512-paramSetTest", 0},
      {OID_tc26_gost_3410_2012_512_paramSetA, 11, "1.2.643.7.1.2.1.2.1",
       "id-tc26-gost-3410-2012-512-paramSetA", 1},
      {OID_tc26_gost_3410_2012_512_paramSetB, 11, "1.2.643.7.1.2.1.2.2",
       "id-tc26-gost-3410-2012-512-paramSetB", 2},
      {OID_tc26_gost_3410_2012_512_paramSetC, 11, "1.2.643.7.1.2.1.2.3",
       "id-tc26-gost-3410-2012-512-paramSetC", 3},
  };
  for (const Row &r : rows512) {
    SCOPED_TRACE(r.name);
    const DeccPar *dp = nullptr;
    EXPECT_EQ(GOSTR3410_2012_512_FindParByDerOid(r.der, r.der_len, &dp), 0);
    EXPECT_EQ(dp, &tc26_decc_par[r.entry]);
    dp = nullptr;
    EXPECT_EQ(GOSTR3410_2012_512_FindParByDottedOid(r.dotted, &dp), 0);
    EXPECT_EQ(dp, &tc26_decc_par[r.entry]);
    dp = nullptr;
    EXPECT_EQ(GOSTR3410_2012_512_FindParByOidName(r.name, &dp), 0);
    EXPECT_EQ(dp, &tc26_decc_par[r.entry]);
    // GetPar with the same index returns the same entry as the three lookups.
    EXPECT_EQ(GOSTR3410_2012_512_GetPar(static_cast<uint32_t>(r.entry)), &tc26_decc_par[r.entry]);
    const EccPar *par = &tc26_ecc_par[0];
    EXPECT_EQ(GOSTR3410_2012_256_FindParByDerOid(r.der, r.der_len, &par), -1);
    EXPECT_EQ(par, nullptr);
  }
}

// Every point operation gives the same result when the result is also an operand.
template <class Par>
void check_aliasing() {
  using F = CurveTraits<Par>;
  constexpr uint32_t D = F::kDigits;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const Par *par = F::get_par(i);
    auto G = base(par);
    MpNumber k1[D], k2[D];
    random_below(k1, par->q, D);
    random_below(k2, par->q, D);
    typename F::Point P, Q, want, R;
    // P and Q are random multiples of G; each want is computed into a separate point first, then R
    // is loaded with an operand and passed as the result too.
    F::mult(&P, &G, k1, par);
    F::mult(&Q, &G, k2, par);
    auto same = [&](const typename F::Point &a, const typename F::Point &b, const char *what) {
      EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << what;
    };
    F::add(&want, &P, &Q, par);
    R = P;
    F::add(&R, &R, &Q, par);
    same(R, want, "add, result is the first operand");
    R = Q;
    F::add(&R, &P, &R, par);
    same(R, want, "add, result is the second operand");
    // All three arguments are the same point: add's doubling case with full aliasing.
    F::add(&want, &P, &P, par);
    R = P;
    F::add(&R, &R, &R, par);
    same(R, want, "add, result is both operands");
    F::subtract(&want, &P, &Q, par);
    R = P;
    F::subtract(&R, &R, &Q, par);
    same(R, want, "subtract, result is the first operand");
    R = Q;
    F::subtract(&R, &P, &R, par);
    same(R, want, "subtract, result is the second operand");
    F::mult(&want, &P, k2, par);
    R = P;
    F::mult(&R, &R, k2, par);
    same(R, want, "mult");
    R = P;
    // The scalar is R's own x, so mult must finish reading it before writing R; want uses P.x from
    // the untouched P.
    F::mult(&R, &R, R.x, par);  // the scalar inside the result too
    F::mult(&want, &P, P.x, par);
    same(R, want, "mult, scalar in the result");
    if constexpr (D == EC_DIGITS) {
      R = P;
      epSetEqual(&R, &R);
      same(R, P, "set equal");
    } else {
      R = P;
      depSetEqual(&R, &R);
      same(R, P, "set equal");
    }

    // The Jacobian functions (their formulas assume a = p - 3, so check them where it holds).
    MpNumber t[D];
    mpShortAdd(t, par->a, 3, D);
    // Sets where a is not p - 3 skip the Jacobian checks.
    if (mpEqual(t, par->p, D) != 1) continue;
    typename F::JPoint JP, JQ, Jwant, JR;
    typename F::Point A, B;
    constexpr auto a2j = F::a2j;
    constexpr auto j2a = F::j2a;
    constexpr auto dubl = F::dubl_j;
    constexpr auto add_ja = F::add_ja;
    constexpr auto add_jj = F::add_jj;
    a2j(&JP, &P);
    dubl(&JP, &JP, par);  // a Jacobian point with Z != 1
    a2j(&JQ, &Q);
    // Jwant and JR come from the same Jacobian inputs by the same formulas, so byte-wise equality
    // is expected even though the Jacobian coordinates of a point are not unique.
    dubl(&Jwant, &JP, par);
    JR = JP;
    dubl(&JR, &JR, par);
    EXPECT_EQ(memcmp(&JR, &Jwant, sizeof JR), 0) << "double";
    // With JP = 2P, the mixed and the full additions both give 2P + Q.
    add_ja(&Jwant, &JP, &Q, par);
    JR = JP;
    add_ja(&JR, &JR, &Q, par);
    EXPECT_EQ(memcmp(&JR, &Jwant, sizeof JR), 0) << "mixed add";
    add_jj(&Jwant, &JP, &JQ, par);
    JR = JP;
    add_jj(&JR, &JR, &JQ, par);
    EXPECT_EQ(memcmp(&JR, &Jwant, sizeof JR), 0) << "add, result is the first operand";
    JR = JQ;
    add_jj(&JR, &JP, &JR, par);
    EXPECT_EQ(memcmp(&JR, &Jwant, sizeof JR), 0) << "add, result is the second operand";
    // Converted to affine, the Jacobian sum must equal 2P + Q built with the affine add.
    j2a(&A, &Jwant, par);
    F::add(&B, &P, &P, par);
    F::add(&B, &B, &Q, par);
    same(A, B, "Jacobian sum is 2P + Q");
    F::mult_j(&want, &P, k1, par);
    R = P;
    F::mult_j(&R, &R, k1, par);
    same(R, want, "Jacobian mult");
  }
}

TEST(Curves, ResultMayBeAnOperand256) { check_aliasing<EccPar>(); }
TEST(Curves, ResultMayBeAnOperand512) { check_aliasing<DeccPar>(); }

// Signing, verification and point arithmetic only read the shared parameter sets.
TEST(Curves, OperationsLeaveTheSharedSetsUnchanged) {
  EpPoint R;
  MpNumber k[EC_DIGITS] = {12345};
  // The call comes before the snapshot, so filling the tables does not count as a change.
  epMultPP(&R, k, &tc26_ecc_par[1]);  // the tables are filled on first use
  // Byte copies of both whole tables, compared after every operation below has run.
  std::vector<uint8_t> before256(sizeof tc26_ecc_par), before512(sizeof tc26_decc_par);
  memcpy(before256.data(), tc26_ecc_par, sizeof tc26_ecc_par);
  memcpy(before512.data(), tc26_decc_par, sizeof tc26_decc_par);
  // Seven 256-bit and four 512-bit sets, the index ranges GetPar accepts in LookupsByIdentifier.
  for (uint32_t i = 0; i < 7; i++) {
    const EccPar *par = GOSTR3410_2012_256_GetPar(i);
    EpPoint G = base(par), Q, sig;
    // Fixed small private key, digest and nonce: only the lowest digit of each is set.
    MpNumber d[EC_DIGITS] = {7}, e[EC_DIGITS] = {9}, kk[EC_DIGITS] = {11};
    ASSERT_EQ(GOSTR3410_2012_256_GeneratePublicKey(par, d, &Q), 0);
    ASSERT_EQ(GOSTR3410_2012_256_SignWithGivenRandom(par, e, kk, d, &sig), 0);
    EXPECT_EQ(GOSTR3410_2012_256_Verify(par, e, &Q, &sig), 0);
    EXPECT_EQ(GOSTR3410_2012_256_CheckPublicKey(par, &Q), 0);
    // Results are discarded; these calls only take the shared sets as inputs, whose bytes are
    // compared at the end.
    epAdd(&R, &G, &Q, par);
    epMult(&R, &G, par->q, par);
    MpNumber inv[EC_DIGITS], qq[EC_DIGITS], rr[EC_DIGITS];
    mpModInv(inv, par->x, par->q, EC_DIGITS);
    mpDivide(qq, rr, par->p, EC_DIGITS, par->q, EC_DIGITS);
  }
  for (uint32_t i = 0; i < 4; i++) {
    const DeccPar *par = GOSTR3410_2012_512_GetPar(i);
    DepPoint G = base(par), Q, sig, RR;
    MpNumber d[DEC_DIGITS] = {7}, e[DEC_DIGITS] = {9}, kk[DEC_DIGITS] = {11};
    ASSERT_EQ(GOSTR3410_2012_512_GeneratePublicKey(par, d, &Q), 0);
    ASSERT_EQ(GOSTR3410_2012_512_SignWithGivenRandom(par, e, kk, d, &sig), 0);
    EXPECT_EQ(GOSTR3410_2012_512_Verify(par, e, &Q, &sig), 0);
    EXPECT_EQ(GOSTR3410_2012_512_CheckPublicKey(par, &Q), 0);
    depAdd(&RR, &G, &Q, par);
    depMult(&RR, &G, par->q, par);
  }
  EXPECT_EQ(memcmp(before256.data(), tc26_ecc_par, sizeof tc26_ecc_par), 0);
  EXPECT_EQ(memcmp(before512.data(), tc26_decc_par, sizeof tc26_decc_par), 0);
}

TEST(Curves, NullArgumentsOfTheScalarMultiplication) {
  // The bad-argument calls print to stdout; capturing it lets the exact messages be checked.
  testing::internal::CaptureStdout();
  EpPoint R;
  MpNumber k[EC_DIGITS] = {1};
  // A null point makes epMult and depMult return -1.
  EXPECT_EQ(epMult(&R, nullptr, k, GOSTR3410_2012_256_GetPar(1)), -1);
  DepPoint DR;
  MpNumber dk[DEC_DIGITS] = {1};
  EXPECT_EQ(depMult(&DR, nullptr, dk, GOSTR3410_2012_512_GetPar(1)), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "epMult: bad arguments\ndepMult: bad arguments\n");
  // epMultJ with k = 0 leaves R as it was.
  memset(&R, 0x5A, sizeof R);
  EpPoint G = base(GOSTR3410_2012_256_GetPar(1)), keep = R;
  MpNumber zero[EC_DIGITS] = {};
  // A zero scalar makes epMultJ return -1.
  EXPECT_EQ(epMultJ(&R, &G, zero, GOSTR3410_2012_256_GetPar(1)), -1);
  EXPECT_EQ(memcmp(&R, &keep, sizeof R), 0);
}

TEST(Curves, TextConversions) {
  // Set 0 is the test set, whose generator has x = 2.
  const EccPar *par = GOSTR3410_2012_256_GetPar(0);
  EpPoint G = base(par), back;
  char x[100], y[100];
  // sizeof x serves as the buffer size for both x and y, which are the same size; y's 76 decimal
  // digits fit.
  epConvToDecimal(&G, x, y, sizeof x);
  EXPECT_STREQ(x, "2");
  EXPECT_STREQ(y, "4018974056539037503335449422937059775635739389905545080690979365213431566280");
  epConvFromDecimal(&back, x, y);
  EXPECT_EQ(epIsEqual(&back, &G), 1);
  // The hex round trip is checked only by equality with G, not against fixed text.
  epConvToHex(&G, x, y, sizeof x);
  epConvFromHex(&back, x, y);
  EXPECT_EQ(epIsEqual(&back, &G), 1);
}

}  // namespace
