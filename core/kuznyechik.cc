// Kuznyechik (GOST R 34.12-2015, 128-bit block): key schedule and one-block functions. The
// linear layer is table driven: L(S(x)) is the XOR of 16 precomputed 16-byte values, one per byte
// of x. The tables are computed at compile time from pi and the coefficients of l.
#include <array>
#include <cstring>

#include "core/gost3412.h"
#include "core/gost3412_internal.h"
#include "core/kuznyechik_math.h"
#include "core/table_expand.h"

// Word and Load both read the low-addressed byte into the low bits of a word, so the tables built
// with Word line up with the data loaded by Load only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tables hold byte strings as host words");

namespace vorn::gost3412 {
namespace {

using namespace kuznyechik_math;

// 8 bytes as the host word whose storage they are.
constexpr uint64_t Word(const Block &b, int from) {
  // Byte from + k goes to bits 8k to 8k + 7, so bytes 01 02 03 04 05 06 07 08 give
  // 0x0807060504030201. That is what memcpy of the same eight bytes yields on this host.
  uint64_t w = 0;
  for (int k = 0; k < 8; ++k) w |= static_cast<uint64_t>(b[from + k]) << (8 * k);
  return w;
}

// One 16-byte block as two words: lo holds bytes 0 to 7 and hi holds bytes 8 to 15, in the layout
// Word and Load produce.
struct Pair {
  uint64_t lo, hi;
};

// The split left/right arrays feed only the exported C tables. ls and ils hold the same values as
// pairs for Apply. c_left and c_right hold the 32 round constants of the key schedule.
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
    // Unit vector at position i: col = L(e) is column i of L, and icol is the same column of L^-1.
    Block e{};
    e[i] = 1;
    const Block col = L(e), icol = InvL(e);
    for (int v = 0; v < 256; ++v) {
      Block a{}, b{};
      for (int j = 0; j < 16; ++j) {
        // Entry [i][v] is L of a block whose only nonzero byte is pi(v) at position i. XORing the
        // entries for all 16 bytes of x therefore gives L(S(x)). The ils entries are built the
        // same way from InvPi and L^-1, so they give L^-1(S^-1(x)).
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
    // Constant i (0 to 31) is L of the block whose last byte is i + 1 and whose other bytes are
    // zero.
    v[15] = static_cast<uint8_t>(i + 1);
    const Block c = L(v);
    t.c_left[i] = Word(c, 0);
    t.c_right[i] = Word(c, 8);
  }
  return t;
}

// Everything, for the exported tables' initialisers only (so never stored itself) ...
constexpr Tables kAll = Build();

// ... and what the code reads: the two halves of each entry side by side.
struct Runtime {
  alignas(64) Pair ls[16][256];
  alignas(64) Pair ils[16][256];
  uint64_t c_left[32], c_right[32];
};

// Copies only the pair tables and the constants, so the separate left/right arrays never reach kT.
constexpr Runtime MakeRuntime() {
  Runtime r{};
  for (int i = 0; i < 16; ++i)
    for (int v = 0; v < 256; ++v) {
      r.ls[i][v] = kAll.ls[i][v];
      r.ils[i][v] = kAll.ils[i][v];
    }
  for (int i = 0; i < 32; ++i) {
    r.c_left[i] = kAll.c_left[i];
    r.c_right[i] = kAll.c_right[i];
  }
  return r;
}
alignas(64) constexpr Runtime kT = MakeRuntime();

// memcpy reads any alignment in host byte order.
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
    // Byte i of lo is block byte i and byte i of hi is block byte 8 + i, so they index tables i
    // and 8 + i.
    const Pair &p = t[i][(lo >> (8 * i)) & 0xFF];
    const Pair &q = t[8 + i][(hi >> (8 * i)) & 0xFF];
    a ^= p.lo ^ q.lo;
    b ^= p.hi ^ q.hi;
  }
  lo = a;
  hi = b;
}

// Puts each of the eight bytes of w through s on its own, keeping its position.
inline uint64_t SubstituteWord(const std::array<uint8_t, 256> &s, uint64_t w) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint64_t>(s[(w >> (8 * i)) & 0xFF]) << (8 * i);
  return r;
}

// Encrypts N blocks side by side so that their lookups overlap.
template <int N>
inline void EncryptN(const uint8_t *rk, uint64_t *lo, uint64_t *hi) {
  // rk holds ten 16-byte round keys, key r at offset 16r. Nine rounds of key XOR followed by LS
  // run first, then key 9 (offsets 144 and 152) is XORed alone.
  for (int r = 0; r < 9; ++r) {
    const uint64_t k0 = Load(rk + 16 * r), k1 = Load(rk + 16 * r + 8);
#pragma GCC unroll 8
    // Blocks form the inner loop, so the N independent lookup chains of one round can overlap.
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

// Reads a 32-byte key and writes ten 16-byte round keys (160 bytes). Keys 0 and 1 are the two key
// halves. Each of the four passes runs eight Feistel steps (a, b) -> (LS(a ^ C) ^ b, a) with
// constants 8i to 8i + 7, then stores a and b as keys 2i + 2 and 2i + 3. For example, i = 3 fills
// offsets 128 to 159.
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

// Adds one to an n-byte big-endian counter: the last byte is incremented first and a carry moves
// toward byte 0. All 0xFF bytes wrap to zero.
inline void Increment(uint8_t *counter, size_t n) {
  for (size_t i = n; i-- > 0;)
    if (++counter[i] != 0) break;
}

}  // namespace

void kuznyechik_ctr(const uint8_t *rk, uint8_t *counter, const uint8_t *in, uint8_t *out,
                    size_t blocks) {
  // The vector path encrypts a leading run of blocks, advances the counter and returns how many
  // blocks it did, or 0. The remaining blocks go in fours, then one at a time. For example, 23
  // blocks with the vector path give 16, then 4, then three single blocks.
  const size_t fast = kuznyechik_ctr_vector(rk, counter, in, out, blocks);
  in += 16 * fast;
  out += 16 * fast;
  blocks -= fast;
  while (blocks > 0) {
    const int n = blocks >= 4 ? 4 : 1;
    uint64_t lo[4], hi[4];
    for (int j = 0; j < n; ++j) {
      // The counter bytes are loaded exactly as a data block would be, so the block encrypted is
      // the counter as stored. The counter is incremented once per block.
      lo[j] = Load(counter);
      hi[j] = Load(counter + 8);
      Increment(counter, 16);
    }
    if (n == 4)
      EncryptN<4>(rk, lo, hi);
    else
      EncryptN<1>(rk, lo, hi);
    for (int j = 0; j < n; ++j) {
      // Output is input XOR keystream. Each input half is loaded before the matching output half
      // is stored.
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

// For a flat index i, i / 256 picks the position and i % 256 the byte value, which is the
// row-major order of a [16][256] array.
#define PI_ENTRY(i) vorn::gost3412::kuznyechik_math::kPi[i],
#define INV_PI_ENTRY(i) vorn::gost3412::kuznyechik_math::kInvPi[i],
#define C_LEFT(i) vorn::gost3412::kAll.c_left[i],
#define C_RIGHT(i) vorn::gost3412::kAll.c_right[i],
#define LS_LEFT(i) vorn::gost3412::kAll.ls_left[(i) / 256][(i) % 256],
#define LS_RIGHT(i) vorn::gost3412::kAll.ls_right[(i) / 256][(i) % 256],
#define ILS_LEFT(i) vorn::gost3412::kAll.ils_left[(i) / 256][(i) % 256],
#define ILS_RIGHT(i) vorn::gost3412::kAll.ils_right[(i) / 256][(i) % 256],

const uint8_t Pi[256] = {TABLE_EXPAND_256(PI_ENTRY)};
const uint8_t InvPi[256] = {TABLE_EXPAND_256(INV_PI_ENTRY)};
const uint64_t roundConstLeft[32] = {TABLE_EXPAND_32(C_LEFT)};
const uint64_t roundConstRight[32] = {TABLE_EXPAND_32(C_RIGHT)};
alignas(64) const uint64_t precLSTableLeft[16][256] = {TABLE_EXPAND_4096(LS_LEFT)};
alignas(64) const uint64_t precLSTableRight[16][256] = {TABLE_EXPAND_4096(LS_RIGHT)};
alignas(64) const uint64_t precInvLSTableLeft[16][256] = {TABLE_EXPAND_4096(ILS_LEFT)};
alignas(64) const uint64_t precInvLSTableRight[16][256] = {TABLE_EXPAND_4096(ILS_RIGHT)};

// Returns -1 when either pointer is null. round_keys must hold 160 bytes.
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
    // SubstituteWord with pi cancels the InvPi built into the ils entries, so Apply leaves just
    // L^-1(k). Keys 0 and 9 stay as they are because Decrypt_K uses them outside the L^-1 layers.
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
  // The whole block is loaded before anything is stored, so in and out may be the same buffer.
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
  // Needs keys from ExpandDecryptKey_K. After the XOR with key 9, the state is held as L^-1 of the
  // true intermediate value. Applying pi then ils gives L^-1(y ^ k9). Each later ils step plus XOR
  // with L^-1(k_i) equals L^-1(S^-1(...) ^ k_i), because L^-1 is linear. The final S^-1 and key 0
  // finish the block.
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
