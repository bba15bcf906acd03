// Multiple-precision arithmetic: carries, division and reduction, inverses, conversions, checked
// against edge cases and against each other on random inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mp.h"
#include "tests/core/test_util.h"

namespace {

using vorn::test::hex;
using vorn::test::num;
using vorn::test::random_digits;

TEST(Mp, CarriesAndBorrows) {
  // All four digits at their maximum give the longest carry chain. ones + ones is 2^129 - 2, so
  // the low digit becomes 0xFFFFFFFE, the other digits stay all ones and the carry out is 1.
  MpNumber ones[4] = {~0u, ~0u, ~0u, ~0u}, w[4], zero[4] = {}, one[4] = {1};
  EXPECT_EQ(mpAdd(w, ones, ones, 4), 1u);
  EXPECT_EQ(w[0], 0xFFFFFFFEu);
  EXPECT_EQ(w[1], ~0u);
  EXPECT_EQ(w[3], ~0u);
  // 0 - 1 borrows through every digit, which leaves all ones and returns a borrow of 1.
  EXPECT_EQ(mpSubtract(w, zero, one, 4), 1u);
  EXPECT_EQ(memcmp(w, ones, sizeof w), 0);
  // Adding the single digit 1 to all ones wraps the whole value to zero and returns a carry of 1.
  EXPECT_EQ(mpShortAdd(w, ones, 1, 4), 1u);
  EXPECT_EQ(mpIsZero(w, 4), 1);
  EXPECT_EQ(mpShortSub(w, zero, 1, 4), 1u);
  EXPECT_EQ(memcmp(w, ones, sizeof w), 0);
  // w may be u.
  MpNumber u[2] = {~0u, 0};
  // The output is also the first operand. 0xFFFFFFFF + 1 carries into the second digit, which
  // gives {0, 1} with no carry out.
  EXPECT_EQ(mpAdd(u, u, one, 2), 0u);
  EXPECT_EQ(u[0], 0u);
  EXPECT_EQ(u[1], 1u);
}

TEST(Mp, ZeroLengthAndComparisons) {
  MpNumber a[2] = {5, 0}, b[2] = {6, 0};
  // With length 0 the equality and zero tests return -1 and mpCompare reports equal. mpShortCmp
  // reports equal against 0 and less (-1) against a nonzero digit.
  EXPECT_EQ(mpEqual(a, b, 0), -1);
  EXPECT_EQ(mpIsZero(a, 0), -1);
  EXPECT_EQ(mpCompare(a, b, 0), 0);
  EXPECT_EQ(mpCompare(a, b, 2), -1);
  EXPECT_EQ(mpCompare(b, a, 2), 1);
  EXPECT_EQ(mpShortCmp(a, 5, 2), 0);
  EXPECT_EQ(mpShortCmp(a, 0, 0), 0);
  EXPECT_EQ(mpShortCmp(a, 3, 0), -1);
  // 5 is 101 in binary, so it has three bits. A null pointer gives bit length 0, and mpSizeof
  // counts the one significant digit.
  EXPECT_EQ(mpBitLength(a, 2), 3u);
  EXPECT_EQ(mpBitLength(nullptr, 2), 0u);
  EXPECT_EQ(mpSizeof(a, 2), 1u);
}

TEST(Mp, DivisionCases) {
  const uint32_t n = 6;
  MpNumber q[n], r[n];
  auto u = num("123456789abcdef0123456789abcdef0123456789", n);
  // By zero.
  MpNumber zero[n] = {};
  // Division by zero returns -1 and zeroes both the quotient and the remainder.
  EXPECT_EQ(mpDivide(q, r, u.data(), n, zero, n), -1);
  EXPECT_EQ(mpIsZero(q, n), 1);
  EXPECT_EQ(mpIsZero(r, n), 1);
  // By one digit.
  MpNumber seven[n] = {7};
  EXPECT_EQ(mpDivide(q, r, u.data(), n, seven, n), 0);
  // For a one-digit divisor the remainder must agree with the short modulus routine.
  EXPECT_EQ(r[0], mpShortMod(u.data(), 7, n));
  // By an equal value, by a larger one.
  EXPECT_EQ(mpDivide(q, r, u.data(), n, u.data(), n), 0);
  EXPECT_EQ(mpShortCmp(q, 1, n), 0);
  EXPECT_EQ(mpIsZero(r, n), 1);
  auto big = num("ffffffffffffffffffffffffffffffffffffffffffffff", n);
  // A divisor above the dividend gives quotient 0 and returns the dividend unchanged as the
  // remainder.
  EXPECT_EQ(mpDivide(q, r, u.data(), n, big.data(), n), 0);
  EXPECT_EQ(mpIsZero(q, n), 1);
  EXPECT_EQ(hex(r, n), hex(u.data(), n));
  // Random: u = q*v + r with r < v, and the divisor unchanged.
  for (int i = 0; i < 300; i++) {
    MpNumber uu[n], v[n], vcopy[n], back[2 * n], sum[2 * n] = {};
    random_digits(uu, n);
    random_digits(v, n);
    // vd, from 1 to n, is the number of significant digits of the divisor. The digits above it are
    // cleared so that every divisor length is exercised.
    uint32_t vd = 1 + static_cast<uint32_t>(vorn::test::rng()() % n);
    for (uint32_t j = vd; j < n; j++) v[j] = 0;
    if (i % 3 == 0) v[vd - 1] &= 0xFF;  // unnormalised top digit
    // Clearing digits can leave zero, which mpDivide rejects, so 3 keeps the divisor valid.
    if (mpIsZero(v, n)) v[0] = 3;
    memcpy(vcopy, v, sizeof v);
    ASSERT_EQ(mpDivide(q, r, uu, n, v, n), 0);
    // The divisor must come back untouched.
    EXPECT_EQ(memcmp(v, vcopy, sizeof v), 0);
    EXPECT_LT(mpCompare(r, v, n), 0);
    // q*v + r is rebuilt in 2n digits. The product needs twice the width, and r is widened into
    // sum so that mpAdd runs over the full length.
    mpMultiply(back, q, v, n);
    memcpy(sum, r, sizeof r);
    mpAdd(back, back, sum, 2 * n);
    EXPECT_EQ(hex(back, 2 * n), hex(uu, n)) << i;
  }
}

TEST(Mp, SquareMatchesMultiply) {
  for (int i = 0; i < 100; i++) {
    MpNumber a[9], w1[18], w2[18];
    random_digits(a, 9);
    // The first round uses all-ones digits, the input with the most carries in the cross products.
    if (i == 0) memset(a, 0xFF, sizeof a);
    mpMultiply(w1, a, a, 9);
    mpSquare(w2, a, 9);
    EXPECT_EQ(memcmp(w1, w2, sizeof w1), 0);
  }
}

TEST(Mp, ModularInverseAndExponent) {
  const uint32_t n = 9;
  MpNumber inv[n], seven[n] = {7}, three[n] = {3}, zero[n] = {};
  // 3 * 5 = 15 = 2*7 + 1, so the inverse of 3 modulo 7 is 5.
  EXPECT_EQ(mpModInv(inv, three, seven, n), 0);
  EXPECT_EQ(mpShortCmp(inv, 5, n), 0);
  // Zero has no inverse, so the call returns 1 and the output is left zero.
  EXPECT_EQ(mpModInv(inv, zero, seven, n), 1);
  EXPECT_EQ(mpIsZero(inv, n), 1);
  MpNumber fourteen[n] = {14};
  // 14 is 0 modulo 7, so it has no inverse either, even though it is not below the modulus.
  EXPECT_EQ(mpModInv(inv, fourteen, seven, n), 1);
  EXPECT_EQ(mpIsZero(inv, n), 1);

  // A 256-bit prime: inverse times value is 1; x^(p-1) = 1; exponent 0 gives 1.
  auto p = num("8000000000000000000000000000000000000000000000000000000000000431", n);
  MpNumber pm1[n], y[n], prod[n];
  // pm1 = p - 1 is the exponent for the check x^(p-1) = 1, which holds for every nonzero x modulo
  // a prime.
  mpShortSub(pm1, p.data(), 1, n);
  for (int i = 0; i < 20; i++) {
    MpNumber x[n];
    vorn::test::random_below(x, p.data(), n);
    // random_below can return zero, which has no inverse, so that draw is skipped.
    if (mpIsZero(x, n)) continue;
    ASSERT_EQ(mpModInv(inv, x, p.data(), n), 0);
    mpModMult(prod, inv, x, p.data(), n);
    EXPECT_EQ(mpShortCmp(prod, 1, n), 0);
    EXPECT_EQ(mpModExp(y, x, pm1, p.data(), n), 0);
    EXPECT_EQ(mpShortCmp(y, 1, n), 0);
    // With a zero exponent the call returns 1 instead of 0, and y is still set to 1.
    EXPECT_EQ(mpModExp(y, x, zero, p.data(), n), 1);
    EXPECT_EQ(mpShortCmp(y, 1, n), 0);
  }
  // 15-bit and 16-bit exponents (binary and windowed methods) against repeated multiplication.
  MpNumber x[n] = {12345}, e[n] = {}, acc[n] = {1};
  for (uint32_t bits : {15u, 16u}) {
    // The top bit fixes the exponent's length and 0x155 sets scattered low bits. This gives 0x4155
    // = 16725 for 15 bits and 0x8155 = 33109 for 16 bits.
    e[0] = (1u << (bits - 1)) | 0x155;
    // acc still holds the result from the previous width, so it is reset to 1 before the repeated
    // product.
    mpSetDigit(acc, 1, n);
    for (uint32_t i = 0; i < e[0]; i++) mpModMult(acc, acc, x, p.data(), n);
    mpModExp(y, x, e, p.data(), n);
    EXPECT_EQ(hex(y, n), hex(acc, n)) << bits;
  }
}

// q and r may share storage with the divisor, and writes stay within the udigits of q and r
// even when the divisor is the longer operand (heap arrays of exact size, so the sanitizer sees
// any overrun).
TEST(Mp, DivisionOutputsMayBeTheDivisor) {
  const uint32_t n = 6;
  for (int i = 0; i < 50; i++) {
    MpNumber u[n], v[n], q[n], r[n], q2[n], buf[n];
    random_digits(u, n);
    random_digits(v, n);
    uint32_t vd = 1 + static_cast<uint32_t>(vorn::test::rng()() % n);
    for (uint32_t j = vd; j < n; j++) v[j] = 0;
    if (mpIsZero(v, n)) v[0] = 5;
    // The plain division with separate outputs is the reference for the aliased calls below.
    ASSERT_EQ(mpDivide(q, r, u, n, v, n), 0);
    memcpy(buf, v, sizeof v);
    // buf holds a copy of v and is passed both as the remainder and as the divisor.
    ASSERT_EQ(mpDivide(q2, buf, u, n, buf, n), 0) << "r is the divisor";
    EXPECT_EQ(hex(q2, n), hex(q, n)) << i;
    EXPECT_EQ(hex(buf, n), hex(r, n)) << i;
    memcpy(buf, v, sizeof v);
    MpNumber r2[n];
    ASSERT_EQ(mpDivide(buf, r2, u, n, buf, n), 0) << "q is the divisor";
    EXPECT_EQ(hex(buf, n), hex(q, n)) << i;
    EXPECT_EQ(hex(r2, n), hex(r, n)) << i;
  }
  // The dividend has ud digits and the divisor is declared with 7 digits, vs of them significant.
  // So q and r, with ud digits each, are shorter than the divisor.
  for (uint32_t ud = 1; ud <= 3; ud++) {
    for (uint32_t vs = 1; vs <= 4; vs++) {
      std::vector<MpNumber> u(ud), v(7, 0), q(ud), r(ud);
      random_digits(u.data(), ud);
      random_digits(v.data(), vs);
      // A nonzero top digit keeps the divisor nonzero, with exactly vs significant digits.
      if (v[vs - 1] == 0) v[vs - 1] = 1;
      ASSERT_EQ(mpDivide(q.data(), r.data(), u.data(), ud, v.data(), 7), 0);
      std::vector<MpNumber> uw(7, 0), qw(7), rw(7);
      memcpy(uw.data(), u.data(), ud * sizeof(MpNumber));
      // The same division with the dividend zero-extended to 7 digits gives the expected quotient
      // and remainder.
      mpDivide(qw.data(), rw.data(), uw.data(), 7, v.data(), 7);
      EXPECT_EQ(hex(q.data(), ud), hex(qw.data(), 7));
      EXPECT_EQ(hex(r.data(), ud), hex(rw.data(), 7));
    }
  }
}

TEST(Mp, ModularAddSubWrap) {
  const uint32_t n = 9;
  auto p = num("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97", n);
  MpNumber pm1[n], w[n], one[n] = {1};
  mpShortSub(pm1, p.data(), 1, n);
  // (p - 1) + 1 = p, which reduces to 0.
  mpModAdd(w, pm1, one, p.data(), n);
  EXPECT_EQ(mpIsZero(w, n), 1);
  // 1 - (p - 1) = 2 - p, which wraps to 2 modulo p.
  mpModSub(w, one, pm1, p.data(), n);
  EXPECT_EQ(mpShortCmp(w, 2, n), 0);
  // Operands above the modulus are reduced first.
  MpNumber big[n];
  // big = p + 1 is congruent to 1, so big + big reduces to 2.
  mpAdd(big, p.data(), one, n);
  mpModAdd(w, big, big, p.data(), n);
  EXPECT_EQ(mpShortCmp(w, 2, n), 0);
  // Beyond the 32 digits of the stack temporaries.
  const uint32_t L = 40;
  std::vector<MpNumber> m(L, 0), a(L, 0), r(L, 0);
  m[L - 2] = 1;
  m[0] = 5;  // 2^(32*38) + 5
  a[L - 2] = 1;
  a[0] = 4;  // m - 1
  MpNumber two[L] = {2};
  // (m - 1) + 2 = m + 1, which reduces to 1.
  mpModAdd(r.data(), a.data(), two, m.data(), L);
  EXPECT_EQ(mpShortCmp(r.data(), 1, L), 0);
  // 2 - (m - 1) = 3 - m, which wraps to 3 modulo m.
  mpModSub(r.data(), two, a.data(), m.data(), L);
  EXPECT_EQ(mpShortCmp(r.data(), 3, L), 0);
}

TEST(Mp, ShiftsBitsAndBytes) {
  MpNumber a[3] = {0x89abcdef, 0x01234567, 0xdeadbeef}, r[3];
  // A shift of 0 copies the value and shifts nothing out.
  EXPECT_EQ(mpShiftLeft(r, a, 0, 3), 0u);
  EXPECT_EQ(memcmp(r, a, sizeof r), 0);
  // A whole-digit shift moves each digit up one place and returns the top digit that falls out.
  EXPECT_EQ(mpShiftLeft(r, a, 32, 3), 0xdeadbeefu);
  EXPECT_EQ(r[0], 0u);
  EXPECT_EQ(r[1], 0x89abcdefu);
  EXPECT_EQ(r[2], 0x01234567u);
  // Shifting left by 4 returns 0xd, the top nibble of 0xdeadbeef, and brings zeros into the low
  // nibble.
  EXPECT_EQ(mpShiftLeft(r, a, 4, 3), 0xdu);
  EXPECT_EQ(r[0], 0x9abcdef0u);
  // Shifting right by 4 returns the dropped low nibble in the top bits. r[0] is 0x89abcdef >> 4
  // with the low nibble 7 of 0x01234567 placed on top.
  EXPECT_EQ(mpShiftRight(r, a, 4, 3), 0xf0000000u);
  EXPECT_EQ(r[0], 0x789abcdeu);
  EXPECT_EQ(r[2], 0x0deadbeeu);
  // A shift of 36 drops a[0] and four bits of a[1], and the return value is the top 32 of the
  // dropped bits. r[0] = (0x01234567 >> 4) | (0xdeadbeef << 28) = 0xf0123456.
  EXPECT_EQ(mpShiftRight(r, a, 36, 3), 0x789abcdeu);
  EXPECT_EQ(r[0], 0xf0123456u);
  EXPECT_EQ(mpGetBit(a, 3, 0), 1);
  // Bit 96 lies past the 96 bits of three digits, so both reading and setting it fail with -1.
  EXPECT_EQ(mpGetBit(a, 3, 96), -1);
  EXPECT_EQ(mpSetBit(r, 3, 96, 1), -1);
  uint8_t byte = 0;
  // Byte 4 is the lowest byte of the second digit, 0x67 of 0x01234567. Byte 12 is past the 12
  // bytes of three digits.
  EXPECT_EQ(mpGetByte(a, 3, 4, &byte), 0);
  EXPECT_EQ(byte, 0x67);
  EXPECT_EQ(mpGetByte(a, 3, 12, &byte), -1);
  mpSetEqual(r, a, 3);
  // Keeping 36 bits leaves a[0] whole, keeps the low nibble 7 of a[1] and clears a[2].
  mpModPowerOf2(r, 3, 36);
  EXPECT_EQ(r[1], 0x7u);
  EXPECT_EQ(r[2], 0u);
  MpNumber neg[3];
  EXPECT_EQ(mpChs(neg, a, 3), 1u);  // top bit of a is set
  // Negating a value whose top bit is set gives one whose top bit is clear, so mpAbs copies it
  // unchanged and returns 0.
  EXPECT_EQ(mpAbs(r, neg, 3), 0u);
  EXPECT_EQ(memcmp(r, neg, sizeof r), 0);
}

TEST(Mp, OctetAndTextConversions) {
  MpNumber a[9];
  uint8_t in[40];
  for (int i = 0; i < 40; i++) in[i] = static_cast<uint8_t>(i + 1);
  // Nine digits hold only 36 octets, so the first four input octets are dropped. The rest are read
  // most significant octet first.
  EXPECT_EQ(mpConvFromOctets(a, 9, in, 40), 9u);
  EXPECT_EQ(a[8], 0x05060708u);  // the last 36 octets
  EXPECT_EQ(a[0], 0x25262728u);
  uint8_t out[40];
  // With a 32-octet buffer the call still returns the 36 octets the full value needs, and it
  // writes only the low 32.
  EXPECT_EQ(mpConvToOctets(a, 9, out, 32), 36u);
  EXPECT_EQ(memcmp(out, in + 8, 32), 0);
  // With a larger buffer the value is right-aligned and the four spare leading octets are zero.
  EXPECT_EQ(mpConvToOctets(a, 9, out, 40), 36u);
  EXPECT_EQ(memcmp(out, "\0\0\0\0", 4), 0);
  EXPECT_EQ(memcmp(out + 4, in + 4, 36), 0);

  MpNumber v[9] = {12345};
  char text[3];
  // A null buffer returns the length needed for "12345". A three-byte buffer gets the first two
  // digits and a terminator, and the return value stays 5.
  EXPECT_EQ(mpConvToDecimal(v, 9, nullptr, 0), 5u);
  EXPECT_EQ(mpConvToDecimal(v, 9, text, sizeof text), 5u);
  EXPECT_STREQ(text, "12");
  MpNumber zero[9] = {};
  char z[2];
  // Zero converts to the single digit "0", which fills the two-byte buffer together with its
  // terminator.
  EXPECT_EQ(mpConvToHex(zero, 9, z, sizeof z), 1u);
  EXPECT_STREQ(z, "0");
  // A 0x prefix is accepted, so 0x1F reads as 31.
  mpConvFromHex(v, 9, "0x1F");
  EXPECT_EQ(mpShortCmp(v, 31, 9), 0);
  // An empty decimal string gives zero.
  mpConvFromDecimal(v, 9, "");
  EXPECT_EQ(mpIsZero(v, 9), 1);
  // Random round trips through both texts.
  for (int i = 0; i < 50; i++) {
    MpNumber x[9], y[9];
    random_digits(x, 9);
    char buf[100];
    // A 100-byte buffer holds any 288-bit value, which needs at most 87 decimal digits or 72 hex
    // digits.
    mpConvToDecimal(x, 9, buf, sizeof buf);
    mpConvFromDecimal(y, 9, buf);
    EXPECT_EQ(memcmp(x, y, sizeof x), 0) << buf;
    mpConvToHex(x, 9, buf, sizeof buf);
    mpConvFromHex(y, 9, buf);
    EXPECT_EQ(memcmp(x, y, sizeof x), 0) << buf;
  }
}

TEST(Mp, NumberTheory) {
  MpNumber a[4] = {2}, m[4] = {7}, g[4];
  // 2 is a square modulo 7 (3*3 = 9 = 7 + 2), so its symbol is 1. 3 is not a square, so its symbol
  // is -1, and 0 gives 0.
  EXPECT_EQ(mpJacobi(a, m, 4), 1);
  a[0] = 3;
  EXPECT_EQ(mpJacobi(a, m, 4), -1);
  a[0] = 0;
  EXPECT_EQ(mpJacobi(a, m, 4), 0);
  MpNumber x[4] = {462}, y[4] = {1071};
  // 1071 = 2*462 + 147, 462 = 3*147 + 21 and 147 = 7*21, so the gcd is 21.
  mpGcd(g, x, y, 4);
  EXPECT_EQ(mpShortCmp(g, 21, 4), 0);
  MpNumber s[4], v[4] = {1000000};
  mpSqrt(s, v, 4);
  EXPECT_EQ(mpShortCmp(s, 1000, 4), 0);
  v[0] = 999999;
  // The root is rounded down. 999999 lies below 1000^2, so the result is 999.
  mpSqrt(s, v, 4);
  EXPECT_EQ(mpShortCmp(s, 999, 4), 0);
  v[0] = 1000000;
  // 100^3 = 1000000 exactly, and the cube root of 1 is 1.
  mpCubeRoot(s, v, 4);
  EXPECT_EQ(mpShortCmp(s, 100, 4), 0);
  v[0] = 1;
  mpCubeRoot(s, v, 4);
  EXPECT_EQ(mpShortCmp(s, 1, 4), 0);
}

}  // namespace
