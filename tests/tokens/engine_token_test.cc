// The "pkcs11" engine against the test token: control commands, the module list, error names,
// keys loaded by id or certificate that sign on the token and verify in software.
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <string>

#include "engines/gost/gost_engine.h"
#include "engines/pkcs11/internal.h"
#include "ssf_env.h"
#include "test_env.h"
#include "token_env.h"

namespace tokens {
namespace {

ENGINE *engine() {
  vorn_test::StartToolkit();
  static ENGINE *e = [] {
    ENGINE *x = ENGINE_by_id("pkcs11");
    if (x != nullptr) ENGINE_init(x);
    return x;
  }();
  return e;
}

void attach(const TestToken &t, const char *pin = "1234") {
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(engine(), "ATTACH_API", t.module().c_str(), 0));
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(engine(), "LOGIN", pin, 0));
}

void fill(TestToken &t) {
  t.slot(5, "Engine", "1234            ", "1234")
      .cert("gost256", "a1")
      .key("gost256", "a1")
      .cert("gost512", "b2")
      .key("gost512", "b2")
      .cert("other256", "c3");  // a certificate without a key
}

TEST(Pkcs11Engine, ErrorNames) {
  EXPECT_STREQ(pk11errorString(0), "CKR_OK");
  EXPECT_STREQ(pk11errorString(0x191), "CKR_CRYPTOKI_ALREADY_INITIALIZED");
  EXPECT_STREQ(pk11errorString(0xA0), "CKR_PIN_INCORRECT");
  EXPECT_STREQ(pk11errorString(0x200), "unknown PKCS11 error");
  EXPECT_STREQ(pk11errorString(0x80000000UL), "CKR_VENDOR_DEFINED");
  EXPECT_STREQ(pk11errorString(0x80000001UL), "unknown PKCS11 error");
}

TEST(Pkcs11Engine, ControlCommandsAndEnumeration) {
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  fill(t);
  attach(t);
  STACK_OF(OPENSSL_STRING) *tokens = nullptr;
  ASSERT_EQ(ENGINE_ctrl(engine(), PKCS11_CMD_ENUM_TOKENS, 0, &tokens, nullptr), 1);
  ASSERT_EQ(sk_OPENSSL_STRING_num(tokens), 3);
  EXPECT_STREQ(sk_OPENSSL_STRING_value(tokens, 0), "5");
  EXPECT_STREQ(sk_OPENSSL_STRING_value(tokens, 1), "1234");
  EXPECT_STREQ(sk_OPENSSL_STRING_value(tokens, 2), "Engine");
  sk_OPENSSL_STRING_pop_free(tokens, [](char *s) { OPENSSL_free(s); });

  STACK_OF(OPENSSL_STRING) *keys = nullptr;
  ASSERT_EQ(ENGINE_ctrl(engine(), PKCS11_CMD_ENUM_KEYS, 0, &keys, nullptr), 1);
  ASSERT_EQ(sk_OPENSSL_STRING_num(keys), 6);
  EXPECT_STREQ(sk_OPENSSL_STRING_value(keys, 1), "a1");
  EXPECT_STREQ(sk_OPENSSL_STRING_value(keys, 2), "gost256");
  sk_OPENSSL_STRING_pop_free(keys, [](char *s) { OPENSSL_free(s); });

  for (long mode : {0L, 1L, 2L}) {
    STACK_OF(X509) *certs = nullptr;
    ASSERT_EQ(ENGINE_ctrl(engine(), PKCS11_CMD_LOAD_CERTS, mode, &certs, nullptr), 1);
    EXPECT_EQ(sk_X509_num(certs), mode == 0 ? 3 : mode == 1 ? 2 : 0);
    if (mode == 1) {
      EXPECT_EQ(std::string(pkcs11_cert_profile(sk_X509_value(certs, 0))), "token=" + t.module());
    }
    sk_X509_pop_free(certs, X509_free);
  }
  // The SHOW commands print what the ENUM and LOAD commands hand out.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ENGINE_ctrl_cmd(engine(), "SHOW_TOKENS", 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(ENGINE_ctrl_cmd(engine(), "SHOW_KEYS", 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(ENGINE_ctrl_cmd(engine(), "SHOW_CERTS", 1, nullptr, nullptr, 0), 1);
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("Token: slot = 5, id = 1234, label = 'Engine'\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Slot: 5, Key: ID = b2, label = 'gost512'\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Total: 2 certificates\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  // Enumeration leaves no session open and the module unloaded.
  EXPECT_EQ(t.open_sessions(), 0);
  EXPECT_EQ(p11_module_count(), 0);

  // Unknown commands fail with an error on the queue.
  ERR_clear_error();
  EXPECT_EQ(ENGINE_ctrl(engine(), 208, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ENGINE_ctrl(engine(), 300, 0, nullptr, nullptr), 0);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  // Without a module path the enumeration fails.
  ASSERT_EQ(pkcs11_set_default_param(0, nullptr), 1);
  STACK_OF(OPENSSL_STRING) *none = nullptr;
  EXPECT_EQ(ENGINE_ctrl(engine(), PKCS11_CMD_ENUM_TOKENS, 0, &none, nullptr), 0);
  EXPECT_EQ(pkcs11_set_default_param(9, "x"), 0);
}

// The program's own copy of the library and the provider it loads share the toolkit's engine list,
// which keeps one "pkcs11" engine, whichever copy started first: what the program sets or reads
// through its own copy (parameters, the token profiles of loaded certificates) is what that
// engine uses.
TEST(Pkcs11Engine, ProgramAndLoadedProviderShareOneEngine) {
  vorn_test::provider_config_dir("ca_file = " + tfx("gost_ca.pem") + "\n");
  vorn_test::encode_pkcs7(vorn_test::loaded_ssf_api(), "the provider starts its toolkit");
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  fill(t);
  attach(t);
  STACK_OF(X509) *certs = nullptr;
  ASSERT_EQ(ENGINE_ctrl(engine(), PKCS11_CMD_LOAD_CERTS, 1, &certs, nullptr), 1);
  ASSERT_EQ(sk_X509_num(certs), 2);
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    const char *profile = pkcs11_cert_profile(sk_X509_value(certs, i));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(std::string(profile), "token=" + t.module());
  }
  sk_X509_pop_free(certs, X509_free);
  ASSERT_EQ(pkcs11_set_default_param(0, nullptr), 1);
  STACK_OF(OPENSSL_STRING) *none = nullptr;
  EXPECT_EQ(ENGINE_ctrl(engine(), PKCS11_CMD_ENUM_TOKENS, 0, &none, nullptr), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(Pkcs11Engine, ModulesAreSharedByLoadedFile) {
  TestToken t;
  fill(t);
  int stage;
  CK_RV rv;
  PKCS11_MODULE *a = p11_module_acquire(t.module().c_str(), &stage, &rv);
  // Another text for the same file.
  std::string other = t.module();
  other.insert(other.rfind('/'), "/.");
  PKCS11_MODULE *b = p11_module_acquire(other.c_str(), &stage, &rv);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refs, 2u);
  p11_module_release(b);
  EXPECT_EQ(t.count("C_Finalize"), 0);
  p11_module_release(a);
  EXPECT_EQ(t.count("C_Finalize -> 0x0"), 1);
  EXPECT_EQ(p11_module_count(), 0);
  // A module that another party initialised is not finalised by this code.
  t.control("C_Initialize 0x191\n");
  PKCS11_MODULE *c = p11_module_acquire(t.module().c_str(), &stage, &rv);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(rv, CKR_CRYPTOKI_ALREADY_INITIALIZED);
  p11_module_release(c);
  EXPECT_EQ(t.count("C_Finalize -> 0x0"), 1);
  // No entry point.
  EXPECT_EQ(p11_module_acquire(VTOKEN_NOENTRY, &stage, &rv), nullptr);
  EXPECT_EQ(stage, P11_LOAD_NO_ENTRY);
}

std::string pem_of(const std::string &name) { return vorn_test::read_file(tfx(name + ".pem")); }

TEST(Pkcs11Engine, KeysSignOnTheTokenAndVerifyInSoftware) {
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  fill(t);
  attach(t);
  struct Case {
    std::string key_id;
    std::string cert;
    const EVP_MD *md;
  };
  const std::string pem = pem_of("gost512");
  for (const Case &c : {Case{"ID:a1", "gost256", EVP_gosthash_2012_256()},
                        Case{pem, "gost512", EVP_gosthash_2012_512()},
                        Case{tfx("gost256.pem"), "gost256", EVP_gosthash_2012_256()}}) {
    SCOPED_TRACE(c.key_id.substr(0, 20));
    t.clear_log();
    EVP_PKEY *key = ENGINE_load_private_key(engine(), c.key_id.c_str(), nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_size(key), c.cert == "gost512" ? 128 : 64);
    // The private key never leaves the token.
    unsigned char *der = nullptr;
    EXPECT_LE(i2d_PrivateKey(key, &der), 0);
    OPENSSL_free(der);
    ERR_clear_error();
    const std::string data = "signed on the token";
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    size_t sig_len = 0;
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, c.md, nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(md, nullptr, &sig_len,
                             reinterpret_cast<const unsigned char *>(data.data()), data.size()),
              1);
    std::string sig(sig_len, '\0');
    ASSERT_EQ(EVP_DigestSign(md, reinterpret_cast<unsigned char *>(sig.data()), &sig_len,
                             reinterpret_cast<const unsigned char *>(data.data()), data.size()),
              1);
    EVP_MD_CTX_free(md);
    EXPECT_EQ(t.count("C_Sign session="), 1);
    // Checked with the certificate's key by the "gost" engine.
    BIO *bio = BIO_new_file(tfx(c.cert + ".pem").c_str(), "r");
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    EVP_MD_CTX *vc = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(vc, nullptr, c.md, nullptr, X509_get0_pubkey(cert)), 1);
    EXPECT_EQ(EVP_DigestVerify(vc, reinterpret_cast<const unsigned char *>(sig.data()), sig_len,
                               reinterpret_cast<const unsigned char *>(data.data()), data.size()),
              1);
    EVP_MD_CTX_free(vc);
    X509_free(cert);
    EVP_PKEY_free(key);
    // Freeing the key logs out and closes its session; the module goes with its last key.
    EXPECT_EQ(t.count("C_Logout"), 1);
    EXPECT_EQ(t.open_sessions(), 0);
    EXPECT_EQ(p11_module_count(), 0);
  }
  // No label comes back in place of a key; a certificate without a key on the token gives none,
  // before any login.
  t.clear_log();
  EXPECT_EQ(ENGINE_load_private_key(engine(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ENGINE_load_private_key(engine(), "ID:c3", nullptr, nullptr), nullptr);
  EXPECT_EQ(ENGINE_load_private_key(engine(), "ID:0102030405060708091011121314151617181920aa",
                                    nullptr, nullptr),
            nullptr);
  EXPECT_EQ(ENGINE_load_private_key(engine(), tfx("other256.pem").c_str(), nullptr, nullptr),
            nullptr);
  EXPECT_EQ(t.count("C_Login"), 0);
  // A wrong PIN on a token already logged in by a live key is refused.
  EVP_PKEY *first = ENGINE_load_private_key(engine(), "ID:a1", nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  const char *wrong = "0000";
  EXPECT_EQ(ENGINE_load_private_key(engine(), "ID:b2", nullptr, &wrong), nullptr);
  EVP_PKEY *second = ENGINE_load_private_key(engine(), "ID:b2", nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  // Freeing one key does not log out the other.
  int logouts = t.count("C_Logout");
  EVP_PKEY_free(first);
  EXPECT_EQ(t.count("C_Logout"), logouts);
  EVP_PKEY_free(second);
  EXPECT_EQ(t.count("C_Logout"), logouts + 1);
  EXPECT_EQ(t.open_sessions(), 0);
  ERR_clear_error();
}

// The engine's last word on a key it could not load, beside uninitialised tokens (on which no
// session opens): a key no token holds is not found; a key a token holds but refuses (a wrong PIN)
// was found and could not be loaded, whichever order the slots are listed in.
TEST(Pkcs11Engine, KeyNoTokenHoldsIsNotFoundBesideUninitialisedTokens) {
  ASSERT_NE(engine(), nullptr);
  struct Case {
    const char *name;
    bool spare_before, spare_after;
    std::string key_id;
    const char *pin;
    const char *last_word;
  };
  const std::string absent_cert = tfx("gost2001.pem");
  const char *kNotFound = "pkcs11_load_privkey() : the key was not found on any token";
  const char *kRefused =
      "pkcs11_load_privkey() : the key was found on a token but could not be loaded";
  const Case cases[] = {
      {"certificate on no token, spare after", false, true, absent_cert, "1234", kNotFound},
      {"certificate on no token, spares around", true, true, absent_cert, "1234", kNotFound},
      {"id on no token, spare before", true, false, "ID:ffee", "1234", kNotFound},
      {"wrong PIN, spare after", false, true, tfx("gost256.pem"), "0000", kRefused},
      {"wrong PIN by id, spare before", true, false, "ID:a1", "0000", kRefused},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestToken t;
    if (c.spare_before) t.uninitialised_slot(1);
    fill(t);
    if (c.spare_after) t.uninitialised_slot(9);
    attach(t, c.pin);
    testing::internal::CaptureStderr();
    EVP_PKEY *key = ENGINE_load_private_key(engine(), c.key_id.c_str(), nullptr, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(key, nullptr);
    EVP_PKEY_free(key);
    // The last error block: a line of dashes, "ERROR", the message, a line of dashes.
    const std::string block =
        std::string(61, '-') + "\nERROR\n" + c.last_word + "\n" + std::string(61, '-') + "\n";
    EXPECT_TRUE(err.size() >= block.size() &&
                err.compare(err.size() - block.size(), block.size(), block) == 0)
        << err;
    EXPECT_EQ(t.open_sessions(), 0);
    EXPECT_EQ(p11_module_count(), 0);
  }
  ERR_clear_error();
}

std::string sign_verify(EVP_PKEY *key, const EVP_MD *md);

// A token the host program logged in itself: the engine's key takes the login as it finds it,
// whatever PIN it was given, and its release leaves the login to the host, whose session keeps
// signing.
TEST(Pkcs11Engine, HostLoginIsNeverLoggedOut) {
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  fill(t);
  HostSession host(t.module(), 5, "1234");
  ASSERT_EQ(host.login_result(), CKR_OK);
  attach(t, "0000");
  EVP_PKEY *key = ENGINE_load_private_key(engine(), "ID:a1", nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(t.count("C_Login session=2 user=1 pin_len=4 -> 0x100"), 1);
  EXPECT_EQ(sign_verify(key, EVP_gosthash_2012_256()), "ok");
  EVP_PKEY_free(key);
  EXPECT_EQ(t.count("C_Logout"), 0);
  EXPECT_EQ(host.sign("a1"), CKR_OK);
}

std::string sign_verify(EVP_PKEY *key, const EVP_MD *md) {
  const std::string data = "made on the token";
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  if (EVP_DigestSignInit(c, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestSign(c, nullptr, &len, reinterpret_cast<const unsigned char *>(data.data()),
                     data.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(c, reinterpret_cast<unsigned char *>(sig.data()), &len,
                       reinterpret_cast<const unsigned char *>(data.data()), data.size()) != 1)
      sig.clear();
  }
  EVP_MD_CTX_free(c);
  if (sig.empty()) return "sign failed";
  c = EVP_MD_CTX_new();
  int ok = EVP_DigestVerifyInit(c, nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(c, reinterpret_cast<const unsigned char *>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(c);
  return ok ? "ok" : "verify failed";
}

// The public-key object is the token's word for a key's public half: a value off the curve gives
// no key, and a key asked for by its certificate is that certificate's key or none, however the
// token pairs its objects.
TEST(Pkcs11Engine, PublicKeyObjectsThatDoNotFitGiveNoKey) {
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  t.slot(5, "Engine", "1234", "1234")
      .cert("gost256", "a1")
      .key("gost256", "a1", std::string(128, '0'))  // the point (0, 0)
      .cert("gost512", "b2")
      .key("gost256", "b2")  // a sound key pair, but not the 2012-512 certificate's
      .cert("other256", "c3")
      .key("gost256", "c3");  // the same for another 2012-256 certificate
  attach(t);
  for (const std::string &key_id :
       {std::string("ID:a1"), tfx("gost256.pem"), pem_of("gost512"), tfx("other256.pem")}) {
    SCOPED_TRACE(key_id.substr(0, 40));
    EVP_PKEY *key = ENGINE_load_private_key(engine(), key_id.c_str(), nullptr, nullptr);
    EXPECT_EQ(key, nullptr);
    EVP_PKEY_free(key);
    EXPECT_EQ(t.open_sessions(), 0);
    EXPECT_EQ(p11_module_count(), 0);
  }
  // Without a certificate to match, an id's own key pair loads.
  for (const char *key_id : {"ID:b2", "ID:c3"}) {
    EVP_PKEY *key = ENGINE_load_private_key(engine(), key_id, nullptr, nullptr);
    ASSERT_NE(key, nullptr) << key_id;
    EXPECT_EQ(sign_verify(key, EVP_gosthash_2012_256()), "ok") << key_id;
    EVP_PKEY_free(key);
  }
  EXPECT_EQ(t.open_sessions(), 0);
  ERR_clear_error();
}

// PKCS#7 signing through the toolkit with a token key, checked by certtool.
TEST(Pkcs11Engine, Pkcs7SignatureWithATokenKey) {
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  fill(t);
  attach(t);
  for (const std::string name : {"gost256", "gost512"}) {
    SCOPED_TRACE(name);
    EVP_PKEY *key = ENGINE_load_private_key(engine(), tfx(name + ".pem").c_str(), nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    BIO *in = BIO_new_file(tfx(name + ".pem").c_str(), "r");
    X509 *cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    const std::string data = "PKCS#7 through the engine";
    BIO *content = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    PKCS7 *p7 = PKCS7_sign(cert, key, nullptr, content, PKCS7_BINARY);
    BIO_free(content);
    ASSERT_NE(p7, nullptr);
    unsigned char *der = nullptr;
    int len = i2d_PKCS7(p7, &der);
    vorn_test::TempDir dir;
    vorn_test::write_file(dir.file("sig.der"), std::string(reinterpret_cast<char *>(der), len));
    OPENSSL_free(der);
    PKCS7_free(p7);
    std::string out;
    int rc = vorn_test::run(std::string(CERTTOOL) + " --p7-verify --inder --infile " +
                                dir.file("sig.der") + " --load-ca-certificate " +
                                tfx("gost_ca.pem") + " 2>&1",
                            &out);
    EXPECT_EQ(rc, 0) << out;
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EXPECT_EQ(t.open_sessions(), 0);
}

TEST(Pkcs11Engine, KeyGenerationOnTheToken) {
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  t.slot(0, "Empty", "0001", "1234").slot(9, "Second", "0002", "1234");
  attach(t);
  struct Case {
    const char *oid;
    std::string mechanism;
    const EVP_MD *md;
    const char *foreign_set;  // a set of the other size, refused
  };
  for (const Case &c : {Case{"1.2.643.7.1.1.1.1", "mechanism=0x1200 ", EVP_gosthash_2012_256(),
                             "1.2.643.7.1.2.1.2.1"},
                        Case{"1.2.643.7.1.1.1.2", "mechanism=0xd4321005 ", EVP_gosthash_2012_512(),
                             "1.2.643.2.2.36.0"}}) {
    SCOPED_TRACE(c.oid);
    t.clear_log();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(OBJ_txt2nid(c.oid), engine());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "paramset", c.foreign_set), -2);
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "slot", "9"), 1);
    EVP_PKEY *none = nullptr;
    EXPECT_LE(EVP_PKEY_keygen(ctx, &none), 0);  // no label yet
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "label", "fresh"), 1);
    EVP_PKEY *key = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
    std::string printed = testing::internal::GetCapturedStdout();
    EVP_PKEY_CTX_free(ctx);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(printed.size(), 9u + 40u + 1u);
    const std::string id = printed.substr(9, 40);
    int set_ids = 0, generated = 0;
    for (const std::string &l : t.calls()) {
      if (l.rfind("C_SetAttributeValue", 0) == 0 &&
          l.find("attrs=0x102:" + id + "/20") != std::string::npos)
        ++set_ids;
      if (l.rfind("C_GenerateKeyPair", 0) == 0 && l.find(c.mechanism) != std::string::npos)
        ++generated;
      if (l.rfind("C_OpenSession", 0) == 0) {
        EXPECT_NE(l.find("slot=9 flags=0x6 "), std::string::npos) << l;
      }
    }
    EXPECT_EQ(set_ids, 2);
    EXPECT_EQ(generated, 1);
    EXPECT_EQ(sign_verify(key, c.md), "ok");
    EVP_PKEY_free(key);
    EXPECT_EQ(t.open_sessions(), 0);
  }
}

// A key generation that fails at any step closes the session it opened (once) and lets go of the
// module, whose last reference unloads it.
TEST(Pkcs11Engine, KeyGenerationThatFailsClosesItsSessionAndLetsGoOfTheModule) {
  ASSERT_NE(engine(), nullptr);
  TestToken t;
  t.slot(9, "Second", "0002", "1234");
  attach(t);
  struct Case {
    const char *control;
    int closed;  // C_CloseSession calls: none before a session is open
  };
  for (const Case &c :
       {Case{"C_GetSlotList 0x5\n", 0}, Case{"C_OpenSession 0x5\n", 0}, Case{"C_Login 0xa0\n", 1},
        Case{"C_GenerateKeyPair 0x5\n", 1}, Case{"C_GetAttributeValue 0x5\n", 1}}) {
    SCOPED_TRACE(c.control);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(OBJ_txt2nid("1.2.643.7.1.1.1.1"), engine());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "label", "fresh"), 1);
    t.control(c.control);
    t.clear_log();
    EVP_PKEY *key = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_LE(EVP_PKEY_keygen(ctx, &key), 0);
    testing::internal::GetCapturedStderr();
    t.control("");
    EXPECT_EQ(key, nullptr);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(t.count("C_CloseSession"), c.closed);
    EXPECT_EQ(p11_module_count(), 0);
  }
}

}  // namespace
}  // namespace tokens
