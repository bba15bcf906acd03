// Certificate ids and names: the rules of a recipient id, recoding between encodings and the
// subject-name text, on the provider's linked-in copy with the encodings it has before start-up
// (server encoding CP1251).
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "ssf/config/trace.h"
#include "ssf/names/names.h"
#include "ssf/ssf.h"
#include "ssf_testing.h"
#include "temp_dir.h"

namespace {

using vorn_test::read_file;

// The trace file of the process, chosen once (the first choice stays for the process).
const std::string &trace_path() {
  static vorn_test::TempDir dir("vorn-names-");
  static const std::string path = [] {
    std::string p = dir.file("trace.log");
    set_log(p.c_str(), "Vorn-SSF", 0);
    return p;
  }();
  return path;
}

class Names : public ::testing::Test {
 protected:
  void SetUp() override { trace_path(); }
};

TEST_F(Names, RecipientIdRules) {
  struct Case {
    std::string id;
    int expected;
  };
  for (const Case &c : std::vector<Case>{{"a1b2 C3", 1},
                                         {"", 1},
                                         {"CN=Ivanov, O=Bank, C=RU", 1},
                                         {"CN=Ivanov, ", 1},
                                         {"CN=Ivanov,O=Bank", 1},
                                         {"XYZQ=Ivanov", -1},
                                         {"CN Ivanov", -1},
                                         {"CN=Ivanov, O Bank", -1},
                                         {std::string("CN=Iv\x01", 6), -1}}) {
    SigRcpSsfInformation rec{};
    rec.strSigRcpId = const_cast<char *>(c.id.data());
    rec.strSigRcpIdL = static_cast<uint32_t>(c.id.size());
    EXPECT_EQ(check_sig_rcp_id(&rec), c.expected) << c.id;
  }
  EXPECT_EQ(is_str_hex("0aF 9", 5), 1);
  EXPECT_EQ(is_str_hex("0aG", 3), 0);
  EXPECT_EQ(xdigit_to_num('F'), 15);
  EXPECT_EQ(xdigit_to_num('g'), -1);
}

TEST_F(Names, RecodingAndSubjectText) {
  char out[64];
  // "Иван" in UTF-8 and in CP1251.
  const std::string utf8 = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd";
  ASSERT_EQ(recode("UTF-8", "CP1251", utf8.data(), static_cast<int>(utf8.size()), out), 4);
  EXPECT_EQ(std::string(out, 4), "\xc8\xe2\xe0\xed");
  EXPECT_EQ(recode("UTF-8", "NO-SUCH-ENCODING", utf8.data(), 8, out), -4);
  EXPECT_EQ(recode("UTF-8", "CP1251", "\xff\xfe", 2, out), -5);
  EXPECT_EQ(recode("UTF-8", "CP1251", nullptr, 2, out), -1);
  char *converted = from_unicode("A\\U0418\\U0432-", 14, "CP1251");
  EXPECT_STREQ(converted, "A\xc8\xe2-");
  OPENSSL_free(converted);
  EXPECT_EQ(vey_x509_get_name_from_X509(nullptr), nullptr);
  // An empty subject prints as the empty text, with the recoding failure traced.
  X509 *empty = X509_new();
  char *name = vey_x509_get_name_from_X509(empty);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "");
  OPENSSL_free(name);
  X509_free(empty);
  EXPECT_TRUE(vorn_test::contains(
      read_file(trace_path()),
      "vey_x509_get_name_from_X509() : failed to recode '' from 'UTF-8' to 'CP1251'"));
}

}  // namespace
