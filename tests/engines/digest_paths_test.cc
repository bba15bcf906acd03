// The GOST digests on the toolkit paths later work uses: X.509 fingerprints, PKCS#7 digested data
// (read back by CMS and by the openssl command with the engine), HMAC, PBKDF2 and the PKCS#12
// MAC (checked by GnuTLS certtool), which only fetch from providers.
#include <gtest/gtest.h>

#include <string>

#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "engines/gost/gost_engine.h"
#include "tests/engines/engine_fixture.h"
#include "tests/support/child_env.h"

namespace {

using vorn_test::Bytes;
using vorn_test::FromHex;
using vorn_test::ToHex;

// Shares one P-256 key and one self-signed certificate among all the tests, built once per suite
// and freed after it.
class DigestPathsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vorn_test::StartToolkit();
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // Version value 2 selects X.509 version 3, since the field counts from zero.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 42);
    // notBefore lies a minute in the past so that the certificate is already valid when the tests
    // run.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_NAME *name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("digest test"), -1, -1, 0);
    // Issuer and subject are the same name and the certificate is signed with its own key, making
    // it self-signed; SHA-256 keeps the signature independent of the GOST digests under test.
    X509_set_issuer_name(cert_, name);
    X509_set_pubkey(cert_, key_);
    X509_sign(cert_, key_, EVP_sha256());
  }
  static void TearDownTestSuite() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  static Bytes Der(const PKCS7 *p7) {
    unsigned char *der = nullptr;
    // With der null, i2d_PKCS7 allocates the encoding; a negative result gives an empty vector
    // instead of a bad range.
    int len = i2d_PKCS7(p7, &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
  }

  static EVP_PKEY *key_;
  static X509 *cert_;
};
EVP_PKEY *DigestPathsTest::key_ = nullptr;
X509 *DigestPathsTest::cert_ = nullptr;

// UTF-8 text with a trailing newline; the openssl command prints it back, and it is searched for
// verbatim below.
const std::string kContent = "Платёжное поручение № 17\n";

TEST_F(DigestPathsTest, CertificateFingerprint) {
  unsigned char *der = nullptr;
  int der_len = i2d_X509(cert_, &der);
  ASSERT_GT(der_len, 0);
  for (const EVP_MD *md : {EVP_gosthash_2012_256(), EVP_gosthash_2012_512()}) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // X509_digest hashes the certificate's DER encoding, so nettle's Streebog of the same octets,
    // at the length the digest gave (32 or 64), must match.
    ASSERT_EQ(X509_digest(cert_, md, out, &len), 1);
    EXPECT_EQ(ToHex(out, len), ToHex(vorn_test::NettleStreebog(len, der, der_len)));
  }

  OPENSSL_free(der);
}

TEST_F(DigestPathsTest, Pkcs7DigestedData) {
  for (const EVP_MD *md : {EVP_gosthash_2012_256(), EVP_gosthash_2012_512()}) {
    SCOPED_TRACE(EVP_MD_get0_name(md));
    PKCS7 *p7 = PKCS7_new();
    ASSERT_EQ(PKCS7_set_type(p7, NID_pkcs7_digest), 1);
    ASSERT_EQ(PKCS7_set_digest(p7, md), 1);
    ASSERT_EQ(PKCS7_content_new(p7, NID_pkcs7_data), 1);
    // The returned BIO chain digests everything written through it; PKCS7_dataFinal then stores
    // that digest in the structure.
    BIO *bio = PKCS7_dataInit(p7, nullptr);
    ASSERT_NE(bio, nullptr);
    BIO_write(bio, kContent.data(), static_cast<int>(kContent.size()));
    ASSERT_EQ(PKCS7_dataFinal(p7, bio), 1);
    BIO_free_all(bio);

    // The digest algorithm names the GOST object and the digest is the hash of the content.
    EXPECT_EQ(OBJ_obj2nid(p7->d.digest->md->algorithm), EVP_MD_get_type(md));
    const ASN1_OCTET_STRING *digest = p7->d.digest->digest;
    EXPECT_EQ(ToHex(digest->data, digest->length),
              ToHex(vorn_test::NettleStreebog(EVP_MD_get_size(md),
                                              reinterpret_cast<const uint8_t *>(kContent.data()),
                                              kContent.size())));
    // Encoded before PKCS7_free, since the later checks need only these octets.
    Bytes der = Der(p7);
    PKCS7_free(p7);

    // Read back through CMS, which finds the digest by its identifier.
    BIO *in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
    CMS_ContentInfo *cms = d2i_CMS_bio(in, nullptr);
    ASSERT_NE(cms, nullptr);
    BIO *out = BIO_new(BIO_s_mem());
    // CMS_digest_verify recomputes the digest over the content and writes the content to out; any
    // mismatch returns 0.
    EXPECT_EQ(CMS_digest_verify(cms, nullptr, out, 0), 1);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    BIO_free(out);

    vorn_test::TempDir dir;
    // The configuration makes the openssl command load the engine, so the command must also find
    // the GOST digest by its identifier.
    std::string config = vorn_test::OpensslEngineConfig(dir);
    dir.Write("dd.der", std::string(der.begin(), der.end()));
    Bytes bad = der;
    bad.back() ^= 1;  // the digest is the last field
    dir.Write("bad.der", std::string(bad.begin(), bad.end()));
    int status = 0;
    // stderr joins stdout so that on failure the message shows the command's errors as well as the
    // content.
    std::string text = vorn_test::RunCommand(vorn_test::OpensslCommand(config) +
                                                 " cms -digest_verify -inform DER -in " +
                                                 dir.file("dd.der") + " 2>&1",
                                             &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find(kContent), std::string::npos) << text;
    text = vorn_test::RunCommand(vorn_test::OpensslCommand(config) +
                                     " cms -digest_verify -inform DER -in " + dir.file("bad.der") +
                                     " 2>&1",
                                 &status);
    EXPECT_NE(status, 0) << "a changed digest is refused";
    // A refused input must fail through the normal error path, with no sanitizer report in the
    // command's output.
    EXPECT_FALSE(vorn_test::HoldsSanitizerReport(text)) << text;
  }
}

TEST_F(DigestPathsTest, HmacVectors) {
  int count = 0;
  for (auto &record : vorn_test::ReadVectors("hmac_gost3411_2012.txt")) {
    // Any Size other than 256 selects the 512-bit digest.
    const EVP_MD *md = record["Size"] == "256" ? EVP_gosthash_2012_256() : EVP_gosthash_2012_512();
    Bytes key = FromHex(record["Key"]);
    Bytes data = FromHex(record["Data"]);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_NE(
        HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac, &len),
        nullptr);
    EXPECT_EQ(ToHex(mac, len), record["Mac"]);

    // The same through the MAC interface, by name.
    size_t out_len = 0;
    unsigned char mac2[EVP_MAX_MD_SIZE];
    // EVP_Q_mac fetches HMAC and the digest by name, a second route beside the HMAC call above.
    ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(md), nullptr, key.data(),
                        key.size(), data.data(), data.size(), mac2, sizeof mac2, &out_len),
              nullptr);
    EXPECT_EQ(ToHex(mac2, out_len), record["Mac"]);
    ++count;
  }
  // The vector file must hold exactly two records, so a lost record fails the test.
  EXPECT_EQ(count, 2);
}

TEST_F(DigestPathsTest, Pbkdf2AgainstPublishedVectorsAndNettle) {
  for (auto &record : vorn_test::ReadVectors("pbkdf2_gost3411_2012.txt")) {
    const std::string &pass = record["Password"];
    const std::string &salt = record["Salt"];
    int iterations = std::stoi(record["Iterations"]);
    Bytes out(64);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                                reinterpret_cast<const unsigned char *>(salt.data()),
                                static_cast<int>(salt.size()), iterations, EVP_gosthash_2012_512(),
                                64, out.data()),
              1);
    EXPECT_EQ(ToHex(out), record["Key"]);
  }
  // A longer key of the 256-bit function, against nettle.
  const std::string pass = "пароль";
  const std::string salt = "соль и перец";
  // 100 octets from a 32-octet function takes four PBKDF2 blocks, the last truncated to 4 octets,
  // so the block counter is exercised past one.
  Bytes ours(100), peer(100);
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                              reinterpret_cast<const unsigned char *>(salt.data()),
                              static_cast<int>(salt.size()), 50, EVP_gosthash_2012_256(),
                              static_cast<int>(ours.size()), ours.data()),
            1);
  hmac_streebog256_ctx ctx;
  hmac_streebog256_set_key(&ctx, pass.size(), reinterpret_cast<const uint8_t *>(pass.data()));
  PBKDF2(&ctx, hmac_streebog512_update, hmac_streebog256_digest, 32, 50, salt.size(),
         reinterpret_cast<const uint8_t *>(salt.data()), peer.size(), peer.data());
  EXPECT_EQ(ToHex(ours), ToHex(peer));
}

TEST_F(DigestPathsTest, Pkcs12MacWithGostDigest) {
  for (const EVP_MD *md : {EVP_gosthash_2012_256(), EVP_gosthash_2012_512()}) {
    SCOPED_TRACE(EVP_MD_get0_name(md));
    // A mac_iter of -1 leaves the store without a MAC, so the only MAC is the GOST one set next,
    // with 2000 iterations and a generated salt.
    PKCS12 *p12 = PKCS12_create("секрет", "digest test", key_, cert_, nullptr, 0, 0, 0, -1, 0);
    ASSERT_NE(p12, nullptr);
    ASSERT_EQ(PKCS12_set_mac(p12, "секрет", -1, nullptr, 0, 2000, md), 1);
    const X509_ALGOR *alg = nullptr;
    PKCS12_get0_mac(nullptr, &alg, nullptr, nullptr, p12);
    const ASN1_OBJECT *oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    EXPECT_EQ(OBJ_obj2nid(oid), EVP_MD_get_type(md));
    EXPECT_EQ(PKCS12_verify_mac(p12, "секрет", -1), 1);
    // This password differs from the right one in a single character, so the MAC check must fail.
    EXPECT_EQ(PKCS12_verify_mac(p12, "секрeт", -1), 0);
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    EXPECT_EQ(PKCS12_parse(p12, "секрет", &key, &cert, nullptr), 1);
    EXPECT_EQ(X509_cmp(cert, cert_), 0);
    EVP_PKEY_free(key);
    X509_free(cert);

    // GnuTLS checks the MAC independently (the TC 26 key derivation for GOST digests).
    unsigned char *der = nullptr;
    int der_len = i2d_PKCS12(p12, &der);
    ASSERT_GT(der_len, 0);
    vorn_test::TempDir dir;
    dir.Write("store.p12", std::string(reinterpret_cast<char *>(der), der_len));
    OPENSSL_free(der);
    PKCS12_free(p12);
    int status = 0;
    // certtool recomputes the MAC itself, and its report must name the Streebog variant matching
    // the digest size.
    std::string info =
        vorn_test::RunCommand("certtool --p12-info --inder --infile " + dir.file("store.p12") +
                                  " --password секрет 2>/dev/null",
                              &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(info.find(EVP_MD_get_size(md) == 32 ? "STREEBOG-256" : "STREEBOG-512"),
              std::string::npos)
        << info;
    // With a wrong password certtool must exit with a nonzero status.
    vorn_test::RunCommand("certtool --p12-info --inder --infile " + dir.file("store.p12") +
                              " --password wrong >/dev/null 2>&1",
                          &status);
    EXPECT_NE(status, 0);
  }
  // The failed verifications leave errors on the error queue; clearing it keeps them from
  // surfacing in later tests.
  ERR_clear_error();
}

}  // namespace
