// The name printer: identical to OpenSSL's X509_NAME_print_ex and ASN1_STRING_print_ex for every
// character up to U+00FF that stock escapes or converts, UTF-8 for every other non-ASCII character,
// and the same text as `openssl x509 -nameopt utf8` for Cyrillic subjects.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tests/toolkit/toolkit_fixture.h"
#include "toolkit/toolkit.h"

namespace {

class NamePrintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn_test::StartToolkit(); }
};

struct Printed {
  int rc;
  std::string text;
};

template <typename Print>
Printed Capture(Print print) {
  BIO *bio = BIO_new(BIO_s_mem());
  int rc = print(bio);
  char *data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  Printed out{rc, std::string(data, static_cast<size_t>(len))};
  BIO_free(bio);
  return out;
}

Printed Ours(const X509_NAME *name, int indent, unsigned long flags) {
  return Capture([&](BIO *b) { return vey_X509_NAME_print_ex(b, name, indent, flags); });
}
Printed Stock(const X509_NAME *name, int indent, unsigned long flags) {
  return Capture([&](BIO *b) { return X509_NAME_print_ex(b, name, indent, flags); });
}

// The stock flags whose text ours gives for |flags|: where stock writes a character from U+0080
// to U+00FF as one raw byte (neither escaped nor converted), ours writes its UTF-8 bytes, as stock
// does with ASN1_STRFLGS_UTF8_CONVERT.
unsigned long StockEquivalent(unsigned long flags) {
  if (flags & (ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_UTF8_CONVERT)) return flags;
  return flags | ASN1_STRFLGS_UTF8_CONVERT;
}

void Add(X509_NAME *name, const char *field, int type, const std::string &bytes, int set = 0) {
  ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field, type,
                                       reinterpret_cast<const unsigned char *>(bytes.data()),
                                       static_cast<int>(bytes.size()), -1, set),
            1)
      << field;
}

// UTF-16BE and UCS-4BE forms of code points, for BMPString and UniversalString values.
std::string Bmp(const std::vector<unsigned> &cps) {
  std::string s;
  for (unsigned c : cps) s += {static_cast<char>(c >> 8), static_cast<char>(c & 0xff)};
  return s;
}
std::string Ucs4(const std::vector<unsigned> &cps) {
  std::string s;
  for (unsigned c : cps)
    s += {static_cast<char>(c >> 24), static_cast<char>((c >> 16) & 0xff),
          static_cast<char>((c >> 8) & 0xff), static_cast<char>(c & 0xff)};
  return s;
}

// A name with every escaping case and every string type, all characters at most U+00FF.
X509_NAME *Latin1Name() {
  X509_NAME *name = X509_NAME_new();
  Add(name, "C", V_ASN1_PRINTABLESTRING, "RU");
  Add(name, "O", V_ASN1_UTF8STRING, "Gr\xC3\xBC\xC3\x9F & Co, Ltd+");
  Add(name, "OU", V_ASN1_T61STRING, "caf\xE9 #1");
  Add(name, "OU", V_ASN1_IA5STRING, " lead;<x>", -1);
  Add(name, "L", V_ASN1_BMPSTRING, Bmp({'t', 0xE9, 's', 't', ' '}));
  Add(name, "ST", V_ASN1_UNIVERSALSTRING, Ucs4({'#', 'q', 0xFF}));
  Add(name, "CN", V_ASN1_UTF8STRING, "quote\"back\\slash(*)\x01\x7f");
  Add(name, "1.3.6.1.4.1.55555.9", V_ASN1_UTF8STRING, "unknown field");
  Add(name, "serialNumber", V_ASN1_PRINTABLESTRING, "A");
  return name;
}

// A string of one type, the printer's flags, and the text expected: refused (-1) when empty, else
// returned with its length.
struct PrintCase {
  int type;
  std::string bytes;
  unsigned long flags;
  std::string expected;
};

void ExpectPrinted(std::span<const PrintCase> cases) {
  for (const PrintCase &c : cases) {
    SCOPED_TRACE(c.expected);
    ASN1_STRING *str = ASN1_STRING_type_new(c.type);
    ASN1_STRING_set(str, c.bytes.data(), static_cast<int>(c.bytes.size()));
    Printed ours = Capture([&](BIO *b) { return vey_ASN1_STRING_print_ex(b, str, c.flags); });
    EXPECT_EQ(ours.text, c.expected);
    EXPECT_EQ(ours.rc, c.expected.empty() ? -1 : static_cast<int>(c.expected.size()));
    ASN1_STRING_free(str);
  }
}

TEST_F(NamePrintTest, SameAsStockInUtf8UpToU00FF) {
  const unsigned long flag_sets[] = {
      XN_FLAG_ONELINE,
      XN_FLAG_RFC2253,
      XN_FLAG_MULTILINE,
      XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV,
      XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_FN_LN | XN_FLAG_FN_ALIGN | XN_FLAG_SPC_EQ,
      XN_FLAG_SEP_SPLUS_SPC | XN_FLAG_FN_OID | ASN1_STRFLGS_SHOW_TYPE,
      XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_DUMP_ALL | ASN1_STRFLGS_DUMP_DER,
      XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_DUMP_ALL,
      XN_FLAG_ONELINE | ASN1_STRFLGS_ESC_2254,
      XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_IGNORE_TYPE | ASN1_STRFLGS_ESC_MSB,
      XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB,
      (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_UTF8_CONVERT) | ASN1_STRFLGS_ESC_QUOTE,
      XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_NONE | ASN1_STRFLGS_ESC_QUOTE | ASN1_STRFLGS_ESC_2253,
      XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_LN | XN_FLAG_FN_ALIGN | XN_FLAG_DUMP_UNKNOWN_FIELDS,
      XN_FLAG_COMPAT,
      ASN1_STRFLGS_ESC_CTRL,  // no separator chosen: refused
  };
  X509_NAME *name = Latin1Name();
  for (unsigned long flags : flag_sets) {
    for (int indent : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "flags " << std::hex << flags << " indent " << indent);
      // XN_FLAG_COMPAT (no flag at all) is the toolkit's own older printer, used as it is.
      Printed stock = Stock(name, indent, flags == XN_FLAG_COMPAT ? flags : StockEquivalent(flags));
      Printed ours = Ours(name, indent, flags);
      EXPECT_EQ(ours.text, stock.text);
      EXPECT_EQ(ours.rc, stock.rc);
    }
  }
  X509_NAME_free(name);
}

TEST_F(NamePrintTest, StringPrinterSameAsStockInUtf8UpToU00FF) {
  struct {
    int type;
    std::string bytes;
  } strings[] = {
      {V_ASN1_UTF8STRING, " a,b\"c\\ \xC3\xA9 "},
      {V_ASN1_BMPSTRING, Bmp({'#', 0xFF, ' '})},
      {V_ASN1_OCTET_STRING, "\x01\x02\xff"},
      {V_ASN1_UNIVERSALSTRING, Ucs4({'x'}) + "\x01"},  // bad length: refused
      {V_ASN1_UTF8STRING, "\xC3"},                     // bad UTF-8: refused
      {V_ASN1_IA5STRING, ""},
  };
  const unsigned long flag_sets[] = {
      ASN1_STRFLGS_RFC2253,
      ASN1_STRFLGS_RFC2253 | ASN1_STRFLGS_ESC_QUOTE,
      ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_DUMP_UNKNOWN,
      ASN1_STRFLGS_SHOW_TYPE | ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER,
      0,
  };
  for (const auto &s : strings) {
    ASN1_STRING *str = ASN1_STRING_type_new(s.type);
    ASN1_STRING_set(str, s.bytes.data(), static_cast<int>(s.bytes.size()));
    for (unsigned long flags : flag_sets) {
      SCOPED_TRACE(testing::Message() << "type " << s.type << " flags " << std::hex << flags);
      // A value stock refuses stays refused: stock's UTF-8 conversion would copy the bytes of a
      // malformed UTF8String, ours still decodes them.
      const unsigned long equivalent =
          ASN1_STRING_print_ex(nullptr, str, flags) < 0 ? flags : StockEquivalent(flags);
      Printed stock = Capture([&](BIO *b) { return ASN1_STRING_print_ex(b, str, equivalent); });
      Printed ours = Capture([&](BIO *b) { return vey_ASN1_STRING_print_ex(b, str, flags); });
      EXPECT_EQ(ours.text, stock.text);
      EXPECT_EQ(ours.rc, stock.rc);
      EXPECT_EQ(vey_ASN1_STRING_print_ex(nullptr, str, flags),
                ASN1_STRING_print_ex(nullptr, str, equivalent));
    }
    ASN1_STRING_free(str);
  }
  ERR_clear_error();
}

TEST_F(NamePrintTest, CharactersAboveU00FFAsUtf8) {
  const PrintCase cases[] = {
      {V_ASN1_UTF8STRING, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", 0,
       "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
      {V_ASN1_BMPSTRING, Bmp({0x418, 'x'}), 0, "\xD0\x98x"},
      {V_ASN1_UNIVERSALSTRING, Ucs4({0x1F600}), 0, "\xF0\x9F\x98\x80"},
      {V_ASN1_UTF8STRING, "\xD0\x98", ASN1_STRFLGS_ESC_MSB, "\\D0\\98"},
      {V_ASN1_UTF8STRING, "\xD0\x98", ASN1_STRFLGS_UTF8_CONVERT, "\xD0\x98"},
      // No UTF-8 form: the stock escape stays (stock drops the character with the UTF-8 flag).
      {V_ASN1_BMPSTRING, Bmp({0xD800}), 0, "\\UD800"},
      {V_ASN1_BMPSTRING, Bmp({'a', 0xD800}), ASN1_STRFLGS_UTF8_CONVERT, "a\\UD800"},
      {V_ASN1_UNIVERSALSTRING, Ucs4({0x110000}), 0, "\\W00110000"},
  };
  ExpectPrinted(cases);
}

// Characters from U+0080 to U+00FF, which stock writes as single raw bytes (valid in no encoding
// the text is recoded from), come out as UTF-8 from every string type; escaped as stock when
// ASN1_STRFLGS_ESC_MSB asks for it.
TEST_F(NamePrintTest, CharactersFromU0080ToU00FFAsUtf8) {
  const PrintCase cases[] = {
      {V_ASN1_UTF8STRING, "\xC2\xAB\xD0\xA0\xC2\xBB", 0, "\xC2\xAB\xD0\xA0\xC2\xBB"},
      {V_ASN1_UTF8STRING, "\xC2\xAB\xD0\xA0\xC2\xBB", ASN1_STRFLGS_ESC_2253,
       "\xC2\xAB\xD0\xA0\xC2\xBB"},
      {V_ASN1_T61STRING, "caf\xE9", 0, "caf\xC3\xA9"},
      {V_ASN1_IA5STRING, "\x80\xFF", ASN1_STRFLGS_ESC_CTRL, "\xC2\x80\xC3\xBF"},
      {V_ASN1_BMPSTRING, Bmp({0xAB, 0x420, 0xBB}), 0, "\xC2\xAB\xD0\xA0\xC2\xBB"},
      {V_ASN1_UNIVERSALSTRING, Ucs4({0xDC, 'x'}), 0, "\xC3\x9Cx"},
      // Escaped as stock: the character, or with the UTF-8 flag each byte of its UTF-8 form.
      {V_ASN1_UTF8STRING, "\xC2\xAB", ASN1_STRFLGS_ESC_MSB, "\\AB"},
      {V_ASN1_T61STRING, "\xE9", ASN1_STRFLGS_ESC_MSB, "\\E9"},
      {V_ASN1_T61STRING, "\xE9", ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_UTF8_CONVERT, "\\C3\\A9"},
      // A malformed UTF8String is refused, not copied.
      {V_ASN1_UTF8STRING, "\xAB", 0, ""},
  };
  ExpectPrinted(cases);
  // In a name, with the flags of the subject-name text.
  X509_NAME *name = X509_NAME_new();
  Add(name, "O", MBSTRING_UTF8, "ООО «Ромашка»");
  Add(name, "CN", V_ASN1_T61STRING, "Jos\xE9");
  EXPECT_EQ(Ours(name, 0, XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV).text,
            "CN=Jos\xC3\xA9, O=ООО «Ромашка»");
  X509_NAME_free(name);
  ERR_clear_error();
}

// A certificate with a Cyrillic subject, written as PEM into |path|.
void WriteCyrillicCertificate(const std::string &path, X509_NAME **subject) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509 *cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME *name = X509_get_subject_name(cert);
  Add(name, "C", MBSTRING_UTF8, "RU");
  Add(name, "O", MBSTRING_UTF8, "ООО \"Ромашка\", филиал №2");
  Add(name, "OU", V_ASN1_BMPSTRING, Bmp({0x41E, 0x442, 0x434, 0x435, 0x43B}));
  Add(name, "INN", MBSTRING_UTF8, "007701234567");
  Add(name, "SNILS", MBSTRING_UTF8, "12345678901");
  Add(name, "CN", MBSTRING_UTF8, "Иванов Иван Иванович");
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  BIO *bio = BIO_new_file(path.c_str(), "w");
  PEM_write_bio_X509(bio, cert);
  BIO_free(bio);
  *subject = X509_NAME_dup(name);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST_F(NamePrintTest, CyrillicSubjectMatchesOpensslUtf8Output) {
  vorn_test::TempDir dir;
  X509_NAME *subject = nullptr;
  WriteCyrillicCertificate(dir.file("cert.pem"), &subject);
  ASSERT_NE(subject, nullptr);

  const unsigned long flags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV;
  Printed ours = Ours(subject, 0, flags);
  EXPECT_EQ(ours.text,
            "CN=Иванов Иван Иванович, SNILS=12345678901, INN=007701234567, OU=Отдел, "
            "O=ООО \"Ромашка\", филиал №2, C=RU");
  EXPECT_EQ(ours.rc, static_cast<int>(ours.text.size()));

  int status = 0;
  std::string peer =
      vorn_test::RunCommand("openssl x509 -in " + dir.file("cert.pem") +
                                " -noout -subject -nameopt sep_comma_plus_space,dn_rev,utf8",
                            &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(peer, "subject=" + ours.text + "\n");

  // Stock 3.0 escapes the same characters without the UTF-8 flag.
  EXPECT_NE(Stock(subject, 0, flags).text.find("\\U0418"), std::string::npos);
  X509_NAME_free(subject);
}

TEST_F(NamePrintTest, NullArguments) {
  EXPECT_EQ(vey_X509_NAME_print_ex(nullptr, nullptr, 0, XN_FLAG_ONELINE), -1);
  EXPECT_EQ(vey_ASN1_STRING_print_ex(nullptr, nullptr, 0), -1);
}

}  // namespace
