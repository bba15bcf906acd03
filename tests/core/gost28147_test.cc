// GOST 28147-89 primitives: the published Magma examples (S-box Z), every built-in table against
// libgcrypt's GOST 28147-89 with the same S-box, the one-block workers against libgcrypt's CFB,
// CBC and MAC, key meshing against libgcrypt's CryptoPro-meshing cipher, and the argument checks
// of the buffer functions with their diagnostic lines.
#include "core/gost28147.h"
#include "prng/mprng.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/core/diag_capture.h"
#include "tests/core/vector_file.h"

namespace {

using vectors::Bytes;
using vectors::FromHex;
using vectors::ToHex;

// Pairs the name used in the vector file's "Set" field with a built-in table and the identifier
// libgcrypt uses for the same S-box.
struct Table {
  const char *name;
  const TZ_TABLE *table;
  const char *oid;  // libgcrypt's name for the same S-box
};
// Eight entries: six from TZ_28147_89 and two from TZ_3411_94. TablesAgreeWithLibgcrypt walks them
// in this order and draws from one generator, so reordering them changes each table's random
// inputs.
const Table kTables[] = {
    {"test", &TZ_28147_89[0], "1.2.643.2.2.31.0"},
    {"A", &TZ_28147_89[1], "1.2.643.2.2.31.1"},
    {"B", &TZ_28147_89[2], "1.2.643.2.2.31.2"},
    {"C", &TZ_28147_89[3], "1.2.643.2.2.31.3"},
    {"D", &TZ_28147_89[4], "1.2.643.2.2.31.4"},
    {"Z", &TZ_28147_89[5], "1.2.643.7.1.2.5.1.1"},
    {"hash test", &TZ_3411_94[0], "1.2.643.2.2.30.0"},
    {"hash CryptoPro", &TZ_3411_94[1], "1.2.643.2.2.30.1"},
};

// Linear search by exact name. An unknown name gives nullptr, which the published-examples test
// turns into a failed assertion.
const TZ_TABLE *TableByName(const std::string &name) {
  for (const Table &t : kTables)
    if (name == t.name) return t.table;
  return nullptr;
}

// Splits a key of at least 32 bytes into eight words with Uint8ToUint32. That read is
// little-endian, as WorkersInPlaceAndConversions checks: bytes 01 02 03 04 give 0x04030201.
void KeyWords(const Bytes &key, uint32_t *k) {
  for (int i = 0; i < 8; ++i) k[i] = Uint8ToUint32(key.data() + 4 * i);
}

// Keeps only the low 8 bits of each generator output. With the fixed seeds used below, every run
// sees the same bytes.
Bytes Random(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A libgcrypt cipher handle with the given S-box and key.
struct Gcry {
  gcry_cipher_hd_t h = nullptr;
  // Opens the handle, then sets the S-box (only when an identifier is given), then the key, and
  // last the IV (only when one is passed). Each step is checked with a non-fatal expectation.
  Gcry(int algo, int mode, const char *oid, const Bytes &key, const Bytes *iv = nullptr) {
    EXPECT_EQ(gcry_cipher_open(&h, algo, mode, 0), 0u);
    if (oid != nullptr) {
      gcry_error_t rc = gcry_cipher_set_sbox(h, oid);
      EXPECT_EQ(rc, 0u);
    }
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    if (iv != nullptr) EXPECT_EQ(gcry_cipher_setiv(h, iv->data(), iv->size()), 0u);
  }
  ~Gcry() { gcry_cipher_close(h); }
  // The output has the same length as the input. Every caller here passes a whole number of 8-byte
  // blocks: 64, 40 or 4120 bytes.
  Bytes Encrypt(const Bytes &in) {
    Bytes out(in.size());
    EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size()), 0u);
    return out;
  }
};

using diag_capture::Diagnostics;

class Gost28147Test : public ::testing::Test {
 protected:
  // Runs once before any test in the suite, so libgcrypt is initialized before the first handle is
  // opened.
  static void SetUpTestSuite() { gcry_check_version(nullptr); }
};

// The standard prints the key as one number with K0 first and blocks with N1 in the low half.
TEST_F(Gost28147Test, PublishedExamples) {
  auto records = vectors::Read("gost28147.txt");
  ASSERT_FALSE(records.empty());
  for (auto &r : records) {
    SCOPED_TRACE(r["PlainStd"]);
    const TZ_TABLE *table = TableByName(r["Set"]);
    ASSERT_NE(table, nullptr);
    Bytes key = FromHex(r["KeyStd"]);
    for (size_t i = 0; i < key.size(); i += 4) std::reverse(key.begin() + i, key.begin() + i + 4);
    Bytes plain = FromHex(r["PlainStd"]), cipher = FromHex(r["CipherStd"]);
    // The printed block has N1 in its low half, at the end of the string. Reversing the whole
    // block puts its low byte first, so bytes 0..3 read as N1 into block[0] and bytes 4..7 read as
    // N2 into block[1].
    std::reverse(plain.begin(), plain.end());
    std::reverse(cipher.begin(), cipher.end());
    uint32_t k[8], block[2] = {Uint8ToUint32(plain.data()), Uint8ToUint32(plain.data() + 4)},
                   out[2];
    KeyWords(key, k);
    mcc_gost_encr_64_m(block, out, k, table);
    uint8_t bytes[8];
    // The result is written back with the same little-endian convention, so it can be compared
    // byte for byte with the reversed cipher string.
    Uint32ToUint8(out[0], bytes);
    Uint32ToUint8(out[1], bytes + 4);
    EXPECT_EQ(ToHex(bytes, 8), ToHex(cipher));
    // Decrypting in place, with out as both source and destination, must restore the original two
    // words.
    mcc_gost_decr_64_m(out, out, k, table);
    EXPECT_EQ(out[0], block[0]);
    EXPECT_EQ(out[1], block[1]);
    // The same block through the buffer function, in place.
    Bytes buf = plain;
    // Both blobs point at one buffer, so the block is encrypted in place. The final argument 1
    // selects encryption, and 0 (used further down) selects decryption.
    MccBlob in = {8, buf.data()}, res = {8, buf.data()};
    ASSERT_EQ(MCC_Gost_SS_m(table, &in, &res, k, 1), 0);
    EXPECT_EQ(ToHex(buf), ToHex(cipher));
  }
}

// Encrypts and decrypts as libgcrypt does with the S-box of the same name.
void ExpectAgreesWithLibgcrypt(const Table &t, std::mt19937 &rng) {
  {
    SCOPED_TRACE(t.name);
    // Every built-in table must carry the ready flag. The buffer functions return -2 for a table
    // without it, as SimpleReplacementRefusesBadArguments shows.
    EXPECT_EQ(t.table->w[TZ_TABLE_READY], 1u);
    for (int trial = 0; trial < 4; ++trial) {
      Bytes key = Random(rng, 32), data = Random(rng, 64);
      // ECB over 64 bytes encrypts eight independent blocks, so one comparison checks every block
      // of MCC_Gost_SS_m. A new handle is opened for each trial because the key changes.
      Gcry peer(GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, t.oid, key);
      Bytes expected = peer.Encrypt(data);
      uint32_t k[8];
      KeyWords(key, k);
      Bytes out(64);
      MccBlob in = {64, data.data()}, res = {64, out.data()};
      ASSERT_EQ(MCC_Gost_SS_m(t.table, &in, &res, k, 1), 0);
      EXPECT_EQ(res.length, 64u);
      EXPECT_EQ(ToHex(out), ToHex(expected));
      MccBlob back = {64, out.data()};
      // Decrypts in place with direction 0. This must give back the random plaintext.
      ASSERT_EQ(MCC_Gost_SS_m(t.table, &back, &back, k, 0), 0);
      EXPECT_EQ(ToHex(out), ToHex(data));
    }
  }
}

TEST_F(Gost28147Test, TablesAgreeWithLibgcrypt) {
  // The fixed seed keeps keys and data the same between runs. Sharing one generator gives each
  // table different inputs.
  std::mt19937 rng(28147);
  for (const Table &t : kTables) ExpectAgreesWithLibgcrypt(t, rng);
}

// Every table is the expansion of the published rows K1 ... K8 (RFC 4357, RFC 7836), by the rule
// Tk[b] = ROL32((S2k[b & 15] | S2k+1[b >> 4] << 4) << 8k, 11).
TEST_F(Gost28147Test, TablesExpandThePublishedRows) {
  const struct {
    const char *section;
    const TZ_TABLE *table;
  } sets[] = {
      {"1.2.643.2.2.31.0", &TZ_28147_89[0]}, {"1.2.643.2.2.31.1", &TZ_28147_89[1]},
      {"1.2.643.2.2.31.2", &TZ_28147_89[2]}, {"1.2.643.2.2.31.3", &TZ_28147_89[3]},
      {"1.2.643.2.2.31.4", &TZ_28147_89[4]}, {"1.2.643.7.1.2.5.1.1", &TZ_28147_89[5]},
      {"1.2.643.2.2.30.0", &TZ_3411_94[0]},  {"1.2.643.2.2.30.1", &TZ_3411_94[1]},
  };
  // Each record names its S-box by "oid" and holds the rows k1 to k8. If an identifier appears
  // twice, the last matching record is used.
  auto records = vectors::Read("gost28147_sboxes.vec");
  for (const auto &set : sets) {
    SCOPED_TRACE(set.section);
    const vectors::Record *rows = nullptr;
    for (const auto &r : records)
      if (r.count("oid") && r.at("oid") == set.section) rows = &r;
    ASSERT_NE(rows, nullptr);
    uint8_t s[8][16];
    for (int k = 0; k < 8; ++k) {
      // Each row is 16 hex digits, one per input nibble, so s[k][i] is the output of row k+1 for
      // input i.
      const std::string &hex = rows->at("k" + std::to_string(k + 1));
      ASSERT_EQ(hex.size(), 16u);
      for (int i = 0; i < 16; ++i)
        s[k][i] = static_cast<uint8_t>(std::stoul(hex.substr(i, 1), nullptr, 16));
    }
    // For byte position k, entry b takes row 2k on the low nibble of b and row 2k+1 on the high
    // nibble. The 8-bit result is moved into byte k and the word is rotated left by 11. For
    // example, k=1, b=0x3A combines s[2][0xA] and s[3][3] << 4, shifted left by 8.
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned b = 0; b < 256; ++b) {
        uint32_t v = static_cast<uint32_t>(s[2 * k][b & 15] | (s[2 * k + 1][b >> 4] << 4))
                     << (8 * k);
        v = (v << 11) | (v >> 21);
        // The table is laid out as four 256-word sub-tables, w[256*k + b], with the ready flag at
        // index TZ_TABLE_READY.
        ASSERT_EQ(set.table->w[256 * k + b], v) << k << " " << b;
      }
    EXPECT_EQ(set.table->w[TZ_TABLE_READY], 1u);
  }
}

// The generator library carries its own copy of the six cipher tables: byte for byte the same.
TEST_F(Gost28147Test, GeneratorTablesAreTheSame) {
  // The comparison covers the whole TZ_28147_89 array, ready flags included.
  EXPECT_EQ(0, std::memcmp(MPRNG_TZ_28147_89, TZ_28147_89, sizeof TZ_28147_89));
}

// Feedback, CBC and MAC steps over a few blocks, against libgcrypt's modes (S-box CryptoPro-A).
TEST_F(Gost28147Test, ChainingStepsAgreeWithLibgcrypt) {
  std::mt19937 rng(89);
  // Index 1 is the table whose libgcrypt identifier is 1.2.643.2.2.31.1.
  const TZ_TABLE *table = &TZ_28147_89[1];
  const char *oid = "1.2.643.2.2.31.1";
  Bytes key = Random(rng, 32), iv = Random(rng, 8), data = Random(rng, 40);
  uint32_t k[8];
  KeyWords(key, k);

  // Each mode gets a fresh libgcrypt handle, so both sides start chaining from the same IV.
  for (int mode : {GCRY_CIPHER_MODE_CFB, GCRY_CIPHER_MODE_CBC}) {
    SCOPED_TRACE(mode);
    Gcry peer(GCRY_CIPHER_GOST28147, mode, oid, key, &iv);
    Bytes expected = peer.Encrypt(data);
    // reg is the encryption register and dreg the decryption register. Both start as the IV read
    // in little-endian words, and the workers update them in place on every call.
    uint32_t reg[2] = {Uint8ToUint32(iv.data()), Uint8ToUint32(iv.data() + 4)};
    uint32_t dreg[2] = {reg[0], reg[1]};
    for (size_t off = 0; off < data.size(); off += 8) {
      // The 40 bytes of data are five full blocks.
      uint32_t in[2] = {Uint8ToUint32(&data[off]), Uint8ToUint32(&data[off + 4])}, out[2], back[2];
      if (mode == GCRY_CIPHER_MODE_CFB) {
        // Direction 1 encrypts and 0 decrypts. The decrypting side is fed our own ciphertext, not
        // libgcrypt's.
        mcc_gost_GFB_64_m(in, out, reg, k, table, 1);
        mcc_gost_GFB_64_m(out, back, dreg, k, table, 0);
      } else {
        mcc_gost_cbc_64_m(in, out, reg, k, table, 1);
        mcc_gost_cbc_64_m(out, back, dreg, k, table, 0);
      }
      EXPECT_EQ(out[0], Uint8ToUint32(&expected[off]));
      EXPECT_EQ(out[1], Uint8ToUint32(&expected[off + 4]));
      EXPECT_EQ(back[0], in[0]);
      EXPECT_EQ(back[1], in[1]);
      // After each block, in both CFB and CBC, each register holds that block's ciphertext, so the
      // two registers match.
      EXPECT_EQ(reg[0], dreg[0]);  // both sides chain on the ciphertext
    }
  }

  // GOST 28147-89 MAC (libgcrypt's default S-box for it is CryptoPro-A): the 4-byte MAC is N1.
  gcry_mac_hd_t mac;
  // Forty bytes are five whole blocks, so the MAC is computed without a partial final block.
  ASSERT_EQ(gcry_mac_open(&mac, GCRY_MAC_GOST28147_IMIT, 0, nullptr), 0u);
  ASSERT_EQ(gcry_mac_setkey(mac, key.data(), key.size()), 0u);
  ASSERT_EQ(gcry_mac_write(mac, data.data(), data.size()), 0u);
  uint8_t expected_mac[4];
  size_t mac_len = sizeof expected_mac;
  ASSERT_EQ(gcry_mac_read(mac, expected_mac, &mac_len), 0u);
  gcry_mac_close(mac);
  // The state starts at zero and is folded with each block in order. After the last block,
  // state[0] written little-endian is the 4-byte MAC.
  uint32_t state[2] = {0, 0};
  for (size_t off = 0; off < data.size(); off += 8) {
    uint32_t block[2] = {Uint8ToUint32(&data[off]), Uint8ToUint32(&data[off + 4])};
    mcc_gost_imito_64_m(block, state, k, table);
  }
  uint8_t ours[4];
  Uint32ToUint8(state[0], ours);
  EXPECT_EQ(ToHex(ours, 4), ToHex(expected_mac, 4));
}

TEST_F(Gost28147Test, CounterStepAddsModuloTwoToThe32MinusOne) {
  const TZ_TABLE *table = &TZ_28147_89[5];
  uint32_t k[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // In every case n3 gains 0x01010101 modulo 2^32, and n4 gains 0x01010104 with any carry out of
  // 32 bits added back in. For example, 0xFEFEFEFC + 0x01010104 = 2^32, which gives 1. In case 2,
  // 0xFEFEFEFB + 0x01010104 = 0xFFFFFFFF, which is kept as is.
  struct {
    uint32_t n3, n4, next_n3, next_n4;
  } cases[] = {
      {0, 0, 0x01010101, 0x01010104},
      {0xFFFFFFFF, 0xFEFEFEFB, 0x01010100, 0xFFFFFFFF},
      {0xFEFEFEFF, 0xFEFEFEFC, 0x00000000, 0x00000001},
      {0x12345678, 0xFFFFFFFF, 0x13355779, 0x01010104},
  };
  for (auto &c : cases) {
    uint32_t counter[2] = {c.n3, c.n4}, in[2] = {0xA5A5A5A5, 0x5A5A5A5A}, out[2];
    // The step advances the counter first. The expected gamma is therefore the encryption of the
    // counter after the step, XORed into the input.
    mcc_gost_gamm_64_m(in, out, counter, k, table);
    EXPECT_EQ(counter[0], c.next_n3);
    EXPECT_EQ(counter[1], c.next_n4);
    uint32_t gamma[2];
    mcc_gost_encr_64_m(counter, gamma, k, table);
    EXPECT_EQ(out[0], in[0] ^ gamma[0]);
    EXPECT_EQ(out[1], in[1] ^ gamma[1]);
  }
}

// Key meshing every 1024 bytes of CFB encryption is what libgcrypt's meshing cipher does.
TEST_F(Gost28147Test, KeyMeshingAgreesWithLibgcrypt) {
  std::mt19937 rng(4357);
  const TZ_TABLE *table = &TZ_28147_89[1];
  // With 4096 + 24 bytes, the loop crosses the offsets 1024, 2048, 3072 and 4096, so the key is
  // meshed four times. The last three blocks run on the fourth meshed key.
  Bytes key = Random(rng, 32), iv = Random(rng, 8), data = Random(rng, 4096 + 24);
  Gcry peer(GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, "1.2.643.2.2.31.1", key, &iv);
  Bytes expected = peer.Encrypt(data);
  uint32_t k[8], reg[2] = {Uint8ToUint32(iv.data()), Uint8ToUint32(iv.data() + 4)};
  KeyWords(key, k);
  Bytes out(data.size());
  for (size_t off = 0; off < data.size(); off += 8) {
    // Meshing happens before the block at each multiple of 1024, never before the first block. It
    // replaces k and reg in place, and the next CFB step uses the new values.
    if (off > 0 && off % 1024 == 0) {
      ASSERT_EQ(GOST28147_89_crypto_pro_key_meshing_engine(table, reg, k), 0);
    }
    uint32_t in[2] = {Uint8ToUint32(&data[off]), Uint8ToUint32(&data[off + 4])}, o[2];
    mcc_gost_GFB_64_m(in, o, reg, k, table, 1);
    Uint32ToUint8(o[0], &out[off]);
    Uint32ToUint8(o[1], &out[off + 4]);
  }
  EXPECT_EQ(ToHex(out), ToHex(expected));
}

// New key = D_K(C), new IV = E_K'(IV); the record form gives the same; a table that is not ready
// fails with -2 and leaves key and IV alone.
TEST_F(Gost28147Test, KeyMeshingDefinitionAndRecordForm) {
  // The fixed 32-byte block that meshing decrypts under the current key to make the next key.
  static const uint8_t kC[32] = {0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB,
                                 0x96, 0x46, 0xE9, 0x2A, 0xC4, 0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED,
                                 0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};
  const TZ_TABLE *table = &TZ_28147_89[5];
  uint32_t key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, iv[2] = {0xDEAD, 0xBEEF};
  uint32_t expect_key[8];
  // The expected new key is kC decrypted as four 8-byte blocks under the old key, giving eight
  // words.
  for (int i = 0; i < 4; ++i) {
    uint32_t c[2] = {Uint8ToUint32(kC + 8 * i), Uint8ToUint32(kC + 8 * i + 4)};
    mcc_gost_decr_64_m(c, expect_key + 2 * i, key, table);
  }
  uint32_t expect_iv[2];
  // The expected new IV is the old IV encrypted under the new key.
  mcc_gost_encr_64_m(iv, expect_iv, expect_key, table);

  uint32_t k1[8], iv1[2] = {iv[0], iv[1]};
  std::memcpy(k1, key, sizeof k1);
  // The engine overwrites iv1 and k1 in place and returns 0 on success.
  ASSERT_EQ(GOST28147_89_crypto_pro_key_meshing_engine(table, iv1, k1), 0);
  EXPECT_EQ(0, std::memcmp(k1, expect_key, sizeof k1));
  EXPECT_EQ(iv1[0], expect_iv[0]);
  EXPECT_EQ(iv1[1], expect_iv[1]);

  uint32_t k2[8];
  std::memcpy(k2, key, sizeof k2);
  // The record form takes the table and the key as blobs. The table blob is sizeof(TZ_TABLE)
  // bytes. The const_cast is there because the blob's data pointer is not const.
  MccBlob table_blob = {sizeof(TZ_TABLE),
                        reinterpret_cast<uint8_t *>(const_cast<TZ_TABLE *>(table))};
  MccBlob key_blob = {32, reinterpret_cast<uint8_t *>(k2)};
  // The record holds a null first field, the table blob, the key blob and the IV pair. The key is
  // replaced through key_blob, and the new IV is left in rec.iv.
  MccKeyMeshing rec = {nullptr, &table_blob, &key_blob, {iv[0], iv[1]}};
  ASSERT_EQ(GOST28147_89_crypto_pro_key_meshing(&rec), 0);
  EXPECT_EQ(0, std::memcmp(k2, expect_key, sizeof k2));
  EXPECT_EQ(rec.iv[0], expect_iv[0]);
  EXPECT_EQ(rec.iv[1], expect_iv[1]);
  // A key blob one byte short of 32 is refused with -1, and so is a null record.
  MccBlob short_key = {31, reinterpret_cast<uint8_t *>(k2)};
  MccKeyMeshing bad = {nullptr, &table_blob, &short_key, {0, 0}};
  EXPECT_EQ(GOST28147_89_crypto_pro_key_meshing(&bad), -1);
  EXPECT_EQ(GOST28147_89_crypto_pro_key_meshing(nullptr), -1);

  // A copy of a ready table with only its flag cleared, so the refusal depends on the flag alone.
  TZ_TABLE not_ready = *table;
  not_ready.w[TZ_TABLE_READY] = 0;
  uint32_t k3[8], iv3[2] = {iv[0], iv[1]};
  std::memcpy(k3, key, sizeof k3);
  // A table that is not ready gives -2, and the key and the IV stay as they were.
  EXPECT_EQ(GOST28147_89_crypto_pro_key_meshing_engine(&not_ready, iv3, k3), -2);
  EXPECT_EQ(0, std::memcmp(k3, key, sizeof k3));
  EXPECT_EQ(iv3[0], iv[0]);
  // A null IV pointer gives -1.
  EXPECT_EQ(GOST28147_89_crypto_pro_key_meshing_engine(table, nullptr, k3), -1);
}

// Checks in their order, each with its status and line; a failing call writes no output byte.
TEST_F(Gost28147Test, SimpleReplacementRefusesBadArguments) {
  // The cases run in the order the function checks things: null struct pointers (-1), null data
  // pointers (-1), buffer lengths (-4), the ready flag (-2), and last the multiple-of-8 rule (-6).
  // "not ready beats partial block" confirms the flag is checked before the length rule.
  const TZ_TABLE *table = &TZ_28147_89[5];
  TZ_TABLE not_ready = *table;
  not_ready.w[TZ_TABLE_READY] = 0;
  uint32_t key[8] = {};
  uint8_t in_bytes[16] = {1, 2, 3}, out_bytes[16];
  struct Case {
    const char *what;
    const TZ_TABLE *table;
    bool null_in, null_out, null_key, null_in_data, null_out_data;
    uint32_t in_len, out_cap;
    int32_t status;
    const char *line;
  } cases[] = {
      {"null in", table, true, false, false, false, false, 8, 8, -1, "MCC_Gost_SS_m: bad params\n"},
      {"null out", table, false, true, false, false, false, 8, 8, -1,
       "MCC_Gost_SS_m: bad params\n"},
      {"null key", table, false, false, true, false, false, 8, 8, -1,
       "MCC_Gost_SS_m: bad params\n"},
      {"null table", nullptr, false, false, false, false, false, 8, 8, -1,
       "MCC_Gost_SS_m: bad params\n"},
      {"null in data", table, false, false, false, true, false, 8, 8, -1,
       "MCC_Gost_SS_m: NULL data pointer\n"},
      {"null out data", table, false, false, false, false, true, 8, 8, -1,
       "MCC_Gost_SS_m: NULL data pointer\n"},
      {"empty", table, false, false, false, false, false, 0, 8, -4,
       "MCC_Gost_SS_m: invalid buffer length\n"},
      {"too small", table, false, false, false, false, false, 8, 7, -4,
       "MCC_Gost_SS_m: invalid buffer length\n"},
      {"not ready", &not_ready, false, false, false, false, false, 8, 8, -2,
       "MCC_Gost_SS_m: TZ not initialized\n"},
      {"not ready beats partial block", &not_ready, false, false, false, false, false, 12, 16, -2,
       "MCC_Gost_SS_m: TZ not initialized\n"},
      {"partial block", table, false, false, false, false, false, 12, 16, -6,
       "MCC_Gost_SS_m: input data length should be multiple of block size\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new Diagnostics object is made for each case, so Text() holds only this call's line.
    Diagnostics diag;
    // The 0xEE fill is a marker: any byte written by a failing call would change it.
    std::memset(out_bytes, 0xEE, sizeof out_bytes);
    MccBlob in = {c.in_len, c.null_in_data ? nullptr : in_bytes};
    MccBlob out = {c.out_cap, c.null_out_data ? nullptr : out_bytes};
    EXPECT_EQ(MCC_Gost_SS_m(c.table, c.null_in ? nullptr : &in, c.null_out ? nullptr : &out,
                            c.null_key ? nullptr : key, 1),
              c.status);
    EXPECT_EQ(diag.Text(), c.line);
    // A failed call leaves the output blob's length at its capacity.
    EXPECT_EQ(out.length, c.out_cap);
    EXPECT_TRUE(std::all_of(out_bytes, out_bytes + 16, [](uint8_t b) { return b == 0xEE; }));
  }
  // With the stream off nothing is written anywhere, and the status is the same.
  MccBlob in = {12, in_bytes}, out = {16, out_bytes};
  // The partial-block status of -6 does not depend on a capture object being present.
  EXPECT_EQ(MCC_Gost_SS_m(table, &in, &out, key, 1), -6);
  // The one-block workers still compute with a table whose flag is clear.
  uint32_t block[2] = {5, 6}, a[2], b[2];
  mcc_gost_encr_64_m(block, a, key, table);
  // The one-block worker ignores the ready flag, so a copy with the flag cleared gives the same
  // words as the original table.
  mcc_gost_encr_64_m(block, b, key, &not_ready);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
}

TEST_F(Gost28147Test, WorkersInPlaceAndConversions) {
  const TZ_TABLE *table = &TZ_28147_89[0];
  uint32_t key[8] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210, 1, 2, 3, 4};
  uint32_t block[2] = {0x11111111, 0x22222222}, separate[2], inplace[2] = {block[0], block[1]};
  // Encrypting with input and output in the same array must give the same words as writing to a
  // separate array.
  mcc_gost_encr_64_m(block, separate, key, table);
  mcc_gost_encr_64_m(inplace, inplace, key, table);
  EXPECT_EQ(separate[0], inplace[0]);
  EXPECT_EQ(separate[1], inplace[1]);
  mcc_gost_decr_64_m(inplace, inplace, key, table);
  EXPECT_EQ(inplace[0], block[0]);
  EXPECT_EQ(inplace[1], block[1]);

  const uint8_t bytes[9] = {0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Reads from the odd address bytes + 1, so unaligned access works. The lowest address becomes
  // the least significant byte.
  EXPECT_EQ(Uint8ToUint32(bytes + 1), 0x04030201u);  // unaligned
  EXPECT_EQ(Uint8ToUint64(bytes + 1), 0x0807060504030201ull);
  uint8_t back[9] = {};
  Uint32ToUint8(0x04030201u, back + 1);
  EXPECT_EQ(0, std::memcmp(back + 1, bytes + 1, 4));
  // Writing the same values back must reproduce the source bytes exactly.
  Uint64ToUint8(0x0807060504030201ull, back + 1);
  EXPECT_EQ(0, std::memcmp(back + 1, bytes + 1, 8));
}

TEST_F(Gost28147Test, LastBlockSplitter) {
  uint8_t data[16];
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0x10 + i);
  uint8_t last[8];
  uint32_t last_len = 99, count = 99;
  std::memset(last, 0xEE, sizeof last);
  // With 13 bytes and the first-block flag, the call returns -6 but still sets count to 1 (13 /
  // 8). It leaves last_len and last unchanged.
  EXPECT_EQ(make_last_block(data, 13, last, &last_len, &count, MCC_FLAG_FIRST_BLOCK), -6);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(last_len, 99u);
  EXPECT_EQ(last[0], 0xEE);

  // With the final-call flag, the 5 trailing bytes (13 - 8), 0x18 to 0x1c, are copied and padded
  // with zeros to 8 bytes.
  EXPECT_EQ(make_last_block(data, 13, last, &last_len, &count, MCC_FLAG_FINAL_CALL), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(last_len, 5u);
  const uint8_t expected[8] = {0x18, 0x19, 0x1a, 0x1b, 0x1c, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(last, expected, 8));

  last_len = 0;
  // Sixteen bytes are two whole blocks, so no trailing part remains.
  EXPECT_EQ(make_last_block(data, 16, last, &last_len, &count, 0), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(last_len, 0u);
  // With only 3 bytes on the final call there is no whole block, and all 3 bytes go to the last
  // block.
  EXPECT_EQ(make_last_block(data, 3, last, &last_len, &count, MCC_FLAG_FINAL_CALL), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(last_len, 3u);
}

}  // namespace
