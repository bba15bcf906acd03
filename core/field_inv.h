// Constant-time modular inversion by the Bernstein-Yang "safegcd" divstep iteration: 62 divsteps at
// a time on the low words of f and g give a 2x2 transition matrix, which is then applied to the
// full f, g and to the Bezout coefficients d, e. The number of batches depends only on the size of
// the modulus, and no branch or memory index depends on the operand.
#ifndef VORN_CORE_FIELD_INV_H
#define VORN_CORE_FIELD_INV_H

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

namespace vorn::core {

// Inverse modulo an odd m < 2^(64N) (N 64-bit words); values in 62-bit signed limbs inside.
template <int N>
class SafeGcd {
 public:
  using u64 = uint64_t;
  using i64 = int64_t;
  using i128 = __int128;

  void init(const u64 *m) {
    to62(m_, m);
    u64 inv = 1;  // m^-1 mod 2^64 by Newton steps
    for (int i = 0; i < 7; i++) inv *= 2 - m[0] * inv;
    minv62_ = inv & kM62;
  }

  // r = a^-1 mod m for a in [0, m - 1] (r = 0 for a = 0), constant time in a.
  void inv(u64 *r, const u64 *a) const {
    i64 f[L], g[L], d[L] = {}, e[L] = {1};
    memcpy(f, m_, sizeof f);
    to62(g, a);
    i64 delta = 1;
    for (int b = 0; b < kBatches; b++) {
      Mat t;
      delta = divsteps(delta, static_cast<u64>(f[0]) | (static_cast<u64>(f[1]) << 62),
                       static_cast<u64>(g[0]) | (static_cast<u64>(g[1]) << 62), t);
      update_de(d, e, t);
      update_fg(f, g, t);
      OPENSSL_cleanse(&t, sizeof t);
    }
    // Now g = 0 and f = +-1, with f = d * a (mod m); d lies in (-2m, m).
    normalize(d, f[L - 1]);
    from62(r, d);
    OPENSSL_cleanse(f, sizeof f);
    OPENSSL_cleanse(g, sizeof g);
    OPENSSL_cleanse(d, sizeof d);
    OPENSSL_cleanse(e, sizeof e);
    OPENSSL_cleanse(&delta, sizeof delta);
  }

 private:
  static constexpr int kBits = 64 * N;
  // Limbs of 62 bits for values up to 2m plus a sign.
  static constexpr int L = (kBits + 2 + 61) / 62;
  // Divsteps that bring g to 0 from delta = 1 for odd f and any g with f^2 + 4g^2 <= 5 * 2^(2d)
  // (Bernstein-Yang, theorem 11.2: floor((49d + 57)/17) for d >= 46); 0 <= g < f < 2^(64N) meets
  // that with d = 64N: 741 divsteps for 256 bits, 1479 for 512.
  static constexpr int kSteps = (49 * kBits + 57) / 17;
  static constexpr int kBatches = (kSteps + 61) / 62;
  static constexpr u64 kM62 = ~0ull >> 2;

  struct Mat {
    i64 u, v, q, r;
  };

  i64 m_[L];
  u64 minv62_;  // m^-1 mod 2^62

  static void to62(i64 *out, const u64 *in) {
    for (int i = 0; i < L; i++) {
      int bit = 62 * i, w = bit / 64, s = bit % 64;
      u64 x = w < N ? in[w] >> s : 0;
      if (s > 2 && w + 1 < N) x |= in[w + 1] << (64 - s);
      out[i] = static_cast<i64>(x & kM62);
    }
  }
  // in: limbs 0..L-2 in [0, 2^62), the top one non-negative, value below 2^(64N).
  static void from62(u64 *out, const i64 *in) {
    for (int w = 0; w < N; w++) {
      int bit = 64 * w, i = bit / 62, s = bit % 62;
      u64 x = static_cast<u64>(in[i]) >> s;
      if (i + 1 < L) x |= static_cast<u64>(in[i + 1]) << (62 - s);
      if (s > 60 && i + 2 < L) x |= static_cast<u64>(in[i + 2]) << (124 - s);
      out[w] = x;
    }
  }

  // 62 divsteps on the low 64 bits of f (odd) and g; t scaled by 2^62:
  // [f'; g'] * 2^62 = t * [f; g]. Returns the new delta.
  static i64 divsteps(i64 delta, u64 f, u64 g, Mat &t) {
    u64 u = 1, v = 0, q = 0, r = 1;
    for (int i = 0; i < 62; i++) {
      // g odd: g = g - f (delta > 0) or g + f (delta <= 0), and with delta > 0 then f = old g,
      // delta = -delta; the matrix rows follow. Then g /= 2, delta += 1.
      u64 pos = static_cast<u64>((0 - delta) >> 63);
      u64 odd = 0 - (g & 1);
      u64 x = (f ^ pos) - pos, y = (u ^ pos) - pos, z = (v ^ pos) - pos;
      g += x & odd;
      q += y & odd;
      r += z & odd;
      u64 swap = pos & odd;
      delta = static_cast<i64>((static_cast<u64>(delta) ^ swap) - swap);
      f += g & swap;
      u += q & swap;
      v += r & swap;
      g >>= 1;
      u <<= 1;
      v <<= 1;
      delta++;
    }
    t.u = static_cast<i64>(u);
    t.v = static_cast<i64>(v);
    t.q = static_cast<i64>(q);
    t.r = static_cast<i64>(r);
    return delta;
  }

  // [f; g] = t * [f; g] / 2^62 (exact).
  static void update_fg(i64 *f, i64 *g, const Mat &t) {
    i128 cf = static_cast<i128>(t.u) * f[0] + static_cast<i128>(t.v) * g[0];
    i128 cg = static_cast<i128>(t.q) * f[0] + static_cast<i128>(t.r) * g[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < L; i++) {
      cf += static_cast<i128>(t.u) * f[i] + static_cast<i128>(t.v) * g[i];
      cg += static_cast<i128>(t.q) * f[i] + static_cast<i128>(t.r) * g[i];
      f[i - 1] = static_cast<i64>(static_cast<u64>(cf) & kM62);
      g[i - 1] = static_cast<i64>(static_cast<u64>(cg) & kM62);
      cf >>= 62;
      cg >>= 62;
    }
    f[L - 1] = static_cast<i64>(cf);
    g[L - 1] = static_cast<i64>(cg);
  }

  // [d; e] = t * [d; e] / 2^62 mod m, keeping both in (-2m, m): a multiple of m is added so that
  // the low 62 bits vanish, and m times the matrix column of each negative input.
  void update_de(i64 *d, i64 *e, const Mat &t) const {
    i64 sd = d[L - 1] >> 63, se = e[L - 1] >> 63;
    i64 md = (t.u & sd) + (t.v & se);
    i64 me = (t.q & sd) + (t.r & se);
    i128 cd = static_cast<i128>(t.u) * d[0] + static_cast<i128>(t.v) * e[0];
    i128 ce = static_cast<i128>(t.q) * d[0] + static_cast<i128>(t.r) * e[0];
    md -= static_cast<i64>((minv62_ * static_cast<u64>(cd) + static_cast<u64>(md)) & kM62);
    me -= static_cast<i64>((minv62_ * static_cast<u64>(ce) + static_cast<u64>(me)) & kM62);
    cd += static_cast<i128>(m_[0]) * md;
    ce += static_cast<i128>(m_[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < L; i++) {
      cd += static_cast<i128>(t.u) * d[i] + static_cast<i128>(t.v) * e[i] +
            static_cast<i128>(m_[i]) * md;
      ce += static_cast<i128>(t.q) * d[i] + static_cast<i128>(t.r) * e[i] +
            static_cast<i128>(m_[i]) * me;
      d[i - 1] = static_cast<i64>(static_cast<u64>(cd) & kM62);
      e[i - 1] = static_cast<i64>(static_cast<u64>(ce) & kM62);
      cd >>= 62;
      ce >>= 62;
    }
    d[L - 1] = static_cast<i64>(cd);
    e[L - 1] = static_cast<i64>(ce);
  }

  // d in (-2m, m) to d * sign(f) in [0, m).
  void normalize(i64 *d, i64 f_top) const {
    i64 neg = d[L - 1] >> 63;
    for (int i = 0; i < L; i++) d[i] += m_[i] & neg;  // (-m, m)
    i64 flip = f_top >> 63;
    for (int i = 0; i < L; i++) d[i] = (d[i] ^ flip) - flip;
    carry(d);
    neg = d[L - 1] >> 63;
    for (int i = 0; i < L; i++) d[i] += m_[i] & neg;  // [0, m)
    carry(d);
  }
  static void carry(i64 *d) {
    for (int i = 0; i < L - 1; i++) {
      d[i + 1] += d[i] >> 62;
      d[i] = static_cast<i64>(static_cast<u64>(d[i]) & kM62);
    }
  }
};

}  // namespace vorn::core

#endif
