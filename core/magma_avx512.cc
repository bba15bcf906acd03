// Magma counter mode for processors with AVX-512 (VBMI): sixteen blocks per vector pair, two
// pairs side by side. The left and right halves of sixteen blocks sit in the dwords of two
// vectors; the substitution t is two 64-byte permutations (VPERMB) per round, indexed by each
// nibble together with the position of its byte in the dword, so that every byte position gets
// its own pair of 4-bit S-boxes. No memory access depends on the data.
#include "core/gost3412_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace vorn::gost3412 {
namespace {

#define MAGMA_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct Tables {
  alignas(64) uint8_t low[64];   // 16k + v: pi'(2k)(v)
  alignas(64) uint8_t high[64];  // 16k + v: pi'(2k+1)(v) << 4
};

constexpr Tables Build() {
  Tables t{};
  for (int k = 0; k < 4; ++k)
    for (int v = 0; v < 16; ++v) {
      t.low[16 * k + v] = kPiM[2 * k][v];
      t.high[16 * k + v] = static_cast<uint8_t>(kPiM[2 * k + 1][v] << 4);
    }
  return t;
}
alignas(64) constexpr Tables kT = Build();

struct Pair {
  __m512i a1, a0;
};

struct Consts {
  __m512i low, high, nibbles, positions;
};

MAGMA_VBMI inline __m512i G(const Consts &c, __m512i a, __m512i k) {
  const __m512i x = _mm512_add_epi32(a, k);
  // (x & 0x0f) | position << 4, byte by byte: 0xEA = (A & B) | C.
  const __m512i lo = _mm512_ternarylogic_epi32(x, c.nibbles, c.positions, 0xEA);
  const __m512i hi =
      _mm512_ternarylogic_epi32(_mm512_srli_epi32(x, 4), c.nibbles, c.positions, 0xEA);
  const __m512i t =
      _mm512_or_si512(_mm512_permutexvar_epi8(lo, c.low), _mm512_permutexvar_epi8(hi, c.high));
  return _mm512_rol_epi32(t, 11);
}

MAGMA_VBMI inline void Encrypt2(const Consts &c, const __m512i k[8], Pair &p, Pair &q) {
#pragma GCC unroll 32
  for (int r = 0; r < 32; ++r) {
    const __m512i key = k[r < 24 ? (r & 7) : 7 - (r & 7)];
    const __m512i tp = _mm512_xor_si512(G(c, p.a0, key), p.a1);
    const __m512i tq = _mm512_xor_si512(G(c, q.a0, key), q.a1);
    p.a1 = p.a0;
    p.a0 = tp;
    q.a1 = q.a0;
    q.a0 = tq;
  }
}

// Sixteen counter blocks from |c| on: the high halves in a1, the low halves in a0.
MAGMA_VBMI inline Pair Counters(uint64_t c) {
  const __m512i base = _mm512_set1_epi64(static_cast<long long>(c));
  const __m512i v0 = _mm512_add_epi64(base, _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
  const __m512i v1 = _mm512_add_epi64(base, _mm512_setr_epi64(8, 9, 10, 11, 12, 13, 14, 15));
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  return {_mm512_permutex2var_epi32(v0, odd, v1), _mm512_permutex2var_epi32(v0, even, v1)};
}

// The output blocks are (last a0) || (last a1), each big-endian, XORed into 128 bytes.
MAGMA_VBMI inline void XorOut(const Pair &p, const uint8_t *in, uint8_t *out) {
  // Lane j of the interleave holds a1_j in its low dword and a0_j in its high dword: read as a
  // 64-bit number that is a0 << 32 | a1, whose big-endian bytes are a0 then a1.
  const __m512i lo_idx = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i hi_idx =
      _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  const __m512i swap =
      _mm512_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                      14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
                      5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m512i w0 = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(p.a1, lo_idx, p.a0), swap);
  const __m512i w1 = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(p.a1, hi_idx, p.a0), swap);
  _mm512_storeu_si512(out, _mm512_xor_si512(w0, _mm512_loadu_si512(in)));
  _mm512_storeu_si512(out + 64, _mm512_xor_si512(w1, _mm512_loadu_si512(in + 64)));
}

MAGMA_VBMI size_t CtrVbmi(const uint32_t *key_words, uint8_t *counter, const uint8_t *in,
                          uint8_t *out, size_t blocks) {
  Consts c;
  c.low = _mm512_load_si512(kT.low);
  c.high = _mm512_load_si512(kT.high);
  c.nibbles = _mm512_set1_epi8(0x0F);
  c.positions = _mm512_set1_epi32(0x30201000);
  __m512i k[8];
  for (int i = 0; i < 8; ++i) k[i] = _mm512_set1_epi32(static_cast<int>(key_words[i]));
  uint64_t ctr;
  std::memcpy(&ctr, counter, 8);
  ctr = __builtin_bswap64(ctr);
  size_t done = 0;
  for (; blocks - done >= 32; done += 32, ctr += 32) {
    Pair p = Counters(ctr), q = Counters(ctr + 16);
    Encrypt2(c, k, p, q);
    XorOut(p, in + 8 * done, out + 8 * done);
    XorOut(q, in + 8 * done + 128, out + 8 * done + 128);
  }
  ctr = __builtin_bswap64(ctr);
  std::memcpy(counter, &ctr, 8);
  _mm256_zeroupper();
  return done;
}

}  // namespace

size_t magma_ctr_vector(const uint32_t *key_words, uint8_t *counter, const uint8_t *in,
                        uint8_t *out, size_t blocks) {
  if (blocks < 32 || !vector_ciphers_chosen()) return 0;
  return CtrVbmi(key_words, counter, in, out, blocks);
}

}  // namespace vorn::gost3412

#else  // not x86-64: the portable code only

namespace vorn::gost3412 {

size_t magma_ctr_vector(const uint32_t *, uint8_t *, const uint8_t *, uint8_t *, size_t) {
  return 0;
}

}  // namespace vorn::gost3412

#endif
