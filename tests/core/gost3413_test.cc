// GOST R 34.13-2015 modes, MAC, padding and self-tests of both ciphers: the examples of the
// standard's Appendix A, split invariance, status codes and the self-test failure path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "core/gost3412.h"
#include "core/gost3412_internal.h"
#include "core/gost3413.h"
#include "core/gost3413_internal.h"
#include "core/mcclog.h"
#include "tests/core/vector_file.h"

namespace {

using vectors::Bytes;
using vectors::FromHex;
using vectors::ToHex;

// A mode context of either cipher behind one shape: init(direction, key, s, iv, m) and update.
struct Mode {
  // Matches the Section names in the modes vector file, and it is the key that Find looks up.
  std::string name;
  // Block length in bytes: 16 for Kuznyechik and 8 for Magma.
  uint32_t n;
  // Type-erased init taking (context, direction, key, s, iv, m). Modes that take no s, iv or m
  // ignore those arguments.
  std::function<int32_t(void *, uint8_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t)>
      init;
  std::function<int32_t(void *, const uint8_t *, uint8_t *, uint32_t)> update;
  // sizeof the concrete context, so Ctx can allocate a buffer big enough to hold it.
  size_t size;
};

// Wraps typed init and update functions in lambdas that cast the void pointer back to Ctx*.
// Callers must pass a buffer of at least sizeof(Ctx) bytes.
template <class Ctx>
Mode Make(
    const std::string &name, uint32_t n,
    std::function<int32_t(Ctx *, uint8_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t)>
        init,
    int32_t (*update)(Ctx *, const uint8_t *, uint8_t *, uint32_t)) {
  return {name, n,
          [init](void *c, uint8_t d, const uint8_t *k, uint32_t s, const uint8_t *iv, uint32_t m) {
            return init(static_cast<Ctx *>(c), d, k, s, iv, m);
          },
          [update](void *c, const uint8_t *in, uint8_t *out, uint32_t len) {
            return update(static_cast<Ctx *>(c), in, out, len);
          },
          sizeof(Ctx)};
}

// Ten entries, five modes for each cipher. Each init lambda drops the arguments its mode lacks:
// ECB ignores s, iv and m, CBC ignores s, and CTR ignores m.
std::vector<Mode> Modes() {
  using u8 = uint8_t;
  using cu8 = const uint8_t;
  return {
      Make<MccKuznyechikEcbCtx>(
          "kuznyechik ecb", 16,
          [](MccKuznyechikEcbCtx *c, u8 d, cu8 *k, uint32_t, cu8 *, uint32_t) {
            return mcc_kuznyechik_ecb_init(c, d, k);
          },
          mcc_kuznyechik_ecb_update),
      Make<MccKuznyechikCbcCtx>(
          "kuznyechik cbc", 16,
          [](MccKuznyechikCbcCtx *c, u8 d, cu8 *k, uint32_t, cu8 *iv, uint32_t m) {
            return mcc_kuznyechik_cbc_init(c, d, k, iv, m);
          },
          mcc_kuznyechik_cbc_update),
      Make<MccKuznyechikCtrCtx>(
          "kuznyechik ctr", 16,
          [](MccKuznyechikCtrCtx *c, u8 d, cu8 *k, uint32_t s, cu8 *iv, uint32_t) {
            return mcc_kuznyechik_ctr_init(c, d, k, s, iv);
          },
          mcc_kuznyechik_ctr_update),
      Make<MccKuznyechikOfbCtx>(
          "kuznyechik ofb", 16,
          [](MccKuznyechikOfbCtx *c, u8 d, cu8 *k, uint32_t s, cu8 *iv, uint32_t m) {
            return mcc_kuznyechik_ofb_init(c, d, k, s, iv, m);
          },
          mcc_kuznyechik_ofb_update),
      Make<MccKuznyechikCfbCtx>(
          "kuznyechik cfb", 16,
          [](MccKuznyechikCfbCtx *c, u8 d, cu8 *k, uint32_t s, cu8 *iv, uint32_t m) {
            return mcc_kuznyechik_cfb_init(c, d, k, s, iv, m);
          },
          mcc_kuznyechik_cfb_update),
      Make<MccMagmaEcbCtx>(
          "magma ecb", 8,
          [](MccMagmaEcbCtx *c, u8 d, cu8 *k, uint32_t, cu8 *, uint32_t) {
            return mcc_magma_ecb_init(c, d, k);
          },
          mcc_magma_ecb_update),
      Make<MccMagmaCbcCtx>(
          "magma cbc", 8,
          [](MccMagmaCbcCtx *c, u8 d, cu8 *k, uint32_t, cu8 *iv, uint32_t m) {
            return mcc_magma_cbc_init(c, d, k, iv, m);
          },
          mcc_magma_cbc_update),
      Make<MccMagmaCtrCtx>(
          "magma ctr", 8,
          [](MccMagmaCtrCtx *c, u8 d, cu8 *k, uint32_t s, cu8 *iv, uint32_t) {
            return mcc_magma_ctr_init(c, d, k, s, iv);
          },
          mcc_magma_ctr_update),
      Make<MccMagmaOfbCtx>(
          "magma ofb", 8,
          [](MccMagmaOfbCtx *c, u8 d, cu8 *k, uint32_t s, cu8 *iv, uint32_t m) {
            return mcc_magma_ofb_init(c, d, k, s, iv, m);
          },
          mcc_magma_ofb_update),
      Make<MccMagmaCfbCtx>(
          "magma cfb", 8,
          [](MccMagmaCfbCtx *c, u8 d, cu8 *k, uint32_t s, cu8 *iv, uint32_t m) {
            return mcc_magma_cfb_init(c, d, k, s, iv, m);
          },
          mcc_magma_cfb_update),
  };
}

// Builds the mode list once in a function-local static and searches it linearly by name. An
// unknown name throws std::runtime_error carrying that name, which fails the calling test.
const Mode &Find(const std::string &name) {
  static const std::vector<Mode> modes = Modes();
  for (const auto &m : modes)
    if (m.name == name) return m;
  throw std::runtime_error(name);
}

// Owns a zero-filled byte buffer of a context's size. UpdateStatuses relies on that zero fill for
// its never-initialised case.
struct Ctx {
  explicit Ctx(size_t size) : bytes(size) {}
  void *get() { return bytes.data(); }
  std::vector<uint8_t> bytes;
};

// Initialises a fresh context, then feeds consecutive pieces of in to matching offsets of out. The
// pieces must sum to in.size(); for example {1, 7, 92} over 100 bytes starts updates at offsets 0,
// 1 and 8.
Bytes Crypt(const Mode &mode, uint8_t direction, const Bytes &key, uint32_t s, const Bytes &iv,
            uint32_t m, const Bytes &in, const std::vector<uint32_t> &pieces) {
  Ctx ctx(mode.size);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions returning
  // void and this helper returns the output.
  EXPECT_EQ(mode.init(ctx.get(), direction, key.data(), s, iv.data(), m), 0) << mode.name;
  Bytes out(in.size());
  size_t at = 0;
  for (uint32_t p : pieces) {
    EXPECT_EQ(mode.update(ctx.get(), in.data() + at, out.data() + at, p), 0) << mode.name;
    at += p;
  }
  // Catches piece lists that do not cover the whole input.
  EXPECT_EQ(at, in.size());
  return out;
}

// The ten examples of Appendix A, both directions; m is the IV length for CBC, OFB and CFB.
TEST(Gost3413, StandardExamples) {
  int seen = 0;
  for (const auto &r : vectors::Read("gost-r-34.13-2015-modes.vec")) {
    // Skips records without a Section and the MAC sections, which MacExamplesAndSubkeys handles.
    if (!r.count("Section") || r.at("Section").find("mac") != std::string::npos) continue;
    const Mode &mode = Find(r.at("Section"));
    Bytes key = FromHex(r.at("key")), pt = FromHex(r.at("pt")), ct = FromHex(r.at("ct"));
    // Records without an iv, the ECB ones, get 32 zero bytes. m is then the IV length, which ECB
    // ignores.
    Bytes iv = r.count("iv") ? FromHex(r.at("iv")) : Bytes(32);
    const uint32_t m = static_cast<uint32_t>(iv.size());
    const uint32_t len = static_cast<uint32_t>(pt.size());
    // s = n selects full-block segments. Direction 1 must turn pt into ct, and direction 0 must
    // turn ct back into pt.
    EXPECT_EQ(ToHex(Crypt(mode, 1, key, mode.n, iv, m, pt, {len})), ToHex(ct)) << mode.name;
    EXPECT_EQ(ToHex(Crypt(mode, 0, key, mode.n, iv, m, ct, {len})), ToHex(pt)) << mode.name;
    ++seen;
  }
  // Exactly ten non-MAC sections are expected, so adding or dropping a section of the file fails
  // here.
  EXPECT_EQ(seen, 10);
}

TEST(Gost3413, MacExamplesAndSubkeys) {
  int seen = 0;
  for (const auto &r : vectors::Read("gost-r-34.13-2015-modes.vec")) {
    if (!r.count("Section") || r.at("Section").find("mac") == std::string::npos) continue;
    Bytes key = FromHex(r.at("key")), pt = FromHex(r.at("pt"));
    const std::string mac = r.at("mac");
    const uint32_t len = static_cast<uint32_t>(pt.size());
    uint8_t out[16];
    // The MAC is 8 bytes for Kuznyechik and 4 for Magma. The subkeys k1 and k2 are read from the
    // context right after init, before any data is fed.
    if (r.at("Section") == "kuznyechik mac") {
      MccKuznyechikMacCtx ctx;
      ASSERT_EQ(mcc_kuznyechik_mac_init(&ctx, key.data(), 8), 0);
      EXPECT_EQ(ToHex(ctx.k1, 16), r.at("k1"));
      EXPECT_EQ(ToHex(ctx.k2, 16), r.at("k2"));
      ASSERT_EQ(mcc_kuznyechik_mac_update(&ctx, pt.data(), len), 0);
      ASSERT_EQ(mcc_kuznyechik_mac_final(&ctx, out), 0);
      EXPECT_EQ(ToHex(out, 8), mac);
      // The one-shot call must give the same MAC as init, update and final.
      ASSERT_EQ(mcc_kuznyechik_mac(key.data(), 8, pt.data(), len, out), 0);
      EXPECT_EQ(ToHex(out, 8), mac);
    } else {
      MccMagmaMacCtx ctx;
      ASSERT_EQ(mcc_magma_mac_init(&ctx, key.data(), 4), 0);
      EXPECT_EQ(ToHex(ctx.k1, 8), r.at("k1"));
      EXPECT_EQ(ToHex(ctx.k2, 8), r.at("k2"));
      ASSERT_EQ(mcc_magma_mac_update(&ctx, pt.data(), len), 0);
      ASSERT_EQ(mcc_magma_mac_final(&ctx, out), 0);
      EXPECT_EQ(ToHex(out, 4), mac);
      ASSERT_EQ(mcc_magma_mac(key.data(), 4, pt.data(), len, out), 0);
      EXPECT_EQ(ToHex(out, 4), mac);
    }
    ++seen;
  }
  // One MAC example per cipher.
  EXPECT_EQ(seen, 2);
}

// Same seed, same bytes, which keeps keys, IVs and data reproducible. Each byte is the low 8 bits
// of one 32-bit draw.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Every mode gives the same output however the data is split (whole blocks for ECB and CBC),
// in both directions, with whole and with partial segments.
TEST(Gost3413, SplitInvariance) {
  // 64 IV bytes cover the largest m used here, 3n = 48 for Kuznyechik.
  const Bytes key = Random(32, 1), iv = Random(64, 2);
  for (const auto &mode : Modes()) {
    // ECB and CBC take whole blocks only, so for them the input and every split stay multiples of
    // n and only s = n is tried.
    const bool blocks =
        mode.name.find("ecb") != std::string::npos || mode.name.find("cbc") != std::string::npos;
    const uint32_t n = mode.n;
    // s = 5 gives partial segments for the stream modes.
    for (uint32_t s : {n, 5u}) {
      if (blocks && s != n) continue;
      for (uint32_t m : {2 * n, 3 * n}) {
        // Block modes get 12n bytes (192 or 96), and the other modes get 100 bytes, which is not a
        // whole number of blocks.
        const Bytes in = Random(blocks ? 12 * n : 100, 3);
        const uint32_t len = static_cast<uint32_t>(in.size());
        std::vector<std::vector<uint32_t>> splits;
        if (blocks)
          splits = {{len}, {n, n, len - 2 * n}, {5 * n, 7 * n}, std::vector<uint32_t>(12, n)};
        else
          splits = {{len},
                    {1, 7, 92},
                    {92, 7, 1},
                    std::vector<uint32_t>(100, 1),
                    {n, n + 1, 100 - 2 * n - 1}};
        for (uint8_t dir : {1, 0}) {
          // One whole update gives the reference that every split must reproduce.
          const Bytes whole = Crypt(mode, dir, key, s, iv, m, in, {len});
          for (const auto &split : splits)
            EXPECT_EQ(ToHex(Crypt(mode, dir, key, s, iv, m, in, split)), ToHex(whole))
                << mode.name << " s=" << s << " m=" << m << " dir=" << int(dir);
        }
      }
    }
  }
}

// CBC carries its register: two one-block updates chain exactly like one two-block update, so a
// caller that feeds the data in pieces gets the same ciphertext and can decrypt it.
TEST(Gost3413, CbcChainsAcrossUpdates) {
  const Bytes key = Random(32, 4), iv = Random(32, 5);
  for (const char *name : {"kuznyechik cbc", "magma cbc"}) {
    const Mode &mode = Find(name);
    const Bytes in = Random(2 * mode.n, 6);
    // CBC ignores s. m = 2n gives a two-block register, initialised from the first 2n IV bytes.
    const Bytes once = Crypt(mode, 1, key, 0, iv, 2 * mode.n, in, {2 * mode.n});
    const Bytes twice = Crypt(mode, 1, key, 0, iv, 2 * mode.n, in, {mode.n, mode.n});
    EXPECT_EQ(ToHex(once), ToHex(twice)) << name;
    // The second block is not the first block's encryption under the IV again.
    const Bytes second_alone =
        Crypt(mode, 1, key, 0, iv, 2 * mode.n, Bytes(in.begin() + mode.n, in.end()), {mode.n});
    EXPECT_NE(ToHex(Bytes(twice.begin() + mode.n, twice.end())), ToHex(second_alone)) << name;
    // Decryption in the same two pieces must give back the original input.
    EXPECT_EQ(ToHex(Crypt(mode, 0, key, 0, iv, 2 * mode.n, twice, {mode.n, mode.n})), ToHex(in));
  }
}

// One block encrypted under a 32-byte key, by each cipher's own block function.
Bytes KuznyechikBlock(const Bytes &key, const uint8_t *block) {
  // Return codes are ignored, since the key and buffers are always valid here.
  uint8_t rk[160];
  Bytes out(16);
  ExpandEncryptKey_K(key.data(), rk);
  Encrypt_K(block, out.data(), rk);
  return out;
}

Bytes MagmaBlock(const Bytes &key, const uint8_t *block) {
  uint32_t w[8];
  // Magma takes its key as eight big-endian words, with key bytes 0..3 forming w[0].
  for (int i = 0; i < 8; ++i)
    w[i] = uint32_t(key[4 * i]) << 24 | key[4 * i + 1] << 16 | key[4 * i + 2] << 8 | key[4 * i + 3];
  Bytes out(8);
  Encrypt_M(block, out.data(), w);
  return out;
}

// The counter mode of one cipher with its counter open to the test: init (encryption, s = n,
// |iv|), the counter set to |start|, then |in| in updates of |piece| bytes; the output and the
// counter after it.
struct CounterMode {
  // Label shown in traces and failure messages.
  const char *name;
  uint32_t n;
  // Runs the mode with its counter forced to start, filling out and after.
  std::function<void(const Bytes &key, const uint8_t *iv, const Bytes &start, const Bytes &in,
                     uint32_t piece, Bytes *out, Bytes *after)>
      run;
  // The cipher's single-block encryption, used to rebuild the expected keystream.
  std::function<Bytes(const Bytes &key, const uint8_t *block)> encrypt;
};

// After init the counter field is overwritten with the first n bytes of start, so the test can
// place the counter just below a wrap. in.size() must be a multiple of piece, because the loop
// never shortens the last update.
template <class Ctx>
void RunCounter(int32_t (*init)(Ctx *, uint8_t, const uint8_t *, uint32_t, const uint8_t *),
                int32_t (*update)(Ctx *, const uint8_t *, uint8_t *, uint32_t), uint32_t n,
                const Bytes &key, const uint8_t *iv, const Bytes &start, const Bytes &in,
                uint32_t piece, Bytes *out, Bytes *after) {
  Ctx ctx;
  // ASSERT here only returns from this void helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_EQ(init(&ctx, 1, key.data(), n, iv), 0);
  std::memcpy(ctx.counter, start.data(), n);
  out->assign(in.size(), 0);
  for (size_t at = 0; at < in.size(); at += piece)
    ASSERT_EQ(update(&ctx, in.data() + at, out->data() + at, piece), 0);
  after->assign(ctx.counter, ctx.counter + n);
}

// std::bind fixes init, update and n, and placeholders _1.._7 forward key, iv, start, in, piece,
// out and after in that order.
std::vector<CounterMode> CounterModes() {
  using namespace std::placeholders;
  return {
      {"kuznyechik", 16,
       std::bind(RunCounter<MccKuznyechikCtrCtx>, mcc_kuznyechik_ctr_init,
                 mcc_kuznyechik_ctr_update, 16, _1, _2, _3, _4, _5, _6, _7),
       KuznyechikBlock},
      {"magma", 8,
       std::bind(RunCounter<MccMagmaCtrCtx>, mcc_magma_ctr_init, mcc_magma_ctr_update, 8, _1, _2,
                 _3, _4, _5, _6, _7),
       MagmaBlock},
  };
}

// c + 1 modulo 2^(8n), big-endian.
void Increment(Bytes &c) {
  // Walks from the last byte backwards, incrementing each byte and stopping at the first one that
  // did not wrap to zero. For example 00 ff ff becomes 01 00 00, and ff ff becomes 00 00.
  for (size_t i = c.size(); i-- > 0;)
    if (++c[i] != 0) break;
}

// The counter wraps from all 0xff bytes to zero, on the bulk path and block by block.
TEST(Gost3413, CounterWraps) {
  const Bytes key = Random(32, 7);
  for (const CounterMode &mode : CounterModes()) {
    SCOPED_TRACE(mode.name);
    const uint32_t n = mode.n;
    // 3n pushes all three blocks through one update, and n gives one block per update.
    for (uint32_t piece : {3 * n, n}) {
      Bytes start(n, 0xFF), out, after;
      // The counter starts at ff..fe, so the three blocks use ff..fe, ff..ff and 00..00, and the
      // counter ends at 00..01.
      start[n - 1] = 0xFE;
      // The IV's value has no effect on the result, because the counter is overwritten after init.
      const Bytes iv(n / 2, 0), zero(3 * n, 0);
      // A zero plaintext makes the output the keystream itself, the encryption of each counter
      // value.
      ASSERT_NO_FATAL_FAILURE(mode.run(key, iv.data(), start, zero, piece, &out, &after));
      Bytes c = start;
      for (uint32_t b = 0; b < 3; ++b) {
        EXPECT_EQ(ToHex(out.data() + n * b, n), ToHex(mode.encrypt(key, c.data())))
            << "block " << b << " piece " << piece;
        Increment(c);
      }
      // 2n-1 zeros followed by "1", the counter 00..01 after three increments.
      EXPECT_EQ(ToHex(after), std::string(2 * n - 1, '0') + "1");
    }
  }
}

// The processor-specific counter code of both ciphers (where the processor has it) and the
// portable code agree, over a counter carry and whatever the update boundaries.
TEST(Gost3413, VectorAndPortableCounterAgree) {
  // 16*67+5 = 1077 bytes, which leaves a partial final block for both ciphers.
  const Bytes key = Random(32, 8), in = Random(16 * 67 + 5, 10);
  const uint32_t len = static_cast<uint32_t>(in.size());
  const struct {
    const char *mode;
    const char *iv;
    uint32_t first;  // the first update of the split run; then 40 blocks, then the rest
  } cases[] = {
      {"kuznyechik ctr", "fffffffffffffffe", 33},
      {"magma ctr", "fffffffe", 13},
  };
  // The returned setting is restored at the end, so later tests run with the setting they started
  // with.
  const bool was = vorn::gost3412::use_vector_ciphers(true);
  for (const auto &c : cases) {
    const Mode &mode = Find(c.mode);
    const Bytes iv = FromHex(c.iv);
    // The split run is first, 40 blocks, then the rest: 33, 640, 404 for Kuznyechik and 13, 320,
    // 744 for Magma.
    const uint32_t n = mode.n, middle = 40 * n;
    vorn::gost3412::use_vector_ciphers(true);
    // m = 0 because CTR ignores it.
    const Bytes fast = Crypt(mode, 1, key, n, iv, 0, in, {len});
    const Bytes fast_split =
        Crypt(mode, 1, key, n, iv, 0, in, {c.first, middle, len - c.first - middle});
    vorn::gost3412::use_vector_ciphers(false);
    // The portable code is the reference for both the whole run and the split run.
    const Bytes portable = Crypt(mode, 1, key, n, iv, 0, in, {len});
    EXPECT_EQ(ToHex(fast), ToHex(portable)) << c.mode;
    EXPECT_EQ(ToHex(fast_split), ToHex(portable)) << c.mode;
  }
  vorn::gost3412::use_vector_ciphers(was);
}

// The vector code carries through the whole counter and wraps it, for both ciphers.
TEST(Gost3413, VectorCounterCarries) {
  const Bytes key = Random(32, 9);
  const bool was = vorn::gost3412::use_vector_ciphers(true);
  for (const CounterMode &mode : CounterModes()) {
    const uint32_t n = mode.n;
    Bytes start(n, 0xFF), out, after;
    // The counter starts at ff..f0, so block 15 uses all ones, block 16 uses zero, and blocks 16
    // to 63 count 0 through 47.
    start[n - 1] = 0xF0;
    const Bytes zero(64 * n, 0);
    // The key bytes serve only as a readable IV, since the counter is overwritten. The 64 blocks
    // go through one update, so the bulk path runs.
    ASSERT_NO_FATAL_FAILURE(mode.run(key, key.data(), start, zero, 64 * n, &out, &after));
    Bytes c = start;
    for (uint32_t b = 0; b < 64; ++b) {
      // ASSERT stops at the first wrong block instead of reporting every block after it.
      ASSERT_EQ(ToHex(out.data() + n * b, n), ToHex(mode.encrypt(key, c.data())))
          << "n " << n << " block " << b;
      Increment(c);
    }
  }
  vorn::gost3412::use_vector_ciphers(was);
}

struct InitCase {
  const char *mode;
  uint32_t s, m;
  int32_t expected;
};

TEST(Gost3413, InitParameterRanges) {
  // For Kuznyechik CBC, m = 16 and m = 256 are accepted, 0, 8 and 272 return -4, and 24, which is
  // not a multiple of 16, returns -6. For CTR, s from 1 to n is accepted and 0 or n+1 is refused.
  const InitCase cases[] = {
      {"kuznyechik cbc", 0, 0, -4},  {"kuznyechik cbc", 0, 272, -4},
      {"kuznyechik cbc", 0, 24, -6}, {"kuznyechik cbc", 0, 8, -4},
      {"kuznyechik cbc", 0, 16, 0},  {"kuznyechik cbc", 0, 256, 0},
      {"magma cbc", 0, 136, -4},     {"magma cbc", 0, 12, -6},
      {"magma cbc", 0, 128, 0},      {"magma cbc", 0, 8, 0},
      {"kuznyechik ctr", 0, 0, -4},  {"kuznyechik ctr", 17, 0, -4},
      {"kuznyechik ctr", 1, 0, 0},   {"kuznyechik ctr", 16, 0, 0},
      {"magma ctr", 9, 0, -4},       {"magma ctr", 8, 0, 0},
      {"kuznyechik ofb", 16, 8, -6}, {"kuznyechik cfb", 16, 8, -6},
      {"kuznyechik ofb", 0, 32, -4}, {"kuznyechik cfb", 17, 32, -4},
      {"kuznyechik ofb", 16, 0, -4}, {"kuznyechik ofb", 16, 272, -4},
      {"kuznyechik cfb", 5, 256, 0}, {"magma ofb", 8, 4, -6},
      {"magma cfb", 8, 136, -4},     {"magma cfb", 3, 24, 0},
  };
  // 256 IV bytes cover the largest m that the table accepts.
  const Bytes key = Random(32, 1), iv = Random(256, 2);
  for (const auto &c : cases) {
    const Mode &mode = Find(c.mode);
    Ctx ctx(mode.size);
    // The 0x5A fill lets the check below see any byte a refused init wrote.
    std::memset(ctx.get(), 0x5A, mode.size);
    EXPECT_EQ(mode.init(ctx.get(), 1, key.data(), c.s, iv.data(), c.m), c.expected)
        << c.mode << " s=" << c.s << " m=" << c.m;
    if (c.expected != 0) {  // a refused init leaves the context untouched
      for (uint8_t b : ctx.bytes) ASSERT_EQ(b, 0x5A) << c.mode;
    }
  }
  // Null pointers.
  for (const auto &mode : Modes()) {
    Ctx ctx(mode.size);
    const uint32_t m = 2 * mode.n;
    EXPECT_EQ(mode.init(nullptr, 1, key.data(), mode.n, iv.data(), m), -1) << mode.name;
    EXPECT_EQ(mode.init(ctx.get(), 1, nullptr, mode.n, iv.data(), m), -1) << mode.name;
    // ECB takes no IV, so a null IV is checked only for the other modes.
    if (mode.name.find("ecb") == std::string::npos) {
      EXPECT_EQ(mode.init(ctx.get(), 1, key.data(), mode.n, nullptr, m), -1) << mode.name;
    }
  }
}

TEST(Gost3413, UpdateStatuses) {
  const Bytes key = Random(32, 1), iv = Random(64, 2);
  for (const auto &mode : Modes()) {
    const bool blocks =
        mode.name.find("ecb") != std::string::npos || mode.name.find("cbc") != std::string::npos;
    Ctx ctx(mode.size);
    uint8_t in[32] = {}, out[32];
    std::memset(out, 0x77, sizeof out);
    EXPECT_EQ(mode.update(nullptr, in, out, 16), -1) << mode.name;
    // A fresh Ctx is all zeros, and an update on it returns -152 without running.
    EXPECT_EQ(mode.update(ctx.get(), in, out, 16), -152) << mode.name;  // zeroed, never initialised
    ASSERT_EQ(mode.init(ctx.get(), 1, key.data(), mode.n, iv.data(), 2 * mode.n), 0);
    EXPECT_EQ(mode.update(ctx.get(), nullptr, out, 16), -1) << mode.name;
    EXPECT_EQ(mode.update(ctx.get(), in, nullptr, 16), -1) << mode.name;
    // A zero length returns -4 in every mode.
    EXPECT_EQ(mode.update(ctx.get(), in, out, 0), -4) << mode.name;
    // n+1 bytes is not a whole block, so ECB and CBC refuse it with -6 while the stream modes
    // accept it. The 0x77 fill then shows that the block modes wrote nothing.
    EXPECT_EQ(mode.update(ctx.get(), in, out, mode.n + 1), blocks ? -6 : 0) << mode.name;
    if (blocks) {
      for (uint8_t b : out) EXPECT_EQ(b, 0x77) << mode.name;
    }
  }
}

// Every init refuses with -14 when its self-test fails, and leaves the context as it was.
TEST(Gost3413, SelfTestFailure) {
  const Bytes key = Random(32, 1), iv = Random(64, 2);
  // Returns the previous setting, which is restored before the final MAC call.
  const bool was = vorn::gost3413::break_self_tests(true);
  for (const auto &mode : Modes()) {
    Ctx ctx(mode.size);
    std::memset(ctx.get(), 0x3C, mode.size);
    EXPECT_EQ(mode.init(ctx.get(), 1, key.data(), mode.n, iv.data(), 2 * mode.n), -14) << mode.name;
    // ASSERT stops at the first byte that the refused init changed.
    for (uint8_t b : ctx.bytes) ASSERT_EQ(b, 0x3C) << mode.name;
  }
  MccKuznyechikMacCtx kctx;
  MccMagmaMacCtx mctx;
  uint8_t out[16];
  EXPECT_EQ(mcc_kuznyechik_mac_init(&kctx, key.data(), 8), -14);
  EXPECT_EQ(mcc_magma_mac_init(&mctx, key.data(), 4), -14);
  EXPECT_EQ(mcc_kuznyechik_mac(key.data(), 8, key.data(), 5, out), -14);
  EXPECT_EQ(mcc_magma_mac(key.data(), 4, key.data(), 5, out), -14);
  vorn::gost3413::break_self_tests(was);
  // With the earlier setting back, the one-shot MAC succeeds again.
  EXPECT_EQ(mcc_kuznyechik_mac(key.data(), 8, key.data(), 5, out), 0);
}

// One MAC implementation per cipher behind one shape.
struct Mac {
  // Block length in bytes, which is also the full MAC length.
  uint32_t n;
  std::function<Bytes(const Bytes &key, uint32_t mac_len, const Bytes &data,
                      const std::vector<uint32_t> &pieces)>
      run;
  // The one-call MAC function.
  std::function<Bytes(const Bytes &key, uint32_t mac_len, const Bytes &data)> one_shot;
  std::function<Bytes(const Bytes &key, const uint8_t *block)> encrypt;
};

// Builds a Mac from one cipher's MAC functions.
template <class Ctx>
Mac MakeMac(uint32_t n, int32_t (*init)(Ctx *, const uint8_t *, uint32_t),
            int32_t (*update)(Ctx *, const uint8_t *, uint32_t), int32_t (*final)(Ctx *, uint8_t *),
            int32_t (*one)(const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint8_t *),
            std::function<Bytes(const Bytes &, const uint8_t *)> encrypt) {
  Mac mac;
  mac.n = n;
  mac.run = [=](const Bytes &key, uint32_t len, const Bytes &data,
                const std::vector<uint32_t> &pieces) {
    // Ctx here is the template parameter, the concrete MAC context, and not the byte-buffer struct
    // above.
    Ctx ctx;
    EXPECT_EQ(init(&ctx, key.data(), len), 0);
    size_t at = 0;
    for (uint32_t p : pieces) {
      EXPECT_EQ(update(&ctx, data.data() + at, p), 0);
      at += p;
    }
    Bytes out(len), again(len);
    EXPECT_EQ(final(&ctx, out.data()), 0);
    // A second final must give the same bytes as the first.
    EXPECT_EQ(final(&ctx, again.data()), 0);  // final is repeatable
    EXPECT_EQ(out, again);
    return out;
  };
  mac.one_shot = [=](const Bytes &key, uint32_t len, const Bytes &data) {
    Bytes out(len);
    EXPECT_EQ(one(key.data(), len, data.data(), static_cast<uint32_t>(data.size()), out.data()), 0);
    return out;
  };
  mac.encrypt = encrypt;
  return mac;
}

std::vector<Mac> Macs() {
  return {
      MakeMac<MccKuznyechikMacCtx>(16, mcc_kuznyechik_mac_init, mcc_kuznyechik_mac_update,
                                   mcc_kuznyechik_mac_final, mcc_kuznyechik_mac, KuznyechikBlock),
      MakeMac<MccMagmaMacCtx>(8, mcc_magma_mac_init, mcc_magma_mac_update, mcc_magma_mac_final,
                              mcc_magma_mac, MagmaBlock),
  };
}

TEST(Gost3413Mac, SplitInvarianceAndOneShot) {
  const Bytes key = Random(32, 12);
  for (const auto &mac : Macs()) {
    const uint32_t n = mac.n;
    // Covers empty, under one block, exactly one block, just over one, two blocks and a partial
    // tail after five blocks; for Kuznyechik that is 0, 1, 15, 16, 17, 32, 83.
    for (uint32_t len : {0u, 1u, n - 1, n, n + 1, 2 * n, 5 * n + 3}) {
      // Seeding with len+1 gives each length different data.
      const Bytes data = Random(len, len + 1);
      const Bytes whole = mac.run(key, n, data, {len});
      EXPECT_EQ(whole, mac.one_shot(key, n, data)) << len;
      // One byte per update.
      EXPECT_EQ(whole, mac.run(key, n, data, std::vector<uint32_t>(len, 1))) << len;
      // Whole blocks, then the tail; for n = 8 and len = 43 that is five 8s and a 3.
      std::vector<uint32_t> at_blocks(len / n, n);
      if (len % n) at_blocks.push_back(len % n);
      EXPECT_EQ(whole, mac.run(key, n, data, at_blocks)) << len;
      if (len > 0) {
        // Zero-length updates before and after the data must not change the MAC.
        EXPECT_EQ(whole, mac.run(key, n, data, {0, len, 0})) << len;
      }
      // A shorter MAC is a prefix of the full one.
      EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 4), mac.run(key, 4, data, {len})) << len;
    }
  }
}

TEST(Gost3413Mac, EmptyOneBlockAndOneMore) {
  const Bytes key = Random(32, 13);
  for (const auto &mac : Macs()) {
    const uint32_t n = mac.n;
    const uint8_t zero[16] = {};
    // R is the encryption of the all-zero block. The 16-byte zero array covers both block lengths.
    const Bytes r = mac.encrypt(key, zero);
    // K1, K2 from R as in the standard.
    auto shift = [n](const Bytes &in) {
      Bytes out(n);
      for (uint32_t i = 0; i < n; ++i)
        out[i] = uint8_t(in[i] << 1 | (i + 1 < n ? in[i + 1] >> 7 : 0));
      if (in[0] & 0x80) out[n - 1] ^= n == 16 ? 0x87 : 0x1B;
      return out;
    };
    const Bytes k1 = shift(r), k2 = shift(k1);
    Bytes block(n, 0);
    // An empty message is one padded block, 0x80 followed by zeros. It is XORed with K2 because
    // the block is incomplete.
    block[0] = 0x80;
    for (uint32_t i = 0; i < n; ++i) block[i] ^= k2[i];
    EXPECT_EQ(mac.run(key, n, {}, {}), mac.encrypt(key, block.data()));
    const Bytes one = Random(n, 14);
    // Exactly one full block gets no padding and is XORed with K1.
    for (uint32_t i = 0; i < n; ++i) block[i] = one[i] ^ k1[i];
    EXPECT_EQ(mac.run(key, n, one, {n}), mac.encrypt(key, block.data()));
    Bytes more = one;
    more.push_back(0x42);
    // With n+1 bytes, the first block is encrypted alone to give C. The last block is 0x42, then
    // 0x80, then zeros, XORed with K2 and C.
    Bytes c = mac.encrypt(key, one.data());
    Bytes last(n, 0);
    last[0] = 0x42;
    last[1] = 0x80;
    for (uint32_t i = 0; i < n; ++i) last[i] ^= k2[i] ^ c[i];
    EXPECT_EQ(mac.run(key, n, more, {n + 1}), mac.encrypt(key, last.data()));
  }
}

TEST(Gost3413Mac, Statuses) {
  const Bytes key = Random(32, 15);
  MccKuznyechikMacCtx k;
  MccMagmaMacCtx m;
  uint8_t out[16];
  // For Kuznyechik the MAC length 0 and 17 are refused with -4, and for Magma 9 is refused, while
  // 8 and 4 are accepted elsewhere.
  EXPECT_EQ(mcc_kuznyechik_mac_init(&k, key.data(), 0), -4);
  EXPECT_EQ(mcc_kuznyechik_mac_init(&k, key.data(), 17), -4);
  EXPECT_EQ(mcc_magma_mac_init(&m, key.data(), 9), -4);
  EXPECT_EQ(mcc_kuznyechik_mac_init(nullptr, key.data(), 8), -1);
  EXPECT_EQ(mcc_magma_mac_init(&m, nullptr, 4), -1);
  EXPECT_EQ(mcc_kuznyechik_mac(key.data(), 0, key.data(), 3, out), -4);
  EXPECT_EQ(mcc_magma_mac(key.data(), 4, nullptr, 3, out), -1);
  EXPECT_EQ(mcc_magma_mac(key.data(), 4, nullptr, 0, out), 0);  // an empty message
  // Zeroing the context makes it look never initialised, so update and final return -152.
  std::memset(&k, 0, sizeof k);
  EXPECT_EQ(mcc_kuznyechik_mac_update(nullptr, key.data(), 3), -1);
  EXPECT_EQ(mcc_kuznyechik_mac_update(&k, key.data(), 3), -152);
  EXPECT_EQ(mcc_kuznyechik_mac_final(&k, out), -152);
  ASSERT_EQ(mcc_kuznyechik_mac_init(&k, key.data(), 8), 0);
  // Null data is accepted when the length is zero.
  EXPECT_EQ(mcc_kuznyechik_mac_update(&k, nullptr, 0), 0);
  EXPECT_EQ(mcc_kuznyechik_mac_update(&k, nullptr, 3), -1);
  EXPECT_EQ(mcc_kuznyechik_mac_final(&k, nullptr), -1);
}

TEST(Gost3413, Padding) {
  uint8_t buf[64];
  std::memset(buf, 0x41, sizeof buf);
  // With 15 bytes in, 0x80 goes at index 15 and the padded length is 16. mcc_unpadd then finds the
  // marker and returns 15.
  EXPECT_EQ(mcc_padd(buf, 15, 16, 64), 16);
  EXPECT_EQ(buf[15], 0x80);
  EXPECT_EQ(mcc_unpadd(buf, 16), 15);
  std::memset(buf, 0x41, sizeof buf);
  // An input that is already a whole block gets a full extra block, 0x80 followed by fifteen
  // zeros, for 32 bytes.
  EXPECT_EQ(mcc_padd(buf, 16, 16, 64), 32);
  EXPECT_EQ(ToHex(buf + 16, 16), "80000000000000000000000000000000");
  EXPECT_EQ(mcc_unpadd(buf, 32), 16);
  EXPECT_EQ(mcc_padd(buf, 0, 8, 64), 8);
  // mcc_padd_back refuses an empty input with -4, while mcc_padd pads zero bytes to one block.
  EXPECT_EQ(mcc_padd_back(buf, 0, 8, 64), -4);
  EXPECT_EQ(mcc_padd_back(buf, 3, 8, 64), 8);
  // The block length and the room are checked before anything is written.
  std::memset(buf, 0x41, sizeof buf);
  EXPECT_EQ(mcc_padd(buf, 16, 0, 64), -4);
  EXPECT_EQ(mcc_padd_back(buf, 16, 0, 64), -4);
  // The room limit (the fourth argument) is checked: 16 bytes padded would need 32 > 31, and 64
  // bytes would need 80 > 64.
  EXPECT_EQ(mcc_padd(buf, 16, 16, 31), -4);
  EXPECT_EQ(mcc_padd(buf, 64, 16, 64), -4);
  for (uint8_t b : buf) EXPECT_EQ(b, 0x41);
  EXPECT_EQ(mcc_padd(nullptr, 3, 8, 64), -1);
  const uint8_t tail[] = {1, 2, 0x80, 0, 0};
  // Trailing zeros are skipped back to the 0x80, and the length before it is returned: {1, 2,
  // 0x80, 0, 0} gives 2.
  EXPECT_EQ(mcc_unpadd(tail, 5), 2);
  const uint8_t wrong[] = {1, 0x41, 0};
  // A last nonzero byte other than 0x80 and an all-zero input both return -15, and a zero length
  // returns -4.
  EXPECT_EQ(mcc_unpadd(wrong, 3), -15);
  const uint8_t zeros[4] = {};
  EXPECT_EQ(mcc_unpadd(zeros, 4), -15);
  EXPECT_EQ(mcc_unpadd(zeros, 0), -4);
  EXPECT_EQ(mcc_unpadd(nullptr, 4), -1);
}

TEST(Gost3413, VersionAndLogFile) {
  EXPECT_EQ(mccVersion(), 580);
  // The name "stderr" selects the standard error stream itself, which mccflog then holds.
  EXPECT_EQ(mcc_set_log_file("stderr"), 0);
  EXPECT_EQ(mccflog, stderr);
  // A null name turns logging off and leaves mccflog null.
  EXPECT_EQ(mcc_set_log_file(nullptr), 0);
  EXPECT_EQ(mccflog, nullptr);
  EXPECT_NE(fputs("", stderr), EOF);  // standard error is still open
  // A file that cannot be opened is reported and leaves the diagnostics off.
  EXPECT_EQ(mcc_set_log_file("/nonexistent-dir/x/log"), -1);
  EXPECT_EQ(mccflog, nullptr);
}

}  // namespace
