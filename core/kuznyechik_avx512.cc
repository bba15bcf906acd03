// Kuznyechik counter mode for processors with AVX-512 (VBMI) and GFNI, eight blocks at a time and
// without table lookups. The eight blocks are kept transposed in two vectors: quadword q of
// vector h holds byte 8h + q of every block (block b in byte b). In that form pi is a byte
// permutation (two 128-entry lookups and a blend), and L is a 16 x 16 matrix over GF(2^8) whose
// entries are GF(2) 8 x 8 matrices: output position i gets the XOR over j of c_ij * x_j, done as
// one GF2P8AFFINEQB per input position j and output half, with position j broadcast to every
// quadword and the matrices of c_0j .. c_7j (c_8j .. c_15j) in the eight quadwords.
#include <atomic>

#include "core/gost3412_internal.h"
#include "core/kuznyechik_math.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "core/cpu_features.h"

// GCC 12's intrinsics start several results from a deliberately undefined vector and then warn
// about it once inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace vorn::gost3412 {
namespace {

using namespace kuznyechik_math;

#define KUZNYECHIK_GFNI __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

// The GF(2) matrix of x -> c * x in the operand form of GF2P8AFFINEQB: byte 7 - i is the row of
// output bit i.
constexpr uint64_t MulMatrix(uint8_t c) {
  uint64_t a = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t row = 0;
    for (int k = 0; k < 8; ++k) row |= static_cast<uint64_t>((GfMul(c, 1u << k) >> i) & 1) << k;
    a |= row << (8 * (7 - i));
  }
  return a;
}

struct Constants {
  // matrix[j][h][q]: c_{8h+q, j}, the coefficient of input position j in output 8h + q.
  alignas(64) uint64_t matrix[16][2][8];
  alignas(64) uint8_t sbox[256];
  alignas(64) uint8_t to_transposed[2][64];    // for permutex2var over the 128 input bytes
  alignas(64) uint8_t from_transposed[2][64];  // back to eight consecutive blocks
};

constexpr Constants Build() {
  Constants c{};
  for (int j = 0; j < 16; ++j) {
    Block e{};
    e[j] = 1;
    const Block col = L(e);
    for (int i = 0; i < 16; ++i) c.matrix[j][i / 8][i % 8] = MulMatrix(col[i]);
  }
  for (int v = 0; v < 256; ++v) c.sbox[v] = kPi[v];
  for (int h = 0; h < 2; ++h)
    for (int q = 0; q < 8; ++q)
      for (int b = 0; b < 8; ++b)
        c.to_transposed[h][8 * q + b] = static_cast<uint8_t>(16 * b + 8 * h + q);
  // Output vector g holds blocks 4g .. 4g + 3; byte p of block b sits in vector p / 8, byte
  // 8 (p % 8) + b.
  for (int g = 0; g < 2; ++g)
    for (int bb = 0; bb < 4; ++bb)
      for (int p = 0; p < 16; ++p)
        c.from_transposed[g][16 * bb + p] =
            static_cast<uint8_t>(64 * (p / 8) + 8 * (p % 8) + 4 * g + bb);
  return c;
}

alignas(64) constexpr Constants kC = Build();

struct Batch {
  __m512i x0, x1;
};

KUZNYECHIK_GFNI inline __m512i Substitute(const __m512i s[4], __m512i x) {
  const __m512i lo = _mm512_permutex2var_epi8(s[0], x, s[1]);
  const __m512i hi = _mm512_permutex2var_epi8(s[2], x, s[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

// L of a transposed batch.
KUZNYECHIK_GFNI inline void Linear(__m512i &x0, __m512i &x1) {
  alignas(64) uint64_t v[16];
  _mm512_store_si512(v, x0);
  _mm512_store_si512(v + 8, x1);
  __m512i a0 = _mm512_setzero_si512(), a1 = _mm512_setzero_si512();
#pragma GCC unroll 16
  for (int j = 0; j < 16; j += 2) {
    const __m512i b = _mm512_set1_epi64(static_cast<long long>(v[j]));
    const __m512i c = _mm512_set1_epi64(static_cast<long long>(v[j + 1]));
    const __m512i p0 = _mm512_gf2p8affine_epi64_epi8(b, _mm512_load_si512(kC.matrix[j][0]), 0);
    const __m512i q0 = _mm512_gf2p8affine_epi64_epi8(c, _mm512_load_si512(kC.matrix[j + 1][0]), 0);
    const __m512i p1 = _mm512_gf2p8affine_epi64_epi8(b, _mm512_load_si512(kC.matrix[j][1]), 0);
    const __m512i q1 = _mm512_gf2p8affine_epi64_epi8(c, _mm512_load_si512(kC.matrix[j + 1][1]), 0);
    a0 = _mm512_ternarylogic_epi64(a0, p0, q0, 0x96);
    a1 = _mm512_ternarylogic_epi64(a1, p1, q1, 0x96);
  }
  x0 = a0;
  x1 = a1;
}

// Encrypts two transposed batches side by side with transposed round keys k[r][h].
KUZNYECHIK_GFNI inline void Encrypt2(const __m512i k[10][2], const __m512i s[4], Batch &a,
                                     Batch &b) {
  for (int r = 0; r < 9; ++r) {
    a.x0 = Substitute(s, _mm512_xor_si512(a.x0, k[r][0]));
    a.x1 = Substitute(s, _mm512_xor_si512(a.x1, k[r][1]));
    b.x0 = Substitute(s, _mm512_xor_si512(b.x0, k[r][0]));
    b.x1 = Substitute(s, _mm512_xor_si512(b.x1, k[r][1]));
    Linear(a.x0, a.x1);
    Linear(b.x0, b.x1);
  }
  a.x0 = _mm512_xor_si512(a.x0, k[9][0]);
  a.x1 = _mm512_xor_si512(a.x1, k[9][1]);
  b.x0 = _mm512_xor_si512(b.x0, k[9][0]);
  b.x1 = _mm512_xor_si512(b.x1, k[9][1]);
}

// Eight counter blocks from |counter| on, transposed; the counter is advanced by eight.
KUZNYECHIK_GFNI inline Batch Counters(uint8_t *counter) {
  alignas(64) uint8_t blocks[128];
  for (int b = 0; b < 8; ++b) {
    std::memcpy(blocks + 16 * b, counter, 16);
    for (int i = 15; i >= 0; --i)
      if (++counter[i] != 0) break;
  }
  const __m512i p0 = _mm512_load_si512(blocks), p1 = _mm512_load_si512(blocks + 64);
  return {_mm512_permutex2var_epi8(p0, _mm512_load_si512(kC.to_transposed[0]), p1),
          _mm512_permutex2var_epi8(p0, _mm512_load_si512(kC.to_transposed[1]), p1)};
}

KUZNYECHIK_GFNI inline void XorOut(const Batch &x, const uint8_t *in, uint8_t *out) {
  const __m512i p0 = _mm512_permutex2var_epi8(x.x0, _mm512_load_si512(kC.from_transposed[0]), x.x1);
  const __m512i p1 = _mm512_permutex2var_epi8(x.x0, _mm512_load_si512(kC.from_transposed[1]), x.x1);
  _mm512_storeu_si512(out, _mm512_xor_si512(p0, _mm512_loadu_si512(in)));
  _mm512_storeu_si512(out + 64, _mm512_xor_si512(p1, _mm512_loadu_si512(in + 64)));
}

// Whole groups of 16 blocks; returns how many blocks were done.
KUZNYECHIK_GFNI size_t CtrGfni(const uint8_t *rk, uint8_t *counter, const uint8_t *in, uint8_t *out,
                               size_t blocks) {
  __m512i s[4];
  for (int i = 0; i < 4; ++i) s[i] = _mm512_load_si512(kC.sbox + 64 * i);
  // Round key byte 8h + q in every byte of quadword q of vector h.
  __m512i k[10][2];
  for (int r = 0; r < 10; ++r) {
    const __m512i key =
        _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + 16 * r)));
    for (int h = 0; h < 2; ++h) {
      alignas(64) uint8_t idx[64];
      for (int q = 0; q < 8; ++q)
        for (int b = 0; b < 8; ++b) idx[8 * q + b] = static_cast<uint8_t>(8 * h + q);
      k[r][h] = _mm512_permutexvar_epi8(_mm512_load_si512(idx), key);
    }
  }
  size_t done = 0;
  for (; blocks - done >= 16; done += 16) {
    Batch a = Counters(counter), b = Counters(counter);
    Encrypt2(k, s, a, b);
    XorOut(a, in + 16 * done, out + 16 * done);
    XorOut(b, in + 16 * done + 128, out + 16 * done + 128);
  }
  _mm256_zeroupper();
  return done;
}

std::atomic<int> choice{-1};  // -1 not decided yet, 0 portable, 1 vector

}  // namespace

bool vector_ciphers_chosen() {
  int c = choice.load(std::memory_order_relaxed);
  if (c < 0) {
    c = cpu::has_avx512_vbmi_gfni() ? 1 : 0;
    choice.store(c, std::memory_order_relaxed);
  }
  return c == 1;
}

bool use_vector_ciphers(bool on) {
  const bool was = vector_ciphers_chosen();
  choice.store(on && cpu::has_avx512_vbmi_gfni() ? 1 : 0, std::memory_order_relaxed);
  return was;
}

size_t kuznyechik_ctr_vector(const uint8_t *round_keys, uint8_t *counter, const uint8_t *in,
                             uint8_t *out, size_t blocks) {
  if (blocks < 16 || !vector_ciphers_chosen()) return 0;
  return CtrGfni(round_keys, counter, in, out, blocks);
}

}  // namespace vorn::gost3412

#else  // not x86-64: the portable code only

namespace vorn::gost3412 {

bool vector_ciphers_chosen() { return false; }
bool use_vector_ciphers(bool) { return false; }

size_t kuznyechik_ctr_vector(const uint8_t *, uint8_t *, const uint8_t *, uint8_t *, size_t) {
  return 0;
}

}  // namespace vorn::gost3412

#endif
