// The field multiplication and squaring of the fast curve code, on both of its paths
// (mulx/adcx/adox and AVX2 where the processor has them, portable otherwise), against libgcrypt's
// integers and the plain multiple-precision arithmetic, and whole keys and signatures made on one
// path against the other.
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
        SCOPED_TRACE(testing::Message()
                     << "set " << i << (mod_q ? " mod q" : " mod p") << (mulx ? " mulx" : ""));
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

// For a modulus 2^W - c with a small c, a product's high half is folded into its low half times
// c, and the carry of that fold is folded in again, which may carry once more. Random operands
// almost never reach that last carry; a = 2x and b = 2^(W-1) do, for x with x c = -s (mod 2^W),
// x < 2^(W-1) and s at most c times the first fold's carry floor(x c / 2^W). Returns false for a
// modulus of another form.
template <uint32_t D>
bool refolding_operands(const MpNumber *m, std::vector<MpNumber> *a, std::vector<MpNumber> *b) {
  // Numbers have one digit above the curve size: W = 32 (D - 1).
  if (m[D - 1] != 0) return false;
  for (uint32_t i = 1; i < D - 1; i++)
    if (m[i] != 0xFFFFFFFF) return false;
  using vorn::test::Mpi;
  vorn::test::gcrypt_start();
  constexpr unsigned W = 32 * (D - 1);
  Mpi two_w, half, c, c_inv, x, carry, reach, s_mpi;
  gcry_mpi_set_bit(two_w.get(), W);
  gcry_mpi_set_bit(half.get(), W - 1);
  gcry_mpi_set_ui(c.get(), 0xFFFFFFFFu - m[0] + 1);  // 2^W - m
  if (!gcry_mpi_invm(c_inv.get(), c.get(), two_w.get())) return false;
  for (unsigned long s = 1; s < 100000; s++) {
    gcry_mpi_sub_ui(s_mpi.get(), two_w.get(), s);
    gcry_mpi_mulm(x.get(), s_mpi.get(), c_inv.get(), two_w.get());
    if (gcry_mpi_cmp(x.get(), half.get()) >= 0) continue;
    gcry_mpi_mul(carry.get(), x.get(), c.get());
    gcry_mpi_rshift(carry.get(), carry.get(), W);
    gcry_mpi_mul(reach.get(), carry.get(), c.get());
    if (gcry_mpi_cmp_ui(reach.get(), s) < 0) continue;
    a->assign(D, 0);
    b->assign(D, 0);
    gcry_mpi_lshift(x.get(), x.get(), 1);
    x.to(a->data(), D);
    (*b)[D - 2] = 0x80000000u;
    return true;
  }
  return false;
}

template <class Par>
void refolded_products() {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  int reached = 0;
  for_every_modulus<Par>([&reached](const Par *par, bool mod_q, const MpNumber *m) {
    std::vector<MpNumber> a, b;
    if (!refolding_operands<D>(m, &a, &b)) return;
    reached++;
    for (const auto &[x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      MpNumber want[D], got[D], independent[D];
      mpModMult(want, x->data(), y->data(), m, D);
      vorn::test::gcrypt_mulm(independent, x->data(), y->data(), m, D);
      vorn::core::fast_field_mul(par, mod_q, x->data(), y->data(), got);
      ASSERT_EQ(memcmp(independent, want, sizeof want), 0) << vorn::test::hex(x->data(), D);
      ASSERT_EQ(memcmp(want, got, sizeof want), 0) << vorn::test::hex(x->data(), D);
    }
  });
  EXPECT_GT(reached, 0) << "no built-in set has a modulus 2^W - c";
}

TEST(FieldCode, ProductsWhoseFoldCarriesTwice256) { refolded_products<EccPar>(); }
TEST(FieldCode, ProductsWhoseFoldCarriesTwice512) { refolded_products<DeccPar>(); }

// The constant-time inversion against libgcrypt, the exponentiation a^(m-2) and the plain
// multiple-precision inverse, modulo p and q of every set, on both paths; 0 gives 0 and a * a^-1
// = 1.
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
      ASSERT_EQ(memcmp(independent, got, sizeof want), 0)
          << "libgcrypt " << vorn::test::hex(a.data(), D);
      ASSERT_EQ(memcmp(want, got, sizeof want), 0) << vorn::test::hex(a.data(), D);
      ASSERT_EQ(memcmp(fermat, got, sizeof want), 0) << vorn::test::hex(a.data(), D);
      mpModMult(prod, a.data(), got, m, D);
      bool zero = true;
      for (uint32_t j = 0; j < D; j++) zero = zero && a[j] == 0;
      for (uint32_t j = 0; j < D; j++)
        ASSERT_EQ(prod[j], zero || j ? 0u : 1u) << vorn::test::hex(a.data(), D);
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
