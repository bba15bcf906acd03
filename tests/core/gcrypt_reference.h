// libgcrypt as an independent reference for the curve code: field products and inverses with its
// own multiple-precision integers, and point sums and multiples on a curve context it builds from
// a parameter set's p, a, b, base point and order. Numbers cross as big-endian octets; points at
// infinity come back as (0, 0), the library's own convention.
#ifndef VORN_TESTS_CORE_GCRYPT_REFERENCE_H
#define VORN_TESTS_CORE_GCRYPT_REFERENCE_H

#include <gcrypt.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/core.h"

namespace vorn::test {

inline void gcrypt_start() {
  static const bool started = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)started;
}

// An MPI of a number of `digits` little-endian 32-bit words.
class Mpi {
 public:
  Mpi() : m_(gcry_mpi_new(0)) {}
  Mpi(const MpNumber *a, uint32_t digits) {
    std::vector<unsigned char> be(4 * digits);
    for (uint32_t i = 0; i < digits; i++)
      for (int j = 0; j < 4; j++)
        be[be.size() - 1 - (4 * i + j)] = static_cast<unsigned char>(a[i] >> (8 * j));
    if (gcry_mpi_scan(&m_, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0)
      throw std::runtime_error("gcry_mpi_scan");
  }
  ~Mpi() { gcry_mpi_release(m_); }
  Mpi(const Mpi &) = delete;
  Mpi &operator=(const Mpi &) = delete;
  gcry_mpi_t get() const { return m_; }
  // Back into `digits` words (the value must fit).
  void to(MpNumber *out, uint32_t digits) const {
    std::vector<unsigned char> be(4 * digits);
    size_t n = 0;
    if (gcry_mpi_cmp_ui(m_, 0) != 0 &&
        gcry_mpi_print(GCRYMPI_FMT_USG, be.data(), be.size(), &n, m_) != 0)
      throw std::runtime_error("gcry_mpi_print");
    std::vector<unsigned char> full(be.size() - n, 0);
    full.insert(full.end(), be.begin(), be.begin() + static_cast<long>(n));
    for (uint32_t i = 0; i < digits; i++) {
      out[i] = 0;
      for (int j = 0; j < 4; j++)
        out[i] |= static_cast<MpNumber>(full[full.size() - 1 - (4 * i + j)]) << (8 * j);
    }
  }

 private:
  gcry_mpi_t m_ = nullptr;
};

// a * b mod m and a^-1 mod m (0 for 0).
inline void gcrypt_mulm(MpNumber *out, const MpNumber *a, const MpNumber *b, const MpNumber *m,
                        uint32_t digits) {
  gcrypt_start();
  Mpi r, x(a, digits), y(b, digits), mod(m, digits);
  gcry_mpi_mulm(r.get(), x.get(), y.get(), mod.get());
  r.to(out, digits);
}
inline void gcrypt_invm(MpNumber *out, const MpNumber *a, const MpNumber *m, uint32_t digits) {
  gcrypt_start();
  Mpi r, x(a, digits), mod(m, digits);
  if (!gcry_mpi_invm(r.get(), x.get(), mod.get())) gcry_mpi_set_ui(r.get(), 0);
  r.to(out, digits);
}

// The curve of a parameter set (EccPar or DeccPar) in libgcrypt.
template <class Par, uint32_t D>
class GcryptCurve {
 public:
  explicit GcryptCurve(const Par *par) {
    gcrypt_start();
    Mpi p(par->p, D), a(par->a, D), b(par->b, D), n(par->q, D);
    std::vector<unsigned char> g = point_octets(par->x, par->y);
    gcry_sexp_t params = nullptr;
    if (gcry_sexp_build(&params, nullptr, "(public-key (ecc (p %m) (a %m) (b %m) (g %b) (n %m)))",
                        p.get(), a.get(), b.get(), static_cast<int>(g.size()), g.data(),
                        n.get()) != 0 ||
        gcry_mpi_ec_new(&ctx_, params, nullptr) != 0) {
      gcry_sexp_release(params);
      throw std::runtime_error("gcry_mpi_ec_new");
    }
    gcry_sexp_release(params);
  }
  ~GcryptCurve() { gcry_ctx_release(ctx_); }
  GcryptCurve(const GcryptCurve &) = delete;
  GcryptCurve &operator=(const GcryptCurve &) = delete;

  // k * (x, y) for a scalar of D words.
  void mul(MpNumber *rx, MpNumber *ry, const MpNumber *k, const MpNumber *x,
           const MpNumber *y) const {
    Point p(x, y), r;
    Mpi scalar(k, D);
    gcry_mpi_ec_mul(r.get(), scalar.get(), p.get(), ctx_);
    affine(r, rx, ry);
  }
  // (x1, y1) + (x2, y2); (0, 0) is the point at infinity.
  void add(MpNumber *rx, MpNumber *ry, const MpNumber *x1, const MpNumber *y1, const MpNumber *x2,
           const MpNumber *y2) const {
    Point u(x1, y1), v(x2, y2), r;
    gcry_mpi_ec_add(r.get(), u.get(), v.get(), ctx_);
    affine(r, rx, ry);
  }

 private:
  class Point {
   public:
    Point() : p_(gcry_mpi_point_new(0)) {}
    Point(const MpNumber *x, const MpNumber *y) : Point() {
      bool infinity = true;
      for (uint32_t i = 0; i < D; i++) infinity = infinity && x[i] == 0 && y[i] == 0;
      Mpi mx(x, D), my(y, D), one, zero;
      gcry_mpi_set_ui(one.get(), 1);
      gcry_mpi_set_ui(zero.get(), 0);
      gcry_mpi_point_set(p_, mx.get(), my.get(), infinity ? zero.get() : one.get());
    }
    ~Point() { gcry_mpi_point_release(p_); }
    gcry_mpi_point_t get() const { return p_; }

   private:
    gcry_mpi_point_t p_;
  };
  static std::vector<unsigned char> point_octets(const MpNumber *x, const MpNumber *y) {
    std::vector<unsigned char> out(1 + 8 * D);
    out[0] = 4;
    for (uint32_t i = 0; i < D; i++)
      for (int j = 0; j < 4; j++) {
        out[4 * D - (4 * i + j)] = static_cast<unsigned char>(x[i] >> (8 * j));
        out[8 * D - (4 * i + j)] = static_cast<unsigned char>(y[i] >> (8 * j));
      }
    return out;
  }
  void affine(const Point &r, MpNumber *rx, MpNumber *ry) const {
    Mpi x, y;
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), r.get(), ctx_) != 0) {
      std::memset(rx, 0, 4 * D);
      std::memset(ry, 0, 4 * D);
      return;
    }
    x.to(rx, D);
    y.to(ry, D);
  }
  gcry_ctx_t ctx_ = nullptr;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_CORE_GCRYPT_REFERENCE_H
