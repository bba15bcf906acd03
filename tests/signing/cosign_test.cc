// SsfAddSign: one more signer on existing signedData, attached and detached, and the answers to
// missing, different and broken input.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>

#include "signing_env.h"

namespace signing {
namespace {

// The content every test here signs first and passes again wherever a co-signing call needs the
// signed content.
const std::string kDoc = "Contract 42\n\x00\x01\x02 binary tail";

// Signs kDoc for one signer from signer.p12 with password "secret", in the given format (PKCS7 by
// default) with SHA1, attached or detached as asked. A failed sign is reported through EXPECT, not
// ASSERT, so the caller still gets whatever DER came back and fails later on it.
std::string first_signature(const Api &api, bool detached, const std::string &format = "PKCS7") {
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  Output out = sign(api, format, "SHA1", kDoc, signers.list(), true, detached);
  EXPECT_EQ(out.rc, 0);
  return out.der;
}

// The second signer uses CADES_BES with GOST-R-34.11-12-256 over a PKCS7/SHA1 first signature, so
// the added signer's format and hash need not match the first. Leaving the content out and giving
// the same content both succeed.
TEST(CoSigning, AttachedWithAndWithoutTheSameContent) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  // The empty optional leaves the content out; the second element gives the same bytes that are
  // already embedded.
  for (const std::optional<std::string> &content : {std::optional<std::string>(),
                                                     std::optional<std::string>(kDoc)}) {
    // A fresh record on each pass, so each pass's uResult comes only from its own add_sign.
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    Output out = add_sign(api, "CADES_BES", "GOST-R-34.11-12-256", first, content, rec.rec);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(rec.rec->uResult, 0u);
    Pkcs7 p7 = decode(out.der);
    ASSERT_TRUE(p7);
    EXPECT_EQ(signer_count(p7.get()), 2);
    // Two certificates: the first signer's and the added signer's. This is unlike the detached
    // test, where the new certificate is left out.
    EXPECT_EQ(cert_count(p7.get()), 2);
    // The output still embeds the first signature's content, whether or not the call gave it.
    EXPECT_EQ(embedded_content(p7.get()), std::optional<std::string>(kDoc));
    // The first SignerInfo is kept byte for byte; only the new one carries the ESS attribute.
    int ess = OBJ_txt2nid("1.2.840.113549.1.9.16.2.47");
    // Signer order is fixed: index 0 is the existing SignerInfo and index 1 is the one just added.
    PKCS7_SIGNER_INFO *a = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    PKCS7_SIGNER_INFO *b = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 1);
    EXPECT_EQ(PKCS7_get_signed_attribute(a, ess), nullptr);
    EXPECT_NE(PKCS7_get_signed_attribute(b, ess), nullptr);
    std::string diag;
    // The false argument verifies as attached, so openssl takes the content from the output
    // itself.
    EXPECT_TRUE(openssl_verifies(out.der, kDoc, false, {}, false, &diag)) << diag;
  }
}

// For a detached first signature the content has to come with the call. Without it the call gives
// code 3, and the output still has no embedded content.
TEST(CoSigning, DetachedNeedsTheContentAndStaysDetached) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, true);
  {
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    // No content for detached signedData gives code 3, and the record is set to 28.
    EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, std::nullopt, rec.rec).rc, 3);
    EXPECT_EQ(rec.rec->uResult, 28u);
  }
  // A PEM profile with no password, for a signer whose certificate the output will not carry.
  Record rec(api, sha1_id("second"), pem_profile("second", "other.key"), std::nullopt);
  // The extra false argument is what the certificate count below ties to: only the first signer's
  // certificate is embedded.
  Output out = add_sign(api, "PKCS7", "SHA1", first, kDoc, rec.rec, false);
  ASSERT_EQ(out.rc, 0);
  Pkcs7 p7 = decode(out.der);
  ASSERT_TRUE(p7);
  EXPECT_EQ(signer_count(p7.get()), 2);
  EXPECT_EQ(cert_count(p7.get()), 1);  // the first signer's; the new one was not asked for
  EXPECT_EQ(embedded_content(p7.get()), std::nullopt);
  std::string diag;
  // The second signer's certificate is not in the output, so second.pem is passed to openssl as an
  // extra certificate. The detached flag makes kDoc the external content.
  EXPECT_TRUE(openssl_verifies(out.der, kDoc, true, {fx("second.pem")}, false, &diag)) << diag;
  // A signature of the wrong content does not verify.
  EXPECT_FALSE(openssl_verifies(out.der, kDoc + "!", true, {fx("second.pem")}));
}

// Attached signedData already holds its content, so given content must match it exactly.
TEST(CoSigning, AttachedContentThatDiffersIsRefused) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  std::string other = kDoc;
  // Same length, last byte changed: the contents are compared byte for byte, not just by length.
  other.back() ^= 1;
  Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
  EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, other, rec.rec).rc, 3);
  // One byte longer than the embedded content is also refused with 3. The same record serves both
  // calls and ends at 28.
  EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, kDoc + "x", rec.rec).rc, 3);
  EXPECT_EQ(rec.rec->uResult, 28u);
}

// Each bad input in the table fails with code 2 and sets the record to 28.
TEST(CoSigning, BrokenOrWrongSignedDataIsRefused) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  // kDoc encoded as PKCS#7 data, which is well-formed but not signedData.
  const std::string data = encode(api, kDoc);
  std::string garbled = first;
  // Changes every seventh byte from offset 10 to the end, so the outer tag and first lengths are
  // left alone while the body no longer parses.
  for (size_t i = 10; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
  struct Case {
    std::string what, input;
    int rc;
  };
  // The four inputs are: the first half of good DER; the garbled copy; a data content instead of
  // signedData; and a lone SEQUENCE tag with no length.
  for (const Case &c : {Case{"truncated", first.substr(0, first.size() / 2), 2},
                        Case{"garbled", garbled, 2},
                        Case{"data instead of signedData", data, 2},
                        Case{"one byte", std::string("\x30", 1), 2}}) {
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", c.input, std::nullopt, rec.rec).rc, c.rc) << c.what;
    EXPECT_EQ(rec.rec->uResult, 28u) << c.what;
  }
  // Content that is not PKCS#7 data.
  Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
  // The entry point is called directly so the output pointer can be checked for staying null.
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const std::string raw = "plain text";
  // The signedData is good but the content is plain text rather than PKCS#7. The call gives 12 and
  // leaves out null.
  EXPECT_EQ(api.AddSign("PKCS7", 5, "SHA1", 4, 1,
                        reinterpret_cast<const unsigned char *>(first.data()),
                        static_cast<int32_t>(first.size()),
                        reinterpret_cast<const unsigned char *>(raw.data()),
                        static_cast<int32_t>(raw.size()), rec.rec, &out, &outL),
            12);
  EXPECT_EQ(out, nullptr);
}

// signedData over another content type (CMS holds it in an OCTET STRING, as time-stamp tokens
// do), made by openssl: co-signed attached and detached, the type kept and named by the new
// signer's content-type attribute, and both signers verified by openssl.
TEST(CoSigning, SignedDataOfAnotherContentType) {
  // The dotted OID is given to openssl as the encapsulated content type and compared in text form
  // twice below.
  const Api &api = loaded_api();
  static const char kType[] = "1.2.840.113549.1.9.16.1.4";
  // openssl writes its input and outputs in a temporary directory.
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("content.bin"), kDoc);
  // The same openssl-made signedData is tested attached first and then detached.
  for (bool detached : {false, true}) {
    const std::string first = dir.file(detached ? "detached.der" : "attached.der");
    std::string output;
    // -nodetach is given only for the attached pass. stderr is folded into output so a failure
    // shows openssl's message.
    ASSERT_EQ(vorn_test::run("openssl cms -sign -binary " + std::string(detached ? "" : "-nodetach ") +
                                 "-econtent_type " + kType + " -outform DER -in " +
                                 dir.file("content.bin") + " -signer " + fx("signer.pem") +
                                 " -inkey " + fx("signer.key") + " -out " + first + " 2>&1",
                             &output),
              0)
        << output;
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    // Content is passed only for the detached file, matching the rule the detached test checks.
    Output out = add_sign(api, "PKCS7", "SHA1", vorn_test::read_file(first),
                          detached ? std::optional<std::string>(kDoc) : std::nullopt, rec.rec);
    ASSERT_EQ(out.rc, 0) << detached;
    EXPECT_EQ(rec.rec->uResult, 0u);
    Pkcs7 p7 = decode(out.der);
    ASSERT_TRUE(p7);
    EXPECT_EQ(signer_count(p7.get()), 2);
    char type[64];
    // With no_name set to 1, OBJ_obj2txt writes the dotted form, so the text can be compared with
    // kType as a string.
    OBJ_obj2txt(type, sizeof type, p7->d.sign->contents->type, 1);
    EXPECT_STREQ(type, kType);
    // Index 1 is the added signer. Its content-type attribute has to name the same OID as the
    // encapsulated content.
    PKCS7_SIGNER_INFO *added = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 1);
    const ASN1_TYPE *named = PKCS7_get_signed_attribute(added, NID_pkcs9_contentType);
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(named->type, V_ASN1_OBJECT);
    OBJ_obj2txt(type, sizeof type, named->value.object, 1);
    EXPECT_STREQ(type, kType);
    std::string diag;
    // openssl checks both signers, with kDoc as external content only in the detached pass.
    EXPECT_TRUE(openssl_verifies(out.der, kDoc, detached, {}, false, &diag)) << diag;
  }
}

// Failures found at the signer, each with its call code and record result, plus a call with no
// record.
TEST(CoSigning, SignerFailuresAndEntryChecks) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  {
    // A wrong PKCS#12 password gives 5 and result 25, the same pair profile_test lists as an
    // invalid password.
    Record rec(api, sha1_id("second"), fx("second.p12"), "wrong");
    EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, std::nullopt, rec.rec).rc, 5);
    EXPECT_EQ(rec.rec->uResult, 25u);
  }
  {
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    // No time-stamp authority is configured here.
    EXPECT_EQ(add_sign(api, "PKCS7_CADES", "SHA1", first, std::nullopt, rec.rec).rc, 5);
    EXPECT_EQ(rec.rec->uResult, 111u);
  }
  {
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    // An unknown format gives 2 and marks the record 28.
    EXPECT_EQ(add_sign(api, "XML", "SHA1", first, std::nullopt, rec.rec).rc, 2);
    EXPECT_EQ(rec.rec->uResult, 28u);
    // The same record is reused. Only the call code 10 for an unknown hash is checked, not the
    // record.
    EXPECT_EQ(add_sign(api, "PKCS7", "SHA2", first, std::nullopt, rec.rec).rc, 10);
  }
  // A null signer record gives 5.
  EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, std::nullopt, nullptr).rc, 5);
}

}  // namespace
}  // namespace signing
