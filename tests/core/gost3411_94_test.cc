// GOST R 34.11-94: the examples of RFC 5831 and peer vectors from tests/vectors/gost3411_94.txt,
// random messages in random pieces against nettle and libgcrypt for both parameter sets, the
// buffering rules of Update and Final, parameter sets given by identifier and by extra sets, and
// the argument errors with their diagnostic lines.
#include "core/gost3411_94.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nettle/gosthash94.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/core/diag_capture.h"
#include "tests/core/vector_file.h"

namespace {

using vectors::Bytes;
using vectors::FromHex;
using vectors::ToHex;

using diag_capture::Diagnostics;

const uint8_t *SetDer(const std::string &set) {
  return set == "test" ? MCC_PAR_HASH_0_OID : MCC_PAR_HASH_1_OID;
}

// Init by identifier, one Update unless the message is empty, Final.
std::string Streamed(const uint8_t *der, const Bytes &msg) {
  GOSTR3411_94_CTX ctx;
  EXPECT_EQ(GOSTR3411_94_Init(&ctx, der, 9), 0);
  if (!msg.empty())
    EXPECT_EQ(GOSTR3411_94_Update(&ctx, msg.data(), static_cast<uint32_t>(msg.size())), 0);
  uint8_t out[32];
  EXPECT_EQ(GOSTR3411_94_Final(&ctx, out), 0);
  return ToHex(out, 32);
}

std::string Nettle(bool cryptopro, const Bytes &msg) {
  gosthash94_ctx c;
  uint8_t out[32];
  if (cryptopro) {
    gosthash94cp_init(&c);
    gosthash94cp_update(&c, msg.size(), msg.data());
    gosthash94cp_digest(&c, 32, out);
  } else {
    gosthash94_init(&c);
    gosthash94_update(&c, msg.size(), msg.data());
    gosthash94_digest(&c, 32, out);
  }
  return ToHex(out, 32);
}

std::string Gcrypt(bool cryptopro, const Bytes &msg) {
  uint8_t out[32];
  gcry_md_hash_buffer(cryptopro ? GCRY_MD_GOSTR3411_CP : GCRY_MD_GOSTR3411_94, out, msg.data(),
                      msg.size());
  return ToHex(out, 32);
}

class Gost3411_94Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gcry_check_version(nullptr); }
};

TEST_F(Gost3411_94Test, PublishedAndPeerVectors) {
  auto records = vectors::Read("gost3411_94.txt");
  ASSERT_GE(records.size(), 10u);
  for (auto &r : records) {
    Bytes piece = r.count("Msg") ? FromHex(r["Msg"]) : Bytes(r["Text"].begin(), r["Text"].end());
    int repeat = r.count("Repeat") ? std::stoi(r["Repeat"]) : 1;
    Bytes msg;
    for (int i = 0; i < repeat; ++i) msg.insert(msg.end(), piece.begin(), piece.end());
    SCOPED_TRACE(r["Set"] + " " + r["Text"] + " x" + std::to_string(repeat));
    const uint8_t *der = SetDer(r["Set"]);
    EXPECT_EQ(Streamed(der, msg), r["Digest"]);
    if (!msg.empty()) {
      uint8_t out[32];
      ASSERT_EQ(GOSTR3411_94_Transform(der, 9, msg.data(), static_cast<uint32_t>(msg.size()), out),
                0);
      EXPECT_EQ(ToHex(out, 32), r["Digest"]);
    }
  }
}

// Random messages in random pieces, both sets, against both peers.
TEST_F(Gost3411_94Test, RandomMessagesAgreeWithPeers) {
  std::mt19937 rng(3411);
  for (int trial = 0; trial < 60; ++trial) {
    size_t len = trial < 40 ? static_cast<size_t>(trial) + 1 : rng() % 3000 + 1;
    Bytes msg(len);
    for (auto &b : msg) b = static_cast<uint8_t>(rng());
    for (bool cp : {false, true}) {
      SCOPED_TRACE(std::to_string(len) + (cp ? " cryptopro" : " test"));
      GOSTR3411_94_CTX ctx;
      ASSERT_EQ(GOSTR3411_94_Init_ex(&ctx, &TZ_3411_94[cp ? 1 : 0]), 0);
      size_t off = 0;
      while (off < len) {
        size_t n = std::min<size_t>(len - off, rng() % 70 + 1);
        ASSERT_EQ(GOSTR3411_94_Update(&ctx, msg.data() + off, static_cast<uint32_t>(n)), 0);
        off += n;
      }
      uint8_t out[32];
      ASSERT_EQ(GOSTR3411_94_Final(&ctx, out), 0);
      EXPECT_EQ(ToHex(out, 32), Nettle(cp, msg));
      EXPECT_EQ(ToHex(out, 32), Gcrypt(cp, msg));
    }
  }
}

// What Update keeps in the buffer: a message that exactly fills it is absorbed at once; the last
// 1 to 32 bytes of a longer input wait for Final.
TEST_F(Gost3411_94Test, UpdateBuffering) {
  Bytes msg(64);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);
  struct {
    uint32_t len, buffered, bits;
  } cases[] = {{32, 0, 256}, {64, 32, 256}, {33, 1, 256}, {5, 5, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.len);
    GOSTR3411_94_CTX ctx;
    ASSERT_EQ(GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_1_OID, 9), 0);
    ASSERT_EQ(GOSTR3411_94_Update(&ctx, msg.data(), c.len), 0);
    EXPECT_EQ(ctx.buffer_len, c.buffered);
    EXPECT_EQ(ctx.L[0], c.bits);
    uint8_t out[32];
    ASSERT_EQ(GOSTR3411_94_Final(&ctx, out), 0);
    EXPECT_EQ(ToHex(out, 32), Nettle(true, Bytes(msg.begin(), msg.begin() + c.len)));
  }
  // A full buffer left by one call is absorbed at the start of the next.
  GOSTR3411_94_CTX ctx;
  ASSERT_EQ(GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_0_OID, 9), 0);
  ASSERT_EQ(GOSTR3411_94_Update(&ctx, msg.data(), 64), 0);
  ASSERT_EQ(GOSTR3411_94_Update(&ctx, msg.data(), 1), 0);
  EXPECT_EQ(ctx.buffer_len, 1u);
  EXPECT_EQ(ctx.L[0], 512u);
  Bytes joined(msg);
  joined.push_back(msg[0]);
  uint8_t out[32];
  ASSERT_EQ(GOSTR3411_94_Final(&ctx, out), 0);
  EXPECT_EQ(ToHex(out, 32), Nettle(false, joined));
}

// The empty message is f(f(0, 0), 0) with the set's table; the one-shot forms refuse it.
TEST_F(Gost3411_94Test, EmptyMessage) {
  uint32_t H[8] = {}, zero[8] = {};
  gost_r_3411_94_compress(H, zero, &TZ_3411_94[1]);
  gost_r_3411_94_compress(H, zero, &TZ_3411_94[1]);
  uint8_t expected[32];
  for (int i = 0; i < 8; ++i) Uint32ToUint8(H[i], expected + 4 * i);
  EXPECT_EQ(Streamed(MCC_PAR_HASH_1_OID, {}), ToHex(expected, 32));

  // The one-shot forms hash the empty message too, with or without a data pointer.
  uint8_t data[1] = {0}, out[32];
  EXPECT_EQ(GOSTR3411_94_Transform(MCC_PAR_HASH_1_OID, 9, data, 0, out), 0);
  EXPECT_EQ(ToHex(out, 32), ToHex(expected, 32));
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(GOSTR3411_94_Transform_ex(&TZ_3411_94[1], nullptr, 0, out), 0);
  EXPECT_EQ(ToHex(out, 32), ToHex(expected, 32));
  EXPECT_EQ(ToHex(out, 32), Nettle(true, {}));
}

// A finished context refuses Update and a second Final until it is initialised again, instead of
// handing out a digest of a state that is no longer the message's.
TEST_F(Gost3411_94Test, FinishedContextRefused) {
  GOSTR3411_94_CTX ctx;
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  uint8_t out[32], again[32];
  ASSERT_EQ(GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_1_OID, 9), 0);
  ASSERT_EQ(GOSTR3411_94_Update(&ctx, data, 5), 0);
  ASSERT_EQ(GOSTR3411_94_Final(&ctx, out), 0);
  Diagnostics diag;
  EXPECT_EQ(GOSTR3411_94_Update(&ctx, data, 5), -1);
  EXPECT_EQ(GOSTR3411_94_Final(&ctx, again), -1);
  EXPECT_EQ(diag.Text(), "GOSTR3411_94_Update: bad params\nGOSTR3411_94_Final: bad params\n");
  ASSERT_EQ(GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_1_OID, 9), 0);
  ASSERT_EQ(GOSTR3411_94_Update(&ctx, data, 5), 0);
  ASSERT_EQ(GOSTR3411_94_Final(&ctx, again), 0);
  EXPECT_EQ(ToHex(out, 32), ToHex(again, 32));
}

// Extra parameter sets are searched after the built-ins; an unknown identifier is -3001.
TEST_F(Gost3411_94Test, ParameterSetsByIdentifier) {
  static const uint8_t kPrivateOid[] = {0x06, 0x05, 0x2a, 0x03, 0x04, 0x05, 0x06};
  const GOSTR3411_94_PAR extra[] = {
      {sizeof kPrivateOid, kPrivateOid, "1.2.3.4.5.6", "private", &TZ_3411_94[0]},
      // Same identifier as the CryptoPro set: the built-in one wins.
      {9, MCC_PAR_HASH_1_OID, "1.2.643.2.2.30.1", "shadow", &TZ_3411_94[0]},
  };
  const uint8_t msg[] = "extra parameter sets";
  uint8_t a[32], b[32];
  ASSERT_EQ(GOSTR3411_94_Transform_more_par(kPrivateOid, sizeof kPrivateOid, extra, 2, msg,
                                            sizeof msg, a),
            0);
  ASSERT_EQ(GOSTR3411_94_Transform_ex(&TZ_3411_94[0], msg, sizeof msg, b), 0);
  EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
  ASSERT_EQ(GOSTR3411_94_Transform_more_par(MCC_PAR_HASH_1_OID, 9, extra, 2, msg, sizeof msg, a),
            0);
  EXPECT_EQ(ToHex(a, 32), Nettle(true, Bytes(msg, msg + sizeof msg)));

  Diagnostics diag;
  GOSTR3411_94_CTX ctx;
  EXPECT_EQ(GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_1_OID, 8), -3001);
  EXPECT_EQ(GOSTR3411_94_Init(&ctx, kPrivateOid, sizeof kPrivateOid), -3001);
  EXPECT_EQ(GOSTR3411_94_Transform(MCC_PAR_CIPHER_A_OID, 9, msg, sizeof msg, a), -3001);
  EXPECT_EQ(diag.Text(),
            "GOSTR3411_94_Init_more_par: unsupported OID\n"
            "GOSTR3411_94_Init_more_par: unsupported OID\n"
            "GOSTR3411_94_Init_more_par: unsupported OID\n"
            "GOSTR3411_94_Init_more_par failed, rc = 0xfffff447\n");
}

// Null arguments and lengths of 0 fail with -1 and their line, and leave the context as it was.
TEST_F(Gost3411_94Test, ArgumentErrors) {
  GOSTR3411_94_CTX ctx;
  ASSERT_EQ(GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_1_OID, 9), 0);
  const uint8_t data[40] = {1, 2, 3};
  ASSERT_EQ(GOSTR3411_94_Update(&ctx, data, 40), 0);
  GOSTR3411_94_CTX before;
  std::memcpy(&before, &ctx, sizeof ctx);
  uint8_t out[32];

  Diagnostics diag;
  EXPECT_EQ(GOSTR3411_94_Init_ex(nullptr, &TZ_3411_94[0]), -1);
  EXPECT_EQ(GOSTR3411_94_Init_ex(&ctx, nullptr), -1);
  EXPECT_EQ(GOSTR3411_94_Init(&ctx, nullptr, 9), -1);
  EXPECT_EQ(GOSTR3411_94_Init(&ctx, MCC_PAR_HASH_1_OID, 0), -1);
  EXPECT_EQ(GOSTR3411_94_Init(nullptr, MCC_PAR_HASH_1_OID, 9), -1);
  EXPECT_EQ(GOSTR3411_94_Update(&ctx, data, 0), -1);
  EXPECT_EQ(GOSTR3411_94_Update(&ctx, nullptr, 4), -1);
  EXPECT_EQ(GOSTR3411_94_Update(nullptr, data, 4), -1);
  EXPECT_EQ(GOSTR3411_94_Final(&ctx, nullptr), -1);
  EXPECT_EQ(GOSTR3411_94_Final(nullptr, out), -1);
  EXPECT_EQ(GOSTR3411_94_Transform_ex(nullptr, data, 4, out), -1);
  EXPECT_EQ(diag.Text(),
            "GOSTR3411_94_Init_ex: bad params\n"
            "GOSTR3411_94_Init_ex: bad params\n"
            "GOSTR3411_94_Init_more_par: bad params\n"
            "GOSTR3411_94_Init_more_par: bad params\n"
            "GOSTR3411_94_Init_more_par: bad params\n"
            "GOSTR3411_94_Update: bad params\n"
            "GOSTR3411_94_Update: bad params\n"
            "GOSTR3411_94_Update: bad params\n"
            "GOSTR3411_94_Final: bad params\n"
            "GOSTR3411_94_Final: bad params\n"
            "GOSTR3411_94_Init_ex: bad params\n"
            "GOSTR3411_94_Init_ex failed, rc = 0xffffffff\n");
  EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx));
}

TEST_F(Gost3411_94Test, ContextLayout) {
  static_assert(offsetof(GOSTR3411_94_CTX, sbox) == 0);
  static_assert(offsetof(GOSTR3411_94_CTX, Sigma) == 4100);
  static_assert(offsetof(GOSTR3411_94_CTX, H) == 4132);
  static_assert(offsetof(GOSTR3411_94_CTX, L) == 4164);
  static_assert(offsetof(GOSTR3411_94_CTX, buffer) == 4196);
  static_assert(offsetof(GOSTR3411_94_CTX, buffer_len) == 4228);
  // The context may be copied as plain memory and continued.
  GOSTR3411_94_CTX a, b;
  ASSERT_EQ(GOSTR3411_94_Init(&a, MCC_PAR_HASH_0_OID, 9), 0);
  const uint8_t msg[] = "copied in the middle of a message, then finished separately";
  ASSERT_EQ(GOSTR3411_94_Update(&a, msg, 20), 0);
  std::memcpy(&b, &a, sizeof a);
  ASSERT_EQ(GOSTR3411_94_Update(&a, msg + 20, sizeof msg - 20), 0);
  ASSERT_EQ(GOSTR3411_94_Update(&b, msg + 20, sizeof msg - 20), 0);
  uint8_t x[32], y[32];
  ASSERT_EQ(GOSTR3411_94_Final(&a, x), 0);
  ASSERT_EQ(GOSTR3411_94_Final(&b, y), 0);
  EXPECT_EQ(ToHex(x, 32), ToHex(y, 32));
  EXPECT_EQ(ToHex(x, 32), Nettle(false, Bytes(msg, msg + sizeof msg)));
}

}  // namespace
