// GOST R 34.11-2012 compression without table lookups, for processors with AVX-512 (VBMI) and
// GFNI. The 512-bit vectors are kept transposed: quadword b holds byte b of each of the eight
// words. In that form the S-box is four byte permutations, the transposition tau is one, and
// the linear map l is eight GF(2) affine steps (GF2P8AFFINEQB), one per rotation of the
// quadwords, since every byte of a quadword then meets the same 8x8 block of the matrix A.
// No memory access depends on the data.
#include "core/streebog_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "core/cpu_features.h"

// GCC 12's intrinsics start several results from a deliberately undefined vector and then warn
// about it once inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace vorn::streebog {

#define STREEBOG_GFNI __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

namespace {

struct Constants {
  __m512i sbox[4];    // pi in four 64-byte quarters
  __m512i spread[8];  // tau, then the quadwords rotated by 0..7
  __m512i linear[8];  // blocks of A for quadword rotations 0..7
};

STREEBOG_GFNI __attribute__((always_inline)) inline Constants LoadConstants() {
  Constants c;
  for (int q = 0; q < 4; ++q) c.sbox[q] = _mm512_loadu_si512(kSbox.data() + 64 * q);
  for (int d = 0; d < 8; ++d) {
    c.spread[d] = _mm512_loadu_si512(kTransposeRotateIndex[d].data());
    c.linear[d] = _mm512_loadu_si512(kLinearBlocks[d].data());
  }
  return c;
}

STREEBOG_GFNI __attribute__((always_inline)) inline __m512i Transpose(const Constants &c,
                                                                      __m512i x) {
  return _mm512_permutexvar_epi8(c.spread[0], x);
}

// LPS of a vector given and returned in transposed form. S works bytewise; the transposed form
// of S(x) read as a plain vector is P(S(x)), so P in transposed form is one more transposition,
// done together with the quadword rotations that line each byte up with its block of A.
STREEBOG_GFNI __attribute__((always_inline)) inline __m512i Lps(const Constants &c, __m512i x) {
  const __m512i lo = _mm512_permutex2var_epi8(c.sbox[0], x, c.sbox[1]);
  const __m512i hi = _mm512_permutex2var_epi8(c.sbox[2], x, c.sbox[3]);
  const __m512i y = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
  // Output byte o of every word = XOR over d of A(o, o+d) applied to byte o+d of the word.
  __m512i r[8];
#pragma GCC unroll 8
  for (int d = 0; d < 8; ++d)
    r[d] = _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(c.spread[d], y), c.linear[d], 0);
  r[0] = _mm512_ternarylogic_epi64(r[0], r[1], r[2], 0x96);
  r[3] = _mm512_ternarylogic_epi64(r[3], r[4], r[5], 0x96);
  r[6] = _mm512_xor_si512(r[6], r[7]);
  return _mm512_ternarylogic_epi64(r[0], r[3], r[6], 0x96);
}

}  // namespace

STREEBOG_GFNI void CompressGfni(uint64_t h[8], const uint64_t n[8], const uint64_t m[8]) {
  const Constants c = LoadConstants();
  const __m512i hv = Transpose(c, _mm512_loadu_si512(h));
  const __m512i mv = Transpose(c, _mm512_loadu_si512(m));
  __m512i k = Lps(c, _mm512_xor_si512(hv, Transpose(c, _mm512_loadu_si512(n))));
  __m512i s = mv;
  // Round i: the state takes key K_(i+1) while the next key is made from it; the two LPS steps
  // are independent and overlap.
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    s = Lps(c, _mm512_xor_si512(s, k));
    k = Lps(c, _mm512_xor_si512(k, Transpose(c, _mm512_loadu_si512(kRoundConstants[i]))));
  }
  const __m512i out = _mm512_ternarylogic_epi64(hv, s, _mm512_xor_si512(k, mv), 0x96);
  _mm512_storeu_si512(h, Transpose(c, out));
}

bool GfniUsable() { return cpu::has_avx512_vbmi_gfni(); }

}  // namespace vorn::streebog

#else  // not x86-64: the portable compression only

namespace vorn::streebog {

void CompressGfni(uint64_t h[8], const uint64_t n[8], const uint64_t m[8]) {
  CompressPortable(h, n, m);
}

bool GfniUsable() { return false; }

}  // namespace vorn::streebog

#endif
