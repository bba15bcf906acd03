// The two curve sizes as types, for code written once over both: CurveTraits<EccPar> (256-bit
// curves, 9-digit numbers) and CurveTraits<DeccPar> (512-bit curves, 17-digit numbers) give the
// point types, the sizes, the built-in parameter sets and the core's functions of their size;
// CurveOfBits<256> and CurveOfBits<512> name the same traits by size. C++ only.
#ifndef VORN_CORE_CURVE_TRAITS_H
#define VORN_CORE_CURVE_TRAITS_H

#include <cstdint>
#include <iterator>

#include "core/ec.h"
#include "core/gost3410.h"
#include "core/vko.h"

namespace vorn::core {

// The types and sizes of a curve of Bits bits.
template <int Bits, class ParT, class PointT, class JPointT>
struct CurveSize {
  using Par = ParT;
  using Point = PointT;
  using JPoint = JPointT;
  static constexpr int kBits = Bits;
  static constexpr uint32_t kDigits =
      Bits / 32 + 1;                                // digits of a number, one above the curve size
  static constexpr uint32_t kBytes = Bits / 8;      // octets of a number
  static constexpr int kLimbs = Bits / 64;          // 64-bit words of the fast arithmetic
  static constexpr int kTablePoints = 8 * kDigits;  // the 16^i * G table of a parameter set
};

// The core's functions of one size: FAM is the prefix of the parameter-set, key and signature
// functions, PT that of the point functions.
#define VORN_CURVE_FUNCTIONS(FAM, PT)                                \
  static constexpr auto get_par = FAM##GetPar;                       \
  static constexpr auto find_par = FAM##FindParByDerOid;             \
  static constexpr auto is_zero = PT##IsZero;                        \
  static constexpr auto add = PT##Add;                               \
  static constexpr auto subtract = PT##Subtract;                     \
  static constexpr auto mult = PT##Mult;                             \
  static constexpr auto mult_j = PT##MultJ;                          \
  static constexpr auto mult_pp = PT##MultPP;                        \
  static constexpr auto a2j = PT##A2J;                               \
  static constexpr auto j2a = PT##J2A;                               \
  static constexpr auto dubl_j = PT##DublJ;                          \
  static constexpr auto add_ja = PT##AddJA;                          \
  static constexpr auto add_jj = PT##AddJChud;                       \
  static constexpr auto check_public = FAM##CheckPublicKey;          \
  static constexpr auto generate_public = FAM##GeneratePublicKey;    \
  static constexpr auto generate_key_pair = FAM##GenerateKeyPair;    \
  static constexpr auto sign = FAM##Sign;                            \
  static constexpr auto sign_given = FAM##SignWithGivenRandom;       \
  static constexpr auto verify = FAM##Verify;                        \
  static constexpr auto vko_256 = FAM##VKO_256;                      \
  static constexpr auto load_private = FAM##LoadPrivateKeyValue;     \
  static constexpr auto unload_private = FAM##UnloadPrivateKeyValue; \
  static constexpr auto load_digest = FAM##LoadDigestValue;          \
  static constexpr auto load_public = FAM##LoadPublicKeyValue;       \
  static constexpr auto unload_public = FAM##UnloadPublicKeyValue;   \
  static constexpr auto load_signature = FAM##LoadSignatureValue;    \
  static constexpr auto unload_signature = FAM##UnloadSignatureValue;

template <class Par>
struct CurveTraits;

template <>
struct CurveTraits<EccPar> : CurveSize<256, EccPar, EpPoint, EpJPoint> {
  static constexpr uint32_t kBuiltin = std::size(tc26_ecc_par);  // built-in parameter sets
  static EccPar *builtin() { return tc26_ecc_par; }
  VORN_CURVE_FUNCTIONS(GOSTR3410_2012_256_, ep)
};

template <>
struct CurveTraits<DeccPar> : CurveSize<512, DeccPar, DepPoint, DepJPoint> {
  static constexpr uint32_t kBuiltin = std::size(tc26_decc_par);
  static DeccPar *builtin() { return tc26_decc_par; }
  VORN_CURVE_FUNCTIONS(GOSTR3410_2012_512_, dep)
};

#undef VORN_CURVE_FUNCTIONS

static_assert(CurveTraits<EccPar>::kDigits == EC_DIGITS &&
              CurveTraits<DeccPar>::kDigits == DEC_DIGITS);
static_assert(CurveTraits<EccPar>::kTablePoints == EC_TABLE_POINTS &&
              CurveTraits<DeccPar>::kTablePoints == DEC_TABLE_POINTS);

template <class Par>
using PointOf = typename CurveTraits<Par>::Point;

template <int Bits>
struct CurveOfBitsT;
template <>
struct CurveOfBitsT<256> {
  using type = CurveTraits<EccPar>;
};
template <>
struct CurveOfBitsT<512> {
  using type = CurveTraits<DeccPar>;
};
template <int Bits>
using CurveOfBits = typename CurveOfBitsT<Bits>::type;

}  // namespace vorn::core

#endif  // VORN_CORE_CURVE_TRAITS_H
