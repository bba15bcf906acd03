// Secrets that wipe themselves: vorn::Secret<T> holds a T (a number, a byte array, a key schedule,
// a context) and clears it with OPENSSL_cleanse when it goes out of scope, whichever way the
// scope is left. Secret<T[]> is the same for a buffer whose length is known only at run time.
//
// Secret<T> s{} starts zeroed; Secret<T> s leaves a trivial T as uninitialised as a plain one, for
// a buffer that is written whole before it is read. An array converts to a pointer to its first
// element, as the array itself would.
#ifndef VORN_BASE_SECRET_H
#define VORN_BASE_SECRET_H

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace vorn {

template <typename T>
struct Secret {
  static_assert(std::is_trivially_copyable_v<T>, "a secret is plain memory, wiped as bytes");

  T v;

  ~Secret() { OPENSSL_cleanse(&v, sizeof v); }

  operator std::decay_t<T>() requires std::is_array_v<T> { return v; }
};

// A heap buffer of n elements from malloc, wiped and freed when it goes out of scope; get() is
// null when the memory could not be had.
template <typename T>
class Secret<T[]> {
 public:
  static_assert(std::is_trivially_copyable_v<T>, "a secret is plain memory, wiped as bytes");

  explicit Secret(size_t n)
      : bytes_(n <= SIZE_MAX / sizeof(T) ? n * sizeof(T) : 0),
        p_(n <= SIZE_MAX / sizeof(T) ? static_cast<T *>(std::malloc(bytes_ ? bytes_ : 1))
                                     : nullptr) {}
  ~Secret() {
    if (p_ != nullptr) {
      OPENSSL_cleanse(p_, bytes_);
      std::free(p_);
    }
  }
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;

  T *get() const { return p_; }

 private:
  size_t bytes_;
  T *p_;
};

}  // namespace vorn

#endif  // VORN_BASE_SECRET_H
