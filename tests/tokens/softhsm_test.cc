// RSA keys on softhsm2: a key pair made and a certificate stored with OpenSC's pkcs11-tool sign
// through a "token=" profile, and `openssl cms -verify` accepts the signature; a wrong PIN and a
// certificate no token holds get their own codes beside softhsm's spare slot.
#include <gtest/gtest.h>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <cstdlib>

#include <string>

#include "ssf_env.h"
#include "test_env.h"
#include "token_env.h"

namespace tokens {
namespace {

const std::string kDoc = "RSA on a token\n";

bool sh(const std::string &cmd, std::string *out = nullptr) {
  std::string text;
  int rc = vorn_test::run(cmd + " 2>&1", &text);
  if (out) *out = text;
  if (rc != 0) ADD_FAILURE() << cmd << "\n" << text;
  return rc == 0;
}

// A softhsm token in dir with an RSA key pair made by pkcs11-tool (CKA_ID 4142) and its
// certificate issued by the fixture CA; returns the certificate's SHA-1 id.
std::string make_softhsm(const vorn_test::TempDir &dir) {
  vorn_test::write_file(dir.file("softhsm2.conf"),
                        "directories.tokendir = " + dir.file("tokens") +
                            "\nobjectstore.backend = file\nlog.level = ERROR\n");
  std::filesystem::create_directory(dir.file("tokens"));
  setenv("SOFTHSM2_CONF", dir.file("softhsm2.conf").c_str(), 1);
  const std::string tool = std::string(PKCS11_TOOL) + " --module " + SOFTHSM2_MODULE;
  EXPECT_TRUE(sh(std::string(SOFTHSM2_UTIL) +
                 " --init-token --free --label vorn --pin 1234 --so-pin 5678"));
  EXPECT_TRUE(
      sh(tool + " --login --pin 1234 --keypairgen --key-type rsa:2048 --id 4142 --label signer"));
  EXPECT_TRUE(sh(tool + " --read-object --type pubkey --id 4142 -o " + dir.file("pub.der")));
  EXPECT_TRUE(sh("openssl pkey -pubin -inform DER -in " + dir.file("pub.der") + " -out " +
                 dir.file("pub.pem")));
  EXPECT_TRUE(sh("openssl req -new -key " + tfx("ca.key") + " -subj '/C=RU/CN=Token Signer' -out " +
                 dir.file("req.pem")));
  EXPECT_TRUE(sh("openssl x509 -req -in " + dir.file("req.pem") + " -CA " + tfx("ca.pem") +
                 " -CAkey " + tfx("ca.key") + " -force_pubkey " + dir.file("pub.pem") +
                 " -set_serial 77 -days 3650 -outform DER -out " + dir.file("cert.der")));
  EXPECT_TRUE(sh(tool + " --login --pin 1234 --write-object " + dir.file("cert.der") +
                 " --type cert --id 4142 --label signer"));
  std::string fp;
  EXPECT_TRUE(sh(
      "openssl x509 -inform DER -in " + dir.file("cert.der") + " -noout -fingerprint -sha1", &fp));
  std::string id;
  for (char c : fp.substr(fp.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) id += static_cast<char>(std::tolower(c));

  return id;
}

bool have_softhsm() {
  return !std::string(SOFTHSM2_MODULE).empty() && !std::string(PKCS11_TOOL).empty();
}

TEST(SoftHsm, RsaKeyMadeByPkcs11ToolSignsAndOpensslVerifies) {
  if (!have_softhsm()) GTEST_SKIP() << "softhsm2 or pkcs11-tool is not installed";
  vorn_test::TempDir dir("vorn-softhsm-");
  const std::string id = make_softhsm(dir);
  ASSERT_EQ(id.size(), 40u);
  vorn_test::provider_config_dir("");
  const auto &a = vorn_test::loaded_ssf_api();
  const std::string profile = std::string("token=") + SOFTHSM2_MODULE;
  // The CA's certificate is on no token.
  std::string ca_fp;
  ASSERT_TRUE(sh("openssl x509 -in " + tfx("ca.pem") + " -noout -fingerprint -sha1", &ca_fp));
  std::string absent;
  for (char c : ca_fp.substr(ca_fp.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) absent += static_cast<char>(std::tolower(c));
  struct Case {
    std::string id, pin;
  };
  for (const Case &c : {Case{id, "1234"}, Case{id, "0000"}, Case{absent, "1234"}}) {
    const std::string &pin = c.pin;
    SCOPED_TRACE(c.id + " " + pin);
    SigRcpSsfInformationList list = nullptr;
    SigRcpSsfInformation *rec = nullptr;
    ASSERT_EQ(a.NEWSigRcpSsfInfo(c.id.data(), static_cast<uint32_t>(c.id.size()), nullptr, 0,
                                 profile.data(), static_cast<uint32_t>(profile.size()), pin.data(),
                                 4, SSF_RES_INITIAL, &rec),
              0);
    ASSERT_EQ(a.INSSigRcpSsfInfo(rec, &list), 0);
    std::string input = vorn_test::encode_pkcs7(a, kDoc);
    unsigned char *out = nullptr;
    int32_t outL = 0;
    int rc = a.Sign("CADES_BES", 9, "SHA1", 4, 1, 0,
                    reinterpret_cast<const unsigned char *>(input.data()),
                    static_cast<int32_t>(input.size()), list, &out, &outL);
    std::string der = vorn_test::take_octets(a, out, outL);
    uint32_t result = rec->uResult;
    a.DELSigRcpSsfInfoList(&list);
    if (pin == "0000") {
      // A wrong PIN, although softhsm's spare slot (an uninitialised token, on which no session
      // opens) is tried after the slot that holds the certificate.
      EXPECT_EQ(rc, 5);
      EXPECT_EQ(result, 25u);
      continue;
    }
    if (c.id == absent) {
      // No token holds it: "not found", whatever the spare slot's failed session says.
      EXPECT_EQ(rc, 5);
      EXPECT_EQ(result, 26u);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(result, 0u);
    vorn_test::write_file(dir.file("sig.der"), der);
    std::string text;
    EXPECT_TRUE(sh("openssl cms -verify -binary -inform DER -in " + dir.file("sig.der") +
                       " -CAfile " + tfx("ca.pem") + " -out " + dir.file("content.txt"),
                   &text));
    EXPECT_EQ(vorn_test::read_file(dir.file("content.txt")), kDoc);
  }
}

// The "pkcs11" engine with the same kind of token: the key loaded by id signs and decrypts on
// the token with PKCS #1 v1.5 padding and refuses paddings the token mechanism cannot do.
TEST(SoftHsm, EngineRsaKeySignsAndDecrypts) {
  if (!have_softhsm()) GTEST_SKIP() << "softhsm2 or pkcs11-tool is not installed";
  vorn_test::TempDir dir("vorn-softhsm-");
  make_softhsm(dir);
  vorn_test::StartToolkit();
  ENGINE *e = ENGINE_by_id("pkcs11");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_init(e), 1);
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "ATTACH_API", SOFTHSM2_MODULE, 0));
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "LOGIN", "1234", 0));
  EVP_PKEY *key = ENGINE_load_private_key(e, "ID:4142", nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  BIO *bio = BIO_new_file(dir.file("cert.der").c_str(), "rb");
  X509 *cert = d2i_X509_bio(bio, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  EVP_PKEY *pub = X509_get0_pubkey(cert);

  const unsigned char digest[32] = {1, 2, 3};
  for (int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_PSS_PADDING}) {
    SCOPED_TRACE(padding);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    unsigned char sig[256];
    size_t sig_len = sizeof sig;
    int ok = EVP_PKEY_sign(ctx, sig, &sig_len, digest, sizeof digest);
    EVP_PKEY_CTX_free(ctx);
    if (padding != RSA_PKCS1_PADDING) {
      EXPECT_LE(ok, 0);
      continue;
    }
    ASSERT_EQ(ok, 1);
    EVP_PKEY_CTX *v = EVP_PKEY_CTX_new(pub, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(v), 1);
    EVP_PKEY_CTX_set_rsa_padding(v, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(v, EVP_sha256());
    EXPECT_EQ(EVP_PKEY_verify(v, sig, sig_len, digest, sizeof digest), 1);
    EVP_PKEY_CTX_free(v);
  }
  // Encrypted in software with the certificate's key, decrypted on the token.
  const std::string secret = "content key bytes";
  EVP_PKEY_CTX *enc = EVP_PKEY_CTX_new(pub, nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(enc), 1);
  EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING);
  unsigned char wrapped[256];
  size_t wrapped_len = sizeof wrapped;
  ASSERT_EQ(EVP_PKEY_encrypt(enc, wrapped, &wrapped_len,
                             reinterpret_cast<const unsigned char *>(secret.data()), secret.size()),
            1);
  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_CTX *dec = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(dec), 1);
  EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_PADDING);
  unsigned char plain[256];
  size_t plain_len = sizeof plain;
  ASSERT_EQ(EVP_PKEY_decrypt(dec, plain, &plain_len, wrapped, wrapped_len), 1);
  EVP_PKEY_CTX_free(dec);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), plain_len), secret);
  // No private key comes out of the token.
  unsigned char *der = nullptr;
  EXPECT_LE(i2d_PrivateKey(key, &der), 0);
  OPENSSL_free(der);
  // A key no token holds is not found, although no session opens on softhsm's spare slot.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENGINE_load_private_key(e, "ID:9999", nullptr, nullptr), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR\npkcs11_load_privkey() : the key was not found on any token\n"),
            std::string::npos)
      << err;
  X509_free(cert);
  EVP_PKEY_free(key);
  ENGINE_finish(e);
  ENGINE_free(e);
}

}  // namespace
}  // namespace tokens
