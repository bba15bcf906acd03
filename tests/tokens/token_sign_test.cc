// The token sign path (engines/pkcs11/token_sign.cc) serves the "pkcs11" engine's keys and the
// provider's "token=" keys: each key's failures are told by its owner, in its owner's words (the
// engine's error blocks on standard error, the provider's trace lines), and never by the other.
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include "ssf/sign/credentials.h"
#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"
#include "ssf_env.h"
#include "test_env.h"
#include "token_env.h"

namespace tokens {
namespace {

std::string trace_path() { return vorn_test::provider_config_dir("") + "/vorn-ssf-server.log"; }

int occurrences(const std::string &text, const std::string &line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Signs a 32-byte digest into `room` bytes: 1, or what the key method answered.
int sign_digest(EVP_PKEY *key, size_t room) {
  const unsigned char digest[32] = {1, 2, 3};
  unsigned char sig[64];
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t len = room;
  int rc = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1
               ? EVP_PKEY_sign(ctx, sig, &len, digest, sizeof digest)
               : 0;
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return rc;
}

TEST(TokenSignPath, EachOwnerTellsTheFailuresOfItsKeysInItsOwnWords) {
  vorn_test::provider_config_dir("");
  // The provider's trace starts with its first call.
  vorn_test::encode_pkcs7(vorn_test::linked_ssf_api(), "the provider starts its trace");
  ENGINE *e = ENGINE_by_id("pkcs11");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_init(e), 1);
  TestToken t;
  t.slot(0, "GOST", "0042", "1234").cert("gost256", "a1").key("gost256", "a1");
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "ATTACH_API", t.module().c_str(), 0));
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "LOGIN", "1234", 0));
  struct Case {
    const char *name;
    const char *control;
    size_t room;
    int token_signs;          // C_Sign calls of the two keys
    const char *engine_line;  // empty: the engine says nothing
    const char *provider_line;
  };
  const Case cases[] = {
      {"C_SignInit refused", "C_SignInit 0x70\n", 64, 0,
       "pkcs11_gost_sign() 1 : C_SignInit() failed, rv = 0x70 (CKR_MECHANISM_INVALID)",
       "token_gost_sign() 1 : C_SignInit() failed, rv = 0x70 (CKR_MECHANISM_INVALID)"},
      {"C_Sign fails", "C_Sign 0x30\n", 64, 2,
       "pkcs11_gost_sign() 2 : C_Sign() failed, rv = 0x30 (CKR_DEVICE_ERROR)",
       "token_gost_sign() 2 : C_Sign() failed, rv = 0x30 (CKR_DEVICE_ERROR)"},
      {"signature of a wrong length", "wrong-signature\n", 64, 2,
       "pkcs11_gost_sign() 2 : C_Sign() failed, rv = 0x0 (CKR_OK)",
       "token_gost_sign() 3 : the token gave a signature of 63 bytes, not 64"},
      {"room too small", "", 63, 0, "",
       "token_gost_sign() : signature room 63 or digest length 32 does not fit the key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    t.control(c.control);
    EVP_PKEY *engine_key = ENGINE_load_private_key(e, "ID:a1", nullptr, nullptr);
    ASSERT_NE(engine_key, nullptr);
    SigRcpSsfInformation record{};
    record.uResult = SSF_RES_INITIAL;
    X509 *cert = nullptr;
    EVP_PKEY *profile_key = nullptr;
    ASSERT_EQ(ssf_load_cert_and_key_token(t.module().c_str(), "1234", sha1_of("gost256").c_str(),
                                          &record, 1, &cert, &profile_key),
              0);
    ASSERT_NE(profile_key, nullptr);
    const int signs = t.count("C_Sign session=");

    const std::string before = vorn_test::read_file(trace_path());
    testing::internal::CaptureStderr();
    EXPECT_LE(sign_digest(engine_key, c.room), 0);
    const std::string engine_said = testing::internal::GetCapturedStderr();
    const std::string engine_traced = vorn_test::read_file(trace_path());
    testing::internal::CaptureStderr();
    EXPECT_LE(sign_digest(profile_key, c.room), 0);
    const std::string provider_said = testing::internal::GetCapturedStderr();
    const std::string after = vorn_test::read_file(trace_path());

    if (*c.engine_line != '\0') {
      EXPECT_EQ(engine_said,
                "-------------------------------------------------------------\nERROR\n" +
                    std::string(c.engine_line) +
                    "\n-------------------------------------------------------------\n");
    } else {
      EXPECT_EQ(engine_said, "");
    }
    EXPECT_EQ(engine_traced, before);  // the engine's keys leave the provider's trace alone
    EXPECT_EQ(provider_said, "");
    EXPECT_EQ(occurrences(after, c.provider_line), occurrences(before, c.provider_line) + 1)
        << after;
    // A room too small never reaches the token.
    EXPECT_EQ(t.count("C_Sign session="), signs + c.token_signs);

    EVP_PKEY_free(profile_key);
    X509_free(cert);
    EVP_PKEY_free(engine_key);
  }
  t.control("");
  EXPECT_EQ(t.open_sessions(), 0);
  ENGINE_finish(e);
  ENGINE_free(e);
}

}  // namespace
}  // namespace tokens
