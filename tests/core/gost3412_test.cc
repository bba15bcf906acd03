// Kuznyechik and Magma block functions against the examples of GOST R 34.12-2015 (RFC 7801,
// RFC 8891), and Magma against GOST 28147-89 under S-box Z.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/gost28147.h"
#include "core/gost3412.h"
#include "tests/core/vector_file.h"

namespace {

using vectors::Bytes;
using vectors::FromHex;
using vectors::ToHex;

// Returns the first record of the vector file whose Section field equals name. When none matches,
// it records a non-fatal failure and returns an empty record, so the calling test goes on rather
// than aborting.
vectors::Record Section(const std::string &file, const std::string &name) {
  for (const auto &r : vectors::Read(file))
    if (r.count("Section") && r.at("Section") == name) return r;
  ADD_FAILURE() << "no section " << name << " in " << file;
  return {};
}

// Hex of the eight bytes of w in memory order. On a little-endian host the least significant byte
// comes first, and the key-schedule test compares this string against halves of each round
// constant.
std::string Word8(uint64_t w) { return ToHex(reinterpret_cast<const uint8_t *>(&w), 8); }

// L(S(x)) and L^-1(S^-1(x)) through the exported tables.
Bytes ThroughTables(const uint64_t (*left)[256], const uint64_t (*right)[256], const Bytes &x) {
  // Row i of each table maps input byte i to a 64-bit contribution. XOR over all 16 bytes builds
  // the low and high halves of the result, so both accumulators must start at zero.
  uint64_t lo = 0, hi = 0;
  for (int i = 0; i < 16; ++i) {
    lo ^= left[i][x[i]];
    hi ^= right[i][x[i]];
  }
  // The halves are copied out in host memory order as bytes 0..7 and 8..15, and the expected hex
  // strings are compared against these bytes as they lie.
  Bytes out(16);
  std::memcpy(out.data(), &lo, 8);
  std::memcpy(out.data() + 8, &hi, 8);
  return out;
}

TEST(Kuznyechik, PiTablesAreTheStandards) {
  auto r = Section("rfc7801-kuznyechik.vec", "pi");
  // Both tables are compared in full as 256-byte strings, Pi against pi and InvPi against pi_inv.
  EXPECT_EQ(ToHex(Pi, 256), r["pi"]);
  EXPECT_EQ(ToHex(InvPi, 256), r["pi_inv"]);
}

TEST(Kuznyechik, TransformationChains) {
  // S through Pi; L through the tables, since L(x) = L(S(S^-1(x))).
  auto s = Section("rfc7801-kuznyechik.vec", "transformation-S");
  Bytes x = FromHex(s["in1"]);
  // S is applied four times in a chain, each output feeding the next step, matching the record's
  // out1..out4 sequence.
  for (int i = 1; i <= 4; ++i) {
    for (auto &b : x) b = Pi[b];
    EXPECT_EQ(ToHex(x), s["out" + std::to_string(i)]);
  }
  auto l = Section("rfc7801-kuznyechik.vec", "transformation-L");
  x = FromHex(l["in1"]);
  for (int i = 1; i <= 4; ++i) {
    // pre = S^-1(x), so the combined LS tables applied to pre yield L alone on x.
    Bytes pre = x;
    for (auto &b : pre) b = InvPi[b];
    Bytes y = ThroughTables(precLSTableLeft, precLSTableRight, pre);
    EXPECT_EQ(ToHex(y), l["out" + std::to_string(i)]);
    // And back: L^-1(x) = L^-1(S^-1(Pi(x))).
    Bytes back = y;
    // Applying Pi to y first cancels the S^-1 built into the inverse tables, which leaves only
    // L^-1.
    for (auto &b : back) b = Pi[b];
    EXPECT_EQ(ToHex(ThroughTables(precInvLSTableLeft, precInvLSTableRight, back)), ToHex(x));
    // Each step's output becomes the next step's input, as the example chain requires.
    x = y;
  }
}

TEST(Kuznyechik, KeyScheduleAndConstants) {
  auto r = Section("rfc7801-kuznyechik.vec", "key-schedule");
  // Each constant Ci is 32 hex characters. The first 16 must equal the memory bytes of the left
  // word and the last 16 those of the right word.
  for (int i = 1; i <= 8; ++i) {
    const std::string c = r["c" + std::to_string(i)];
    EXPECT_EQ(Word8(roundConstLeft[i - 1]), c.substr(0, 16)) << i;
    EXPECT_EQ(Word8(roundConstRight[i - 1]), c.substr(16)) << i;
  }
  // Holds the ten round keys, 16 bytes each, with key i at offset 16*(i-1).
  uint8_t rk[MCC_KUZNYECHIK_ROUND_KEYS];
  ASSERT_EQ(ExpandEncryptKey_K(FromHex(r["key"]).data(), rk), 0);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(ToHex(rk + 16 * (i - 1), 16), r["k" + std::to_string(i)]);
  // The decryption schedule: K1, L^-1(K2) .. L^-1(K9), K10.
  uint8_t dk[MCC_KUZNYECHIK_ROUND_KEYS];
  ASSERT_EQ(ExpandDecryptKey_K(FromHex(r["key"]).data(), dk), 0);
  EXPECT_EQ(ToHex(dk, 16), r["k1"]);
  // Offset 144 = 16*9, the tenth round key, which the decryption schedule keeps unchanged like the
  // first.
  EXPECT_EQ(ToHex(dk + 144, 16), r["k10"]);
  for (int i = 2; i <= 9; ++i) {
    Bytes k = FromHex(r["k" + std::to_string(i)]);
    // Pi first, so the inverse tables' built-in S^-1 cancels and the expected value is L^-1 of the
    // encryption round key.
    for (auto &b : k) b = Pi[b];
    EXPECT_EQ(ToHex(dk + 16 * (i - 1), 16),
              ToHex(ThroughTables(precInvLSTableLeft, precInvLSTableRight, k)));
  }
}

TEST(Kuznyechik, EncryptAndDecryptExample) {
  auto r = Section("rfc7801-kuznyechik.vec", "encrypt");
  // 160 bytes hold ten 16-byte round keys.
  uint8_t ek[160], dk[160], out[16];
  Bytes key = FromHex(r["key"]), pt = FromHex(r["pt"]);
  ASSERT_EQ(ExpandEncryptKey_K(key.data(), ek), 0);
  ASSERT_EQ(ExpandDecryptKey_K(key.data(), dk), 0);
  ASSERT_EQ(Encrypt_K(pt.data(), out, ek), 0);
  EXPECT_EQ(ToHex(out, 16), r["ct"]);
  ASSERT_EQ(Decrypt_K(out, out, dk), 0);  // in place
  EXPECT_EQ(ToHex(out, 16), r["pt"]);
}

TEST(Kuznyechik, DecryptInvertsEncryptOnlyWithTheDecryptionSchedule) {
  // A fixed seed keeps the 50 random keys and blocks the same on every run.
  std::mt19937 rng(7);
  for (int t = 0; t < 50; ++t) {
    uint8_t key[32], block[16], ek[160], dk[160], c[16], p[16], wrong[16];
    for (auto &b : key) b = static_cast<uint8_t>(rng());
    for (auto &b : block) b = static_cast<uint8_t>(rng());
    ExpandEncryptKey_K(key, ek);
    ExpandDecryptKey_K(key, dk);
    Encrypt_K(block, c, ek);
    Decrypt_K(c, p, dk);
    // Decrypting with the encryption schedule must not give the plaintext back, which shows that
    // the two schedules differ.
    Decrypt_K(c, wrong, ek);
    EXPECT_EQ(0, std::memcmp(p, block, 16));
    EXPECT_NE(0, std::memcmp(wrong, block, 16));
  }
}

TEST(Magma, RoundFunctionExamples) {
  // tz_Z holds t followed by the rotation by 11.
  auto g = [](uint32_t x) {
    // Each tz_Z row maps one byte of x to its 32-bit contribution, and XOR of the four rows gives
    // the round function without a key.
    return tz_Z[0][x & 0xFF] ^ tz_Z[1][(x >> 8) & 0xFF] ^ tz_Z[2][(x >> 16) & 0xFF] ^
           tz_Z[3][x >> 24];
  };
  auto hex32 = [](const std::string &h) {
    // Parses up to eight hex digits into a 32-bit word.
    return static_cast<uint32_t>(std::stoul(h, nullptr, 16));
  };
  auto t = Section("rfc8891-magma.vec", "A.1 transformation-t");
  uint32_t x = hex32(t["in1"]);
  for (int i = 1; i <= 4; ++i) {
    uint32_t r = g(x);
    // Rotating right by 11, which is a left rotation by 21, undoes the rotation folded into the
    // table and leaves t(x) to compare. The result also feeds the next step of the chain.
    x = (r >> 11) | (r << 21);
    EXPECT_EQ(x, hex32(t["out" + std::to_string(i)]));
  }
  auto gg = Section("rfc8891-magma.vec", "A.2 transformation-g");
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    // uint32_t addition wraps, so a + k is taken modulo 2^32 before g, as the examples of g
    // expect.
    EXPECT_EQ(g(hex32(gg["a" + n]) + hex32(gg["k" + n])), hex32(gg["g" + n]));
  }
}

// Splits the 32 key bytes into eight big-endian words, with byte 4i the most significant byte of
// word i; for example bytes ff ee dd cc give 0xffeeddcc. The function always returns 0.
uint32_t KeyWordsFrom(const Bytes &key, uint32_t *w) {
  for (int i = 0; i < 8; ++i)
    w[i] = static_cast<uint32_t>(key[4 * i]) << 24 | key[4 * i + 1] << 16 | key[4 * i + 2] << 8 |
           key[4 * i + 3];
  return 0;
}

TEST(Magma, EncryptAndDecryptExample) {
  auto e = Section("rfc8891-magma.vec", "A.4 encrypt");
  auto d = Section("rfc8891-magma.vec", "A.5 decrypt");
  uint32_t w[8];
  KeyWordsFrom(FromHex(e["key"]), w);
  Bytes pt = FromHex(e["pt"]);
  uint8_t out[8];
  // Encrypt_M takes the key as these eight words, not as raw bytes.
  ASSERT_EQ(Encrypt_M(pt.data(), out, w), 0);
  EXPECT_EQ(ToHex(out, 8), e["ct"]);
  Bytes ct = FromHex(d["ct"]);
  ASSERT_EQ(Decrypt_M(ct.data(), out, w), 0);
  EXPECT_EQ(ToHex(out, 8), d["pt"]);
}

// Magma is GOST 28147-89 under S-box Z: the same key words, and the block's bytes reversed on the
// way in and out.
TEST(Magma, EqualsGost28147UnderSboxZWithBytesReversed) {
  std::mt19937 rng(11);
  for (int t = 0; t < 100; ++t) {
    uint32_t w[8];
    uint8_t block[8], magma[8], reversed[8];
    for (auto &k : w) k = rng();
    for (auto &b : block) b = static_cast<uint8_t>(rng());
    Encrypt_M(block, magma, w);
    // The block is read back to front before it goes into the GOST 28147-89 routine.
    for (int i = 0; i < 8; ++i) reversed[i] = block[7 - i];
    // The reversed block goes in as two words, built from bytes 0..3 and 4..7, and the result
    // comes back out to bytes in the same order.
    uint32_t in[2] = {Uint8ToUint32(reversed), Uint8ToUint32(reversed + 4)}, out[2];
    // Entry 5 of TZ_28147_89 is the table that the check below compares with tz_Z.
    mcc_gost_encr_64_m(in, out, w, &TZ_28147_89[5]);
    uint8_t gost[8];
    Uint32ToUint8(out[0], gost);
    Uint32ToUint8(out[1], gost + 4);
    // The GOST output must equal the Magma output reversed, byte for byte.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gost[i], magma[7 - i]);
    // tz_Z is the expanded table of set Z without its ready flag.
    EXPECT_EQ(0, std::memcmp(tz_Z, TZ_28147_89[5].w, sizeof tz_Z));
  }
}

TEST(BlockFunctions, NullPointersWriteNothing) {
  uint8_t key[32] = {}, rk[160], block[16] = {}, out[16];
  uint32_t w[8] = {};
  // The 0xAA fill makes any byte written by a refused call visible in the checks at the end.
  std::memset(rk, 0xAA, sizeof rk);
  std::memset(out, 0xAA, sizeof out);
  // Each call passes exactly one null pointer, and each must return -1.
  EXPECT_EQ(ExpandEncryptKey_K(nullptr, rk), -1);
  EXPECT_EQ(ExpandDecryptKey_K(nullptr, rk), -1);
  EXPECT_EQ(ExpandEncryptKey_K(key, nullptr), -1);
  EXPECT_EQ(ExpandDecryptKey_K(key, nullptr), -1);
  EXPECT_EQ(Encrypt_K(nullptr, out, rk), -1);
  EXPECT_EQ(Encrypt_K(block, out, nullptr), -1);
  EXPECT_EQ(Decrypt_K(block, nullptr, rk), -1);
  EXPECT_EQ(Encrypt_M(nullptr, out, w), -1);
  EXPECT_EQ(Encrypt_M(block, out, nullptr), -1);
  EXPECT_EQ(Decrypt_M(block, nullptr, w), -1);
  for (uint8_t b : rk) EXPECT_EQ(b, 0xAA);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAA);
}

}  // namespace
