// Points of the GOST curves in Jacobian coordinates on the limb arithmetic of ec_field.cc: the
// doubling and addition formulas, the fixed-base table with its signed-window recoding and
// constant-time reads, and the three scalar multiplications (fixed base and any point in constant
// time, the double multiplication of verification in variable time). One inversion per scalar
// multiplication, in to_affine.
#include <emmintrin.h>
#include <openssl/crypto.h>
#include <x86intrin.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/ec_fast_internal.h"

namespace vorn::core::fast {
namespace {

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

// Doubling; the point at infinity (Z = 0) stays at infinity, a point with Y = 0 goes there.
template <int N>
void Curve<N>::dbl(Jac<N> &R, const Jac<N> &P) const {
  u64 t0[N], t1[N], t2[N], t3[N], t4[N];
  if (a_minus3) {
    F.sqr(t0, P.Z);      // delta
    F.sqr(t1, P.Y);      // gamma
    F.mul(t2, P.X, t1);  // beta
    F.sub(t3, P.X, t0);
    F.add(t4, P.X, t0);
    F.mul(t3, t3, t4);
    F.add(t4, t3, t3);
    F.add(t3, t4, t3);  // alpha
    F.mul(t4, P.Y, P.Z);
    F.add(R.Z, t4, t4);  // Z3 = 2 Y Z
    F.shl(t4, t2, 3);    // 8 beta
    F.shl(t2, t2, 2);    // 4 beta
    F.sqr(t0, t3);
    F.sub(R.X, t0, t4);  // X3 = alpha^2 - 8 beta
    F.sub(t2, t2, R.X);
    F.mul(t2, t3, t2);
    F.sqr(t1, t1);
    F.shl(t1, t1, 3);  // 8 gamma^2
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
  F.add(t0, t0, t0);  // S
  F.sqr(t1, ZZ);
  F.mul(t1, t1, a);
  F.add(t2, XX, XX);
  F.add(t2, t2, XX);
  F.add(t1, t1, t2);  // M
  F.add(t2, P.Y, P.Z);
  F.sqr(t2, t2);
  F.sub(t2, t2, YY);
  F.sub(R.Z, t2, ZZ);  // Z3 (P.Y, P.Z read before)
  F.sqr(t3, t1);
  F.add(t4, t0, t0);
  F.sub(t3, t3, t4);  // T
  F.sub(t0, t0, t3);
  F.mul(t0, t1, t0);
  F.add(YYYY, YYYY, YYYY);
  F.add(YYYY, YYYY, YYYY);
  F.add(YYYY, YYYY, YYYY);
  F.sub(R.Y, t0, YYYY);
  memcpy(R.X, t3, sizeof t3);
}

// R = A + T (T affine), no special cases; h0 and r0 get all-ones when H or r is zero.
template <int N>
void Curve<N>::madd(Jac<N> &R, const Jac<N> &A, const Aff<N> &T, u64 &h0, u64 &r0) const {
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
template <int N>
void Curve<N>::add(Jac<N> &R, const Jac<N> &A, const Jac<N> &B, u64 &h0, u64 &r0) const {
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
template <int N>
void Curve<N>::add_complete(Jac<N> &R, const Jac<N> &A, const Jac<N> &B) const {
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
template <int N>
inline void Curve<N>::add_vartime(Jac<N> &R, const Jac<N> &A, const Jac<N> &B) const {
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

template <int N>
inline void Curve<N>::madd_vartime(Jac<N> &R, const Jac<N> &A, const Aff<N> &T) const {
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

template <int N>
inline void Curve<N>::select(Jac<N> &R, u64 mask, const Jac<N> &A, const Jac<N> &B) {
  ct_select<N>(R.X, mask, A.X, B.X);
  ct_select<N>(R.Y, mask, A.Y, B.Y);
  ct_select<N>(R.Z, mask, A.Z, B.Z);
}

// Affine plain coordinates of R; (0, 0) for the point at infinity.
template <int N>
void Curve<N>::to_affine(u64 *x, u64 *y, const Jac<N> &R) const {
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

template <int N>
void Curve<N>::build_table() {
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
template <int N>
inline void Curve<N>::recode(int8_t *digits, const u64 *k) {
  u64 carry = 0;
  for (int i = 0; i < kWindows; i++) {
    int bit = i * kWindow;
    u64 w = k[bit / 64] >> (bit % 64);
    if (bit % 64 > 64 - kWindow && bit / 64 + 1 < N) w |= k[bit / 64 + 1] << (64 - bit % 64);
    w = (w & ((1u << kWindow) - 1)) + carry;
    carry = (static_cast<u64>(kEntries) - w) >> 63;  // 1 when w > 2^(kWindow-1)
    digits[i] =
        static_cast<int8_t>(static_cast<int64_t>(w) - static_cast<int64_t>(carry << kWindow));
  }
}

// T = row[mag - 1] (zero for mag = 0), reading every entry of the row, two words at a time:
// constant time in mag.
template <int N>
inline void Curve<N>::lookup(Aff<N> &T, const Aff<N> *row, u64 mag) {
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
    for (int l = 0; l < N; l++)
      acc[l] = _mm_or_si128(acc[l], _mm_and_si128(_mm_loadu_si128(e + l), mask));
  }
  __m128i *out = reinterpret_cast<__m128i *>(&T);
  for (int l = 0; l < N; l++) _mm_storeu_si128(out + l, acc[l]);
}

// R = k*G from the table, constant time, for k < q. Returns true in the (negligible) event
// of an exceptional addition, when the caller must use the complete path instead.
template <int N>
bool Curve<N>::mult_base_ct(Jac<N> &R, const u64 *k) const {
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
template <int N>
void Curve<N>::mult_ct(Jac<N> &R, const Aff<N> &P, bool p_inf, const u64 *k, int kl) const {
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
template <int N>
inline int Curve<N>::wnaf(int8_t *out, const u64 *kin) {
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
template <int N>
void Curve<N>::mult_two_vartime(Jac<N> &R, const u64 *u1, const Aff<N> &P, bool p_inf,
                                const u64 *u2) const {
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

template struct Curve<4>;
template struct Curve<8>;

}  // namespace vorn::core::fast
