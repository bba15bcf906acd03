// Independent GOST 28147-89 encryptions side by side. With AVX-512 VBMI sixteen at once: each
// 32-bit lane of a ZMM register carries one block half, and the eight 4-bit substitutions of a
// round are two byte permutations (vpermb) over 64-byte tables, one for the low and one for the
// high nibbles of the four bytes. With AVX2 eight at once: each substitution row is a 16-byte
// shuffle (vpshufb) whose index bytes outside its byte position are cut off. The tables are
// recovered from the expanded S-box, which is accepted only when it is one of the built-in
// tables, so that a caller's arbitrary table keeps the scalar path.
// GCC 12 warns about the intrinsics' own placeholder operands.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "core/gost28147_wide.h"

#include <immintrin.h>

#include <cstring>

#include "core/cpu_features.h"

namespace vorn::gost89 {

namespace {

constexpr uint32_t Ror32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// The rows behind an expanded table: byte b of ROR32(Tk[b], 11) >> 8k is S2k[b & 15] |
// S2k+1[b >> 4] << 4.
void Recover(const TZ_TABLE *t, WideTables *out) {
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned v = 0; v < 16; ++v) {
      uint32_t lo = Ror32(t->w[256 * k + v], 11) >> (8 * k);
      uint32_t hi = Ror32(t->w[256 * k + (v << 4)], 11) >> (8 * k);
      out->low[16 * k + v] = static_cast<uint8_t>(lo & 0x0F);
      out->high[16 * k + v] = static_cast<uint8_t>(hi & 0xF0);
    }
}

bool IsBuiltin(const TZ_TABLE *t) {
  for (const TZ_TABLE &b : TZ_28147_89)
    if (b.w[0] == t->w[0] && std::memcmp(b.w, t->w, 1024 * sizeof(uint32_t)) == 0) return true;
  for (const TZ_TABLE &b : TZ_3411_94)
    if (b.w[0] == t->w[0] && std::memcmp(b.w, t->w, 1024 * sizeof(uint32_t)) == 0) return true;
  return false;
}

#define GOST_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

GOST_WIDE inline __m512i Round(__m512i x, __m512i k, __m512i low, __m512i high) {
  const __m512i nibbles = _mm512_set1_epi32(0x0F0F0F0F);
  const __m512i lanes = _mm512_set1_epi32(0x30201000);
  __m512i t = _mm512_add_epi32(x, k);
  __m512i lo = _mm512_or_si512(_mm512_and_si512(t, nibbles), lanes);
  __m512i hi = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(t, 4), nibbles), lanes);
  __m512i s = _mm512_or_si512(_mm512_permutexvar_epi8(lo, low), _mm512_permutexvar_epi8(hi, high));
  return _mm512_rol_epi32(s, 11);
}

#define GOST_AVX2 __attribute__((target("avx2")))

// One round on eight lanes: row k of the low (high) nibbles applies to byte position k only; an
// index byte with its top bit set makes vpshufb write zero there.
GOST_AVX2 inline __m256i Round8(__m256i x, __m256i k, const __m256i *low, const __m256i *high) {
  const __m256i nibbles = _mm256_set1_epi32(0x0F0F0F0F);
  __m256i t = _mm256_add_epi32(x, k);
  __m256i lo = _mm256_and_si256(t, nibbles);
  __m256i hi = _mm256_and_si256(_mm256_srli_epi32(t, 4), nibbles);
  __m256i s = _mm256_setzero_si256();
  for (int p = 0; p < 4; ++p) {
    const __m256i outside = _mm256_set1_epi32(static_cast<int>(~(0xFFu << (8 * p)) & 0x80808080u));
    s = _mm256_or_si256(s, _mm256_shuffle_epi8(low[p], _mm256_or_si256(lo, outside)));
    s = _mm256_or_si256(s, _mm256_shuffle_epi8(high[p], _mm256_or_si256(hi, outside)));
  }
  return _mm256_or_si256(_mm256_slli_epi32(s, 11), _mm256_srli_epi32(s, 21));
}

}  // namespace

WidePath WideAvailable() {
  static const WidePath path = vorn::cpu::has_avx512_vbmi_gfni() ? WidePath::kSixteen
                               : vorn::cpu::has_avx2()           ? WidePath::kEight
                                                                 : WidePath::kNone;
  return path;
}

WidePath WidePrepare(const TZ_TABLE *t, WideTables *out) {
  const WidePath path = WideAvailable();
  if (path == WidePath::kNone || !IsBuiltin(t)) return WidePath::kNone;
  Recover(t, out);
  return path;
}

GOST_AVX2 void Encrypt8(uint32_t *n1, uint32_t *n2, const uint32_t *key, const WideTables &w) {
  __m256i low[4], high[4];
  for (int p = 0; p < 4; ++p) {
    low[p] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(w.low + 16 * p)));
    high[p] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(w.high + 16 * p)));
  }
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(n1));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(n2));
  __m256i k[8];
  for (int i = 0; i < 8; ++i) k[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  for (int pass = 0; pass < 3; ++pass)
    for (int j = 0; j < 8; j += 2) {
      b = _mm256_xor_si256(b, Round8(a, k[j], low, high));
      a = _mm256_xor_si256(a, Round8(b, k[j + 1], low, high));
    }
  for (int j = 7; j > 0; j -= 2) {
    b = _mm256_xor_si256(b, Round8(a, k[j], low, high));
    a = _mm256_xor_si256(a, Round8(b, k[j - 1], low, high));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(n1), b);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(n2), a);
}

// |groups| (1 or 2) sets of sixteen blocks, the second interleaved with the first so that the
// latency of one round's permutations is hidden behind the other's.
template <int groups>
GOST_WIDE inline void EncryptGroups(uint32_t *n1, uint32_t *n2, const uint32_t *key,
                                    const WideTables &w) {
  const __m512i low = _mm512_loadu_si512(w.low), high = _mm512_loadu_si512(w.high);
  __m512i a[groups], b[groups];
  for (int g = 0; g < groups; ++g) {
    a[g] = _mm512_loadu_si512(n1 + 16 * g);
    b[g] = _mm512_loadu_si512(n2 + 16 * g);
  }
  __m512i k[8];
  for (int i = 0; i < 8; ++i) k[i] = _mm512_set1_epi32(static_cast<int>(key[i]));
#define GOST_WIDE_PAIR(first, second)                                   \
  do {                                                                  \
    for (int g = 0; g < groups; ++g)                                    \
      b[g] = _mm512_xor_si512(b[g], Round(a[g], k[first], low, high));  \
    for (int g = 0; g < groups; ++g)                                    \
      a[g] = _mm512_xor_si512(a[g], Round(b[g], k[second], low, high)); \
  } while (0)
  for (int pass = 0; pass < 3; ++pass)
    for (int j = 0; j < 8; j += 2) GOST_WIDE_PAIR(j, j + 1);
  for (int j = 7; j > 0; j -= 2) GOST_WIDE_PAIR(j, j - 1);
#undef GOST_WIDE_PAIR
  for (int g = 0; g < groups; ++g) {
    _mm512_storeu_si512(n1 + 16 * g, b[g]);
    _mm512_storeu_si512(n2 + 16 * g, a[g]);
  }
}

GOST_WIDE void Encrypt16(uint32_t *n1, uint32_t *n2, const uint32_t *key, const WideTables &w) {
  EncryptGroups<1>(n1, n2, key, w);
}

GOST_WIDE void Encrypt32(uint32_t *n1, uint32_t *n2, const uint32_t *key, const WideTables &w) {
  EncryptGroups<2>(n1, n2, key, w);
}

}  // namespace vorn::gost89
