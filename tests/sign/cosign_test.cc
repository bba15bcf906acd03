// SsfAddSign: one more signer on existing signedData, attached and detached, and the answers to
// missing, different and broken input.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "signing_env.h"

namespace signing {
namespace {

const std::string kDoc = "Contract 42\n\x00\x01\x02 binary tail";

std::string first_signature(const Api &api, bool detached, const std::string &format = "PKCS7") {
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  Output out = sign(api, format, "SHA1", kDoc, signers.list(), true, detached);
  EXPECT_EQ(out.rc, 0);
  return out.der;
}

TEST(CoSigning, AttachedWithAndWithoutTheSameContent) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  for (const std::optional<std::string> &content :
       {std::optional<std::string>(), std::optional<std::string>(kDoc)}) {
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    Output out = add_sign(api, "CADES_BES", "GOST-R-34.11-12-256", first, content, rec.rec);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(rec.rec->uResult, 0u);
    Pkcs7 p7 = decode(out.der);
    ASSERT_TRUE(p7);
    EXPECT_EQ(signer_count(p7.get()), 2);
    EXPECT_EQ(cert_count(p7.get()), 2);
    EXPECT_EQ(embedded_content(p7.get()), std::optional<std::string>(kDoc));
    // The first SignerInfo is kept byte for byte; only the new one carries the ESS attribute.
    int ess = OBJ_txt2nid("1.2.840.113549.1.9.16.2.47");
    PKCS7_SIGNER_INFO *a = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    PKCS7_SIGNER_INFO *b = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 1);
    EXPECT_EQ(PKCS7_get_signed_attribute(a, ess), nullptr);
    EXPECT_NE(PKCS7_get_signed_attribute(b, ess), nullptr);
    std::string diag;
    EXPECT_TRUE(openssl_verifies(out.der, kDoc, false, {}, false, &diag)) << diag;
  }
}

TEST(CoSigning, DetachedNeedsTheContentAndStaysDetached) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, true);
  {
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, std::nullopt, rec.rec).rc, 3);
    EXPECT_EQ(rec.rec->uResult, 28u);
  }
  Record rec(api, sha1_id("second"), pem_profile("second", "other.key"), std::nullopt);
  Output out = add_sign(api, "PKCS7", "SHA1", first, kDoc, rec.rec, false);
  ASSERT_EQ(out.rc, 0);
  Pkcs7 p7 = decode(out.der);
  ASSERT_TRUE(p7);
  EXPECT_EQ(signer_count(p7.get()), 2);
  EXPECT_EQ(cert_count(p7.get()), 1);  // the first signer's; the new one was not asked for
  EXPECT_EQ(embedded_content(p7.get()), std::nullopt);
  std::string diag;
  EXPECT_TRUE(openssl_verifies(out.der, kDoc, true, {fx("second.pem")}, false, &diag)) << diag;
  // A signature of the wrong content does not verify.
  EXPECT_FALSE(openssl_verifies(out.der, kDoc + "!", true, {fx("second.pem")}));
}

TEST(CoSigning, AttachedContentThatDiffersIsRefused) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  std::string other = kDoc;
  other.back() ^= 1;
  Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
  EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, other, rec.rec).rc, 3);
  EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, kDoc + "x", rec.rec).rc, 3);
  EXPECT_EQ(rec.rec->uResult, 28u);
}

TEST(CoSigning, BrokenOrWrongSignedDataIsRefused) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  const std::string data = encode(api, kDoc);
  std::string garbled = first;
  for (size_t i = 10; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
  struct Case {
    std::string what, input;
    int rc;
  };
  for (const Case &c :
       {Case{"truncated", first.substr(0, first.size() / 2), 2}, Case{"garbled", garbled, 2},
        Case{"data instead of signedData", data, 2}, Case{"one byte", std::string("\x30", 1), 2}}) {
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", c.input, std::nullopt, rec.rec).rc, c.rc) << c.what;
    EXPECT_EQ(rec.rec->uResult, 28u) << c.what;
  }
  // Content that is not PKCS#7 data.
  Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const std::string raw = "plain text";
  EXPECT_EQ(
      api.AddSign("PKCS7", 5, "SHA1", 4, 1, reinterpret_cast<const unsigned char *>(first.data()),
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
  const Api &api = loaded_api();
  static const char kType[] = "1.2.840.113549.1.9.16.1.4";
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("content.bin"), kDoc);
  for (bool detached : {false, true}) {
    const std::string first = dir.file(detached ? "detached.der" : "attached.der");
    std::string output;
    ASSERT_EQ(
        vorn_test::run("openssl cms -sign -binary " + std::string(detached ? "" : "-nodetach ") +
                           "-econtent_type " + kType + " -outform DER -in " +
                           dir.file("content.bin") + " -signer " + fx("signer.pem") + " -inkey " +
                           fx("signer.key") + " -out " + first + " 2>&1",
                       &output),
        0)
        << output;
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    Output out = add_sign(api, "PKCS7", "SHA1", vorn_test::read_file(first),
                          detached ? std::optional<std::string>(kDoc) : std::nullopt, rec.rec);
    ASSERT_EQ(out.rc, 0) << detached;
    EXPECT_EQ(rec.rec->uResult, 0u);
    Pkcs7 p7 = decode(out.der);
    ASSERT_TRUE(p7);
    EXPECT_EQ(signer_count(p7.get()), 2);
    char type[64];
    OBJ_obj2txt(type, sizeof type, p7->d.sign->contents->type, 1);
    EXPECT_STREQ(type, kType);
    PKCS7_SIGNER_INFO *added = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 1);
    const ASN1_TYPE *named = PKCS7_get_signed_attribute(added, NID_pkcs9_contentType);
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(named->type, V_ASN1_OBJECT);
    OBJ_obj2txt(type, sizeof type, named->value.object, 1);
    EXPECT_STREQ(type, kType);
    std::string diag;
    EXPECT_TRUE(openssl_verifies(out.der, kDoc, detached, {}, false, &diag)) << diag;
  }
}

// A copy of `bytes` in read-only pages, ending where an inaccessible page begins: the provider
// writing into it, reading past its end or freeing it stops the test.
class ReadOnlyBytes {
 public:
  explicit ReadOnlyBytes(const std::string &bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (bytes.size() + page - 1) / page * page;
    size_ = body + page;
    void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<unsigned char *>(m);
    data_ = base_ + body - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
    length_ = static_cast<int32_t>(bytes.size());
    if (mprotect(base_, body, PROT_READ) != 0 || mprotect(base_ + body, page, PROT_NONE) != 0)
      data_ = nullptr;
  }
  ~ReadOnlyBytes() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  ReadOnlyBytes(const ReadOnlyBytes &) = delete;
  ReadOnlyBytes &operator=(const ReadOnlyBytes &) = delete;
  const unsigned char *data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  unsigned char *base_ = nullptr;
  unsigned char *data_ = nullptr;
  size_t size_ = 0;
  int32_t length_ = 0;
};

std::string der_of(PKCS7 *p7) {
  unsigned char *der = nullptr;
  int n = i2d_PKCS7(p7, &der);
  std::string out = n > 0 ? std::string(reinterpret_cast<char *>(der), static_cast<size_t>(n)) : "";
  OPENSSL_free(der);
  return out;
}

// signedData by openssl over `content` (SHA-1, the first signer), in DER or in the
// indefinite-length form of a stream, with signed attributes unless `no_attributes`; `type` names a
// content type other than data.
std::string openssl_signed(const std::string &content, bool detached, const std::string &type,
                           bool stream, bool no_attributes = false) {
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("content.bin"), content);
  std::string output;
  EXPECT_EQ(vorn_test::run(
                "openssl cms -sign -binary -md sha1 " + std::string(detached ? "" : "-nodetach ") +
                    (type.empty() ? "" : "-econtent_type " + type + " ") +
                    (stream ? "-stream " : "") + (no_attributes ? "-noattr " : "") +
                    "-outform DER -in " + dir.file("content.bin") + " -signer " + fx("signer.pem") +
                    " -inkey " + fx("signer.key") + " -out " + dir.file("sig.der") + " 2>&1",
                &output),
            0)
      << output;
  return vorn_test::read_file(dir.file("sig.der"));
}

// Co-signing a large document reads the caller's buffers where they lie and leaves them as they
// are; the result is the given message with one more SignerInfo and nothing else changed: the
// content, the first signer and its certificate come back byte for byte. Attached content given
// again or not, detached content, data and another content type, our DER, openssl's DER and
// openssl's indefinite-length form.
TEST(CoSigning, AddsOneSignerToLargeContentInTheCallersBuffer) {
  const Api &api = loaded_api();
  std::string doc(1 << 20, '\0');
  for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>(i * 131 + 17);
  const std::string data = encode(api, doc);
  Signers first(api);
  first.add(sha1_id("signer"), fx("signer.p12"), "secret");
  const std::string second_der = cert_der("second");
  const unsigned char *p = reinterpret_cast<const unsigned char *>(second_der.data());
  std::unique_ptr<X509, decltype(&X509_free)> second(
      d2i_X509(nullptr, &p, static_cast<long>(second_der.size())), X509_free);
  ASSERT_TRUE(second);
  static const char kOther[] = "1.2.840.113549.1.9.16.1.4";
  struct Case {
    std::string what, signed_data;
    bool detached, give_content;
  };
  const Case cases[] = {
      {"ours attached", sign(api, "PKCS7", "SHA1", doc, first.list()).der, false, false},
      {"ours attached, content given", sign(api, "PKCS7", "SHA1", doc, first.list()).der, false,
       true},
      {"ours detached", sign(api, "PKCS7", "SHA1", doc, first.list(), true, true).der, true, true},
      {"openssl attached", openssl_signed(doc, false, "", false), false, false},
      {"openssl attached, other type", openssl_signed(doc, false, kOther, false), false, true},
      {"openssl detached, other type", openssl_signed(doc, true, kOther, false), true, true},
      {"openssl attached, indefinite lengths", openssl_signed(doc, false, "", true), false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.signed_data.empty());
    ReadOnlyBytes input(c.signed_data), content(data);
    ASSERT_NE(input.data(), nullptr);
    ASSERT_NE(content.data(), nullptr);
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    unsigned char *out = nullptr;
    int32_t outL = 0;
    ASSERT_EQ(api.AddSign("PKCS7", 5, "SHA1", 4, 0, input.data(), input.length(),
                          c.give_content ? content.data() : nullptr,
                          c.give_content ? content.length() : 0, rec.rec, &out, &outL),
              0);
    EXPECT_EQ(rec.rec->uResult, 0u);
    const std::string der(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
    api.DELSsfOctetstring(&out, &outL);
    Pkcs7 p7 = decode(der), given = decode(c.signed_data);
    ASSERT_TRUE(p7);
    ASSERT_TRUE(given);
    ASSERT_EQ(signer_count(p7.get()), 2);
    std::string diag;
    EXPECT_TRUE(openssl_verifies(der, doc, c.detached, {fx("second.pem")}, false, &diag)) << diag;
    // Without the new signer (the SET OF is in encoding order) the message is the given one.
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7.get());
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
      PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, i);
      if (ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(second.get())) ==
          0)
        PKCS7_SIGNER_INFO_free(sk_PKCS7_SIGNER_INFO_delete(infos, i--));
    }
    EXPECT_EQ(signer_count(p7.get()), 1);
    EXPECT_TRUE(der_of(p7.get()) == der_of(given.get()));
  }
}

// The DER of a message with one change made through libcrypto.
std::string changed(const std::string &der, const std::function<void(PKCS7 *)> &change) {
  Pkcs7 p7 = decode(der);
  if (!p7) return {};
  change(p7.get());
  return der_of(p7.get());
}

PKCS7_SIGNER_INFO *signer_info(PKCS7 *p7, int i) {
  return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), i);
}

// Detached signedData takes one more signer only with the content every signer signed: each
// signer's message digest, under the signer's own digest algorithm, is checked against the given
// content; a signer without signed attributes carries no digest and cannot be checked.
TEST(CoSigning, DetachedContentMustBeWhatEverySignerSigned) {
  const Api &api = loaded_api();
  std::string other = kDoc;
  other.back() ^= 1;
  // Two signers of kDoc, SHA-1 (RSA) and GOST R 34.11-2012 256 bit.
  const std::string one = first_signature(api, true);
  Record gost(api, sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  const Output two = add_sign(api, "PKCS7", "SHA1", one, kDoc, gost.rec);
  ASSERT_EQ(two.rc, 0);
  auto flip_digest = [](int signer) {
    return [signer](PKCS7 *p7) {
      ASN1_TYPE *md = PKCS7_get_signed_attribute(signer_info(p7, signer), NID_pkcs9_messageDigest);
      if (md != nullptr) md->value.octet_string->data[3] ^= 1;
    };
  };
  struct Case {
    std::string what, signed_data, content;
    int rc;
  };
  const Case cases[] = {
      {"one signer, the signed content", one, kDoc, 0},
      {"one signer, other content", one, other, 3},
      {"two digests, the signed content", two.der, kDoc, 0},
      {"two digests, other content", two.der, other, 3},
      {"the first signer signed other content", changed(two.der, flip_digest(0)), kDoc, 3},
      {"the second signer signed other content", changed(two.der, flip_digest(1)), kDoc, 3},
      {"a message digest that is no octet string",
       changed(one,
               [](PKCS7 *p7) {
                 ASN1_TYPE *md =
                     PKCS7_get_signed_attribute(signer_info(p7, 0), NID_pkcs9_messageDigest);
                 if (md != nullptr) md->type = V_ASN1_UTF8STRING;
               }),
       kDoc, 3},
      {"no signed attributes, other content", openssl_signed(kDoc, true, "", false, true), other,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.signed_data.empty());
    const size_t mark = trace().size();
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    const Output out = add_sign(api, "PKCS7", "SHA1", c.signed_data, c.content, rec.rec);
    EXPECT_EQ(out.rc, c.rc);
    const bool refused =
        trace().substr(mark).find(
            "add_sign_data() 6.1 : the provided data are not the signed data") != std::string::npos;
    EXPECT_EQ(refused, c.rc == 3);
    if (c.rc != 0) {
      EXPECT_TRUE(out.der.empty());
      EXPECT_EQ(rec.rec->uResult, 28u);  // the signer was not reached
      continue;
    }
    EXPECT_EQ(rec.rec->uResult, 0u);
    Pkcs7 p7 = decode(out.der);
    ASSERT_TRUE(p7);
    EXPECT_EQ(signer_count(p7.get()), signer_count(decode(c.signed_data).get()) + 1);
    EXPECT_EQ(embedded_content(p7.get()), std::nullopt);
  }
}

// A signer whose digest algorithm the toolkit does not know cannot be checked against the given
// content: the message is refused as undecodable, as SsfVerify refuses it; attached content needs
// no digest and is compared as it stands.
TEST(CoSigning, SignerOfAnUnknownDigestAlgorithmIsNotPassedOver) {
  const Api &api = loaded_api();
  auto unknown_digest = [](PKCS7 *p7) {
    X509_ALGOR *alg = signer_info(p7, 0)->digest_alg;
    X509_ALGOR_set0(alg, OBJ_txt2obj("1.3.14.3.2.99", 1), V_ASN1_UNDEF, nullptr);
  };
  for (bool detached : {true, false}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    const std::string der = changed(first_signature(api, detached), unknown_digest);
    ASSERT_FALSE(der.empty());
    const size_t mark = trace().size();
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    const Output out = add_sign(api, "PKCS7", "SHA1", der, kDoc, rec.rec);
    EXPECT_EQ(out.rc, detached ? 12 : 0);
    EXPECT_EQ(vorn_test::contains(trace().substr(mark),
                                  "add_sign_data() 6.2 : unknown digest algorithm "
                                  "'1.3.14.3.2.99' of signer #0"),
              detached);
    EXPECT_EQ(out.der.empty(), detached);
  }
}

// The toolkit reads an empty constructed element as algorithm parameters (20 00) but writes it
// back as 00 00, which it refuses: such a message is refused before anything is signed, attached
// or detached, and nothing is written.
TEST(CoSigning, MessageThatDoesNotReadBackIsRefused) {
  const Api &api = loaded_api();
  static const std::string kSha1Null("\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00", 9);
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    std::string der = first_signature(api, detached);
    // The digest algorithm of the signer (after the message's own set of digest algorithms).
    const size_t at = der.rfind(kSha1Null);
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(der.find(kSha1Null), at);
    der[at + 7] = '\x20';
    ASSERT_TRUE(decode(der));  // the toolkit reads it
    const size_t mark = trace().size();
    Record rec(api, sha1_id("second"), fx("second.p12"), "secret");
    const Output out =
        add_sign(api, "PKCS7", "SHA1", der,
                 detached ? std::optional<std::string>(kDoc) : std::nullopt, rec.rec);
    EXPECT_EQ(out.rc, 12);
    EXPECT_TRUE(out.der.empty());
    EXPECT_EQ(rec.rec->uResult, 28u);
    EXPECT_TRUE(vorn_test::contains(
        trace().substr(mark),
        "add_sign_data() 3.1 : the message does not read back once encoded again"));
  }
}

TEST(CoSigning, SignerFailuresAndEntryChecks) {
  const Api &api = loaded_api();
  const std::string first = first_signature(api, false);
  // One row per refusal: the call's format, digest and password, its code and the record's
  // result afterwards (28, the initial value, where the call stops before the signer).
  struct Case {
    const char *what, *format, *hash, *password;
    int rc;
    uint32_t result;
  };
  for (const Case &c : {
           Case{"wrong password", "PKCS7", "SHA1", "wrong", 5, 25},
           // No time-stamp authority is configured here.
           Case{"enhanced without a time-stamp authority", "PKCS7_CADES", "SHA1", "secret", 5, 111},
           Case{"unknown format", "XML", "SHA1", "secret", 2, 28},
           Case{"unknown digest", "PKCS7", "SHA2", "secret", 10, 28},
       }) {
    Record rec(api, sha1_id("second"), fx("second.p12"), c.password);
    EXPECT_EQ(add_sign(api, c.format, c.hash, first, std::nullopt, rec.rec).rc, c.rc) << c.what;
    EXPECT_EQ(rec.rec->uResult, c.result) << c.what;
  }
  EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", first, std::nullopt, nullptr).rc, 5);
}

}  // namespace
}  // namespace signing
