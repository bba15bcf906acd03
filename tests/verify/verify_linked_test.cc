// Verification on the provider's linked-in copy: the settings that shape result records and the
// trust time, our own signatures from SsfSign and SsfAddSign, signatures built here with chosen
// attributes, and truncated, garbled and hostile signedData.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ssf/config/config.h"
#include "ssf/sign/credentials.h"
#include "ssf/signer_info/signer_info.h"
#include "ssf/ssf.h"
#include "ssf_testing.h"
#include "verify_env.h"

namespace verify_test {
namespace {

// Deleters for unique_ptr, so decoded messages, certificates and keys are freed on every path,
// including a failed ASSERT.
struct Pkcs7Free {
  void operator()(PKCS7 *p) const { PKCS7_free(p); }
};
struct X509Free {
  void operator()(X509 *p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Reads a PEM certificate from the fixtures. A missing file or bad PEM gives an empty pointer, not
// an exception.
X509Ptr load_cert(const std::string &name) {
  BIO *bio = BIO_new_file(fx(name).c_str(), "r");
  X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return X509Ptr(x);
}

KeyPtr load_key(const std::string &name) {
  BIO *bio = BIO_new_file(fx(name).c_str(), "r");
  EVP_PKEY *k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return KeyPtr(k);
}

// d2i_PKCS7 advances p, which is a local copy, so der is left untouched. A parse failure gives an
// empty pointer.
Pkcs7Ptr decode(const std::string &der) {
  const auto *p = reinterpret_cast<const unsigned char *>(der.data());
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// i2d_PKCS7 allocates the buffer itself. A failure (n <= 0) becomes an empty string, and the
// buffer is freed either way.
std::string der_of(PKCS7 *p7) {
  unsigned char *der = nullptr;
  int n = i2d_PKCS7(p7, &der);
  std::string out(reinterpret_cast<char *>(der), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(der);
  return out;
}

// An attached signature of the fixture text by cert and key, with a signed attribute of our
// choice put in before signing (nid 0: none).
std::string sign_with(const std::string &cert_name, const std::string &key_name, int nid, int type,
                      void *value) {
  X509Ptr cert = load_cert(cert_name);
  KeyPtr key = load_key(key_name);
  std::string text = signed_text();
  BIO *data = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  // PKCS7_PARTIAL stops the message from being finished, so a signer can be added and its
  // attributes changed before PKCS7_final signs over them. PKCS7_BINARY keeps the text free of
  // line-ending translation.
  Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, data, PKCS7_PARTIAL | PKCS7_BINARY));
  PKCS7_SIGNER_INFO *si =
      PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), EVP_sha256(), PKCS7_PARTIAL);
  EXPECT_NE(si, nullptr);
  if (nid != 0) {
    // The attribute keeps value, so the caller's allocation is not freed here or at the call
    // sites.
    EXPECT_TRUE(PKCS7_add_signed_attribute(si, nid, type, value));
  }
  PKCS7_content_new(p7.get(), NID_pkcs7_data);
  EXPECT_TRUE(PKCS7_final(p7.get(), data, PKCS7_BINARY));
  BIO_free(data);
  return der_of(p7.get());
}

// The same signature with an unsigned attribute added to its first signer.
std::string with_unsigned(const std::string &der, int nid, const std::string &value_der) {
  Pkcs7Ptr p7 = decode(der);
  // Only the first SignerInfo gets the attribute. Unsigned attributes lie outside the signed
  // digest, so the altered message still carries a valid signature.
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  ASN1_STRING *seq = ASN1_STRING_new();
  // The value is raw DER stored in a SEQUENCE-typed string, so value_der must already be one
  // complete encoding; it is embedded as given.
  ASN1_STRING_set(seq, value_der.data(), static_cast<int>(value_der.size()));
  EXPECT_TRUE(PKCS7_add_attribute(si, nid, V_ASN1_SEQUENCE, seq));
  return der_of(p7.get());
}

// Calls the linked-in provider and sets its global settings directly. TearDown restores the three
// settings the tests change, so no setting leaks into the next test.
class Linked : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // configure() runs first so that the configuration directory exists when the library is
    // initialised.
    configure();
    init_lib();
  }
  void TearDown() override {
    verify_use_sha1_id = false;
    verify_use_signing_time = false;
    default_verify_name = nullptr;
  }
  const Api &api = linked_api();

  // One Verify call with the given format and an address-book directory under the fixtures, and no
  // detached content.
  Result run(const std::string &der, const std::string &format = "PKCS7",
             const std::string &pab = "pab_ca") {
    Call call;
    call.format = format;
    call.signed_data = der;
    call.pab = fx(pab);
    return verify(api, call);
  }

  // A "CADES_BES" signature of the signed text by one.pem, decoded; null on failure.
  Pkcs7Ptr cades_bes_by_one() {
    SigRcpSsfInformationList signers = nullptr;
    SigRcpSsfInformation *rec = nullptr;
    std::string id = vorn_test::read_file(fx("one.sha1"));
    std::string profile = "certfile=" + fx("one.pem") + ",keyfile=" + fx("one.key");
    // The id is the 40 hex characters read from one.sha1. The profile names the PEM certificate
    // and key files.
    if (SsfNEWSigRcpSsfInfo(id.data(), 40, nullptr, 0, profile.data(),
                            static_cast<uint32_t>(profile.size()), nullptr, 0, 28, &rec) != 0 ||
        SsfINSSigRcpSsfInfo(rec, &signers) != 0)
      return nullptr;
    std::string content = encode(api, signed_text());
    unsigned char *out = nullptr;
    int32_t outL = 0;
    // CADES_BES with SHA1, attached: the sixth argument matches the detached flag that
    // OwnSignaturesVerify passes in the same place. The content goes in already wrapped as PKCS#7
    // data.
    int rc = SsfSign("CADES_BES", 9, "SHA1", 4, 1, 0,
                     reinterpret_cast<const unsigned char *>(content.data()),
                     static_cast<int32_t>(content.size()), signers, &out, &outL);
    Pkcs7Ptr p7 =
        rc == 0 ? decode(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(outL)))
                : nullptr;
    // Freed whether signing succeeded or not; the decoded message owns its own memory.
    SsfDELSsfOctetstring(&out, &outL);
    SsfDELSigRcpSsfInfoList(&signers);
    return p7;
  }
};

// Builds the same spaced form the provider uses for ids. For example, 40 hex characters give 20
// pairs joined by 19 spaces, 59 characters, which IdFromSettings asserts.
std::string spaced_sha1(const std::string &cert) {
  std::string hex = vorn_test::read_file(fx(cert + ".sha1"));
  std::string out;
  for (size_t i = 0; i + 1 < hex.size() && i < 40; i += 2) {
    if (i > 0) out += ' ';
    out += hex.substr(i, 2);
  }
  return out;
}

TEST_F(Linked, IdFromSettings) {
  std::string der = fixture("att1.der");
  // A writable array, because default_verify_name is a char pointer. It outlives every call in the
  // loop.
  char name[] = "Configured Verifier";
  struct Case {
    bool sha1;
    char *default_name;
    std::string id;
  };
  // With verify_use_sha1_id on, the id is the spaced fingerprint whatever default_verify_name
  // holds. With it off, a configured name replaces the subject text.
  for (const Case &c :
       {Case{false, nullptr, "CN=Signer One, O=Vorn Test, C=RU"},
        Case{false, name, "Configured Verifier"}, Case{true, nullptr, spaced_sha1("one")},
        Case{true, name, spaced_sha1("one")}}) {
    verify_use_sha1_id = c.sha1;
    default_verify_name = c.default_name;
    Result r = run(der);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].id, c.id);
    EXPECT_TRUE(r.records[0].id_terminated);
  }
  EXPECT_EQ(spaced_sha1("one").size(), 59u);
}

TEST_F(Linked, SigningTimeDecidesTrustWhenConfigured) {
  // The expired signer signed in 2012, inside its validity period.
  ASN1_UTCTIME *t2012 = ASN1_UTCTIME_new();
  ASSERT_TRUE(ASN1_UTCTIME_set_string(t2012, "120615120000Z"));
  std::string der =
      sign_with("expired.pem", "one.key", NID_pkcs9_signingTime, V_ASN1_UTCTIME, t2012);
  // Without verify_use_signing_time the signing time does not save the expired signer, so the
  // record shows the 100 of the table's expired row. On failure, the trace around the last
  // "certificate is invalid" is printed.
  EXPECT_EQ(run(der).results(), std::vector<uint32_t>{100}) << [] {
    std::string log = trace();
    size_t at = log.rfind("certificate is invalid");
    return at == std::string::npos ? std::string("-") : log.substr(at, 200);
  }();
  // Now the signing time decides. The attribute's UTCTime value is also echoed into the profile
  // text.
  verify_use_signing_time = true;
  Result r = run(der);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.results(), std::vector<uint32_t>{0});
  std::string time_text = r.records[0].profile.substr(0, r.records[0].profile.find('\0'));
  EXPECT_NE(time_text.find("2012"), std::string::npos) << time_text;
  EXPECT_NE(time_text.find("(UTCTime: 120615120000Z)"), std::string::npos) << time_text;
  // A signing time outside the validity period does not help.
  ASN1_UTCTIME *t2020 = ASN1_UTCTIME_new();
  ASSERT_TRUE(ASN1_UTCTIME_set_string(t2020, "200101000000Z"));
  der = sign_with("expired.pem", "one.key", NID_pkcs9_signingTime, V_ASN1_UTCTIME, t2020);
  EXPECT_EQ(run(der).results(), std::vector<uint32_t>{100});
}

TEST_F(Linked, GeneralizedSigningTimeIsShown) {
  // From 2050 on signers write GeneralizedTime; a malformed one is reported as undecodable.
  struct Case {
    const char *value;
    std::string line;
  };
  for (const Case &c :
       {Case{"20510615120000Z", "(UTCTime: 20510615120000Z)"},
        Case{"2051061512Z", "SigningTime= <UNKNOWN, decoding failed> (UTCTime: <UNKNOWN>)"}}) {
    ASN1_GENERALIZEDTIME *t = ASN1_GENERALIZEDTIME_new();
    // Length -1 makes ASN1_STRING_set take strlen of the value, so the malformed text is stored
    // exactly as written, without any format check.
    ASN1_STRING_set(t, c.value, -1);
    std::string der =
        sign_with("one.pem", "one.key", NID_pkcs9_signingTime, V_ASN1_GENERALIZEDTIME, t);
    Result r = run(der);
    EXPECT_EQ(r.rc, 0) << c.value;
    ASSERT_EQ(r.records.size(), 1u);
    const std::string time_text = r.records[0].profile.substr(0, r.records[0].profile.find('\0'));
    EXPECT_NE(time_text.find(c.line), std::string::npos) << time_text;
    // Only the well-formed case, whose expected line starts with '(', also checks the prefix, the
    // 2051 text and the absence of the failure wording.
    if (c.line[0] == '(') {
      EXPECT_EQ(time_text.rfind("SigningTime= ", 0), 0u) << time_text;
      EXPECT_NE(time_text.find("2051"), std::string::npos) << time_text;
      EXPECT_EQ(time_text.find("decoding failed"), std::string::npos) << time_text;
    }
  }
}

TEST_F(Linked, SigningTimeOfAnotherTypeIsReportedUndecodable) {
  // An INTEGER stands in the signing-time attribute. Even with verify_use_signing_time on, the
  // signer verifies, and only the time text becomes the placeholder.
  ASN1_INTEGER *bogus = ASN1_INTEGER_new();
  ASN1_INTEGER_set(bogus, 12345);
  std::string der = sign_with("one.pem", "one.key", NID_pkcs9_signingTime, V_ASN1_INTEGER, bogus);
  verify_use_signing_time = true;
  Result r = run(der);
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].profile,
            std::string("SigningTime= <UNKNOWN, decoding failed> (UTCTime: <UNKNOWN>)") + '\0' +
                "serialNumber=20 03");
  EXPECT_NE(trace().find("ASN1_UTCTIME_check() failed"), std::string::npos);
}

TEST_F(Linked, CertificateValues) {
  std::string att1 = fixture("att1.der");
  // certValues that hold no certificate, or the signer's own certificate.
  std::string garbage =
      with_unsigned(att1, NID_id_smime_aa_ets_certValues, std::string("\x30\x03\x02\x01\x05", 5));
  std::string one = fixture("one.der");
  // Wraps one.der in a SEQUENCE header with a two-byte length, high byte first. For example, a
  // 900-byte certificate gets the length bytes 03 84. This relies on one.der being between 256 and
  // 65535 bytes.
  std::string values = std::string("\x30\x82", 2);
  values += static_cast<char>(one.size() >> 8);
  values += static_cast<char>(one.size() & 0xff);
  values += one;
  std::string real = with_unsigned(att1, NID_id_smime_aa_ets_certValues, values);
  // The signer's certificate in the values only, neither in the message nor in the book.
  std::string values_only =
      with_unsigned(fixture("att1_nocerts.der"), NID_id_smime_aa_ets_certValues, values);
  struct Case {
    const std::string *der;
    const char *format;
    const char *pab;
    uint32_t result;
  };
  // PKCS7_CADES takes certificates only from the values, so garbage there gives 26 even with the
  // full book. PKCS7_ANY uses the values when they hold a certificate and the message otherwise.
  // Plain PKCS7 ignores the values, so values_only finds no certificate.
  for (const Case &c : {
           Case{&garbage, "PKCS7_CADES", "pab_full", 26},
           Case{&garbage, "PKCS7_ANY", "pab_ca", 0},   // falls back to the message
           Case{&real, "PKCS7_ANY", "pab_empty", 22},  // found in the values, not trusted
           Case{&real, "PKCS7_ANY", "pab_ca", 0},
           Case{&values_only, "PKCS7_ANY", "pab_ca", 0},
           Case{&values_only, "PKCS7", "pab_ca", 26},
           // Values without time stamps are not an enhanced signature.
           Case{&real, "PKCS7_CADES", "pab_ca", 118},
       }) {
    Result r = run(*c.der, c.format, c.pab);
    EXPECT_EQ(r.results(), std::vector<uint32_t>{c.result}) << c.format << " " << c.pab;
  }
}

// Our own signatures: SsfSign with one signer, SsfAddSign with a second, as PKCS7 and CADES_BES,
// with RSA and GOST R 34.10-2012 keys.
SigRcpSsfInformation *pem_signer(const std::string &name, const std::string &key) {
  // The record's id is the 40-character fingerprint, and its profile points at the PEM certificate
  // and key. The caller owns the record and either inserts it into a list or deletes it.
  SigRcpSsfInformation *rec = nullptr;
  std::string id = vorn_test::read_file(fx(name + ".sha1"));
  std::string profile = "certfile=" + fx(name + ".pem") + ",keyfile=" + fx(key);
  EXPECT_EQ(SsfNEWSigRcpSsfInfo(id.data(), 40, nullptr, 0, profile.data(),
                                static_cast<uint32_t>(profile.size()), nullptr, 0, 28, &rec),
            0);
  return rec;
}

TEST_F(Linked, OwnSignaturesVerify) {
  struct Pair {
    const char *first, *first_key, *second, *second_key, *pab, *hash;
  };
  for (const Pair &pair :
       {Pair{"one", "one.key", "two", "two.key", "pab_ca", "SHA1"},
        Pair{"gost256", "gost256.key", "gost512", "gost512.key", "pab_gost", "GOST-R-34.11-12-256"},
        Pair{"gost512", "gost512.key", "gost256", "gost256.key", "pab_gost",
             "GOST-R-34.11-12-512"}}) {
    const std::string hash = pair.hash;
    // Each pair is signed in both formats, attached and detached, giving 12 rounds of signing,
    // adding a signer and verifying.
    for (const std::string format : {"PKCS7", "CADES_BES"}) {
      for (bool detached : {false, true}) {
        SCOPED_TRACE(std::string(pair.first) + " " + format + (detached ? " detached" : ""));
        SigRcpSsfInformationList signers = nullptr;
        ASSERT_EQ(SsfINSSigRcpSsfInfo(pem_signer(pair.first, pair.first_key), &signers), 0);
        // SsfSign takes content already wrapped as PKCS#7 data. In detached rounds the same
        // wrapped bytes serve as the detached content.
        std::string content = encode(api, signed_text());
        unsigned char *out = nullptr;
        int32_t outL = 0;
        ASSERT_EQ(SsfSign(format.data(), static_cast<int32_t>(format.size()), hash.data(),
                          static_cast<int32_t>(hash.size()), 1, detached,
                          reinterpret_cast<const unsigned char *>(content.data()),
                          static_cast<int32_t>(content.size()), signers, &out, &outL),
                  0);
        // Copied into a string before the provider's buffer is freed.
        std::string der(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
        SsfDELSsfOctetstring(&out, &outL);
        SsfDELSigRcpSsfInfoList(&signers);

        Call call;
        call.format = format;
        call.signed_data = der;
        call.pab = fx(pair.pab);
        if (detached) call.content = content;
        Result r = verify(api, call);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.results(), std::vector<uint32_t>{0});
        if (format == "CADES_BES") {
          // The signing-certificate attribute is checked whenever it is there.
          call.format = "PKCS7_ANY";
          EXPECT_EQ(verify(api, call).results(), std::vector<uint32_t>{0});
        }

        // A second signer.
        SigRcpSsfInformation *rec2 = pem_signer(pair.second, pair.second_key);
        // In detached rounds the content is passed again, because the existing message does not
        // carry it.
        ASSERT_EQ(
            SsfAddSign(format.data(), static_cast<int32_t>(format.size()), hash.data(),
                       static_cast<int32_t>(hash.size()), 1,
                       reinterpret_cast<const unsigned char *>(der.data()),
                       static_cast<int32_t>(der.size()),
                       detached ? reinterpret_cast<const unsigned char *>(content.data()) : nullptr,
                       detached ? static_cast<int32_t>(content.size()) : 0, rec2, &out, &outL),
            0);
        // rec2 was never put on a list, so it is deleted on its own.
        SsfDELSigRcpSsfInfo(&rec2);
        // Restored, because the CADES_BES branch above switched the format to PKCS7_ANY.
        call.format = format;
        call.signed_data.assign(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
        SsfDELSsfOctetstring(&out, &outL);
        r = verify(api, call);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.results(), (std::vector<uint32_t>{0, 0}));
        // Wrong detached content fails both signers.
        if (detached) {
          call.content = encode(api, fixture("other.txt"));
          EXPECT_EQ(verify(api, call).results(), (std::vector<uint32_t>{27, 27}));
        }
      }
    }
  }
}

TEST_F(Linked, SigningCertificateAttributeMustNameTheSigner) {
  Pkcs7Ptr p7 = cades_bes_by_one();
  ASSERT_TRUE(p7);
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  X509Ptr one = load_cert("one.pem");
  X509Ptr two = load_cert("two.pem");
  // The CADES_BES signature carries the attribute, and the attribute names one.pem and not
  // two.pem. ssf_signature_is_enhanced answers 0 for this plain BES signer.
  EXPECT_EQ(ess_signing_cert_present(si), 1);
  EXPECT_EQ(check_ess_signing_cert(si, one.get()), 1);
  EXPECT_EQ(check_ess_signing_cert(si, two.get()), 0);
  EXPECT_EQ(ssf_signature_is_enhanced(si, 1), 0);
  Pkcs7Ptr plain = decode(fixture("att1.der"));
  PKCS7_SIGNER_INFO *plain_si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(plain.get()), 0);
  // A plain signature has no attribute, and the check then answers 0 even for the right
  // certificate.
  EXPECT_EQ(ess_signing_cert_present(plain_si), 0);
  EXPECT_EQ(check_ess_signing_cert(plain_si, one.get()), 0);
}

// DER of one element: the tag byte, the definite length, the body.
std::string tlv(unsigned char tag, const std::string &body) {
  std::string out(1, static_cast<char>(tag));
  size_t n = body.size();
  if (n < 128) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    // Bytes are taken from the low end and inserted at the front, which gives the minimal
    // big-endian length.
    for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xff));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + body;
}

// The SigningCertificateV2 check over the attribute's shapes: the usual one is read where it lies,
// every other shape decoded; the answers must be those of the attribute's meaning.
TEST_F(Linked, SigningCertificateV2ShapesAndMismatches) {
  // The SigningCertificateV2 NID must be registered, or no attribute could be added.
  ASSERT_NE(g_nNID_id_smime_aa_ets_SigCertV2, NID_undef);
  Pkcs7Ptr p7 = cades_bes_by_one();
  ASSERT_TRUE(p7);
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  X509Ptr one = load_cert("one.pem");
  X509Ptr two = load_cert("two.pem");

  // The hash of one.pem's certificate under the chosen digest, as it appears inside a certificate
  // identifier.
  auto digest = [&](const EVP_MD *md) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(X509_digest(one.get(), md, d, &n), 1);
    return std::string(reinterpret_cast<char *>(d), n);
  };
  auto name_der = [](X509_NAME *name) {
    const unsigned char *der = nullptr;
    size_t len = 0;
    EXPECT_EQ(X509_NAME_get0_der(name, &der, &len), 1);
    return std::string(reinterpret_cast<const char *>(der), len);
  };
  auto integer_der = [](const ASN1_INTEGER *value) {
    unsigned char *der = nullptr;
    int n = i2d_ASN1_INTEGER(value, &der);
    std::string out(reinterpret_cast<char *>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
  };
  const std::string sha256_oid = tlv(0x06, "\x60\x86\x48\x01\x65\x03\x04\x02\x01");
  const std::string sha1_oid = tlv(0x06, "\x2b\x0e\x03\x02\x1a");
  const std::string unknown_oid = tlv(0x06, "\x2b\x0e\x03\x02\x7f");
  const std::string null_value("\x05\x00", 2);
  const std::string hash256 = tlv(0x04, digest(EVP_sha256()));
  const std::string hash1 = tlv(0x04, digest(EVP_sha1()));
  const std::string issuer = name_der(X509_get_issuer_name(one.get()));
  const std::string serial = integer_der(X509_get0_serialNumber(one.get()));
  // A serial one greater than one.pem's, used by the wrong-serial case.
  ASN1_INTEGER *next = ASN1_INTEGER_dup(X509_get0_serialNumber(one.get()));
  ASN1_INTEGER_set_int64(next, 1 + static_cast<int64_t>(ASN1_INTEGER_get(next)));
  const std::string other_serial = integer_der(next);
  ASN1_INTEGER_free(next);
  // two.pem's subject serves as an issuer name that differs from one.pem's issuer.
  const std::string other_issuer = name_der(X509_get_subject_name(two.get()));
  // IssuerSerial: a SEQUENCE of the GeneralNames SEQUENCE followed by the serial INTEGER.
  auto issuer_serial = [&](const std::string &names, const std::string &number) {
    return tlv(0x30, tlv(0x30, names) + number);
  };
  // Context tag [4] marks the issuer as a directoryName inside GeneralNames.
  const std::string dir_name = tlv(0xa4, issuer);
  const std::string usual = issuer_serial(dir_name, serial);
  // The attribute value: an outer SEQUENCE holding the SEQUENCE of certificate identifiers. With
  // no ids it holds an empty one.
  auto value = [](const std::vector<std::string> &ids) {
    std::string all;
    for (const std::string &i : ids) all += i;
    return tlv(0x30, tlv(0x30, all));
  };
  auto cert_id = [](const std::string &fields) { return tlv(0x30, fields); };
  // Flipping the low bit of the last digest byte gives a hash that matches no certificate.
  std::string bad_hash = hash256;
  bad_hash.back() = static_cast<char>(bad_hash.back() ^ 1);

  struct Case {
    const char *name;
    std::string der;
    X509 *cert;
    int expected;
  };
  // A case expects 1 when the hash agrees with its algorithm (given, defaulted or with NULL
  // parameters) and any issuer and serial name the certificate. Any mismatch, an unknown
  // algorithm, a missing directoryName, an extra field or an empty list expects 0.
  const Case cases[] = {
      {"usual form", value({cert_id(tlv(0x30, sha256_oid) + hash256 + usual)}), one.get(), 1},
      {"NULL parameters", value({cert_id(tlv(0x30, sha256_oid + null_value) + hash256 + usual)}),
       one.get(), 1},
      {"default algorithm", value({cert_id(hash256 + usual)}), one.get(), 1},
      {"SHA-1", value({cert_id(tlv(0x30, sha1_oid) + hash1 + usual)}), one.get(), 1},
      {"no issuer and serial", value({cert_id(tlv(0x30, sha256_oid) + hash256)}), one.get(), 1},
      {"two identifiers", value({cert_id(tlv(0x30, sha256_oid) + hash256 + usual), cert_id(hash1)}),
       one.get(), 1},
      {"a DNS name before the directory name",
       value({cert_id(hash256 + issuer_serial(tlv(0x82, "host.example") + dir_name, serial))}),
       one.get(), 1},
      {"another certificate", value({cert_id(tlv(0x30, sha256_oid) + hash256 + usual)}), two.get(),
       0},
      {"wrong hash", value({cert_id(tlv(0x30, sha256_oid) + bad_hash + usual)}), one.get(), 0},
      {"hash of another algorithm", value({cert_id(tlv(0x30, sha256_oid) + hash1 + usual)}),
       one.get(), 0},
      {"unknown algorithm", value({cert_id(tlv(0x30, unknown_oid) + hash256 + usual)}), one.get(),
       0},
      {"wrong serial", value({cert_id(hash256 + issuer_serial(dir_name, other_serial))}), one.get(),
       0},
      {"wrong issuer", value({cert_id(hash256 + issuer_serial(tlv(0xa4, other_issuer), serial))}),
       one.get(), 0},
      {"no directory name", value({cert_id(hash256 + issuer_serial(tlv(0x82, "h"), serial))}),
       one.get(), 0},
      {"a field too many", value({cert_id(hash256 + usual + null_value)}), one.get(), 0},
      {"no identifier", value({}), one.get(), 0},
      {"hash as a constructed (BER) string", value({cert_id(tlv(0x24, hash256) + usual)}),
       one.get(), 1},
  };
  for (const Case &c : cases) {
    ASN1_STRING *seq = ASN1_STRING_new();
    ASSERT_TRUE(ASN1_STRING_set(seq, c.der.data(), static_cast<int>(c.der.size())));
    // Adding a signed attribute with a NID already present replaces the old one, so each case is
    // checked against its own value only.
    ASSERT_EQ(
        PKCS7_add_signed_attribute(si, g_nNID_id_smime_aa_ets_SigCertV2, V_ASN1_SEQUENCE, seq), 1);
    EXPECT_EQ(check_ess_signing_cert(si, c.cert), c.expected) << c.name;
    // The check must leave nothing on the OpenSSL error queue, whether it accepts or rejects the
    // shape.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
}

// What each format asks verification to check of a signer: the signing-certificate attribute
// (always for CADES_BES, when the signer carries one for PKCS7_ANY) and the enhancement (always
// for CADES_XLT1 and PKCS7_CADES, when the signer carries its attributes for PKCS7_ANY).
TEST_F(Linked, EachFormatChecksWhatItAsksOfASigner) {
  ASSERT_NE(g_nNID_id_smime_aa_ets_SigCertV2, NID_undef);
  // A signature by one whose SigningCertificateV2 names two.
  X509Ptr two = load_cert("two.pem");
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(X509_digest(two.get(), EVP_sha256(), hash, &length), 1);
  const std::string cert_hash(reinterpret_cast<char *>(hash), length);
  // An identifier holding only the SHA-256 hash of two.pem: the algorithm is defaulted and there
  // is no issuer and serial.
  const std::string names_two_der = tlv(0x30, tlv(0x30, tlv(0x30, tlv(0x04, cert_hash))));
  ASN1_STRING *names_two_value = ASN1_STRING_new();
  ASSERT_TRUE(ASN1_STRING_set(names_two_value, names_two_der.data(),
                              static_cast<int>(names_two_der.size())));
  const std::string names_two = sign_with("one.pem", "one.key", g_nNID_id_smime_aa_ets_SigCertV2,
                                          V_ASN1_SEQUENCE, names_two_value);
  // A CADES_BES signature by one that carries every enhancement attribute, none of them valid.
  Pkcs7Ptr bes = cades_bes_by_one();
  ASSERT_TRUE(bes);
  std::string enhanced = der_of(bes.get());
  // An empty SEQUENCE under each of these NIDs. They are unsigned, so the signature itself stays
  // valid.
  for (int nid : {NID_id_smime_aa_ets_RevocationRefs, NID_id_smime_aa_ets_revocationValues,
                  NID_id_smime_aa_ets_CertificateRefs, NID_id_smime_aa_ets_certValues,
                  NID_id_smime_aa_timeStampToken, NID_id_smime_aa_ets_escTimeStamp})
    enhanced = with_unsigned(enhanced, nid, std::string("\x30\x00", 2));
  struct Case {
    const char *what;
    const std::string *der;
    const char *format;
    uint32_t result;
  };
  // PKCS7 checks neither attribute. CADES_BES always checks the signing certificate but not the
  // enhancement. PKCS7_ANY checks whatever the signer carries.
  for (const Case &c : {
           Case{"signing certificate of another, not checked", &names_two, "PKCS7", 0},
           Case{"signing certificate of another, always checked", &names_two, "CADES_BES", 27},
           Case{"signing certificate of another, checked when carried", &names_two, "PKCS7_ANY",
                27},
           Case{"enhancement attributes, not checked", &enhanced, "CADES_BES", 0},
           // 117: its certificate is in no certValues.
           Case{"enhancement attributes, checked when carried", &enhanced, "PKCS7_ANY", 117},
       }) {
    EXPECT_EQ(run(*c.der, c.format).results(), std::vector<uint32_t>{c.result}) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Bad input: every answer is one of the codes, no crash, no leak (the ASan build checks).

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  // The search resumes past the inserted text, so a replacement that contains from is not replaced
  // again. Equal lengths keep every DER length in the message valid.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST_F(Linked, HostileSignedData) {
  std::string att1 = fixture("att1.der");
  std::string one = fixture("one.der");
  size_t cert_at = att1.find(one);
  ASSERT_NE(cert_at, std::string::npos);
  std::string broken_cert = att1;
  broken_cert[cert_at + 4] = 0x31;  // tbsCertificate is no longer a SEQUENCE
  // Keeps everything after att1's first four bytes behind a new six-byte header.
  std::string huge = std::string("\x30\x84\x7f\xff\xff\xff", 6) + att1.substr(4);
  std::string wrong_version = att1;
  // Found by byte pattern; the ASSERT makes sure the fixture still contains it.
  size_t version_at = att1.find(std::string("\x02\x01\x01\x31", 4));
  ASSERT_NE(version_at, std::string::npos);
  wrong_version[version_at] = 0x04;  // version as OCTET STRING
  const std::string sha256_oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
  // Each occurrence is replaced by an OID of the same length whose last byte differs, so only the
  // algorithm changes.
  std::string unknown_digest =
      replace_all(att1, sha256_oid, std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x7f", 9));
  struct Case {
    const char *name;
    std::string der;
    int rc;
    std::vector<uint32_t> results;
  };
  // Inputs that cannot be parsed give 12. A message of the wrong kind gives 2. An empty signer set
  // gives 3. None of them yields records.
  const Case cases[] = {
      {"garbage", "this is not a signature at all", 12, {}},
      {"one byte", std::string("\x30", 1), 12, {}},
      {"PKCS#7 data", encode(api, "plain"), 2, {}},
      {"signedData without content",
       std::string("\x30\x0b\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 13),
       2,
       {}},
      {"signedData with empty signer infos", fixture("nosigners.der"), 3, {}},
      {"huge outer length", huge, 12, {}},
      {"version of a wrong type", wrong_version, 12, {}},
      {"certificate that does not parse", broken_cert, 12, {}},
      {"unknown digest algorithm", unknown_digest, 12, {}},
  };
  for (const Case &c : cases) {
    Result r = run(c.der);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.results(), c.results) << c.name;
    // Any answer other than 0 or 5 must come with no output buffer.
    if (c.rc != 0 && c.rc != 5) {
      EXPECT_TRUE(r.output_null) << c.name;
    }
  }
}

// A digest algorithm nobody knows: the content cannot be digested, and both SsfVerify and
// SsfEnhanceSignatures answer that the message cannot be decoded (not "no memory"), attached and
// detached alike, with no output and no records.
TEST_F(Linked, UnknownDigestAlgorithmIsUndecodableForVerifyAndEnhance) {
  const std::string sha256_oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
  const std::string unknown_oid("\x2a\x03\x04\x05\x06\x07\x08\x09\x0a", 9);
  const std::string content = signed_text();
  for (const char *name : {"att1.der", "det2.der"}) {
    const std::string der = replace_all(fixture(name), sha256_oid, unknown_oid);
    // No SHA-256 OID may remain, or part of the message could still be digested.
    ASSERT_EQ(der.find(sha256_oid), std::string::npos) << name;
    const bool detached = std::string(name).starts_with("det");
    Call call;
    call.signed_data = der;
    call.pab = fx("pab_ca");
    // Verify gets the detached content wrapped by encode(), while SsfEnhanceSignatures below gets
    // the raw text.
    if (detached) call.content = encode(api, content);
    Result r = verify(api, call);
    EXPECT_EQ(r.rc, 12) << name;
    EXPECT_TRUE(r.output_null) << name;

    // Only trace written after this mark is searched, so a line from an earlier call cannot
    // satisfy the check.
    const size_t mark = trace().size();
    SigRcpSsfInformationList results = nullptr;
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const std::string pab = fx("pab_ca");
    EXPECT_EQ(
        SsfEnhanceSignatures(
            pab.c_str(), static_cast<int32_t>(pab.size()),
            reinterpret_cast<const unsigned char *>(der.data()), static_cast<int32_t>(der.size()),
            detached ? reinterpret_cast<const unsigned char *>(content.data()) : nullptr,
            detached ? static_cast<int32_t>(content.size()) : 0, &results, &out, &outL),
        12)
        << name;
    EXPECT_EQ(out, nullptr) << name;
    EXPECT_EQ(outL, 0) << name;
    EXPECT_EQ(results, nullptr) << name;
    // These frees run only when the expectations above have already failed.
    if (results != nullptr) SsfDELSigRcpSsfInfoList(&results);
    if (out != nullptr) SsfDELSsfOctetstring(&out, &outL);
    EXPECT_NE(trace().substr(mark).find("ssf_enhance_signatures() 6 : PKCS7_dataInit() failed"),
              std::string::npos)
        << name;
  }
}

TEST_F(Linked, AddressBookMissing) {
  std::string der = fixture("att1.der");
  Call call;
  call.signed_data = der;
  call.pab = std::nullopt;  // no text to copy
  Result r = verify(api, call);
  // A null book, where nullopt becomes a null pointer with length 0, gives 4 and no records. A
  // path that does not exist gives 7.
  EXPECT_EQ(r.rc, 4);
  EXPECT_TRUE(r.records.empty());
  call.pab = fx("no_such_dir");
  EXPECT_EQ(verify(api, call).rc, 7);
  // With a certificate repository configured the call goes on with an empty address book.
  char urls[] = "http://127.0.0.1:1/repository";
  // hok_urls is reset right after the call so later tests see no repository. With it set, the
  // missing book is treated as empty, and the signer gets 22 as in the table's empty-book row.
  hok_urls = urls;
  r = verify(api, call);
  hok_urls = nullptr;
  EXPECT_EQ(r.rc, 5);
  EXPECT_EQ(r.results(), std::vector<uint32_t>{22});
  EXPECT_NE(trace().find("will find root certificate in HOK"), std::string::npos);
}

TEST_F(Linked, TruncatedAndGarbledSignedData) {
  // The codes a garbled message may produce; any other code fails the test.
  const std::set<int> allowed{0, 2, 3, 5, 12};
  for (const char *name : {"att1.der", "det2.der"}) {
    std::string der = fixture(name);
    // Every fifth prefix length, from 1 byte up to the whole length minus one, must be rejected as
    // undecodable.
    for (size_t n = 1; n < der.size(); n += 5) {
      Result r = run(der.substr(0, n));
      EXPECT_EQ(r.rc, 12) << name << " cut at " << n;
    }
    for (size_t i = 0; i < der.size(); i += 3) {
      std::string bad = der;
      // Every third byte XORed with 0x5a. Whatever the answer, each record returned must still be
      // NUL-terminated.
      bad[i] = static_cast<char>(bad[i] ^ 0x5a);
      Result r = run(bad);
      EXPECT_TRUE(allowed.count(r.rc)) << name << " byte " << i << " rc " << r.rc;
      for (const Record &rec : r.records) {
        EXPECT_TRUE(rec.id_terminated);
        EXPECT_TRUE(rec.profile_terminated);
      }
    }
  }
}

}  // namespace
}  // namespace verify_test
