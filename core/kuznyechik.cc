// Kuznyechik (GOST R 34.12-2015, 128-bit block): key schedule and one-block functions. The
// linear layer is table driven: L(S(x)) is the XOR of 16 precomputed 16-byte values, one per byte
// of x. The tables are computed at compile time from pi and the coefficients of l.
#include <array>
#include <cstring>

#include "core/gost3412.h"
#include "core/gost3412_internal.h"
#include "core/table_expand.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tables hold byte strings as host words");

namespace vorn::gost3412 {
namespace {

using Block = std::array<uint8_t, 16>;

constexpr std::array<uint8_t, 256> kPi = {{
    0xFC, 0xEE, 0xDD, 0x11, 0xCF, 0x6E, 0x31, 0x16, 0xFB, 0xC4, 0xFA, 0xDA, 0x23, 0xC5, 0x04, 0x4D,
    0xE9, 0x77, 0xF0, 0xDB, 0x93, 0x2E, 0x99, 0xBA, 0x17, 0x36, 0xF1, 0xBB, 0x14, 0xCD, 0x5F, 0xC1,
    0xF9, 0x18, 0x65, 0x5A, 0xE2, 0x5C, 0xEF, 0x21, 0x81, 0x1C, 0x3C, 0x42, 0x8B, 0x01, 0x8E, 0x4F,
    0x05, 0x84, 0x02, 0xAE, 0xE3, 0x6A, 0x8F, 0xA0, 0x06, 0x0B, 0xED, 0x98, 0x7F, 0xD4, 0xD3, 0x1F,
    0xEB, 0x34, 0x2C, 0x51, 0xEA, 0xC8, 0x48, 0xAB, 0xF2, 0x2A, 0x68, 0xA2, 0xFD, 0x3A, 0xCE, 0xCC,
    0xB5, 0x70, 0x0E, 0x56, 0x08, 0x0C, 0x76, 0x12, 0xBF, 0x72, 0x13, 0x47, 0x9C, 0xB7, 0x5D, 0x87,
    0x15, 0xA1, 0x96, 0x29, 0x10, 0x7B, 0x9A, 0xC7, 0xF3, 0x91, 0x78, 0x6F, 0x9D, 0x9E, 0xB2, 0xB1,
    0x32, 0x75, 0x19, 0x3D, 0xFF, 0x35, 0x8A, 0x7E, 0x6D, 0x54, 0xC6, 0x80, 0xC3, 0xBD, 0x0D, 0x57,
    0xDF, 0xF5, 0x24, 0xA9, 0x3E, 0xA8, 0x43, 0xC9, 0xD7, 0x79, 0xD6, 0xF6, 0x7C, 0x22, 0xB9, 0x03,
    0xE0, 0x0F, 0xEC, 0xDE, 0x7A, 0x94, 0xB0, 0xBC, 0xDC, 0xE8, 0x28, 0x50, 0x4E, 0x33, 0x0A, 0x4A,
    0xA7, 0x97, 0x60, 0x73, 0x1E, 0x00, 0x62, 0x44, 0x1A, 0xB8, 0x38, 0x82, 0x64, 0x9F, 0x26, 0x41,
    0xAD, 0x45, 0x46, 0x92, 0x27, 0x5E, 0x55, 0x2F, 0x8C, 0xA3, 0xA5, 0x7D, 0x69, 0xD5, 0x95, 0x3B,
    0x07, 0x58, 0xB3, 0x40, 0x86, 0xAC, 0x1D, 0xF7, 0x30, 0x37, 0x6B, 0xE4, 0x88, 0xD9, 0xE7, 0x89,
    0xE1, 0x1B, 0x83, 0x49, 0x4C, 0x3F, 0xF8, 0xFE, 0x8D, 0x53, 0xAA, 0x90, 0xCA, 0xD8, 0x85, 0x61,
    0x20, 0x71, 0x67, 0xA4, 0x2D, 0x2B, 0x09, 0x5B, 0xCB, 0x9B, 0x25, 0xD0, 0xBE, 0xE5, 0x6C, 0x52,
    0x59, 0xA6, 0x74, 0xD2, 0xE6, 0xF4, 0xB4, 0xC0, 0xD1, 0x66, 0xAF, 0xC2, 0x39, 0x4B, 0x63, 0xB6,
}};

constexpr std::array<uint8_t, 256> Inverse(const std::array<uint8_t, 256> &p) {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) r[p[i]] = static_cast<uint8_t>(i);
  return r;
}
constexpr std::array<uint8_t, 256> kInvPi = Inverse(kPi);

// Multiplication in GF(2^8) modulo x^8 + x^7 + x^6 + x + 1.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0xC3 : 0));
    b >>= 1;
  }
  return r;
}

// Coefficients of l for the printed bytes a15 ... a0.
constexpr uint8_t kL[16] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};

constexpr Block R(const Block &b) {
  uint8_t l = 0;
  for (int k = 0; k < 16; ++k) l ^= GfMul(kL[k], b[k]);
  Block r{};
  r[0] = l;
  for (int k = 1; k < 16; ++k) r[k] = b[k - 1];
  return r;
}

constexpr Block InvR(const Block &c) {
  Block b{};
  for (int k = 0; k < 15; ++k) b[k] = c[k + 1];
  uint8_t l = c[0];
  for (int k = 0; k < 15; ++k) l ^= GfMul(kL[k], b[k]);
  b[15] = l;
  return b;
}

constexpr Block L(Block b) {
  for (int i = 0; i < 16; ++i) b = R(b);
  return b;
}
constexpr Block InvL(Block b) {
  for (int i = 0; i < 16; ++i) b = InvR(b);
  return b;
}

// 8 bytes as the host word whose storage they are.
constexpr uint64_t Word(const Block &b, int from) {
  uint64_t w = 0;
  for (int k = 0; k < 8; ++k) w |= static_cast<uint64_t>(b[from + k]) << (8 * k);
  return w;
}

struct Pair {
  uint64_t lo, hi;
};

struct Tables {
  uint64_t ls_left[16][256], ls_right[16][256];
  uint64_t ils_left[16][256], ils_right[16][256];
  uint64_t c_left[32], c_right[32];
  alignas(64) Pair ls[16][256];
  alignas(64) Pair ils[16][256];
};

// Since L is linear over GF(2^8), L of v at position i is v times L of 1 at position i.
constexpr Tables Build() {
  Tables t{};
  for (int i = 0; i < 16; ++i) {
    Block e{};
    e[i] = 1;
    const Block col = L(e), icol = InvL(e);
    for (int v = 0; v < 256; ++v) {
      Block a{}, b{};
      for (int j = 0; j < 16; ++j) {
        a[j] = GfMul(kPi[v], col[j]);
        b[j] = GfMul(kInvPi[v], icol[j]);
      }
      t.ls_left[i][v] = Word(a, 0);
      t.ls_right[i][v] = Word(a, 8);
      t.ils_left[i][v] = Word(b, 0);
      t.ils_right[i][v] = Word(b, 8);
      t.ls[i][v] = {Word(a, 0), Word(a, 8)};
      t.ils[i][v] = {Word(b, 0), Word(b, 8)};
    }
  }
  for (int i = 0; i < 32; ++i) {
    Block v{};
    v[15] = static_cast<uint8_t>(i + 1);
    const Block c = L(v);
    t.c_left[i] = Word(c, 0);
    t.c_right[i] = Word(c, 8);
  }
  return t;
}

constexpr Tables kT = Build();

inline uint64_t Load(const uint8_t *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline void Store(uint8_t *p, uint64_t w) { std::memcpy(p, &w, 8); }

// (lo, hi) = T(lo, hi) for a table of 16 x 256 pairs.
inline void Apply(const Pair (*t)[256], uint64_t &lo, uint64_t &hi) {
  uint64_t a = 0, b = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const Pair &p = t[i][(lo >> (8 * i)) & 0xFF];
    const Pair &q = t[8 + i][(hi >> (8 * i)) & 0xFF];
    a ^= p.lo ^ q.lo;
    b ^= p.hi ^ q.hi;
  }
  lo = a;
  hi = b;
}

inline uint64_t SubstituteWord(const std::array<uint8_t, 256> &s, uint64_t w) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint64_t>(s[(w >> (8 * i)) & 0xFF]) << (8 * i);
  return r;
}

// Encrypts N blocks side by side so that their lookups overlap.
template <int N>
inline void EncryptN(const uint8_t *rk, uint64_t *lo, uint64_t *hi) {
  for (int r = 0; r < 9; ++r) {
    const uint64_t k0 = Load(rk + 16 * r), k1 = Load(rk + 16 * r + 8);
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
      lo[j] ^= k0;
      hi[j] ^= k1;
      Apply(kT.ls, lo[j], hi[j]);
    }
  }
  const uint64_t k0 = Load(rk + 144), k1 = Load(rk + 152);
  for (int j = 0; j < N; ++j) {
    lo[j] ^= k0;
    hi[j] ^= k1;
  }
}

void MakeEncryptRoundKeys(const uint8_t *key, uint8_t *rk) {
  uint64_t a0 = Load(key), a1 = Load(key + 8), b0 = Load(key + 16), b1 = Load(key + 24);
  Store(rk, a0);
  Store(rk + 8, a1);
  Store(rk + 16, b0);
  Store(rk + 24, b1);
  for (int i = 0; i < 4; ++i) {
    for (int s = 0; s < 8; ++s) {
      uint64_t t0 = a0 ^ kT.c_left[8 * i + s], t1 = a1 ^ kT.c_right[8 * i + s];
      Apply(kT.ls, t0, t1);
      t0 ^= b0;
      t1 ^= b1;
      b0 = a0;
      b1 = a1;
      a0 = t0;
      a1 = t1;
    }
    Store(rk + 32 * (i + 1), a0);
    Store(rk + 32 * (i + 1) + 8, a1);
    Store(rk + 32 * (i + 1) + 16, b0);
    Store(rk + 32 * (i + 1) + 24, b1);
  }
}

inline void Increment(uint8_t *counter, size_t n) {
  for (size_t i = n; i-- > 0;)
    if (++counter[i] != 0) break;
}

}  // namespace

void kuznyechik_encrypt_blocks(const uint8_t *rk, const uint8_t *in, uint8_t *out, size_t blocks) {
  for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
    uint64_t lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
      lo[j] = Load(in + 16 * j);
      hi[j] = Load(in + 16 * j + 8);
    }
    EncryptN<4>(rk, lo, hi);
    for (int j = 0; j < 4; ++j) {
      Store(out + 16 * j, lo[j]);
      Store(out + 16 * j + 8, hi[j]);
    }
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    uint64_t lo = Load(in), hi = Load(in + 8);
    EncryptN<1>(rk, &lo, &hi);
    Store(out, lo);
    Store(out + 8, hi);
  }
}

void kuznyechik_ctr(const uint8_t *rk, uint8_t *counter, const uint8_t *in, uint8_t *out,
                    size_t blocks) {
  while (blocks > 0) {
    const int n = blocks >= 4 ? 4 : 1;
    uint64_t lo[4], hi[4];
    for (int j = 0; j < n; ++j) {
      lo[j] = Load(counter);
      hi[j] = Load(counter + 8);
      Increment(counter, 16);
    }
    if (n == 4)
      EncryptN<4>(rk, lo, hi);
    else
      EncryptN<1>(rk, lo, hi);
    for (int j = 0; j < n; ++j) {
      Store(out + 16 * j, Load(in + 16 * j) ^ lo[j]);
      Store(out + 16 * j + 8, Load(in + 16 * j + 8) ^ hi[j]);
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= static_cast<size_t>(n);
  }
}

}  // namespace vorn::gost3412

using vorn::gost3412::kT;

extern "C" {

#define PI_ENTRY(i) vorn::gost3412::kPi[i],
#define INV_PI_ENTRY(i) vorn::gost3412::kInvPi[i],
#define C_LEFT(i) kT.c_left[i],
#define C_RIGHT(i) kT.c_right[i],
#define LS_LEFT(i) kT.ls_left[(i) / 256][(i) % 256],
#define LS_RIGHT(i) kT.ls_right[(i) / 256][(i) % 256],
#define ILS_LEFT(i) kT.ils_left[(i) / 256][(i) % 256],
#define ILS_RIGHT(i) kT.ils_right[(i) / 256][(i) % 256],

const uint8_t Pi[256] = {TABLE_EXPAND_256(PI_ENTRY)};
const uint8_t InvPi[256] = {TABLE_EXPAND_256(INV_PI_ENTRY)};
const uint64_t roundConstLeft[32] = {TABLE_EXPAND_32(C_LEFT)};
const uint64_t roundConstRight[32] = {TABLE_EXPAND_32(C_RIGHT)};
alignas(64) const uint64_t precLSTableLeft[16][256] = {TABLE_EXPAND_4096(LS_LEFT)};
alignas(64) const uint64_t precLSTableRight[16][256] = {TABLE_EXPAND_4096(LS_RIGHT)};
alignas(64) const uint64_t precInvLSTableLeft[16][256] = {TABLE_EXPAND_4096(ILS_LEFT)};
alignas(64) const uint64_t precInvLSTableRight[16][256] = {TABLE_EXPAND_4096(ILS_RIGHT)};

int32_t ExpandEncryptKey_K(const uint8_t *key, uint8_t *round_keys) {
  if (key == nullptr || round_keys == nullptr) return -1;
  vorn::gost3412::MakeEncryptRoundKeys(key, round_keys);
  return 0;
}

int32_t ExpandDecryptKey_K(const uint8_t *key, uint8_t *round_keys) {
  using namespace vorn::gost3412;
  if (key == nullptr || round_keys == nullptr) return -1;
  MakeEncryptRoundKeys(key, round_keys);
  // L^-1(k) = L^-1(S^-1(pi(k))) through the inverse tables (funcInvLS).
  for (int i = 1; i <= 8; ++i) {
    uint8_t *k = round_keys + 16 * i;
    uint64_t lo = SubstituteWord(kPi, Load(k)), hi = SubstituteWord(kPi, Load(k + 8));
    Apply(kT.ils, lo, hi);
    Store(k, lo);
    Store(k + 8, hi);
  }
  return 0;
}

int32_t Encrypt_K(const uint8_t *in, uint8_t *out, const uint8_t *round_keys) {
  using namespace vorn::gost3412;
  if (in == nullptr || out == nullptr || round_keys == nullptr) return -1;
  uint64_t lo = Load(in), hi = Load(in + 8);
  EncryptN<1>(round_keys, &lo, &hi);
  Store(out, lo);
  Store(out + 8, hi);
  return 0;
}

int32_t Decrypt_K(const uint8_t *in, uint8_t *out, const uint8_t *round_keys) {
  using namespace vorn::gost3412;
  if (in == nullptr || out == nullptr || round_keys == nullptr) return -1;
  const uint8_t *rk = round_keys;
  uint64_t lo = Load(in) ^ Load(rk + 144), hi = Load(in + 8) ^ Load(rk + 152);
  lo = SubstituteWord(kPi, lo);
  hi = SubstituteWord(kPi, hi);
  Apply(kT.ils, lo, hi);
  for (int i = 8; i >= 1; --i) {
    Apply(kT.ils, lo, hi);
    lo ^= Load(rk + 16 * i);
    hi ^= Load(rk + 16 * i + 8);
  }
  lo = SubstituteWord(kInvPi, lo) ^ Load(rk);
  hi = SubstituteWord(kInvPi, hi) ^ Load(rk + 8);
  Store(out, lo);
  Store(out + 8, hi);
  return 0;
}

}  // extern "C"
