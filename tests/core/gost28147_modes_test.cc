// GOST 28147-89 contexts and modes: the RFC 7836 key-wrap example (ECB and MAC under set Z), every
// mode under every registered parameter set against libgcrypt (its CFB, CBC and MAC directly; ECB,
// counter and the meshing schedule of each mode through a model built on libgcrypt's block
// cipher), any chunking of the input giving the same output across the 1024-byte meshing
// boundaries, the status table, short MACs, the one-call functions and key diversification.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "core/gost28147.h"
#include "core/gost28147_wide.h"
#include "core/gost_params.h"
#include "tests/core/vector_file.h"

namespace {

using vectors::Bytes;
using vectors::FromHex;
using vectors::ToHex;

constexpr uint8_t kMeshingC[32] = {0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB,
                                   0x96, 0x46, 0xE9, 0x2A, 0xC4, 0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED,
                                   0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};

Bytes Random(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// libgcrypt's name for the S-box a table was expanded from.
const char *SboxOid(const TZ_TABLE *t) {
  static const char *oids[] = {"1.2.643.2.2.31.0", "1.2.643.2.2.31.1", "1.2.643.2.2.31.2",
                               "1.2.643.2.2.31.3", "1.2.643.2.2.31.4", "1.2.643.7.1.2.5.1.1"};
  return oids[t - TZ_28147_89];
}

// The modes written out block by block on libgcrypt's GOST 28147-89 block function, with
// CryptoPro key meshing before every 1024 bytes after the first.
class Model {
 public:
  Model(const char *oid, const Bytes &key) : key_(key) {
    EXPECT_EQ(gcry_cipher_open(&h_, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_ctl(h_, GCRYCTL_SET_SBOX, const_cast<char *>(oid), 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h_, key_.data(), 32), 0u);
  }
  ~Model() { gcry_cipher_close(h_); }
  void E(uint8_t *b) { EXPECT_EQ(gcry_cipher_encrypt(h_, b, 8, nullptr, 0), 0u); }
  void D(uint8_t *b) { EXPECT_EQ(gcry_cipher_decrypt(h_, b, 8, nullptr, 0), 0u); }
  // key = D_K(C); then, when given, iv = E_key(iv).
  void Mesh(uint8_t *iv) {
    Bytes c(kMeshingC, kMeshingC + 32);
    EXPECT_EQ(gcry_cipher_decrypt(h_, c.data(), 32, nullptr, 0), 0u);
    key_ = c;
    EXPECT_EQ(gcry_cipher_setkey(h_, key_.data(), 32), 0u);
    if (iv != nullptr) E(iv);
  }

  // mode: 1 ECB, 2 CFB, 3 counter, 4 CBC, 6 strict CBC. |mesh| schedules meshing.
  Bytes Run(int mode, bool mesh, bool encrypt, Bytes iv, const Bytes &in) {
    Bytes out(in.size());
    if (mode == 3) E(iv.data());
    for (size_t off = 0, i = 0; off < in.size(); off += 8, ++i) {
      if (mesh && i > 0 && i % 128 == 0) Mesh(mode == 6 ? nullptr : iv.data());
      size_t n = std::min<size_t>(8, in.size() - off);
      uint8_t b[8] = {}, g[8];
      std::memcpy(b, &in[off], n);
      switch (mode) {
        case 1:
          encrypt ? E(b) : D(b);
          std::memcpy(&out[off], b, 8);
          break;
        case 2:
          std::memcpy(g, iv.data(), 8);
          E(g);
          for (size_t j = 0; j < 8; ++j) g[j] ^= b[j];
          std::memcpy(&out[off], g, n);
          std::memcpy(iv.data(), encrypt ? g : b, 8);
          break;
        case 3: {
          uint32_t n3 = Uint8ToUint32(iv.data()) + 0x01010101u;
          uint32_t n4 = Uint8ToUint32(iv.data() + 4);
          n4 = n4 + 0x01010104u + (n4 + 0x01010104u < n4 ? 1 : 0);
          Uint32ToUint8(n3, iv.data());
          Uint32ToUint8(n4, iv.data() + 4);
          std::memcpy(g, iv.data(), 8);
          E(g);
          for (size_t j = 0; j < n; ++j) out[off + j] = b[j] ^ g[j];
          break;
        }
        default:
          if (encrypt) {
            for (int j = 0; j < 8; ++j) b[j] ^= iv[j];
            E(b);
            std::memcpy(&out[off], b, 8);
            std::memcpy(iv.data(), b, 8);
          } else {
            std::memcpy(g, b, 8);
            D(b);
            for (int j = 0; j < 8; ++j) out[off + j] = b[j] ^ iv[j];
            std::memcpy(iv.data(), g, 8);
          }
      }
    }
    return out;
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
  Bytes key_;
};

// The MAC by its definition: zero padding, one 16-round step per block from the state |iv|
// (zero without one), meshing of the key alone before every 1024 bytes after the first.
Bytes ModelMac(const TZ_TABLE *t, const Bytes &key, bool mesh, const Bytes *iv, const Bytes &in) {
  uint32_t k[8], state[2] = {0, 0}, scratch[2] = {0, 0};
  for (int i = 0; i < 8; ++i) k[i] = Uint8ToUint32(&key[4 * i]);
  if (iv != nullptr) {
    state[0] = Uint8ToUint32(iv->data());
    state[1] = Uint8ToUint32(iv->data() + 4);
  }
  for (size_t off = 0, i = 0; off < in.size(); off += 8, ++i) {
    if (mesh && i > 0 && i % 128 == 0) GOST28147_89_crypto_pro_key_meshing_engine(t, scratch, k);
    uint8_t b[8] = {};
    std::memcpy(b, &in[off], std::min<size_t>(8, in.size() - off));
    uint32_t w[2] = {Uint8ToUint32(b), Uint8ToUint32(b + 4)};
    mcc_gost_imito_64_m(w, state, k, t);
  }
  uint8_t out[4];
  Uint32ToUint8(state[0], out);
  return Bytes(out, out + 4);
}

// One pass through the streaming API with the input cut at |cuts| (random when empty chunks).
struct Outcome {
  int32_t status = 0;
  Bytes out;
};

Outcome Stream(const TZ_TABLE *t, uint32_t mode, bool mesh, bool encrypt, const Bytes &key,
               const Bytes *iv, const Bytes &in, std::mt19937 *rng) {
  Outcome r;
  Gost28147Ctx ctx;
  r.status = GOST28147_89_Init(&ctx, encrypt, t, mode, 0, mesh ? 1 : 0, 0,
                               iv != nullptr ? iv->data() : nullptr, key.data());
  if (r.status != 0) return r;
  size_t off = 0;
  Bytes buf(in.size() + 16);
  while (off < in.size()) {
    size_t n = in.size() - off;
    if (rng != nullptr) n = std::min<size_t>(n, 1 + (*rng)() % 1100);
    MccBlob bin = {static_cast<uint32_t>(n), const_cast<uint8_t *>(&in[off])};
    MccBlob bout = {static_cast<uint32_t>(n + 8), buf.data()};
    r.status = GOST28147_89_Update(&ctx, &bin, mode == 5 ? nullptr : &bout);
    if (r.status != 0) return r;
    if (mode != 5) r.out.insert(r.out.end(), buf.begin(), buf.begin() + bout.length);
    off += n;
  }
  r.status = GOST28147_89_Final(&ctx);
  if (mode == 5 && r.status == 0) {
    const auto *mac = reinterpret_cast<const uint8_t *>(ctx.mac);
    r.out.assign(mac, mac + 4);
  }
  return r;
}

class Gost28147ModesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gcry_check_version(nullptr); }
};

// RFC 7836, example 11: CEK_ENC = ECB(KEK, CEK), CEK_MAC = MAC with IV = seed, under set Z.
TEST_F(Gost28147ModesTest, KeyWrapExample) {
  auto records = vectors::Read("gost28147_keywrap.txt");
  ASSERT_FALSE(records.empty());
  for (auto &r : records) {
    Bytes kek = FromHex(r["kek"]), cek = FromHex(r["cek"]), seed = FromHex(r["seed"]);
    Outcome enc =
        Stream(&TZ_28147_89[5], GOST28147_MODE_ECB, false, true, kek, nullptr, cek, nullptr);
    ASSERT_EQ(enc.status, 0);
    EXPECT_EQ(ToHex(enc.out), r["cek_enc"]);
    Outcome dec =
        Stream(&TZ_28147_89[5], GOST28147_MODE_ECB, false, false, kek, nullptr, enc.out, nullptr);
    EXPECT_EQ(ToHex(dec.out), ToHex(cek));
    Outcome mac = Stream(&TZ_28147_89[5], GOST28147_MODE_MAC, true, true, kek, &seed, cek, nullptr);
    ASSERT_EQ(mac.status, 0);
    EXPECT_EQ(ToHex(mac.out), r["cek_mac"]);
  }
}

// Every registered set in every mode, whole and in random chunks, against libgcrypt.
TEST_F(Gost28147ModesTest, EveryModeEverySetAgreesWithLibgcrypt) {
  std::mt19937 rng(2814789);
  for (uint32_t index = 0; index < 11; ++index) {
    GOST28147_89_PAR *par = nullptr;
    ASSERT_EQ(GOST28147_89_FindParByDerOid(GOST28147_89_GetPar(index)->der,
                                           GOST28147_89_GetPar(index)->der_len, &par),
              0);
    SCOPED_TRACE(par->name);
    const TZ_TABLE *t = par->sbox;
    const bool mesh = par->key_meshing == 1;
    const char *oid = SboxOid(t);
    Bytes key = Random(rng, 32), iv = Random(rng, 8);
    Bytes text = Random(rng, 2603), blocks(text.begin(), text.begin() + 2600);

    for (int mode : {1, 2, 3, 4, 6}) {
      SCOPED_TRACE(mode);
      const Bytes &in = (mode == 1 || mode >= 4) ? blocks : text;
      const Bytes *use_iv = mode == 1 ? nullptr : &iv;
      Bytes expected;
      {
        Model m(oid, key);
        expected = m.Run(mode, mesh, true, iv, in);
      }
      for (std::mt19937 *split : {static_cast<std::mt19937 *>(nullptr), &rng, &rng}) {
        Outcome enc = Stream(t, mode, mesh, true, key, use_iv, in, split);
        ASSERT_EQ(enc.status, 0);
        EXPECT_EQ(ToHex(enc.out), ToHex(expected));
        Outcome dec = Stream(t, mode, mesh, false, key, use_iv, expected, split);
        ASSERT_EQ(dec.status, 0);
        EXPECT_EQ(ToHex(dec.out), ToHex(in));
      }
    }

    // libgcrypt's own modes: CFB (with its CryptoPro meshing where the set asks for it) and CBC.
    {
      gcry_cipher_hd_t h;
      ASSERT_EQ(gcry_cipher_open(&h, mesh ? GCRY_CIPHER_GOST28147_MESH : GCRY_CIPHER_GOST28147,
                                 GCRY_CIPHER_MODE_CFB, 0),
                0u);
      gcry_cipher_set_sbox(h, oid);
      gcry_cipher_setkey(h, key.data(), 32);
      gcry_cipher_setiv(h, iv.data(), 8);
      Bytes peer(text.size());
      ASSERT_EQ(gcry_cipher_encrypt(h, peer.data(), peer.size(), text.data(), text.size()), 0u);
      gcry_cipher_close(h);
      EXPECT_EQ(ToHex(Stream(t, 2, mesh, true, key, &iv, text, &rng).out), ToHex(peer));
    }
    {
      gcry_cipher_hd_t h;
      ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CBC, 0), 0u);
      gcry_cipher_set_sbox(h, oid);
      gcry_cipher_setkey(h, key.data(), 32);
      gcry_cipher_setiv(h, iv.data(), 8);
      Bytes part(blocks.begin(), blocks.begin() + 1024), peer(1024);
      ASSERT_EQ(gcry_cipher_encrypt(h, peer.data(), 1024, part.data(), 1024), 0u);
      gcry_cipher_close(h);
      EXPECT_EQ(ToHex(Stream(t, 4, mesh, true, key, &iv, part, &rng).out), ToHex(peer));
    }

    // MAC: the definition over the whole range of lengths, and libgcrypt's MAC (which has no
    // meshing) up to the first boundary.
    for (size_t len : {9u, 16u, 17u, 1024u, 1025u, 2603u}) {
      SCOPED_TRACE(len);
      Bytes msg(text.begin(), text.begin() + len);
      Bytes expected = ModelMac(t, key, mesh, nullptr, msg);
      for (std::mt19937 *split : {static_cast<std::mt19937 *>(nullptr), &rng}) {
        Outcome mac = Stream(t, 5, mesh, true, key, nullptr, msg, split);
        ASSERT_EQ(mac.status, 0);
        EXPECT_EQ(ToHex(mac.out), ToHex(expected));
      }
      Outcome with_iv = Stream(t, 5, mesh, true, key, &iv, msg, &rng);
      EXPECT_EQ(ToHex(with_iv.out), ToHex(ModelMac(t, key, mesh, &iv, msg)));
      if (len > 1024) continue;
      gcry_mac_hd_t h;
      ASSERT_EQ(gcry_mac_open(&h, GCRY_MAC_GOST28147_IMIT, 0, nullptr), 0u);
      ASSERT_EQ(gcry_mac_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(oid), 0), 0u);
      ASSERT_EQ(gcry_mac_setkey(h, key.data(), 32), 0u);
      ASSERT_EQ(gcry_mac_write(h, msg.data(), msg.size()), 0u);
      uint8_t peer[4];
      size_t peer_len = 4;
      ASSERT_EQ(gcry_mac_read(h, peer, &peer_len), 0u);
      gcry_mac_close(h);
      EXPECT_EQ(ToHex(expected), ToHex(peer, 4));
    }
  }
}

// Messages of 1 to 8 bytes are one MAC step over the bytes padded with zeros; no zero block is
// appended to a message of exactly 8 bytes.
TEST_F(Gost28147ModesTest, ShortMacsAreOneStep) {
  const TZ_TABLE *t = &TZ_28147_89[5];
  Bytes key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x40 + i);
  uint32_t k[8];
  for (int i = 0; i < 8; ++i) k[i] = Uint8ToUint32(&key[4 * i]);
  const Bytes msg = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  for (size_t len = 1; len <= 8; ++len) {
    SCOPED_TRACE(len);
    uint8_t padded[8] = {};
    std::memcpy(padded, msg.data(), len);
    uint32_t block[2] = {Uint8ToUint32(padded), Uint8ToUint32(padded + 4)}, state[2] = {0, 0};
    mcc_gost_imito_64_m(block, state, k, t);
    uint8_t expected[4];
    Uint32ToUint8(state[0], expected);
    Outcome mac =
        Stream(t, 5, true, true, key, nullptr, Bytes(msg.begin(), msg.begin() + len), nullptr);
    ASSERT_EQ(mac.status, 0);
    EXPECT_EQ(ToHex(mac.out), ToHex(expected, 4));
    // One byte at a time gives the same.
    Gost28147Ctx ctx;
    ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 5, 0, 1, 0, nullptr, key.data()), 0);
    for (size_t i = 0; i < len; ++i) {
      MccBlob in = {1, const_cast<uint8_t *>(&msg[i])};
      ASSERT_EQ(GOST28147_89_Update(&ctx, &in, nullptr), 0);
    }
    ASSERT_EQ(GOST28147_89_Final(&ctx), 0);
    EXPECT_EQ(ToHex(reinterpret_cast<uint8_t *>(ctx.mac), 4), ToHex(expected, 4));
  }
}

// A pending tail completed by the next update is absorbed before the new tail is kept.
TEST_F(Gost28147ModesTest, MacKeepsEveryBlockAcrossUpdates) {
  const TZ_TABLE *t = &TZ_28147_89[1];
  std::mt19937 rng(5);
  Bytes key = Random(rng, 32), msg = Random(rng, 27);
  Bytes expected = ModelMac(t, key, true, nullptr, msg);
  for (size_t first : {3u, 5u, 7u, 9u, 13u}) {
    SCOPED_TRACE(first);
    Gost28147Ctx ctx;
    ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 5, 0, 1, 0, nullptr, key.data()), 0);
    MccBlob a = {static_cast<uint32_t>(first), msg.data()};
    MccBlob b = {static_cast<uint32_t>(msg.size() - first), msg.data() + first};
    ASSERT_EQ(GOST28147_89_Update(&ctx, &a, nullptr), 0);
    ASSERT_EQ(GOST28147_89_Update(&ctx, &b, nullptr), 0);
    ASSERT_EQ(GOST28147_89_Final(&ctx), 0);
    EXPECT_EQ(ToHex(reinterpret_cast<uint8_t *>(ctx.mac), 4), ToHex(expected));
  }
}

// The statuses of the context API, one row per case.
TEST_F(Gost28147ModesTest, StatusTable) {
  const TZ_TABLE *t = &TZ_28147_89[5];
  TZ_TABLE not_ready = *t;
  not_ready.w[TZ_TABLE_READY] = 0;
  TZ_TABLE high_byte_only = *t;  // the flag is a whole word: a nonzero upper byte counts
  high_byte_only.w[TZ_TABLE_READY] = 0x01000000;
  uint8_t key[32] = {1, 2, 3}, iv[8] = {9}, data[40] = {}, out[40];
  struct Case {
    const char *what;
    const TZ_TABLE *table;
    uint32_t mode;
    bool init;  // Init before the update
    bool null_in, null_out, null_in_data;
    uint32_t in_len, out_cap;
    int32_t status;
  } cases[] = {
      {"ECB ok", t, 1, true, false, false, false, 16, 16, 0},
      {"not ready word", &high_byte_only, 1, true, false, false, false, 16, 16, 0},
      {"null in record", t, 1, true, true, false, false, 16, 16, -1},
      {"null out record", t, 1, true, false, true, false, 16, 16, -1},
      {"MAC without out record", t, 5, true, false, true, false, 16, 0, 0},
      {"null in data", t, 2, true, false, false, true, 16, 16, -1},
      {"not initialised", t, 2, false, false, false, false, 16, 16, -152},
      {"CFB empty", t, 2, true, false, false, false, 0, 16, -4},
      {"CNT too long", t, 3, true, false, false, false, 17, 16, -4},
      {"MAC empty", t, 5, true, false, true, false, 0, 0, -4},
      {"ECB whole blocks beyond capacity", t, 1, true, false, false, false, 16, 15, -4},
      {"CFB table not ready", &not_ready, 2, true, false, false, false, 8, 8, -2},
      {"CNT table not ready", &not_ready, 3, true, false, false, false, 8, 8, -2},
      {"MAC table not ready", &not_ready, 5, true, false, true, false, 8, 0, -2},
      {"ECB table not ready", &not_ready, 1, true, false, false, false, 8, 8, -2},
      {"CBC ok", t, 4, true, false, false, false, 16, 16, 0},
      {"mode 0", t, 0, true, false, false, false, 8, 8, -1102},
      {"mode 7", t, 7, true, false, false, false, 8, 8, -1102},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Gost28147Ctx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    if (c.init) {
      ASSERT_EQ(GOST28147_89_Init(&ctx, 1, c.table, c.mode, 0, 1, 0, iv, key), 0);
    }
    MccBlob in = {c.in_len, c.null_in_data ? nullptr : data};
    MccBlob o = {c.out_cap, out};
    EXPECT_EQ(GOST28147_89_Update(&ctx, c.null_in ? nullptr : &in, c.null_out ? nullptr : &o),
              c.status);
  }
  // Init refuses what it would have to read through.
  Gost28147Ctx ctx;
  EXPECT_EQ(GOST28147_89_Init(nullptr, 1, t, 1, 0, 0, 0, nullptr, key), -1);
  EXPECT_EQ(GOST28147_89_Init(&ctx, 1, nullptr, 1, 0, 0, 0, nullptr, key), -1);
  EXPECT_EQ(GOST28147_89_Init(&ctx, 1, t, 1, 0, 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(GOST28147_89_Final(nullptr), -1);
  EXPECT_EQ(GOST28147_89_Reset(nullptr), -1);
  std::memset(&ctx, 0, sizeof ctx);
  EXPECT_EQ(GOST28147_89_Final(&ctx), -152);
  // Final straight after Init, and a MAC of nothing without an IV: -153, still initialised.
  for (uint32_t mode : {1u, 4u, 5u}) {
    ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, mode, 0, 0, 0, nullptr, key), 0);
    EXPECT_EQ(GOST28147_89_Final(&ctx), -153);
    EXPECT_EQ(ctx.initialised, 1);
  }
  // A MAC with an IV and no data is the IV's first four bytes.
  ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 5, 0, 0, 0, iv, key), 0);
  EXPECT_EQ(GOST28147_89_Final(&ctx), 0);
  EXPECT_EQ(0, std::memcmp(ctx.mac, iv, 4));
  // CFB and counter Final just end the operation.
  ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 2, 0, 0, 0, iv, key), 0);
  EXPECT_EQ(GOST28147_89_Final(&ctx), 0);
  EXPECT_EQ(ctx.initialised, 0);
}

// The block path: partial blocks wait in the context, size queries, capacity and Final.
TEST_F(Gost28147ModesTest, BlockPathEdges) {
  const TZ_TABLE *t = &TZ_28147_89[5];
  uint8_t key[32] = {7}, data[24], out[24];
  for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i);
  Gost28147Ctx ctx;
  ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 1, 0, 0, 0, nullptr, key), 0);
  MccBlob in5 = {5, data}, o = {16, out};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in5, &o), 0);
  EXPECT_EQ(o.length, 0u);
  MccBlob in11 = {11, data + 5}, small = {11, out};
  EXPECT_EQ(GOST28147_89_Update(&ctx, &in11, &small), -4);
  EXPECT_EQ(ctx.block_len, 5u);
  MccBlob query = {0, nullptr};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in11, &query), 0);
  EXPECT_EQ(query.length, 16u);
  EXPECT_EQ(ctx.block_len, 5u);
  o = {16, out};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in11, &o), 0);
  EXPECT_EQ(o.length, 16u);
  EXPECT_EQ(ctx.block_len, 0u);
  EXPECT_EQ(GOST28147_89_Final(&ctx), 0);
  EXPECT_EQ(ctx.initialised, 1);

  ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 1, 0, 0, 0, nullptr, key), 0);
  MccBlob in12 = {12, data};
  o = {16, out};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in12, &o), 0);
  EXPECT_EQ(o.length, 8u);
  EXPECT_EQ(GOST28147_89_Final(&ctx), -6);
  EXPECT_EQ(ctx.initialised, 0);
}

// ECB and CBC in place with bytes pending: every input byte is read before it is overwritten.
TEST_F(Gost28147ModesTest, InPlaceWithPendingBytes) {
  std::mt19937 rng(77);
  const TZ_TABLE *t = &TZ_28147_89[2];
  Bytes key = Random(rng, 32), iv = Random(rng, 8), msg = Random(rng, 8 * 141);
  for (uint32_t mode : {1u, 4u, 6u}) {
    SCOPED_TRACE(mode);
    const Bytes *use_iv = mode == 1 ? nullptr : &iv;
    Outcome whole = Stream(t, mode, true, true, key, use_iv, msg, nullptr);
    ASSERT_EQ(whole.status, 0);
    for (uint32_t first : {1u, 3u, 7u}) {
      Gost28147Ctx ctx;
      ASSERT_EQ(
          GOST28147_89_Init(&ctx, 1, t, mode, 0, 1, 0, mode == 1 ? nullptr : iv.data(), key.data()),
          0);
      Bytes buf = msg;
      buf.resize(msg.size() + 8);
      MccBlob a = {first, buf.data()}, oa = {8, buf.data()};
      ASSERT_EQ(GOST28147_89_Update(&ctx, &a, &oa), 0);
      ASSERT_EQ(oa.length, 0u);
      // The rest in place, from the buffer's start: output lands where input still waits.
      std::memmove(buf.data(), buf.data() + first, msg.size() - first);
      MccBlob b = {static_cast<uint32_t>(msg.size() - first), buf.data()};
      MccBlob ob = {static_cast<uint32_t>(buf.size()), buf.data()};
      ASSERT_EQ(GOST28147_89_Update(&ctx, &b, &ob), 0);
      EXPECT_EQ(ToHex(buf.data(), ob.length), ToHex(whole.out)) << first;
    }
  }
}

// With meshing, mode 4 continues from the re-encrypted chaining value and mode 6 from the
// unchanged one: the first 1024 bytes agree, the block after the boundary differs.
TEST_F(Gost28147ModesTest, StrictCbcLeavesTheChainAlone) {
  std::mt19937 rng(6);
  const TZ_TABLE *t = &TZ_28147_89[1];
  Bytes key = Random(rng, 32), iv = Random(rng, 8), msg = Random(rng, 1032);
  Outcome cbc = Stream(t, 4, true, true, key, &iv, msg, nullptr);
  Outcome strict = Stream(t, 6, true, true, key, &iv, msg, nullptr);
  ASSERT_EQ(cbc.status, 0);
  ASSERT_EQ(strict.status, 0);
  EXPECT_EQ(ToHex(cbc.out.data(), 1024), ToHex(strict.out.data(), 1024));
  EXPECT_NE(ToHex(cbc.out.data() + 1024, 8), ToHex(strict.out.data() + 1024, 8));
}

// The one-call functions equal the context API without meshing; partial blocks need the final
// flag; the MAC function carries its state in its output.
TEST_F(Gost28147ModesTest, OneCallFunctions) {
  std::mt19937 rng(8);
  const TZ_TABLE *t = &TZ_28147_89[3];
  Bytes key = Random(rng, 32), iv = Random(rng, 8), msg = Random(rng, 83);
  uint32_t k[8];
  for (int i = 0; i < 8; ++i) k[i] = Uint8ToUint32(&key[4 * i]);
  auto words = [&](const Bytes &b) {
    return std::vector<uint32_t>{Uint8ToUint32(b.data()), Uint8ToUint32(b.data() + 4)};
  };
  Bytes out(msg.size());
  MccBlob in = {83, msg.data()}, o = {83, out.data()};
  auto reg = words(iv);
  EXPECT_EQ(MCC_Gost_Gamm_m(t, &in, &o, reg.data(), k, MCC_FLAG_FIRST_BLOCK), -6);
  ASSERT_EQ(MCC_Gost_Gamm_m(t, &in, &o, reg.data(), k, MCC_FLAG_FIRST_BLOCK | MCC_FLAG_FINAL_CALL),
            0);
  EXPECT_EQ(ToHex(out), ToHex(Stream(t, 3, false, true, key, &iv, msg, nullptr).out));
  reg = words(iv);
  ASSERT_EQ(MCC_Gost_GFB_m(t, &in, &o, reg.data(), k, 1, MCC_FLAG_FINAL_CALL), 0);
  EXPECT_EQ(ToHex(out), ToHex(Stream(t, 2, false, true, key, &iv, msg, nullptr).out));
  reg = words(iv);
  MccBlob in80 = {80, msg.data()}, o80 = {80, out.data()};
  ASSERT_EQ(MCC_Gost_CBC_m(t, &in80, &o80, reg.data(), k, 1), 0);
  Bytes first80(msg.begin(), msg.begin() + 80);
  EXPECT_EQ(ToHex(out.data(), 80),
            ToHex(Stream(t, 4, false, true, key, &iv, first80, nullptr).out));
  EXPECT_EQ(MCC_Gost_CBC_m(t, &in, &o, reg.data(), k, 1), -6);
  EXPECT_EQ(MCC_Gost_CBC_m(t, &in, &o, nullptr, k, 1), -1);
  EXPECT_EQ(mcc_crpt_crypto_engine(5, t, &in, &o, reg.data(), k, 1, 0), -1102);

  uint8_t mac[8];
  MccBlob m = {8, mac}, m7 = {7, mac};
  EXPECT_EQ(MCC_Gost_Imito_m(t, &in, &m7, k, MCC_FLAG_FIRST_BLOCK | MCC_FLAG_FINAL_CALL), -4);
  EXPECT_EQ(MCC_Gost_Imito_m(t, &in, &m, k, MCC_FLAG_FIRST_BLOCK), -6);
  MccBlob in40 = {40, msg.data()}, rest = {43, msg.data() + 40};
  ASSERT_EQ(MCC_Gost_Imito_m(t, &in40, &m, k, MCC_FLAG_FIRST_BLOCK), 0);
  ASSERT_EQ(MCC_Gost_Imito_m(t, &rest, &m, k, MCC_FLAG_FINAL_CALL), 0);
  EXPECT_EQ(ToHex(mac, 4), ToHex(ModelMac(t, key, false, nullptr, msg)));
}

// K(UKM) by RFC 4357, 6.5: eight CFB passes of the key under itself, written with libgcrypt.
TEST_F(Gost28147ModesTest, KeyDiversification) {
  std::mt19937 rng(65);
  for (int trial = 0; trial < 3; ++trial) {
    Bytes key = Random(rng, 32), ukm = trial == 0 ? Bytes(8, 0) : Random(rng, 8);
    Bytes expected = key;
    for (int i = 0; i < 8; ++i) {
      uint32_t s1 = 0, s2 = 0;
      for (int j = 0; j < 8; ++j) {
        uint32_t kj = Uint8ToUint32(&expected[4 * j]);
        ((ukm[i] >> j) & 1 ? s1 : s2) += kj;
      }
      uint8_t iv[8];
      Uint32ToUint8(s1, iv);
      Uint32ToUint8(s2, iv + 4);
      gcry_cipher_hd_t h;
      ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CFB, 0), 0u);
      gcry_cipher_set_sbox(h, "1.2.643.2.2.31.1");
      gcry_cipher_setkey(h, expected.data(), 32);
      gcry_cipher_setiv(h, iv, 8);
      ASSERT_EQ(gcry_cipher_encrypt(h, expected.data(), 32, nullptr, 0), 0u);
      gcry_cipher_close(h);
    }
    Bytes out(32);
    ASSERT_EQ(GOST28147_89_KDF(&TZ_28147_89[1], key.data(), ukm.data(), out.data()), 0);
    EXPECT_EQ(ToHex(out), ToHex(expected));
    ASSERT_EQ(GOST28147_89_KDF(&TZ_28147_89[1], key.data(), ukm.data(), key.data()), 0);
    EXPECT_EQ(ToHex(key), ToHex(expected));  // in place
  }
  uint8_t k[32] = {}, u[8] = {};
  EXPECT_EQ(GOST28147_89_KDF(nullptr, k, u, k), -1);
}

// A table that is not the expansion of any S-box (the wide paths recover S-boxes from the built-in
// tables only) gives the same counter and CFB output as the block-by-block one-call functions.
TEST_F(Gost28147ModesTest, ArbitraryTablesKeepTheirOwnLookups) {
  std::mt19937 rng(99);
  TZ_TABLE table;
  for (auto &w : table.w) w = static_cast<uint32_t>(rng());
  table.w[TZ_TABLE_READY] = 1;
  Bytes key = Random(rng, 32), iv = Random(rng, 8), msg = Random(rng, 515);
  for (const TZ_TABLE *t : {static_cast<const TZ_TABLE *>(&table), &TZ_28147_89[4]}) {
    uint32_t k[8];
    for (int i = 0; i < 8; ++i) k[i] = Uint8ToUint32(&key[4 * i]);
    Bytes expected(msg.size());
    MccBlob in = {static_cast<uint32_t>(msg.size()), msg.data()};
    MccBlob out = {static_cast<uint32_t>(expected.size()), expected.data()};
    uint32_t reg[2] = {Uint8ToUint32(iv.data()), Uint8ToUint32(iv.data() + 4)};
    ASSERT_EQ(MCC_Gost_Gamm_m(t, &in, &out, reg, k, MCC_FLAG_FIRST_BLOCK | MCC_FLAG_FINAL_CALL), 0);
    EXPECT_EQ(ToHex(Stream(t, 3, false, true, key, &iv, msg, nullptr).out), ToHex(expected));
    reg[0] = Uint8ToUint32(iv.data());
    reg[1] = Uint8ToUint32(iv.data() + 4);
    ASSERT_EQ(MCC_Gost_GFB_m(t, &in, &out, reg, k, 0, MCC_FLAG_FINAL_CALL), 0);
    EXPECT_EQ(ToHex(Stream(t, 2, false, false, key, &iv, msg, nullptr).out), ToHex(expected));
  }
}

// The side-by-side encryptions (eight lanes with AVX2, sixteen and thirty-two with AVX-512) equal
// the one-block worker under every built-in table; whichever the processor has is checked.
TEST_F(Gost28147ModesTest, WideEncryptionsEqualTheBlockWorker) {
  using namespace vorn::gost89;
  std::mt19937 rng(1616);
  std::vector<const TZ_TABLE *> tables;
  for (const TZ_TABLE &t : TZ_28147_89) tables.push_back(&t);
  for (const TZ_TABLE &t : TZ_3411_94) tables.push_back(&t);
  const bool avx2 = vorn::cpu::has_avx2(), avx512 = WideAvailable() == WidePath::kSixteen;
  if (!avx2) GTEST_SKIP() << "no AVX2 on this processor";
  for (const TZ_TABLE *t : tables) {
    WideTables w;
    ASSERT_NE(WidePrepare(t, &w), WidePath::kNone);
    uint32_t key[8], n1[32], n2[32], e1[32], e2[32];
    for (auto &k : key) k = static_cast<uint32_t>(rng());
    for (int i = 0; i < 32; ++i) {
      n1[i] = static_cast<uint32_t>(rng());
      n2[i] = static_cast<uint32_t>(rng());
      uint32_t in[2] = {n1[i], n2[i]}, out[2];
      mcc_gost_encr_64_m(in, out, key, t);
      e1[i] = out[0];
      e2[i] = out[1];
    }
    for (int lanes : {8, 16, 32}) {
      if (lanes > 8 && !avx512) continue;
      uint32_t a[32], b[32];
      std::memcpy(a, n1, sizeof a);
      std::memcpy(b, n2, sizeof b);
      if (lanes == 8) Encrypt8(a, b, key, w);
      if (lanes == 16) Encrypt16(a, b, key, w);
      if (lanes == 32) Encrypt32(a, b, key, w);
      EXPECT_EQ(0, std::memcmp(a, e1, 4 * lanes)) << lanes;
      EXPECT_EQ(0, std::memcmp(b, e2, 4 * lanes)) << lanes;
    }
  }
  // A table that is no built-in one is left to the narrow path.
  TZ_TABLE other = TZ_28147_89[1];
  other.w[5] ^= 1;
  WideTables w;
  EXPECT_EQ(WidePrepare(&other, &w), WidePath::kNone);
}

// Reset keeps key and register: a restarted counter treats its register as a new IV.
TEST_F(Gost28147ModesTest, ResetRestartsFromTheCurrentState) {
  const TZ_TABLE *t = &TZ_28147_89[5];
  uint8_t key[32] = {3}, iv[8] = {4}, data[16] = {}, a[16], b[16];
  Gost28147Ctx ctx;
  ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 1, 0, 0, 0, nullptr, key), 0);
  MccBlob in = {16, data}, o = {16, a};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in, &o), 0);
  ASSERT_EQ(GOST28147_89_Reset(&ctx), 0);
  o = {16, b};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in, &o), 0);
  EXPECT_EQ(0, std::memcmp(a, b, 16));
  ASSERT_EQ(GOST28147_89_Init(&ctx, 1, t, 3, 0, 0, 0, iv, key), 0);
  o = {16, a};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in, &o), 0);
  Bytes reg(8);
  Uint32ToUint8(ctx.iv[0], reg.data());
  Uint32ToUint8(ctx.iv[1], reg.data() + 4);
  ASSERT_EQ(GOST28147_89_Final(&ctx), 0);
  ASSERT_EQ(GOST28147_89_Reset(&ctx), 0);
  o = {16, b};
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in, &o), 0);
  Outcome fresh = Stream(t, 3, false, true, Bytes(key, key + 32), &reg, Bytes(16, 0), nullptr);
  EXPECT_EQ(ToHex(b, 16), ToHex(fresh.out));
}

}  // namespace
