// The field multiplication and squaring of the fast curve code, on both of its paths (mulx/adcx/adox
// and AVX2 where the processor has them, portable otherwise), against libgcrypt's integers and the
// plain multiple-precision arithmetic, and whole keys and signatures made on one path against the
// other.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "core/curve_traits.h"
#include "core/internal.h"
#include "tests/core/gcrypt_reference.h"
#include "tests/core/test_util.h"

namespace {

using vorn::core::CurveTraits;
using vorn::core::PointOf;
using vorn::test::random_below;
using vorn::test::random_digits;

// Restores the processor's choice of multiplication when a test ends.
struct MulxChoice {
  explicit MulxChoice(bool on) : was(vorn::core::use_mulx_arith(on)) {}
  ~MulxChoice() { vorn::core::use_mulx_arith(was); }
  bool was;
};

// Operands that stress the carries: small values, the modulus minus small values, words of all
// ones below the modulus, and random values.
template <uint32_t D>
std::vector<std::vector<MpNumber>> operands(const MpNumber *m) {
  std::vector<std::vector<MpNumber>> out;
  for (uint32_t v : {0u, 1u, 2u}) {
    std::vector<MpNumber> a(D, 0);
    a[0] = v;
    out.push_back(a);
    std::vector<MpNumber> b(m, m + D);
    mpShortSub(b.data(), b.data(), v + 1, D);
    out.push_back(b);
  }
  std::vector<MpNumber> ones(D, 0xFFFFFFFF);
  ones[D - 1] = 0;
  mpModulo(ones.data(), ones.data(), D, m, D);
  out.push_back(ones);
  for (int i = 0; i < 24; i++) {
    std::vector<MpNumber> a(D);
    random_below(a.data(), m, D);
    out.push_back(a);
  }
  return out;
}

// Runs check(par, mod_q, m) for the modulus p and the modulus q of every built-in set, on both
// paths, until the first fatal failure.
template <class Par, class Check>
void for_every_modulus(Check check) {
  for (bool mulx : {true, false}) {
    MulxChoice choice(mulx);
    for (uint32_t i = 0; i < CurveTraits<Par>::kBuiltin; i++) {
      const Par *par = CurveTraits<Par>::get_par(i);
      for (bool mod_q : {false, true}) {
        SCOPED_TRACE(testing::Message() << "set " << i << (mod_q ? " mod q" : " mod p") << (mulx ? " mulx" : ""));
        check(par, mod_q, mod_q ? par->q : par->p);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

template <class Par>
void field_products() {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  for_every_modulus<Par>([](const Par *par, bool mod_q, const MpNumber *m) {
    auto ops = operands<D>(m);
    for (const auto &a : ops) {
      for (const auto &b : ops) {
        MpNumber want[D], got[D], independent[D];
        mpModMult(want, a.data(), b.data(), m, D);
        vorn::test::gcrypt_mulm(independent, a.data(), b.data(), m, D);
        vorn::core::fast_field_mul(par, mod_q, a.data(), b.data(), got);
        ASSERT_EQ(memcmp(independent, got, sizeof want), 0) << "libgcrypt";
        ASSERT_EQ(memcmp(want, got, sizeof want), 0);
      }
      MpNumber want[D], got[D], independent[D];
      mpModMult(want, a.data(), a.data(), m, D);
      vorn::test::gcrypt_mulm(independent, a.data(), a.data(), m, D);
      vorn::core::fast_field_mul(par, mod_q, a.data(), nullptr, got);
      ASSERT_EQ(memcmp(independent, got, sizeof want), 0) << "square, libgcrypt";
      ASSERT_EQ(memcmp(want, got, sizeof want), 0) << "square";
    }
  });
}

TEST(FieldCode, ProductsMatchThePlainArithmetic256) { field_products<EccPar>(); }
TEST(FieldCode, ProductsMatchThePlainArithmetic512) { field_products<DeccPar>(); }

// The constant-time inversion against libgcrypt, the exponentiation a^(m-2) and the plain
// multiple-precision inverse, modulo p and q of every set, on both paths; 0 gives 0 and a * a^-1 = 1.
template <class Par>
void inverses() {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  for_every_modulus<Par>([](const Par *par, bool mod_q, const MpNumber *m) {
    auto ops = operands<D>(m);
    for (int n = 0; n < 40; n++) {  // more random values: the divstep count varies with them
      std::vector<MpNumber> a(D);
      random_below(a.data(), m, D);
      ops.push_back(a);
    }
    for (const auto &a : ops) {
      MpNumber got[D], fermat[D], want[D], prod[D], independent[D];
      vorn::core::fast_field_inv(par, mod_q, a.data(), got);
      vorn::core::fast_field_inv_fermat(par, mod_q, a.data(), fermat);
      mpModInv(want, a.data(), m, D);
      vorn::test::gcrypt_invm(independent, a.data(), m, D);
      ASSERT_EQ(memcmp(independent, got, sizeof want), 0) << "libgcrypt " << vorn::test::hex(a.data(), D);
      ASSERT_EQ(memcmp(want, got, sizeof want), 0) << vorn::test::hex(a.data(), D);
      ASSERT_EQ(memcmp(fermat, got, sizeof want), 0) << vorn::test::hex(a.data(), D);
      mpModMult(prod, a.data(), got, m, D);
      bool zero = true;
      for (uint32_t j = 0; j < D; j++) zero = zero && a[j] == 0;
      for (uint32_t j = 0; j < D; j++) ASSERT_EQ(prod[j], zero || j ? 0u : 1u) << vorn::test::hex(a.data(), D);
    }
  });
}

TEST(FieldCode, InversesMatchThePlainArithmetic256) { inverses<EccPar>(); }
TEST(FieldCode, InversesMatchThePlainArithmetic512) { inverses<DeccPar>(); }

// Public keys and signatures with a given nonce come out the same on both paths, and each path
// accepts the other's signature.
template <class Par>
void paths_agree() {
  using F = CurveTraits<Par>;
  constexpr uint32_t D = F::kDigits;
  for (uint32_t i = 0; i < F::kBuiltin; i++) {
    SCOPED_TRACE(i);
    const Par *par = F::get_par(i);
    for (int n = 0; n < 3; n++) {
      MpNumber d[D], k[D], e[D];
      random_below(d, par->q, D);
      random_below(k, par->q, D);
      random_digits(e, D);
      typename F::Point q[2], sig[2];
      int rc[2];
      for (int path = 0; path < 2; path++) {
        MulxChoice choice(path == 0);
        ASSERT_EQ(F::generate_public(par, d, &q[path]), 0);
        rc[path] = F::sign_given(par, e, k, d, &sig[path]);
      }
      EXPECT_EQ(memcmp(&q[0], &q[1], sizeof q[0]), 0);
      ASSERT_EQ(rc[0], 0);
      ASSERT_EQ(rc[1], 0);
      EXPECT_EQ(memcmp(&sig[0], &sig[1], sizeof sig[0]), 0);
      for (int path = 0; path < 2; path++) {
        MulxChoice choice(path == 0);
        EXPECT_EQ(F::verify(par, e, &q[0], &sig[1 - path]), 0);
        typename F::Point bad = sig[0];
        bad.x[0] ^= 1;
        EXPECT_EQ(F::verify(par, e, &q[0], &bad), -1);
      }
    }
  }
}

TEST(FieldCode, BothPathsSignAlike256) { paths_agree<EccPar>(); }
TEST(FieldCode, BothPathsSignAlike512) { paths_agree<DeccPar>(); }

}  // namespace
