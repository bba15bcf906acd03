// GOST R 34.10 signatures against libgcrypt on every built-in set (libgcrypt 1.10 names the TC 26
// 256-bit paramSetA "GOST2012-256-A"), nettle's two curves included:
// our signatures verified by libgcrypt and libgcrypt's verified by us, with random keys and
// digests, and a changed signature refused on both sides.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/core.h"
#include "core/curve_traits.h"
#include "tests/core/test_util.h"

namespace {

using vorn::test::random_below;
using vorn::test::random_digits;
using vorn::test::rng;

// Fills the buffer with the low byte of each draw from the shared test generator and always
// reports success. It is the random source passed to key generation and signing.
int good_random(unsigned char *buf, uint32_t len) {
  for (uint32_t i = 0; i < len; i++) buf[i] = static_cast<unsigned char>(rng()());
  return 0;
}

// Releases a libgcrypt expression when its owning pointer goes out of scope.
struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;
// Releases a libgcrypt number when its owning pointer goes out of scope.
struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;

// The static local runs the lambda once, even if several tests call this. It checks the version,
// turns off secure memory and marks initialization finished, in that order, before any key is
// built.
void init_gcrypt() {
  static bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// An n-digit number as an unsigned libgcrypt number, and back.
Mpi to_mpi(const MpNumber *a, uint32_t n) {
  // Writes all 4*n bytes big-endian and reads them back as an unsigned number. Leading zero bytes
  // do not change the value.
  std::vector<uint8_t> be(4 * n);
  mpConvToOctets(a, n, be.data(), 4 * n);
  gcry_mpi_t m = nullptr;
  EXPECT_EQ(gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr), 0);
  return Mpi(m);
}

// Zeroes a, then finds the named element ("r" or "s") and takes its value as an unsigned number.
// It prints that value big-endian and converts only the len bytes actually printed. If an
// assertion fails, a is left at zero.
void from_sexp(MpNumber *a, uint32_t n, gcry_sexp_t sig, const char *name) {
  mpSetZero(a, n);
  Sexp tok(gcry_sexp_find_token(sig, name, 0));
  ASSERT_TRUE(tok);
  Mpi m(gcry_sexp_nth_mpi(tok.get(), 1, GCRYMPI_FMT_USG));
  ASSERT_TRUE(m);
  std::vector<uint8_t> be(4 * n);
  size_t len = 0;
  ASSERT_EQ(gcry_mpi_print(GCRYMPI_FMT_USG, be.data(), be.size(), &len, m.get()), 0);
  mpConvFromOctets(a, n, be.data(), static_cast<uint32_t>(len));
}

// 04 || X || Y, each big-endian over the field size.
std::vector<uint8_t> point_octets(const MpNumber *x, const MpNumber *y, uint32_t n,
                                  uint32_t bytes) {
  // The output is 1 + 2*bytes long, for example 65 for 32-byte coordinates. A leading 4 marks the
  // uncompressed form.
  std::vector<uint8_t> out(1 + 2 * bytes);
  out[0] = 4;
  mpConvToOctets(x, n, out.data() + 1, bytes);
  mpConvToOctets(y, n, out.data() + 1 + bytes, bytes);
  return out;
}

// A curve size with the functions under test (the 2001 names or the 2012 ones) and libgcrypt's
// name of the parameter set.
template <class C>
struct Set {
  const typename C::Par *par;
  const char *curve;
  // decltype of the traits member includes its const qualifier. Removing it gives a plain
  // function-pointer field that brace initialization can fill.
  std::remove_const_t<decltype(C::generate_key_pair)> keypair;
  std::remove_const_t<decltype(C::sign)> sign;
  std::remove_const_t<decltype(C::verify)> verify;
};

template <class C>
void interop(const Set<C> &set, int rounds) {
  SCOPED_TRACE(set.curve);
  using Pt = typename C::Point;
  // D is the number of digits per number, and B is the number of bytes per coordinate in the point
  // octets.
  constexpr uint32_t D = C::kDigits, B = C::kBytes;
  const auto *par = set.par;
  for (int round = 0; round < rounds; round++) {
    MpNumber d[D], e[D];
    Pt q, sig;
    ASSERT_EQ(set.keypair(par, good_random, d, &q), 0);
    // A zero digest is replaced by 1, so e is never zero for either side.
    random_below(e, par->q, D);  // below q: both sides then take the same e mod q
    if (mpIsZero(e, D)) e[0] = 1;

    auto qoct = point_octets(q.x, q.y, D, B);
    Mpi dm = to_mpi(d, D), em = to_mpi(e, D);
    gcry_sexp_t raw = nullptr;
    ASSERT_EQ(gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve %s) (q %b)))", set.curve,
                              static_cast<int>(qoct.size()), qoct.data()),
              0);
    Sexp pub(raw);
    ASSERT_EQ(gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve %s) (q %b) (d %m)))",
                              set.curve, static_cast<int>(qoct.size()), qoct.data(), dm.get()),
              0);
    Sexp priv(raw);
    ASSERT_EQ(gcry_sexp_build(&raw, nullptr, "(data (flags gost) (value %m))", em.get()), 0);
    Sexp data(raw);
    // Checks that d matches q on the curve named for libgcrypt. A mismatch between our parameter
    // set and that name fails here, before any signing.
    ASSERT_EQ(gcry_pk_testkey(priv.get()), 0);

    // Ours, verified by libgcrypt.
    ASSERT_EQ(set.sign(par, e, good_random, d, &sig), 0);
    // The signature point carries r in x and s in y.
    Mpi rm = to_mpi(sig.x, D), sm = to_mpi(sig.y, D);
    ASSERT_EQ(gcry_sexp_build(&raw, nullptr, "(sig-val (gost (r %m) (s %m)))", rm.get(), sm.get()),
              0);
    Sexp ours(raw);
    EXPECT_EQ(gcry_pk_verify(ours.get(), data.get(), pub.get()), 0) << round;
    // Adding 1 to s changes the signature, and libgcrypt must refuse it.
    mpShortAdd(sig.y, sig.y, 1, D);
    Mpi sm2 = to_mpi(sig.y, D);
    ASSERT_EQ(gcry_sexp_build(&raw, nullptr, "(sig-val (gost (r %m) (s %m)))", rm.get(), sm2.get()),
              0);
    Sexp changed(raw);
    EXPECT_NE(gcry_pk_verify(changed.get(), data.get(), pub.get()), 0) << round;

    // libgcrypt's, verified by us.
    ASSERT_EQ(gcry_pk_sign(&raw, data.get(), priv.get()), 0);
    Sexp theirs(raw);
    Pt ts{};
    from_sexp(ts.x, D, theirs.get(), "r");
    from_sexp(ts.y, D, theirs.get(), "s");
    EXPECT_EQ(set.verify(par, e, &q, &ts), 0) << round;
    // Flipping the low bit of r makes our verify return -1.
    ts.x[0] ^= 1;
    EXPECT_EQ(set.verify(par, e, &q, &ts), -1) << round;
  }
}

using Set256 = Set<vorn::core::CurveTraits<EccPar>>;
using Set512 = Set<vorn::core::CurveTraits<DeccPar>>;

TEST(Gost3410Gcrypt, EverySet256) {
  init_gcrypt();
  // GetPar(i) is paired with names[i], so the seven names must stay in the order of the 256-bit
  // parameter sets.
  const char *names[7] = {"GOST2001-test",           "GOST2001-CryptoPro-A",
                          "GOST2001-CryptoPro-B",    "GOST2001-CryptoPro-C",
                          "GOST2001-CryptoPro-XchA", "GOST2001-CryptoPro-XchB",
                          "GOST2012-256-A"};
  for (uint32_t i = 0; i < 7; i++) {
    Set256 set{GOSTR3410_2012_256_GetPar(i), names[i], GOSTR3410_2012_256_GenerateKeyPair,
               GOSTR3410_2012_256_Sign, GOSTR3410_2012_256_Verify};
    interop(set, 3);
  }
  // The 2001 names are the same functions.
  Set256 set{GOSTR3410_2001_GetPar(3), "GOST2001-CryptoPro-C", GOSTR3410_2001_GenerateKeyPair,
             GOSTR3410_2001_Sign, GOSTR3410_2001_Verify};
  interop(set, 1);
}

TEST(Gost3410Gcrypt, EverySet512) {
  init_gcrypt();
  // GetPar(i) is paired with names[i] for the four 512-bit sets. Each set gets two rounds.
  const char *names[4] = {"GOST2012-512-test", "GOST2012-512-tc26-A", "GOST2012-512-tc26-B",
                          "GOST2012-512-tc26-C"};
  for (uint32_t i = 0; i < 4; i++) {
    Set512 set{GOSTR3410_2012_512_GetPar(i), names[i], GOSTR3410_2012_512_GenerateKeyPair,
               GOSTR3410_2012_512_Sign, GOSTR3410_2012_512_Verify};
    interop(set, 2);
  }
}

}  // namespace
