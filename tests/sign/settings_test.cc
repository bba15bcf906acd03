// Settings that change how profiles are read (time prefix, protected passwords, default password,
// chain checks), and the recipient side of credential loading, on the provider's linked-in copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/gost28147.h"
#include "signing_env.h"
#include "ssf/config/config.h"
#include "ssf/sign/credentials.h"
#include "ssf/ssf.h"

namespace signing {
namespace {

const std::string kDoc = "settings";

class Settings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    configure();
    init_lib();
  }
  void TearDown() override {
    use_profile_timestamp = false;
    use_profile_password_encryption = false;
    default_password = nullptr;
    check_chain = false;
    CA_FILE = nullptr;
  }
  const Api &api = linked_api();
};

// Sets the process's time zone for one scope.
class TimeZone {
 public:
  explicit TimeZone(const char *zone) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

std::string signing_time(const std::string &der, int *type, int *count) {
  Pkcs7 p7 = decode(der);
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  *count = 0;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->auth_attr); ++i)
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->auth_attr, i))) ==
        NID_pkcs9_signingTime)
      ++*count;
  ASN1_TYPE *t = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
  *type = t ? t->type : -1;
  return t ? std::string(reinterpret_cast<char *>(t->value.asn1_string->data),
                         t->value.asn1_string->length)
           : std::string();
}

TEST_F(Settings, TimePrefixBecomesTheSigningTime) {
  use_profile_timestamp = true;
  TimeZone utc("UTC0");
  struct Case {
    std::string prefix;
    int type;
    std::string text;
  };
  for (const Case &c : {Case{"20190301120000", V_ASN1_UTCTIME, "190301120000Z"},
                        Case{"20491231235959", V_ASN1_UTCTIME, "491231235959Z"},
                        Case{"20500101000000", V_ASN1_GENERALIZEDTIME, "20500101000000Z"},
                        Case{"19450509000000", V_ASN1_GENERALIZEDTIME, "19450509000000Z"}}) {
    Signers signers(api);
    signers.add(sha1_id("signer"), c.prefix + fx("signer.p12"), "secret");
    Output out = sign(api, "CADES_BES", "SHA1", kDoc, signers.list());
    ASSERT_EQ(out.rc, 0) << c.prefix;
    int type = 0, count = 0;
    EXPECT_EQ(signing_time(out.der, &type, &count), c.text);
    EXPECT_EQ(type, c.type) << c.prefix;
    EXPECT_EQ(count, 1) << c.prefix;
    EXPECT_TRUE(openssl_verifies(out.der, kDoc, false)) << c.prefix;
  }
}

// The prefix is the host's local time: the attribute holds the same moment in UTC.
TEST_F(Settings, TimePrefixIsLocalTime) {
  use_profile_timestamp = true;
  TimeZone moscow("MSK-3");
  Signers signers(api);
  signers.add(sha1_id("signer"), "20190301120000" + fx("signer.p12"), "secret");
  Output out = sign(api, "PKCS7", "SHA1", kDoc, signers.list());
  ASSERT_EQ(out.rc, 0);
  int type = 0, count = 0;
  EXPECT_EQ(signing_time(out.der, &type, &count), "190301090000Z");
}

TEST_F(Settings, BadTimePrefixes) {
  use_profile_timestamp = true;
  struct Case {
    std::string profile;
    uint32_t result;
  };
  for (const Case &c : {Case{"20191301120000" + fx("signer.p12"), 24},
                        Case{"2019030112000x" + fx("signer.p12"), 24}, Case{"20190301120000", 23},
                        Case{"2019", 23}}) {
    // A signer's record fails with 5, a recipient's with 9.
    Signers signers(api);
    SigRcpSsfInformation *rec = signers.add(sha1_id("signer"), c.profile, "secret");
    EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 5) << c.profile;
    EXPECT_EQ(rec->uResult, c.result) << c.profile;
    rec->uResult = 28;
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    EXPECT_EQ(ssf_load_cert_and_key(rec, &cert, &key, 0, nullptr), 9) << c.profile;
    EXPECT_EQ(rec->uResult, c.result) << c.profile;
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(Settings, WithoutTimePrefixesDigitsArePartOfThePath) {
  Signers signers(api);
  SigRcpSsfInformation *rec =
      signers.add(sha1_id("signer"), "20190301120000" + fx("signer.p12"), "secret");
  EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 5);
  EXPECT_EQ(rec->uResult, 23u);
}

// Passwords that are not in the protected form, or whose MAC does not match, are refused, never
// used as they stand; a record without a password skips the decryption.
TEST_F(Settings, ProtectedPasswordsAreRefused) {
  use_profile_password_encryption = true;
  {
    Signers signers(api);
    SigRcpSsfInformation *rec = signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
    EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 5);
    EXPECT_EQ(rec->uResult, 25u);
    std::string log = trace();
    EXPECT_TRUE(
        vorn_test::contains(
            log, "DecryptPassword() 1 : base64_decode() failed for a text of 6 characters") ||
        vorn_test::contains(
            log, "DecryptPassword() 2 : wrong password len from a text of 6 characters"));
    // The record's password is never written to the trace file.
    EXPECT_FALSE(vorn_test::contains(log, "'secret'"));
    EXPECT_TRUE(vorn_test::contains(log, "ssf_load_cert_and_key() 6 : failed to decrypt password"));
  }
  {
    // Well-formed protected text: 8 IV bytes, 4 ciphertext bytes, 4 MAC bytes.
    Signers signers(api);
    SigRcpSsfInformation *rec =
        signers.add(sha1_id("signer"), fx("signer.p12"), std::string("AAECAwQFBgcICQoLDA0ODw=="));
    EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 5);
    EXPECT_EQ(rec->uResult, 25u);
    EXPECT_TRUE(vorn_test::contains(trace(), "DecryptPassword() 3 : imito does not match"));
  }
  {
    Signers signers(api);
    SigRcpSsfInformation *rec =
        signers.add(sha1_id("signer"), fx("signer_nopass.p12"), std::nullopt);
    EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 0);
    EXPECT_EQ(rec->uResult, 0u);
  }
  EXPECT_EQ(DecryptPassword("AAECAwQFBgcICQo="), nullptr);  // 11 bytes
  EXPECT_EQ(DecryptPassword("not base64 !"), nullptr);
}

// Protected passwords made by libgcrypt decrypt to the password; 12 bytes with the MAC of the
// IV alone are the empty password; a longer one, and one with a changed MAC, are refused.
TEST_F(Settings, ProtectedPasswordsDecrypt) {
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  ASSERT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 0);  // the toolkit is up
  for (const std::string &password :
       std::vector<std::string>{"p", "secret", "пароль с пробелами", std::string(1000, 'z')}) {
    SCOPED_TRACE(password.size());
    char *plain = DecryptPassword(protect(password, "0102030405060708").c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain), password);
    OPENSSL_free(plain);
    EXPECT_EQ(DecryptPassword(protect(password, "- tamper").c_str()), nullptr);
  }
  EXPECT_EQ(DecryptPassword(protect(std::string(1024, 'z'), "-").c_str()), nullptr);

  // The empty password: the MAC of the 8 IV bytes alone is one MAC step over them (libgcrypt
  // appends a zero block to a one-block message, so the expected value follows the rule here).
  static const uint8_t kKey[32] = {0x3f, 0x1c, 0x9a, 0x72, 0xe0, 0x5b, 0x48, 0xd6, 0xa1, 0xf7, 0xc3,
                                   0xe9, 0x2b, 0x6d, 0x04, 0xf8, 0x85, 0x7e, 0xa3, 0xc1, 0xd9, 0xf2,
                                   0x06, 0x4b, 0x7e, 0x18, 0xc5, 0xa9, 0x3d, 0x0f, 0x62, 0xbe};
  uint8_t raw[12] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t k[8], state[2] = {0, 0}, block[2] = {Uint8ToUint32(raw), Uint8ToUint32(raw + 4)};
  for (int i = 0; i < 8; ++i) k[i] = Uint8ToUint32(kKey + 4 * i);
  mcc_gost_imito_64_m(block, state, k, &TZ_28147_89[5]);
  Uint32ToUint8(state[0], raw + 8);
  unsigned char text[32] = {};
  EVP_EncodeBlock(text, raw, 12);
  char *empty = DecryptPassword(reinterpret_cast<char *>(text));
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  OPENSSL_free(empty);
  raw[11] ^= 1;
  EVP_EncodeBlock(text, raw, 12);
  EXPECT_EQ(DecryptPassword(reinterpret_cast<char *>(text)), nullptr);
}

TEST_F(Settings, DefaultPasswordServesRecordsWithout) {
  char secret[] = "secret";
  default_password = secret;
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), std::nullopt);
  signers.add(sha1_id("second"), fx("second.p12"), "wrong");  // the record's own wins
  EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 5);
  EXPECT_EQ(signers.results(), (std::vector<uint32_t>{28, 25}));
}

TEST_F(Settings, ChainCheckPutsTheVerifiedChainIntoTheSignature) {
  check_chain = true;
  // Both CAs: the RSA signer and the GOST signer each get their own chain.
  std::string cas = configure() + "/cas.pem";
  vorn_test::write_file(
      cas, vorn_test::read_file(fx("ca.pem")) + vorn_test::read_file(fx("gost_ca.pem")));
  CA_FILE = cas.data();
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  signers.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  Output out = sign(api, "PKCS7", "SHA1", kDoc, signers.list());
  ASSERT_EQ(out.rc, 0);
  Pkcs7 p7 = decode(out.der);
  EXPECT_EQ(cert_count(p7.get()), 4);
  // A signer whose CA is not configured fails the chain check.
  std::string rsa_only = fx("ca.pem");
  CA_FILE = rsa_only.data();
  Signers other(api);
  SigRcpSsfInformation *rec =
      other.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, other.list()).rc, 5);
  EXPECT_EQ(rec->uResult, 26u);
}

TEST_F(Settings, RecipientsSkipTheSignerChecks) {
  SigRcpSsfInformation rec{};
  std::string id = sha1_id("expired"), profile = fx("expired.p12"), pw = "secret";
  rec.strSigRcpId = id.data();
  rec.strSigRcpIdL = static_cast<uint32_t>(id.size());
  rec.strSigRcpProfile = profile.data();
  rec.strSigRcpProfileL = static_cast<uint32_t>(profile.size());
  rec.strSigRcpPassword = pw.data();
  rec.strSigRcpPasswordL = static_cast<uint32_t>(pw.size());
  rec.uResult = 28;
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
  ASSERT_EQ(ssf_load_cert_and_key(&rec, &cert, &key, 0, nullptr), 0);
  EXPECT_NE(cert, nullptr);
  EXPECT_NE(key, nullptr);
  X509_free(cert);
  SSF_EVP_PKEY_free(key);
  EXPECT_EQ(ssf_load_cert_and_key(&rec, &cert, &key, 1, nullptr), 5);
  EXPECT_EQ(rec.uResult, 26u);
  pw = "wrong";
  EXPECT_EQ(ssf_load_cert_and_key(&rec, &cert, &key, 0, nullptr), 9);
  EXPECT_EQ(rec.uResult, 25u);
}

// Standard error of the process, caught in a file for one scope.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 2);
      ::close(fd);
    }
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  // What was written since the capture began; the capture ends here.
  std::string text() {
    restore();
    return vorn_test::read_file(dir_.file("stderr"));
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  vorn_test::TempDir dir_;
  int saved_ = -1;
};

// Subjects with characters from U+0080 to U+00FF, such as the guillemets of "ООО «Ромашка»", in
// certificates made by openssl and by certtool: the signer is selected by its subject text in the
// server encoding, UTF-8 or CP1251 (and not by the same text in the other one), the verification
// record carries the text in that encoding, and nothing reaches standard error.
TEST_F(Settings, SubjectsWithCharactersUpToU00FF) {
  vorn_test::TempDir dir;
  const std::string key = fx("signer.key");
  std::string output;
  ASSERT_EQ(vorn_test::run("openssl req -x509 -new -utf8 -key " + key +
                               " -subj '/C=RU/O=ООО «Ромашка»/CN=Иванов «Иван»' -days 30 -out " +
                               dir.file("openssl.pem") + " 2>&1",
                           &output),
            0)
      << output;
  vorn_test::write_file(dir.file("template"),
                        "cn = \"Петров «Пётр» Ülker\"\norganization = \"АО «Вектор»\"\n"
                        "country = RU\nserial = 7\nexpiration_days = 30\nsigning_key\n");
  ASSERT_EQ(vorn_test::run(std::string(CERTTOOL) + " --generate-self-signed --load-privkey " + key +
                               " --template " + dir.file("template") + " --outfile " +
                               dir.file("certtool.pem") + " 2>&1",
                           &output),
            0)
      << output;
  vorn_test::TempDir pab;  // empty: the signatures carry their certificate
  char *const configured = server_encoding;
  struct Case {
    std::string cert, encoding, other;  // other: the encoding whose text must not select it
  };
  // "Ü" of certtool's subject has no CP1251 form.
  for (const Case &c :
       {Case{"openssl.pem", "UTF-8", "CP1251"}, Case{"openssl.pem", "CP1251", "UTF-8"},
        Case{"certtool.pem", "UTF-8", ""}}) {
    SCOPED_TRACE(c.cert + " in " + c.encoding);
    std::string encoding = c.encoding;
    server_encoding = encoding.data();
    const std::string id = subject_id(dir.file(c.cert), c.encoding);
    ASSERT_FALSE(id.empty());
    const std::string profile = "certfile=" + dir.file(c.cert) + ",keyfile=" + key;
    StderrCapture sign_err;
    Signers signers(api);
    SigRcpSsfInformation *rec = signers.add(id, profile, std::nullopt);
    EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, signers.list()).rc, 0);
    EXPECT_EQ(rec->uResult, 0u);
    if (!c.other.empty()) {
      const std::string other = subject_id(dir.file(c.cert), c.other);
      ASSERT_NE(id, other);
      Signers wrong(api);
      SigRcpSsfInformation *wrong_rec = wrong.add(other, profile, std::nullopt);
      EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, wrong.list()).rc, 5);
      EXPECT_EQ(wrong_rec->uResult, 22u);
    }
    EXPECT_EQ(sign_err.text(), "");

    // A signature made by the openssl command, verified with its certificate on board.
    vorn_test::write_file(dir.file("doc.txt"), kDoc);
    ASSERT_EQ(vorn_test::run("openssl smime -sign -binary -nodetach -outform DER -signer " +
                                 dir.file(c.cert) + " -inkey " + key + " -in " +
                                 dir.file("doc.txt") + " -out " + dir.file("doc.p7") + " 2>&1",
                             &output),
              0)
        << output;
    const std::string der = vorn_test::read_file(dir.file("doc.p7"));
    StderrCapture verify_err;
    SigRcpSsfInformationList results = nullptr;
    unsigned char *data = nullptr;
    int32_t dataL = 0;
    api.Verify("PKCS7", 5, 1, reinterpret_cast<const unsigned char *>(der.data()),
               static_cast<int32_t>(der.size()), nullptr, 0, pab.path().data(),
               static_cast<int32_t>(pab.path().size()), nullptr, 0, &results, &data, &dataL);
    api.DELSsfOctetstring(&data, &dataL);
    ASSERT_NE(results, nullptr);
    const SigRcpSsfInformation *record = results->ptrSigRcp;
    EXPECT_EQ(std::string(record->strSigRcpId, record->strSigRcpIdL), id);
    EXPECT_EQ(results->next, nullptr);
    api.DELSigRcpSsfInfoList(&results);
    EXPECT_EQ(verify_err.text(), "");
  }
  server_encoding = configured;
}

}  // namespace
}  // namespace signing
