// What the three files of the fast curve arithmetic share: ec_field.cc (arithmetic modulo the field
// prime and the group order), ec_point.cc (Jacobian points and the scalar multiplications) and
// ec_fast.cc (the core's fast_* functions on digit arrays). Numbers are N 64-bit limbs, least
// significant first: N = 4 on the 256-bit curves, 8 on the 512-bit ones. Functions that take a
// private key or nonce run in constant time and wipe their scratch.
//
// The field operations that the point formulas and the signature equations call are defined here,
// in the class, so that every file inlines them; the rest of Mont is in ec_field.cc and all of
// Curve in ec_point.cc, each compiled for N = 4 and N = 8 there.
#ifndef VORN_CORE_EC_FAST_INTERNAL_H
#define VORN_CORE_EC_FAST_INTERNAL_H

#include <x86intrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "core/field_inv.h"

namespace vorn::core::fast {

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

// Whether the field multiplication uses mulx/adcx/adox, and whether the fixed-base table is read
// with AVX2: set from the processor's features by detect_fast_paths() (once per process; every
// entry of ec_fast.cc calls it), and by use_mulx_arith() for tests. Hidden, so that the field code
// reads them directly rather than through the global offset table.
extern bool g_mulx __attribute__((visibility("hidden")));
extern bool g_avx2 __attribute__((visibility("hidden")));
void detect_fast_paths();

#include "core/field_mulx.inc"

// Arithmetic modulo an odd m < 2^(64N): Montgomery form with values below m, or, for m = 2^(64N) -
// c with a small c, plain residues kept below 2^(64N).
template <int N>
struct Mont {
  u64 m[N];
  u64 m0inv;        // -m^-1 mod 2^64
  u64 r2[N];        // R^2 mod m, R = 2^(64N)
  u64 one[N];       // R mod m
  u64 c_small = 0;  // c when m = 2^(64N) - c with c < 2^32: plain residues, no Montgomery form
  u64 r3[N];        // R^3 mod m (Montgomery form only)
  SafeGcd<N> gcd;

  void init(const u64 *mod);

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

  inline __attribute__((always_inline)) void canon(u64 *r, const u64 *a) const {
    final_sub(r, a, 0);
  }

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
  void reduce_wide(u64 *r, const u64 *x, int xl) const;
  // r = a^-1 mod m for a public a in [1, m-1] (plain residues in and out), by the binary extended
  // Euclidean algorithm: variable time, for values that are no secret (the digest in verification).
  inline __attribute__((always_inline)) void inv_vartime(u64 *r, const u64 *a) const {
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
  void inv(u64 *r, const u64 *a) const;
  // r = a^(m-2): the inverse for prime m (a in Montgomery form, result too); the sequence of
  // operations depends only on m.
  void inv_fermat(u64 *r, const u64 *a) const;

 private:
  void inv_special(u64 *r, const u64 *a) const;
};

template <int N>
struct Jac {
  u64 X[N], Y[N], Z[N];
};
template <int N>
struct Aff {
  u64 x[N], y[N];
};

// A curve y^2 = x^3 + a*x + b with its field, its subgroup order, its base point G and, for the
// built-in sets, a fixed-base table. Jacobian points have Z = 0 at infinity.
template <int N>
struct Curve {
  static constexpr int kWindow = 6;
  static constexpr int kEntries = 1 << (kWindow - 1);  // table points per window: |digit| 1..32
  static constexpr int kWindows = (64 * N + kWindow - 1) / kWindow;

  Mont<N> F;       // field
  Mont<N> Q;       // subgroup order
  u64 a[N], b[N];  // Montgomery form
  bool a_minus3 = false;
  Aff<N> G;  // Montgomery form
  u64 p[N], q[N];
  // Fixed-base table: window i, entry j = (j + 1) * 2^(kWindow * i) * G, affine, Montgomery form.
  std::vector<Aff<N>> table;

  // Doubling; the point at infinity stays there, a point with Y = 0 goes there.
  void dbl(Jac<N> &R, const Jac<N> &P) const;
  // R = T as a Jacobian point with Z = 1.
  void lift(Jac<N> &R, const Aff<N> &T) const {
    memcpy(R.X, T.x, sizeof R.X);
    memcpy(R.Y, T.y, sizeof R.Y);
    memcpy(R.Z, F.one, sizeof R.Z);
  }
  // Affine plain coordinates of R; (0, 0) for the point at infinity.
  void to_affine(u64 *x, u64 *y, const Jac<N> &R) const;
  // Fills the fixed-base table from G.
  void build_table();
  // R = k*G from the table, constant time, for k < q. Returns true in the (negligible) event of an
  // exceptional addition, when the caller must use mult_ct instead.
  bool mult_base_ct(Jac<N> &R, const u64 *k) const;
  // R = k*P for k of kl limbs (any value), constant time in k, complete for every P.
  void mult_ct(Jac<N> &R, const Aff<N> &P, bool p_inf, const u64 *k, int kl) const;
  // R = u1*G + u2*P, variable time (verification only).
  void mult_two_vartime(Jac<N> &R, const u64 *u1, const Aff<N> &P, bool p_inf, const u64 *u2) const;

 private:
  // Defined and used in ec_point.cc only; the inline ones are small enough to be worth inlining.
  const Aff<N> &entry(int w, int j) const { return table[static_cast<size_t>(w) * kEntries + j]; }
  void madd(Jac<N> &R, const Jac<N> &A, const Aff<N> &T, u64 &h0, u64 &r0) const;
  void add(Jac<N> &R, const Jac<N> &A, const Jac<N> &B, u64 &h0, u64 &r0) const;
  void add_complete(Jac<N> &R, const Jac<N> &A, const Jac<N> &B) const;
  inline void add_vartime(Jac<N> &R, const Jac<N> &A, const Jac<N> &B) const;
  inline void madd_vartime(Jac<N> &R, const Jac<N> &A, const Aff<N> &T) const;
  static inline void select(Jac<N> &R, u64 mask, const Jac<N> &A, const Jac<N> &B);
  static inline void recode(int8_t *digits, const u64 *k);
  static inline void lookup(Aff<N> &T, const Aff<N> *row, u64 mag);
  static inline int wnaf(int8_t *out, const u64 *kin);
};

}  // namespace vorn::core::fast

#endif  // VORN_CORE_EC_FAST_INTERNAL_H
