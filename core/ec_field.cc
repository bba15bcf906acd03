// Arithmetic modulo the field prime and the group order of the GOST curves on 64-bit limbs: the
// set-up of a modulus, the wide reduction and the constant-time inversions, with the processor
// switches of the field code. The operations the point formulas and the signature equations
// inline are in ec_fast_internal.h.
#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

#include "core/ec_fast_internal.h"
#include "core/internal.h"

namespace vorn::core {
namespace fast {

bool g_mulx = false;
bool g_avx2 = false;

void detect_fast_paths() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mulx = cpu_has_mulx();
    g_avx2 = cpu::has_avx2();
  });
}

template <int N>
void Mont<N>::init(const u64 *mod) {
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

template <int N>
void Mont<N>::reduce_wide(u64 *r, const u64 *x, int xl) const {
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

template <int N>
void Mont<N>::inv(u64 *r, const u64 *a) const {
  u64 t[N];
  canon(t, a);
  gcd.inv(t, t);  // (aR)^-1 = a^-1 R^-1 for the Montgomery form
  if (c_small)
    memcpy(r, t, sizeof t);
  else
    mul(r, t, r3);
  OPENSSL_cleanse(t, sizeof t);
}

template <int N>
void Mont<N>::inv_fermat(u64 *r, const u64 *a) const {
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
template <int N>
void Mont<N>::inv_special(u64 *r, const u64 *a) const {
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

template struct Mont<4>;
template struct Mont<8>;

}  // namespace fast

bool use_mulx_arith(bool on) {
  fast::detect_fast_paths();
  bool was = fast::g_mulx;
  fast::g_mulx = on && fast::cpu_has_mulx();
  fast::g_avx2 = on && cpu::has_avx2();
  return was;
}

}  // namespace vorn::core
