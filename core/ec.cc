// Point arithmetic on the GOST curves with the multiple-precision functions: affine addition with
// one inversion, the Jacobian functions, and the exported scalar multiplications (which run on the
// fast constant-time path).
#include <cstdio>
#include <cstring>

#include "base/secret.h"
#include "core/curve_traits.h"
#include "core/ec.h"
#include "core/internal.h"

namespace {

using vorn::core::CurveTraits;
using vorn::core::PointOf;

// Jacobian point type of the curve size matching Par, used by the inversion-free functions below.
template <class Par>
using JPointOf = typename CurveTraits<Par>::JPoint;

// Field arithmetic modulo p on D-digit numbers; scratch is wiped.
template <uint32_t D>
struct Fp {
  // Borrowed from the parameter set; every operation reduces modulo this p on D digits, so D must
  // match the size of the parameter set.
  const MpNumber *p;
  void add(MpNumber *w, const MpNumber *u, const MpNumber *v) const { mpModAdd(w, u, v, p, D); }
  void sub(MpNumber *w, const MpNumber *u, const MpNumber *v) const { mpModSub(w, u, v, p, D); }
  void mul(MpNumber *w, const MpNumber *u, const MpNumber *v) const { mpModMult(w, u, v, p, D); }
  void sqr(MpNumber *w, const MpNumber *u) const { mpModMult(w, u, u, p, D); }
  // A small constant is written as a D-digit number and multiplied in full, e.g. k = 3 gives 3u
  // mod p.
  void small(MpNumber *w, const MpNumber *u, uint32_t k) const {
    MpNumber t[D];
    mpSetDigit(t, k, D);
    mpModMult(w, u, t, p, D);
  }
};

// The all-zero affine point stands for the point at infinity; D comes from the coordinate array,
// so one test serves 9- and 17-digit points.
template <class Pt>
bool pt_zero(const Pt &P) {
  constexpr uint32_t D = sizeof(P.x) / sizeof(MpNumber);
  return mpIsZero(P.x, D) == 1 && mpIsZero(P.y, D) == 1;
}

// Only X and Y are tested, so X = Y = 0 counts as infinity whatever Z is; the zero-initialised
// accumulators below rely on this.
template <class J>
bool jac_zero(const J &P) {
  constexpr uint32_t D = sizeof(P.X) / sizeof(MpNumber);
  return mpIsZero(P.X, D) == 1 && mpIsZero(P.Y, D) == 1;
}

// Chord-and-tangent addition with one modular inversion; a zero operand returns the other
// unchanged, and 0 is returned in every case.
template <class Par>
int32_t add_affine(PointOf<Par> *R, const PointOf<Par> *P, const PointOf<Par> *Q, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  if (pt_zero(*Q)) {
    *R = *P;
    return 0;
  }
  if (pt_zero(*P)) {
    *R = *Q;
    return 0;
  }
  Fp<D> f{par->p};
  vorn::Secret<MpNumber[D]> lam{}, num{}, den{}, t{}, x3{}, y3{};
  // Equal x means Q is P or -P: if the y values sum to zero the result is the all-zero point,
  // otherwise the tangent slope (3x^2 + a) / 2y is used.
  if (mpEqual(P->x, Q->x, D) == 1) {
    f.add(t, P->y, Q->y);
    if (mpIsZero(t, D) == 1) {
      memset(R, 0, sizeof *R);
      return 0;
    }
    f.sqr(num, P->x);
    f.small(num, num, 3);
    f.add(num, num, par->a);
    f.add(den, P->y, P->y);
  } else {
    f.sub(num, Q->y, P->y);
    f.sub(den, Q->x, P->x);
  }
  mpModInv(den, den, par->p, D);
  f.mul(lam, num, den);
  // x3 = lambda^2 - xP - xQ and y3 = lambda (xP - x3) - yP are built in scratch and copied last,
  // so R may be the same object as P or Q.
  f.sqr(x3, lam);
  f.sub(x3, x3, P->x);
  f.sub(x3, x3, Q->x);
  f.sub(t, P->x, x3);
  f.mul(y3, lam, t);
  f.sub(y3, y3, P->y);
  mpSetEqual(R->x, x3, D);
  mpSetEqual(R->y, y3, D);
  return 0;
}

template <class Par>
void negate(PointOf<Par> *R, const PointOf<Par> *P, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  MpNumber zero[D] = {};
  mpSetEqual(R->x, P->x, D);
  mpModSub(R->y, zero, P->y, par->p, D);
}

// Computes P - Q as -((-P) + Q): with P = 5G and Q = 2G, -P + Q = -3G, whose negation is 3G.
template <class Par>
int32_t subtract(PointOf<Par> *R, const PointOf<Par> *P, const PointOf<Par> *Q, const Par *par) {
  PointOf<Par> nP, S;
  negate(&nP, P, par);
  add_affine(&S, &nP, Q, par);
  negate(R, &S, par);
  return 0;
}

// Lifts with Z = 1; the zero affine point becomes X = Y = 0, which jac_zero treats as infinity.
template <class Par>
int32_t a2j(JPointOf<Par> *J, const PointOf<Par> *P) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  mpSetEqual(J->X, P->x, D);
  mpSetEqual(J->Y, P->y, D);
  mpSetDigit(J->Z, 1, D);
  return 0;
}

template <class Par>
int32_t j2a(PointOf<Par> *P, const JPointOf<Par> *J, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  // Z = 0 gives the all-zero affine point.
  if (mpIsZero(J->Z, D) == 1) {
    memset(P, 0, sizeof *P);
    return 0;
  }
  Fp<D> f{par->p};
  vorn::Secret<MpNumber[D]> z2{}, z3{}, t{};
  // x = X / Z^2 and y = Y / Z^3, with both powers inverted separately, so each conversion costs
  // two inversions.
  f.sqr(z2, J->Z);
  f.mul(z3, z2, J->Z);
  mpModInv(z2, z2, par->p, D);
  mpModInv(z3, z3, par->p, D);
  f.mul(t, J->X, z2);
  f.mul(P->y, J->Y, z3);
  mpSetEqual(P->x, t, D);
  return 0;
}

template <class Par>
int32_t dubl_j(JPointOf<Par> *R, const JPointOf<Par> *J, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  if (jac_zero(*J)) {
    *R = *J;
    return 0;
  }
  Fp<D> f{par->p};
  vorn::Secret<MpNumber[D]> zz{}, m{}, t{}, s{}, y2{}, x3{}, y3{}, z3{};
  f.sqr(zz, J->Z);
  // This M equals 3X^2 + aZ^4 only when a = -3 mod p; par->a is not read here.
  f.sub(m, J->X, zz);
  f.add(t, J->X, zz);
  f.mul(m, m, t);
  f.small(m, m, 3);  // M = 3 (X - Z^2)(X + Z^2)
  f.sqr(y2, J->Y);
  f.mul(s, J->X, y2);
  f.small(s, s, 4);  // S = 4 X Y^2
  // X3 = M^2 - 2S, Y3 = M (S - X3) - 8Y^4, Z3 = 2YZ; the outputs are copied to R only at the end,
  // so R may be J.
  f.sqr(x3, m);
  f.sub(x3, x3, s);
  f.sub(x3, x3, s);
  f.sub(t, s, x3);
  f.mul(y3, m, t);
  f.sqr(t, y2);
  f.small(t, t, 8);
  f.sub(y3, y3, t);
  f.mul(z3, J->Y, J->Z);
  f.add(z3, z3, z3);
  mpSetEqual(R->X, x3, D);
  mpSetEqual(R->Y, y3, D);
  mpSetEqual(R->Z, z3, D);
  return 0;
}

// Mixed addition with P taken at Z = 1: U = x Z^2 and S = y Z^3 bring P to J's scale, then H = U -
// X and r = S - Y. A zero J returns P lifted by a2j.
template <class Par>
int32_t add_ja(JPointOf<Par> *R, const JPointOf<Par> *J, const PointOf<Par> *P, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  if (jac_zero(*J)) return a2j<Par>(R, P);
  Fp<D> f{par->p};
  vorn::Secret<MpNumber[D]> zz{}, u{}, s{}, h{}, r{}, h2{}, h3{}, t{}, x3{}, y3{}, z3{};
  f.sqr(zz, J->Z);
  f.mul(u, P->x, zz);
  f.mul(s, P->y, zz);
  f.mul(s, s, J->Z);
  f.sub(h, u, J->X);
  f.sub(r, s, J->Y);
  f.sqr(h2, h);
  f.mul(h3, h2, h);
  f.mul(u, J->X, h2);  // X H^2
  // X3 = r^2 - H^3 - 2 X H^2, Y3 = r (X H^2 - X3) - Y H^3, Z3 = Z H.
  f.sqr(x3, r);
  f.sub(x3, x3, h3);
  f.sub(x3, x3, u);
  f.sub(x3, x3, u);
  f.sub(t, u, x3);
  f.mul(y3, r, t);
  f.mul(t, J->Y, h3);
  f.sub(y3, y3, t);
  f.mul(z3, J->Z, h);
  mpSetEqual(R->X, x3, D);
  mpSetEqual(R->Y, y3, D);
  mpSetEqual(R->Z, z3, D);
  return 0;
}

// U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3, then the same H and r steps as add_ja
// with Z3 = Z1 Z2 H; either zero input returns the other.
template <class Par>
int32_t add_jj(JPointOf<Par> *R, const JPointOf<Par> *A, const JPointOf<Par> *B, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  if (jac_zero(*A)) {
    *R = *B;
    return 0;
  }
  if (jac_zero(*B)) {
    *R = *A;
    return 0;
  }
  Fp<D> f{par->p};
  vorn::Secret<MpNumber[D]> z1{}, z2{}, u1{}, u2{}, s1{}, s2{}, h{}, r{}, h2{}, h3{}, t{}, x3{},
      y3{}, z3{};
  f.sqr(z1, A->Z);
  f.sqr(z2, B->Z);
  f.mul(u1, A->X, z2);
  f.mul(u2, B->X, z1);
  f.mul(s1, A->Y, z2);
  f.mul(s1, s1, B->Z);
  f.mul(s2, B->Y, z1);
  f.mul(s2, s2, A->Z);
  f.sub(h, u2, u1);
  f.sub(r, s2, s1);
  f.sqr(h2, h);
  f.mul(h3, h2, h);
  f.mul(u1, u1, h2);  // U1 H^2
  f.sqr(x3, r);
  f.sub(x3, x3, h3);
  f.sub(x3, x3, u1);
  f.sub(x3, x3, u1);
  f.sub(t, u1, x3);
  f.mul(y3, r, t);
  f.mul(t, s1, h3);
  f.sub(y3, y3, t);
  f.mul(z3, A->Z, B->Z);
  f.mul(z3, z3, h);
  mpSetEqual(R->X, x3, D);
  mpSetEqual(R->Y, y3, D);
  mpSetEqual(R->Z, z3, D);
  return 0;
}

// Left-to-right double-and-add over the low 32 * top bits of k, starting from the zero point, so
// leading zero bits only double zero. For k = 5 (binary 101): P, then 2P, then 4P + P = 5P.
// Returns -1 without writing R when mpSizeof gives 0.
template <class Par>
int32_t mult_j(PointOf<Par> *R, const PointOf<Par> *P, const MpNumber *k, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  uint32_t top = mpSizeof(k, D);
  if (top == 0) return -1;
  JPointOf<Par> A{};
  for (uint32_t bit = 32 * top; bit-- > 0;) {
    dubl_j(&A, &A, par);
    if ((k[bit / 32] >> (bit % 32)) & 1) add_ja(&A, &A, P, par);
  }
  j2a(R, &A, par);
  // A held multiples of P built from k's bits, so it is wiped.
  zeroise_bytes(&A, sizeof A);
  return 0;
}

// Fixed-base multiplication: table entry i is used for nibble i of k. A keeps every entry whose
// nibble is at least j, and B adds A once per round, so an entry with nibble 3 enters A at j = 3
// and reaches B three times; B ends as the sum of nibble_i times table[i].
template <class Par>
int32_t mult_pp(PointOf<Par> *R, const MpNumber *k, const Par *par) {
  constexpr uint32_t D = CurveTraits<Par>::kDigits;
  // Fills the built-in tables before par->table is read.
  vorn::core::fill_builtin_tables();
  JPointOf<Par> A{}, B{};
  for (uint32_t j = 15; j >= 1; j--) {
    for (int i = 0; i < CurveTraits<Par>::kTablePoints; i++) {
      // Eight nibbles per 32-bit digit: i = 9 reads bits 4 to 7 of k[1].
      uint32_t nib = (k[i / 8] >> (4 * (i % 8))) & 15;
      if (nib == j) add_ja(&A, &A, &par->table[i], par);
    }
    // Both accumulators start at zero, so until some nibble matches, their X values agree and
    // doubling keeps B at zero.
    if (mpEqual(B.X, A.X, D) == 1)
      dubl_j(&B, &B, par);
    else
      add_jj(&B, &B, &A, par);
  }
  j2a(R, &B, par);
  zeroise_bytes(&A, sizeof A);
  zeroise_bytes(&B, sizeof B);
  return 0;
}

// size is passed for each of xt and yt, so both buffers need that much room; 0 is returned
// whatever the conversions do.
template <class Pt>
int32_t conv_to(const Pt *P, char *xt, char *yt, uint32_t size, bool hex) {
  constexpr uint32_t D = sizeof(P->x) / sizeof(MpNumber);
  if (hex) {
    mpConvToHex(P->x, D, xt, size);
    mpConvToHex(P->y, D, yt, size);
  } else {
    mpConvToDecimal(P->x, D, xt, size);
    mpConvToDecimal(P->y, D, yt, size);
  }
  return 0;
}

template <class Pt>
int32_t conv_from(Pt *P, const char *xt, const char *yt, bool hex) {
  constexpr uint32_t D = sizeof(P->x) / sizeof(MpNumber);
  if (hex) {
    mpConvFromHex(P->x, D, xt);
    mpConvFromHex(P->y, D, yt);
  } else {
    mpConvFromDecimal(P->x, D, xt);
    mpConvFromDecimal(P->y, D, yt);
  }
  return 0;
}

}  // namespace

extern "C" {

// C entry points for 256-bit curves on EC_DIGITS-digit numbers; the dep* functions below repeat
// them for 512-bit curves with DEC_DIGITS.
VORN_EXPORT int32_t epIsZero(const EpPoint *P) { return pt_zero(*P) ? 1 : 0; }
VORN_EXPORT int32_t epIsEqual(const EpPoint *P, const EpPoint *Q) {
  return mpEqual(P->x, Q->x, EC_DIGITS) == 1 && mpEqual(P->y, Q->y, EC_DIGITS) == 1 ? 1 : 0;
}
VORN_EXPORT int32_t epSetZero(EpPoint *P) {
  zeroise_bytes(P, sizeof *P);
  return 0;
}
VORN_EXPORT int32_t epSetEqual(EpPoint *R, const EpPoint *P) {
  memmove(R, P, sizeof *R);
  return 0;
}
VORN_EXPORT int32_t epAdd(EpPoint *R, const EpPoint *P, const EpPoint *Q, const EccPar *par) {
  return add_affine(R, P, Q, par);
}
VORN_EXPORT int32_t epSubtract(EpPoint *R, const EpPoint *P, const EpPoint *Q, const EccPar *par) {
  return subtract(R, P, Q, par);
}
// Null pointers get a printed message and -1; otherwise fast_mult writes R, and 0 is returned with
// no status from it.
VORN_EXPORT int32_t epMult(EpPoint *R, const EpPoint *P, const MpNumber *k, const EccPar *par) {
  if (!R || !P || !k || !par) {
    printf("epMult: bad arguments\n");
    return -1;
  }
  vorn::core::fast_mult(par, P, k, R);
  return 0;
}
VORN_EXPORT int32_t epConvToDecimal(const EpPoint *P, char *xt, char *yt, uint32_t size) {
  return conv_to(P, xt, yt, size, false);
}
VORN_EXPORT int32_t epConvToHex(const EpPoint *P, char *xt, char *yt, uint32_t size) {
  return conv_to(P, xt, yt, size, true);
}
VORN_EXPORT int32_t epConvFromDecimal(EpPoint *P, const char *xt, const char *yt) {
  return conv_from(P, xt, yt, false);
}
VORN_EXPORT int32_t epConvFromHex(EpPoint *P, const char *xt, const char *yt) {
  return conv_from(P, xt, yt, true);
}
// Par is named explicitly because a2j has no parameter from which it could be deduced.
VORN_EXPORT int32_t epA2J(EpJPoint *J, const EpPoint *P) { return a2j<EccPar>(J, P); }
VORN_EXPORT int32_t epJ2A(EpPoint *P, const EpJPoint *J, const EccPar *par) {
  return j2a(P, J, par);
}
VORN_EXPORT int32_t epDublJ(EpJPoint *R, const EpJPoint *J, const EccPar *par) {
  return dubl_j(R, J, par);
}
VORN_EXPORT int32_t epAddJA(EpJPoint *R, const EpJPoint *J, const EpPoint *P, const EccPar *par) {
  return add_ja(R, J, P, par);
}
VORN_EXPORT int32_t epAddJChud(EpJPoint *R, const EpJPoint *J1, const EpJPoint *J2,
                               const EccPar *par) {
  return add_jj(R, J1, J2, par);
}
VORN_EXPORT int32_t epMultJ(EpPoint *R, const EpPoint *P, const MpNumber *k, const EccPar *par) {
  return mult_j(R, P, k, par);
}
VORN_EXPORT int32_t epMultPP(EpPoint *R, const MpNumber *k, const EccPar *par) {
  return mult_pp(R, k, par);
}

VORN_EXPORT int32_t depIsZero(const DepPoint *P) { return pt_zero(*P) ? 1 : 0; }
VORN_EXPORT int32_t depIsEqual(const DepPoint *P, const DepPoint *Q) {
  return mpEqual(P->x, Q->x, DEC_DIGITS) == 1 && mpEqual(P->y, Q->y, DEC_DIGITS) == 1 ? 1 : 0;
}
VORN_EXPORT int32_t depSetZero(DepPoint *P) {
  zeroise_bytes(P, sizeof *P);
  return 0;
}
VORN_EXPORT int32_t depSetEqual(DepPoint *R, const DepPoint *P) {
  memmove(R, P, sizeof *R);
  return 0;
}
VORN_EXPORT int32_t depAdd(DepPoint *R, const DepPoint *P, const DepPoint *Q, const DeccPar *par) {
  return add_affine(R, P, Q, par);
}
VORN_EXPORT int32_t depSubtract(DepPoint *R, const DepPoint *P, const DepPoint *Q,
                                const DeccPar *par) {
  return subtract(R, P, Q, par);
}
// Same null checks and delegation to fast_mult as epMult.
VORN_EXPORT int32_t depMult(DepPoint *R, const DepPoint *P, const MpNumber *k, const DeccPar *par) {
  if (!R || !P || !k || !par) {
    printf("depMult: bad arguments\n");
    return -1;
  }
  vorn::core::fast_mult(par, P, k, R);
  return 0;
}
VORN_EXPORT int32_t depConvToDecimal(const DepPoint *P, char *xt, char *yt, uint32_t size) {
  return conv_to(P, xt, yt, size, false);
}
VORN_EXPORT int32_t depConvToHex(const DepPoint *P, char *xt, char *yt, uint32_t size) {
  return conv_to(P, xt, yt, size, true);
}
VORN_EXPORT int32_t depConvFromDecimal(DepPoint *P, const char *xt, const char *yt) {
  return conv_from(P, xt, yt, false);
}
VORN_EXPORT int32_t depConvFromHex(DepPoint *P, const char *xt, const char *yt) {
  return conv_from(P, xt, yt, true);
}
VORN_EXPORT int32_t depA2J(DepJPoint *J, const DepPoint *P) { return a2j<DeccPar>(J, P); }
VORN_EXPORT int32_t depJ2A(DepPoint *P, const DepJPoint *J, const DeccPar *par) {
  return j2a(P, J, par);
}
VORN_EXPORT int32_t depDublJ(DepJPoint *R, const DepJPoint *J, const DeccPar *par) {
  return dubl_j(R, J, par);
}
VORN_EXPORT int32_t depAddJA(DepJPoint *R, const DepJPoint *J, const DepPoint *P,
                             const DeccPar *par) {
  return add_ja(R, J, P, par);
}
VORN_EXPORT int32_t depAddJChud(DepJPoint *R, const DepJPoint *J1, const DepJPoint *J2,
                                const DeccPar *par) {
  return add_jj(R, J1, J2, par);
}
VORN_EXPORT int32_t depMultJ(DepPoint *R, const DepPoint *P, const MpNumber *k,
                             const DeccPar *par) {
  return mult_j(R, P, k, par);
}
VORN_EXPORT int32_t depMultPP(DepPoint *R, const MpNumber *k, const DeccPar *par) {
  return mult_pp(R, k, par);
}

}  // extern "C"
