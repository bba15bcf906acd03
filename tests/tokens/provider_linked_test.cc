// The provider's token keys seen from inside: which keys count as token keys, the toolkit's size
// query, release by the toolkit, and the small helpers.
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/token.h"
#include "ssf/sign/credentials.h"
#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"
#include "test_env.h"
#include "tests/support/engine_methods.h"
#include "token_env.h"

namespace tokens {
namespace {

using vorn::test::SignFn;

TEST(TokenKeys, SoftwareKeysOfTheSameTypeStaySoftware) {
  vorn_test::StartToolkit();
  TestToken t;
  t.slot(0, "GOST", "0042", "1234").cert("gost256", "a1").key("gost256", "a1");
  const SignFn shared = vorn::test::method_sign(gost_key_nid(GOST_OBJ_KEY_2012_256));
  ASSERT_NE(shared, nullptr);
  SigRcpSsfInformation record{};
  record.uResult = SSF_RES_INITIAL;
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
  ASSERT_EQ(ssf_load_cert_and_key_token(t.module().c_str(), "1234", sha1_of("gost256").c_str(),
                                        &record, 1, &cert, &key),
            0);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(record.uResult, 0u);
  EXPECT_EQ(IsTokenPkey(key), 1);
  ASSERT_NE(GetTokenPkey(key), nullptr);
  EXPECT_EQ(GetTokenPkey(key)->key_algorithm,
            static_cast<uint32_t>(gost_key_nid(GOST_OBJ_KEY_2012_256)));
  // The token key signs through a hook of its own: the method every key of the type shares is
  // left as it was.
  EXPECT_EQ(vorn::test::method_sign(gost_key_nid(GOST_OBJ_KEY_2012_256)), shared);

  // The toolkit's size query does not reach the token.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
  size_t len = 0;
  const unsigned char digest[32] = {7};
  ASSERT_EQ(EVP_PKEY_sign(ctx, nullptr, &len, digest, sizeof digest), 1);
  EXPECT_EQ(len, 64u);
  // A signature buffer smaller than the signature is refused before the token is asked.
  unsigned char small[63];
  len = sizeof small;
  EXPECT_LE(EVP_PKEY_sign(ctx, small, &len, digest, sizeof digest), 0);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(t.count("C_Sign"), 0);

  // A file key of the same type signs in software and is no token key.
  FILE *f = std::fopen(tfx("other256.key").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY *soft = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(soft, nullptr);
  EXPECT_EQ(IsTokenPkey(soft), 0);
  EXPECT_EQ(GetTokenPkey(soft), nullptr);
  const std::string data = "software";
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_gosthash_2012_256(), nullptr, soft), 1);
  ASSERT_EQ(EVP_DigestSign(md, sig, &sig_len, reinterpret_cast<const unsigned char *>(data.data()),
                           data.size()),
            1);
  EVP_MD_CTX_free(md);
  md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_gosthash_2012_256(), nullptr, soft), 1);
  EXPECT_EQ(EVP_DigestVerify(md, sig, sig_len, reinterpret_cast<const unsigned char *>(data.data()),
                             data.size()),
            1);
  EVP_MD_CTX_free(md);
  EXPECT_EQ(t.count("C_Sign"), 0);
  EVP_PKEY_free(soft);

  // The toolkit's own release closes the token key's session.
  EVP_PKEY_free(key);
  X509_free(cert);
  EXPECT_EQ(t.open_sessions(), 0);
  EXPECT_EQ(t.count("C_Logout"), 0);
}

// A login the provider made keeps a verifier of its PIN exactly as long as a session of the
// provider relies on it, never a plain digest; a login of someone else gets none.
TEST(TokenKeys, PinVerifierLivesAsLongAsTheLogin) {
  vorn_test::StartToolkit();
  const std::string pin = "40615287";
  const std::vector<unsigned char> digest = masked_sha256(pin);
  ASSERT_EQ(digest.size(), 32u);
  struct Bound {
    uint32_t result;
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
  };
  auto bind = [](const TestToken &t, const std::string &cert, const std::string &p) {
    SigRcpSsfInformation record{};
    record.uResult = SSF_RES_INITIAL;
    Bound b;
    ssf_load_cert_and_key_token(t.module().c_str(), p.c_str(), sha1_of(cert).c_str(), &record, 1,
                                &b.cert, &b.key);
    b.result = record.uResult;
    return b;
  };
  auto release = [](Bound &b) {
    EVP_PKEY_free(b.key);
    X509_free(b.cert);
  };
  const int before = p11_login_count();
  {
    TestToken t;
    t.slot(0, "GOST", "0042", pin)
        .cert("gost256", "a1")
        .key("gost256", "a1")
        .cert("gost512", "b2")
        .key("gost512", "b2");
    Bound first = bind(t, "gost256", pin);
    ASSERT_EQ(first.result, 0u);
    ASSERT_NE(first.key, nullptr);
    EXPECT_EQ(p11_login_count(), before + 1);
    EXPECT_FALSE(memory_holds(digest));
    // Checked against the live login: the right PIN joins it, a wrong one is refused.
    Bound wrong = bind(t, "gost512", "40615288");
    EXPECT_EQ(wrong.result, 25u);
    EXPECT_EQ(wrong.key, nullptr);
    Bound second = bind(t, "gost512", pin);
    ASSERT_EQ(second.result, 0u);
    EXPECT_EQ(p11_login_count(), before + 1);
    // The login ends with the last key of it, and its verifier with it.
    release(first);
    EXPECT_EQ(p11_login_count(), before + 1);
    release(second);
    EXPECT_EQ(p11_login_count(), before);
    EXPECT_EQ(t.open_sessions(), 0);
    EXPECT_EQ(t.count("C_Logout"), 0);
  }
  {
    // A binding that fails after its login closes the session and forgets the login.
    TestToken t;
    t.slot(0, "GOST", "0042", pin).cert("gost256", "a1");
    Bound b = bind(t, "gost256", pin);
    EXPECT_EQ(b.result, 24u);
    EXPECT_EQ(t.count("C_Login session=1 user=1 pin_len=8 -> 0x0"), 1);
    EXPECT_EQ(p11_login_count(), before);
  }
  {
    // The host's own login is no login of the provider.
    TestToken t;
    t.slot(0, "GOST", "0042", pin).cert("gost256", "a1").key("gost256", "a1");
    HostSession host(t.module(), 0, pin);
    ASSERT_EQ(host.login_result(), CKR_OK);
    Bound b = bind(t, "gost256", "1");
    EXPECT_EQ(b.result, 0u);
    EXPECT_EQ(p11_login_count(), before);
    release(b);
    EXPECT_EQ(host.sign("a1"), CKR_OK);
  }
  EXPECT_FALSE(memory_holds(digest));
}

TEST(TokenKeys, Helpers) {
  CK_TOKEN_INFO info;
  std::memset(&info, ' ', sizeof info);
  std::memcpy(info.label, "My token", 8);
  std::memcpy(info.serialNumber, "0042", 4);
  EXPECT_STREQ(make_token_pin_prompt(&info), "Token: 'My token' (#0042)");
  EXPECT_EQ(get_padded_str_len("ab \t\n", 5), 2);
  EXPECT_EQ(get_padded_str_len("ab", 0), 0);
  EXPECT_EQ(get_padded_str_len("   ", 3), 0);
  const unsigned char src[3] = {1, 2, 3};
  unsigned char dst[3] = {};
  EXPECT_EQ(memcpy_rev(dst, src, 3), 3);
  EXPECT_EQ(dst[0], 3);
  EXPECT_EQ(dst[2], 1);
  EXPECT_EQ(memcpy_rev(dst, src, 0), 0);
}

}  // namespace
}  // namespace tokens
