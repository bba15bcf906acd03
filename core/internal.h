// Helpers shared inside the crypto core.
#ifndef VORN_CORE_INTERNAL_H
#define VORN_CORE_INTERNAL_H

#include "core/ec.h"

namespace vorn::core {

// Writes one line to the core's diagnostic stream when a caller has set it.
void mcc_log(const char *line);

// Fast curve arithmetic (ec_fast.cc, on ec_field.cc and ec_point.cc): 64-bit limbs, Montgomery
// multiplication, Jacobian coordinates. Functions that take a private key or nonce run in constant
// time and wipe their scratch.

// R = k*G for a 9-digit (17-digit) k, reduced modulo q first; constant time in k.
void fast_mult_base(const EccPar *par, const MpNumber *k, EpPoint *R);
void fast_mult_base(const DeccPar *par, const MpNumber *k, DepPoint *R);
// R = k*P for an unreduced 9-digit (17-digit) k; constant time in k.
void fast_mult(const EccPar *par, const EpPoint *P, const MpNumber *k, EpPoint *R);
void fast_mult(const DeccPar *par, const DepPoint *P, const MpNumber *k, DepPoint *R);
// One signing attempt with nonce k (any 9/17-digit value, used modulo q): 0, or -1 when r or s is
// 0.
int fast_sign(const EccPar *par, const MpNumber *e, const MpNumber *k, const MpNumber *d,
              EpPoint *sig);
int fast_sign(const DeccPar *par, const MpNumber *e, const MpNumber *k, const MpNumber *d,
              DepPoint *sig);
// Verification equation for r, s already checked to lie in [1, q-1]: 0 valid, -1 invalid.
int fast_verify(const EccPar *par, const MpNumber *e, const EpPoint *Q, const EpPoint *sig);
int fast_verify(const DeccPar *par, const MpNumber *e, const DepPoint *Q, const DepPoint *sig);
// k = k mod q in constant time.
void fast_reduce_q(const EccPar *par, MpNumber *k);
void fast_reduce_q(const DeccPar *par, MpNumber *k);

// Switches between the processor-specific code (field multiplication with mulx/adcx/adox when the
// processor has BMI2 and ADX, fixed-base table reads with AVX2 when it has AVX2) and the portable
// code; returns the previous choice of multiplication. For tests.
bool use_mulx_arith(bool on);

// r = a * b modulo p (or modulo q with mod_q) of a parameter set, through the fast field code;
// a and b are 8-digit (16-digit) numbers below the modulus; with b null, a^2 through the squaring
// code. For tests.
void fast_field_mul(const EccPar *par, bool mod_q, const MpNumber *a, const MpNumber *b,
                    MpNumber *r);
void fast_field_mul(const DeccPar *par, bool mod_q, const MpNumber *a, const MpNumber *b,
                    MpNumber *r);

// r = a^-1 modulo p (or modulo q with mod_q) of a parameter set through the fast inversion, and
// through the exponentiation a^(m-2), for 8-digit (16-digit) a below the modulus; 0 gives 0.
// The inversion runs on the current choice of multiplication (use_mulx_arith). For tests.
void fast_field_inv(const EccPar *par, bool mod_q, const MpNumber *a, MpNumber *r);
void fast_field_inv(const DeccPar *par, bool mod_q, const MpNumber *a, MpNumber *r);
void fast_field_inv_fermat(const EccPar *par, bool mod_q, const MpNumber *a, MpNumber *r);
void fast_field_inv_fermat(const DeccPar *par, bool mod_q, const MpNumber *a, MpNumber *r);

// r = |a| for an n-digit two's-complement number, in constant time.
void abs_ct(MpNumber *r, const MpNumber *a, uint32_t n);

// Fills the 16^i * G tables of the built-in sets (once per process).
void fill_builtin_tables();

}  // namespace vorn::core

#endif
