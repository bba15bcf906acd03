// HMAC, KDF and PRF functions on GOST R 34.11-2012: the RFC 7836 and R 50.1.111-2016 examples,
// random inputs against nettle's HMAC-Streebog and libgcrypt's PBKDF2, the expansions against
// chains rebuilt here on nettle's HMAC, and the length and argument rules.
#include "core/gost_kdf.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nettle/hmac.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/core/diag_capture.h"
#include "tests/core/vector_file.h"

namespace {

using vectors::Bytes;
using vectors::FromHex;
using vectors::ToHex;

// Gives the hex form of a whole buffer, so expected and computed bytes are compared as readable
// strings.
std::string Hex(const Bytes &b) { return ToHex(b.data(), b.size()); }

// Joins the parts in the order given; an empty part adds nothing, which lets the chains below pass
// Bytes() for a previous block that does not exist yet on the first round.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// HMAC-Streebog by nettle, the independent peer.
Bytes NettleHmac(uint32_t size, const Bytes &key, const Bytes &data) {
  // Any size other than 32 takes the 512-bit branch, so callers pass only 32 or 64; the output
  // vector is sized to the digest, 32 or 64 bytes.
  Bytes out(size);
  if (size == 32) {
    hmac_streebog256_ctx c;
    hmac_streebog256_set_key(&c, key.size(), key.data());
    hmac_streebog256_update(&c, data.size(), data.data());
    hmac_streebog256_digest(&c, 32, out.data());
  } else {
    hmac_streebog512_ctx c;
    hmac_streebog512_set_key(&c, key.size(), key.data());
    hmac_streebog512_update(&c, data.size(), data.data());
    hmac_streebog512_digest(&c, 64, out.data());
  }
  return out;
}

// Each byte is the low eight bits of one mt19937 output; fixed seeds make every run draw the same
// keys, data and lengths, so a failure repeats.
Bytes Random(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Narrows a size_t to the 32-bit lengths the library takes; every size passed here is far below
// the 32-bit limit.
uint32_t U32(size_t n) { return static_cast<uint32_t>(n); }

TEST(GostKdf, HmacExamples) {
  auto records = vectors::Read("hmac_gost3411_2012.txt");
  ASSERT_EQ(records.size(), 2u);
  for (auto &r : records) {
    // The Size field is in bits, so 256 gives a 32-byte MAC and 512 gives 64.
    const uint32_t size = std::stoul(r["Size"]) / 8;
    const Bytes key = FromHex(r["Key"]), data = FromHex(r["Data"]);
    // Sized for the larger digest; only the first size bytes are compared.
    uint8_t out[64];
    ASSERT_EQ(
        GOSTR3411_2012_HMAC(size, data.data(), U32(data.size()), key.data(), U32(key.size()), out),
        0);
    EXPECT_EQ(ToHex(out, size), r["Mac"]);
    // Streaming, the data split in two, then again after Reset.
    GOSTR3411_2012_HMAC_CTX ctx;
    ASSERT_EQ(GOSTR3411_2012_HMAC_Init(&ctx, size, key.data(), U32(key.size())), 0);
    // The second round runs after Reset, so a match shows that Reset returns the context to its
    // freshly keyed state.
    for (int round = 0; round < 2; ++round) {
      // Clearing out first ensures the second round's match cannot come from bytes the first round
      // left behind.
      std::memset(out, 0, sizeof out);
      // The five-byte split assumes each record's data is at least five bytes long.
      ASSERT_EQ(GOSTR3411_2012_HMAC_Update(&ctx, data.data(), 5), 0);
      ASSERT_EQ(GOSTR3411_2012_HMAC_Update(&ctx, data.data() + 5, U32(data.size() - 5)), 0);
      ASSERT_EQ(GOSTR3411_2012_HMAC_Final(&ctx, out), 0);
      EXPECT_EQ(ToHex(out, size), r["Mac"]);
      ASSERT_EQ(GOSTR3411_2012_HMAC_Reset(&ctx), 0);
    }
  }
}

// Keys of every length around the block size (64 used directly, 65 hashed first) and random data,
// one-shot and streamed in random pieces, against nettle.
TEST(GostKdf, HmacAgreesWithNettle) {
  std::mt19937 rng(7836);
  for (uint32_t size : {32u, 64u})
    for (size_t key_len : {0, 1, 31, 32, 63, 64, 65, 100, 200}) {
      // Data length is rng() % 300, so 0 to 299 bytes, and an empty message can occur.
      const Bytes key = Random(rng, key_len), data = Random(rng, rng() % 300);
      SCOPED_TRACE(std::to_string(size) + " key " + std::to_string(key_len));
      const std::string want = Hex(NettleHmac(size, key, data));
      uint8_t out[64];
      // An empty key is passed as nullptr with length 0, so a null key with zero length must be
      // accepted, unlike the null key with length 8 refused later.
      const uint8_t *k = key.empty() ? nullptr : key.data();
      ASSERT_EQ(GOSTR3411_2012_HMAC(size, data.data(), U32(data.size()), k, U32(key_len), out), 0);
      EXPECT_EQ(ToHex(out, size), want);
      GOSTR3411_2012_HMAC_CTX ctx;
      ASSERT_EQ(size == 32 ? GOSTR3411_2012_HMAC_256_Init(&ctx, k, U32(key_len))
                           : GOSTR3411_2012_HMAC_512_Init(&ctx, k, U32(key_len)),
                0);
      for (size_t pos = 0; pos < data.size();) {
        // Pieces are 0 to 69 bytes, so zero-length updates are exercised too; the min keeps the
        // last piece inside the data.
        size_t n = std::min<size_t>(rng() % 70, data.size() - pos);
        ASSERT_EQ(size == 32 ? GOSTR3411_2012_HMAC_256_Update(&ctx, data.data() + pos, U32(n))
                             : GOSTR3411_2012_HMAC_512_Update(&ctx, data.data() + pos, U32(n)),
                  0);
        pos += n;
      }
      ASSERT_EQ(size == 32 ? GOSTR3411_2012_HMAC_256_Final(&ctx, out)
                           : GOSTR3411_2012_HMAC_512_Final(&ctx, out),
                0);
      EXPECT_EQ(ToHex(out, size), want);
    }
}

// A finished HMAC context refuses Update and Final until Reset; the size-named functions refuse a
// context of the other size.
TEST(GostKdf, HmacContextRules) {
  // Only the first three key bytes are set; the other five are zero, and all eight are used.
  const uint8_t key[8] = {1, 2, 3}, data[3] = {4, 5, 6};
  uint8_t out[64], again[64];
  GOSTR3411_2012_HMAC_CTX ctx;
  ASSERT_EQ(GOSTR3411_2012_HMAC_256_Init(&ctx, key, 8), 0);
  ASSERT_EQ(GOSTR3411_2012_HMAC_Update(&ctx, data, 3), 0);
  ASSERT_EQ(GOSTR3411_2012_HMAC_Final(&ctx, out), 0);
  // After Final the context is finished, so further Update and Final must return nonzero.
  EXPECT_NE(GOSTR3411_2012_HMAC_Update(&ctx, data, 3), 0);
  EXPECT_NE(GOSTR3411_2012_HMAC_Final(&ctx, again), 0);
  ASSERT_EQ(GOSTR3411_2012_HMAC_Reset(&ctx), 0);
  ASSERT_EQ(GOSTR3411_2012_HMAC_Update(&ctx, data, 3), 0);
  ASSERT_EQ(GOSTR3411_2012_HMAC_Final(&ctx, again), 0);
  // Same key, same data and a fresh state after Reset give the same 32-byte MAC as before.
  EXPECT_EQ(ToHex(out, 32), ToHex(again, 32));

  diag_capture::Diagnostics diag;
  // ctx was set up for 256 bits, so each 512-named call returns -1 and writes a line naming size
  // 32.
  EXPECT_EQ(GOSTR3411_2012_HMAC_512_Update(&ctx, data, 3), -1);
  EXPECT_EQ(GOSTR3411_2012_HMAC_512_Final(&ctx, out), -1);
  EXPECT_EQ(GOSTR3411_2012_HMAC_512_Reset(&ctx), -1);
  EXPECT_EQ(GOSTR3411_2012_HMAC_256_Update(nullptr, data, 3), -1);
  EXPECT_NE(diag.Text().find("Invalid digest size in context: 32"), std::string::npos);
  // 48 bytes is neither 32 nor 64, so the one-shot call refuses it.
  EXPECT_EQ(GOSTR3411_2012_HMAC(48, data, 3, key, 8, out), -1);
  EXPECT_EQ(GOSTR3411_2012_HMAC(32, nullptr, 3, key, 8, out), -1);
  EXPECT_EQ(GOSTR3411_2012_HMAC(32, data, 3, nullptr, 8, out), -1);
  EXPECT_EQ(GOSTR3411_2012_HMAC(32, data, 3, key, 8, nullptr), -1);
  // A null key with a nonzero length is refused at Init.
  EXPECT_EQ(GOSTR3411_2012_HMAC_Init(&ctx, 32, nullptr, 8), -1);
}

// Each record names one of six functions; the output buffer takes its length from the expected
// Out.
TEST(GostKdf, PublishedExpansions) {
  auto records = vectors::Read("gost_kdf.txt");
  ASSERT_EQ(records.size(), 6u);
  for (auto &r : records) {
    SCOPED_TRACE(r["Function"]);
    const Bytes key = FromHex(r["Key"]), label = FromHex(r["Label"]), seed = FromHex(r["Seed"]),
                data = FromHex(r["Data"]), want = FromHex(r["Out"]);
    Bytes out(want.size());
    const std::string &f = r["Function"];
    // -99 is returned by none of these functions, so a Function name matching no branch leaves rc
    // at -99 and fails the assertion below.
    int32_t rc = -99;
    if (f == "PRF_TLS_256")
      rc = GOSTR3411_2012_256_PRF_TLS(key.data(), U32(key.size()), label.data(), U32(label.size()),
                                      seed.data(), U32(seed.size()), out.data(), U32(out.size()));
    else if (f == "PRF_TLS_512")
      rc = GOSTR3411_2012_512_PRF_TLS(key.data(), U32(key.size()), label.data(), U32(label.size()),
                                      seed.data(), U32(seed.size()), out.data(), U32(out.size()));
    else if (f == "PRFPLUS_256")
      rc = GOSTR3411_2012_256_PRF_IPSEC_PRFPLUS(key.data(), U32(key.size()), data.data(),
                                                U32(data.size()), out.data(), U32(out.size()));
    else if (f == "PRFPLUS_512")
      rc = GOSTR3411_2012_512_PRF_IPSEC_PRFPLUS(key.data(), U32(key.size()), data.data(),
                                                U32(data.size()), out.data(), U32(out.size()));
    else if (f == "KDF_256")
      rc = GOSTR3411_2012_256_KDF(key.data(), 32, label.data(), U32(label.size()), seed.data(),
                                  U32(seed.size()), out.data());
    else if (f == "KDF_TREE_256")
      rc = GOSTR3411_2012_256_KDF_TREE(key.data(), 32, label.data(), U32(label.size()), seed.data(),
                                       U32(seed.size()), std::stoul(r["R"]), U32(out.size()),
                                       out.data());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Hex(out), Hex(want));
  }
}

// Each expansion rebuilt from its definition over nettle's HMAC, at output lengths that end
// inside a block, on a block boundary and one past it.
TEST(GostKdf, ExpansionsAgreeWithChainsOnNettle) {
  std::mt19937 rng(9189);
  // One key, label and seed serve every block size and length, so only B and len vary between
  // traces.
  const Bytes key = Random(rng, 32), label = Random(rng, 13), seed = Random(rng, 40);
  for (uint32_t B : {32u, 64u})
    for (uint32_t len : {1u, 33u, 64u, 65u, 200u}) {
      SCOPED_TRACE(std::to_string(B) + "/" + std::to_string(len));
      // The TLS PRF works on label followed by seed.
      const Bytes S = Cat({label, seed});
      // a starts as HMAC(key, S); each round appends HMAC(key, a || S) and then replaces a with
      // HMAC(key, a).
      Bytes tls, keymat, prfplus, a = NettleHmac(B, key, S), prev;
      for (uint32_t i = 1; tls.size() < len; ++i) {
        tls = Cat({tls, NettleHmac(B, key, Cat({a, S}))});
        a = NettleHmac(B, key, a);
        // KEYMAT chain: each block is HMAC(key, previous block || seed), with no previous block in
        // round 1; it runs in the same loop as the TLS chain, and both grow by B per round, so
        // both reach at least len bytes.
        prev = NettleHmac(B, key, Cat({i > 1 ? prev : Bytes(), seed}));
        keymat = Cat({keymat, prev});
      }
      // prev still holds the last KEYMAT block and must be emptied before the prf+ chain starts.
      prev.clear();
      for (uint32_t i = 1; prfplus.size() < len; ++i) {
        // prf+ block i is HMAC(key, previous block || seed || i), with a one-byte counter starting
        // at 1; for B = 32 and len 65 three blocks give 96 bytes, of which the first 65 are
        // compared.
        prev = NettleHmac(B, key, Cat({prev, seed, Bytes{static_cast<uint8_t>(i)}}));
        prfplus = Cat({prfplus, prev});
      }
      Bytes out(len);
      // The 256 and 512 variants share one signature, so the block size picks a function pointer
      // and a single call covers both.
      auto prf = B == 32 ? GOSTR3411_2012_256_PRF_TLS : GOSTR3411_2012_512_PRF_TLS;
      ASSERT_EQ(prf(key.data(), 32, label.data(), U32(label.size()), seed.data(), U32(seed.size()),
                    out.data(), len),
                0);
      EXPECT_EQ(Hex(out), Hex(Bytes(tls.begin(), tls.begin() + len)));
      auto km = B == 32 ? GOSTR3411_2012_256_PRF_IPSEC_KEYMAT : GOSTR3411_2012_512_PRF_IPSEC_KEYMAT;
      ASSERT_EQ(km(key.data(), 32, seed.data(), U32(seed.size()), out.data(), len), 0);
      EXPECT_EQ(Hex(out), Hex(Bytes(keymat.begin(), keymat.begin() + len)));
      auto pp =
          B == 32 ? GOSTR3411_2012_256_PRF_IPSEC_PRFPLUS : GOSTR3411_2012_512_PRF_IPSEC_PRFPLUS;
      ASSERT_EQ(pp(key.data(), 32, seed.data(), U32(seed.size()), out.data(), len), 0);
      EXPECT_EQ(Hex(out), Hex(Bytes(prfplus.begin(), prfplus.begin() + len)));
    }
  // KDF_TREE with counters of 1 to 4 bytes: [i] big-endian in R bytes, [L] in bits in two bytes.
  for (uint32_t R = 1; R <= 4; ++R) {
    // L = 100 bytes is 800 bits, that is 0x0320, written as the two bytes 0x03 0x20; with 32-byte
    // blocks four rounds give 128 bytes, of which 100 are compared.
    const uint32_t L = 100;
    Bytes want;
    for (uint32_t i = 1; want.size() < L; ++i) {
      Bytes counter(R);
      // Writes i big-endian in R bytes: R = 2 and i = 1 give 00 01.
      for (uint32_t b = 0; b < R; ++b) counter[b] = static_cast<uint8_t>(i >> (8 * (R - 1 - b)));
      // Each block hashes counter, label, a zero byte, seed and the bit length.
      want = Cat({want, NettleHmac(32, key,
                                   Cat({counter, label, Bytes{0}, seed,
                                        Bytes{static_cast<uint8_t>((8 * L) >> 8),
                                              static_cast<uint8_t>(8 * L)}}))});
    }
    Bytes out(L);
    ASSERT_EQ(GOSTR3411_2012_256_KDF_TREE(key.data(), 32, label.data(), U32(label.size()),
                                          seed.data(), U32(seed.size()), R, L, out.data()),
              0);
    EXPECT_EQ(Hex(out), Hex(Bytes(want.begin(), want.begin() + L))) << "R = " << R;
  }
}

// TLSTREE against three KDF_256 steps on nettle with the RFC 9189 masks; the level-3 key of
// Kuznyechik stays the same for the first 64 records and of Magma for the first 4096.
TEST(GostKdf, TlsTree) {
  std::mt19937 rng(90);
  const Bytes root = Random(rng, 32);
  const uint64_t masks[2][3] = {
      {0xFFFFFFC000000000ull, 0xFFFFFFFFFE000000ull, 0xFFFFFFFFFFFFF000ull},
      {0xFFFFFFFF00000000ull, 0xFFFFFFFFFFF80000ull, 0xFFFFFFFFFFFFFFC0ull}};
  for (uint32_t type : {1u, 2u})
    for (uint64_t seq : {0ull, 63ull, 64ull, 4095ull, 4096ull, 0x123456789abcdefull, ~0ull}) {
      Bytes k = root;
      for (int level = 0; level < 3; ++level) {
        // The mask clears the low bits of the record number for this level; type 1's level-3 mask
        // clears 12 bits, so numbers 0 to 4095 all give 0, and type 2's clears 6, so 0 to 63 do.
        const uint64_t m = seq & masks[type - 1][level];
        Bytes s(8);
        // The masked number is written big-endian in eight bytes.
        for (int b = 0; b < 8; ++b) s[b] = static_cast<uint8_t>(m >> (56 - 8 * b));
        const std::string lab = "level" + std::to_string(level + 1);
        // One KDF_256 step keyed by the previous level's key: counter byte 1, label "levelN", a
        // zero byte, the masked number, and 256 bits written as 0x01 0x00.
        k = NettleHmac(32, k,
                       Cat({Bytes{1}, Bytes(lab.begin(), lab.end()), Bytes{0}, s, Bytes{1, 0}}));
      }
      uint8_t out[32];
      ASSERT_EQ(GOSTR3411_2012_256_TLS_TREE(root.data(), 32, type, seq, out), 0);
      EXPECT_EQ(ToHex(out, 32), Hex(k)) << type << " " << seq;
    }
  uint8_t a[32], b[32];
  // Records 0 and 63 share type 2's level-3 mask result, and records 0 and 4095 share type 1's, so
  // each pair must yield equal keys.
  ASSERT_EQ(GOSTR3411_2012_256_TLS_TREE(root.data(), 32, 2, 0, a), 0);
  ASSERT_EQ(GOSTR3411_2012_256_TLS_TREE(root.data(), 32, 2, 63, b), 0);
  EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
  ASSERT_EQ(GOSTR3411_2012_256_TLS_TREE(root.data(), 32, 1, 4095, b), 0);
  ASSERT_EQ(GOSTR3411_2012_256_TLS_TREE(root.data(), 32, 1, 0, a), 0);
  EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
}

TEST(GostKdf, Pbkdf2) {
  auto records = vectors::Read("pbkdf2_streebog512.txt");
  ASSERT_EQ(records.size(), 5u);
  for (auto &r : records) {
    const Bytes pw = FromHex(r["Password"]), salt = FromHex(r["Salt"]), want = FromHex(r["Key"]);
    Bytes out(want.size());
    ASSERT_EQ(GOSTR3411_2012_PKCS5_PBKDF2(pw.data(), U32(pw.size()), salt.data(), U32(salt.size()),
                                          std::stoul(r["Iterations"]), out.data(), U32(out.size())),
              0);
    EXPECT_EQ(Hex(out), Hex(want));
  }
  // Lengths that end inside a block, against libgcrypt.
  gcry_check_version(nullptr);
  std::mt19937 rng(111);
  // Lengths sit around the 64-byte Streebog-512 block: inside it, on it, past it, and past two
  // blocks.
  for (uint32_t len : {1u, 63u, 64u, 100u, 129u}) {
    const Bytes pw = Random(rng, 9), salt = Random(rng, 16);
    Bytes want(len), out(len);
    // Both sides run three iterations over the same 9-byte password and 16-byte salt.
    ASSERT_EQ(gcry_kdf_derive(pw.data(), pw.size(), GCRY_KDF_PBKDF2, GCRY_MD_STRIBOG512,
                              salt.data(), salt.size(), 3, len, want.data()),
              0);
    ASSERT_EQ(GOSTR3411_2012_PKCS5_PBKDF2(pw.data(), 9, salt.data(), 16, 3, out.data(), len), 0);
    EXPECT_EQ(Hex(out), Hex(want)) << len;
  }
}

// Length and argument rules: refused calls return their status and leave the output untouched.
TEST(GostKdf, LengthAndArgumentRules) {
  const Bytes key(32, 0x11), label{1, 2}, seed{3, 4};
  // Every refused call writes into this 9000-byte buffer of 0xEE; the saved copy shows afterwards
  // whether any of them wrote.
  Bytes out(9000, 0xEE);
  const Bytes untouched = out;
  struct Case {
    const char *what;
    int32_t want;
    int32_t got;
  };
  auto tree = [&](const uint8_t *k, uint32_t klen, uint32_t R, uint32_t L) {
    return GOSTR3411_2012_256_KDF_TREE(k, klen, label.data(), 2, seed.data(), 2, R, L, out.data());
  };
  auto plus = [&](uint32_t len) {
    return GOSTR3411_2012_256_PRF_IPSEC_PRFPLUS(key.data(), 32, seed.data(), 2, out.data(), len);
  };
  // The calls run in order while the array is initialised; each case stores its expected and
  // actual status.
  const Case cases[] = {
      {"KDF_TREE R = 0", -1, tree(key.data(), 32, 0, 32)},
      {"KDF_TREE R = 5", -1, tree(key.data(), 32, 5, 32)},
      {"KDF_TREE L = 0 writes nothing", 0, tree(key.data(), 32, 1, 0)},
      {"KDF_TREE 256 blocks with a one-byte counter", -1, tree(key.data(), 32, 1, 8161)},
      {"KDF_TREE 8L beyond two bytes", -1, tree(key.data(), 32, 2, 8192)},
      {"KDF_TREE key of 31 bytes", -1, tree(key.data(), 31, 1, 32)},
      {"KDF_TREE null key", -1, tree(nullptr, 32, 1, 32)},
      {"KDF_TREE null label with a length", -1,
       GOSTR3411_2012_256_KDF_TREE(key.data(), 32, nullptr, 2, seed.data(), 2, 1, 32, out.data())},
      {"KDF key of 31 bytes", -1,
       GOSTR3411_2012_256_KDF(key.data(), 31, label.data(), 2, seed.data(), 2, out.data())},
      {"KDF null seed with a length", -1,
       GOSTR3411_2012_256_KDF(key.data(), 32, label.data(), 2, nullptr, 1, out.data())},
      {"prf+ 256 blocks", -1, plus(255 * 32 + 1)},
      {"prf+ no output", -1, plus(0)},
      {"prf+ rounding overflow", -1, plus(0xFFFFFFFFu)},
      {"prf+ null key with a length", -1,
       GOSTR3411_2012_256_PRF_IPSEC_PRFPLUS(nullptr, 32, seed.data(), 2, out.data(), 32)},
      {"PRF_TLS rounding overflow", -1,
       GOSTR3411_2012_512_PRF_TLS(key.data(), 32, label.data(), 2, seed.data(), 2, out.data(),
                                  0xFFFFFFF0u)},
      {"KEYMAT null data with a length", -1,
       GOSTR3411_2012_512_PRF_IPSEC_KEYMAT(key.data(), 32, nullptr, 2, out.data(), 32)},
      {"PBKDF2 rounding overflow", -1,
       GOSTR3411_2012_PKCS5_PBKDF2(key.data(), 3, seed.data(), 2, 1, out.data(), 0xFFFFFFC1u)},
      {"PBKDF2 null password with a length", -1,
       GOSTR3411_2012_PKCS5_PBKDF2(nullptr, 3, seed.data(), 2, 1, out.data(), 32)},
      {"TLSTREE cipher type 3", -13, GOSTR3411_2012_256_TLS_TREE(key.data(), 32, 3, 1, out.data())},
      {"TLSTREE key of 16 bytes", -1,
       GOSTR3411_2012_256_TLS_TREE(key.data(), 16, 1, 1, out.data())},
  };
  // Each status is checked separately, labelled with its case.
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Also shows that KDF_TREE with L = 0 succeeds without writing any byte.
  EXPECT_TRUE(out == untouched);
  // The largest outputs the counters allow are produced.
  EXPECT_EQ(tree(key.data(), 32, 1, 8160), 0);
  EXPECT_EQ(tree(key.data(), 32, 2, 8191), 0);
  // 255 blocks of 32 bytes is the most prf+'s one-byte counter can number; one byte more was
  // refused above.
  EXPECT_EQ(plus(255 * 32), 0);
}

}  // namespace
