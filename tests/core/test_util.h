// Small helpers of the core tests: numbers from hexadecimal text, a seeded random source, the
// curve equation.
#ifndef VORN_TESTS_CORE_TEST_UTIL_H
#define VORN_TESTS_CORE_TEST_UTIL_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/curve_traits.h"

namespace vorn::test {

// Big-endian hexadecimal text into an n-digit number.
inline std::vector<MpNumber> num(const std::string &hex, uint32_t n) {
  std::vector<MpNumber> v(n);
  mpConvFromHex(v.data(), n, hex.c_str());
  return v;
}

inline std::string hex(const MpNumber *a, uint32_t n) {
  char buf[300];
  mpConvToHex(a, n, buf, sizeof buf);
  return buf;
}

// A deterministic random number generator for reproducible random tests.
inline std::mt19937_64 &rng() {
  static std::mt19937_64 g(0x5eed1234u);
  return g;
}

inline void random_digits(MpNumber *a, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) a[i] = static_cast<MpNumber>(rng()());
}

// A random number below m (n digits, m with a clear top digit).
inline void random_below(MpNumber *a, const MpNumber *m, uint32_t n) {
  random_digits(a, n);
  mpModulo(a, a, n, m, n);
}

// Whether P satisfies the curve equation y^2 = x^3 + a*x + b of the set.
template <class Par>
bool on_curve(const Par *par, const vorn::core::PointOf<Par> &P) {
  constexpr uint32_t D = vorn::core::CurveTraits<Par>::kDigits;
  MpNumber l[D], r[D];
  mpModMult(r, P.x, P.x, par->p, D);
  mpModAdd(r, r, par->a, par->p, D);
  mpModMult(r, r, P.x, par->p, D);
  mpModAdd(r, r, par->b, par->p, D);
  mpModMult(l, P.y, P.y, par->p, D);
  return mpEqual(l, r, D) == 1;
}

}  // namespace vorn::test

#endif
