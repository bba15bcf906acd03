// GOST R 34.10 keys and signatures: argument and range checks with their codes, byte orders, the
// diagnostic stream, random keys against the reference path, and interop with nettle's gostdsa.
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gostdsa.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/curve_traits.h"
#include "tests/core/test_util.h"

namespace {

using vorn::test::on_curve;
using vorn::test::random_below;
using vorn::test::random_digits;
using vorn::test::rng;

int good_random(unsigned char *buf, uint32_t len) {
  for (uint32_t i = 0; i < len; i++) buf[i] = static_cast<unsigned char>(rng()());
  return 0;
}
int failing_random(unsigned char *, uint32_t) { return 7; }
int zero_calls = 0;
int zeros_then_random(unsigned char *buf, uint32_t len) {
  if (zero_calls-- > 0) {
    memset(buf, 0, len);
    return 0;
  }
  return good_random(buf, len);
}

// One curve size of the core, with nettle's curve of that size.
template <int Bits>
struct G : vorn::core::CurveOfBits<Bits> {
  using Base = vorn::core::CurveOfBits<Bits>;
  static const typename Base::Par *par(uint32_t i = 1) { return Base::get_par(i); }
  static const ecc_curve *nettle();
};
template <>
const ecc_curve *G<256>::nettle() {
  return nettle_get_gost_gc256b();
}
template <>
const ecc_curve *G<512>::nettle() {
  return nettle_get_gost_gc512a();
}

template <class T>
class Gost3410 : public testing::Test {};
using Sizes = testing::Types<G<256>, G<512>>;
TYPED_TEST_SUITE(Gost3410, Sizes);

TYPED_TEST(Gost3410, NullArgumentsAndFailingRandom) {
  using F = TypeParam;
  const auto *par = F::par();
  MpNumber d[F::kDigits] = {1}, e[F::kDigits] = {1};
  typename F::Point q{}, sig{};
  EXPECT_EQ(F::check_public(nullptr, &q), -2);
  EXPECT_EQ(F::check_public(par, nullptr), -2);
  EXPECT_EQ(F::generate_public(par, nullptr, &q), -2);
  EXPECT_EQ(F::generate_key_pair(par, nullptr, d, &q), -2);
  EXPECT_EQ(F::generate_key_pair(nullptr, good_random, d, &q), -2);
  EXPECT_EQ(F::sign(par, e, nullptr, d, &sig), -2);
  EXPECT_EQ(F::sign(par, nullptr, good_random, d, &sig), -2);
  EXPECT_EQ(F::sign_given(par, e, nullptr, d, &sig), -2);
  EXPECT_EQ(F::verify(par, e, nullptr, &sig), -2);
  EXPECT_EQ(F::verify(par, e, &q, nullptr), -2);
  EXPECT_EQ(F::generate_key_pair(par, failing_random, d, &q), -3);
  EXPECT_EQ(F::sign(par, e, failing_random, d, &sig), -3);
}

TYPED_TEST(Gost3410, KeysAndRanges) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  const auto *par = F::par();
  typename F::Point q{}, sig{};
  MpNumber d[D] = {}, e[D] = {5};
  // d = 0 gives (0, 0), which is not on the curve.
  EXPECT_EQ(F::generate_public(par, d, &q), -1);
  // Key generation redraws while the callback yields zero.
  zero_calls = 3;
  EXPECT_EQ(F::generate_key_pair(par, zeros_then_random, d, &q), 0);
  EXPECT_EQ(mpIsZero(d, D), 0);
  EXPECT_LT(mpCompare(d, par->q, D), 0);
  EXPECT_EQ(F::check_public(par, &q), 0);
  // A point off the curve.
  typename F::Point bad = q;
  bad.y[0] ^= 1;
  EXPECT_EQ(F::check_public(par, &bad), -1);
  // An unreduced private key d + q gives the same public key as d.
  MpNumber dq[D];
  mpAdd(dq, d, par->q, D);
  typename F::Point q2{};
  EXPECT_EQ(F::generate_public(par, dq, &q2), 0);
  EXPECT_EQ(memcmp(&q, &q2, sizeof q), 0);

  ASSERT_EQ(F::sign(par, e, good_random, d, &sig), 0);
  EXPECT_EQ(F::verify(par, e, &q, &sig), 0);
  // r or s out of [1, q-1].
  typename F::Point t = sig;
  mpAdd(t.x, sig.x, par->q, D);
  EXPECT_EQ(F::verify(par, e, &q, &t), -1);
  t = sig;
  mpAdd(t.y, sig.y, par->q, D);
  EXPECT_EQ(F::verify(par, e, &q, &t), -1);
  t = sig;
  mpSetZero(t.x, D);
  EXPECT_EQ(F::verify(par, e, &q, &t), -1);
  t = sig;
  mpSetZero(t.y, D);
  EXPECT_EQ(F::verify(par, e, &q, &t), -1);
  t = sig;
  mpSetEqual(t.y, par->q, D);
  EXPECT_EQ(F::verify(par, e, &q, &t), -1);
  // A public key at infinity verifies nothing.
  typename F::Point inf{};
  EXPECT_EQ(F::verify(par, e, &inf, &sig), -1);
}

TYPED_TEST(Gost3410, DigestMultipleOfQSignsAsOne) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  const auto *par = F::par();
  MpNumber d[D], one[D] = {1}, zero[D] = {}, k[D];
  typename F::Point q, s1, s2, s3;
  ASSERT_EQ(F::generate_key_pair(par, good_random, d, &q), 0);
  random_below(k, par->q, D);
  ASSERT_EQ(F::sign_given(par, zero, k, d, &s1), 0);
  ASSERT_EQ(F::sign_given(par, one, k, d, &s2), 0);
  ASSERT_EQ(F::sign_given(par, par->q, k, d, &s3), 0);
  EXPECT_EQ(memcmp(&s1, &s2, sizeof s1), 0);
  EXPECT_EQ(memcmp(&s1, &s3, sizeof s1), 0);
  EXPECT_EQ(F::verify(par, zero, &q, &s2), 0);
  EXPECT_EQ(F::verify(par, par->q, &q, &s2), 0);
  // The same nonce and digest always give the same signature; k = 0 gives r = 0.
  ASSERT_EQ(F::sign_given(par, one, k, d, &s3), 0);
  EXPECT_EQ(memcmp(&s2, &s3, sizeof s2), 0);
  EXPECT_EQ(F::sign_given(par, one, zero, d, &s3), -1);
}

// Every built-in set: random keys, signatures checked against the reference equation
// r = x(s*v*G - r*v*Q) mod q computed with the affine reference arithmetic.
TYPED_TEST(Gost3410, RandomSignaturesOnEverySet) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const auto *par = F::par(i);
    MpNumber d[D], e[D];
    typename F::Point q, sig;
    ASSERT_EQ(F::generate_key_pair(par, good_random, d, &q), 0);
    random_digits(e, D);
    ASSERT_EQ(F::sign(par, e, good_random, d, &sig), 0);
    EXPECT_EQ(F::verify(par, e, &q, &sig), 0);
    // Reference: C = z1*G + z2*Q with the affine double-and-add of the mp functions.
    MpNumber ee[D], v[D], z1[D], z2[D], t[D];
    mpModulo(ee, e, D, par->q, D);
    if (mpIsZero(ee, D)) ee[0] = 1;
    mpModInv(v, ee, par->q, D);
    mpModMult(z1, sig.y, v, par->q, D);
    mpModMult(t, sig.x, v, par->q, D);
    mpModSub(z2, par->q, t, par->q, D);
    typename F::Point Gp{}, A{}, B{}, C{}, T, S;
    memcpy(Gp.x, par->x, sizeof Gp.x);
    memcpy(Gp.y, par->y, sizeof Gp.y);
    auto dbl_add = [&](typename F::Point P, const MpNumber *k) {
      typename F::Point R{};
      for (uint32_t bit = 0; bit < 32 * D; bit++) {
        if ((k[bit / 32] >> (bit % 32)) & 1) {
          F::add(&S, &R, &P, par);
          R = S;
        }
        F::add(&T, &P, &P, par);
        P = T;
      }
      return R;
    };
    A = dbl_add(Gp, z1);
    B = dbl_add(q, z2);
    F::add(&C, &A, &B, par);
    mpModulo(t, C.x, D, par->q, D);
    EXPECT_EQ(mpEqual(t, sig.x, D), 1);
    // The public key is d*G on the reference path too.
    auto want = dbl_add(Gp, d);
    EXPECT_EQ(memcmp(&want, &q, sizeof q), 0);
  }
}

// Random sources that never yield a usable number: always zeros, or always the bytes of q (which
// reduces to zero). They give up with a non-zero status after many calls, so an unbounded redraw
// shows up as a call count, not a hang.
int stuck_calls = 0;
const uint8_t *stuck_bytes = nullptr;
int stuck_random(unsigned char *buf, uint32_t len) {
  if (++stuck_calls > 10000) return 1;
  if (stuck_bytes)
    memcpy(buf, stuck_bytes, len);
  else
    memset(buf, 0, len);
  return 0;
}

TYPED_TEST(Gost3410, RedrawsAreBounded) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const auto *par = F::par(i);
    uint8_t qbytes[4 * D];
    for (uint32_t j = 0; j < 4 * D; j++)
      qbytes[j] = static_cast<uint8_t>(par->q[j / 4] >> (8 * (j % 4)));
    MpNumber d[D] = {3}, e[D] = {5};
    typename F::Point q, sig;
    for (const uint8_t *bytes :
         {static_cast<const uint8_t *>(nullptr), static_cast<const uint8_t *>(qbytes)}) {
      stuck_bytes = bytes;
      stuck_calls = 0;
      EXPECT_EQ(F::generate_key_pair(par, stuck_random, d, &q), -3);
      EXPECT_LE(stuck_calls, 100);
      stuck_calls = 0;
      EXPECT_EQ(F::sign(par, e, stuck_random, d, &sig), -3);
      EXPECT_LE(stuck_calls, 100);
    }
    stuck_bytes = nullptr;
  }
}

// k is the nonce to hand out first, then random bytes.
const MpNumber *first_nonce = nullptr;
int nonce_then_random(unsigned char *buf, uint32_t len) {
  if (first_nonce) {
    for (uint32_t j = 0; j < len; j++)
      buf[j] = static_cast<uint8_t>(first_nonce[j / 4] >> (8 * (j % 4)));
    first_nonce = nullptr;
    return 0;
  }
  return good_random(buf, len);
}

// A nonce giving r = 0 or s = 0 never produces a successful signature: the given-nonce call
// fails, the drawing call draws again.
TYPED_TEST(Gost3410, ZeroRorSIsNeverASignature) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const auto *par = F::par(i);
    MpNumber d[D], k[D], e[D] = {77};
    typename F::Point q, sig;
    ASSERT_EQ(F::generate_key_pair(par, good_random, d, &q), 0);
    random_below(k, par->q, D);
    if (mpIsZero(k, D)) k[0] = 1;
    ASSERT_EQ(F::sign_given(par, e, k, d, &sig), 0);
    // s = r*d + k*e = 0 for e = -r*d/k (mod q).
    MpNumber rd[D], kinv[D], e0[D];
    mpModMult(rd, sig.x, d, par->q, D);
    mpModInv(kinv, k, par->q, D);
    mpModMult(e0, rd, kinv, par->q, D);
    mpSubtract(e0, par->q, e0, D);
    typename F::Point out, keep;
    memset(&out, 0x5A, sizeof out);
    keep = out;
    EXPECT_EQ(F::sign_given(par, e0, k, d, &out), -1) << "s = 0";
    // r = 0: k = q and k = 0 give k*G at infinity.
    EXPECT_EQ(F::sign_given(par, e, par->q, d, &out), -1) << "k = q";
    MpNumber zero[D] = {};
    EXPECT_EQ(F::sign_given(par, e0, zero, d, &out), -1) << "k = 0";
    EXPECT_EQ(memcmp(&out, &keep, sizeof out), 0) << "no signature is written";
    // The drawing signer meets s = 0 on its first nonce and draws another.
    first_nonce = k;
    ASSERT_EQ(F::sign(par, e0, nonce_then_random, d, &sig), 0);
    EXPECT_EQ(first_nonce, nullptr);
    EXPECT_EQ(mpIsZero(sig.x, D), 0);
    EXPECT_EQ(mpIsZero(sig.y, D), 0);
    EXPECT_EQ(F::verify(par, e0, &q, &sig), 0);
  }
}

// Signatures that must fail, each a small change of a valid one.
TYPED_TEST(Gost3410, SignaturesThatMustFail) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  using Pt = typename F::Point;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const auto *par = F::par(i);
    MpNumber d[D], d2[D], e[D];
    Pt q, q2, sig;
    ASSERT_EQ(F::generate_key_pair(par, good_random, d, &q), 0);
    ASSERT_EQ(F::generate_key_pair(par, good_random, d2, &q2), 0);
    random_digits(e, D);
    ASSERT_EQ(F::sign(par, e, good_random, d, &sig), 0);
    ASSERT_EQ(F::verify(par, e, &q, &sig), 0);
    struct Case {
      const char *what;
      std::function<void(Pt &s, MpNumber *ee, Pt &key)> change;
    };
    const std::vector<Case> cases = {
        {"r = 0", [&](Pt &s, MpNumber *, Pt &) { mpSetZero(s.x, D); }},
        {"s = 0", [&](Pt &s, MpNumber *, Pt &) { mpSetZero(s.y, D); }},
        {"r = q", [&](Pt &s, MpNumber *, Pt &) { mpSetEqual(s.x, par->q, D); }},
        {"s = q", [&](Pt &s, MpNumber *, Pt &) { mpSetEqual(s.y, par->q, D); }},
        {"r + q", [&](Pt &s, MpNumber *, Pt &) { mpAdd(s.x, s.x, par->q, D); }},
        {"s + q", [&](Pt &s, MpNumber *, Pt &) { mpAdd(s.y, s.y, par->q, D); }},
        {"r and s swapped", [&](Pt &s, MpNumber *, Pt &) { std::swap(s.x, s.y); }},
        {"bit 0 of r", [&](Pt &s, MpNumber *, Pt &) { s.x[0] ^= 1; }},
        {"bit 100 of s", [&](Pt &s, MpNumber *, Pt &) { s.y[3] ^= 1u << 4; }},
        {"top bit of r",
         [&](Pt &s, MpNumber *, Pt &) {
           mpSetBit(s.x, D, mpBitLength(par->q, D) - 2,
                    !mpGetBit(s.x, D, mpBitLength(par->q, D) - 2));
         }},
        {"bit of the digest", [&](Pt &, MpNumber *ee, Pt &) { ee[1] ^= 1; }},
        {"another key", [&](Pt &, MpNumber *, Pt &key) { key = q2; }},
        {"key at infinity", [&](Pt &, MpNumber *, Pt &key) { key = Pt{}; }},
    };
    for (const Case &c : cases) {
      Pt s = sig, key = q;
      MpNumber ee[D];
      mpSetEqual(ee, e, D);
      c.change(s, ee, key);
      EXPECT_EQ(F::verify(par, ee, &key, &s), -1) << c.what;
    }
  }
}

// A point (x, y) of the curve with q*P not at infinity, or false when x gives none.
template <class F>
bool point_outside_subgroup(const typename F::Par *par, uint32_t x, typename F::Point *T) {
  constexpr uint32_t D = F::kDigits;
  typename F::Point P{};
  P.x[0] = x;
  MpNumber rhs[D], t[D], exp[D];
  mpModMult(rhs, P.x, P.x, par->p, D);
  mpModAdd(rhs, rhs, par->a, par->p, D);
  mpModMult(rhs, rhs, P.x, par->p, D);
  mpModAdd(rhs, rhs, par->b, par->p, D);
  if (mpJacobi(rhs, par->p, D) != 1) return false;
  // p = 3 (mod 4) on the cofactor-4 sets: y = rhs^((p+1)/4).
  mpShortAdd(exp, par->p, 1, D);
  mpShiftRight(exp, exp, 2, D);
  mpModExp(P.y, rhs, exp, par->p, D);
  mpModMult(t, P.y, P.y, par->p, D);
  if (mpEqual(t, rhs, D) != 1) return false;
  F::mult(T, &P, par->q, par);  // of order dividing the cofactor
  return mpIsZero(T->x, D) != 1 || mpIsZero(T->y, D) != 1;
}

// A public key is refused unless both coordinates are below p, it is on the curve and, where
// the cofactor is not 1, it lies in the subgroup of order q.
TYPED_TEST(Gost3410, PublicKeysThatMustBeRefused) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  using Pt = typename F::Point;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const auto *par = F::par(i);
    MpNumber d[D], e[D];
    Pt q, sig;
    ASSERT_EQ(F::generate_key_pair(par, good_random, d, &q), 0);
    random_digits(e, D);
    ASSERT_EQ(F::sign(par, e, good_random, d, &sig), 0);
    ASSERT_EQ(F::verify(par, e, &q, &sig), 0);
    // The same point with a coordinate written as itself plus p.
    Pt big = q;
    mpAdd(big.x, q.x, par->p, D);
    EXPECT_EQ(F::check_public(par, &big), -1) << "x + p";
    EXPECT_EQ(F::verify(par, e, &big, &sig), -1) << "x + p";
    big = q;
    mpAdd(big.y, q.y, par->p, D);
    EXPECT_EQ(F::check_public(par, &big), -1) << "y + p";
    EXPECT_EQ(F::verify(par, e, &big, &sig), -1) << "y + p";
    Pt off = q;
    off.x[0] ^= 4;
    EXPECT_EQ(F::check_public(par, &off), -1) << "off the curve";
    EXPECT_EQ(F::verify(par, e, &off, &sig), -1) << "off the curve";

    MpNumber cof[D], rem[D];
    mpDivide(cof, rem, par->m, D, par->q, D);
    if (mpShortCmp(cof, 1, D) == 0) continue;
    // Q + T for T of small order: on the curve, outside the subgroup. Signatures whose z2 is a
    // multiple of the order of T would verify under it if the key were taken as it is.
    Pt T{}, bad;
    uint32_t x = 1;
    while (!point_outside_subgroup<F>(par, x, &T)) x++;
    F::add(&bad, &q, &T, par);
    ASSERT_TRUE(on_curve(par, bad));
    EXPECT_EQ(F::check_public(par, &bad), -1) << "outside the subgroup";
    for (int n = 0; n < 16; n++) {
      random_digits(e, D);
      ASSERT_EQ(F::sign(par, e, good_random, d, &sig), 0);
      EXPECT_EQ(F::verify(par, e, &bad, &sig), -1) << n;
      EXPECT_EQ(F::verify(par, e, &q, &sig), 0) << n;
    }
  }
}

// nettle's gostdsa reads the digest little-endian, as the default digest form does.
void to_mpz(mpz_t z, const MpNumber *a, uint32_t n) {
  mpz_import(z, n, -1, sizeof(MpNumber), 0, 0, a);
}
void from_mpz(MpNumber *a, uint32_t n, const mpz_t z) {
  memset(a, 0, n * sizeof(MpNumber));
  size_t count = 0;
  mpz_export(a, &count, -1, sizeof(MpNumber), 0, 0, z);
}

void nettle_random(void *, size_t len, uint8_t *dst) {
  for (size_t i = 0; i < len; i++) dst[i] = static_cast<uint8_t>(rng()());
}

TYPED_TEST(Gost3410, InteropWithNettle) {
  using F = TypeParam;
  constexpr uint32_t D = F::kDigits;
  const auto *par = F::par(1);
  for (int round = 0; round < 5; round++) {
    MpNumber d[D], e[D];
    typename F::Point q, sig;
    ASSERT_EQ(F::generate_key_pair(par, good_random, d, &q), 0);
    uint8_t digest[F::kBytes];
    nettle_random(nullptr, sizeof digest, digest);
    if (round == 0) memset(digest, 0, sizeof digest);  // the e = 1 rule on both sides
    ASSERT_EQ(F::load_digest(digest, e), 0);

    mpz_t x, y, z;
    mpz_inits(x, y, z, nullptr);
    ecc_point pub;
    ecc_scalar key;
    ecc_point_init(&pub, F::nettle());
    ecc_scalar_init(&key, F::nettle());
    to_mpz(x, q.x, D);
    to_mpz(y, q.y, D);
    ASSERT_EQ(ecc_point_set(&pub, x, y), 1);
    to_mpz(z, d, D);
    ASSERT_EQ(ecc_scalar_set(&key, z), 1);

    // Ours verified by nettle.
    ASSERT_EQ(F::sign(par, e, good_random, d, &sig), 0);
    dsa_signature ns;
    dsa_signature_init(&ns);
    to_mpz(ns.r, sig.x, D);
    to_mpz(ns.s, sig.y, D);
    EXPECT_EQ(gostdsa_verify(&pub, sizeof digest, digest, &ns), 1);
    // nettle's verified by us.
    gostdsa_sign(&key, nullptr, nettle_random, sizeof digest, digest, &ns);
    typename F::Point theirs{};
    from_mpz(theirs.x, D, ns.r);
    from_mpz(theirs.y, D, ns.s);
    EXPECT_EQ(F::verify(par, e, &q, &theirs), 0);
    theirs.y[0] ^= 2;
    EXPECT_EQ(F::verify(par, e, &q, &theirs), -1);
    // nettle's public key of our private key.
    ecc_point npub;
    ecc_point_init(&npub, F::nettle());
    ecc_point_mul_g(&npub, &key);
    ecc_point_get(&npub, x, y);
    typename F::Point nq{};
    from_mpz(nq.x, D, x);
    from_mpz(nq.y, D, y);
    EXPECT_EQ(memcmp(&nq, &q, sizeof q), 0);

    ecc_point_clear(&npub);
    dsa_signature_clear(&ns);
    ecc_point_clear(&pub);
    ecc_scalar_clear(&key);
    mpz_clears(x, y, z, nullptr);
  }
}

TEST(Gost3410Octets, ByteOrders) {
  uint8_t in[64] = {1};
  MpNumber d[EC_DIGITS];
  ASSERT_EQ(GOSTR3410_2012_256_LoadPrivateKeyValue(in, d), 0);
  EXPECT_EQ(mpShortCmp(d, 1, EC_DIGITS), 0);
  ASSERT_EQ(GOSTR3410_2012_256_LoadPrivateKeyValueBE(in, d), 0);
  EXPECT_EQ(mpBitLength(d, EC_DIGITS), 249u);  // 2^248
  EXPECT_EQ(d[7], 0x01000000u);
  ASSERT_EQ(GOSTR3410_2001_LoadDigestValue(in, d), 0);
  EXPECT_EQ(mpShortCmp(d, 1, EC_DIGITS), 0);

  EpPoint sig{};
  sig.x[0] = 0x11;  // r
  sig.y[0] = 0x22;  // s
  uint8_t out[64];
  ASSERT_EQ(GOSTR3410_2012_256_UnloadSignatureValue(&sig, out), 0);
  EXPECT_EQ(out[31], 0x22);
  EXPECT_EQ(out[63], 0x11);
  ASSERT_EQ(GOSTR3410_2012_256_UnloadSignatureValueRSBE(&sig, out), 0);
  EXPECT_EQ(out[31], 0x11);
  EXPECT_EQ(out[63], 0x22);
  EpPoint back{};
  ASSERT_EQ(GOSTR3410_2012_256_LoadSignatureValueRSBE(out, &back), 0);
  EXPECT_EQ(memcmp(&back, &sig, sizeof sig), 0);
  ASSERT_EQ(GOSTR3410_2012_256_UnloadSignatureValueSRBE(&sig, out), 0);
  ASSERT_EQ(GOSTR3410_2001_LoadSignatureValue(out, &back), 0);
  EXPECT_EQ(memcmp(&back, &sig, sizeof sig), 0);

  EpPoint q{};
  q.x[0] = 0xAA;
  q.y[0] = 0xBB;
  ASSERT_EQ(GOSTR3410_2012_256_UnloadPublicKeyValue(&q, out), 0);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[32], 0xBB);
  ASSERT_EQ(GOSTR3410_2012_256_UnloadPublicKeyValueXYBE(&q, out), 0);
  EXPECT_EQ(out[31], 0xAA);
  EXPECT_EQ(out[63], 0xBB);
  ASSERT_EQ(GOSTR3410_2012_256_LoadPublicKeyValueXYBE(out, &back), 0);
  EXPECT_EQ(memcmp(&back, &q, sizeof q), 0);

  // 512-bit: 64 octets per number, 128 per pair; Unload keeps the low 64 octets.
  DepPoint dq{};
  dq.x[0] = 0x01;
  dq.y[16] = 0xFFFFFFFF;  // above 512 bits: dropped
  dq.y[15] = 0x80000000;
  uint8_t o2[128];
  ASSERT_EQ(GOSTR3410_2012_512_UnloadPublicKeyValueXYLE(&dq, o2), 0);
  EXPECT_EQ(o2[0], 0x01);
  EXPECT_EQ(o2[127], 0x80);
  DepPoint dback{};
  ASSERT_EQ(GOSTR3410_2012_512_LoadPublicKeyValue(o2, &dback), 0);
  EXPECT_EQ(dback.y[16], 0u);
  EXPECT_EQ(dback.y[15], 0x80000000u);

  EXPECT_EQ(GOSTR3410_2012_512_LoadDigestValueBE(nullptr, d), -2);
  EXPECT_EQ(GOSTR3410_2001_UnloadPublicKeyValue(&q, nullptr), -2);
}

TEST(Gost3410Diagnostics, LinesGoToTheStreamOnlyWhenSet) {
  const std::string path = std::string(VORN_BINARY_DIR) + "/gost3410_diag.log";
  remove(path.c_str());
  EpPoint q{}, sig{};
  MpNumber e[EC_DIGITS] = {1};
  EXPECT_EQ(GOSTR3410_2012_256_Verify(GOSTR3410_2012_256_GetPar(1), e, &q, &sig),
            -1);  // stream off
  mcc_set_log_file(path.c_str());
  EXPECT_EQ(GOSTR3410_2012_256_Verify(GOSTR3410_2012_256_GetPar(1), e, &q, &sig), -1);
  EXPECT_EQ(GOSTR3410_2012_256_LoadDigestValueBE(nullptr, e), -2);
  EXPECT_EQ(
      GOSTR3410_2012_512_GenerateKeyPair(GOSTR3410_2012_512_GetPar(1), failing_random, e, nullptr),
      -2);
  MpNumber dd[DEC_DIGITS];
  DepPoint dq;
  EXPECT_EQ(
      GOSTR3410_2012_512_GenerateKeyPair(GOSTR3410_2012_512_GetPar(1), failing_random, dd, &dq),
      -3);
  mcc_set_log_file(nullptr);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "GOSTR3410_2012_256_Verify: Signature verification failed\n"
            "GOSTR3410_2012_256_LoadDigestValueBE: bad params\n"
            "GOSTR3410_2012_512_GenerateKeyPair: bad params\n"
            "RND_FUNC failed\n"
            "GOSTR3410_2012_512_GenerateKeyPair: Getbig_RND failed\n");
  remove(path.c_str());
}

}  // namespace
