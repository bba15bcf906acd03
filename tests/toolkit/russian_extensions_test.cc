// The Russian qualified-certificate extensions: conversion tables for each method, and
// certificates carrying all four extensions made by openssl and by certtool, read and printed
// through our toolkit, with the values our methods write equal to the independently encoded DER.
#include "toolkit/russian_extensions.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/owner.h"
#include "tests/toolkit/toolkit_fixture.h"
#include "toolkit/toolkit.h"

namespace {

using vorn_test::RunCommand;
using vorn_test::TempDir;

// Hex writes each byte as two lower-case hex digits, high nibble first, so a byte of 0x2a becomes
// "2a" and a count of zero gives "". The format matches the joined `xxd -p` output that GenconfDer
// returns, so DER from the two encoders can be compared as plain strings.
std::string Hex(const unsigned char *p, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// With no_name set to 1, OBJ_txt2obj accepts only dotted numeric text, so callers must pass OIDs
// and not names. NID_undef comes back when the text does not parse or when the OID has no
// registered NID.
int Nid(const char *oid) {
  vorn::UniquePtr<ASN1_OBJECT> obj(OBJ_txt2obj(oid, 1));
  return obj ? OBJ_obj2nid(obj.get()) : NID_undef;
}

// The DER that `openssl asn1parse -genconf` makes of a generator description: an encoder that
// shares nothing with ours.
std::string GenconfDer(const TempDir &dir, const std::string &conf) {
  // Every call writes over gen.cnf and gen.der in the same directory. The result is therefore
  // returned as a string, and several calls can share one TempDir only because each caller keeps
  // the string it gets back.
  dir.Write("gen.cnf", conf);
  int status = 0;
  RunCommand("openssl asn1parse -genconf " + dir.file("gen.cnf") + " -noout -out " +
                 dir.file("gen.der") + " 2>&1",
             &status);
  // The generator text goes with a failure so a malformed description can be seen. The caller's
  // comparison of the returned hex then fails as well.
  EXPECT_EQ(status, 0) << conf;
  // xxd -p breaks its output into lines, and tr joins them so the text matches the single string
  // from Hex.
  return RunCommand("xxd -p " + dir.file("gen.der") + " | tr -d '\\n'", &status);
}

// Builds an extension from configuration text through the toolkit's method table, returning the
// DER of its value ("" when the toolkit refuses it).
std::string ConfDer(const char *name, const char *value) {
  // Methods that read raw text want a configuration database, even an empty one.
  vorn::UniquePtr<CONF> conf(NCONF_new(nullptr));
  X509V3_CTX ctx;
  // No issuer, subject, request or CRL is set and the flags are zero, so any method that needs a
  // certificate context has none to use.
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  // The extension name is looked up in the method table, and the value text is parsed by that
  // method's own conversion.
  X509_EXTENSION *ext = X509V3_EXT_nconf(conf.get(), &ctx, name, value);
  if (ext == nullptr) return "";
  // Only the value octets are encoded. The OID and the critical flag are left out, so the result
  // compares directly with GenconfDer.
  const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(ext);
  std::string der = Hex(ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
  X509_EXTENSION_free(ext);
  return der;
}

// Entries keep the order given, and repeated names stay separate entries, which the repeated-name
// cases depend on. The caller owns the stack and frees it with sk_CONF_VALUE_pop_free and
// X509V3_conf_free.
STACK_OF(CONF_VALUE) *Values(const std::vector<std::pair<std::string, std::string>> &pairs) {
  STACK_OF(CONF_VALUE) *values = sk_CONF_VALUE_new_null();
  for (const auto &[name, value] : pairs) X509V3_add_value(name.c_str(), value.c_str(), &values);
  return values;
}

// Texts takes ownership of the stack and frees it. Each entry is expected to carry only a value
// with no name, and a null value reads as "". A null stack yields an empty vector, because
// sk_CONF_VALUE_num returns -1 for null and pop_free accepts null.
std::vector<std::string> Texts(STACK_OF(CONF_VALUE) *values) {
  std::vector<std::string> out;
  for (int i = 0; i < sk_CONF_VALUE_num(values); ++i) {
    const CONF_VALUE *v = sk_CONF_VALUE_value(values, i);
    EXPECT_EQ(v->name, nullptr);
    out.emplace_back(v->value ? v->value : "");
  }
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  return out;
}

class RussianExtensions : public ::testing::Test {
 protected:
  // The toolkit is started once, before any test in the suite runs.
  static void SetUpTestSuite() { vorn_test::StartToolkit(); }
  // The thread's error queue is emptied so that the ERR_peek checks in a test see only errors from
  // that test's own calls.
  void SetUp() override { ERR_clear_error(); }
};

TEST_F(RussianExtensions, MethodsFoundForEveryExtension) {
  // Registration must report 1, and afterwards each of the four OIDs must resolve to a method.
  EXPECT_EQ(vey_add_russian_extensions(), 1);
  for (const char *oid :
       {"1.2.840.113549.1.9.15", "1.2.643.100.111", "1.2.643.100.112", "1.2.643.100.114"})
    EXPECT_NE(X509V3_EXT_get_nid(Nid(oid)), nullptr) << oid;
}

// issuerSignTool from name=value pairs: each name has its slot, so any order gives the same
// DER; repeated, missing, misspelt names and empty values are refused with their reasons.
TEST_F(RussianExtensions, IssuerSignToolConversionTable) {
  TempDir dir;
  // The expected DER is a SEQUENCE of four UTF8Strings in slot order: signTool, cATool,
  // signToolCert, cAToolCert. Every successful case must produce exactly this, whatever order its
  // names come in.
  const std::string canonical = GenconfDer(
      dir, "asn1=SEQUENCE:s\n[s]\na=UTF8:Tool A\nb=UTF8:CA B\nc=UTF8:Cert C\nd=UTF8:Cert D\n");
  ASSERT_FALSE(canonical.empty());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::string a = "Tool A", b = "CA B", c = "Cert C", d = "Cert D";
  struct Case {
    const char *what;
    Pairs values;
    // lib and reason identify the last error expected on the queue. A lib of zero marks a case
    // that must convert.
    int lib;  // 0 when the conversion succeeds
    int reason;
  };
  const int vey = vey_ERR_lib();
  // Both repeated-name cases fail on the count and not on the name, even the one with four values.
  // Misspelt and unknown names fail in the X509V3 library, while count and empty-value errors come
  // from the toolkit's own library.
  const Case cases[] = {
      {"in order", {{"signTool", a}, {"cATool", b}, {"signToolCert", c}, {"cAToolCert", d}}, 0, 0},
      {"reversed", {{"cAToolCert", d}, {"signToolCert", c}, {"cATool", b}, {"signTool", a}}, 0, 0},
      {"shuffled", {{"signToolCert", c}, {"signTool", a}, {"cAToolCert", d}, {"cATool", b}}, 0, 0},
      {"three names",
       {{"signTool", a}, {"cATool", b}, {"signToolCert", c}},
       vey,
       VEY_R_INVALID_STRINGS_NUMBER},
      {"repeated name, one missing",
       {{"signTool", a}, {"signTool", b}, {"signToolCert", c}, {"cAToolCert", d}},
       vey,
       VEY_R_INVALID_STRINGS_NUMBER},
      {"repeated name, five values",
       {{"signTool", a}, {"cATool", b}, {"signToolCert", c}, {"cAToolCert", d}, {"cATool", b}},
       vey,
       VEY_R_INVALID_STRINGS_NUMBER},
      {"no values", {}, vey, VEY_R_INVALID_STRINGS_NUMBER},
      {"lower-case t",
       {{"signtool", a}, {"cATool", b}, {"signToolCert", c}, {"cAToolCert", d}},
       ERR_LIB_X509V3,
       X509V3_R_INVALID_NAME},
      {"unknown name",
       {{"signTool", a}, {"cATool", b}, {"signToolCert", c}, {"tool", d}},
       ERR_LIB_X509V3,
       X509V3_R_INVALID_NAME},
      {"empty value",
       {{"signTool", a}, {"cATool", ""}, {"signToolCert", c}, {"cAToolCert", d}},
       vey,
       VEY_R_EMPTY_VALUE},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The queue is cleared for each case so that ERR_peek_last_error reads this case's error and
    // not one left by an earlier case.
    ERR_clear_error();
    STACK_OF(CONF_VALUE) *values = Values(k.values);
    SIGN_TOOL_DESCR *descr = v2i_SIGN_TOOL_DESCR(nullptr, nullptr, values);
    // The input stack is freed before the descriptor is encoded or printed, so the descriptor has
    // to hold its own copies of the strings.
    sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
    if (k.lib == 0) {
      ASSERT_NE(descr, nullptr);
      unsigned char *der = nullptr;
      int len = i2d_SIGN_TOOL_DESCR(descr, &der);
      EXPECT_EQ(Hex(der, len), canonical);
      OPENSSL_free(der);
      // i2v prints the four strings in fixed slot order, a b c d, even for the reversed and
      // shuffled inputs.
      EXPECT_EQ(Texts(i2v_SIGN_TOOL_DESCR(nullptr, descr, nullptr)),
                (std::vector<std::string>{a, b, c, d}));
      SIGN_TOOL_DESCR_free(descr);
      continue;
    }
    EXPECT_EQ(descr, nullptr);
    // The most recent error is read without being removed.
    unsigned long err = ERR_peek_last_error();
    EXPECT_EQ(ERR_GET_LIB(err), k.lib);
    EXPECT_EQ(ERR_GET_REASON(err), k.reason);
  }
}

TEST_F(RussianExtensions, IssuerSignToolErrorNamesItsPlace) {
  // "signtool" differs from the valid name only by case, and that alone is enough to be refused as
  // an invalid name.
  STACK_OF(CONF_VALUE) *values = Values({{"signtool", "x"}});
  EXPECT_EQ(v2i_SIGN_TOOL_DESCR(nullptr, nullptr, values), nullptr);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  const char *data = nullptr;
  const char *func = nullptr;
  int flags = 0;
  // ERR_peek_last_error_all also returns the function name and the data string attached to the
  // error. The section part of the data is empty because the values built here have no section.
  ERR_peek_last_error_all(nullptr, nullptr, &func, &data, &flags);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "section:,name:signtool,value:x");
  EXPECT_STREQ(func, "V2I_SIGN_TOOL_DESCR");
}

TEST_F(RussianExtensions, IdentificationKindTable) {
  const std::pair<const char *, int> known[] = {
      {"personal", 0}, {"remote_cert", 1}, {"remote_passport", 2}, {"remote_system", 3}};
  for (const auto &[name, value] : known) {
    // The four known names map to the integers 0 to 3 in the order listed.
    ASN1_INTEGER *kind = r2i_idkind(nullptr, nullptr, name);
    ASSERT_NE(kind, nullptr) << name;
    EXPECT_EQ(ASN1_INTEGER_get(kind), value);
    vorn::UniquePtr<BIO> out(BIO_new(BIO_s_mem()));
    // With indent 10, the name is printed right-aligned in 20 characters. For example, "personal"
    // has 8 characters, so it follows 12 spaces.
    EXPECT_EQ(i2r_idkind(nullptr, kind, out.get(), 10), 1);
    char *text = nullptr;
    long n = BIO_get_mem_data(out.get(), &text);
    std::string printed(text, static_cast<size_t>(n));
    EXPECT_EQ(printed, std::string(20 - std::string(name).size(), ' ') + name);
    ASN1_INTEGER_free(kind);
  }
  // Matching is exact and case-sensitive: a prefix, a capital letter, the empty string, a digit
  // and a trailing space are each refused. A refusal leaves the error queue empty.
  for (const char *text : {"remote", "Personal", "", "0", "remote_passport "}) {
    ERR_clear_error();
    EXPECT_EQ(r2i_idkind(nullptr, nullptr, text), nullptr) << text;
    EXPECT_EQ(ERR_peek_error(), 0u) << text;
  }
  // Values outside 0 to 3, negatives included, still print successfully, as <Unknown:n>; for
  // example, 4 prints as "<Unknown:4>".
  for (long value : {4L, 7L, -1L}) {
    ASN1_INTEGER *kind = ASN1_INTEGER_new();
    ASN1_INTEGER_set(kind, value);
    vorn::UniquePtr<BIO> out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(i2r_idkind(nullptr, kind, out.get(), 0), 1);
    char *text = nullptr;
    long n = BIO_get_mem_data(out.get(), &text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "<Unknown:" + std::to_string(value) + ">");
    ASN1_INTEGER_free(kind);
  }
  // Through the toolkit's table by name: an INTEGER, and nothing for an unknown kind.
  EXPECT_EQ(ConfDer("identificationKind", "remote_passport"), "020102");
  EXPECT_EQ(ConfDer("identificationKind", "remote"), "");
}

TEST_F(RussianExtensions, SmimeCapabilitiesTable) {
  TempDir dir;
  // An algorithm can be given by short name, long name or dotted OID. Each one becomes an
  // AlgorithmIdentifier holding only the OID, as the generator SEQUENCEs below show.
  STACK_OF(CONF_VALUE) *values =
      Values({{"gost89", ""}, {"GOST R 34.11-2012 with 256 bit hash", ""}, {"1.2.3.4.5", ""}});
  X509_ALGORS *caps = v2i_SMIME_CAPS(nullptr, nullptr, values);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  ASSERT_NE(caps, nullptr);
  unsigned char *der = nullptr;
  int len = i2d_X509_ALGORS(caps, &der);
  EXPECT_EQ(Hex(der, len),
            GenconfDer(dir,
                       "asn1=SEQUENCE:caps\n[caps]\na=SEQUENCE:a\nb=SEQUENCE:b\nc=SEQUENCE:c\n"
                       "[a]\no=OID:1.2.643.2.2.21\n[b]\no=OID:1.2.643.7.1.1.2.2\n"
                       "[c]\no=OID:1.2.3.4.5\n"));
  OPENSSL_free(der);
  // Each capability prints as its long name followed by the dotted OID in parentheses. An OID with
  // no name prints the number twice.
  EXPECT_EQ(Texts(i2v_SMIME_CAPS(nullptr, caps, nullptr)),
            (std::vector<std::string>{"GOST 28147-89 (1.2.643.2.2.21)",
                                      "GOST R 34.11-2012 with 256 bit hash (1.2.643.7.1.1.2.2)",
                                      "1.2.3.4.5 (1.2.3.4.5)"}));
  sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);

  // A single unknown name makes the whole conversion fail with an X509V3 error, even though a
  // valid name comes before it.
  values = Values({{"gost89", ""}, {"no-such-algorithm", ""}});
  EXPECT_EQ(v2i_SMIME_CAPS(nullptr, nullptr, values), nullptr);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_X509V3);
  // A null capability list prints as no entries at all.
  EXPECT_EQ(Texts(i2v_SMIME_CAPS(nullptr, nullptr, nullptr)), std::vector<std::string>{});
}

TEST_F(RussianExtensions, CopyStrAndUtf8Text) {
  // copy_str returns null for a null source or a zero length.
  EXPECT_EQ(copy_str(nullptr, 3), nullptr);
  EXPECT_EQ(copy_str(reinterpret_cast<const unsigned char *>("abc"), 0), nullptr);
  // With n of 2, the copy holds the first two bytes plus a NUL, and it must be released with
  // OPENSSL_free.
  char *s = copy_str(reinterpret_cast<const unsigned char *>("abc"), 2);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "ab");
  OPENSSL_free(s);
  // An empty subjectSignTool value has no text.
  ASN1_UTF8STRING *empty = ASN1_UTF8STRING_new();
  const X509V3_EXT_METHOD *method = X509V3_EXT_get_nid(Nid("1.2.643.100.111"));
  ASSERT_NE(method, nullptr);
  // The method is fetched through the table, so the i2s tested here is the one registered for
  // subjectSignTool.
  EXPECT_EQ(method->i2s(method, empty), nullptr);
  ASN1_UTF8STRING_free(empty);
  ERR_clear_error();
}

TEST_F(RussianExtensions, RevisionText) {
  // The exact text is compared, so any change to the built-in revision string has to be made here
  // too.
  EXPECT_STREQ(get_veyssl_svn_info(),
               "Revision number: 1307 Repository URL: veyssl/branches/1.0.2h");
}

// The four extension values as an encoder independent of ours writes them.
struct ExtensionDer {
  // Dotted OID, passed to Nid and to certtool's add_extension.
  const char *oid;
  // Generator description passed to GenconfDer.
  const char *genconf;
};
// The order of entries matters: the ders vector below is filled in this order, and indices 0 to 3
// are then used by position.
constexpr ExtensionDer kExtensions[] = {
    {"1.2.643.100.111", "asn1=UTF8:Signature tool 2.0\n"},
    {"1.2.643.100.112",
     "asn1=SEQUENCE:s\n[s]\na=UTF8:Tool A\nb=UTF8:CA B\nc=UTF8:Cert C\nd=UTF8:Cert D\n"},
    {"1.2.643.100.114", "asn1=INTEGER:1\n"},
    {"1.2.840.113549.1.9.15",
     "asn1=SEQUENCE:caps\n[caps]\na=SEQUENCE:a\nb=SEQUENCE:b\n[a]\no=OID:1.2.643.2.2.21\n"
     "[b]\no=OID:1.2.643.7.1.1.2.2\n"},
};

// Certificates carrying the four extensions, made with the openssl command (names where it
// knows them) and with certtool (identifier and DER for each), read and printed by our toolkit.
TEST_F(RussianExtensions, CertificatesFromOpensslAndCerttool) {
  TempDir dir;
  int status = 0;
  std::vector<std::string> ders;
  // Every description goes through the same TempDir one after another, and each DER is kept in
  // ders before the next call overwrites the files.
  for (const ExtensionDer &e : kExtensions) ders.push_back(GenconfDer(dir, e.genconf));

  // The values our methods write from configuration text, by extension name.
  // issuerSignTool through our conversion: the toolkit's table holds stock 3.0's method, which
  // the openssl command below uses, and which leaks its four initial strings on every call.
  STACK_OF(CONF_VALUE) *values =
      X509V3_parse_list("cATool:CA B,signTool:Tool A,cAToolCert:Cert D,signToolCert:Cert C");
  SIGN_TOOL_DESCR *descr = v2i_SIGN_TOOL_DESCR(nullptr, nullptr, values);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  ASSERT_NE(descr, nullptr);
  unsigned char *der = nullptr;
  int len = i2d_SIGN_TOOL_DESCR(descr, &der);
  EXPECT_EQ(Hex(der, len), ders[1]);
  OPENSSL_free(der);
  SIGN_TOOL_DESCR_free(descr);
  // Each of these is built by extension name through the toolkit's table and must match the
  // generator's DER exactly. The short name md_gost12_256 resolves to the 256-bit hash OID.
  EXPECT_EQ(ConfDer("subjectSignTool", "Signature tool 2.0"), ders[0]);
  EXPECT_EQ(ConfDer("identificationKind", "remote_cert"), ders[2]);
  EXPECT_EQ(ConfDer("SMIME-CAPS", "gost89,md_gost12_256"), ders[3]);

  // openssl: names for the extensions it knows (its own methods for the two sign tools, whose
  // encoding must be ours), identifier and DER for the others.
  dir.Write("ext.cnf",
            "[req]\ndistinguished_name = dn\n[dn]\n[ext]\nsubjectSignTool = "
            "ASN1:UTF8String:Signature tool 2.0\n"
            "issuerSignTool = signTool:Tool A,cATool:CA B,signToolCert:Cert C,"
            "cAToolCert:Cert D\n"
            "1.2.643.100.114 = DER:" +
                ders[2] +
                "\n"
                "1.2.840.113549.1.9.15 = DER:" +
                ders[3] + "\n");
  // The P-256 key only signs the certificate; the extension values do not depend on it.
  RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                 dir.file("k1.pem") + " -out " + dir.file("openssl.pem") +
                 " -subj /CN=ext -days 2 -config " + dir.file("ext.cnf") + " -extensions ext 2>&1",
             &status);
  ASSERT_EQ(status, 0);

  // certtool: every extension by identifier and DER value.
  std::string tmpl = "cn = \"ext\"\nserial = 7\nexpiration_days = 2\n";
  // kExtensions and ders share their index, so each add_extension pairs an OID with its own value.
  for (size_t i = 0; i < ders.size(); ++i)
    tmpl += std::string("add_extension = \"") + kExtensions[i].oid + " 0x" + ders[i] + "\"\n";
  dir.Write("cert.tmpl", tmpl);
  // A GOST 2012 256-bit key is made first. Because the commands are joined with &&, the one status
  // reflects both of them.
  RunCommand("certtool --generate-privkey --key-type=gost12-256 --outfile " + dir.file("k2.pem") +
                 " >/dev/null 2>&1 && certtool --generate-self-signed --load-privkey " +
                 dir.file("k2.pem") + " --template " + dir.file("cert.tmpl") + " --outfile " +
                 dir.file("certtool.pem") + " >/dev/null 2>&1",
             &status);
  ASSERT_EQ(status, 0);

  for (const char *file : {"openssl.pem", "certtool.pem"}) {
    SCOPED_TRACE(file);
    vorn::UniquePtr<BIO> in(BIO_new_file(dir.file(file).c_str(), "r"));
    vorn::UniquePtr<X509> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(cert, nullptr);
    for (size_t i = 0; i < ders.size(); ++i) {
      // The search starts at -1, which finds the first extension with this NID.
      int at = X509_get_ext_by_NID(cert.get(), Nid(kExtensions[i].oid), -1);
      ASSERT_GE(at, 0) << kExtensions[i].oid;
      X509_EXTENSION *ext = X509_get_ext(cert.get(), at);
      const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(ext);
      // The value bytes must be identical whether openssl or certtool wrote them.
      EXPECT_EQ(Hex(ASN1_STRING_get0_data(data), ASN1_STRING_length(data)), ders[i]);
      // The decoded value is freed through the method's ASN1 item because X509V3_EXT_d2i returns
      // it with that item's type.
      void *decoded = X509V3_EXT_d2i(ext);
      EXPECT_NE(decoded, nullptr) << kExtensions[i].oid;
      const X509V3_EXT_METHOD *method = X509V3_EXT_get(ext);
      ASSERT_NE(method, nullptr);
      ASN1_item_free(static_cast<ASN1_VALUE *>(decoded), ASN1_ITEM_ptr(method->it));
    }
    vorn::UniquePtr<BIO> out(BIO_new(BIO_s_mem()));
    // Every extension is printed through the registered methods, and the expected lines are then
    // searched for anywhere in the output.
    ASSERT_EQ(X509_print_ex(out.get(), cert.get(), XN_FLAG_COMPAT, 0), 1);
    char *text = nullptr;
    long n = BIO_get_mem_data(out.get(), &text);
    std::string printed(text, static_cast<size_t>(n));
    for (const char *line : {"Signature tool 2.0", "Cert D", "Identification Kind:", "remote_cert",
                             "S/MIME Capabilities:", "GOST 28147-89 (1.2.643.2.2.21)",
                             "GOST R 34.11-2012 with 256 bit hash (1.2.643.7.1.1.2.2)"})
      EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  }
}

}  // namespace
