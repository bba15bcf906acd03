// The generator rebuilt on libgcrypt's GOST 28147-89 block cipher and libc's srand/rand: an
// independent model of the stream a given seed and time must give.
#ifndef VORN_TESTS_PRNG_GCRYPT_MODEL_H
#define VORN_TESTS_PRNG_GCRYPT_MODEL_H

#include <gcrypt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prng/mprng.h"

namespace prngtest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe(uint32_t w, uint8_t *p) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(w >> (8 * i));
}

// libgcrypt's names of the six S-boxes, in the order of MPRNG_TZ_28147_89.
inline const char *const kSboxOids[6] = {"1.2.643.2.2.31.0", "1.2.643.2.2.31.1",
                                         "1.2.643.2.2.31.2", "1.2.643.2.2.31.3",
                                         "1.2.643.2.2.31.4", "1.2.643.7.1.2.5.1.1"};

class Model {
 public:
  Model(const char *sbox_oid, uint32_t seconds, uint32_t microseconds)
      : oid_(sbox_oid), seconds_(seconds), microseconds_(microseconds) {}
  ~Model() {
    if (h_ != nullptr) gcry_cipher_close(h_);
  }
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;

  // Bytes that every re-keying mixes into the next seed (none when empty).
  void set_os_bytes(const Bytes &b) { os_ = b; }

  // The standard's encipherment (y0, y1) of (x0, x1) under the current key.
  void Encipher(uint32_t &a, uint32_t &b) {
    uint8_t in[8], out[8];
    PutLe(a, in);
    PutLe(b, in + 4);
    gcry_cipher_encrypt(h_, out, 8, in, 8);
    a = Le(out);
    b = Le(out + 4);
  }

  void SetKey(const uint8_t *key32) {
    if (h_ != nullptr) gcry_cipher_close(h_);
    gcry_cipher_open(&h_, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_set_sbox(h_, oid_.c_str());
    gcry_cipher_setkey(h_, key32, 32);
  }

  void SetCounter(uint32_t n1, uint32_t n2) {
    n3_ = n1;
    n4_ = n2;
  }
  uint32_t n3() const { return n3_; }
  uint32_t n4() const { return n4_; }
  uint32_t budget() const { return budget_; }

  // GOST counter-mode gamma of |n| bytes; each call starts a fresh block. The block is the
  // encipherment of the stepped counter with its two 32-bit halves exchanged.
  Bytes Gamma(size_t n) {
    if (mode_ == 1) Encipher(n3_, n4_);
    Bytes out;
    while (out.size() < n) {
      n3_ += 0x01010101u;
      uint64_t s = uint64_t(n4_) + 0x01010104u;
      n4_ = uint32_t(s) + uint32_t(s >> 32);
      uint32_t y0 = n3_, y1 = n4_;
      Encipher(y0, y1);
      uint8_t block[8];
      PutLe(y1, block);
      PutLe(y0, block + 4);
      for (int i = 0; i < 8 && out.size() < n; ++i) out.push_back(block[i]);
    }
    budget_ = n >= budget_ ? 0 : budget_ - uint32_t(n);
    mode_ = 3;
    return out;
  }

  Bytes Get(size_t n) {
    Bytes out;
    while (budget_ < n - out.size()) {
      if (budget_ != 0) {
        Bytes part = Gamma(budget_);
        out.insert(out.end(), part.begin(), part.end());
      }
      Change();
    }
    Bytes rest = Gamma(n - out.size());
    out.insert(out.end(), rest.begin(), rest.end());
    if (budget_ == 0) Change();
    return out;
  }

  // MPRNG_init_ex with a fixed time; returns the caller's next seed when asked for one.
  Bytes Init(const Bytes &seed, bool want_next_seed) {
    budget_ = 2048;
    mode_ = 1;
    CounterFromTime(seed.data());
    SetKey(seed.data() + 8);
    next_ = NewSeed();
    for (int attempt = 0; attempt < 3; ++attempt) {
      Bytes power_up = Get(MPRNG_POWER_UP_BYTES);
      if (make_big_test(power_up.data(), uint32_t(power_up.size())) == 0) break;
    }
    return want_next_seed ? NewSeed() : Bytes();
  }

 private:
  void CounterFromTime(const uint8_t *seed) {
    srand(seconds_ ^ microseconds_);
    n3_ = uint32_t(rand()) ^ Le(seed);
    n4_ = uint32_t(rand()) ^ Le(seed + 4);
  }
  Bytes NewSeed() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Bytes candidate = Gamma(40);
      if (make_little_test(candidate.data() + 8, 32) == 0) return candidate;
    }
    return Bytes(40, 0);
  }
  void Change() {
    Bytes s = next_;
    for (size_t i = 0; i < os_.size(); ++i) s[i] ^= os_[i];
    CounterFromTime(s.data());
    mode_ = 1;
    budget_ = 2048;
    SetKey(s.data() + 8);
    next_ = NewSeed();
  }

  std::string oid_;
  uint32_t seconds_, microseconds_;
  gcry_cipher_hd_t h_ = nullptr;
  uint32_t n3_ = 0, n4_ = 0, budget_ = 2048;
  int mode_ = 1;
  Bytes next_, os_;
};

}  // namespace prngtest

#endif  // VORN_TESTS_PRNG_GCRYPT_MODEL_H
