// SsfVerify end to end as a host calls it: signatures made by `openssl smime` and `openssl cms`
// (RSA), attached and detached, one and two signers, with and without certificates, checked
// against address books; the result records, the returned content and the trace summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ssf_testing.h"
#include "verify_env.h"

namespace verify_test {
namespace {

// Every test in this suite uses the provider loaded by path. loaded_api() calls configure() before
// binding, so the configuration directory and the trace are in place before the first Verify.
const Api &api() { return loaded_api(); }

// kNone and kEmpty differ only in the pointer verify() passes: null for kNone, non-null with
// length 0 for kEmpty. The table expects rc 3 for both on a detached signature, while kRaw, the
// unwrapped text, gives 12.
enum class Content { kNone, kSame, kOther, kRaw, kEmpty };

// One table case. It names the signature fixture, the content mode, the address-book directory
// under the fixtures, the format and use_certs flag passed straight to Verify, the expected return
// code and the expected uResult of each record. An empty results vector means no records at all.
struct Row {
  const char *name;
  const char *signature;  // fixture file
  Content content;
  const char *pab;  // fixture directory
  bool use_certs;
  const char *format;
  int rc;
  std::vector<uint32_t> results;
};

// gtest uses this overload when it reports a parameter, so a failing row shows its name instead of
// a byte dump of the struct.
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

// Builds the detached-content argument for a row. kSame and kOther wrap a fixture text as PKCS#7
// data with encode(), kRaw passes the signed text unwrapped, kEmpty passes an empty but present
// string, and kNone passes nothing.
std::optional<std::string> content_of(Content c) {
  switch (c) {
    case Content::kNone:
      return std::nullopt;
    case Content::kSame:
      return encode(api(), signed_text());
    case Content::kOther:
      return encode(api(), fixture("other.txt"));
    case Content::kRaw:
      return signed_text();
    case Content::kEmpty:
      return std::string();
  }
  // Reached only when c holds no listed enumerator; it keeps every path returning a value.
  return std::nullopt;
}

// In these rows a return code of 0 comes with a 0 for every signer. A 5 comes with the failing
// signer's code beside any good ones, for example {0, 22} for mixed.der. Codes 2, 7 and 12 come
// with no records. A 3 comes with a record only when the signature is attached and a differing
// copy is supplied.
const Row kRows[] = {
    // Attached and detached, one and two signers.
    {"smime attached", "att1.der", Content::kNone, "pab_ca", true, "PKCS7", 0, {0}},
    {"smime detached", "det1.der", Content::kSame, "pab_ca", true, "PKCS7", 0, {0}},
    {"smime two signers", "att2.der", Content::kNone, "pab_ca", true, "PKCS7", 0, {0, 0}},
    {"smime two signers detached", "det2.der", Content::kSame, "pab_ca", true, "PKCS7", 0, {0, 0}},
    {"cms attached sha512", "cms_att1.der", Content::kNone, "pab_ca", true, "PKCS7", 0, {0}},
    {"cms two signers detached",
     "cms_det2.der",
     Content::kSame,
     "pab_ca",
     true,
     "PKCS7",
     0,
     {0, 0}},
    // GOST signatures made by GnuTLS certtool.
    {"certtool GOST 2012 256 attached",
     "gost256_att.der",
     Content::kNone,
     "pab_gost",
     true,
     "PKCS7",
     0,
     {0}},
    {"certtool GOST 2012 256 detached",
     "gost256_det.der",
     Content::kSame,
     "pab_gost",
     true,
     "PKCS7",
     0,
     {0}},
    {"certtool GOST 2012 512 attached",
     "gost512_att.der",
     Content::kNone,
     "pab_gost",
     true,
     "PKCS7",
     0,
     {0}},
    {"certtool GOST 2012 512 detached",
     "gost512_det.der",
     Content::kSame,
     "pab_gost",
     true,
     "PKCS7",
     0,
     {0}},
    {"certtool GOST 2001 attached",
     "gost2001_att.der",
     Content::kNone,
     "pab_gost",
     true,
     "PKCS7",
     0,
     {0}},
    {"certtool GOST 2001 detached",
     "gost2001_det.der",
     Content::kSame,
     "pab_gost",
     true,
     "PKCS7",
     0,
     {0}},
    {"certtool GOST wrong detached content",
     "gost256_det.der",
     Content::kOther,
     "pab_gost",
     true,
     "PKCS7",
     5,
     {27}},
    {"certtool GOST signer not trusted",
     "gost512_att.der",
     Content::kNone,
     "pab_ca",
     true,
     "PKCS7",
     5,
     {22}},
    // Certificates in the message or in the address book.
    {"certificate only in the message, not used",
     "att1.der",
     Content::kNone,
     "pab_ca",
     false,
     "PKCS7",
     5,
     {26}},
    {"certificate in the address book, message not used",
     "att1.der",
     Content::kNone,
     "pab_full",
     false,
     "PKCS7",
     0,
     {0}},
    {"no certificates in the message",
     "att1_nocerts.der",
     Content::kNone,
     "pab_ca",
     true,
     "PKCS7",
     5,
     {26}},
    {"no certificates, address book has it",
     "att1_nocerts.der",
     Content::kNone,
     "pab_full",
     true,
     "PKCS7",
     0,
     {0}},
    {"cms without certificates, address book has it",
     "cms_att1_nocerts.der",
     Content::kNone,
     "pab_full",
     true,
     "PKCS7",
     0,
     {0}},
    // Trust.
    {"untrusted signer", "sig_stranger.der", Content::kNone, "pab_ca", true, "PKCS7", 5, {22}},
    {"untrusted signer whose certificate is in the book",
     "sig_stranger.der",
     Content::kNone,
     "pab_stranger",
     true,
     "PKCS7",
     5,
     {22}},
    {"expired certificate", "sig_expired.der", Content::kNone, "pab_ca", true, "PKCS7", 5, {100}},
    {"one trusted, one stranger", "mixed.der", Content::kNone, "pab_ca", true, "PKCS7", 5, {0, 22}},
    {"empty address book", "att1.der", Content::kNone, "pab_empty", true, "PKCS7", 5, {22}},
    // Detached content problems.
    {"detached without content", "det1.der", Content::kNone, "pab_ca", true, "PKCS7", 3, {}},
    {"detached with empty content", "det1.der", Content::kEmpty, "pab_ca", true, "PKCS7", 3, {}},
    {"detached with raw content", "det1.der", Content::kRaw, "pab_ca", true, "PKCS7", 12, {}},
    {"wrong detached content", "det1.der", Content::kOther, "pab_ca", true, "PKCS7", 5, {27}},
    {"wrong detached content, two signers",
     "det2.der",
     Content::kOther,
     "pab_ca",
     true,
     "PKCS7",
     5,
     {27, 27}},
    // Attached content compared with the supplied copy.
    {"attached and the same copy", "att1.der", Content::kSame, "pab_ca", true, "PKCS7", 0, {0}},
    {"attached and another copy of the same length",
     "att1.der",
     Content::kOther,
     "pab_ca",
     true,
     "PKCS7",
     3,
     {0}},
    {"attached and a copy that is not PKCS#7",
     "att1.der",
     Content::kRaw,
     "pab_ca",
     true,
     "PKCS7",
     3,
     {0}},
    // Formats.
    {"BASE64 verifies like PKCS7", "att1.der", Content::kNone, "pab_ca", true, "BASE64", 0, {0}},
    {"PKCS7_ANY without certificate values",
     "att1.der",
     Content::kNone,
     "pab_ca",
     true,
     "PKCS7_ANY",
     0,
     {0}},
    {"CADES_BES without a signing-certificate attribute",
     "att1.der",
     Content::kNone,
     "pab_ca",
     true,
     "CADES_BES",
     5,
     {27}},
    {"PKCS7_CADES takes certificates from values only",
     "att1.der",
     Content::kNone,
     "pab_full",
     true,
     "PKCS7_CADES",
     5,
     {26}},
    {"CADES_XLT1 likewise", "att1.der", Content::kNone, "pab_full", true, "CADES_XLT1", 5, {26}},
    // Address book missing.
    {"address book not found", "att1.der", Content::kNone, "no_such_dir", true, "PKCS7", 7, {}},
    {"signedData without content or signers",
     "nosigners.der",
     Content::kNone,
     "pab_ca",
     true,
     "PKCS7",
     3,
     {}},
    {"signedData without signers", "nosigners.der", Content::kSame, "pab_ca", true, "PKCS7", 2, {}},
};

// Parameterised over Row. It has no state; each instance builds its own Call.
class VerifyTable : public ::testing::TestWithParam<Row> {};

TEST_P(VerifyTable, CodesAndRecords) {
  const Row &row = GetParam();
  Call call;
  call.format = row.format;
  call.signed_data = fixture(row.signature);
  // content_of decides whether a content pointer is passed at all, and whether that content is
  // wrapped or raw.
  call.content = content_of(row.content);
  // A directory that does not exist is still passed as path text; the table expects 7 for it.
  call.pab = fx(row.pab);
  call.use_certs = row.use_certs;
  Result r = verify(api(), call);
  EXPECT_EQ(r.rc, row.rc);
  // SignerInfos are a SET OF: their order is that of their encodings.
  std::vector<uint32_t> results = r.results();
  std::vector<uint32_t> expected = row.results;
  // Sorting both sides compares the codes as a multiset, so {0, 22} matches records returned in
  // either order.
  std::sort(results.begin(), results.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(results, expected);
}

// Test names come from Row::name, with each character that is not alphanumeric turned into '_'.
// For example "smime two signers" becomes smime_two_signers. Rows must therefore stay distinct
// after this mapping.
INSTANTIATE_TEST_SUITE_P(Signatures, VerifyTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A copy of the signature with one byte changed at `offset` (negative: from the end).
std::string flip(std::string der, long offset) {
  // A negative offset counts back from the end. For a 1000-byte der, offset -1 gives at = 999 (the
  // last byte) and -20 gives at = 980.
  size_t at = offset < 0 ? der.size() - static_cast<size_t>(-offset) : static_cast<size_t>(offset);
  // XOR with 0x01 flips only the lowest bit, so the byte always differs while the length of the
  // encoding stays the same.
  der[at] = static_cast<char>(der[at] ^ 0x01);
  return der;
}

TEST(Verify, TamperedContentAndSignatureFailEvenWhenTrustWouldPass) {
  for (const auto &[file, pab] : {std::pair<std::string, std::string>{"att1.der", "pab_ca"},
                                  {"gost256_att.der", "pab_gost"},
                                  {"gost512_att.der", "pab_gost"},
                                  {"gost2001_att.der", "pab_gost"}}) {
    std::string der = fixture(file);
    // Locating the raw signed text inside the DER shows that each fixture is attached and gives
    // the content's position for the first tampering.
    size_t at = der.find(signed_text());
    ASSERT_NE(at, std::string::npos);
    // Three tamperings per fixture: one byte 4 past the start of the content, the last byte, and
    // the byte 20 from the end.
    for (const std::string &bad :
         {flip(der, static_cast<long>(at) + 4), flip(der, -1), flip(der, -20)}) {
      // Only the signature and the address book are set. Call's defaults supply format PKCS7,
      // use_certs true and no detached content.
      Call call;
      call.signed_data = bad;
      call.pab = fx(pab);
      Result r = verify(api(), call);
      EXPECT_EQ(r.rc, 5) << file;
      // The signer's certificate is trusted; the failed signature still decides the record.
      EXPECT_EQ(r.results(), std::vector<uint32_t>{27}) << file;
    }
  }
  // An expired signer with a broken signature: the signature is checked first.
  std::string expired = fixture("sig_expired.der");
  Call call;
  call.signed_data = flip(expired, -1);
  call.pab = fx("pab_ca");
  // Only the record's code is checked here; the return code is not.
  EXPECT_EQ(verify(api(), call).results(), std::vector<uint32_t>{27});
}

TEST(Verify, RecordOfAValidSigner) {
  Call call;
  call.signed_data = fixture("att1.der");
  call.pab = fx("pab_ca");
  Result r = verify(api(), call);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.records.size(), 1u);
  const Record &rec = r.records[0];
  // With no settings changed, the id is the signer's subject name as text.
  EXPECT_EQ(rec.id, "CN=Signer One, O=Vorn Test, C=RU");
  // verify() sets id_terminated by reading one byte past the counted id. It sets reserved_empty
  // only when the reserved field is null with length 0.
  EXPECT_TRUE(rec.id_terminated);
  EXPECT_TRUE(rec.reserved_empty);
  // The password field carries the signer certificate's DER and is compared byte for byte with
  // one.der.
  EXPECT_EQ(rec.password, fixture("one.der"));
  // Profile: signing-time line, NUL, serial text; a NUL after the counted bytes.
  EXPECT_TRUE(rec.profile_terminated);
  // The first NUL splits the profile into its signing-time text and its serial text.
  size_t nul = rec.profile.find('\0');
  ASSERT_NE(nul, std::string::npos);
  std::string time_text = rec.profile.substr(0, nul);
  // rfind with position 0 can only match at the start, so this is a starts-with check.
  EXPECT_EQ(time_text.rfind("SigningTime= ", 0), 0u) << time_text;
  EXPECT_NE(time_text.find("(UTCTime: "), std::string::npos);
  EXPECT_EQ(time_text.back(), ')');
  EXPECT_EQ(rec.profile.substr(nul + 1),
            "serialNumber=20 03");  // the first certificate the CA issued
  // The returned content is the signed text wrapped as PKCS#7 data.
  EXPECT_EQ(r.output, encode(api(), signed_text()));
}

TEST(Verify, RecordWithoutCertificateOrSigningTime) {
  Call call;
  call.signed_data = fixture("att1_nocerts.der");
  call.pab = fx("pab_ca");
  Result r = verify(api(), call);
  ASSERT_EQ(r.records.size(), 1u);
  const Record &rec = r.records[0];
  // Without a certificate, the id falls back to a text built from the issuer name, as shown. The
  // size check of 69 confirms that the counted length stops before the terminating NUL.
  EXPECT_EQ(rec.id, "\"issuer-name/Noserialnumber\":CN=CA, OU=SSF-TEST, O=DIZ-OV, C=DE/No-2)");
  EXPECT_EQ(rec.id.size(), 69u);
  EXPECT_TRUE(rec.id_terminated);
  // No certificate was found, so no DER comes back in the password field.
  EXPECT_TRUE(rec.password.empty());
  EXPECT_EQ(rec.profile.substr(rec.profile.find('\0') + 1), "serialNumber=<Unknown>");
  // The content is handed back although the signer failed.
  EXPECT_EQ(r.output, encode(api(), signed_text()));

  // att1_noattr.der has a signer with no signing-time attribute. It still verifies, and the time
  // text becomes <Unknown>.
  call.signed_data = fixture("att1_noattr.der");
  r = verify(api(), call);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].result, 0u);
  // The explicit length 28 keeps the embedded NUL: 9 bytes of placeholder, 1 NUL and 18 bytes of
  // serial text. A plain literal would stop at the NUL.
  EXPECT_EQ(r.records[0].profile, std::string("<Unknown>\0serialNumber=20 03", 28));
}

TEST(Verify, DetachedOutputIsTheSuppliedInputUnchanged) {
  Call call;
  call.signed_data = fixture("det1.der");
  // The detached content is already wrapped as PKCS#7 data by encode(), and the output must equal
  // exactly these bytes.
  call.content = encode(api(), signed_text());
  call.pab = fx("pab_ca");
  Result r = verify(api(), call);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.output, *call.content);
}

TEST(Verify, AppendsToTheHostsListAndSummarises) {
  const Api &a = api();
  // The list starts with one record made by the host, so the test can see that Verify appends to
  // the list and leaves the host's entry first.
  SigRcpSsfInformationList list = nullptr;
  SigRcpSsfInformation *host = nullptr;
  ASSERT_EQ(a.NEWSigRcpSsfInfo("host", 4, nullptr, 0, nullptr, 0, "secret", 6, 28, &host), 0);
  ASSERT_EQ(a.INSSigRcpSsfInfo(host, &list), 0);
  std::string der = fixture("mixed.der");
  std::string pab = fx("pab_ca");
  unsigned char *out = nullptr;
  int32_t outL = 0;
  // Called through the raw entry point rather than verify(), because verify() always starts from
  // an empty list. Here the profile arguments are null with length 0.
  int rc = a.Verify("PKCS7", 5, 1, reinterpret_cast<const unsigned char *>(der.data()),
                    static_cast<int32_t>(der.size()), nullptr, 0, pab.data(),
                    static_cast<int32_t>(pab.size()), nullptr, 0, &list, &out, &outL);
  EXPECT_EQ(rc, 5);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ptrSigRcp, host);
  ASSERT_NE(list->next, nullptr);
  ASSERT_NE(list->next->next, nullptr);
  // The two added records belong to mixed.der's trusted signer and its stranger. Their order
  // follows the encoding, so only the sum is checked: 0 + 22.
  EXPECT_EQ(list->next->ptrSigRcp->uResult + list->next->next->ptrSigRcp->uResult, 22u);
  // Exactly three entries: the host's and one for each signer.
  EXPECT_EQ(list->next->next->next, nullptr);
  // Both outputs are freed with the API's own functions before the trace is read.
  a.DELSsfOctetstring(&out, &outL);
  a.DELSigRcpSsfInfoList(&list);

  std::string log = trace();
  // rfind takes the last summary in the trace, which belongs to this call, since earlier tests in
  // the process write to the same file.
  size_t at = log.rfind("ssf_verify_data(): Verification results:");
  ASSERT_NE(at, std::string::npos);
  std::string summary = log.substr(at);
  std::string one = vorn_test::read_file(fx("one.sha1"));
  std::string spaced;
  // The summary prints the fingerprint as hex pairs separated by spaces. The loop turns the first
  // 40 hex characters of one.sha1 into 20 pairs, so "abcd..." becomes "ab cd ...", 59 characters
  // in all.
  for (size_t i = 0; i + 1 < 40 && i < one.size(); i += 2) {
    if (i > 0) spaced += ' ';
    spaced += one.substr(i, 2);
  }
  // The host's record is numbered 0 and shows no fingerprint of its password.
  EXPECT_NE(summary.find("\tSigner #0:\n\tID: 'host'\n\tFingerprint: N/A\n\tResult: 28"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\tID: 'CN=Signer One, O=Vorn Test, C=RU'\n\tFingerprint: " + spaced +
                         "\n\tResult: 0"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\tID: 'CN=Stranger, O=Elsewhere, C=RU'"), std::string::npos);
  // Signers are numbered from 0 with the host first, so #2 is the last of three.
  EXPECT_NE(summary.find("\tSigner #2:"), std::string::npos);
  EXPECT_NE(summary.find("Total signers: 3"), std::string::npos);
  EXPECT_NE(summary.find("Overall result: 5"), std::string::npos);
}

TEST(Verify, UnknownTypeIsTracedPerSigner) {
  Call call;
  call.format = "BASE64";
  call.signed_data = fixture("att2.der");
  call.pab = fx("pab_ca");
  // BASE64 is accepted as a format and verifies att2.der just as PKCS7 does.
  EXPECT_EQ(verify(api(), call).rc, 0);
  std::string log = trace();
  size_t n = 0;
  // Counts occurrences of the line by searching again from one past each hit. The check asks for
  // at least two, one per signer of att2.der, because earlier calls in the process may have
  // written the line too.
  for (size_t at = log.find("10.0 : sign_type = 0 - unknown"); at != std::string::npos;
       at = log.find("10.0 : sign_type = 0 - unknown", at + 1))
    ++n;
  EXPECT_GE(n, 2u);
}

}  // namespace
}  // namespace verify_test
