// The SSF entry points as a host binds them: argument checks, records and lists, version,
// properties and the result texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ssf_testing.h"

using vorn_test::contains;
using vorn_test::Provider;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

namespace {

// Every test starts the provider in its own configuration directory with the trace file there.
class SsfInterface : public ::testing::Test {
 protected:
  // The configuration sends the trace into the test's own directory with debug output on.
  // DIR_LIBRARY has to point there before load, which is where the provider finds the file.
  void SetUp() override {
    write_file(dir.file("vorn-ssf-server.cfg"),
               "[common]\nlog_dir = " + dir.path() + "\ndebug_mode = yes\n");
    setenv("DIR_LIBRARY", dir.path().c_str(), 1);
    ASSERT_TRUE(ssf.load()) << dlerror();
  }
  // The trace written so far (empty when another test of this process chose the file first).
  std::string trace() const { return read_file(dir.file("vorn-ssf-server.log")); }
  // Trace checks run only when the file has content, because a test run earlier in the process may
  // hold the trace elsewhere.
  bool own_trace() const { return !trace().empty(); }

  // Declared before ssf, so members are destroyed in reverse order: the provider goes first and
  // the directory after it.
  TempDir dir;
  Provider ssf;
};

// The record gets profile "profile", password "pw" and no reserved text. The result defaults to
// 28; pass 0 to make later changes visible.
SigRcpSsfInformation *new_record(Provider &ssf, const std::string &id, uint32_t result = 28) {
  SigRcpSsfInformation *r = nullptr;
  EXPECT_EQ(
      ssf.NEWSigRcpSsfInfo(id.data(), id.size(), nullptr, 0, "profile", 7, "pw", 2, result, &r), 0);
  return r;
}

// The version reply is one product line, a newline, and a revision line, compared in full.
TEST_F(SsfInterface, VersionIsProductLineNewlineRevision) {
  unsigned char *out = nullptr;
  int32_t outL = -1;
  ASSERT_EQ(ssf.Version(&out, &outL), 0);
  const std::string expected =
      "Vorn-SSF Server Linux Version 1.15.0.685; Used Russian cryptography standards: GOST R "
      "34.11-2012, GOST R 34.10-2012, GOST R 34.11-94, GOST R 34.10-2001, GOST 28147-89\n"
      "Revision number: 685 Repository URL: ssf/trunk";
  // The length leaves out the terminator.
  ASSERT_EQ(outL, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), outL), expected);
  // A NUL follows the last counted byte, so the reply can also be read as a C string.
  EXPECT_EQ(out[outL], '\0');
  // Freeing through DELSsfOctetstring clears both the pointer and the length.
  EXPECT_EQ(ssf.DELSsfOctetstring(&out, &outL), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outL, 0);
}

// Each known property name returns exactly the listed text. PROPERTIES names the other four.
TEST_F(SsfInterface, PropertiesAnswerByteForByte) {
  const std::pair<std::string, std::string> table[] = {
      {"PROPERTIES", "FORMATS;HASHALGS;ENCRALGS;SSF_POPUPS"},
      {"SSF_POPUPS", "1"},
      {"FORMATS", "PKCS7;PKCS7_CADES;CADES_BES;CADES_XLT1;PKCS7_ANY;BASE64"},
      {"HASHALGS", "GOST-R-34.11-94;GOST-R-34.11-12-256;GOST-R-34.11-12-512;MD5;SHA1"},
      {"ENCRALGS", "GOST-28147-89"},
  };
  for (const auto &[name, answer] : table) {
    unsigned char *out = nullptr;
    int32_t outL = 0;
    // The second name/length pair is passed empty for every query.
    ASSERT_EQ(ssf.QueryProperties(name.data(), name.size(), nullptr, 0, &out, &outL), 0) << name;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), outL), answer);
    ssf.DELSsfOctetstring(&out, &outL);
  }
  // Names compare by length and bytes: a trailing blank, lower case or a request is unknown.
  for (std::string name : {"PROPERTIES ", "properties", "SET", "PROPERTIES\0"}) {
    unsigned char *out = nullptr;
    int32_t outL = 0;
    // Every name here gives 3, with both outputs cleared.
    EXPECT_EQ(ssf.QueryProperties(name.data(), name.size() + (name == "PROPERTIES" ? 1 : 0),
                                  nullptr, 0, &out, &outL),
              3)
        << name;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outL, 0);
  }
  // The trace names the request it could not answer.
  if (own_trace()) {
    EXPECT_TRUE(contains(trace(), "ssf_query_properties() 1 : NO DATA (propname='SET')"));
  }
}

// Every result code of the interface's table reads its own text; every other code, up to the
// largest value and beyond, the text for unknown codes. The texts themselves are held against the
// guide's table of result codes (GuideResultCodes).
TEST_F(SsfInterface, SignerErrorMessages) {
  // One row of the result-code table.
  struct Row {
    uint32_t code;
    const char *text;
  };
// Both row kinds of SSF_RES_CODES expand to {value, text}, so the plain rows and the CAdES rows
// fill the same array.
#define VORN_TEST_ROW(name, value, text) {value, text},
  const Row table[] = {SSF_RES_CODES(VORN_TEST_ROW, VORN_TEST_ROW)};
#undef VORN_TEST_ROW
  std::set<uint32_t> known;
  for (const Row &row : table) {
    // A value in two rows would make the text lookup ambiguous.
    EXPECT_TRUE(known.insert(row.code).second) << row.code << " has two rows";
    EXPECT_STREQ(ssf.SignerErrorMessage(row.code), row.text) << row.code;
  }
  // 35 rows, the same count header_c99.c holds the C expansion to.
  ASSERT_EQ(known.size(), 35u);
  // All values below 4096 that are not in the table give the text for unknown codes.
  for (uint32_t code = 0; code < 4096; ++code) {
    if (known.count(code) == 0) {
      EXPECT_STREQ(ssf.SignerErrorMessage(code), "<Unknown error code>") << code;
    }
  }
  // The largest signed value, the first value with the top bit set, and the all-ones value, so
  // unsigned and signed handling of the code are both covered.
  for (uint32_t code : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_STREQ(ssf.SignerErrorMessage(code), "<Unknown error code>") << code;
}

// Not the fixture: the configuration has no debug_mode. A text lookup by itself must not start the
// provider.
TEST(SsfNoStart, SignerErrorMessageDoesNotStartTheProvider) {
  TempDir dir;
  write_file(dir.file("vorn-ssf-server.cfg"), "[common]\nlog_dir = " + dir.path() + "\n");
  setenv("DIR_LIBRARY", dir.path().c_str(), 1);
  Provider ssf;
  ASSERT_TRUE(ssf.load());
  EXPECT_STREQ(ssf.SignerErrorMessage(28), "Initial value on input");
  // No trace file proves the provider never started for the text lookup.
  EXPECT_FALSE(std::filesystem::exists(dir.file("vorn-ssf-server.log")));
}

// One row per argument check: the call, its code, the error entry, and what happens to the
// output pair (zeroed, or left as the caller set it).
struct CheckCase {
  // The label shown when a row fails.
  const char *label;
  // Takes the output pair, so the loop can preset it and see what the call did to it.
  std::function<int(Provider &, unsigned char **, int32_t *)> call;
  // The return code expected from the call.
  int code;
  // The trace entry matched when this process owns the trace.
  const char *entry;
  // True when the call has to clear the output pair; false when it has to leave the caller's
  // values in place.
  bool outputs_zeroed;
};

// Three bytes of input. None of the checks here accept them as real data.
const unsigned char kData[] = {1, 2, 3};

TEST_F(SsfInterface, ArgumentChecks) {
  const unsigned char *d = kData;
  // Rows run in order against one provider. Where two checks could fail, the code and entry show
  // which check comes first.
  std::vector<CheckCase> cases = {
      {"version null output",
       [](Provider &s, unsigned char **, int32_t *l) { return s.Version(nullptr, l); }, 13,
       "SsfVersion() 1 : ( NULL == outputDataL ) || ( NULL == outputData )", false},
      {"query null output",
       [](Provider &s, unsigned char **o, int32_t *) {
         // The null is the length pointer. The output pointer itself is left alone, which is why
         // this row expects untouched outputs.
         return s.QueryProperties("PROPERTIES", 10, nullptr, 0, o, nullptr);
       },
       13, "SsfQueryProperties() 1 : ( NULL == outputDataL ) || ( NULL == outputData )", false},
      {"query null name",
       [](Provider &s, unsigned char **o, int32_t *l) {
         return s.QueryProperties(nullptr, 10, nullptr, 0, o, l);
       },
       3, "SsfQueryProperties() 2 : Input data is NULL", false},
      {"query zero length",
       [](Provider &s, unsigned char **o, int32_t *l) {
         // A zero length gives the same code and entry as a null name.
         return s.QueryProperties("PROPERTIES", 0, nullptr, 0, o, l);
       },
       3, "SsfQueryProperties() 2 : Input data is NULL", false},
      {"encode null input",
       [](Provider &s, unsigned char **o, int32_t *l) {
         return s.Encode("PKCS7", 5, nullptr, 3, o, l);
       },
       3, "SsfEncode() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", true},
      {"encode zero length",
       [d](Provider &s, unsigned char **o, int32_t *l) { return s.Encode("PKCS7", 5, d, 0, o, l); },
       3, "SsfEncode() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", true},
      {"encode negative length",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         return s.Encode("PKCS7", 5, d, -1, o, l);
       },
       3, "SsfEncode() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", true},
      {"encode format with its NUL",
       [d](Provider &s, unsigned char **o, int32_t *l) { return s.Encode("PKCS7", 6, d, 3, o, l); },
       2, "SsfEncode() 2 : invalid format: 'PKCS7'", true},
      {"encode null format",
       [d](Provider &s, unsigned char **o, int32_t *l) { return s.Encode(nullptr, 5, d, 3, o, l); },
       2, "SsfEncode() 2 : invalid format: '<NULL>'", true},
      {"encode percent format",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         // The trace prints the format characters as text. The entry contains them literally.
         return s.Encode("%s%n%x", 6, d, 3, o, l);
       },
       2, "SsfEncode() 2 : invalid format: '%s%n%x'", true},
      {"decode null input",
       [](Provider &s, unsigned char **o, int32_t *l) {
         return s.Decode("PKCS7", 5, nullptr, 3, o, l);
       },
       3, "SsfDecode() : ( ostrEncodedDataL <= 0 ) || ( ostrEncodedData == NULL )", false},
      {"decode bad format",
       [d](Provider &s, unsigned char **o, int32_t *l) { return s.Decode("pkcs7", 5, d, 3, o, l); },
       2, "SsfDecode() 2 : invalid format: 'pkcs7'", false},
      {"sign null input",
       [](Provider &s, unsigned char **o, int32_t *l) {
         // A null signer list with a null input: the input check comes first.
         return s.Sign("PKCS7", 5, "SHA1", 4, 1, 0, nullptr, 3, nullptr, o, l);
       },
       3, "SsfSign() : (ostrInputData == NULL) || (ostrInputDataL <= 0)", true},
      {"sign bad format",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         return s.Sign("XML", 3, "SHA1", 4, 1, 0, d, 3, nullptr, o, l);
       },
       2, "SsfSign() : invalid format: 'XML'", true},
      {"sign bad hash",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         return s.Sign("PKCS7", 5, "SHA256", 6, 1, 0, d, 3, nullptr, o, l);
       },
       10, "SsfSign() : invalid hash_alg: 'SHA256'", true},
      {"sign PKCS7_ANY",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         // PKCS7_ANY is a valid format but cannot be used to sign. It gets its own entry, separate
         // from unknown formats.
         return s.Sign("PKCS7_ANY", 9, "MD5", 3, 1, 0, d, 3, nullptr, o, l);
       },
       2, "SsfSign() : wrong signature format: 'PKCS7_ANY'", true},
      {"sign BASE64",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         return s.Sign("BASE64", 6, "MD5", 3, 1, 0, d, 3, nullptr, o, l);
       },
       2, "SsfSign() : wrong signature format: 'BASE64'", true},
      {"sign reaches worker",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         // Every entry check passes, so code 12 and the entry come from the worker.
         return s.Sign("CADES_BES", 9, "GOST-R-34.11-12-512", 19, 1, 0, d, 3, nullptr, o, l);
       },
       12, "ssf_sign_data() 2 : d2i_PKCS7_bio() failed", true},
      {"addsign null data",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         // The signed data is null with length 0. The entry text ends after the colon.
         return s.AddSign("PKCS7", 5, "SHA1", 4, 1, nullptr, 0, d, 3, nullptr, o, l);
       },
       3, "SsfAddSign() 1 : ", true},
      {"addsign null signer",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         // Good data and content but no signer record gives 5.
         return s.AddSign("PKCS7", 5, "SHA1", 4, 1, d, 3, d, 3, nullptr, o, l);
       },
       5, "SsfAddSign() 2 : signer is NULL", true},
      {"verify null data",
       [](Provider &s, unsigned char **o, int32_t *l) {
         SigRcpSsfInformationList r = nullptr;
         return s.Verify("PKCS7", 5, 1, nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0, &r, o, l);
       },
       3, "SsfVerify(): (ostrSignedData == NULL) || (ostrSignedDataL <= 0)", true},
      {"verify bad format",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         SigRcpSsfInformationList r = nullptr;
         return s.Verify("PKCS", 4, 1, d, 3, nullptr, 0, nullptr, 0, nullptr, 0, &r, o, l);
       },
       2, "SsfVerify() : invalid format: 'PKCS'", true},
      {"verify reaches worker",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         SigRcpSsfInformationList r = nullptr;
         // Verify passes its entry checks here, and the worker reports the missing result list.
         return s.Verify("PKCS7_ANY", 9, 1, d, 3, nullptr, 0, nullptr, 0, nullptr, 0, &r, o, l);
       },
       12, "SsfVerify: signerResultList is not created", true},
      {"envelope null input",
       [](Provider &s, unsigned char **o, int32_t *l) {
         return s.Envelope("PKCS7", 5, "GOST-28147-89", 13, nullptr, 0, nullptr, 0, nullptr, 0,
                           nullptr, o, l);
       },
       3, "SsfEnvelope() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", true},
      {"envelope no recipients before format",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         // Both format and cipher are unknown, yet the missing recipient list is what gets
         // reported, so that check comes first.
         return s.Envelope("nonsense", 8, "AES", 3, d, 3, nullptr, 0, nullptr, 0, nullptr, o, l);
       },
       9, "SsfEnvelope() 2 : recipientList is NULL", true},
      {"develope null input",
       [](Provider &s, unsigned char **o, int32_t *l) {
         return s.Develope("PKCS7", 5, nullptr, 0, nullptr, o, l);
       },
       3, "SsfDevelope() 1 : (ostrEnvelopedData == NULL) || (ostrEnvelopedDataL <= 0)", true},
      {"digest null input",
       [](Provider &s, unsigned char **o, int32_t *l) {
         return s.Digest("PKCS7", 5, 0, nullptr, 3, "MD5", 3, o, l);
       },
       3, "SsfDigest() 1 : (ostrInputData == NULL) || (ostrInputDataL <= 0)", true},
      {"digest bad format",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         return s.Digest("PKCS#7", 6, 0, d, 3, "MD5", 3, o, l);
       },
       2, "SsfDigest() 2 : invalid format: 'PKCS#7'", true},
      {"digest bad hash",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         return s.Digest("PKCS7", 5, 0, d, 3, "SHA256", 6, o, l);
       },
       10, "SsfDigest() 3 : invalid hash alg: 'SHA256'", true},
      {"enhance null data",
       [](Provider &s, unsigned char **o, int32_t *l) {
         SigRcpSsfInformationList r = nullptr;
         return s.EnhanceSignatures(nullptr, 0, nullptr, 0, nullptr, 0, &r, o, l);
       },
       3, "SsfEnhanceSignatures() 1 : (strSignedData == NULL) || (strSignedDataL <= 0)", false},
      {"enhance null result list",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         // A null result-list pointer is refused before anything is read.
         return s.EnhanceSignatures(nullptr, 0, d, 3, nullptr, 0, nullptr, o, l);
       },
       3, "SsfEnhanceSignatures() 2 : signerResultList is NULL", false},
      {"enhance null output",
       [d](Provider &s, unsigned char **o, int32_t *) {
         // A null length pointer leaves the output pointer as the caller set it.
         SigRcpSsfInformationList r = nullptr;
         return s.EnhanceSignatures(nullptr, 0, d, 3, nullptr, 0, &r, o, nullptr);
       },
       3,
       "SsfEnhanceSignatures() 3 : (ostrEnhancedSignData == NULL) || (ostrEnhancedSignDataL == "
       "NULL)",
       false},
      {"enhance reaches worker",
       [d](Provider &s, unsigned char **o, int32_t *l) {
         SigRcpSsfInformationList r = nullptr;
         // Everything the entry checks passes, so code 12 comes from the worker's certificate
         // decode.
         return s.EnhanceSignatures(nullptr, 0, d, 3, nullptr, 0, &r, o, l);
       },
       12, "ssf_enhance_signatures() 1 : d2i_X509() failed", true},
  };
  // Static, so its address is fixed and never null. The loop can tell an untouched pointer from
  // one set to null.
  static unsigned char sentinel[1];
  for (const CheckCase &c : cases) {
    unsigned char *out = sentinel;
    // 77 is a value no check sets, so an unchanged length is visible.
    int32_t outL = 77;
    EXPECT_EQ(c.call(ssf, &out, &outL), c.code) << c.label;
    if (c.outputs_zeroed) {
      EXPECT_EQ(out, nullptr) << c.label;
      EXPECT_EQ(outL, 0) << c.label;
    } else {
      EXPECT_EQ(out, sentinel) << c.label;
      EXPECT_EQ(outL, 77) << c.label;
    }
    // Each call's entry is looked up in the trace written so far.
    if (own_trace()) {
      EXPECT_TRUE(contains(trace(), c.entry)) << c.label << ": " << c.entry;
    }
  }
}

// A negative length (also one of 2^31 or more, passed where the field is unsigned) is an invalid
// argument: refused before anything is read, outputs zeroed. A copy of such a length would read
// far past the three bytes given, which the ASan build reports.
TEST_F(SsfInterface, NegativeLengthsAreNeverCopied) {
  const unsigned char *d = kData;
  // Small negatives and INT32_MIN. Cast to uint32_t, the last one becomes 2^31, the case the
  // comment above names.
  for (int32_t bad : {-1, -3, INT32_MIN}) {
    SCOPED_TRACE(bad);
    // Every entry point that takes a data length, with the bad length in the data position. BASE64
    // variants of encode and decode are included.
    std::vector<std::pair<const char *, std::function<int(unsigned char **, int32_t *)>>> calls = {
        {"encode",
         [&](unsigned char **o, int32_t *l) { return ssf.Encode("PKCS7", 5, d, bad, o, l); }},
        {"encode base64",
         [&](unsigned char **o, int32_t *l) { return ssf.Encode("BASE64", 6, d, bad, o, l); }},
        {"decode",
         [&](unsigned char **o, int32_t *l) { return ssf.Decode("PKCS7", 5, d, bad, o, l); }},
        {"decode base64",
         [&](unsigned char **o, int32_t *l) { return ssf.Decode("BASE64", 6, d, bad, o, l); }},
        {"sign",
         [&](unsigned char **o, int32_t *l) {
           return ssf.Sign("PKCS7", 5, "SHA1", 4, 1, 0, d, bad, nullptr, o, l);
         }},
        {"addsign",
         [&](unsigned char **o, int32_t *l) {
           return ssf.AddSign("PKCS7", 5, "SHA1", 4, 1, d, bad, d, 3, nullptr, o, l);
         }},
        {"verify",
         [&](unsigned char **o, int32_t *l) {
           SigRcpSsfInformationList r = nullptr;
           return ssf.Verify("PKCS7", 5, 1, d, bad, nullptr, 0, nullptr, 0, nullptr, 0, &r, o, l);
         }},
        {"envelope",
         [&](unsigned char **o, int32_t *l) {
           return ssf.Envelope("PKCS7", 5, "GOST-28147-89", 13, d, bad, nullptr, 0, nullptr, 0,
                               nullptr, o, l);
         }},
        {"develope", [&](unsigned char **o,
                         int32_t *l) { return ssf.Develope("PKCS7", 5, d, bad, nullptr, o, l); }},
        {"digest", [&](unsigned char **o,
                       int32_t *l) { return ssf.Digest("PKCS7", 5, 0, d, bad, "MD5", 3, o, l); }},
        {"enhance",
         [&](unsigned char **o, int32_t *l) {
           SigRcpSsfInformationList r = nullptr;
           return ssf.EnhanceSignatures(nullptr, 0, d, bad, nullptr, 0, &r, o, l);
         }},
    };
    for (const auto &[label, call] : calls) {
      static unsigned char sentinel[1];
      unsigned char *out = sentinel;
      int32_t outL = 77;
      // Every call gives 3.
      EXPECT_EQ(call(&out, &outL), 3) << label;
      // A call may leave the pair alone or clear it, but nothing else. Any pointer that is not the
      // sentinel has to be null with length 0.
      if (out != sentinel) {
        EXPECT_EQ(out, nullptr) << label;
        EXPECT_EQ(outL, 0) << label;
      }
    }
    // Names with a negative length are no names.
    unsigned char *out = nullptr;
    int32_t outL = 0;
    // A negative length in a name position makes the name unknown: 2 for a format, 10 for a hash,
    // 3 for the property name.
    EXPECT_EQ(ssf.Encode("PKCS7", bad, d, 3, &out, &outL), 2);
    EXPECT_EQ(ssf.Digest("PKCS7", 5, 0, d, 3, "SHA1", bad, &out, &outL), 10);
    EXPECT_EQ(ssf.QueryProperties("PROPERTIES", bad, nullptr, 0, &out, &outL), 3);
    EXPECT_EQ(out, nullptr);

    // Record texts: a negative id length is no id; any other negative length is refused.
    const uint32_t ubad = static_cast<uint32_t>(bad);
    SigRcpSsfInformation *r = nullptr;
    // A negative id length counts as no id and gives 52, the same as an empty id.
    EXPECT_EQ(ssf.NEWSigRcpSsfInfo("id", ubad, nullptr, 0, nullptr, 0, nullptr, 0, 28, &r), 52);
    EXPECT_EQ(r, nullptr);
    // A negative length for reserved, profile or password text gives 3. No record comes back.
    EXPECT_EQ(ssf.NEWSigRcpSsfInfo("id", 2, "res", ubad, nullptr, 0, nullptr, 0, 28, &r), 3);
    EXPECT_EQ(ssf.NEWSigRcpSsfInfo("id", 2, nullptr, 0, "prof", ubad, nullptr, 0, 28, &r), 3);
    EXPECT_EQ(ssf.NEWSigRcpSsfInfo("id", 2, nullptr, 0, nullptr, 0, "pw", ubad, 28, &r), 3);
    EXPECT_EQ(r, nullptr);
  }
  if (own_trace()) {
    EXPECT_TRUE(
        contains(trace(), "SsfNEWSigRcpSsfInfo() 1.1 : negative length of strSigRcpPassword"));
  }
}

// Format, hash and cipher failures mark the records as the checks say.
TEST_F(SsfInterface, RejectedFormatsMarkRecords) {
  // One byte of data. None of the calls below get as far as using it.
  const unsigned char data[] = {'x'};
  SigRcpSsfInformationList list = nullptr;
  // Records start at 0, so any result a failure writes is visible.
  SigRcpSsfInformation *a = new_record(ssf, "a", 0);
  SigRcpSsfInformation *b = new_record(ssf, "b", 0);
  ASSERT_EQ(ssf.INSSigRcpSsfInfo(a, &list), 0);
  ASSERT_EQ(ssf.INSSigRcpSsfInfo(b, &list), 0);
  unsigned char *out = nullptr;
  int32_t outL = 0;

  // PKCS7_ANY passes the format check and fails at the signature type: records untouched.
  EXPECT_EQ(ssf.Sign("PKCS7_ANY", 9, "SHA1", 4, 0, 0, data, 1, list, &out, &outL), 2);
  EXPECT_EQ(a->uResult, 0u);
  // An unknown format sets 28 in every record of the list, b as well as a.
  EXPECT_EQ(ssf.Sign("PKCS8", 5, "SHA1", 4, 0, 0, data, 1, list, &out, &outL), 2);
  EXPECT_EQ(a->uResult, 28u);
  EXPECT_EQ(b->uResult, 28u);

  // Reset before each check so each result reflects only the call just made.
  a->uResult = b->uResult = 0;
  // Envelope with an unknown format marks the list's records too; b is checked.
  EXPECT_EQ(ssf.Envelope("PKCS8", 5, "GOST-28147-89", 13, data, 1, nullptr, 0, nullptr, 0, list,
                         &out, &outL),
            2);
  EXPECT_EQ(b->uResult, 28u);
  a->uResult = b->uResult = 0;
  // A cipher name one character short gives 14 and leaves the records at 0.
  EXPECT_EQ(ssf.Envelope("PKCS7", 5, "GOST-28147-8", 12, data, 1, nullptr, 0, nullptr, 0, list,
                         &out, &outL),
            14);
  EXPECT_EQ(b->uResult, 0u);
  // The worker cannot decode the one byte as PKCS#7.
  EXPECT_EQ(ssf.Envelope("PKCS7", 5, "GOST-28147-89", 13, data, 1, nullptr, 0, nullptr, 0, list,
                         &out, &outL),
            12);

  // AddSign with an unknown format marks its single record 28.
  EXPECT_EQ(ssf.AddSign("X", 1, "SHA1", 4, 0, data, 1, nullptr, 0, a, &out, &outL), 2);
  EXPECT_EQ(a->uResult, 28u);
  a->uResult = 0;
  // An unknown hash name gives 10 without touching the record.
  EXPECT_EQ(ssf.AddSign("PKCS7", 5, "SHA-1", 5, 0, data, 1, nullptr, 0, a, &out, &outL), 10);
  // BASE64 gives 2 but also leaves the record untouched; the check below covers both calls.
  EXPECT_EQ(ssf.AddSign("BASE64", 6, "SHA1", 4, 0, data, 1, nullptr, 0, a, &out, &outL), 2);
  EXPECT_EQ(a->uResult, 0u);
  // The worker reads the one byte as signedData and refuses it.
  EXPECT_EQ(ssf.AddSign("PKCS7_CADES", 11, "SHA1", 4, 0, data, 1, nullptr, 0, a, &out, &outL), 2);

  // Develope with an unknown format marks its record 28.
  EXPECT_EQ(ssf.Develope("X", 1, data, 1, b, &out, &outL), 2);
  EXPECT_EQ(b->uResult, 28u);
  // The worker finds no usable credentials in the record.
  EXPECT_EQ(ssf.Develope("PKCS7", 5, data, 1, b, &out, &outL), 9);
  EXPECT_EQ(out, nullptr);
  // Freeing the list also frees a and b.
  EXPECT_EQ(ssf.DELSigRcpSsfInfoList(&list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(SsfInterface, RecordsCopyTheirTexts) {
  char id[] = "0123456789abcdef";
  SigRcpSsfInformation *r = nullptr;
  // Only the given lengths are copied; a profile pointer with length 0 stores nothing.
  ASSERT_EQ(ssf.NEWSigRcpSsfInfo(id, 4, "resXX", 3, "prof", 0, "secret", 6, 28, &r), 0);
  ASSERT_NE(r, nullptr);
  // Changing the caller's buffer after the call does not change the stored id.
  id[0] = 'Z';  // the record holds its own copy
  // STREQ succeeds only because each stored copy is NUL-terminated after its counted bytes.
  EXPECT_STREQ(r->strSigRcpId, "0123");
  EXPECT_EQ(r->strSigRcpIdL, 4u);
  EXPECT_STREQ(r->strSigRcpReserved, "res");
  EXPECT_EQ(r->strSigRcpReservedL, 3u);
  EXPECT_EQ(r->strSigRcpProfile, nullptr);
  EXPECT_EQ(r->strSigRcpProfileL, 0u);
  EXPECT_STREQ(r->strSigRcpPassword, "secret");
  EXPECT_EQ(r->strSigRcpPasswordL, 6u);
  EXPECT_EQ(r->uResult, 28u);
  // Deleting a record clears the caller's pointer.
  EXPECT_EQ(ssf.DELSigRcpSsfInfo(&r), 0);
  EXPECT_EQ(r, nullptr);

  // No id: 52, a null record, and the release of the missing record is traced too.
  SigRcpSsfInformation *none = reinterpret_cast<SigRcpSsfInformation *>(&id);
  // none starts out non-null. Ending up null shows that a failed create writes null to the output.
  EXPECT_EQ(ssf.NEWSigRcpSsfInfo(id, 0, nullptr, 0, nullptr, 0, nullptr, 0, 28, &none), 52);
  EXPECT_EQ(none, nullptr);
  // A null id gives 52 whatever its length.
  EXPECT_EQ(ssf.NEWSigRcpSsfInfo(nullptr, 5, nullptr, 0, nullptr, 0, nullptr, 0, 28, &none), 52);
  if (own_trace()) {
    EXPECT_TRUE(contains(trace(), "SsfNEWSigRcpSsfInfo() 1 : strSigRcpId = "));
    EXPECT_TRUE(contains(trace(), "SsfDELSigRcpSsfInfo() 2 : *ptrSigRcpSsfInfo == NULL"));
    // Debug mode dumps the id bytes.
    EXPECT_TRUE(contains(trace(), "strSigRcpId: size=4: 30 31 32 33"));
  }

  // A null pointer to a record pointer, and a pointer to a null record, both give 53. So does
  // inserting into a null list pointer.
  EXPECT_EQ(ssf.DELSigRcpSsfInfo(nullptr), 53);
  EXPECT_EQ(ssf.DELSigRcpSsfInfo(&none), 53);
  EXPECT_EQ(ssf.INSSigRcpSsfInfo(nullptr, nullptr), 53);
  unsigned char *buf = nullptr;
  // With a null buffer, the length is still cleared and the call gives 0.
  int32_t bufL = 12;
  EXPECT_EQ(ssf.DELSsfOctetstring(&buf, &bufL), 0);
  EXPECT_EQ(bufL, 0);
}

TEST_F(SsfInterface, ListsKeepInsertionOrderAndFreeEverything) {
  SigRcpSsfInformationList list = nullptr;
  // 54 is for a null pointer to the list. An empty list frees to 0.
  EXPECT_EQ(ssf.DELSigRcpSsfInfoList(nullptr), 54);
  EXPECT_EQ(ssf.DELSigRcpSsfInfoList(&list), 0);  // empty list

  const char *ids[] = {"first", "second", "third"};
  // Each insert adds at the tail, so the walk below meets the ids in the order they went in.
  for (const char *id : ids) ASSERT_EQ(ssf.INSSigRcpSsfInfo(new_record(ssf, id), &list), 0);
  int i = 0;
  for (auto *e = list; e != nullptr; e = e->next, ++i)
    EXPECT_STREQ(e->ptrSigRcp->strSigRcpId, ids[i]);
  EXPECT_EQ(i, 3);

  // An element without a record gives -1, yet every element and every record is freed and the
  // caller's pointer is cleared (the leak check of the ASan build sees the rest).
  SigRcpSsfInformation *held = list->next->ptrSigRcp;
  // Takes the record out of the middle element while keeping it to free separately.
  list->next->ptrSigRcp = nullptr;
  // The call returns -1 for the element with no record, yet goes on freeing the others and still
  // clears the list pointer.
  EXPECT_EQ(ssf.DELSigRcpSsfInfoList(&list), -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(ssf.DELSigRcpSsfInfo(&held), 0);  // the record the test took out of the list
  // The same when the record-less element comes first or last.
  for (int hole : {0, 2}) {
    // The list is rebuilt for each hole: the head when hole is 0, the tail when it is 2.
    for (const char *id : ids) ASSERT_EQ(ssf.INSSigRcpSsfInfo(new_record(ssf, id), &list), 0);
    SigRcpSsfInformationListElement *e = list;
    // Walks hole steps from the head to reach the element to empty.
    for (int k = 0; k < hole; ++k) e = e->next;
    held = e->ptrSigRcp;
    e->ptrSigRcp = nullptr;
    EXPECT_EQ(ssf.DELSigRcpSsfInfoList(&list), -1) << hole;
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ssf.DELSigRcpSsfInfo(&held), 0);
  }
  if (own_trace()) {
    EXPECT_TRUE(contains(trace(), "######################## !cur->ptrSigRcp ############"));
  }
}

TEST_F(SsfInterface, RecordPasswordNeverReachesTheTrace) {
  // Debug mode is on: the start line, the id dump and the release lines are all written.
  const std::string password = "Pa55-w0rd-7a1c";
  // The id is expected in the dump, so the trace file is shown to be in use.
  const std::string id = "signer-id";
  SigRcpSsfInformation *r = nullptr;
  ASSERT_EQ(ssf.NEWSigRcpSsfInfo(id.data(), id.size(), nullptr, 0, "profile", 7, password.data(),
                                 password.size(), 28, &r),
            0);
  SigRcpSsfInformationList list = nullptr;
  ASSERT_EQ(ssf.INSSigRcpSsfInfo(r, &list), 0);
  // Creating, inserting and deleting the record runs every trace line that could show its fields.
  EXPECT_EQ(ssf.DELSigRcpSsfInfoList(&list), 0);
  const std::string t = trace();
  // The checks below only mean something if this process wrote the trace here.
  if (t.empty()) GTEST_SKIP() << "another test of this process chose the trace file";
  EXPECT_TRUE(contains(t, "strSigRcpId: size=9:"));
  // Each byte as " %02x", the form of the id dump. "Pa55" gives " 50 61 35 35".
  std::string hex;  // the password as a hex dump would show it
  for (unsigned char c : password) {
    char b[4];
    snprintf(b, sizeof b, " %02x", c);
    hex += b;
  }
  EXPECT_FALSE(contains(t, password));
  // Twelve characters are the first four bytes in dump form, enough to catch a password dumped the
  // way the id is.
  EXPECT_FALSE(contains(t, hex.substr(0, 12)));
}

}  // namespace
