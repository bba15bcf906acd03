// The two curve sizes as types, for code written once over both: CurveTraits<EccPar> (256-bit
// curves, 9-digit numbers) and CurveTraits<DeccPar> (512-bit curves, 17-digit numbers) give the
// point types, the sizes, the built-in parameter sets and the core's functions of their size;
// CurveOfBits<256> and CurveOfBits<512> name the same traits by size. C++ only.
#ifndef VORN_CORE_CURVE_TRAITS_H
#define VORN_CORE_CURVE_TRAITS_H

#include <cstdint>

#include "core/ec.h"
#include "core/gost3410.h"
#include "core/vko.h"

namespace vorn::core {

template <class Par>
struct CurveTraits;

template <>
struct CurveTraits<EccPar> {
  using Par = EccPar;
  using Point = EpPoint;
  using JPoint = EpJPoint;
  static constexpr int kBits = 256;
  static constexpr uint32_t kDigits = EC_DIGITS;  // digits of a number (one above the curve size)
  static constexpr uint32_t kBytes = 32;          // octets of a number
  static constexpr int kLimbs = 4;                // 64-bit words of the fast arithmetic
  static constexpr int kTablePoints = EC_TABLE_POINTS;
  static constexpr uint32_t kBuiltin = 7;  // built-in parameter sets
  static EccPar *builtin() { return tc26_ecc_par; }
  static constexpr auto get_par = GOSTR3410_2012_256_GetPar;
  static constexpr auto find_par = GOSTR3410_2012_256_FindParByDerOid;

  static constexpr auto is_zero = epIsZero;
  static constexpr auto add = epAdd;
  static constexpr auto subtract = epSubtract;
  static constexpr auto mult = epMult;
  static constexpr auto mult_j = epMultJ;
  static constexpr auto mult_pp = epMultPP;
  static constexpr auto a2j = epA2J;
  static constexpr auto j2a = epJ2A;
  static constexpr auto dubl_j = epDublJ;
  static constexpr auto add_ja = epAddJA;
  static constexpr auto add_jj = epAddJChud;

  static constexpr auto check_public = GOSTR3410_2012_256_CheckPublicKey;
  static constexpr auto generate_public = GOSTR3410_2012_256_GeneratePublicKey;
  static constexpr auto generate_key_pair = GOSTR3410_2012_256_GenerateKeyPair;
  static constexpr auto sign = GOSTR3410_2012_256_Sign;
  static constexpr auto sign_given = GOSTR3410_2012_256_SignWithGivenRandom;
  static constexpr auto verify = GOSTR3410_2012_256_Verify;
  static constexpr auto vko_256 = GOSTR3410_2012_256_VKO_256;

  static constexpr auto load_private = GOSTR3410_2012_256_LoadPrivateKeyValue;
  static constexpr auto unload_private = GOSTR3410_2012_256_UnloadPrivateKeyValue;
  static constexpr auto load_digest = GOSTR3410_2012_256_LoadDigestValue;
  static constexpr auto load_public = GOSTR3410_2012_256_LoadPublicKeyValue;
  static constexpr auto unload_public = GOSTR3410_2012_256_UnloadPublicKeyValue;
  static constexpr auto load_signature = GOSTR3410_2012_256_LoadSignatureValue;
  static constexpr auto unload_signature = GOSTR3410_2012_256_UnloadSignatureValue;
};

template <>
struct CurveTraits<DeccPar> {
  using Par = DeccPar;
  using Point = DepPoint;
  using JPoint = DepJPoint;
  static constexpr int kBits = 512;
  static constexpr uint32_t kDigits = DEC_DIGITS;
  static constexpr uint32_t kBytes = 64;
  static constexpr int kLimbs = 8;
  static constexpr int kTablePoints = DEC_TABLE_POINTS;
  static constexpr uint32_t kBuiltin = 4;
  static DeccPar *builtin() { return tc26_decc_par; }
  static constexpr auto get_par = GOSTR3410_2012_512_GetPar;
  static constexpr auto find_par = GOSTR3410_2012_512_FindParByDerOid;

  static constexpr auto is_zero = depIsZero;
  static constexpr auto add = depAdd;
  static constexpr auto subtract = depSubtract;
  static constexpr auto mult = depMult;
  static constexpr auto mult_j = depMultJ;
  static constexpr auto mult_pp = depMultPP;
  static constexpr auto a2j = depA2J;
  static constexpr auto j2a = depJ2A;
  static constexpr auto dubl_j = depDublJ;
  static constexpr auto add_ja = depAddJA;
  static constexpr auto add_jj = depAddJChud;

  static constexpr auto check_public = GOSTR3410_2012_512_CheckPublicKey;
  static constexpr auto generate_public = GOSTR3410_2012_512_GeneratePublicKey;
  static constexpr auto generate_key_pair = GOSTR3410_2012_512_GenerateKeyPair;
  static constexpr auto sign = GOSTR3410_2012_512_Sign;
  static constexpr auto sign_given = GOSTR3410_2012_512_SignWithGivenRandom;
  static constexpr auto verify = GOSTR3410_2012_512_Verify;
  static constexpr auto vko_256 = GOSTR3410_2012_512_VKO_256;

  static constexpr auto load_private = GOSTR3410_2012_512_LoadPrivateKeyValue;
  static constexpr auto unload_private = GOSTR3410_2012_512_UnloadPrivateKeyValue;
  static constexpr auto load_digest = GOSTR3410_2012_512_LoadDigestValue;
  static constexpr auto load_public = GOSTR3410_2012_512_LoadPublicKeyValue;
  static constexpr auto unload_public = GOSTR3410_2012_512_UnloadPublicKeyValue;
  static constexpr auto load_signature = GOSTR3410_2012_512_LoadSignatureValue;
  static constexpr auto unload_signature = GOSTR3410_2012_512_UnloadSignatureValue;
};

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
