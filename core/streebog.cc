// GOST R 34.11-2012 (Streebog). The portable compression folds the LPS step (S-box, byte
// transposition, linear map) into eight 256-entry tables of 64-bit words, computed at compile time
// from pi, tau and A. Processors with AVX-512 VBMI and GFNI run the table-free compression of
// streebog_gfni.cc instead, chosen once at first use; both give the same bits.
#include "core/streebog.h"

#include "core/mcclog.h"
#include "core/streebog_internal.h"

#include <openssl/crypto.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#define STREEBOG_LOG(fmt, ...)                                    \
  do {                                                            \
    if (mccflog != nullptr)                                       \
      std::fprintf(mccflog, "%s:%d %s. " fmt, __FILE__, __LINE__, \
                   __func__ __VA_OPT__(, ) __VA_ARGS__);          \
  } while (0)

namespace {

using vorn::streebog::LpsTable;

// The substitution pi of GOST R 34.11-2012 (the same S-box as GOST R 34.12-2015).
constexpr std::array<uint8_t, 256> kPi = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240,
    219, 147, 46,  153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,
    239, 33,  129, 28,  60,  66,  139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,
    11,  237, 152, 127, 212, 211, 31,  235, 52,  44,  81,  234, 200, 72,  171, 242, 42,  104, 162,
    253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,  191, 114, 19,  71,  156, 183, 93,
    135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158, 178, 177, 50,  117,
    25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169, 62,
    168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188,
    220, 232, 40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,
    130, 100, 159, 38,  65,  173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213,
    149, 59,  7,   88,  179, 64,  134, 172, 29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225,
    27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144, 202, 216, 133, 97,  32,  113, 103, 164,
    45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,  89,  166, 116, 210, 230, 244, 180,
    192, 209, 102, 175, 194, 57,  75,  99,  182};

// Rows of the 64x64 binary matrix A of the linear map l: l(a) = XOR of kA[i] over the bits
// a_(63-i) that are set, bit 63 being the most significant bit of the 64-bit word.
constexpr std::array<uint64_t, 64> kA = {
    0x8e20faa72ba0b470, 0x47107ddd9b505a38, 0xad08b0e0c3282d1c, 0xd8045870ef14980e,
    0x6c022c38f90a4c07, 0x3601161cf205268d, 0x1b8e0b0e798c13c8, 0x83478b07b2468764,
    0xa011d380818e8f40, 0x5086e740ce47c920, 0x2843fd2067adea10, 0x14aff010bdd87508,
    0x0ad97808d06cb404, 0x05e23c0468365a02, 0x8c711e02341b2d01, 0x46b60f011a83988e,
    0x90dab52a387ae76f, 0x486dd4151c3dfdb9, 0x24b86a840e90f0d2, 0x125c354207487869,
    0x092e94218d243cba, 0x8a174a9ec8121e5d, 0x4585254f64090fa0, 0xaccc9ca9328a8950,
    0x9d4df05d5f661451, 0xc0a878a0a1330aa6, 0x60543c50de970553, 0x302a1e286fc58ca7,
    0x18150f14b9ec46dd, 0x0c84890ad27623e0, 0x0642ca05693b9f70, 0x0321658cba93c138,
    0x86275df09ce8aaa8, 0x439da0784e745554, 0xafc0503c273aa42a, 0xd960281e9d1d5215,
    0xe230140fc0802984, 0x71180a8960409a42, 0xb60c05ca30204d21, 0x5b068c651810a89e,
    0x456c34887a3805b9, 0xac361a443d1c8cd2, 0x561b0d22900e4669, 0x2b838811480723ba,
    0x9bcf4486248d9f5d, 0xc3e9224312c8c1a0, 0xeffa11af0964ee50, 0xf97d86d98a327728,
    0xe4fa2054a80b329c, 0x727d102a548b194e, 0x39b008152acb8227, 0x9258048415eb419d,
    0x492c024284fbaec0, 0xaa16012142f35760, 0x550b8e9e21f7a530, 0xa48b474f9ef5dc18,
    0x70a6a56e2440598e, 0x3853dc371220a247, 0x1ca76e95091051ad, 0x0edd37c48a08a6d8,
    0x07e095624504536c, 0x8d70c431ac02a736, 0xc83862965601dd1b, 0x641c314b2b8ee083};

// The byte transposition tau: byte k of the 64-byte vector moves to position tau(k).
constexpr unsigned Tau(unsigned k) { return (k % 8) * 8 + k / 8; }

constexpr bool IsPermutation(const std::array<uint8_t, 256> &s) {
  std::array<bool, 256> seen{};
  for (uint8_t v : s) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(IsPermutation(kPi), "pi must be a permutation of the byte values");
static_assert(Tau(Tau(13)) == 13 && Tau(1) == 8 && Tau(8) == 1, "tau is the 8x8 transposition");

constexpr uint64_t LinearMap(uint64_t a) {
  uint64_t r = 0;
  for (unsigned i = 0; i < 64; ++i)
    if ((a >> (63 - i)) & 1) r ^= kA[i];
  return r;
}

// Entry v of table j is the image under L of pi(v) sitting in byte j of input word w, after tau
// has moved it to word (its byte index) and byte j. Every input word contributes to every output
// word, so output word i = XOR over j of table[j][byte i of input word j].
constexpr LpsTable MakeLpsTable() {
  LpsTable t{};
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned out_pos = Tau(j * 8 + 0);  // byte 0 of word j lands in word 0, byte j
    for (unsigned v = 0; v < 256; ++v) t[j][v] = LinearMap(uint64_t{kPi[v]} << (8 * (out_pos % 8)));
  }
  return t;
}

}  // namespace

namespace vorn::streebog {

alignas(64) constexpr LpsTable kLpsTable = MakeLpsTable();

alignas(64) constexpr std::array<uint8_t, 256> kSbox = kPi;

namespace {

// The 8x8 block of the matrix A that takes byte i of a word to byte o of l(word), in the form
// GF2P8AFFINEQB reads: byte 7-s of the quadword is the row giving output bit s, and bit t of that
// row weighs input bit t.
constexpr uint64_t LinearBlock(unsigned o, unsigned i) {
  uint64_t q = 0;
  for (unsigned s = 0; s < 8; ++s)
    for (unsigned t = 0; t < 8; ++t)
      if ((kA[63 - 8 * i - t] >> (8 * o + s)) & 1) q |= uint64_t{1} << (8 * (7 - s) + t);
  return q;
}

constexpr std::array<std::array<uint64_t, 8>, 8> MakeLinearBlocks() {
  std::array<std::array<uint64_t, 8>, 8> g{};
  for (unsigned d = 0; d < 8; ++d)
    for (unsigned o = 0; o < 8; ++o) g[d][o] = LinearBlock(o, (o + d) % 8);
  return g;
}

// l(a) rebuilt from the blocks one byte at a time, the way the instruction applies them.
constexpr uint64_t LinearMapByBlocks(uint64_t a) {
  uint64_t r = 0;
  for (unsigned o = 0; o < 8; ++o)
    for (unsigned i = 0; i < 8; ++i) {
      const uint64_t q = LinearBlock(o, i);
      const uint8_t x = static_cast<uint8_t>(a >> (8 * i));
      for (unsigned s = 0; s < 8; ++s)
        if (std::popcount(static_cast<uint8_t>((q >> (8 * (7 - s))) & x)) & 1)
          r ^= uint64_t{1} << (8 * o + s);
    }
  return r;
}
static_assert(LinearMapByBlocks(0x0123456789abcdef) == LinearMap(0x0123456789abcdef) &&
                  LinearMapByBlocks(0x8000000000000001) == LinearMap(0x8000000000000001) &&
                  LinearMapByBlocks(0xfedcba9876543210) == LinearMap(0xfedcba9876543210),
              "the byte blocks must rebuild the linear map");

constexpr std::array<std::array<uint8_t, 64>, 8> MakeTransposeRotateIndex() {
  std::array<std::array<uint8_t, 64>, 8> t{};
  for (unsigned d = 0; d < 8; ++d)
    for (unsigned p = 0; p < 64; ++p) {
      const unsigned rotated = (p + 8 * d) % 64;  // quadword (p/8 + d) mod 8, same byte
      t[d][p] = static_cast<uint8_t>(Tau(rotated));
    }
  return t;
}

}  // namespace

alignas(64) constexpr std::array<std::array<uint64_t, 8>, 8> kLinearBlocks = MakeLinearBlocks();
alignas(64) constexpr std::array<std::array<uint8_t, 64>, 8> kTransposeRotateIndex =
    MakeTransposeRotateIndex();

alignas(64) constexpr uint64_t kRoundConstants[12][8] = {
    {0xdd806559f2a64507, 0x05767436cc744d23, 0xa2422a08a460d315, 0x4b7ce09192676901,
     0x714eb88d7585c4fc, 0x2f6a76432e45d016, 0xebcb2f81c0657c1f, 0xb1085bda1ecadae9},
    {0xe679047021b19bb7, 0x55dda21bd7cbcd56, 0x5cb561c2db0aa7ca, 0x9ab5176b12d69958,
     0x61d55e0f16b50131, 0xf3feea720a232b98, 0x4fe39d460f70b5d7, 0x6fa3b58aa99d2f1a},
    {0x991e96f50aba0ab2, 0xc2b6f443867adb31, 0xc1c93a376062db09, 0xd3e20fe490359eb1,
     0xf2ea7514b1297b7b, 0x06f15e5f529c1f8b, 0x0a39fc286a3d8435, 0xf574dcac2bce2fc7},
    {0x220cbebc84e3d12e, 0x3453eaa193e837f1, 0xd8b71333935203be, 0xa9d72c82ed03d675,
     0x9d721cad685e353f, 0x488e857e335c3c7d, 0xf948e1a05d71e4dd, 0xef1fdfb3e81566d2},
    {0x601758fd7c6cfe57, 0x7a56a27ea9ea63f5, 0xdfff00b723271a16, 0xbfcd1747253af5a3,
     0x359e35d7800fffbd, 0x7f151c1f1686104a, 0x9a3f410c6ca92363, 0x4bea6bacad474799},
    {0xfa68407a46647d6e, 0xbf71c57236904f35, 0x0af21f66c2bec6b6, 0xcffaa6b71c9ab7b4,
     0x187f9ab49af08ec6, 0x2d66c4f95142a46c, 0x6fa4c33b7a3039c0, 0xae4faeae1d3ad3d9},
    {0x8886564d3a14d493, 0x3517454ca23c4af3, 0x06476983284a0504, 0x0992abc52d822c37,
     0xd3473e33197a93c9, 0x399ec6c7e6bf87c9, 0x51ac86febf240954, 0xf4c70e16eeaac5ec},
    {0xa47f0dd4bf02e71e, 0x36acc2355951a8d9, 0x69d18d2bd1a5c42f, 0xf4892bcb929b0690,
     0x89b4443b4ddbc49a, 0x4eb7f8719c36de1e, 0x03e7aa020c6e4141, 0x9b1f5b424d93c9a7},
    {0x7261445183235adb, 0x0e38dc92cb1f2a60, 0x7b2b8a9aa6079c54, 0x800a440bdbb2ceb1,
     0x3cd955b7e00d0984, 0x3a7d3a1b25894224, 0x944c9ad8ec165fde, 0x378f5a541631229b},
    {0x74b4c7fb98459ced, 0x3698fad1153bb6c3, 0x7a1e6c303b7652f4, 0x9fe76702af69334b,
     0x1fffe18a1b336103, 0x8941e71cff8a78db, 0x382ae548b2e4f3f3, 0xabbedea680056f52},
    {0x6bcaa4cd81f32d1b, 0xdea2594ac06fd85d, 0xefbacd1d7d476e98, 0x8a1d71efea48b9ca,
     0x2001802114846679, 0xd8fa6bbbebab0761, 0x3002c6cd635afe94, 0x7bcd9ed0efc889fb},
    {0x48bc924af11bd720, 0xfaf417d5d9b21b99, 0xe71da4aa88e12852, 0x5d80ef9d1891cc86,
     0xf82012d430219f9b, 0xcda43c32bcdf1d77, 0xd21380b00449b17a, 0x378ee767f11631ba}};

}  // namespace vorn::streebog

namespace {

using vorn::streebog::kLpsTable;
using vorn::streebog::kRoundConstants;

inline uint64_t Load64(const uint8_t *p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  } else {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
}

inline void Store64(uint8_t *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Pins |x| to a register whose second byte x86-64 reads directly (rax, rbx, rcx or rdx) and hides
// its value from the optimiser, so that a word is taken apart by one chain of three 16-bit shifts
// with two byte reads per step. Left alone, GCC gives most bytes a copy and a shift of their own
// from the whole word, about a fifth more instructions per LPS on a path bound by their number.
__attribute__((always_inline)) inline void KeepInByteRegister(uint64_t &x) {
#if defined(__x86_64__) && defined(__GNUC__)
  __asm__("" : "+Q"(x));
#else
  (void)x;
#endif
}

// out = LPS(a XOR b); out must not overlap a or b. Each input word is walked byte by byte and
// scattered into all eight output words through its own table.
__attribute__((always_inline)) inline void XorLps(uint64_t *__restrict out,
                                                  const uint64_t *__restrict a,
                                                  const uint64_t *__restrict b) {
  uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0, r7 = 0;
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    uint64_t x = a[j] ^ b[j];
    const auto &t = kLpsTable[j];
    KeepInByteRegister(x);
    r0 ^= t[x & 0xff];
    r1 ^= t[(x >> 8) & 0xff];
    x >>= 16;
    KeepInByteRegister(x);
    r2 ^= t[x & 0xff];
    r3 ^= t[(x >> 8) & 0xff];
    x >>= 16;
    KeepInByteRegister(x);
    r4 ^= t[x & 0xff];
    r5 ^= t[(x >> 8) & 0xff];
    x >>= 16;
    KeepInByteRegister(x);
    r6 ^= t[x & 0xff];
    r7 ^= t[x >> 8];
  }
  out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3;
  out[4] = r4, out[5] = r5, out[6] = r6, out[7] = r7;
}

constexpr uint64_t kZero[8] = {};

// Adds |m| to the 512-bit |acc| modulo 2^512, carrying from the least significant word up.
inline void Add512(uint64_t acc[8], const uint64_t m[8]) {
  uint64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t a = acc[i] + m[i];
    const uint64_t c1 = a < m[i];
    const uint64_t s = a + carry;
    const uint64_t c2 = s < a;
    acc[i] = s;
    carry = c1 | c2;
  }
}

// Adds a small bit count to the 512-bit counter N modulo 2^512.
inline void AddBits(uint64_t n[8], uint64_t bits) {
  n[0] += bits;
  if (n[0] >= bits) return;
  for (int i = 1; i < 8; ++i)
    if (++n[i] != 0) return;
}

// The block step: h = g_N(h, m); N += bits; Sigma += m.
inline void BlockStep(vorn::streebog::CompressFn compress, GOSTR3411_2012_CTX *ctx,
                      const uint8_t *block, uint64_t bits) {
  uint64_t m[8];
  for (int i = 0; i < 8; ++i) m[i] = Load64(block + 8 * i);
  compress(ctx->h, ctx->N, m);
  AddBits(ctx->N, bits);
  Add512(ctx->Sigma, m);
}

// The block step over |blocks| complete blocks read straight from |data|, with the compression
// known at compile time and h, N and Sigma kept in locals that the input cannot alias.
template <vorn::streebog::CompressFn compress>
void FullBlocks(GOSTR3411_2012_CTX *ctx, const uint8_t *data, size_t blocks) {
  uint64_t h[8], n[8], sigma[8];
  std::memcpy(h, ctx->h, sizeof(h));
  std::memcpy(n, ctx->N, sizeof(n));
  std::memcpy(sigma, ctx->Sigma, sizeof(sigma));
  for (; blocks > 0; --blocks, data += 64) {
    uint64_t m[8];
    for (int i = 0; i < 8; ++i) m[i] = Load64(data + 8 * i);
    compress(h, n, m);
    AddBits(n, 512);
    Add512(sigma, m);
  }
  std::memcpy(ctx->h, h, sizeof(h));
  std::memcpy(ctx->N, n, sizeof(n));
  std::memcpy(ctx->Sigma, sigma, sizeof(sigma));
}

using FullBlocksFn = void (*)(GOSTR3411_2012_CTX *ctx, const uint8_t *data, size_t blocks);

bool ValidSize(uint32_t size) { return size == 32 || size == 64; }

}  // namespace

namespace vorn::streebog {

// E(K, m) runs twelve rounds; round i takes the state through LPS with key K_(i+1) while the
// next key K_(i+2) = LPS(K_(i+1) XOR C_(i+1)) is made. The two steps are independent, so the
// processor overlaps their table loads.
__attribute__((hot)) void CompressPortable(uint64_t h[8], const uint64_t n[8],
                                           const uint64_t m[8]) {
  uint64_t k[8], s[8], k2[8], s2[8];
  XorLps(k, h, n);
  XorLps(s, m, k);
  for (int r = 0; r < 12; r += 2) {
    XorLps(k2, k, kRoundConstants[r]);
    XorLps(s2, s, k2);
    XorLps(k, k2, kRoundConstants[r + 1]);
    if (r + 2 < 12) {
      XorLps(s, s2, k);
    } else {
      for (int i = 0; i < 8; ++i) h[i] ^= s2[i] ^ k[i] ^ m[i];
    }
  }
}

CompressFn ActiveCompress() {
  static const CompressFn chosen = GfniUsable() ? CompressGfni : CompressPortable;
  return chosen;
}

}  // namespace vorn::streebog

namespace {

// The block loop of the compression ActiveCompress() chose.
FullBlocksFn ActiveFullBlocks() {
  using vorn::streebog::CompressGfni;
  using vorn::streebog::CompressPortable;
  static const FullBlocksFn chosen = vorn::streebog::ActiveCompress() == CompressGfni
                                         ? FullBlocks<CompressGfni>
                                         : FullBlocks<CompressPortable>;
  return chosen;
}

}  // namespace

namespace {

// buffer_len of a finished context: Update and Final refuse it until the next Init.
constexpr uint32_t kFinishedMark = 0xFFFFFFFFu;

}  // namespace

extern "C" {

int32_t GOSTR3411_2012_Init(GOSTR3411_2012_CTX *ctx, uint32_t digest_size) {
  if (ctx == nullptr) {
    STREEBOG_LOG("NULL context pointer\n");
    return -1;
  }
  if (!ValidSize(digest_size)) {
    STREEBOG_LOG("Illegal digest size %d\n", static_cast<int>(digest_size));
    return -1;
  }
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->digest_size = digest_size;
  if (digest_size == 32) std::memset(ctx->h, 0x01, sizeof(ctx->h));
  return 0;
}

int32_t GOSTR3411_2012_256_Init(GOSTR3411_2012_CTX *ctx) { return GOSTR3411_2012_Init(ctx, 32); }

int32_t GOSTR3411_2012_512_Init(GOSTR3411_2012_CTX *ctx) { return GOSTR3411_2012_Init(ctx, 64); }

int32_t GOSTR3411_2012_Update(GOSTR3411_2012_CTX *ctx, const uint8_t *data, uint32_t data_len) {
  if (ctx == nullptr) {
    STREEBOG_LOG("NULL context pointer\n");
    return -1;
  }
  if (ctx->buffer_len == kFinishedMark) {
    STREEBOG_LOG("Context already finished\n");
    return -1;
  }
  if (data_len == 0) return 0;
  if (data == nullptr) {
    STREEBOG_LOG("NULL data pointer for data_len > 0\n");
    return -1;
  }
  // A count outside 0..63 can only come from a context that was never initialised or was
  // overwritten; refuse it rather than write past the buffer.
  if (ctx->buffer_len >= sizeof(ctx->buffer)) {
    STREEBOG_LOG("Corrupted context: buffer length %u\n", ctx->buffer_len);
    return -1;
  }
  size_t len = data_len;
  if (ctx->buffer_len + len < 64) {
    std::memcpy(ctx->buffer + ctx->buffer_len, data, len);
    ctx->buffer_len += static_cast<uint32_t>(len);
    return 0;
  }
  const FullBlocksFn full_blocks = ActiveFullBlocks();
  if (ctx->buffer_len > 0) {
    const size_t fill = 64 - ctx->buffer_len;
    std::memcpy(ctx->buffer + ctx->buffer_len, data, fill);
    full_blocks(ctx, ctx->buffer, 1);
    data += fill;
    len -= fill;
  }
  // Complete blocks are compressed straight from the caller's data; the result is the same as
  // passing each through the buffer.
  const size_t blocks = len / 64;
  if (blocks > 0) full_blocks(ctx, data, blocks);
  data += 64 * blocks;
  len -= 64 * blocks;
  std::memcpy(ctx->buffer, data, len);
  ctx->buffer_len = static_cast<uint32_t>(len);
  return 0;
}

int32_t GOSTR3411_2012_Final(GOSTR3411_2012_CTX *ctx, uint8_t *digest) {
  if (ctx == nullptr) {
    STREEBOG_LOG("NULL context pointer\n");
    return -1;
  }
  if (digest == nullptr) {
    STREEBOG_LOG("NULL digest pointer\n");
    return -1;
  }
  if (ctx->buffer_len == kFinishedMark) {
    STREEBOG_LOG("Context already finished\n");
    return -1;
  }
  // Same guard as Update, and the size decides how many bytes are written.
  if (ctx->buffer_len >= sizeof(ctx->buffer)) {
    STREEBOG_LOG("Corrupted context: buffer length %u\n", ctx->buffer_len);
    return -1;
  }
  if (!ValidSize(ctx->digest_size)) {
    STREEBOG_LOG("Illegal digest size in context: %d\n", static_cast<int>(ctx->digest_size));
    return -1;
  }
  const uint32_t used = ctx->buffer_len;
  ctx->buffer[used] = 0x01;
  std::memset(ctx->buffer + used + 1, 0, sizeof(ctx->buffer) - used - 1);
  const vorn::streebog::CompressFn compress = vorn::streebog::ActiveCompress();
  BlockStep(compress, ctx, ctx->buffer, 8 * uint64_t{used});
  compress(ctx->h, kZero, ctx->N);
  compress(ctx->h, kZero, ctx->Sigma);

  if (ctx->digest_size == 64) {
    for (int i = 0; i < 8; ++i) Store64(digest + 8 * i, ctx->h[i]);
  } else {
    for (int i = 4; i < 8; ++i) Store64(digest + 8 * (i - 4), ctx->h[i]);
  }
  ctx->buffer_len = kFinishedMark;
  return 0;
}

int32_t GOSTR3411_2012_256_Update(GOSTR3411_2012_CTX *ctx, const uint8_t *data, uint32_t data_len) {
  if (ctx == nullptr) {
    STREEBOG_LOG("NULL context pointer\n");
    return -1;
  }
  if (ctx->digest_size != 32) {
    STREEBOG_LOG("Illegal digest size in context: %d\n", static_cast<int>(ctx->digest_size));
    return -2;
  }
  return GOSTR3411_2012_Update(ctx, data, data_len);
}

int32_t GOSTR3411_2012_512_Update(GOSTR3411_2012_CTX *ctx, const uint8_t *data, uint32_t data_len) {
  if (ctx == nullptr) {
    STREEBOG_LOG("NULL context pointer\n");
    return -1;
  }
  if (ctx->digest_size != 64) {
    STREEBOG_LOG("Illegal digest size in context: %d\n", static_cast<int>(ctx->digest_size));
    return -2;
  }
  return GOSTR3411_2012_Update(ctx, data, data_len);
}

int32_t GOSTR3411_2012_256_Final(GOSTR3411_2012_CTX *ctx, uint8_t *digest) {
  if (ctx == nullptr) {
    STREEBOG_LOG("NULL context pointer\n");
    return -1;
  }
  if (ctx->digest_size != 32) {
    STREEBOG_LOG("Illegal digest size in context: %d\n", static_cast<int>(ctx->digest_size));
    return -2;
  }
  return GOSTR3411_2012_Final(ctx, digest);
}

int32_t GOSTR3411_2012_512_Final(GOSTR3411_2012_CTX *ctx, uint8_t *digest) {
  if (ctx == nullptr) {
    STREEBOG_LOG("NULL context pointer\n");
    return -1;
  }
  if (ctx->digest_size != 64) {
    STREEBOG_LOG("Illegal digest size in context: %d\n", static_cast<int>(ctx->digest_size));
    return -2;
  }
  return GOSTR3411_2012_Final(ctx, digest);
}

int32_t GOSTR3411_2012_Transform(uint32_t digest_size, const uint8_t *data, uint32_t data_len,
                                 uint8_t *digest) {
  if (!ValidSize(digest_size)) {
    STREEBOG_LOG("Invalid digest size %d\n", static_cast<int>(digest_size));
    return -1;
  }
  if (data_len > 0 && data == nullptr) {
    STREEBOG_LOG("NULL data pointer for data_len > 0\n");
    return -1;
  }
  if (digest == nullptr) {
    STREEBOG_LOG("NULL digest pointer\n");
    return -1;
  }
  GOSTR3411_2012_CTX ctx;
  int32_t rc = GOSTR3411_2012_Init(&ctx, digest_size);
  if (rc != 0) {
    STREEBOG_LOG("GOSTR3411_2012_Init failed: 0x%x\n", static_cast<unsigned>(rc));
  } else if ((rc = GOSTR3411_2012_Update(&ctx, data, data_len)) != 0) {
    STREEBOG_LOG("GOSTR3411_2012_Update failed: 0x%x\n", static_cast<unsigned>(rc));
  } else if ((rc = GOSTR3411_2012_Final(&ctx, digest)) != 0) {
    STREEBOG_LOG("GOSTR3411_2012_Final failed: 0x%x\n", static_cast<unsigned>(rc));
  }
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return rc;
}

int32_t GOSTR3411_2012_256_Transform(const uint8_t *data, uint32_t data_len, uint8_t *digest) {
  return GOSTR3411_2012_Transform(32, data, data_len, digest);
}

int32_t GOSTR3411_2012_512_Transform(const uint8_t *data, uint32_t data_len, uint8_t *digest) {
  return GOSTR3411_2012_Transform(64, data, data_len, digest);
}

}  // extern "C"
