// ESS signing-certificate types and attribute builders: encodings checked against
// `openssl asn1parse`, against libcrypto's own ESS reader and against `openssl cms -verify -cades`
// on a real SignerInfo, round trips, refused foreign and damaged encodings.
#include "toolkit/ess.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/owner.h"
#include "tests/support/der_fixtures.h"

// libcrypto's own ESS types, which read back what the builders write.
VORN_DEFINE_DELETER(ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free)
VORN_DEFINE_DELETER(ESS_SIGNING_CERT, ESS_SIGNING_CERT_free)

namespace {

using namespace fixtures;

// Two RSA certificates made once by the openssl command: the signer's and a stranger's.
class EssTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(MakeCert(*dir_, "signer", "/CN=Vorn ESS signer/O=Vorn", "rsa:2048"));
    ASSERT_TRUE(MakeCert(*dir_, "other", "/CN=Vorn ESS stranger/O=Vorn", "rsa:2048"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    cert_ = LoadCert(dir_->file("signer.crt"));
    key_ = LoadKey(dir_->file("signer.key"));
    other_ = LoadCert(dir_->file("other.crt"));
    ASSERT_TRUE(cert_ && key_ && other_);
  }

  static std::string ObjectName(const EVP_MD *md) {
    char text[128];
    OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(EVP_MD_get_type(md)), 0);
    return text;
  }
  // What `openssl asn1parse` shows of a SigningCertificateV2 under md: one ESSCertIDv2 with the
  // digest's object and no parameters, the hash, the issuer as one directoryName and the serial.
  static std::vector<std::string> SigningCertificateV2Shape(const EVP_MD *md) {
    return {
        "0 SEQUENCE",     "1 SEQUENCE", "2 SEQUENCE", "3 SEQUENCE",   "4 OBJECT " + ObjectName(md),
        "3 OCTET STRING", "3 SEQUENCE", "4 SEQUENCE", "5 cont [ 4 ]", "6 SEQUENCE",
        "4 INTEGER"};
  }
  Bytes Digest(X509 *cert, const EVP_MD *md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(X509_digest(cert, md, out, &n), 1);
    return Bytes(out, out + n);
  }
  // Issuer (one directoryName equal to the certificate's issuer) and serial of the certificate.
  void ExpectIssuerSerial(const ISSUER_SERIAL *is, X509 *cert) {
    ASSERT_NE(is, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(is->issuer), 1);
    const GENERAL_NAME *gn = sk_GENERAL_NAME_value(is->issuer, 0);
    ASSERT_EQ(gn->type, GEN_DIRNAME);
    EXPECT_EQ(X509_NAME_cmp(gn->d.directoryName, X509_get_issuer_name(cert)), 0);
    EXPECT_EQ(ASN1_INTEGER_cmp(is->serial, X509_get0_serialNumber(cert)), 0);
  }

  // A partial PKCS#7 signedData over "content" with one SignerInfo for the signer (SHA-256).
  vorn::UniquePtr<PKCS7> PartialSignature(PKCS7_SIGNER_INFO **si) {
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf("content", 7), BIO_free);
    vorn::UniquePtr<PKCS7> p7(
        PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_PARTIAL | PKCS7_BINARY));
    EXPECT_TRUE(p7);
    *si = PKCS7_sign_add_signer(p7.get(), cert_.get(), key_.get(), EVP_sha256(),
                                PKCS7_BINARY | PKCS7_NOSMIMECAP);
    EXPECT_NE(*si, nullptr);
    return p7;
  }
  // Finishes a partial signature over "content" and writes its DER to dir/<name>.
  std::string Finish(PKCS7 *p7, const std::string &name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf("content", 7), BIO_free);
    EXPECT_EQ(PKCS7_final(p7, data.get(), PKCS7_BINARY), 1);
    unsigned char *der = nullptr;
    int len = i2d_PKCS7(p7, &der);
    EXPECT_GT(len, 0);
    std::string path = dir_->file(name);
    WriteBytes(path, der, static_cast<size_t>(len));
    OPENSSL_free(der);
    return path;
  }
  int CmsVerify(const std::string &path, std::string *output) {
    return run("openssl cms -verify -cades -binary -inform DER -in '" + path + "' -CAfile '" +
                   dir_->file("signer.crt") + "' -purpose any -out /dev/null 2>&1",
               output);
  }
  static int CountAttributes(PKCS7_SIGNER_INFO *si, const char *oid) {
    ASN1_OBJECT *obj = OBJ_txt2obj(oid, 1);
    int count = 0;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->auth_attr); ++i)
      if (OBJ_cmp(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->auth_attr, i)), obj) == 0)
        ++count;
    ASN1_OBJECT_free(obj);
    return count;
  }

  static TempDir *dir_;
  X509Ptr cert_, other_;
  PkeyPtr key_;
};
TempDir *EssTest::dir_ = nullptr;

constexpr const char kSigCertV2[] = "1.2.840.113549.1.9.16.2.47";
constexpr const char kOtherSigCert[] = "1.2.840.113549.1.9.16.2.19";

const EVP_MD *const kDigests[] = {EVP_sha1(), EVP_sha256(), EVP_sha512(), EVP_md5()};

// SigningCertificateV2: exactly one ESSCertIDv2 with algorithm (no parameters, also for SHA-256),
// the certificate's hash, issuer as one directoryName, serial.
TEST_F(EssTest, SigningCertificateV2EncodesAsTheStandardShapeForEveryDigest) {
  for (const EVP_MD *md : kDigests) {
    SCOPED_TRACE(EVP_MD_get0_name(md));
    vorn::UniquePtr<ESSCERTIDV2> sc(PKCS7_make_SigCertV2_attribute(cert_.get(), md));
    ASSERT_TRUE(sc);
    Bytes der = Der(sc.get(), i2d_ESSCERTIDV2);
    EXPECT_EQ(Asn1Structure(der, 6), SigningCertificateV2Shape(md));

    // Decodes back to the same values and the same bytes.
    const unsigned char *p = der.data();
    vorn::UniquePtr<ESSCERTIDV2> back(d2i_ESSCERTIDV2(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(back);
    EXPECT_EQ(p, der.data() + der.size());
    ASSERT_EQ(sk_CERTIDV2_num(back->Certs), 1);
    const CERTIDV2 *id = sk_CERTIDV2_value(back->Certs, 0);
    EXPECT_EQ(OBJ_obj2nid(id->hashAlgorithm->algorithm), EVP_MD_get_type(md));
    EXPECT_EQ(id->hashAlgorithm->parameter, nullptr);
    Bytes hash(id->hashValue->data, id->hashValue->data + id->hashValue->length);
    EXPECT_EQ(hash, Digest(cert_.get(), md));
    ExpectIssuerSerial(id->issuerSerial, cert_.get());
    EXPECT_EQ(Der(back.get(), i2d_ESSCERTIDV2), der);

    // libcrypto's own ESS reader takes our encoding and matches it to the signer only.
    p = der.data();
    vorn::UniquePtr<ESS_SIGNING_CERT_V2> ess(
        d2i_ESS_SIGNING_CERT_V2(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(ess);
    STACK_OF(X509) *chain = sk_X509_new_null();
    sk_X509_push(chain, cert_.get());
    EXPECT_EQ(OSSL_ESS_check_signing_certs(nullptr, ess.get(), chain, 1), 1);
    sk_X509_set(chain, 0, other_.get());
    EXPECT_LE(OSSL_ESS_check_signing_certs(nullptr, ess.get(), chain, 1), 0);
    sk_X509_free(chain);
    ERR_clear_error();
  }
}

// A digest method registered the way an engine registers its digests, under the GOST R 34.11-2012
// 256-bit object; a SHA-256 stand-in computes it, which is all the identifier code needs.
const EVP_MD *Gost2012StandIn() {
  static EVP_MD *md = [] {
    EVP_MD *m = EVP_MD_meth_new(OBJ_txt2nid("1.2.643.7.1.1.2.2"), NID_undef);
    EVP_MD_meth_set_result_size(m, 32);
    EVP_MD_meth_set_input_blocksize(m, 64);
    EVP_MD_meth_set_app_datasize(m, sizeof(SHA256_CTX));
    EVP_MD_meth_set_init(m, [](EVP_MD_CTX *c) {
      return SHA256_Init(static_cast<SHA256_CTX *>(EVP_MD_CTX_md_data(c)));
    });
    EVP_MD_meth_set_update(m, [](EVP_MD_CTX *c, const void *d, size_t n) {
      return SHA256_Update(static_cast<SHA256_CTX *>(EVP_MD_CTX_md_data(c)), d, n);
    });
    EVP_MD_meth_set_final(m, [](EVP_MD_CTX *c, unsigned char *out) {
      return SHA256_Final(out, static_cast<SHA256_CTX *>(EVP_MD_CTX_md_data(c)));
    });
    return m;
  }();
  return md;
}

// The GOST R 34.11-2012 (256 bit) case: the identifier is the digest's own object without
// parameters, one certificate id, issuer and serial present.
TEST_F(EssTest, SigningCertificateV2OfAGost2012DigestNamesItsObject) {
  const EVP_MD *md = Gost2012StandIn();
  ASSERT_NE(EVP_MD_get_type(md), NID_undef);
  vorn::UniquePtr<ESSCERTIDV2> sc(PKCS7_make_SigCertV2_attribute(cert_.get(), md));
  ASSERT_TRUE(sc);
  Bytes der = Der(sc.get(), i2d_ESSCERTIDV2);
  EXPECT_EQ(Asn1Structure(der, 6), SigningCertificateV2Shape(md));
  const CERTIDV2 *id = sk_CERTIDV2_value(sc->Certs, 0);
  char oid[64];
  OBJ_obj2txt(oid, sizeof oid, id->hashAlgorithm->algorithm, 1);
  EXPECT_STREQ(oid, "1.2.643.7.1.1.2.2");
  EXPECT_EQ(id->hashValue->length, 32);
  // The stand-in computes SHA-256: the value is the SHA-256 fingerprint of the certificate.
  EXPECT_EQ(Bytes(id->hashValue->data, id->hashValue->data + 32),
            Digest(cert_.get(), EVP_sha256()));
}

TEST_F(EssTest, OtherSigningCertificateEncodesAsTheStandardShapeForEveryDigest) {
  for (const EVP_MD *md : kDigests) {
    SCOPED_TRACE(EVP_MD_get0_name(md));
    vorn::UniquePtr<OTHERSIGCERT> sc(PKCS7_make_otherSigCert_attribute(cert_.get(), md));
    ASSERT_TRUE(sc);
    Bytes der = Der(sc.get(), i2d_OTHERSIGCERT);
    // OtherSigningCertificate { certs { OtherCertID { OtherHashAlgAndValue, IssuerSerial } } }
    std::vector<std::string> expected = {
        "0 SEQUENCE",     "1 SEQUENCE", "2 SEQUENCE",
        "3 SEQUENCE",     "4 SEQUENCE", "5 OBJECT " + ObjectName(md),
        "4 OCTET STRING", "3 SEQUENCE", "4 SEQUENCE",
        "5 cont [ 4 ]",   "6 SEQUENCE", "4 INTEGER"};
    EXPECT_EQ(Asn1Structure(der, 6), expected);

    const unsigned char *p = der.data();
    vorn::UniquePtr<OTHERSIGCERT> back(
        d2i_OTHERSIGCERT(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(back);
    ASSERT_EQ(sk_OTHERCERTID_num(back->Certs), 1);
    const OTHERCERTID *id = sk_OTHERCERTID_value(back->Certs, 0);
    EXPECT_EQ(OBJ_obj2nid(id->mD->hashAlgorithm->algorithm), EVP_MD_get_type(md));
    EXPECT_EQ(id->mD->hashAlgorithm->parameter, nullptr);
    Bytes hash(id->mD->hashValue->data, id->mD->hashValue->data + id->mD->hashValue->length);
    EXPECT_EQ(hash, Digest(cert_.get(), md));
    ExpectIssuerSerial(id->issuerSerial, cert_.get());
    EXPECT_EQ(Der(back.get(), i2d_OTHERSIGCERT), der);

    // A single OtherCertID is the same record.
    vorn::UniquePtr<OTHERCERTID> single(PKCS7_make_other_cert_id(cert_.get(), md));
    ASSERT_TRUE(single);
    EXPECT_EQ(Der(single.get(), i2d_OTHERCERTID), Der(id, i2d_OTHERCERTID));
  }
}

// The signer's SignerInfo carries both attributes; openssl cms checks the V2 attribute against
// the signer certificate (-cades) and accepts the signature, and refuses one whose attribute names
// another certificate.
TEST_F(EssTest, AttributesOnARealSignerInfoPassOpensslCadesVerification) {
  PKCS7_SIGNER_INFO *si = nullptr;
  vorn::UniquePtr<PKCS7> p7 = PartialSignature(&si);
  ASSERT_TRUE(p7 && si);
  ASSERT_EQ(PKCS7_add_ESSSigningCertV2_attribute(si, cert_.get(), EVP_sha256()), 1);
  ASSERT_EQ(PKCS7_add_otherSigCert_attribute(si, cert_.get(), EVP_sha512()), 1);
  std::string good = Finish(p7.get(), "good.p7s");
  std::string output;
  EXPECT_EQ(CmsVerify(good, &output), 0) << output;

  // The attribute value as libcrypto reads it from the finished message.
  std::string print;
  ASSERT_EQ(run("openssl cms -cmsout -print -inform DER -in '" + good + "'", &print), 0);
  EXPECT_NE(print.find("id-smime-aa-signingCertificateV2"), std::string::npos) << print;
  EXPECT_NE(print.find("id-smime-aa-ets-otherSigCert"), std::string::npos) << print;

  PKCS7_SIGNER_INFO *bad_si = nullptr;
  vorn::UniquePtr<PKCS7> bad = PartialSignature(&bad_si);
  ASSERT_EQ(PKCS7_add_ESSSigningCertV2_attribute(bad_si, other_.get(), EVP_sha256()), 1);
  std::string bad_path = Finish(bad.get(), "bad.p7s");
  EXPECT_NE(CmsVerify(bad_path, &output), 0) << output;
  EXPECT_NE(output.find("ess cert id not found"), std::string::npos) << output;
}

// A signer without any attribute list gets one; the V2 attribute is appended each time, the
// other-signing-certificate attribute replaces its predecessor.
TEST_F(EssTest, RepeatedAdditionsAppendV2AndReplaceOtherSigCert) {
  vorn::UniquePtr<PKCS7> p7(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signed), 1);
  PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7.get(), cert_.get(), key_.get(), EVP_sha256());
  ASSERT_NE(si, nullptr);
  ASSERT_EQ(si->auth_attr, nullptr);

  ASSERT_EQ(PKCS7_add_ESSSigningCertV2_attribute(si, cert_.get(), EVP_sha256()), 1);
  ASSERT_NE(si->auth_attr, nullptr);
  ASSERT_EQ(PKCS7_add_ESSSigningCertV2_attribute(si, cert_.get(), EVP_sha1()), 1);
  EXPECT_EQ(CountAttributes(si, kSigCertV2), 2);

  ASSERT_EQ(PKCS7_add_otherSigCert_attribute(si, cert_.get(), EVP_sha256()), 1);
  ASSERT_EQ(PKCS7_add_otherSigCert_attribute(si, other_.get(), EVP_sha1()), 1);
  EXPECT_EQ(CountAttributes(si, kOtherSigCert), 1);

  // The remaining other-signing-certificate value is the last one: the stranger's SHA-1 id.
  ASN1_TYPE *value = PKCS7_get_signed_attribute(si, OBJ_txt2nid(kOtherSigCert));
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(value->type, V_ASN1_SEQUENCE);
  const unsigned char *p = value->value.sequence->data;
  vorn::UniquePtr<OTHERSIGCERT> sc(d2i_OTHERSIGCERT(nullptr, &p, value->value.sequence->length));
  ASSERT_TRUE(sc);
  const OTHERCERTID *id = sk_OTHERCERTID_value(sc->Certs, 0);
  Bytes hash(id->mD->hashValue->data, id->mD->hashValue->data + id->mD->hashValue->length);
  EXPECT_EQ(hash, Digest(other_.get(), EVP_sha1()));
}

TEST_F(EssTest, MissingArgumentsGiveNullOrZero) {
  EXPECT_EQ(PKCS7_make_other_cert_id(nullptr, EVP_sha256()), nullptr);
  EXPECT_EQ(PKCS7_make_other_cert_id(cert_.get(), nullptr), nullptr);
  EXPECT_EQ(PKCS7_make_otherSigCert_attribute(nullptr, EVP_sha256()), nullptr);
  EXPECT_EQ(PKCS7_make_otherSigCert_attribute(cert_.get(), nullptr), nullptr);
  EXPECT_EQ(PKCS7_make_SigCertV2_attribute(nullptr, EVP_sha256()), nullptr);
  EXPECT_EQ(PKCS7_make_SigCertV2_attribute(cert_.get(), nullptr), nullptr);

  ASN1_OCTET_STRING *out = ASN1_OCTET_STRING_new();
  EXPECT_EQ(hash_cert(nullptr, EVP_sha256(), out), 0);
  EXPECT_EQ(hash_cert(cert_.get(), nullptr, out), 0);
  EXPECT_EQ(hash_cert(cert_.get(), EVP_sha256(), nullptr), 0);
  ASSERT_EQ(hash_cert(cert_.get(), EVP_sha256(), out), 1);
  EXPECT_EQ(Bytes(out->data, out->data + out->length), Digest(cert_.get(), EVP_sha256()));
  ASN1_OCTET_STRING_free(out);

  PKCS7_SIGNER_INFO *si = PKCS7_SIGNER_INFO_new();
  EXPECT_EQ(PKCS7_add_otherSigCert_attribute(nullptr, cert_.get(), EVP_sha256()), 0);
  EXPECT_EQ(PKCS7_add_otherSigCert_attribute(si, nullptr, EVP_sha256()), 0);
  EXPECT_EQ(PKCS7_add_ESSSigningCertV2_attribute(nullptr, cert_.get(), EVP_sha256()), 0);
  EXPECT_EQ(PKCS7_add_ESSSigningCertV2_attribute(si, cert_.get(), nullptr), 0);
  EXPECT_EQ(si->auth_attr, nullptr);
  PKCS7_SIGNER_INFO_free(si);
}

TEST(EssTypes, NewRecordsHoldEmptyMandatoryFieldsAndEncodeOptionalOnesOnlyWhenSet) {
  MD *md = MD_new();
  ASSERT_NE(md, nullptr);
  EXPECT_NE(md->hashAlgorithm, nullptr);
  EXPECT_NE(md->hashValue, nullptr);
  MD_free(md);
  ISSUER_SERIAL *is = ISSUER_SERIAL_new();
  EXPECT_NE(is->issuer, nullptr);
  EXPECT_NE(is->serial, nullptr);
  ISSUER_SERIAL_free(is);
  OTHERCERTID *oc = OTHERCERTID_new();
  EXPECT_NE(oc->mD, nullptr);
  EXPECT_EQ(oc->issuerSerial, nullptr);
  OTHERCERTID_free(oc);
  CERTIDV2 *c2 = CERTIDV2_new();
  EXPECT_NE(c2->hashAlgorithm, nullptr);
  EXPECT_EQ(c2->issuerSerial, nullptr);
  CERTIDV2_free(c2);
  OTHERSIGCERT *os = OTHERSIGCERT_new();
  EXPECT_EQ(sk_OTHERCERTID_num(os->Certs), 0);
  EXPECT_EQ(Der(os, i2d_OTHERSIGCERT), (Bytes{0x30, 0x02, 0x30, 0x00}));
  OTHERSIGCERT_free(os);
  ESSCERTIDV2 *e2 = ESSCERTIDV2_new();
  EXPECT_EQ(Der(e2, i2d_ESSCERTIDV2), (Bytes{0x30, 0x02, 0x30, 0x00}));
  ESSCERTIDV2_free(e2);
  // Freeing nothing is harmless.
  MD_free(nullptr);
  ESSCERTIDV2_free(nullptr);
}

// Encodings of other producers: an ESSCertIDv2 relying on the SHA-256 default decodes with
// SHA-256 (RFC 5035) and matches its certificate; certificate ids with the bare SHA-1 hash and
// lists followed by policies do not decode.
TEST_F(EssTest, ForeignShapesDoNotDecode) {
  // libcrypto writes SHA-256 ids without algorithm and v1 ids with the bare SHA-1 hash.
  STACK_OF(X509) *none = nullptr;
  vorn::UniquePtr<ESS_SIGNING_CERT_V2> v2(
      OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert_.get(), none, 1));
  ASSERT_TRUE(v2);
  Bytes der = Der(v2.get(), i2d_ESS_SIGNING_CERT_V2);
  const unsigned char *p = der.data();
  {
    vorn::UniquePtr<ESSCERTIDV2> decoded(
        d2i_ESSCERTIDV2(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(decoded);
    CERTIDV2 *id = sk_CERTIDV2_value(decoded->Certs, 0);
    ASSERT_NE(id, nullptr);
    ASSERT_NE(id->hashAlgorithm, nullptr);
    EXPECT_EQ(OBJ_obj2nid(id->hashAlgorithm->algorithm), NID_sha256);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_TRUE(X509_digest(cert_.get(), EVP_sha256(), digest, &n));
    EXPECT_EQ(Bytes(id->hashValue->data, id->hashValue->data + id->hashValue->length),
              Bytes(digest, digest + n));
    // Encoded again, the algorithm is written out.
    Bytes again = Der(decoded.get(), i2d_ESSCERTIDV2);
    EXPECT_GT(again.size(), der.size());
  }
  vorn::UniquePtr<ESS_SIGNING_CERT> v1(OSSL_ESS_signing_cert_new_init(cert_.get(), none, 1));
  ASSERT_TRUE(v1);
  der = Der(v1.get(), i2d_ESS_SIGNING_CERT);
  p = der.data();
  EXPECT_EQ(d2i_OTHERSIGCERT(nullptr, &p, static_cast<long>(der.size())), nullptr);

  // Our own lists with a policies sequence appended.
  const Bytes policies = {0x30, 0x06, 0x30, 0x04, 0x06, 0x02, 0x2A, 0x03};
  vorn::UniquePtr<ESSCERTIDV2> sc2(PKCS7_make_SigCertV2_attribute(cert_.get(), EVP_sha256()));
  Bytes content = Content(Der(sc2.get(), i2d_ESSCERTIDV2));
  content.insert(content.end(), policies.begin(), policies.end());
  Bytes with_policies = Sequence(content);
  p = with_policies.data();
  EXPECT_EQ(d2i_ESSCERTIDV2(nullptr, &p, static_cast<long>(with_policies.size())), nullptr);
  vorn::UniquePtr<OTHERSIGCERT> osc(PKCS7_make_otherSigCert_attribute(cert_.get(), EVP_sha256()));
  content = Content(Der(osc.get(), i2d_OTHERSIGCERT));
  content.insert(content.end(), policies.begin(), policies.end());
  with_policies = Sequence(content);
  p = with_policies.data();
  EXPECT_EQ(d2i_OTHERSIGCERT(nullptr, &p, static_cast<long>(with_policies.size())), nullptr);
  ERR_clear_error();
}

// True when b decodes as a T that encodes again (the decoded value freed either way).
template <typename T, T *(*decode)(T **, const unsigned char **, long),
          int (*encode)(const T *, unsigned char **), void (*release)(T *)>
bool DecodesAgain(const Bytes &b) {
  const unsigned char *p = b.data();
  T *v = decode(nullptr, &p, static_cast<long>(b.size()));
  bool ok = v != nullptr && !Der(v, encode).empty();
  release(v);
  return ok;
}

// Every truncation of a valid encoding is refused; every single-byte change either is refused or
// decodes to something that encodes again. Nothing crashes or leaks (ASan build).
TEST_F(EssTest, DamagedEncodingsAreRefusedSafely) {
  vorn::UniquePtr<ESSCERTIDV2> v2(PKCS7_make_SigCertV2_attribute(cert_.get(), EVP_sha256()));
  vorn::UniquePtr<OTHERSIGCERT> other(PKCS7_make_otherSigCert_attribute(cert_.get(), EVP_sha1()));
  struct Case {
    const char *name;
    Bytes der;
    bool (*decodes)(const Bytes &);
  };
  const Case cases[] = {
      {"ESSCERTIDV2", Der(v2.get(), i2d_ESSCERTIDV2),
       DecodesAgain<ESSCERTIDV2, d2i_ESSCERTIDV2, i2d_ESSCERTIDV2, ESSCERTIDV2_free>},
      {"OTHERSIGCERT", Der(other.get(), i2d_OTHERSIGCERT),
       DecodesAgain<OTHERSIGCERT, d2i_OTHERSIGCERT, i2d_OTHERSIGCERT, OTHERSIGCERT_free>},
      {"OTHERCERTID", Der(sk_OTHERCERTID_value(other->Certs, 0), i2d_OTHERCERTID),
       DecodesAgain<OTHERCERTID, d2i_OTHERCERTID, i2d_OTHERCERTID, OTHERCERTID_free>},
      {"CERTIDV2", Der(sk_CERTIDV2_value(v2->Certs, 0), i2d_CERTIDV2),
       DecodesAgain<CERTIDV2, d2i_CERTIDV2, i2d_CERTIDV2, CERTIDV2_free>},
      {"ISSUER_SERIAL", Der(sk_CERTIDV2_value(v2->Certs, 0)->issuerSerial, i2d_ISSUER_SERIAL),
       DecodesAgain<ISSUER_SERIAL, d2i_ISSUER_SERIAL, i2d_ISSUER_SERIAL, ISSUER_SERIAL_free>},
      {"MD", Der(sk_OTHERCERTID_value(other->Certs, 0)->mD, i2d_MD),
       DecodesAgain<MD, d2i_MD, i2d_MD, MD_free>},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.der.empty());
    ASSERT_TRUE(c.decodes(c.der));
    for (size_t n = 0; n < c.der.size(); ++n)
      EXPECT_FALSE(c.decodes(Bytes(c.der.begin(), c.der.begin() + static_cast<long>(n))))
          << "prefix of " << n << " bytes";
    for (size_t i = 0; i < c.der.size(); ++i) {
      Bytes changed = c.der;
      changed[i] ^= 0x5A;
      c.decodes(changed);
    }
  }
  ERR_clear_error();
}

}  // namespace
