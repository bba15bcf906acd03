// The core's fast_* functions: numbers and points of the public digit-array types converted to
// limbs and back, the curve context of each parameter set (cached with its fixed-base table for
// the built-in sets), and the signature equations on top of the scalar multiplications of
// ec_point.cc.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/curve_traits.h"
#include "core/ec_fast_internal.h"
#include "core/internal.h"

namespace vorn::core {

using fast::Aff;
using fast::Curve;
using fast::Jac;
using fast::Mont;
using fast::u128;
using fast::u64;

namespace {

using fast::ct_is_zero_n;
using fast::detect_fast_paths;

// The fast types of one curve size.
template <class Par>
using CurveOf = Curve<CurveTraits<Par>::kLimbs>;
template <class Par>
using JacOf = Jac<CurveTraits<Par>::kLimbs>;
// Overwrites the stack area that the field and point temporaries of a secret computation used.
__attribute__((noinline)) void scrub_stack() {
  volatile uint8_t area[4096];
  OPENSSL_cleanse(const_cast<uint8_t *>(area), sizeof area);
}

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
  for (int i = 0; i < digits; i++)
    out[i] = i / 2 < N ? static_cast<MpNumber>(in[i / 2] >> (32 * (i % 2))) : 0;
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

// Reads a coordinate (reduced modulo p when it is not) into limbs.
template <class Par>
void coord_limbs(u64 *out, const MpNumber *in, const Par *par) {
  constexpr int D = CurveTraits<Par>::kDigits;
  MpNumber t[D];
  if (in[D - 1] != 0 || mpCompare(in, par->p, D) >= 0)
    mpModulo(t, in, D, par->p, D);
  else
    mpSetEqual(t, in, D);
  to_limbs<CurveTraits<Par>::kLimbs>(out, t, D - 1);
}

template <class Par>
void init_curve(CurveOf<Par> &c, const Par *par, bool with_table) {
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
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
  using C = CurveOf<Par>;
  explicit CurveRef(const Par *par) {
    detect_fast_paths();
    const Par *base = CurveTraits<Par>::builtin();
    if (par >= base && par < base + CurveTraits<Par>::kBuiltin) {
      size_t idx = static_cast<size_t>(par - base);
      static std::once_flag once[CurveTraits<Par>::kBuiltin];
      static C *cache[CurveTraits<Par>::kBuiltin];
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
void out_point(PointOf<Par> *R, const CurveOf<Par> &c, const JacOf<Par> &J) {
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
  u64 x[N], y[N];
  c.to_affine(x, y, J);
  from_limbs<N>(R->x, x, D);
  from_limbs<N>(R->y, y, D);
}

// k mod q for a D-digit k, constant time.
template <class Par>
void scalar_mod_q(u64 *out, const CurveOf<Par> &c, const MpNumber *k) {
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
  u64 w[N + 1];
  to_limbs<N + 1>(w, k, D);
  c.Q.reduce_wide(out, w, N + 1);
  OPENSSL_cleanse(w, sizeof w);
}

template <class Par>
void mult_base_impl(const CurveOf<Par> &c, JacOf<Par> &J, const u64 *k) {
  if (c.table.empty() || c.mult_base_ct(J, k))
    c.mult_ct(J, c.G, false, k, CurveTraits<Par>::kLimbs);
}

template <class Par>
void do_mult_base(const Par *par, const MpNumber *k, PointOf<Par> *R) {
  constexpr int N = CurveTraits<Par>::kLimbs;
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
void do_mult(const Par *par, const PointOf<Par> *P, const MpNumber *k, PointOf<Par> *R) {
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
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
int do_sign(const Par *par, const MpNumber *e, const MpNumber *k, const MpNumber *d,
            PointOf<Par> *sig) {
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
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
int do_verify(const Par *par, const MpNumber *e, const PointOf<Par> *Qp, const PointOf<Par> *sig) {
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
  CurveRef<Par> c(par);
  const Mont<N> &Q = c->Q;
  u64 ee[N], r[N], s[N], v[N], z1[N], z2[N], t[N];
  scalar_mod_q<Par>(ee, *c, e);
  if (ct_is_zero_n<N>(ee)) ee[0] = 1;
  to_limbs<N>(r, sig->x, D - 1);
  to_limbs<N>(s, sig->y, D - 1);
  // v = e^-1; z1 = s*v; z2 = -r*v (mod q).
  Q.inv_vartime(t, ee);  // the digest is public
  Q.to_mont(v, t);       // Montgomery form of e^-1
  Q.mul(z1, v, s);       // plain s*v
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
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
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
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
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
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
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
void fill_table(Par *par) {
  constexpr int count = CurveTraits<Par>::kTablePoints;
  constexpr int N = CurveTraits<Par>::kLimbs;
  constexpr int D = CurveTraits<Par>::kDigits;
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
void fast_mult(const EccPar *par, const EpPoint *P, const MpNumber *k, EpPoint *R) {
  do_mult(par, P, k, R);
}
void fast_mult(const DeccPar *par, const DepPoint *P, const MpNumber *k, DepPoint *R) {
  do_mult(par, P, k, R);
}
int fast_sign(const EccPar *par, const MpNumber *e, const MpNumber *k, const MpNumber *d,
              EpPoint *sig) {
  return do_sign(par, e, k, d, sig);
}
int fast_sign(const DeccPar *par, const MpNumber *e, const MpNumber *k, const MpNumber *d,
              DepPoint *sig) {
  return do_sign(par, e, k, d, sig);
}
int fast_verify(const EccPar *par, const MpNumber *e, const EpPoint *Q, const EpPoint *sig) {
  return do_verify(par, e, Q, sig);
}
int fast_verify(const DeccPar *par, const MpNumber *e, const DepPoint *Q, const DepPoint *sig) {
  return do_verify(par, e, Q, sig);
}
void fast_field_mul(const EccPar *par, bool mod_q, const MpNumber *a, const MpNumber *b,
                    MpNumber *r) {
  do_field_mul(par, mod_q, a, b, r);
}
void fast_field_mul(const DeccPar *par, bool mod_q, const MpNumber *a, const MpNumber *b,
                    MpNumber *r) {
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
    for (uint32_t i = 0; i < CurveTraits<EccPar>::kBuiltin; i++) fill_table(&tc26_ecc_par[i]);
    for (uint32_t i = 0; i < CurveTraits<DeccPar>::kBuiltin; i++) fill_table(&tc26_decc_par[i]);
  });
}

}  // namespace vorn::core
