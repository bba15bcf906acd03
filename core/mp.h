// Multiple-precision unsigned integers as arrays of 32-bit digits, least significant digit first.
// Every function takes the digit count of its operands; results come first in the argument list.
#ifndef VORN_CORE_MP_H
#define VORN_CORE_MP_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One digit of a number; an MpNumber* points at an array of digits whose length the caller passes.
typedef uint32_t MpNumber;

// Memory and housekeeping. mpAlloc never returns null: on allocation failure it ends the process.
VORN_EXPORT MpNumber *mpAlloc(uint32_t n);
// Frees *p (which should have been wiped) and sets it to null.
VORN_EXPORT void mpFree(MpNumber **p);
// Writes the message and the system error text to stderr and exits with code 1.
VORN_EXPORT void mpFail(const char *message) __attribute__((noreturn));
VORN_EXPORT void zeroise_bytes(void *buffer, uint32_t count);
VORN_EXPORT int32_t mpVersion(void);

// Arithmetic. Add/subtract return the carry/borrow; w may be u but not v.
VORN_EXPORT uint32_t mpAdd(MpNumber *w, const MpNumber *u, const MpNumber *v, uint32_t n);
VORN_EXPORT uint32_t mpSubtract(MpNumber *w, const MpNumber *u, const MpNumber *v, uint32_t n);
// w has 2n digits.
VORN_EXPORT int32_t mpMultiply(MpNumber *w, const MpNumber *u, const MpNumber *v, uint32_t n);
VORN_EXPORT int32_t mpSquare(MpNumber *w, const MpNumber *u, uint32_t n);
// q and r have udigits digits; -1 (q = r = 0) when v is zero.
VORN_EXPORT int32_t mpDivide(MpNumber *q, MpNumber *r, const MpNumber *u, uint32_t udigits,
                             const MpNumber *v, uint32_t vdigits);
VORN_EXPORT int32_t spMultiply(uint32_t p[2], uint32_t x, uint32_t y);
// Divides u[1]:u[0] by v (top bit set); returns the quotient's high digit, 0xFFFFFFFF when v is not
// normalised.
VORN_EXPORT uint32_t spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v);

// Comparison and size.
VORN_EXPORT int32_t mpEqual(const MpNumber *a, const MpNumber *b, uint32_t n);
VORN_EXPORT int32_t mpCompare(const MpNumber *a, const MpNumber *b, uint32_t n);
VORN_EXPORT int32_t mpIsZero(const MpNumber *a, uint32_t n);
VORN_EXPORT uint32_t mpSizeof(const MpNumber *a, uint32_t n);
VORN_EXPORT uint32_t mpBitLength(const MpNumber *a, uint32_t n);
VORN_EXPORT int32_t mpShortCmp(const MpNumber *a, uint32_t d, uint32_t n);
VORN_EXPORT int32_t mpIsNegative(const MpNumber *a, uint32_t n);

// Setting.
VORN_EXPORT void mpSetEqual(MpNumber *a, const MpNumber *b, uint32_t n);
VORN_EXPORT void mpSetZero(MpNumber *a, uint32_t n);
VORN_EXPORT void mpSetDigit(MpNumber *a, uint32_t d, uint32_t n);

// Bits and bytes (bit 0 and byte 0 least significant).
VORN_EXPORT uint32_t mpShiftLeft(MpNumber *a, const MpNumber *b, uint32_t shift, uint32_t n);
VORN_EXPORT uint32_t mpShiftRight(MpNumber *a, const MpNumber *b, uint32_t shift, uint32_t n);
VORN_EXPORT int32_t mpSetBit(MpNumber *a, uint32_t n, uint32_t bit, int32_t value);
VORN_EXPORT int32_t mpGetBit(const MpNumber *a, uint32_t n, uint32_t bit);
VORN_EXPORT int32_t mpGetByte(const MpNumber *a, uint32_t n, uint32_t index, uint8_t *byte);
VORN_EXPORT int32_t mpSetByte(MpNumber *a, uint32_t n, uint32_t index, uint8_t byte);
VORN_EXPORT void mpModPowerOf2(MpNumber *a, uint32_t n, uint32_t L);
VORN_EXPORT void mpXorBits(MpNumber *a, const MpNumber *b, const MpNumber *c, uint32_t n);
VORN_EXPORT void mpOrBits(MpNumber *a, const MpNumber *b, const MpNumber *c, uint32_t n);
VORN_EXPORT void mpAndBits(MpNumber *a, const MpNumber *b, const MpNumber *c, uint32_t n);
VORN_EXPORT void mpNotBits(MpNumber *a, const MpNumber *b, uint32_t n);

// Single-digit operands.
VORN_EXPORT uint32_t mpShortAdd(MpNumber *w, const MpNumber *u, uint32_t d, uint32_t n);
VORN_EXPORT uint32_t mpShortSub(MpNumber *w, const MpNumber *u, uint32_t d, uint32_t n);
VORN_EXPORT uint32_t mpShortMult(MpNumber *w, const MpNumber *u, uint32_t d, uint32_t n);
VORN_EXPORT uint32_t mpShortDiv(MpNumber *q, const MpNumber *u, uint32_t d, uint32_t n);
VORN_EXPORT uint32_t mpShortMod(const MpNumber *u, uint32_t d, uint32_t n);

// Two's-complement view.
VORN_EXPORT uint32_t mpChs(MpNumber *a, const MpNumber *b, uint32_t n);
VORN_EXPORT uint32_t mpAbs(MpNumber *a, const MpNumber *b, uint32_t n);

// Modular arithmetic (mpModAdd and mpModSub: n at most 32, top bit of m clear).
VORN_EXPORT int32_t mpModulo(MpNumber *r, const MpNumber *u, uint32_t udigits, const MpNumber *m,
                             uint32_t mdigits);
VORN_EXPORT int32_t mpModAdd(MpNumber *w, const MpNumber *u, const MpNumber *v, const MpNumber *m,
                             uint32_t n);
VORN_EXPORT int32_t mpModSub(MpNumber *w, const MpNumber *u, const MpNumber *v, const MpNumber *m,
                             uint32_t n);
VORN_EXPORT int32_t mpModMult(MpNumber *w, const MpNumber *u, const MpNumber *v, const MpNumber *m,
                              uint32_t n);
// Returns 1 with inv = 0 when u has no inverse modulo m.
VORN_EXPORT int32_t mpModInv(MpNumber *inv, const MpNumber *u, const MpNumber *m, uint32_t n);
// y = x^e mod m; returns 1 when e is 0 or 1, else 0.
VORN_EXPORT int32_t mpModExp(MpNumber *y, const MpNumber *x, const MpNumber *e, const MpNumber *m,
                             uint32_t n);

// Number theory.
VORN_EXPORT int32_t mpGcd(MpNumber *g, const MpNumber *x, const MpNumber *y, uint32_t n);
VORN_EXPORT int32_t mpSqrt(MpNumber *s, const MpNumber *x, uint32_t n);
VORN_EXPORT int32_t mpCubeRoot(MpNumber *s, const MpNumber *x, uint32_t n);
VORN_EXPORT int32_t mpJacobi(const MpNumber *a, const MpNumber *m, uint32_t n);

// Conversions; octet strings are big-endian.
VORN_EXPORT uint32_t mpConvFromOctets(MpNumber *a, uint32_t n, const uint8_t *bytes,
                                      uint32_t nbytes);
VORN_EXPORT uint32_t mpConvToOctets(const MpNumber *a, uint32_t n, uint8_t *bytes, uint32_t nbytes);
// Write NUL-terminated text into size bytes (null text or size 0 only measures); return the full
// length.
VORN_EXPORT uint32_t mpConvToDecimal(const MpNumber *a, uint32_t n, char *text, uint32_t size);
VORN_EXPORT uint32_t mpConvToHex(const MpNumber *a, uint32_t n, char *text, uint32_t size);
VORN_EXPORT uint32_t mpConvFromDecimal(MpNumber *a, uint32_t n, const char *text);
VORN_EXPORT uint32_t mpConvFromHex(MpNumber *a, uint32_t n, const char *text);

// Printing to standard output.
VORN_EXPORT void mpPrint(const MpNumber *a, uint32_t n);
VORN_EXPORT void mpPrintNL(const MpNumber *a, uint32_t n);
VORN_EXPORT void mpPrintTrim(const MpNumber *a, uint32_t n);
VORN_EXPORT void mpPrintTrimNL(const MpNumber *a, uint32_t n);
VORN_EXPORT void mpPrintHex(const char *prefix, const MpNumber *a, uint32_t n, const char *suffix);
VORN_EXPORT void mpPrintDecimal(const char *prefix, const MpNumber *a, uint32_t n,
                                const char *suffix);

#ifdef __cplusplus
}
#endif

#endif
