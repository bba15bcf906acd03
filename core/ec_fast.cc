// Fast arithmetic on the GOST curves: 64-bit limbs with Montgomery or 2^n - c reduction, Jacobian
// coordinates with one inversion per scalar multiplication, a signed-window fixed-base table per
// built-in curve, and constant-time code wherever a private key or nonce is involved.
#include <emmintrin.h>
#include <x86intrin.h>
#include <openssl/crypto.h>

#include <cstring>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "core/field_inv.h"
#include "core/field_mulx.h"
#include "core/internal.h"

namespace vorn::core {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Add and subtract with carry (adc/sbb); the intrinsics take unsigned long long.
inline unsigned char adc64(unsigned char c, u64 a, u64 b, u64 &out) {
  unsigned long long o;
  c = _addcarry_u64(c, a, b, &o);
  out = o;
  return c;
}
inline unsigned char sbb64(unsigned char c, u64 a, u64 b, u64 &out) {
  unsigned long long o;
  c = _subborrow_u64(c, a, b, &o);
  out = o;
  return c;
}

// All-ones when x is zero, else 0.
inline u64 ct_is_zero(u64 x) { return ((~x & (x - 1)) >> 63) * ~0ull; }
inline u64 ct_eq(u64 a, u64 b) { return ct_is_zero(a ^ b); }

template <int N>
inline void ct_select(u64 *r, u64 mask, const u64 *a, const u64 *b) {  // r = mask ? a : b
  for (int i = 0; i < N; i++) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

template <int N>
inline u64 ct_is_zero_n(const u64 *a) {
  u64 t = 0;
  for (int i = 0; i < N; i++) t |= a[i];
  return ct_is_zero(t);
}

// A fixed-base table row read four words at a time (AVX2): out = entry mag - 1 of the row (2N words
// each), zero for mag = 0, reading every entry: constant time in mag.
template <int N, int kEntries>
__attribute__((target("avx2"))) void lookup_avx2(u64 *out, const u64 *row, u64 mag) {
  __m256i acc[N / 2];
  for (int l = 0; l < N / 2; l++) acc[l] = _mm256_setzero_si256();
  for (int j = 0; j < kEntries; j++) {
    __m256i mask = _mm256_set1_epi64x(static_cast<long long>(ct_eq(mag, static_cast<u64>(j + 1))));
    const __m256i *e = reinterpret_cast<const __m256i *>(row + 2 * N * j);
#pragma GCC unroll 4
    for (int l = 0; l < N / 2; l++)
      acc[l] = _mm256_or_si256(acc[l], _mm256_and_si256(_mm256_loadu_si256(e + l), mask));
  }
  for (int l = 0; l < N / 2; l++) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out) + l, acc[l]);
}

}  // namespace

// Whether the field multiplication uses mulx/adcx/adox, and whether the fixed-base table is read
// with AVX2: set from the processor's features on first use.
bool g_mulx = false;
bool g_avx2 = false;

void detect_fast_paths() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mulx = cpu_has_mulx();
    g_avx2 = cpu::has_avx2();
  });
}

bool use_mulx_arith(bool on) {
  detect_fast_paths();
  bool was = g_mulx;
  g_mulx = on && cpu_has_mulx();
  g_avx2 = on && cpu::has_avx2();
  return was;
}

namespace {

// Arithmetic modulo an odd m < 2^(64N): Montgomery form with values below m, or, for m = 2^(64N) - c
// with a small c, plain residues kept below 2^(64N).
template <int N>
struct Mont {
  u64 m[N];
  u64 m0inv;  // -m^-1 mod 2^64
  u64 r2[N];  // R^2 mod m, R = 2^(64N)
  u64 one[N];  // R mod m
  u64 c_small = 0;  // c when m = 2^(64N) - c with c < 2^32: plain residues, no Montgomery form
  u64 r3[N];  // R^3 mod m (Montgomery form only)
  SafeGcd<N> gcd;

  void init(const u64 *mod) {
    memcpy(m, mod, sizeof m);
    u64 inv = 1;
    for (int i = 0; i < 7; i++) inv *= 2 - m[0] * inv;
    m0inv = ~inv + 1;
    // R mod m by doubling 1 up 64N times, then R^2 = R * 2^(64N) the same way.
    u64 t[N] = {1};
    for (int i = 0; i < 64 * N; i++) add(t, t, t);
    memcpy(one, t, sizeof t);
    for (int i = 0; i < 64 * N; i++) add(t, t, t);
    memcpy(r2, t, sizeof t);
    if (one[0] < (1ull << 32)) {
      bool special = true;
      for (int i = 1; i < N; i++) special = special && one[i] == 0;
      if (special) {
        c_small = one[0];
        memset(one, 0, sizeof one);
        one[0] = 1;
        memcpy(r2, one, sizeof one);
      }
    }
    mul(r3, r2, r2);
    gcd.init(m);
  }

  // r = t - m if t (with carry word hi) >= m, else t; constant time.
  inline __attribute__((always_inline)) void final_sub(u64 *r, const u64 *t, u64 hi) const {
    u64 s[N];
    unsigned char bw = 0;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) bw = sbb64(bw, t[i], m[i], s[i]);
    u64 borrow = bw;
    // Keep t when the subtraction borrowed and there was no carry word.
    u64 keep = (ct_is_zero(hi) & (0 - borrow));
    ct_select<N>(r, keep, t, s);
  }

  // For a modulus 2^(64N) - c, field values are kept below 2^(64N) but not always below m
  // (canon() and is_zero() look at the reduced value); other moduli keep values below m.
  inline __attribute__((always_inline)) void add(u64 *r, const u64 *a, const u64 *b) const {
    u64 t[N];
    unsigned char cf = 0;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) cf = adc64(cf, a[i], b[i], t[i]);
    u64 c = cf;
    if (c_small) {
      // 2^(64N) = c: fold the carry back in, twice at most.
      cf = adc64(0, t[0], c * c_small, t[0]);
#pragma GCC unroll 8
      for (int i = 1; i < N; i++) cf = adc64(cf, t[i], 0, t[i]);
      t[0] += (0 - static_cast<u64>(cf)) & c_small;
#pragma GCC unroll 8
      for (int i = 0; i < N; i++) r[i] = t[i];
      return;
    }
    final_sub(r, t, c);
  }

  inline __attribute__((always_inline)) void canon(u64 *r, const u64 *a) const { final_sub(r, a, 0); }

  // r = a * 2^s for s in 1..3.
  inline __attribute__((always_inline)) void shl(u64 *r, const u64 *a, int s) const {
    if (!c_small) {
      add(r, a, a);
      for (int i = 1; i < s; i++) add(r, r, r);
      return;
    }
    u64 t[N];
    u64 h = a[N - 1] >> (64 - s);
#pragma GCC unroll 8
    for (int i = N - 1; i > 0; i--) t[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
    t[0] = a[0] << s;
    unsigned char cf = adc64(0, t[0], h * c_small, t[0]);
#pragma GCC unroll 8
    for (int i = 1; i < N; i++) cf = adc64(cf, t[i], 0, t[i]);
    t[0] += (0 - static_cast<u64>(cf)) & c_small;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) r[i] = t[i];
  }
  inline __attribute__((always_inline)) u64 is_zero(const u64 *a) const {
    u64 t[N];
    canon(t, a);
    return ct_is_zero_n<N>(t);
  }

  inline __attribute__((always_inline)) void sub(u64 *r, const u64 *a, const u64 *b) const {
    u64 t[N];
    unsigned char bw = 0;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) bw = sbb64(bw, a[i], b[i], t[i]);
    if (c_small) {
      // -2^(64N) = -c: take c off once per wrap.
      bw = sbb64(0, t[0], (0 - static_cast<u64>(bw)) & c_small, t[0]);
#pragma GCC unroll 8
      for (int i = 1; i < N; i++) bw = sbb64(bw, t[i], 0, t[i]);
      t[0] -= (0 - static_cast<u64>(bw)) & c_small;
#pragma GCC unroll 8
      for (int i = 0; i < N; i++) r[i] = t[i];
      return;
    }
    u64 mask = 0 - static_cast<u64>(bw);
    unsigned char cf = 0;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) cf = adc64(cf, t[i], m[i] & mask, r[i]);
  }

  void neg(u64 *r, const u64 *a) const {
    u64 z[N] = {};
    sub(r, z, a);
  }

  // r = a * b / R mod m (Montgomery), or a * b mod m for a modulus 2^(64N) - c.
  inline __attribute__((always_inline)) void mul(u64 *r, const u64 *a, const u64 *b) const {
    u64 t[2 * N];
    if (g_mulx) {
      if constexpr (N == 4) {
        if (c_small && c_small < (1ull << 31)) {
          mul4_special_mulx(r, a, b, c_small);
          return;
        }
        mul4_mulx(t, a, b);
      } else {
        if (c_small && c_small < (1ull << 31)) {
          t[8] = c_small;
          mul8_special_mulx(t, a, b);
#pragma GCC unroll 8
          for (int i = 0; i < N; i++) r[i] = t[i];
          return;
        }
        mul8_mulx(t, a, b);
      }
    } else {
      mul_wide(t, a, b);
    }
    reduce(r, t);
  }

  inline __attribute__((always_inline)) void sqr(u64 *r, const u64 *a) const {
    if (g_mulx) {
      if constexpr (N == 4) {
        if (c_small && c_small < (1ull << 31)) {
          sqr4_special_mulx(r, a, c_small);
          return;
        }
        u64 t[2 * N];
        sqr4_mulx(t, a);
        reduce(r, t);
        return;
      } else {
        if (c_small && c_small < (1ull << 31)) {
          u64 t[2 * N + 1];
          t[2 * N] = c_small;
          sqr8_special_mulx(t, a);
#pragma GCC unroll 8
          for (int i = 0; i < N; i++) r[i] = t[i];
          return;
        }
        u64 t[2 * N];
        sqr8_mulx(t, a);
        reduce(r, t);
        return;
      }
    }
    u64 t[2 * N];
    sqr_wide(t, a);
    reduce(r, t);
  }

  static inline __attribute__((always_inline)) void mul_wide(u64 *t, const u64 *a, const u64 *b) {
    u64 c = 0;
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) {
      u128 s = static_cast<u128>(a[j]) * b[0] + c;
      t[j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    t[N] = c;
#pragma GCC unroll 8
    for (int i = 1; i < N; i++) {
      c = 0;
#pragma GCC unroll 8
      for (int j = 0; j < N; j++) {
        u128 s = static_cast<u128>(a[j]) * b[i] + t[i + j] + c;
        t[i + j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
      t[i + N] = c;
    }
  }

  // Cross products once, doubled, plus the squares.
  static inline __attribute__((always_inline)) void sqr_wide(u64 *t, const u64 *a) {
#pragma GCC unroll 16
    for (int i = 0; i < 2 * N; i++) t[i] = 0;
#pragma GCC unroll 8
    for (int i = 0; i < N - 1; i++) {
      u64 c = 0;
#pragma GCC unroll 8
      for (int j = i + 1; j < N; j++) {
        u128 s = static_cast<u128>(a[i]) * a[j] + t[i + j] + c;
        t[i + j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
      t[i + N] = c;
    }
    u64 top = 0;
#pragma GCC unroll 16
    for (int i = 0; i < 2 * N; i++) {
      u64 nt = t[i] >> 63;
      t[i] = (t[i] << 1) | top;
      top = nt;
    }
    u64 c = 0;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) {
      u128 sq = static_cast<u128>(a[i]) * a[i];
      u128 s = static_cast<u128>(t[2 * i]) + static_cast<u64>(sq) + c;
      t[2 * i] = static_cast<u64>(s);
      s = static_cast<u128>(t[2 * i + 1]) + static_cast<u64>(sq >> 64) + static_cast<u64>(s >> 64);
      t[2 * i + 1] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
  }

  // Reduces a 2N-limb product below m.
  inline __attribute__((always_inline)) void reduce(u64 *r, u64 *t) const {
    if (c_small) {
      // 2^(64N) = c (mod m): fold the high half twice.
      u64 lo[N];
      u64 carry = 0;
#pragma GCC unroll 8
      for (int i = 0; i < N; i++) {
        u128 s = static_cast<u128>(t[i + N]) * c_small + t[i] + carry;
        lo[i] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
      }
#pragma GCC unroll 2
      for (int round = 0; round < 2; round++) {
        u128 s = static_cast<u128>(carry) * c_small + lo[0];
        lo[0] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
#pragma GCC unroll 8
        for (int i = 1; i < N; i++) {
          s = static_cast<u128>(lo[i]) + carry;
          lo[i] = static_cast<u64>(s);
          carry = static_cast<u64>(s >> 64);
        }
      }
#pragma GCC unroll 8
      for (int i = 0; i < N; i++) r[i] = lo[i];
      return;
    }
    u64 extra = 0;
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) {
      u64 q = t[i] * m0inv;
      u64 c = 0;
#pragma GCC unroll 8
      for (int j = 0; j < N; j++) {
        u128 s = static_cast<u128>(q) * m[j] + t[i + j] + c;
        t[i + j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
      u128 s = static_cast<u128>(t[i + N]) + c + extra;
      t[i + N] = static_cast<u64>(s);
      extra = static_cast<u64>(s >> 64);
    }
    final_sub(r, t + N, extra);
  }

  void to_mont(u64 *r, const u64 *a) const { mul(r, a, r2); }
  void from_mont(u64 *r, const u64 *a) const {
    u64 o[N] = {1};
    mul(r, a, o);
    canon(r, r);
  }

  // x (xl limbs, x < m * R) mod m, constant time.
  void reduce_wide(u64 *r, const u64 *x, int xl) const {
    u64 t[2 * N + 1] = {};
    for (int i = 0; i < xl && i < 2 * N; i++) t[i] = x[i];
    if (c_small) {
      reduce(r, t);
      OPENSSL_cleanse(t, sizeof t);
      return;
    }
    for (int i = 0; i < N; i++) {
      u64 q = t[i] * m0inv;
      u64 c = 0;
      for (int j = 0; j < N; j++) {
        u128 s = static_cast<u128>(q) * m[j] + t[i + j] + c;
        t[i + j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
      for (int j = i + N; j <= 2 * N; j++) {
        u128 s = static_cast<u128>(t[j]) + c;
        t[j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
    }
    u64 red[N];
    final_sub(red, t + N, t[2 * N]);  // x / R mod m
    mul(r, red, r2);                  // x mod m
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(red, sizeof red);
  }

  // r = a^-1 mod m for a public a in [1, m-1] (plain residues in and out), by the binary extended
  // Euclidean algorithm: variable time, for values that are no secret (the digest in verification).
  void inv_vartime(u64 *r, const u64 *a) const {
    u64 u[N], v[N], x1[N] = {1}, x2[N] = {};
    memcpy(u, a, sizeof u);
    memcpy(v, m, sizeof v);
    auto is_one = [](const u64 *w) {
      if (w[0] != 1) return false;
      for (int i = 1; i < N; i++)
        if (w[i]) return false;
      return true;
    };
    auto halve = [&](u64 *w, u64 *x) {  // w /= 2; x = x / 2 mod m
      for (int i = 0; i < N - 1; i++) w[i] = (w[i] >> 1) | (w[i + 1] << 63);
      w[N - 1] >>= 1;
      u64 carry = 0;
      if (x[0] & 1) {
        for (int i = 0; i < N; i++) {
          u128 t = static_cast<u128>(x[i]) + m[i] + carry;
          x[i] = static_cast<u64>(t);
          carry = static_cast<u64>(t >> 64);
        }
      }
      for (int i = 0; i < N - 1; i++) x[i] = (x[i] >> 1) | (x[i + 1] << 63);
      x[N - 1] = (x[N - 1] >> 1) | (carry << 63);
    };
    auto sub_n = [](u64 *w, const u64 *b) {
      u64 borrow = 0;
      for (int i = 0; i < N; i++) {
        u128 d = static_cast<u128>(w[i]) - b[i] - borrow;
        w[i] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1;
      }
    };
    auto less = [](const u64 *x, const u64 *y) {
      for (int i = N - 1; i >= 0; i--)
        if (x[i] != y[i]) return x[i] < y[i];
      return false;
    };
    while (!is_one(u) && !is_one(v)) {
      if (ct_is_zero_n<N>(u)) break;  // a = 0 (mod m): no inverse; the caller never passes it
      while (!(u[0] & 1)) halve(u, x1);
      while (!(v[0] & 1)) halve(v, x2);
      if (!less(u, v)) {
        sub_n(u, v);
        sub(x1, x1, x2);
      } else {
        sub_n(v, u);
        sub(x2, x2, x1);
      }
    }
    memcpy(r, is_one(u) ? x1 : x2, sizeof x1);
    canon(r, r);
  }

  // r = a^-1 (a in Montgomery form, result too; 0 gives 0) by the divstep iteration, constant time.
  void inv(u64 *r, const u64 *a) const {
    u64 t[N];
    canon(t, a);
    gcd.inv(t, t);  // (aR)^-1 = a^-1 R^-1 for the Montgomery form
    if (c_small)
      memcpy(r, t, sizeof t);
    else
      mul(r, t, r3);
    OPENSSL_cleanse(t, sizeof t);
  }

  // r = a^(m-2): the inverse for prime m (a in Montgomery form, result too). The exponent is
  // public, so the sequence of operations depends only on m.
  void inv_fermat(u64 *r, const u64 *a) const {
    if (c_small) {
      inv_special(r, a);
      return;
    }
    u64 e[N];
    memcpy(e, m, sizeof e);
    e[0] -= 2;  // m is odd and above 2
    u64 tbl[16][N];
    memcpy(tbl[0], one, sizeof one);
    for (int i = 1; i < 16; i++) mul(tbl[i], tbl[i - 1], a);
    u64 acc[N];
    memcpy(acc, one, sizeof one);
    for (int i = 64 * N / 4 - 1; i >= 0; i--) {
      for (int j = 0; j < 4; j++) sqr(acc, acc);
      unsigned w = static_cast<unsigned>(e[i / 16] >> (4 * (i % 16))) & 15;
      mul(acc, acc, tbl[w]);  // multiply also by 1: no branch on anything
    }
    memcpy(r, acc, sizeof acc);
    OPENSSL_cleanse(tbl, sizeof tbl);
    OPENSSL_cleanse(acc, sizeof acc);
  }

  // The same for m = 2^n - c: the exponent m - 2 = 2^n - (c + 2) has its top n - 32 bits set, so
  // a^(2^(n-32) - 1) comes from the chain y_k = a^(2^k - 1) (y_2k = y_k^(2^k) y_k, y_k+1 = y_k^2 a),
  // followed by the low 32 bits of the exponent.
  void inv_special(u64 *r, const u64 *a) const {
    const int top = 64 * N - 32;
    u64 y[N], t[N];
    memcpy(y, a, sizeof y);
    int k = 1;
    int hb = 31 - __builtin_clz(static_cast<unsigned>(top));
    for (int b = hb - 1; b >= 0; b--) {
      memcpy(t, y, sizeof t);
      for (int i = 0; i < k; i++) sqr(t, t);
      mul(y, t, y);
      k *= 2;
      if ((top >> b) & 1) {
        sqr(y, y);
        mul(y, y, a);
        k++;
      }
    }
    const uint32_t low = static_cast<uint32_t>(0 - (c_small + 2));
    for (int b = 31; b >= 0; b--) {
      sqr(y, y);
      if ((low >> b) & 1) mul(y, y, a);
    }
    memcpy(r, y, sizeof y);
    OPENSSL_cleanse(y, sizeof y);
    OPENSSL_cleanse(t, sizeof t);
  }
};

// Overwrites the stack area that the field and point temporaries of a secret computation used.
__attribute__((noinline)) void scrub_stack() {
  volatile uint8_t area[4096];
  OPENSSL_cleanse(const_cast<uint8_t *>(area), sizeof area);
}

template <int N>
struct Jac {
  u64 X[N], Y[N], Z[N];
};
template <int N>
struct Aff {
  u64 x[N], y[N];
};

template <int N>
struct Curve {
  static constexpr int kWindow = 6;
  static constexpr int kEntries = 1 << (kWindow - 1);  // table points per window: |digit| 1..32
  static constexpr int kWindows = (64 * N + kWindow - 1) / kWindow;

  Mont<N> F;  // field
  Mont<N> Q;  // subgroup order
  u64 a[N], b[N];  // Montgomery form
  bool a_minus3 = false;
  Aff<N> G;  // Montgomery form
  u64 p[N], q[N];
  // Fixed-base table: window i, entry j = (j + 1) * 2^(kWindow * i) * G, affine, Montgomery form.
  std::vector<Aff<N>> table;

  const Aff<N> &entry(int w, int j) const { return table[static_cast<size_t>(w) * kEntries + j]; }

  // Doubling; the point at infinity (Z = 0) stays at infinity, a point with Y = 0 goes there.
  void dbl(Jac<N> &R, const Jac<N> &P) const {
    u64 t0[N], t1[N], t2[N], t3[N], t4[N];
    if (a_minus3) {
      F.sqr(t0, P.Z);            // delta
      F.sqr(t1, P.Y);            // gamma
      F.mul(t2, P.X, t1);        // beta
      F.sub(t3, P.X, t0);
      F.add(t4, P.X, t0);
      F.mul(t3, t3, t4);
      F.add(t4, t3, t3);
      F.add(t3, t4, t3);         // alpha
      F.mul(t4, P.Y, P.Z);
      F.add(R.Z, t4, t4);        // Z3 = 2 Y Z
      F.shl(t4, t2, 3);          // 8 beta
      F.shl(t2, t2, 2);          // 4 beta
      F.sqr(t0, t3);
      F.sub(R.X, t0, t4);        // X3 = alpha^2 - 8 beta
      F.sub(t2, t2, R.X);
      F.mul(t2, t3, t2);
      F.sqr(t1, t1);
      F.shl(t1, t1, 3);          // 8 gamma^2
      F.sub(R.Y, t2, t1);
      return;
    }
    u64 XX[N], YY[N], YYYY[N], ZZ[N];
    F.sqr(XX, P.X);
    F.sqr(YY, P.Y);
    F.sqr(YYYY, YY);
    F.sqr(ZZ, P.Z);
    F.add(t0, P.X, YY);
    F.sqr(t0, t0);
    F.sub(t0, t0, XX);
    F.sub(t0, t0, YYYY);
    F.add(t0, t0, t0);         // S
    F.sqr(t1, ZZ);
    F.mul(t1, t1, a);
    F.add(t2, XX, XX);
    F.add(t2, t2, XX);
    F.add(t1, t1, t2);         // M
    F.add(t2, P.Y, P.Z);
    F.sqr(t2, t2);
    F.sub(t2, t2, YY);
    F.sub(R.Z, t2, ZZ);        // Z3 (P.Y, P.Z read before)
    F.sqr(t3, t1);
    F.add(t4, t0, t0);
    F.sub(t3, t3, t4);         // T
    F.sub(t0, t0, t3);
    F.mul(t0, t1, t0);
    F.add(YYYY, YYYY, YYYY);
    F.add(YYYY, YYYY, YYYY);
    F.add(YYYY, YYYY, YYYY);
    F.sub(R.Y, t0, YYYY);
    memcpy(R.X, t3, sizeof t3);
  }

  // R = A + T (T affine), no special cases; h0 and r0 get all-ones when H or r is zero.
  void madd(Jac<N> &R, const Jac<N> &A, const Aff<N> &T, u64 &h0, u64 &r0) const {
    u64 Z1Z1[N], U2[N], S2[N], H[N], HH[N], I[N], J[N], r[N], V[N], t[N];
    F.sqr(Z1Z1, A.Z);
    F.mul(U2, T.x, Z1Z1);
    F.mul(S2, T.y, A.Z);
    F.mul(S2, S2, Z1Z1);
    F.sub(H, U2, A.X);
    F.sub(r, S2, A.Y);
    h0 = F.is_zero(H);
    r0 = F.is_zero(r);
    F.sqr(HH, H);
    F.add(I, HH, HH);
    F.add(I, I, I);
    F.mul(J, H, I);
    F.add(r, r, r);
    F.mul(V, A.X, I);
    F.mul(R.Z, A.Z, H);
    F.add(R.Z, R.Z, R.Z);  // Z3 = 2 Z1 H, matching the doubled r
    F.sqr(t, r);
    F.sub(t, t, J);
    F.sub(t, t, V);
    F.sub(t, t, V);  // X3
    F.sub(V, V, t);
    F.mul(V, r, V);
    F.mul(J, A.Y, J);
    F.add(J, J, J);
    F.sub(R.Y, V, J);
    memcpy(R.X, t, sizeof t);
  }

  // R = A + B, both Jacobian, no special cases.
  void add(Jac<N> &R, const Jac<N> &A, const Jac<N> &B, u64 &h0, u64 &r0) const {
    u64 Z1Z1[N], Z2Z2[N], U1[N], U2[N], S1[N], S2[N], H[N], I[N], J[N], r[N], V[N], t[N];
    F.sqr(Z1Z1, A.Z);
    F.sqr(Z2Z2, B.Z);
    F.mul(U1, A.X, Z2Z2);
    F.mul(U2, B.X, Z1Z1);
    F.mul(S1, A.Y, B.Z);
    F.mul(S1, S1, Z2Z2);
    F.mul(S2, B.Y, A.Z);
    F.mul(S2, S2, Z1Z1);
    F.sub(H, U2, U1);
    F.sub(r, S2, S1);
    h0 = F.is_zero(H);
    r0 = F.is_zero(r);
    F.add(I, H, H);
    F.sqr(I, I);
    F.mul(J, H, I);
    F.add(r, r, r);
    F.mul(V, U1, I);
    F.mul(t, A.Z, B.Z);
    F.add(t, t, t);
    F.mul(R.Z, t, H);  // Z3 = 2 Z1 Z2 H, matching the doubled r
    F.sqr(t, r);
    F.sub(t, t, J);
    F.sub(t, t, V);
    F.sub(t, t, V);
    F.sub(V, V, t);
    F.mul(V, r, V);
    F.mul(J, S1, J);
    F.add(J, J, J);
    F.sub(R.Y, V, J);
    memcpy(R.X, t, sizeof t);
  }

  // Complete addition in constant time: every case (infinity, equal points, opposite points).
  void add_complete(Jac<N> &R, const Jac<N> &A, const Jac<N> &B) const {
    Jac<N> S, D;
    u64 h0, r0;
    add(S, A, B, h0, r0);
    dbl(D, A);
    u64 ainf = F.is_zero(A.Z), binf = F.is_zero(B.Z);
    u64 use_dbl = h0 & r0 & ~ainf & ~binf;
    select(S, use_dbl, D, S);
    select(S, binf, A, S);
    select(S, ainf, B, S);
    R = S;
    OPENSSL_cleanse(&S, sizeof S);
    OPENSSL_cleanse(&D, sizeof D);
  }

  // Variable-time addition for public points.
  void add_vartime(Jac<N> &R, const Jac<N> &A, const Jac<N> &B) const {
    if (F.is_zero(A.Z)) {
      R = B;
      return;
    }
    if (F.is_zero(B.Z)) {
      R = A;
      return;
    }
    u64 h0, r0;
    Jac<N> S;
    add(S, A, B, h0, r0);
    if (h0 && r0) {
      dbl(R, A);
      return;
    }
    R = S;  // H = 0 alone gives Z = 0: the point at infinity
  }

  void madd_vartime(Jac<N> &R, const Jac<N> &A, const Aff<N> &T) const {
    if (F.is_zero(A.Z)) {
      lift(R, T);
      return;
    }
    u64 h0, r0;
    Jac<N> S;
    madd(S, A, T, h0, r0);
    if (h0 && r0) {
      Jac<N> L;
      lift(L, T);
      dbl(R, L);
      return;
    }
    R = S;
  }

  static void select(Jac<N> &R, u64 mask, const Jac<N> &A, const Jac<N> &B) {
    ct_select<N>(R.X, mask, A.X, B.X);
    ct_select<N>(R.Y, mask, A.Y, B.Y);
    ct_select<N>(R.Z, mask, A.Z, B.Z);
  }

  void lift(Jac<N> &R, const Aff<N> &T) const {
    memcpy(R.X, T.x, sizeof R.X);
    memcpy(R.Y, T.y, sizeof R.Y);
    memcpy(R.Z, F.one, sizeof R.Z);
  }

  // Affine plain coordinates of R; (0, 0) for the point at infinity.
  void to_affine(u64 *x, u64 *y, const Jac<N> &R) const {
    u64 zi[N], zi2[N], t[N];
    F.inv(zi, R.Z);  // Z = 0 gives 0, and so (0, 0)
    F.sqr(zi2, zi);
    F.mul(t, R.X, zi2);
    F.from_mont(x, t);
    F.mul(zi2, zi2, zi);
    F.mul(t, R.Y, zi2);
    F.from_mont(y, t);
    OPENSSL_cleanse(zi, sizeof zi);
    OPENSSL_cleanse(zi2, sizeof zi2);
    OPENSSL_cleanse(t, sizeof t);
  }

  void build_table() {
    const int total = kWindows * kEntries;
    std::vector<Jac<N>> pts(static_cast<size_t>(total));
    Jac<N> base;
    lift(base, G);
    for (int w = 0; w < kWindows; w++) {
      Jac<N> *row = &pts[static_cast<size_t>(w) * kEntries];
      row[0] = base;
      for (int j = 1; j < kEntries; j++) add_vartime(row[j], row[j - 1], base);
      for (int i = 0; i < kWindow; i++) dbl(base, base);
    }
    // Batch inversion of all Z.
    std::vector<std::array<u64, N>> prefix(static_cast<size_t>(total));
    u64 acc[N];
    memcpy(acc, F.one, sizeof acc);
    for (int i = 0; i < total; i++) {
      memcpy(prefix[i].data(), acc, sizeof acc);
      F.mul(acc, acc, pts[i].Z);
    }
    u64 inv[N];
    F.inv(inv, acc);
    table.resize(static_cast<size_t>(total));
    for (int i = total - 1; i >= 0; i--) {
      u64 zi[N], zi2[N];
      F.mul(zi, inv, prefix[i].data());
      F.mul(inv, inv, pts[i].Z);
      F.sqr(zi2, zi);
      F.mul(table[i].x, pts[i].X, zi2);
      F.mul(zi2, zi2, zi);
      F.mul(table[i].y, pts[i].Y, zi2);
    }
  }

  // Signed base-2^kWindow digits of k < 2^(64N), constant time: digit i in [-(2^(w-1) - 1), 2^(w-1)].
  static void recode(int8_t *digits, const u64 *k) {
    u64 carry = 0;
    for (int i = 0; i < kWindows; i++) {
      int bit = i * kWindow;
      u64 w = k[bit / 64] >> (bit % 64);
      if (bit % 64 > 64 - kWindow && bit / 64 + 1 < N) w |= k[bit / 64 + 1] << (64 - bit % 64);
      w = (w & ((1u << kWindow) - 1)) + carry;
      carry = (static_cast<u64>(kEntries) - w) >> 63;  // 1 when w > 2^(kWindow-1)
      digits[i] = static_cast<int8_t>(static_cast<int64_t>(w) - static_cast<int64_t>(carry << kWindow));
    }
  }

  // T = row[mag - 1] (zero for mag = 0), reading every entry of the row, two words at a time:
  // constant time in mag.
  static void lookup(Aff<N> &T, const Aff<N> *row, u64 mag) {
    static_assert(sizeof(Aff<N>) == 16 * N, "entries are 2N words");
    if (g_avx2) {
      lookup_avx2<N, kEntries>(reinterpret_cast<u64 *>(&T), reinterpret_cast<const u64 *>(row), mag);
      return;
    }
    __m128i acc[N];
    for (int l = 0; l < N; l++) acc[l] = _mm_setzero_si128();
    for (int j = 0; j < kEntries; j++) {
      __m128i mask = _mm_set1_epi64x(static_cast<long long>(ct_eq(mag, static_cast<u64>(j + 1))));
      const __m128i *e = reinterpret_cast<const __m128i *>(&row[j]);
#pragma GCC unroll 8
      for (int l = 0; l < N; l++) acc[l] = _mm_or_si128(acc[l], _mm_and_si128(_mm_loadu_si128(e + l), mask));
    }
    __m128i *out = reinterpret_cast<__m128i *>(&T);
    for (int l = 0; l < N; l++) _mm_storeu_si128(out + l, acc[l]);
  }

  // R = k*G from the table, constant time, for k < q. Returns true in the (negligible) event
  // of an exceptional addition, when the caller must use the complete path instead.
  bool mult_base_ct(Jac<N> &R, const u64 *k) const {
    int8_t digits[kWindows];
    recode(digits, k);
    Jac<N> acc{}, S;
    Aff<N> T;
    u64 acc_inf = ~0ull, bad = 0;
    for (int i = 0; i < kWindows; i++) {
      u64 d = static_cast<u64>(static_cast<int64_t>(digits[i]));
      u64 sign = 0 - (d >> 63);
      u64 mag = (d ^ sign) - sign;  // |digit|
      lookup(T, &entry(i, 0), mag);
      u64 ny[N];
      F.neg(ny, T.y);
      ct_select<N>(T.y, sign, ny, T.y);
      u64 h0, r0;
      madd(S, acc, T, h0, r0);
      u64 nonzero = ~ct_is_zero(mag);
      bad |= h0 & nonzero & ~acc_inf;
      Jac<N> L;
      lift(L, T);
      select(S, acc_inf, L, S);
      select(acc, nonzero, S, acc);
      acc_inf &= ~nonzero;
    }
    u64 zero[N] = {};
    ct_select<N>(acc.Z, acc_inf, zero, acc.Z);
    R = acc;
    OPENSSL_cleanse(digits, sizeof digits);
    OPENSSL_cleanse(&acc, sizeof acc);
    OPENSSL_cleanse(&S, sizeof S);
    OPENSSL_cleanse(&T, sizeof T);
    return bad != 0;
  }

  // R = k*P for k of kl limbs (any value), constant time in k, complete for every P.
  void mult_ct(Jac<N> &R, const Aff<N> &P, bool p_inf, const u64 *k, int kl) const {
    Jac<N> tbl[16];
    memset(&tbl[0], 0, sizeof tbl[0]);
    lift(tbl[1], P);
    if (p_inf) memset(&tbl[1], 0, sizeof tbl[1]);
    for (int j = 2; j < 16; j++) add_complete(tbl[j], tbl[j - 1], tbl[1]);
    Jac<N> acc{}, T;
    for (int i = kl * 16 - 1; i >= 0; i--) {
      for (int j = 0; j < 4; j++) dbl(acc, acc);
      u64 w = (k[i / 16] >> (4 * (i % 16))) & 15;
      memset(&T, 0, sizeof T);
      for (int j = 0; j < 16; j++) {
        u64 mask = ct_eq(w, static_cast<u64>(j));
        for (int l = 0; l < N; l++) {
          T.X[l] |= tbl[j].X[l] & mask;
          T.Y[l] |= tbl[j].Y[l] & mask;
          T.Z[l] |= tbl[j].Z[l] & mask;
        }
      }
      add_complete(acc, acc, T);
    }
    R = acc;
    OPENSSL_cleanse(tbl, sizeof tbl);
    OPENSSL_cleanse(&acc, sizeof acc);
    OPENSSL_cleanse(&T, sizeof T);
  }

  // Width-5 NAF of a public k (< 2^(64N)); returns the number of digits.
  static int wnaf(int8_t *out, const u64 *kin) {
    u64 k[N + 1] = {};
    memcpy(k, kin, N * sizeof(u64));
    int len = 0;
    auto is_zero = [&] {
      for (int i = 0; i <= N; i++)
        if (k[i]) return false;
      return true;
    };
    while (!is_zero()) {
      int d = 0;
      if (k[0] & 1) {
        d = static_cast<int>(k[0] & 31);
        if (d > 16) d -= 32;
        // k -= d
        if (d > 0) {
          u64 b = static_cast<u64>(d);
          for (int i = 0; i <= N && b; i++) {
            u64 o = k[i];
            k[i] -= b;
            b = o < b;
          }
        } else {
          u64 c = static_cast<u64>(-d);
          for (int i = 0; i <= N && c; i++) {
            k[i] += c;
            c = k[i] < c;
          }
        }
      }
      out[len++] = static_cast<int8_t>(d);
      for (int i = 0; i < N; i++) k[i] = (k[i] >> 1) | (k[i + 1] << 63);
      k[N] >>= 1;
    }
    return len;
  }

  // R = u1*G + u2*P, variable time (verification only).
  void mult_two_vartime(Jac<N> &R, const u64 *u1, const Aff<N> &P, bool p_inf, const u64 *u2) const {
    Jac<N> A{};
    if (!table.empty()) {
      int8_t digits[kWindows];
      recode(digits, u1);
      for (int i = 0; i < kWindows; i++) {
        int d = digits[i];
        if (d == 0) continue;
        Aff<N> T = entry(i, (d < 0 ? -d : d) - 1);
        if (d < 0) F.neg(T.y, T.y);
        madd_vartime(A, A, T);
      }
    } else {
      mult_ct(A, G, false, u1, N);
    }
    Jac<N> B{};
    if (!p_inf) {
      Jac<N> odd[8], P2;
      lift(odd[0], P);
      dbl(P2, odd[0]);
      for (int i = 1; i < 8; i++) add_vartime(odd[i], odd[i - 1], P2);
      int8_t naf[64 * N + 2];
      int len = wnaf(naf, u2);
      for (int i = len - 1; i >= 0; i--) {
        dbl(B, B);
        int d = naf[i];
        if (d > 0) {
          add_vartime(B, B, odd[(d - 1) / 2]);
        } else if (d < 0) {
          Jac<N> t = odd[(-d - 1) / 2];
          F.neg(t.Y, t.Y);
          add_vartime(B, B, t);
        }
      }
    }
    add_vartime(R, A, B);
  }
};

// Conversions between 32-bit digit arrays and 64-bit limbs.
template <int N>
void to_limbs(u64 *out, const MpNumber *in, int digits) {
  for (int i = 0; i < N; i++) {
    u64 lo = 2 * i < digits ? in[2 * i] : 0;
    u64 hi = 2 * i + 1 < digits ? in[2 * i + 1] : 0;
    out[i] = lo | (hi << 32);
  }
}

template <int N>
void from_limbs(MpNumber *out, const u64 *in, int digits) {
  for (int i = 0; i < digits; i++) out[i] = i / 2 < N ? static_cast<MpNumber>(in[i / 2] >> (32 * (i % 2))) : 0;
}

template <int N>
bool limbs_less(const u64 *a, const u64 *b) {
  for (int i = N - 1; i >= 0; i--) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

}  // namespace

// r = |a| of a two's-complement n-digit number, without branches.
void abs_ct(MpNumber *r, const MpNumber *a, uint32_t n) {
  uint32_t mask = 0 - (a[n - 1] >> 31);
  uint64_t carry = mask & 1;
  for (uint32_t i = 0; i < n; i++) {
    uint64_t t = static_cast<uint64_t>(a[i] ^ mask) + carry;
    r[i] = static_cast<MpNumber>(t);
    carry = t >> 32;
  }
}

namespace {

template <class Par>
struct Traits;
template <>
struct Traits<EccPar> {
  static constexpr int N = 4;
  static constexpr int D = EC_DIGITS;
  using Pt = EpPoint;
  static EccPar *builtin() { return tc26_ecc_par; }
  static constexpr int kBuiltin = 7;
};
template <>
struct Traits<DeccPar> {
  static constexpr int N = 8;
  static constexpr int D = DEC_DIGITS;
  using Pt = DepPoint;
  static DeccPar *builtin() { return tc26_decc_par; }
  static constexpr int kBuiltin = 4;
};

// Reads a coordinate (reduced modulo p when it is not) into limbs.
template <class Par>
void coord_limbs(u64 *out, const MpNumber *in, const Par *par) {
  constexpr int D = Traits<Par>::D;
  MpNumber t[D];
  if (in[D - 1] != 0 || mpCompare(in, par->p, D) >= 0)
    mpModulo(t, in, D, par->p, D);
  else
    mpSetEqual(t, in, D);
  to_limbs<Traits<Par>::N>(out, t, D - 1);
}

template <class Par>
void init_curve(Curve<Traits<Par>::N> &c, const Par *par, bool with_table) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  to_limbs<N>(c.p, par->p, D - 1);
  to_limbs<N>(c.q, par->q, D - 1);
  c.F.init(c.p);
  c.Q.init(c.q);
  u64 t[N];
  coord_limbs(t, par->a, par);
  c.F.to_mont(c.a, t);
  coord_limbs(t, par->b, par);
  c.F.to_mont(c.b, t);
  u64 m3[N] = {3};
  c.F.to_mont(m3, m3);
  c.F.neg(m3, m3);
  u64 ca[N];
  c.F.canon(m3, m3);
  c.F.canon(ca, c.a);
  c.a_minus3 = memcmp(m3, ca, sizeof m3) == 0;
  coord_limbs(t, par->x, par);
  c.F.to_mont(c.G.x, t);
  coord_limbs(t, par->y, par);
  c.F.to_mont(c.G.y, t);
  if (with_table) c.build_table();
}

// The curve context of a parameter set: cached with its table for the built-in sets, built on the
// spot (without a table) for a set of the caller's own.
template <class Par>
class CurveRef {
 public:
  using C = Curve<Traits<Par>::N>;
  explicit CurveRef(const Par *par) {
    detect_fast_paths();
    const Par *base = Traits<Par>::builtin();
    if (par >= base && par < base + Traits<Par>::kBuiltin) {
      size_t idx = static_cast<size_t>(par - base);
      static std::once_flag once[Traits<Par>::kBuiltin];
      static C *cache[Traits<Par>::kBuiltin];
      std::call_once(once[idx], [&] {
        cache[idx] = new C();
        init_curve(*cache[idx], par, true);
      });
      c_ = cache[idx];
    } else {
      own_ = std::make_unique<C>();
      init_curve(*own_, par, false);
      c_ = own_.get();
    }
  }
  const C *operator->() const { return c_; }
  const C &operator*() const { return *c_; }

 private:
  const C *c_;
  std::unique_ptr<C> own_;
};

template <class Par>
void out_point(typename Traits<Par>::Pt *R, const Curve<Traits<Par>::N> &c, const Jac<Traits<Par>::N> &J) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  u64 x[N], y[N];
  c.to_affine(x, y, J);
  from_limbs<N>(R->x, x, D);
  from_limbs<N>(R->y, y, D);
}

// k mod q for a D-digit k, constant time.
template <class Par>
void scalar_mod_q(u64 *out, const Curve<Traits<Par>::N> &c, const MpNumber *k) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  u64 w[N + 1];
  to_limbs<N + 1>(w, k, D);
  c.Q.reduce_wide(out, w, N + 1);
  OPENSSL_cleanse(w, sizeof w);
}

template <class Par>
void mult_base_impl(const Curve<Traits<Par>::N> &c, Jac<Traits<Par>::N> &J, const u64 *k) {
  if (c.table.empty() || c.mult_base_ct(J, k)) c.mult_ct(J, c.G, false, k, Traits<Par>::N);
}

template <class Par>
void do_mult_base(const Par *par, const MpNumber *k, typename Traits<Par>::Pt *R) {
  constexpr int N = Traits<Par>::N;
  CurveRef<Par> c(par);
  u64 kk[N];
  scalar_mod_q<Par>(kk, *c, k);
  Jac<N> J;
  mult_base_impl<Par>(*c, J, kk);
  out_point<Par>(R, *c, J);
  OPENSSL_cleanse(kk, sizeof kk);
  OPENSSL_cleanse(&J, sizeof J);
  scrub_stack();
}

template <class Par>
void do_mult(const Par *par, const typename Traits<Par>::Pt *P, const MpNumber *k, typename Traits<Par>::Pt *R) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  CurveRef<Par> c(par);
  // A scalar with its top bit set is taken as its two's-complement absolute value.
  MpNumber kd[D];
  abs_ct(kd, k, D);
  u64 kk[N + 1];
  to_limbs<N + 1>(kk, kd, D);
  bool p_inf = mpIsZero(P->x, D) == 1 && mpIsZero(P->y, D) == 1;
  Aff<N> A{}, M;
  if (!p_inf) {
    coord_limbs(A.x, P->x, par);
    coord_limbs(A.y, P->y, par);
  }
  c->F.to_mont(M.x, A.x);
  c->F.to_mont(M.y, A.y);
  Jac<N> J;
  c->mult_ct(J, M, p_inf, kk, N + 1);
  out_point<Par>(R, *c, J);
  OPENSSL_cleanse(kd, sizeof kd);
  OPENSSL_cleanse(kk, sizeof kk);
  OPENSSL_cleanse(&J, sizeof J);
  scrub_stack();
}

template <class Par>
int do_sign(const Par *par, const MpNumber *e, const MpNumber *k, const MpNumber *d, typename Traits<Par>::Pt *sig) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  CurveRef<Par> c(par);
  const Mont<N> &Q = c->Q;
  u64 kk[N], dd[N], ee[N], r[N], s[N], t[N], x[N], y[N];
  scalar_mod_q<Par>(kk, *c, k);
  scalar_mod_q<Par>(dd, *c, d);
  scalar_mod_q<Par>(ee, *c, e);
  if (ct_is_zero_n<N>(ee)) ee[0] = 1;  // the digest is public
  Jac<N> C;
  mult_base_impl<Par>(*c, C, kk);
  c->to_affine(x, y, C);
  u64 xw[N + 1] = {};
  memcpy(xw, x, sizeof x);
  Q.reduce_wide(r, xw, N + 1);
  // s = r*d + k*e mod q: to_mont(r) * d = r*d.
  Q.to_mont(t, r);
  Q.mul(s, t, dd);
  Q.to_mont(t, ee);
  Q.mul(t, t, kk);
  Q.add(s, s, t);
  int rc = (ct_is_zero_n<N>(r) | ct_is_zero_n<N>(s)) ? -1 : 0;
  from_limbs<N>(sig->x, r, D);
  from_limbs<N>(sig->y, s, D);
  OPENSSL_cleanse(kk, sizeof kk);
  OPENSSL_cleanse(dd, sizeof dd);
  OPENSSL_cleanse(t, sizeof t);
  OPENSSL_cleanse(&C, sizeof C);
  OPENSSL_cleanse(x, sizeof x);
  OPENSSL_cleanse(y, sizeof y);
  scrub_stack();
  return rc;
}

template <class Par>
int do_verify(const Par *par, const MpNumber *e, const typename Traits<Par>::Pt *Qp, const typename Traits<Par>::Pt *sig) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  CurveRef<Par> c(par);
  const Mont<N> &Q = c->Q;
  u64 ee[N], r[N], s[N], v[N], z1[N], z2[N], t[N];
  scalar_mod_q<Par>(ee, *c, e);
  if (ct_is_zero_n<N>(ee)) ee[0] = 1;
  to_limbs<N>(r, sig->x, D - 1);
  to_limbs<N>(s, sig->y, D - 1);
  // v = e^-1; z1 = s*v; z2 = -r*v (mod q).
  Q.inv_vartime(t, ee);  // the digest is public
  Q.to_mont(v, t);        // Montgomery form of e^-1
  Q.mul(z1, v, s);      // plain s*v
  Q.mul(z2, v, r);
  Q.neg(z2, z2);
  bool p_inf = mpIsZero(Qp->x, D) == 1 && mpIsZero(Qp->y, D) == 1;
  Aff<N> P{};
  if (!p_inf) {
    coord_limbs(t, Qp->x, par);
    c->F.to_mont(P.x, t);
    coord_limbs(t, Qp->y, par);
    c->F.to_mont(P.y, t);
  }
  Jac<N> C;
  c->mult_two_vartime(C, z1, P, p_inf, z2);
  if (c->F.is_zero(C.Z)) return -1;
  u64 cx[N];
  c->F.canon(cx, C.X);
  // x(C) mod q == r  <=>  X == (r + i*q) * Z^2 for some r + i*q < p: no inversion needed.
  u64 zz[N], cand[N], cm[N];
  c->F.sqr(zz, C.Z);
  memcpy(cand, r, sizeof cand);
  for (;;) {
    if (!limbs_less<N>(cand, c->p)) return -1;
    c->F.to_mont(cm, cand);
    c->F.mul(cm, cm, zz);
    c->F.canon(cm, cm);
    if (memcmp(cm, cx, sizeof cm) == 0) return 0;
    u64 carry = 0;
    for (int i = 0; i < N; i++) {
      u128 sum = static_cast<u128>(cand[i]) + c->q[i] + carry;
      cand[i] = static_cast<u64>(sum);
      carry = static_cast<u64>(sum >> 64);
    }
    if (carry) return -1;
  }
}

template <class Par>
void do_reduce_q(const Par *par, MpNumber *k) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  CurveRef<Par> c(par);
  u64 kk[N];
  scalar_mod_q<Par>(kk, *c, k);
  from_limbs<N>(k, kk, D);
  OPENSSL_cleanse(kk, sizeof kk);
}

// a * b through the field code (to Montgomery form, multiply, back); a, b below the modulus.
template <class Par>
void do_field_mul(const Par *par, bool mod_q, const MpNumber *a, const MpNumber *b, MpNumber *r) {
  // b null: the square of a, through the squaring code.
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  CurveRef<Par> c(par);
  const Mont<N> &M = mod_q ? c->Q : c->F;
  u64 x[N], y[N], z[N];
  to_limbs<N>(x, a, D - 1);
  to_limbs<N>(y, b ? b : a, D - 1);
  M.to_mont(x, x);
  M.to_mont(y, y);
  if (b)
    M.mul(z, x, y);
  else
    M.sqr(z, x);
  M.from_mont(z, z);
  from_limbs<N>(r, z, D);
}

template <class Par>
void do_field_inv(const Par *par, bool mod_q, const MpNumber *a, MpNumber *r, bool fermat) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  CurveRef<Par> c(par);
  const Mont<N> &M = mod_q ? c->Q : c->F;
  u64 x[N], z[N];
  to_limbs<N>(x, a, D - 1);
  M.to_mont(x, x);
  if (fermat)
    M.inv_fermat(z, x);
  else
    M.inv(z, x);
  M.from_mont(z, z);
  from_limbs<N>(r, z, D);
}

// Table 16^i * G of one built-in set, affine, plain coordinates.
template <class Par>
void fill_table(Par *par, int count) {
  constexpr int N = Traits<Par>::N;
  constexpr int D = Traits<Par>::D;
  auto c = std::make_unique<Curve<N>>();  // no fixed-base table needed here
  init_curve(*c, par, false);
  std::vector<Jac<N>> pts(static_cast<size_t>(count));
  c->lift(pts[0], c->G);
  for (int i = 1; i < count; i++) {
    pts[i] = pts[i - 1];
    for (int j = 0; j < 4; j++) c->dbl(pts[i], pts[i]);
  }
  for (int i = 0; i < count; i++) {
    u64 x[N], y[N];
    c->to_affine(x, y, pts[i]);
    from_limbs<N>(par->table[i].x, x, D);
    from_limbs<N>(par->table[i].y, y, D);
  }
}

}  // namespace

void fast_mult_base(const EccPar *par, const MpNumber *k, EpPoint *R) { do_mult_base(par, k, R); }
void fast_mult_base(const DeccPar *par, const MpNumber *k, DepPoint *R) { do_mult_base(par, k, R); }
void fast_mult(const EccPar *par, const EpPoint *P, const MpNumber *k, EpPoint *R) { do_mult(par, P, k, R); }
void fast_mult(const DeccPar *par, const DepPoint *P, const MpNumber *k, DepPoint *R) { do_mult(par, P, k, R); }
int fast_sign(const EccPar *par, const MpNumber *e, const MpNumber *k, const MpNumber *d, EpPoint *sig) {
  return do_sign(par, e, k, d, sig);
}
int fast_sign(const DeccPar *par, const MpNumber *e, const MpNumber *k, const MpNumber *d, DepPoint *sig) {
  return do_sign(par, e, k, d, sig);
}
int fast_verify(const EccPar *par, const MpNumber *e, const EpPoint *Q, const EpPoint *sig) {
  return do_verify(par, e, Q, sig);
}
int fast_verify(const DeccPar *par, const MpNumber *e, const DepPoint *Q, const DepPoint *sig) {
  return do_verify(par, e, Q, sig);
}
void fast_field_mul(const EccPar *par, bool mod_q, const MpNumber *a, const MpNumber *b, MpNumber *r) {
  do_field_mul(par, mod_q, a, b, r);
}
void fast_field_mul(const DeccPar *par, bool mod_q, const MpNumber *a, const MpNumber *b, MpNumber *r) {
  do_field_mul(par, mod_q, a, b, r);
}
void fast_field_inv(const EccPar *par, bool mod_q, const MpNumber *a, MpNumber *r) {
  do_field_inv(par, mod_q, a, r, false);
}
void fast_field_inv(const DeccPar *par, bool mod_q, const MpNumber *a, MpNumber *r) {
  do_field_inv(par, mod_q, a, r, false);
}
void fast_field_inv_fermat(const EccPar *par, bool mod_q, const MpNumber *a, MpNumber *r) {
  do_field_inv(par, mod_q, a, r, true);
}
void fast_field_inv_fermat(const DeccPar *par, bool mod_q, const MpNumber *a, MpNumber *r) {
  do_field_inv(par, mod_q, a, r, true);
}
void fast_reduce_q(const EccPar *par, MpNumber *k) { do_reduce_q(par, k); }
void fast_reduce_q(const DeccPar *par, MpNumber *k) { do_reduce_q(par, k); }

void fill_builtin_tables() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 7; i++) fill_table(&tc26_ecc_par[i], EC_TABLE_POINTS);
    for (int i = 0; i < 4; i++) fill_table(&tc26_decc_par[i], DEC_TABLE_POINTS);
  });
}

}  // namespace vorn::core
