// Multiple-precision arithmetic on arrays of 32-bit digits.
#include "core/mp.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Upper digit count of the stack temporaries in mod_add_sub.
constexpr uint32_t kModTempDigits = 32;

// Heap temporary of n digits, wiped and freed when it goes out of scope.
struct Temp {
  // n_ is at least 1, matching mpAlloc's own rounding of 0 up to 1, so the wipe covers the
  // allocation.
  explicit Temp(uint32_t n) : n_(n ? n : 1), p_(mpAlloc(n)) {}
  ~Temp() {
    // Wiped before freeing, so intermediate values do not linger in freed memory.
    mpSetZero(p_, n_);
    mpFree(&p_);
  }
  Temp(const Temp &) = delete;
  Temp &operator=(const Temp &) = delete;
  operator MpNumber *() { return p_; }
  MpNumber *get() { return p_; }
  uint32_t n_;
  MpNumber *p_;
};

// Byte buffer of the text conversions, wiped and freed.
struct Bytes {
  explicit Bytes(size_t n) : n_(n ? n : 1) {
    p_ = static_cast<uint8_t *>(calloc(n_, 1));
    // mpFail exits, so p_ is never null afterwards.
    if (!p_) mpFail("ALLOC_BYTES: Unable to allocate memory.");
  }
  ~Bytes() {
    OPENSSL_cleanse(p_, n_);
    free(p_);
  }
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;
  size_t n_;
  uint8_t *p_;
};

// __builtin_clz is undefined for 0, so zero is given 32 directly.
uint32_t nlz(uint32_t x) { return x ? static_cast<uint32_t>(__builtin_clz(x)) : 32; }

// mpModAdd and mpModSub keep their temporaries on the stack for up to 32 digits; longer numbers
// (which the curve code never uses) take heap temporaries instead of overrunning the stack.
template <class Op>
int32_t mod_add_sub(MpNumber *w, const MpNumber *u, const MpNumber *v, const MpNumber *m,
                    uint32_t n, Op op) {
  // Both operands are reduced modulo m first, so u and v may be any n-digit values.
  if (n > kModTempDigits) {
    Temp t1(n), t2(n), t3(n);
    mpModulo(t1, u, n, m, n);
    mpModulo(t2, v, n, m, n);
    op(t3.get(), t1.get(), t2.get());
    mpSetEqual(w, t3, n);
    return 0;
  }
  MpNumber t1[kModTempDigits], t2[kModTempDigits], t3[kModTempDigits];
  mpModulo(t1, u, n, m, n);
  mpModulo(t2, v, n, m, n);
  op(t3, t1, t2);
  mpSetEqual(w, t3, n);
  OPENSSL_cleanse(t1, sizeof t1);
  OPENSSL_cleanse(t2, sizeof t2);
  OPENSSL_cleanse(t3, sizeof t3);
  return 0;
}

}  // namespace

extern "C" {

// Zero-filled. It never returns null, because allocation failure ends the process through mpFail.
VORN_EXPORT MpNumber *mpAlloc(uint32_t n) {
  if (n == 0) n = 1;
  auto *p = static_cast<MpNumber *>(calloc(n, sizeof(MpNumber)));
  if (!p) mpFail("mpAlloc: Unable to allocate memory.");
  return p;
}

VORN_EXPORT void mpFree(MpNumber **p) {
  if (!p || !*p) return;
  // The caller's pointer is cleared, so a second mpFree on it does nothing.
  free(*p);
  *p = nullptr;
}

VORN_EXPORT void mpFail(const char *message) {
  // perror appends the text for the current errno, then the process exits with status 1.
  perror(message);
  exit(1);
}

VORN_EXPORT void zeroise_bytes(void *buffer, uint32_t count) {
  if (buffer && count) OPENSSL_cleanse(buffer, count);
}

VORN_EXPORT int32_t mpVersion(void) { return 2400; }

VORN_EXPORT uint32_t mpAdd(MpNumber *w, const MpNumber *u, const MpNumber *v, uint32_t n) {
  // The carry stays 0 or 1. u[j] + k wraps only when u[j] is all ones and k is 1, which leaves 0,
  // and adding v[j] to 0 cannot wrap. Returns the carry out of the top digit.
  uint32_t k = 0;
  for (uint32_t j = 0; j < n; j++) {
    w[j] = u[j] + k;
    k = w[j] < k ? 1 : 0;
    w[j] += v[j];
    if (w[j] < v[j]) k++;
  }
  return k;
}

VORN_EXPORT uint32_t mpSubtract(MpNumber *w, const MpNumber *u, const MpNumber *v, uint32_t n) {
  // Returns 1 when u < v, leaving u - v modulo 2^(32n) in w.
  uint32_t k = 0;
  for (uint32_t j = 0; j < n; j++) {
    uint32_t t = u[j] - k;
    k = t > u[j] ? 1 : 0;
    uint32_t r = t - v[j];
    if (r > t) k++;
    w[j] = r;
  }
  return k;
}

// Low half of the 64-bit product in p[0], high half in p[1].
VORN_EXPORT int32_t spMultiply(uint32_t p[2], uint32_t x, uint32_t y) {
  uint64_t t = static_cast<uint64_t>(x) * y;
  p[0] = static_cast<uint32_t>(t);
  p[1] = static_cast<uint32_t>(t >> 32);
  return 0;
}

VORN_EXPORT uint32_t spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v) {
  // Requires a divisor with its top bit set, otherwise q and r are 0 and the result is all ones.
  // Returns the high 32 bits of the quotient. For example, u = 2^63 and v = 2^31 give a quotient
  // of 2^32: *q is 0 and 1 is returned.
  if (!(v & 0x80000000u)) {
    *q = *r = 0;
    return 0xFFFFFFFFu;
  }
  uint64_t num = (static_cast<uint64_t>(u[1]) << 32) | u[0];
  uint64_t quot = num / v;
  *q = static_cast<uint32_t>(quot);
  *r = static_cast<uint32_t>(num % v);
  return static_cast<uint32_t>(quot >> 32);
}

VORN_EXPORT int32_t mpMultiply(MpNumber *w, const MpNumber *u, const MpNumber *v, uint32_t n) {
  // w takes 2n digits and is cleared first, so it cannot share storage with u or v.
  for (uint32_t i = 0; i < 2 * n; i++) w[i] = 0;
  for (uint32_t j = 0; j < n; j++) {
    if (v[j] == 0) continue;
    uint64_t k = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint64_t t = static_cast<uint64_t>(u[i]) * v[j] + w[i + j] + k;
      w[i + j] = static_cast<uint32_t>(t);
      k = t >> 32;
    }
    // Row j's final carry lands in a digit no earlier row has written.
    w[j + n] = static_cast<uint32_t>(k);
  }
  return 0;
}

VORN_EXPORT int32_t mpSquare(MpNumber *w, const MpNumber *x, uint32_t n) {
  // Cross products once, doubled, then the squares on the diagonal.
  for (uint32_t i = 0; i < 2 * n; i++) w[i] = 0;
  // Each product x_i * x_j with i < j is added once. The left shift by one bit then doubles them
  // all, and the diagonal squares x_i^2 are added last at digit 2i.
  for (uint32_t i = 0; i < n; i++) {
    uint64_t k = 0;
    for (uint32_t j = i + 1; j < n; j++) {
      uint64_t t = static_cast<uint64_t>(x[i]) * x[j] + w[i + j] + k;
      w[i + j] = static_cast<uint32_t>(t);
      k = t >> 32;
    }
    w[i + n] = static_cast<uint32_t>(k);
  }
  uint32_t top = 0;
  for (uint32_t i = 0; i < 2 * n; i++) {
    uint32_t nt = w[i] >> 31;
    w[i] = (w[i] << 1) | top;
    top = nt;
  }
  uint64_t k = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint64_t sq = static_cast<uint64_t>(x[i]) * x[i];
    uint64_t t = static_cast<uint64_t>(w[2 * i]) + static_cast<uint32_t>(sq) + k;
    w[2 * i] = static_cast<uint32_t>(t);
    t = static_cast<uint64_t>(w[2 * i + 1]) + (sq >> 32) + (t >> 32);
    w[2 * i + 1] = static_cast<uint32_t>(t);
    k = t >> 32;
  }
  return 0;
}

VORN_EXPORT int32_t mpEqual(const MpNumber *a, const MpNumber *b, uint32_t n) {
  // Returns 1 when equal, 0 otherwise, and -1 for n = 0.
  if (n == 0) return -1;
  for (uint32_t i = 0; i < n; i++)
    if (a[i] != b[i]) return 0;
  return 1;
}

VORN_EXPORT int32_t mpCompare(const MpNumber *a, const MpNumber *b, uint32_t n) {
  // Scans from the most significant digit; n = 0 gives 0.
  while (n--) {
    if (a[n] > b[n]) return 1;
    if (a[n] < b[n]) return -1;
  }
  return 0;
}

VORN_EXPORT int32_t mpIsZero(const MpNumber *a, uint32_t n) {
  if (n == 0) return -1;
  for (uint32_t i = 0; i < n; i++)
    if (a[i]) return 0;
  return 1;
}

VORN_EXPORT uint32_t mpSizeof(const MpNumber *a, uint32_t n) {
  while (n && a[n - 1] == 0) n--;
  return n;
}

VORN_EXPORT uint32_t mpBitLength(const MpNumber *a, uint32_t n) {
  if (!a) return 0;
  uint32_t s = mpSizeof(a, n);
  if (s == 0) return 0;
  // Example: {5, 0} has one significant digit, so 32 - 29 = 3 bits.
  return 32 * s - nlz(a[s - 1]);
}

VORN_EXPORT int32_t mpShortCmp(const MpNumber *a, uint32_t d, uint32_t n) {
  // Compares the n-digit a with the single digit d; with n = 0, a counts as zero.
  if (n == 0) return d ? -1 : 0;
  for (uint32_t i = 1; i < n; i++)
    if (a[i]) return 1;
  if (a[0] > d) return 1;
  if (a[0] < d) return -1;
  return 0;
}

VORN_EXPORT int32_t mpIsNegative(const MpNumber *a, uint32_t n) {
  // Reads the top bit as a two's-complement sign.
  return n && (a[n - 1] & 0x80000000u) ? 1 : 0;
}

VORN_EXPORT void mpSetEqual(MpNumber *a, const MpNumber *b, uint32_t n) {
  // memmove, so overlapping ranges are allowed.
  if (a != b) memmove(a, b, n * sizeof(MpNumber));
}

VORN_EXPORT void mpSetZero(MpNumber *a, uint32_t n) {
  // OPENSSL_cleanse, so the store is not optimised away.
  if (a && n) OPENSSL_cleanse(a, n * sizeof(MpNumber));
}

VORN_EXPORT void mpSetDigit(MpNumber *a, uint32_t d, uint32_t n) {
  // n must be at least 1, since a[0] is always written.
  for (uint32_t i = 1; i < n; i++) a[i] = 0;
  a[0] = d;
}

VORN_EXPORT uint32_t mpShiftLeft(MpNumber *a, const MpNumber *b, uint32_t shift, uint32_t n) {
  if (n == 0) return 0;
  uint32_t out = 0;
  if (shift >= 32) {
    uint32_t nw = shift / 32;
    if (nw > n) nw = n;
    // The lowest 32 bits of what is shifted out: the digit that moves to position n.
    out = b[n - nw];
    // Runs from the top digit down, so a may equal b.
    for (uint32_t i = n; i-- > 0;) a[i] = i >= nw ? b[i - nw] : 0;
    shift %= 32;
    b = a;
    if (shift == 0) return out;
  } else if (shift == 0) {
    mpSetEqual(a, b, n);
    return 0;
  }
  uint32_t carry = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t nc = b[i] >> (32 - shift);
    a[i] = (b[i] << shift) | carry;
    carry = nc;
  }
  return (out << shift) | carry;
}

VORN_EXPORT uint32_t mpShiftRight(MpNumber *a, const MpNumber *b, uint32_t shift, uint32_t n) {
  if (n == 0) return 0;
  uint32_t out = 0;
  if (shift >= 32) {
    uint32_t nw = shift / 32;
    if (nw > n) nw = n;
    // Digit just below the new bit 0.
    out = b[nw - 1];
    for (uint32_t i = 0; i < n; i++) a[i] = i + nw < n ? b[i + nw] : 0;
    shift %= 32;
    b = a;
    if (shift == 0) return out;
    // The 32 bits just below the new bit 0.
    uint32_t low = a[0];
    for (uint32_t i = 0; i < n; i++)
      a[i] = (a[i] >> shift) | (i + 1 < n ? a[i + 1] << (32 - shift) : 0);
    return (low << (32 - shift)) | (out >> shift);
  }
  if (shift == 0) {
    mpSetEqual(a, b, n);
    return 0;
  }
  // Runs from the top digit down, so a may equal b. The bits shifted out are returned at the top
  // of the word.
  uint32_t carry = 0;
  for (uint32_t i = n; i-- > 0;) {
    uint32_t nc = b[i] << (32 - shift);
    a[i] = (b[i] >> shift) | carry;
    carry = nc;
  }
  return carry;
}

VORN_EXPORT int32_t mpSetBit(MpNumber *a, uint32_t n, uint32_t bit, int32_t value) {
  // Returns -1 when bit lies past the n digits.
  if (bit / 32 >= n) return -1;
  uint32_t mask = 1u << (bit % 32);
  if (value)
    a[bit / 32] |= mask;
  else
    a[bit / 32] &= ~mask;
  return 0;
}

VORN_EXPORT int32_t mpGetBit(const MpNumber *a, uint32_t n, uint32_t bit) {
  if (bit / 32 >= n) return -1;
  return (a[bit / 32] >> (bit % 32)) & 1;
}

VORN_EXPORT int32_t mpGetByte(const MpNumber *a, uint32_t n, uint32_t index, uint8_t *byte) {
  if (index / 4 >= n) return -1;
  *byte = static_cast<uint8_t>(a[index / 4] >> (8 * (index % 4)));
  return 0;
}

VORN_EXPORT int32_t mpSetByte(MpNumber *a, uint32_t n, uint32_t index, uint8_t byte) {
  if (index / 4 >= n) return -1;
  uint32_t sh = 8 * (index % 4);
  a[index / 4] = (a[index / 4] & ~(0xFFu << sh)) | (static_cast<uint32_t>(byte) << sh);
  return 0;
}

VORN_EXPORT void mpModPowerOf2(MpNumber *a, uint32_t n, uint32_t L) {
  uint32_t w = L / 32;
  if (w >= n) return;
  // Keeps the low L bits. When L is a multiple of 32 the mask is 0 and digit w is cleared; when L
  // / 32 >= n nothing changes.
  a[w] &= (1u << (L % 32)) - 1;
  for (uint32_t i = w + 1; i < n; i++) a[i] = 0;
}

VORN_EXPORT void mpXorBits(MpNumber *a, const MpNumber *b, const MpNumber *c, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) a[i] = b[i] ^ c[i];
}
VORN_EXPORT void mpOrBits(MpNumber *a, const MpNumber *b, const MpNumber *c, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) a[i] = b[i] | c[i];
}
VORN_EXPORT void mpAndBits(MpNumber *a, const MpNumber *b, const MpNumber *c, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) a[i] = b[i] & c[i];
}
VORN_EXPORT void mpNotBits(MpNumber *a, const MpNumber *b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) a[i] = ~b[i];
}

VORN_EXPORT uint32_t mpShortAdd(MpNumber *w, const MpNumber *u, uint32_t d, uint32_t n) {
  // Adds the single digit d and returns the carry out of the top.
  uint32_t k = d;
  for (uint32_t i = 0; i < n; i++) {
    w[i] = u[i] + k;
    k = w[i] < k ? 1 : 0;
  }
  return k;
}

VORN_EXPORT uint32_t mpShortSub(MpNumber *w, const MpNumber *u, uint32_t d, uint32_t n) {
  // Returns 1 when d exceeds u.
  uint32_t k = d;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t t = u[i] - k;
    k = t > u[i] ? 1 : 0;
    w[i] = t;
  }
  return k;
}

VORN_EXPORT uint32_t mpShortMult(MpNumber *w, const MpNumber *u, uint32_t d, uint32_t n) {
  // Returns the digit carried past the top of the product.
  if (d == 0) {
    for (uint32_t i = 0; i < n; i++) w[i] = 0;
    return 0;
  }
  uint64_t k = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint64_t t = static_cast<uint64_t>(u[i]) * d + k;
    w[i] = static_cast<uint32_t>(t);
    k = t >> 32;
  }
  return static_cast<uint32_t>(k);
}

VORN_EXPORT uint32_t mpShortDiv(MpNumber *q, const MpNumber *u, uint32_t d, uint32_t n) {
  // r is always below d, so (r << 32) | u[i] fits in 64 bits. q[i] is written after u[i] is read,
  // so q may equal u. Returns the remainder; with d or n zero it returns 0 and leaves q untouched.
  if (d == 0 || n == 0) return 0;
  uint64_t r = 0;
  for (uint32_t i = n; i-- > 0;) {
    uint64_t cur = (r << 32) | u[i];
    q[i] = static_cast<uint32_t>(cur / d);
    r = cur % d;
  }
  return static_cast<uint32_t>(r);
}

VORN_EXPORT uint32_t mpShortMod(const MpNumber *u, uint32_t d, uint32_t n) {
  Temp q(n);
  return mpShortDiv(q, u, d, n);
}

VORN_EXPORT uint32_t mpChs(MpNumber *a, const MpNumber *b, uint32_t n) {
  uint32_t neg = static_cast<uint32_t>(mpIsNegative(b, n));
  // Two's complement: a = ~b + 1, with the +1 carried while ~b[i] + 1 wraps, that is while b[i] is
  // 0. Returns 1 when b was negative.
  uint32_t k = 1;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t t = ~b[i] + k;
    k = (k && t == 0) ? 1 : 0;
    a[i] = t;
  }
  return neg;
}

VORN_EXPORT uint32_t mpAbs(MpNumber *a, const MpNumber *b, uint32_t n) {
  if (mpIsNegative(b, n)) return mpChs(a, b, n);
  mpSetEqual(a, b, n);
  return 0;
}

VORN_EXPORT int32_t mpDivide(MpNumber *q, MpNumber *r, const MpNumber *u, uint32_t udigits,
                             const MpNumber *v, uint32_t vdigits) {
  // Long division by base 2^32. q and r are both cleared for udigits digits, so each needs that
  // many. A zero divisor returns -1 with q and r zero.
  uint32_t t = mpSizeof(u, udigits);
  uint32_t s = mpSizeof(v, vdigits);
  // u and v may share storage with q or r: work on copies, so the divisor is never changed.
  Temp uu(udigits + 1);
  mpSetEqual(uu, u, udigits);
  Temp vv(s);
  mpSetEqual(vv, v, s);
  v = vv.get();
  mpSetZero(q, udigits);
  mpSetZero(r, udigits);
  if (s == 0) return -1;
  if (s == 1) {
    // A one-digit divisor goes to mpShortDiv, which needs no normalisation.
    r[0] = mpShortDiv(q, uu, v[0], udigits);
    return 0;
  }
  if (t < s) {
    mpSetEqual(r, uu, udigits);
    return 0;
  }
  if (t == s) {
    int c = mpCompare(uu, v, s);
    if (c < 0) {
      mpSetEqual(r, uu, udigits);
      return 0;
    }
    if (c == 0) {
      q[0] = 1;
      return 0;
    }
  }
  // Normalise the divisor so its top bit is set; u shifted alike, with one extra digit.
  uint32_t shift = nlz(v[s - 1]);
  Temp vn(s);
  Temp un(t + 1);
  mpShiftLeft(vn, v, shift, s);
  // The digit shifted out of the top of u becomes the extra digit un[t].
  un.get()[t] = mpShiftLeft(un, uu, shift, t);
  if (shift == 0) un.get()[t] = 0;
  MpNumber *U = un.get();
  const MpNumber *V = vn.get();
  // One quotient digit per step, from j = t - s down to 0, estimated from the top two digits of
  // the window U[j .. j + s].
  for (uint32_t j = t - s + 1; j-- > 0;) {
    uint32_t qhat, rhat;
    uint32_t top[2] = {U[j + s - 1], U[j + s]};
    // A nonzero return means U[j + s] >= V[s - 1]. The true digit is then at most 2^32 - 1, so the
    // estimate is capped there.
    bool overflow = spDivide(&qhat, &rhat, top, V[s - 1]) != 0;
    uint64_t qh = overflow ? 0xFFFFFFFFull : qhat;
    uint64_t rh = (((static_cast<uint64_t>(U[j + s]) << 32) | U[j + s - 1]) - qh * V[s - 1]);
    // The second divisor digit lowers the estimate at most twice. It stops once rhat no longer
    // fits in 32 bits, after which qhat exceeds the true digit by at most 1.
    for (int i = 0; i < 2 && rh < (1ull << 32); i++) {
      if (qh * V[s - 2] > ((rh << 32) | U[j + s - 2])) {
        qh--;
        rh += V[s - 1];
      } else {
        break;
      }
    }
    // Multiply and subtract.
    uint64_t borrow = 0, carry = 0;
    for (uint32_t i = 0; i < s; i++) {
      uint64_t p = qh * V[i] + carry;
      carry = p >> 32;
      uint64_t sub = static_cast<uint64_t>(U[i + j]) - static_cast<uint32_t>(p) - borrow;
      U[i + j] = static_cast<uint32_t>(sub);
      borrow = (sub >> 32) & 1;
    }
    uint64_t sub = static_cast<uint64_t>(U[j + s]) - carry - borrow;
    U[j + s] = static_cast<uint32_t>(sub);
    // A final borrow means qhat was one too large: the divisor is added back once and the carry
    // out cancels the borrow.
    if ((sub >> 32) & 1) {
      qh--;
      uint64_t c = 0;
      for (uint32_t i = 0; i < s; i++) {
        uint64_t a = static_cast<uint64_t>(U[i + j]) + V[i] + c;
        U[i + j] = static_cast<uint32_t>(a);
        c = a >> 32;
      }
      U[j + s] += static_cast<uint32_t>(c);
    }
    q[j] = static_cast<uint32_t>(qh);
  }
  // The remainder is U[0 .. s - 1] in normalised form; shifting right by shift undoes the
  // normalisation.
  for (uint32_t i = s; i <= t; i++) U[i] = 0;
  mpShiftRight(U, U, shift, s);
  mpSetEqual(r, U, s);
  return 0;
}

VORN_EXPORT int32_t mpModulo(MpNumber *r, const MpNumber *u, uint32_t udigits, const MpNumber *m,
                             uint32_t mdigits) {
  // Padding to the longer length gives mpDivide room for q and r. r receives mdigits digits, and u
  // may be longer or shorter than m.
  uint32_t nn = udigits > mdigits ? udigits : mdigits;
  Temp qq(nn), rr(nn), uu(nn);
  mpSetEqual(uu, u, udigits);
  mpDivide(qq, rr, uu, nn, m, mdigits);
  mpSetEqual(r, rr, mdigits);
  return 0;
}

VORN_EXPORT int32_t mpModAdd(MpNumber *w, const MpNumber *u, const MpNumber *v, const MpNumber *m,
                             uint32_t n) {
  // Sum, then one subtraction of m when the sum is m or more.
  return mod_add_sub(w, u, v, m, n, [&](MpNumber *r, const MpNumber *a, const MpNumber *b) {
    mpAdd(r, a, b, n);
    if (mpCompare(r, m, n) >= 0) mpSubtract(r, r, m, n);
  });
}

VORN_EXPORT int32_t mpModSub(MpNumber *w, const MpNumber *u, const MpNumber *v, const MpNumber *m,
                             uint32_t n) {
  // A difference with its top bit set is taken as negative and m is added back. This gives u - v
  // mod m when m is below 2^(32n-1).
  return mod_add_sub(w, u, v, m, n, [&](MpNumber *r, const MpNumber *a, const MpNumber *b) {
    mpSubtract(r, a, b, n);
    if (mpIsNegative(r, n)) mpAdd(r, r, m, n);
  });
}

VORN_EXPORT int32_t mpModMult(MpNumber *w, const MpNumber *u, const MpNumber *v, const MpNumber *m,
                              uint32_t n) {
  // Full 2n-digit product, reduced modulo m.
  Temp p(2 * n);
  mpMultiply(p, u, v, n);
  mpModulo(w, p, 2 * n, m, n);
  return 0;
}

VORN_EXPORT int32_t mpModInv(MpNumber *inv, const MpNumber *u, const MpNumber *m, uint32_t n) {
  // Extended Euclid that keeps only the coefficient of u, as a magnitude whose sign alternates
  // each step. Example u = 3, m = 7: the loop ends with u3 = 1, u1 = 2 and a negative sign, so inv
  // = 7 - 2 = 5, and 3 * 5 = 15 = 1 mod 7.
  Temp u1(n), u3(n), v1(n), v3(n), t1(n), t3(n), q(n), w(2 * n);
  int sign = 1;
  mpSetDigit(u1, 1, n);
  mpSetEqual(u3, u, n);
  mpSetZero(v1, n);
  mpSetEqual(v3, m, n);
  while (!mpIsZero(v3, n)) {
    mpDivide(q, t3, u3, n, v3, n);
    mpMultiply(w, q, v1, n);
    mpAdd(t1, u1, w, n);
    mpSetEqual(u1, v1, n);
    mpSetEqual(v1, t1, n);
    mpSetEqual(u3, v3, n);
    mpSetEqual(v3, t3, n);
    sign = -sign;
  }
  // A gcd other than 1 means no inverse: inv is set to zero and 1 is returned.
  if (mpShortCmp(u3, 1, n) != 0) {
    mpSetZero(inv, n);
    return 1;
  }
  if (sign < 0)
    mpSubtract(inv, m, u1, n);
  else
    mpSetEqual(inv, u1, n);
  return 0;
}

static int32_t mpModExp_windowed(MpNumber *y, const MpNumber *x, const MpNumber *e,
                                 const MpNumber *m, uint32_t n) {
  // Left-to-right sliding window. An exponent of 0 gives y = 1 and an exponent of 1 gives x mod m;
  // both return 1, and every other exponent returns 0.
  uint32_t bits = mpBitLength(e, n);
  if (bits == 0) {
    mpSetDigit(y, 1, n);
    return 1;
  }
  if (bits == 1) {
    mpModulo(y, x, n, m, n);
    return 1;
  }
  static const uint32_t limits[] = {5, 16, 64, 240, 768, 1024, 2048, 4096};
  // k is the first index whose limit exceeds the bit length. For example, 256 bits gives k = 4:
  // eight table entries and windows of up to 4 bits.
  uint32_t k = 8;
  for (uint32_t i = 0; i < 8; i++)
    if (limits[i] > bits) {
      k = i;
      break;
    }
  Temp res(n), prod(2 * n);
  auto mulmod = [&](MpNumber *dst, const MpNumber *a, const MpNumber *b) {
    mpMultiply(prod, a, b, n);
    mpModulo(dst, prod, 2 * n, m, n);
  };
  // Below 16 bits, plain square-and-multiply over the bits under the top one.
  if (k <= 1) {
    mpModulo(res, x, n, m, n);
    Temp xm(n);
    mpSetEqual(xm, res, n);
    for (uint32_t i = bits - 1; i-- > 0;) {
      mulmod(res, res, res);
      if (mpGetBit(e, n, i)) mulmod(res, res, xm);
    }
  } else {
    uint32_t count = 1u << (k - 1);
    Temp table(count * n), x2(n);
    mpModulo(table, x, n, m, n);
    mulmod(x2, table, table);
    // table[i] = x^(2i + 1): only odd powers, since every window ends in a 1 bit.
    for (uint32_t i = 1; i < count; i++) mulmod(table.get() + i * n, table.get() + (i - 1) * n, x2);
    bool first = true;
    int32_t i = static_cast<int32_t>(bits) - 1;
    while (i >= 0) {
      if (!mpGetBit(e, n, static_cast<uint32_t>(i))) {
        if (!first) mulmod(res, res, res);
        i--;
        continue;
      }
      int32_t low = i - static_cast<int32_t>(k) + 1;
      if (low < 0) low = 0;
      while (!mpGetBit(e, n, static_cast<uint32_t>(low))) low++;
      uint32_t val = 0;
      for (int32_t b = i; b >= low; b--)
        val = (val << 1) | static_cast<uint32_t>(mpGetBit(e, n, static_cast<uint32_t>(b)));
      const MpNumber *pw = table.get() + (val >> 1) * n;
      if (first) {
        mpSetEqual(res, pw, n);
        first = false;
      } else {
        // One squaring per window bit, then one multiplication by the window's power.
        for (int32_t b = i; b >= low; b--) mulmod(res, res, res);
        mulmod(res, res, pw);
      }
      i = low - 1;
    }
  }
  mpSetEqual(y, res, n);
  return 0;
}

VORN_EXPORT int32_t mpModExp(MpNumber *y, const MpNumber *x, const MpNumber *e, const MpNumber *m,
                             uint32_t n) {
  return mpModExp_windowed(y, x, e, m, n);
}

VORN_EXPORT int32_t mpGcd(MpNumber *g, const MpNumber *x, const MpNumber *y, uint32_t n) {
  Temp a(n), b(n), q(n), r(n);
  if (mpCompare(x, y, n) >= 0) {
    mpSetEqual(a, x, n);
    mpSetEqual(b, y, n);
  } else {
    mpSetEqual(a, y, n);
    mpSetEqual(b, x, n);
  }
  if (mpIsZero(b, n) == 1) {
    mpSetEqual(g, a, n);
    return 0;
  }
  // One Euclid division first, then the binary method on (b, r).
  mpDivide(q, r, a, n, b, n);
  if (mpIsZero(r, n) == 1) {
    mpSetEqual(g, b, n);
    return 0;
  }
  // Binary algorithm on (b, r).
  mpSetEqual(a, b, n);
  mpSetEqual(b, r, n);
  uint32_t k = 0;
  // k counts the shared factors of two, which are restored by the final left shift.
  while (!(a.get()[0] & 1) && !(b.get()[0] & 1)) {
    mpShiftRight(a, a, 1, n);
    mpShiftRight(b, b, 1, n);
    k++;
  }
  while (mpIsZero(a, n) != 1 && mpIsZero(b, n) != 1) {
    while (!(a.get()[0] & 1)) mpShiftRight(a, a, 1, n);
    while (!(b.get()[0] & 1)) mpShiftRight(b, b, 1, n);
    if (mpCompare(a, b, n) >= 0) {
      // a and b are both odd here, so a - b is even and halving it keeps the gcd.
      mpSubtract(a, a, b, n);
      mpShiftRight(a, a, 1, n);
    } else {
      mpSubtract(b, b, a, n);
      mpShiftRight(b, b, 1, n);
    }
  }
  MpNumber *res = mpIsZero(a, n) == 1 ? b.get() : a.get();
  mpShiftLeft(g, res, k, n);
  return 0;
}

VORN_EXPORT int32_t mpSqrt(MpNumber *s, const MpNumber *x, uint32_t n) {
  if (mpShortCmp(x, 1, n) <= 0) {
    mpSetEqual(s, x, n);
    return 0;
  }
  Temp e(n), q(n), r(n), nx(n);
  // Newton steps e' = (e + x / e) / 2 from e = x, stopping when e no longer falls, which gives
  // floor(sqrt(x)). Example x = 10: e goes 10, 5, 3, and then 3 repeats, so the result is 3.
  mpSetEqual(e, x, n);
  for (;;) {
    mpDivide(q, r, x, n, e, n);
    uint32_t c = mpAdd(nx, e, q, n);
    mpShiftRight(nx, nx, 1, n);
    // Restores the carry of e + x/e as the top bit after the halving.
    if (c) nx.get()[n - 1] |= 0x80000000u;
    if (mpCompare(nx, e, n) >= 0) break;
    mpSetEqual(e, nx, n);
  }
  mpSetEqual(s, e, n);
  return 0;
}

VORN_EXPORT int32_t mpCubeRoot(MpNumber *s, const MpNumber *x, uint32_t n) {
  if (mpShortCmp(x, 1, n) <= 0) {
    mpSetEqual(s, x, n);
    return 0;
  }
  Temp e(n), q(n), q2(n), r(n), nx(n + 1), tmp(n + 1);
  // Steps e' = (2e + x / e / e) / 3, computed in n + 1 digits so 2e cannot overflow, stopping when
  // e no longer falls. Example x = 27: e goes 27, 18, 12, 8, 5, 3, and the result is 3.
  mpSetEqual(e, x, n);
  for (;;) {
    mpDivide(q, r, x, n, e, n);
    mpDivide(q2, r, q, n, e, n);
    // (2e + x/e/e) / 3 with one spare digit.
    mpSetZero(nx, n + 1);
    mpSetEqual(nx, e, n);
    nx.get()[n] = mpShiftLeft(nx, nx, 1, n);
    mpSetZero(tmp, n + 1);
    mpSetEqual(tmp, q2, n);
    mpAdd(nx, nx, tmp, n + 1);
    mpShortDiv(nx, nx, 3, n + 1);
    if (nx.get()[n] == 0 && mpCompare(nx, e, n) < 0) {
      mpSetEqual(e, nx, n);
      continue;
    }
    break;
  }
  mpSetEqual(s, e, n);
  return 0;
}

VORN_EXPORT int32_t mpJacobi(const MpNumber *a, const MpNumber *m, uint32_t n) {
  if (mpIsZero(a, n) == 1) return 0;
  if (mpShortCmp(a, 1, n) == 0) return 1;
  Temp a1(n), q(n), r(n);
  mpSetEqual(a1, a, n);
  // Factors of two are taken out of a. Each odd count flips the sign when m is 3 or 5 mod 8, and
  // the sign flips again when a1 and m are both 3 mod 4. The call then recurses on (m mod a1, a1).
  // A common factor eventually gives a zero first argument and 0. Example a = 2, m = 7: 7 is 7 mod
  // 8, so the result is 1.
  uint32_t e = 0;
  while (!(a1.get()[0] & 1)) {
    mpShiftRight(a1, a1, 1, n);
    e++;
  }
  uint32_t m8 = m[0] & 7;
  int s = 1;
  if ((e & 1) && (m8 == 3 || m8 == 5)) s = -1;
  if ((m[0] & 3) == 3 && (a1.get()[0] & 3) == 3) s = -s;
  if (mpShortCmp(a1, 1, n) == 0) return s;
  mpDivide(q, r, m, n, a1, n);
  return s * mpJacobi(r, a1, n);
}

VORN_EXPORT uint32_t mpConvFromOctets(MpNumber *a, uint32_t n, const uint8_t *bytes,
                                      uint32_t nbytes) {
  mpSetZero(a, n);
  uint32_t i = 0;
  // Bytes are big-endian. When nbytes exceeds 4n, only the low 4n bytes are kept.
  for (; i < n * 4 && i < nbytes; i++) {
    a[i / 4] |= static_cast<uint32_t>(bytes[nbytes - 1 - i]) << (8 * (i % 4));
  }
  // Digits the byte string needs, capped at n; for example 5 bytes with n = 8 give 2.
  uint32_t digits = (nbytes + 3) / 4;
  return digits < n ? digits : n;
}

VORN_EXPORT uint32_t mpConvToOctets(const MpNumber *a, uint32_t n, uint8_t *bytes,
                                    uint32_t nbytes) {
  // Writes exactly nbytes big-endian, padding with zeros or dropping high digits.
  for (uint32_t i = 0; i < nbytes; i++) {
    uint32_t idx = i;  // byte index from the least significant end
    bytes[nbytes - 1 - i] = idx / 4 < n ? static_cast<uint8_t>(a[idx / 4] >> (8 * (idx % 4))) : 0;
  }
  // Significant byte count of a, which exceeds nbytes when high bytes were dropped.
  return (mpBitLength(a, n) + 7) / 8;
}

static uint32_t conv_to_text(const MpNumber *a, uint32_t n, char *text, uint32_t size,
                             uint32_t base) {
  if (base != 10 && base != 16) return 0;
  Bytes oct(4 * static_cast<size_t>(n));
  mpConvToOctets(a, n, oct.p_, 4 * n);
  uint32_t sig = (mpBitLength(a, n) + 7) / 8;
  // 2.40824 is log10(256), the decimal digits per byte; hex needs two per byte. Zero gets one
  // digit, so it prints "0".
  size_t ndig = base == 10 ? static_cast<size_t>(sig * 2.40824 + 1) : static_cast<size_t>(sig) * 2;
  if (ndig == 0) ndig = 1;
  Bytes dig(ndig);  // least significant first
  // Each significant byte, most significant first, is folded in as dig = dig * 256 + byte over a
  // least-significant-first digit array.
  for (uint32_t i = 4 * n - sig; i < 4 * n; i++) {
    uint32_t carry = oct.p_[i];
    for (size_t j = 0; j < ndig; j++) {
      uint32_t t = dig.p_[j] * 256u + carry;
      dig.p_[j] = static_cast<uint8_t>(t % base);
      carry = t / base;
    }
  }
  size_t len = ndig;
  while (len > 1 && dig.p_[len - 1] == 0) len--;
  static const char kDigits[] = "0123456789abcdef";
  if (text && size) {
    // size counts the terminating NUL. Truncation keeps the leading digits, while the full digit
    // count is still returned.
    size_t w = len < size - 1 ? len : size - 1;
    for (size_t i = 0; i < w; i++) text[i] = kDigits[dig.p_[len - 1 - i]];
    text[w] = '\0';
  }
  return static_cast<uint32_t>(len);
}

VORN_EXPORT uint32_t mpConvToDecimal(const MpNumber *a, uint32_t n, char *text, uint32_t size) {
  return conv_to_text(a, n, text, size, 10);
}
VORN_EXPORT uint32_t mpConvToHex(const MpNumber *a, uint32_t n, char *text, uint32_t size) {
  return conv_to_text(a, n, text, size, 16);
}

static uint32_t conv_from_text(MpNumber *a, uint32_t n, const char *text, uint32_t base) {
  size_t tl = strlen(text);
  // 0.41524 is log256(10), the bytes per decimal digit. Characters that are not digits of the base
  // are skipped, and overflow past nb bytes is lost.
  size_t nb = base == 10 ? static_cast<size_t>(tl * 0.41524 + 1) : (tl + 1) / 2;
  if (nb == 0) nb = 1;
  Bytes oct(nb);  // big-endian
  for (size_t i = 0; i < tl; i++) {
    int c = static_cast<unsigned char>(text[i]);
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    uint32_t carry = static_cast<uint32_t>(v);
    for (size_t j = nb; j-- > 0;) {
      uint32_t t = oct.p_[j] * base + carry;
      oct.p_[j] = static_cast<uint8_t>(t);
      carry = t >> 8;
    }
  }
  return mpConvFromOctets(a, n, oct.p_, static_cast<uint32_t>(nb));
}

VORN_EXPORT uint32_t mpConvFromDecimal(MpNumber *a, uint32_t n, const char *text) {
  return conv_from_text(a, n, text, 10);
}
VORN_EXPORT uint32_t mpConvFromHex(MpNumber *a, uint32_t n, const char *text) {
  return conv_from_text(a, n, text, 16);
}

// Most significant digit first.
VORN_EXPORT void mpPrint(const MpNumber *a, uint32_t n) {
  while (n--) printf("%08x ", a[n]);
}

VORN_EXPORT void mpPrintNL(const MpNumber *a, uint32_t n) {
  uint32_t i = 0;
  while (n--) {
    // Eight digits per line.
    if (i % 8 == 0 && i) printf("\n");
    printf("%08x ", a[n]);
    i++;
  }
  printf("\n");
}

VORN_EXPORT void mpPrintTrim(const MpNumber *a, uint32_t n) {
  uint32_t s = mpSizeof(a, n);
  // A zero value still prints one digit.
  mpPrint(a, s ? s : (n ? 1 : 0));
}

VORN_EXPORT void mpPrintTrimNL(const MpNumber *a, uint32_t n) {
  uint32_t s = mpSizeof(a, n);
  mpPrintNL(a, s ? s : (n ? 1 : 0));
}

VORN_EXPORT void mpPrintHex(const char *prefix, const MpNumber *a, uint32_t n, const char *suffix) {
  if (prefix) printf("%s", prefix);
  uint32_t s = mpSizeof(a, n);
  if (s == 0) {
    printf("0");
  } else {
    // The top digit has no leading zeros; the lower digits are padded to eight hex places.
    printf("%x", a[s - 1]);
    for (uint32_t i = s - 1; i-- > 0;) printf("%08x", a[i]);
  }
  if (suffix) printf("%s", suffix);
}

VORN_EXPORT void mpPrintDecimal(const char *prefix, const MpNumber *a, uint32_t n,
                                const char *suffix) {
  // The first call only measures the length; the second fills a buffer of length + 1.
  uint32_t len = mpConvToDecimal(a, n, nullptr, 0);
  Bytes buf(len + 1);
  mpConvToDecimal(a, n, reinterpret_cast<char *>(buf.p_), len + 1);
  if (prefix) printf("%s", prefix);
  printf("%s", reinterpret_cast<char *>(buf.p_));
  if (suffix) printf("%s", suffix);
}

}  // extern "C"
