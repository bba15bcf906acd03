// The GOST objects in the toolkit's object table: found by identifier, short name and long name;
// the Russian name-attribute rules; and the GOST rows stock OpenSSL 3.0 already carries
// (signature algorithms, PBE pseudo-random functions, TLS suites).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tests/toolkit/toolkit_fixture.h"
#include "toolkit/toolkit.h"

namespace {

// How an object of the table sits in the toolkit:
//  kSame:  identifier, short name and long name all find one object, which carries the identifier;
//  kNamed: the identifier finds an object with the table's names; stock OpenSSL also has an
//          object of that short name without identifier, which the name may find instead;
//  kTaken: stock OpenSSL holds the identifier under another short name and the short name for an
//          object without identifier; both are found, as two objects.
enum Kind { kSame, kNamed, kTaken };

// One table entry: the short name, the long name, the dotted identifier, and the Kind that says
// which lookups must land on which object.
struct Row {
  const char *sn;
  const char *ln;
  // Null for an object that has no identifier. The kSame check then expects OidOf to give an empty
  // string, and by_oid is left as NID_undef.
  const char *oid;
  // Chooses which branch of EveryObjectResolvesByIdentifierAndNames checks this row. Rows of kind
  // kNamed or kTaken all carry an identifier, which those branches need.
  Kind kind;
};

// Each row is checked on its own, so the order of rows does not matter. The count is pinned to 72
// by the first expectation of EveryObjectResolvesByIdentifierAndNames, so adding or removing a row
// means changing that number as well.
const Row kRows[] = {
    {"id-tc26", "id-tc26", "1.2.643.7.1", kSame},
    {"gost89-cnt-12", "gost89-cnt-12", nullptr, kSame},
    {"gost89-cbc", "gost89-cbc", nullptr, kSame},
    {"gost89-ecb", "gost89-ecb", nullptr, kSame},
    {"gost89-ctr", "gost89-ctr", nullptr, kSame},
    {"gost-mac-12", "gost-mac-12", nullptr, kSame},
    {"id-tc26-algorithms", "id-tc26-algorithms", "1.2.643.7.1.1", kSame},
    {"id-tc26-sign", "id-tc26-sign", "1.2.643.7.1.1.1", kSame},
    {"gost2012_256", "GOST R 34.10-2012 with 256 bit modulus", "1.2.643.7.1.1.1.1", kSame},
    {"gost2012_512", "GOST R 34.10-2012 with 512 bit modulus", "1.2.643.7.1.1.1.2", kSame},
    {"id-tc26-digest", "id-tc26-digest", "1.2.643.7.1.1.2", kSame},
    {"md_gost12_256", "GOST R 34.11-2012 with 256 bit hash", "1.2.643.7.1.1.2.2", kSame},
    {"md_gost12_512", "GOST R 34.11-2012 with 512 bit hash", "1.2.643.7.1.1.2.3", kSame},
    {"id-tc26-signwithdigest", "id-tc26-signwithdigest", "1.2.643.7.1.1.3", kSame},
    {"id-tc26-signwithdigest-gost3410-2012-256",
     "GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)", "1.2.643.7.1.1.3.2", kSame},
    {"id-tc26-signwithdigest-gost3410-2012-512",
     "GOST R 34.10-2012 with GOST R 34.11-2012 (512 bit)", "1.2.643.7.1.1.3.3", kSame},
    {"id-tc26-mac", "id-tc26-mac", "1.2.643.7.1.1.4", kSame},
    {"id-tc26-hmac-gost-3411-2012-256", "HMAC GOST 34.11-2012 256 bit", "1.2.643.7.1.1.4.1", kSame},
    {"id-tc26-hmac-gost-3411-2012-512", "HMAC GOST 34.11-2012 512 bit", "1.2.643.7.1.1.4.2", kSame},
    {"id-tc26-cipher", "id-tc26-cipher", "1.2.643.7.1.1.5", kSame},
    {"id-tc26-agreement", "id-tc26-agreement", "1.2.643.7.1.1.6", kSame},
    {"id-tc26-agreement-gost-3410-2012-256", "id-tc26-agreement-gost-3410-2012-256",
     "1.2.643.7.1.1.6.1", kSame},
    {"id-tc26-agreement-gost-3410-2012-512", "id-tc26-agreement-gost-3410-2012-512",
     "1.2.643.7.1.1.6.2", kSame},
    {"id-tc26-constants", "id-tc26-constants", "1.2.643.7.1.2", kSame},
    {"id-tc26-sign-constants", "id-tc26-sign-constants", "1.2.643.7.1.2.1", kSame},
    {"id-tc26-gost-3410-2012-512-constants", "id-tc26-gost-3410-2012-512-constants",
     "1.2.643.7.1.2.1.2", kSame},
    {"id-tc26-gost-3410-2012-512-paramSetTest", "GOST R 34.10-2012 (512 bit) testing parameter set",
     "1.2.643.7.1.2.1.2.0", kSame},
    {"id-tc26-gost-3410-2012-512-paramSetA", "GOST R 34.10-2012 (512 bit) ParamSet A",
     "1.2.643.7.1.2.1.2.1", kSame},
    {"id-tc26-gost-3410-2012-512-paramSetB", "GOST R 34.10-2012 (512 bit) ParamSet B",
     "1.2.643.7.1.2.1.2.2", kSame},
    {"id-tc26-digest-constants", "id-tc26-digest-constants", "1.2.643.7.1.2.2", kSame},
    {"id-tc26-cipher-constants", "id-tc26-cipher-constants", "1.2.643.7.1.2.5", kSame},
    {"id-tc26-gost-28147-constants", "id-tc26-gost-28147-constants", "1.2.643.7.1.2.5.1", kSame},
    {"id-tc26-gost-28147-param-Z", "GOST 28147-89 TC26 parameter set", "1.2.643.7.1.2.5.1.1",
     kSame},
    {"INN", "inn", "1.2.643.3.131.1.1", kSame},
    {"OGRN", "ogrn", "1.2.643.100.1", kSame},
    {"SNILS", "snils", "1.2.643.100.3", kSame},
    {"OGRNIP", "ogrnip", "1.2.643.100.5", kSame},
    {"RNS-FSS", "rns-fss", "1.2.643.3.141.1.1", kSame},
    {"KP-FSS", "kp-fss", "1.2.643.3.141.1.2", kSame},
    {"subjectSignTool", "Subject Sign Tool", "1.2.643.100.111", kSame},
    {"issuerSignTool", "Issuer Sign Tool", "1.2.643.100.112", kSame},
    {"KC1ClassSignTool", "KC1 Class Sign Tool", "1.2.643.100.113.1", kSame},
    {"KC2ClassSignTool", "KC2 Class Sign Tool", "1.2.643.100.113.2", kSame},
    {"KC3ClassSignTool", "KC3 Class Sign Tool", "1.2.643.100.113.3", kSame},
    {"KB1ClassSignTool", "KB1 Class Sign Tool", "1.2.643.100.113.4", kSame},
    {"KB2ClassSignTool", "KB2 Class Sign Tool", "1.2.643.100.113.5", kSame},
    {"KA1ClassSignTool", "KA1 Class Sign Tool", "1.2.643.100.113.6", kSame},
    {"magma", "magma", "1.2.643.7.1.1.5.1", kSame},
    {"magma-ecb", "MAGMA ECB", "1.2.643.7.1.1.5.1.1", kTaken},
    {"magma-cbc", "MAGMA CBC", "1.2.643.7.1.1.5.1.2", kTaken},
    {"magma-ctr", "MAGMA CTR", "1.2.643.7.1.1.5.1.3", kNamed},
    {"magma-ofb", "MAGMA OFB", "1.2.643.7.1.1.5.1.4", kNamed},
    {"magma-cfb", "MAGMA CFB", "1.2.643.7.1.1.5.1.5", kNamed},
    {"magma-mac", "MAGMA MAC", "1.2.643.7.1.1.5.1.6", kNamed},
    {"kuznechik", "kuznechik", "1.2.643.7.1.1.5.2", kSame},
    {"kuznechik-ecb", "KUZNECHIK ECB", "1.2.643.7.1.1.5.2.1", kSame},
    {"kuznechik-cbc", "KUZNECHIK CBC", "1.2.643.7.1.1.5.2.2", kSame},
    {"kuznechik-ctr", "KUZNECHIK CTR", "1.2.643.7.1.1.5.2.3", kSame},
    {"kuznechik-ofb", "KUZNECHIK OFB", "1.2.643.7.1.1.5.2.4", kSame},
    {"kuznechik-cfb", "KUZNECHIK CFB", "1.2.643.7.1.1.5.2.5", kSame},
    {"kuznechik-mac", "KUZNECHIK MAC", "1.2.643.7.1.1.5.2.6", kSame},
    {"id-Gost28147-89-CryptoPro-Simple-C-ParamSet", "id-Gost28147-89-CryptoPro-Simple-C-ParamSet",
     "1.2.643.2.2.31.8", kSame},
    {"id-Gost28147-89-CryptoPro-Simple-D-ParamSet", "id-Gost28147-89-CryptoPro-Simple-D-ParamSet",
     "1.2.643.2.2.31.9", kSame},
    {"id-tc26-gost-3410-2012-256-constants", "id-tc26-gost-3410-2012-256-constants",
     "1.2.643.7.1.2.1.1", kSame},
    {"id-tc26-gost-3410-2012-256-paramSetA", "GOST R 34.10-2012 (256 bit) ParamSet A",
     "1.2.643.7.1.2.1.1.1", kSame},
    {"id-tc26-gost-3410-2012-256-paramSetB", "GOST R 34.10-2012 (256 bit) ParamSet B",
     "1.2.643.7.1.2.1.1.2", kSame},
    {"id-tc26-gost-3410-2012-256-paramSetC", "GOST R 34.10-2012 (256 bit) ParamSet C",
     "1.2.643.7.1.2.1.1.3", kSame},
    {"id-tc26-gost-3410-2012-256-paramSetD", "GOST R 34.10-2012 (256 bit) ParamSet D",
     "1.2.643.7.1.2.1.1.4", kSame},
    {"id-tc26-gost-3410-2012-512-paramSetC", "GOST R 34.10-2012 (512 bit) ParamSet C",
     "1.2.643.7.1.2.1.2.3", kSame},
    {"gost89-cbcstrict", "gost89-cbcstrict", nullptr, kSame},
    {"INNLE", "innle", "1.2.643.100.4", kSame},
    {"identificationKind", "Identification Kind", "1.2.643.100.114", kSame},
};

class ObjectsTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so every lookup below sees the objects as they
  // stand after the toolkit has started.
  static void SetUpTestSuite() { vorn_test::StartToolkit(); }
};

// Returns the dotted identifier of |nid|, or an empty string when the nid is unknown or its object
// has a zero-length identifier. For example, the nid of gost2012_256 gives "1.2.643.7.1.1.1.1".
std::string OidOf(int nid) {
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  // Starts empty so that a skipped conversion still yields "". OBJ_obj2txt cuts text that is
  // longer than the 128-byte buffer.
  char text[128] = "";
  // A last argument of 1 forces the numeric form, so a known object gives its digits rather than
  // its short name.
  if (obj != nullptr && OBJ_length(obj) > 0) OBJ_obj2txt(text, sizeof text, obj, 1);
  return text;
}

TEST_F(ObjectsTest, EveryObjectResolvesByIdentifierAndNames) {
  // Guards the table size, so that a dropped or duplicated row cannot pass unnoticed.
  EXPECT_EQ(std::size(kRows), 72u);
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.sn);
    int by_sn = OBJ_sn2nid(row.sn);
    int by_oid = row.oid != nullptr ? OBJ_txt2nid(row.oid) : NID_undef;
    // Every kind, including kTaken, requires the short name to resolve to something.
    ASSERT_NE(by_sn, NID_undef);
    switch (row.kind) {
      // All of the lookups (short name, long name, both names through txt2nid, and the identifier)
      // must give one nid.
      case kSame:
        EXPECT_EQ(OBJ_ln2nid(row.ln), by_sn);
        EXPECT_EQ(OBJ_txt2nid(row.sn), by_sn);
        EXPECT_EQ(OBJ_txt2nid(row.ln), by_sn);
        if (row.oid != nullptr) {
          EXPECT_EQ(by_oid, by_sn);
          EXPECT_EQ(OidOf(by_sn), row.oid);
        } else {
          EXPECT_EQ(OidOf(by_sn), "") << "an object without identifier";
        }
        break;
      // The check starts from the identifier, because the short name may find stock's
      // identifier-less object. Only the long name is required to lead back to the identifier's
      // object.
      case kNamed:
        ASSERT_NE(by_oid, NID_undef);
        EXPECT_STREQ(OBJ_nid2sn(by_oid), row.sn);
        EXPECT_STREQ(OBJ_nid2ln(by_oid), row.ln);
        EXPECT_EQ(OBJ_ln2nid(row.ln), by_oid);
        EXPECT_EQ(OidOf(by_oid), row.oid);
        break;
      // Here the identifier's object carries stock's names, so only the identifier is compared.
      // The short name found above is a separate object.
      case kTaken:
        EXPECT_NE(by_oid, NID_undef);
        EXPECT_EQ(OidOf(by_oid), row.oid);
        break;
    }
  }
}

TEST_F(ObjectsTest, LookupsOfTheSameObjectAgree) {
  int nid = OBJ_txt2nid("gost2012_256");
  EXPECT_NE(nid, NID_undef);
  EXPECT_EQ(OBJ_txt2nid("GOST R 34.10-2012 with 256 bit modulus"), nid);
  EXPECT_EQ(OBJ_txt2nid("1.2.643.7.1.1.1.1"), nid);
  // A certificate attribute decoded from DER finds the object its names find.
  ASN1_OBJECT *decoded = OBJ_txt2obj("1.2.643.100.113.1", 1);
  // Builds the object from digits alone (no_name 1), as a decoded attribute would arrive.
  // OBJ_obj2nid must then map it to the nid that the short name finds.
  EXPECT_EQ(OBJ_obj2nid(decoded), OBJ_sn2nid("KC1ClassSignTool"));
  ASN1_OBJECT_free(decoded);
  EXPECT_EQ(OBJ_ln2nid("inn"), OBJ_sn2nid("INN"));
}

// OBJ_new_nid(0) reports the next free nid without reserving one. If that value is unchanged after
// a second registration and a full algorithm load, neither call created an object.
TEST_F(ObjectsTest, SecondStartAddsNothing) {
  int next = OBJ_new_nid(0);
  // A repeated registration still reports success (1), rather than failing on objects that already
  // exist.
  EXPECT_EQ(vey_add_gost_objects(), 1);
  vey_add_all_algorithms_noconf();
  EXPECT_EQ(OBJ_new_nid(0), next);
}

// One attribute value and the string type it must be stored as. A type of 0 means the add must
// fail.
struct NameRuleCase {
  const char *field;
  const char *value;
  int type;  // expected string type, or 0 when refused
};

TEST_F(ObjectsTest, NameAttributeRules) {
  // Digit counts as the accepted cases show them: INN 12, OGRN 13, SNILS 11, OGRNIP 15 and INNLE
  // 10, with one digit more or fewer refused. RNS-FSS takes 10 characters and refuses "_", and
  // KP-FSS takes 4.
  const NameRuleCase cases[] = {
      {"INN", "123456789012", V_ASN1_NUMERICSTRING},
      {"INN", "12345678901", 0},
      {"INN", "1234567890123", 0},
      {"INN", "12345678901A", 0},
      {"OGRN", "1234567890123", V_ASN1_NUMERICSTRING},
      {"OGRN", "123456789012", 0},
      {"SNILS", "12345678901", V_ASN1_NUMERICSTRING},
      {"SNILS", "123456789012", 0},
      {"OGRNIP", "123456789012345", V_ASN1_NUMERICSTRING},
      {"OGRNIP", "12345678901234", 0},
      {"INNLE", "1234567890", V_ASN1_NUMERICSTRING},
      {"INNLE", "123456789O", 0},
      {"RNS-FSS", "AB12345678", V_ASN1_PRINTABLESTRING},
      {"RNS-FSS", "AB1234567", 0},
      {"RNS-FSS", "AB_2345678", 0},
      {"KP-FSS", "1A2b", V_ASN1_PRINTABLESTRING},
      {"KP-FSS", "1A2", 0},
      {"KP-FSS", "1A2b3", 0},
  };
  for (const NameRuleCase &c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    // Each value is tried as ASCII input and again as UTF-8 input. Both must be stored with the
    // same type, or both refused.
    for (int input : {MBSTRING_ASC, MBSTRING_UTF8}) {
      X509_NAME *name = X509_NAME_new();
      // A length of -1 makes the library measure the value with strlen, and a location of -1
      // appends the entry.
      int added = X509_NAME_add_entry_by_txt(
          name, c.field, input, reinterpret_cast<const unsigned char *>(c.value), -1, -1, 0);
      if (c.type == 0) {
        EXPECT_EQ(added, 0);
      } else {
        ASSERT_EQ(added, 1);
        // The name is new and holds only this entry, so index 0 is the entry just added.
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0))), c.type);
      }
      X509_NAME_free(name);
    }
  }
  // The refused adds leave errors on this thread's error queue. Clearing them keeps those errors
  // out of later tests.
  ERR_clear_error();
}

TEST_F(ObjectsTest, GlobalStringMaskDoesNotWidenTheRules) {
  unsigned long saved = ASN1_STRING_get_default_mask();
  // Narrows the process-wide default mask to UTF8String. SNILS must still come out as
  // NumericString, so the attribute rule takes precedence over the mask.
  ASN1_STRING_set_default_mask(B_ASN1_UTF8STRING);
  X509_NAME *name = X509_NAME_new();
  ASSERT_EQ(
      X509_NAME_add_entry_by_txt(name, "SNILS", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char *>("12345678901"), -1, -1, 0),
      1);
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0))),
            V_ASN1_NUMERICSTRING);
  X509_NAME_free(name);
  // Restores the global mask, since other tests in the process share it.
  ASN1_STRING_set_default_mask(saved);
}

// Each row is a signature identifier with its digest and key identifiers. The third row is under
// 1.2.643.2.2, unlike the two 2012 rows.
TEST_F(ObjectsTest, SignatureAlgorithmRows) {
  struct {
    const char *sig, *md, *key;
  } rows[] = {
      {"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.1.1"},
      {"1.2.643.7.1.1.3.3", "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.1.2"},
      {"1.2.643.2.2.3", "1.2.643.2.2.9", "1.2.643.2.2.19"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.sig);
    int md = NID_undef, key = NID_undef, sig = NID_undef;
    // Maps the signature nid to its digest and key nids, and returns 1 only when a row exists.
    ASSERT_EQ(OBJ_find_sigid_algs(OBJ_txt2nid(row.sig), &md, &key), 1);
    EXPECT_EQ(md, OBJ_txt2nid(row.md));
    EXPECT_EQ(key, OBJ_txt2nid(row.key));
    // The reverse lookup must give back the same signature, so the digest and key pair maps to
    // exactly this one signature.
    ASSERT_EQ(OBJ_find_sigid_by_algs(&sig, md, key), 1);
    EXPECT_EQ(sig, OBJ_txt2nid(row.sig));
  }
}

TEST_F(ObjectsTest, PbePseudoRandomFunctionRows) {
  struct {
    const char *prf, *md;
  } rows[] = {
      {"1.2.643.7.1.1.4.1", "1.2.643.7.1.1.2.2"},
      {"1.2.643.7.1.1.4.2", "1.2.643.7.1.1.2.3"},
      {"1.2.643.2.2.10", "1.2.643.2.2.9"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.prf);
    int cipher = NID_undef, md = NID_undef;
    // The PRF type maps the pseudo-random function nid to its digest. The cipher output is not
    // checked, and no key-generation callback is asked for (nullptr).
    ASSERT_EQ(EVP_PBE_find(EVP_PBE_TYPE_PRF, OBJ_txt2nid(row.prf), &cipher, &md, nullptr), 1);
    EXPECT_EQ(md, OBJ_txt2nid(row.md));
  }
}

TEST_F(ObjectsTest, TlsSuitesForGost2012Keys) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  SSL *ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  // SSL_CIPHER_find takes the two-byte suite code from the wire.
  const unsigned char gost89[] = {0xFF, 0x85};
  const unsigned char null_mac[] = {0xFF, 0x87};
  const SSL_CIPHER *a = SSL_CIPHER_find(ssl, gost89);
  const SSL_CIPHER *b = SSL_CIPHER_find(ssl, null_mac);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The full id is 0x0300 followed by the two code bytes: {0xFF, 0x85} gives 0x0300FF85.
  EXPECT_EQ(SSL_CIPHER_get_id(a), 0x0300FF85u);
  EXPECT_EQ(SSL_CIPHER_get_id(b), 0x0300FF87u);
  EXPECT_STREQ(SSL_CIPHER_get_name(a), "LEGACY-GOST2012-GOST8912-GOST8912");
  EXPECT_STREQ(SSL_CIPHER_get_name(b), "GOST2012-NULL-GOST12");
  // The NULL-cipher suite's digest is the identifier that kRows lists as md_gost12_256.
  EXPECT_EQ(SSL_CIPHER_get_digest_nid(b), OBJ_txt2nid("1.2.643.7.1.1.2.2"));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace
