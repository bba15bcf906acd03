// The GOST R 34.11-94 digest as the toolkit sees it: the CryptoPro records of
// tests/vectors/gost3411_94.txt by the getter, by name, by identifier and fetched from the built-in
// provider; the digest operations; and HMAC over it against libgcrypt.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/provider.h>

#include "core/gost3411_94.h"
#include "engines/gost/gost_engine.h"
#include "tests/engines/engine_fixture.h"

namespace {

using vorn_test::Bytes;
using vorn_test::FromHex;
using vorn_test::ToHex;

class Digest94Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vorn_test::StartToolkit();
    gcry_check_version(nullptr);
  }
};

Bytes Digest(const EVP_MD *md, const Bytes &msg) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

Bytes Gcrypt(const Bytes &msg) {
  Bytes out(32);
  gcry_md_hash_buffer(GCRY_MD_GOSTR3411_CP, out.data(), msg.data(), msg.size());
  return out;
}

// The engine's digest uses the default set, id-GostR3411-94-CryptoProParamSet: the vector file's
// CryptoPro records hold through every route, the provider's own code included.
TEST_F(Digest94Test, VectorsThroughEveryRoute) {
  ASN1_OBJECT *obj = OBJ_txt2obj("1.2.643.2.2.9", 1);
  EVP_MD *fetched = EVP_MD_fetch(nullptr, "1.2.643.2.2.9", nullptr);
  struct {
    const char *label;
    const EVP_MD *md;
  } routes[] = {
      {"getter", EVP_gosthash_94()},
      {"short name", EVP_get_digestbyname("md_gost94")},
      {"long name", EVP_get_digestbyname("GOST R 34.11-94")},
      {"identifier", EVP_get_digestbyobj(obj)},
      {"provider", fetched},
  };
  ASN1_OBJECT_free(obj);
  for (auto &r : routes) ASSERT_NE(r.md, nullptr) << r.label;
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(fetched)), MCC_PROVIDER_NAME);

  int count = 0;
  for (auto &record : vorn_test::ReadVectors("gost3411_94.txt")) {
    if (record["Set"] != "cryptopro") continue;
    Bytes piece(record["Text"].begin(), record["Text"].end());
    int repeat = record.count("Repeat") ? std::stoi(record["Repeat"]) : 1;
    Bytes msg;
    for (int i = 0; i < repeat; ++i) msg.insert(msg.end(), piece.begin(), piece.end());
    for (auto &r : routes)
      EXPECT_EQ(ToHex(Digest(r.md, msg)), record["Digest"]) << r.label << ", " << msg.size();
    {
      // With the engine out of the digest table the fetched digest runs the provider's code.
      ENGINE *e = ENGINE_by_id("gost");
      ENGINE_unregister_digests(e);
      EXPECT_EQ(ToHex(Digest(fetched, msg)), record["Digest"]) << "provider's own code";
      ENGINE_register_digests(e);
      ENGINE_free(e);
    }
    ++count;
  }
  EXPECT_GE(count, 6);
  EVP_MD_free(fetched);
}

TEST_F(Digest94Test, RecordProperties) {
  const EVP_MD *md = EVP_gosthash_94();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md, EVP_gosthash_94());
  EXPECT_EQ(EVP_MD_get_type(md), OBJ_sn2nid("md_gost94"));
  EXPECT_EQ(EVP_MD_get_pkey_type(md), NID_undef);
  EXPECT_EQ(EVP_MD_get_size(md), 32);
  EXPECT_EQ(EVP_MD_get_block_size(md), 32);
  EXPECT_EQ(EVP_MD_meth_get_app_datasize(md), static_cast<int>(sizeof(GOSTR3411_94_CTX)));
}

// Empty input, zero-length updates, final without output, a copy taken in the middle, cleanup
// leaving a fresh context, and init without a state buffer.
TEST_F(Digest94Test, ContextOperations) {
  const EVP_MD *md = EVP_gosthash_94();
  Bytes message(200);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 5 + 3);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, nullptr, 0), 1);
  Bytes out(32);
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(ToHex(out), ToHex(Gcrypt({})));

  ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, message.data(), 70), 1);
  EXPECT_EQ(EVP_MD_meth_get_final(md)(ctx, nullptr), 1);
  EVP_MD_CTX *copy = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, ctx), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, message.data() + 70, 130), 1);
  ASSERT_EQ(EVP_DigestUpdate(copy, message.data() + 70, 130), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
  EXPECT_EQ(ToHex(out), ToHex(Gcrypt(message)));
  ASSERT_EQ(EVP_DigestFinal_ex(copy, out.data(), &len), 1);
  EXPECT_EQ(ToHex(out), ToHex(Gcrypt(message)));

  ASSERT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, message.data(), 33), 1);
  EXPECT_EQ(EVP_MD_meth_get_cleanup(md)(ctx), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, message.data(), message.size()), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1);
  EXPECT_EQ(ToHex(out), ToHex(Gcrypt(message)));
  EVP_MD_CTX_free(copy);
  EVP_MD_CTX_free(ctx);

  EVP_MD_CTX *bare = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_MD_meth_get_init(md)(bare), 0);
  EVP_MD_CTX_free(bare);
}

// The default set is read at every init: a host that points it at the test set gets that hash;
// with no default set the init fails with its line.
TEST_F(Digest94Test, FollowsTheDefaultParameterSet) {
  const GOSTR3411_94_PAR *saved = cp_gostr3411_94_default_par;
  const Bytes msg = {'a', 'b', 'c'};
  cp_gostr3411_94_default_par = GOSTR3411_94_GetPar(0);
  EXPECT_EQ(ToHex(Digest(EVP_gosthash_94(), msg)),
            "f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d");
  cp_gostr3411_94_default_par = nullptr;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  testing::internal::CaptureStderr();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, EVP_gosthash_94(), nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "GOSTR3411_94_Init failed, rc = 0xffffffff\n");
  EVP_MD_CTX_free(ctx);
  cp_gostr3411_94_default_par = saved;
  EXPECT_EQ(ToHex(Digest(EVP_gosthash_94(), msg)),
            "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
}

// HMAC, which only fetches from providers, runs over the provider's GOST R 34.11-94.
TEST_F(Digest94Test, HmacAgreesWithLibgcrypt) {
  const Bytes key(32, 0x0b);
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_NE(HMAC(EVP_gosthash_94(), key.data(), static_cast<int>(key.size()), data.data(),
                 data.size(), mac, &len),
            nullptr);
  gcry_mac_hd_t h;
  ASSERT_EQ(gcry_mac_open(&h, GCRY_MAC_HMAC_GOSTR3411_CP, 0, nullptr), 0u);
  ASSERT_EQ(gcry_mac_setkey(h, key.data(), key.size()), 0u);
  ASSERT_EQ(gcry_mac_write(h, data.data(), data.size()), 0u);
  unsigned char expected[32];
  size_t expected_len = sizeof expected;
  ASSERT_EQ(gcry_mac_read(h, expected, &expected_len), 0u);
  gcry_mac_close(h);
  EXPECT_EQ(ToHex(mac, len), ToHex(expected, expected_len));
}

}  // namespace
