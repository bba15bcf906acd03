// SsfSign as a host calls it: formats, hash names, attached and detached, with and without
// certificates, several signers, the signed attributes, enhanced formats and bad input. Every
// signature made is verified by the openssl command.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "signing_env.h"
#include "toolkit/ess.h"

namespace signing {
namespace {

// The text mixes CRLF and LF line ends, so verification with -binary only matches when the content
// is carried byte for byte.
const std::string kDoc = "Payment order 17, 1 000 000.00 RUB\r\nline two\n";

// Looks up a signed attribute of the signer at `index`; null when there is no such signer or the
// attribute is absent.
ASN1_TYPE *signed_attr(PKCS7 *p7, int index, int nid) {
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), index);
  return si ? PKCS7_get_signed_attribute(si, nid) : nullptr;
}

// Counts every signed attribute with the nid instead of taking the first match, so an attribute
// written twice shows up as 2 rather than passing a single lookup.
int count_signed_attr(PKCS7 *p7, int index, int nid) {
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), index);
  int n = 0;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->auth_attr); ++i)
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->auth_attr, i))) == nid)
      ++n;
  return n;
}

// The nid of the digest algorithm in the signer's own SignerInfo.
int digest_nid(PKCS7 *p7, int index) {
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), index);
  return OBJ_obj2nid(si->digest_alg->algorithm);
}

// The signing-certificate-v2 attribute of a SignerInfo names the certificate by its SHA-1 hash
// (the signer's digest), its issuer and its serial number.
void expect_ess_names(PKCS7 *p7, int index, const std::string &cert) {
  // Exactly one such attribute must be present; a second copy fails here even when the first is
  // correct.
  int nid = OBJ_txt2nid("1.2.840.113549.1.9.16.2.47");
  ASSERT_EQ(count_signed_attr(p7, index, nid), 1);
  ASN1_TYPE *v = signed_attr(p7, index, nid);
  ASSERT_TRUE(v != nullptr && v->type == V_ASN1_SEQUENCE);
  // The attribute value stays a raw SEQUENCE; its DER bytes are parsed with the toolkit's
  // ESSCERTIDV2 decoder.
  const unsigned char *p = v->value.sequence->data;
  ESSCERTIDV2 *ess = d2i_ESSCERTIDV2(nullptr, &p, v->value.sequence->length);
  ASSERT_NE(ess, nullptr);
  // One certificate id is expected, the signer's own.
  ASSERT_EQ(sk_CERTIDV2_num(ess->Certs), 1);
  CERTIDV2 *id = sk_CERTIDV2_value(ess->Certs, 0);
  EXPECT_EQ(OBJ_obj2nid(id->hashAlgorithm->algorithm), NID_sha1);
  std::string der = cert_der(cert);
  // SHA-1 gives 20 bytes, the length at which the stored hash is compared.
  unsigned char md[20];
  SHA1(reinterpret_cast<const unsigned char *>(der.data()), der.size(), md);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id->hashValue->data), id->hashValue->length),
            std::string(reinterpret_cast<char *>(md), 20));
  // The issuer and serial are asserted present before they are compared with the certificate's
  // own.
  ASSERT_NE(id->issuerSerial, nullptr);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(der.data());
  X509 *x = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
  EXPECT_EQ(ASN1_INTEGER_cmp(id->issuerSerial->serial, X509_get0_serialNumber(x)), 0);
  // The issuer must be a single directoryName equal to the certificate's issuer name.
  ASSERT_EQ(sk_GENERAL_NAME_num(id->issuerSerial->issuer), 1);
  GENERAL_NAME *gn = sk_GENERAL_NAME_value(id->issuerSerial->issuer, 0);
  ASSERT_EQ(gn->type, GEN_DIRNAME);
  EXPECT_EQ(X509_NAME_cmp(gn->d.directoryName, X509_get_issuer_name(x)), 0);
  X509_free(x);
  ESSCERTIDV2_free(ess);
}

// Eight runs: two formats, attached or detached, with or without certificates, each labelled by
// SCOPED_TRACE.
TEST(Signing, FormatsAttachedDetachedWithAndWithoutCertificates) {
  const Api &api = loaded_api();
  for (const std::string format : {"PKCS7", "CADES_BES"}) {
    for (bool detached : {false, true}) {
      for (bool certs : {true, false}) {
        SCOPED_TRACE(format + (detached ? " detached" : " attached") +
                     (certs ? " with certificates" : " without certificates"));
        Signers signers(api);
        // The record is kept so its uResult can be read after the call; a signer that signed reads
        // 0.
        SigRcpSsfInformation *rec = signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
        Output out = sign(api, format, "SHA1", kDoc, signers.list(), certs, detached);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(rec->uResult, 0u);
        Pkcs7 p7 = decode(out.der);
        ASSERT_TRUE(p7 && PKCS7_type_is_signed(p7.get()));
        EXPECT_EQ(signer_count(p7.get()), 1);
        // inc_certs decides whether the signer's certificate is embedded: one with, none without.
        EXPECT_EQ(cert_count(p7.get()), certs ? 1 : 0);
        // A detached signature carries no content; an attached one carries kDoc unchanged.
        EXPECT_EQ(embedded_content(p7.get()),
                  detached ? std::nullopt : std::optional<std::string>(kDoc));
        // RSA keys sign with SHA-1 whatever the hash name.
        EXPECT_EQ(digest_nid(p7.get(), 0), NID_sha1);
        // contentType must be present and name plain data, since sign wraps the input with encode
        // first.
        ASSERT_NE(signed_attr(p7.get(), 0, NID_pkcs9_contentType), nullptr);
        EXPECT_EQ(OBJ_obj2nid(signed_attr(p7.get(), 0, NID_pkcs9_contentType)->value.object),
                  NID_pkcs7_data);
        EXPECT_EQ(count_signed_attr(p7.get(), 0, NID_pkcs9_signingTime), 1);
        EXPECT_EQ(count_signed_attr(p7.get(), 0, NID_pkcs9_messageDigest), 1);
        // Only CADES_BES adds the signing-certificate-v2 attribute; a PKCS7 signature must carry
        // none.
        if (format == "CADES_BES")
          expect_ess_names(p7.get(), 0, "signer");
        else
          EXPECT_EQ(count_signed_attr(p7.get(), 0, OBJ_txt2nid("1.2.840.113549.1.9.16.2.47")), 0);
        std::string diag;
        std::vector<std::string> extra;
        // A signature without certificates can only be verified when openssl is given the signer's
        // certificate as an extra file.
        if (!certs) extra.push_back(fx("signer.pem"));
        EXPECT_TRUE(openssl_verifies(out.der, kDoc, detached, extra, false, &diag)) << diag;
        // PKCS7 signatures are checked a second time with the smime command.
        if (format == "PKCS7") {
          EXPECT_TRUE(openssl_verifies(out.der, kDoc, detached, extra, true, &diag)) << diag;
        }
      }
    }
  }
}

// All five names are accepted, and with this key the digest is SHA-1 for each. The signer uses a
// PEM profile and no password.
TEST(Signing, EveryHashNameIsAcceptedAndTheDigestFollowsTheKey) {
  const Api &api = loaded_api();
  for (const std::string hash :
       {"GOST-R-34.11-94", "GOST-R-34.11-12-256", "GOST-R-34.11-12-512", "MD5", "SHA1"}) {
    Signers signers(api);
    signers.add(sha1_id("signer"), pem_profile("signer"), std::nullopt);
    Output out = sign(api, "CADES_BES", hash, kDoc, signers.list());
    ASSERT_EQ(out.rc, 0) << hash;
    Pkcs7 p7 = decode(out.der);
    ASSERT_TRUE(p7);
    EXPECT_EQ(digest_nid(p7.get(), 0), NID_sha1) << hash;
    std::string diag;
    EXPECT_TRUE(openssl_verifies(out.der, kDoc, false, {}, false, &diag)) << hash << diag;
  }
}

// The second signer is named by its subject rather than by its SHA-1 id, so both id forms are used
// in one call.
TEST(Signing, TwoSignersInOneCall) {
  const Api &api = loaded_api();
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  signers.add(name_id("second"), fx("second.p12"), "secret");
  Output out = sign(api, "CADES_BES", "SHA1", kDoc, signers.list(), true, true);
  ASSERT_EQ(out.rc, 0);
  // The results come back in the order the records were added, and both are 0.
  EXPECT_EQ(signers.results(), (std::vector<uint32_t>{0, 0}));
  Pkcs7 p7 = decode(out.der);
  ASSERT_TRUE(p7);
  EXPECT_EQ(signer_count(p7.get()), 2);
  // Two different certificates, one for each signer.
  EXPECT_EQ(cert_count(p7.get()), 2);
  expect_ess_names(p7.get(), 0, "signer");
  expect_ess_names(p7.get(), 1, "second");
  std::string diag;
  EXPECT_TRUE(openssl_verifies(out.der, kDoc, true, {}, false, &diag)) << diag;
}

TEST(Signing, OneCertificateOnceWhenTheSameSignerSignsTwice) {
  const Api &api = loaded_api();
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  // The same certificate reached through a PEM profile with no password, so both SignerInfos name
  // one certificate.
  signers.add(sha1_id("signer"), pem_profile("signer"), std::nullopt);
  Output out = sign(api, "PKCS7", "SHA1", kDoc, signers.list());
  ASSERT_EQ(out.rc, 0);
  Pkcs7 p7 = decode(out.der);
  EXPECT_EQ(signer_count(p7.get()), 2);
  // The shared certificate is embedded once, not once per signer.
  EXPECT_EQ(cert_count(p7.get()), 1);
  EXPECT_TRUE(openssl_verifies(out.der, kDoc, false));
}

// Every record is tried; a record that passed is not marked valid when the call makes no
// signature.
TEST(Signing, OneBadSignerFailsTheCallAndEachRecordKeepsItsOwnState) {
  const Api &api = loaded_api();
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  signers.add(sha1_id("second"), fx("second.p12"), "wrong");
  signers.add(sha1_id("expired"), fx("expired.p12"), "secret");
  Output out = sign(api, "PKCS7", "SHA1", kDoc, signers.list());
  // Code 5 and no output, although the first signer could sign.
  EXPECT_EQ(out.rc, 5);
  EXPECT_TRUE(out.der.empty());
  // The first record stays at its initial 28 rather than 0. The wrong password gives 25 and the
  // expired certificate gives 26.
  EXPECT_EQ(signers.results(), (std::vector<uint32_t>{28, 25, 26}));
}

TEST(Signing, EmptySignerListIsRefused) {
  const Api &api = loaded_api();
  // A null list fails with 5, and the trace names the check that refused it.
  EXPECT_EQ(sign(api, "PKCS7", "SHA1", kDoc, nullptr).rc, 5);
  EXPECT_TRUE(vorn_test::contains(trace(), "ssf_sign_data() 5.1 : signer list is empty"));
}

// Enhanced formats sign like CAdES-BES and then need a time-stamp authority: without one each
// signer's record says so (111) and there is no output.
TEST(Signing, EnhancedFormatsWithoutATimeStampAuthorityEndWithItsCode) {
  // Both signers reach the time-stamp step, so both records carry 111.
  const Api &api = loaded_api();
  for (const std::string format : {"PKCS7_CADES", "CADES_XLT1"}) {
    Signers signers(api);
    signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
    signers.add(sha1_id("second"), fx("second.p12"), "secret");
    Output out = sign(api, format, "SHA1", kDoc, signers.list());
    EXPECT_EQ(out.rc, 5) << format;
    EXPECT_EQ(signers.results(), (std::vector<uint32_t>{111, 111})) << format;
    EXPECT_TRUE(out.der.empty()) << format;
  }
}

TEST(Signing, EntryChecksComeFirst) {
  const Api &api = loaded_api();
  struct Case {
    std::string format, hash;
    int rc;
    uint32_t result;
  };
  // Unknown format names fail with 2 and "SHA256" fails with 10. Only "PKCS7X" leaves the record
  // at 28; the others keep the preset 128.
  for (const Case &c : std::vector<Case>{{"PKCS7_ANY", "SHA1", 2, 128},
                                         {"BASE64", "SHA1", 2, 128},
                                         {"PKCS7X", "SHA1", 2, 28},
                                         {"PKCS7", "SHA256", 10, 128}}) {
    Signers signers(api);
    SigRcpSsfInformation *rec = signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
    rec->uResult = 128;  // shows whether the check marked the record
    EXPECT_EQ(sign(api, c.format, c.hash, kDoc, signers.list()).rc, c.rc) << c.format;
    EXPECT_EQ(rec->uResult, c.result) << c.format;
  }
}

TEST(Signing, InputThatIsNotDataSignedOrEnvelopedIsRefused) {
  const Api &api = loaded_api();
  Signers signers(api);
  SigRcpSsfInformation *rec = signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  const std::string garbage = "\x30\x03\x02\x01";
  unsigned char *out = nullptr;
  int32_t outL = 0;
  // Sign is called directly so the bytes reach the provider without encode. The lengths 5 and 4
  // are those of "PKCS7" and "SHA1", followed by inc_certs 1 and detached 0.
  EXPECT_EQ(
      api.Sign("PKCS7", 5, "SHA1", 4, 1, 0, reinterpret_cast<const unsigned char *>(garbage.data()),
               static_cast<int32_t>(garbage.size()), signers.list(), &out, &outL),
      12);
  EXPECT_EQ(out, nullptr);
  // The record keeps its initial 28.
  EXPECT_EQ(rec->uResult, 28u);
}

TEST(Signing, SignedDataAsInputIsSignedAsAWhole) {
  const Api &api = loaded_api();
  Signers first(api);
  first.add(sha1_id("signer"), fx("signer.p12"), "secret");
  Output inner = sign(api, "PKCS7", "SHA1", kDoc, first.list());
  ASSERT_EQ(inner.rc, 0);
  Signers second(api);
  second.add(sha1_id("second"), fx("second.p12"), "secret");
  unsigned char *out = nullptr;
  int32_t outL = 0;
  // The first signature's DER is passed as the input as it stands, without encode.
  ASSERT_EQ(api.Sign("PKCS7", 5, "SHA1", 4, 1, 0,
                     reinterpret_cast<const unsigned char *>(inner.der.data()),
                     static_cast<int32_t>(inner.der.size()), second.list(), &out, &outL),
            0);
  std::string outer(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
  // The provider's buffer is released through its own API after its bytes are copied into `outer`.
  api.DELSsfOctetstring(&out, &outL);
  // Verifying the outer signature with inner.der as its content shows that the whole first
  // signature was signed, not just kDoc.
  EXPECT_TRUE(openssl_verifies(outer, inner.der, false));
}

}  // namespace
}  // namespace signing
