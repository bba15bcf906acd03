// CAdES revocation references and values: filled records encode to the structure
// `openssl asn1parse` shows, decode back to the same bytes, refuse other list counts and damaged
// input; OCSP_RESPID_dup copies both responder-id forms.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssf/cades/cades_asn1.h"
#include "tests/support/der_fixtures.h"
#include "toolkit/ess.h"

namespace {

using namespace fixtures;

// An EC key, a self-signed certificate, a CRL and a basic OCSP response, all made in process.
class CadesAsn1Test : public ::testing::Test {
 protected:
  // Builds the key, certificate, CRL and OCSP response once for the whole suite; every test reads
  // them, and helpers that store them elsewhere take a reference or a copy.
  static void SetUpTestSuite() {
    key_ = EVP_EC_gen("P-256");
    ASSERT_NE(key_, nullptr);
    cert_ = X509_new();
    // Version value 2 encodes an X.509 v3 certificate.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 0x1234);
    X509_NAME *name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Vorn CAdES CA"), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed, so it can serve as its own issuer
    // when the OCSP certificate id is made.
    X509_set_issuer_name(cert_, name);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    // The certificate is valid from now for 86400 seconds, one day.
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    ASSERT_GT(X509_sign(cert_, key_, EVP_sha256()), 0);

    crl_ = X509_CRL_new();
    // Version value 1 encodes a v2 CRL.
    X509_CRL_set_version(crl_, 1);
    X509_CRL_set_issuer_name(crl_, name);
    // X509_gmtime_adj with null allocates a new time; set1 copies it into the CRL, so the original
    // is freed here.
    ASN1_TIME *now = X509_gmtime_adj(nullptr, 0);
    X509_CRL_set1_lastUpdate(crl_, now);
    ASN1_TIME_free(now);
    ASSERT_GT(X509_CRL_sign(crl_, key_, EVP_sha256()), 0);

    basic_ = OCSP_BASICRESP_new();
    OCSP_CERTID *id = OCSP_cert_to_id(EVP_sha1(), cert_, cert_);
    ASN1_TIME *this_update = X509_gmtime_adj(nullptr, 0);
    ASSERT_NE(OCSP_basic_add1_status(basic_, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, this_update,
                                     nullptr),
              nullptr);
    OCSP_CERTID_free(id);
    ASN1_TIME_free(this_update);
    // OCSP_NOCERTS leaves the signer's certificate out of the response.
    ASSERT_EQ(OCSP_basic_sign(basic_, cert_, key_, EVP_sha256(), nullptr, OCSP_NOCERTS), 1);
  }
  static void TearDownTestSuite() {
    OCSP_BASICRESP_free(basic_);
    X509_CRL_free(crl_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  // A hash record over data with SHA-256.
  static MD *Hash(const char *data) {
    MD *md = MD_new();
    // V_ASN1_UNDEF leaves the algorithm parameters absent rather than encoding a NULL.
    X509_ALGOR_set0(md->hashAlgorithm, OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr);
    unsigned char out[32];
    unsigned int n = 0;
    // For SHA-256, n comes back as 32, the size of out.
    EVP_Digest(data, std::strlen(data), out, &n, EVP_sha256(), nullptr);
    ASN1_OCTET_STRING_set(md->hashValue, out, static_cast<int>(n));
    return md;
  }

  // References to one CRL (with identifier and number) and one OCSP answer (responder by name).
  static COMPLETE_REVOCATION_REFS *FullRefs() {
    CRL_VALIDATED_ID *crl_id = CRL_VALIDATED_ID_new();
    // A fresh record already holds a crlHash, as the empty-record test checks, so it is freed
    // before being replaced; overwriting it would leak.
    MD_free(crl_id->crlHash);
    crl_id->crlHash = Hash("crl");
    crl_id->crlIdentifier = CRL_IDENTIFIER_new();
    // X509_NAME_set duplicates the certificate's name into the identifier's own field, so the
    // certificate keeps its name.
    X509_NAME_set(&crl_id->crlIdentifier->crlIssuer, X509_get_subject_name(cert_));
    ASN1_UTCTIME_set_string(crl_id->crlIdentifier->crlIssuedTime, "250301120000Z");
    // crlNumber is optional and absent in a fresh identifier, so it is created before being set to
    // 7.
    crl_id->crlIdentifier->crlNumber = ASN1_INTEGER_new();
    ASN1_INTEGER_set(crl_id->crlIdentifier->crlNumber, 7);

    OCSP_RESPONSES_ID *ocsp_id = OCSP_RESPONSES_ID_new();
    // Setting the responder by name gives the [1] tag seen in the expected structure; ocspRepHash
    // starts absent, so it is set without freeing anything.
    OCSP_RESPID_set_by_name(ocsp_id->OcspIdentifier->responderId, cert_);
    ASN1_GENERALIZEDTIME_set_string(ocsp_id->OcspIdentifier->producedAt, "20250301120000Z");
    ocsp_id->ocspRepHash = Hash("ocsp");

    COMPLETE_REVOCATION_REFS *refs = COMPLETE_REVOCATION_REFS_new();
    // Both lists start absent in a fresh record; creating them makes the encoding carry both [0]
    // and [1] parts. Each push hands its entry to the list, freed with refs.
    refs->crlOcspRefs->crlids = CRL_LIST_ID_new();
    sk_CRL_VALIDATED_ID_push(refs->crlOcspRefs->crlids->crls, crl_id);
    refs->crlOcspRefs->ocspids = OCSP_LIST_ID_new();
    sk_OCSP_RESPONSES_ID_push(refs->crlOcspRefs->ocspids->OcspRespIds, ocsp_id);
    return refs;
  }

  static REVOCATION_VALUES *FullValues() {
    REVOCATION_VALUES *values = REVOCATION_VALUES_new();
    values->crlVals = sk_X509_CRL_new_null();
    // The stack is freed with values, so crl_ gets an extra reference and outlives it.
    X509_CRL_up_ref(crl_);
    sk_X509_CRL_push(values->crlVals, crl_);
    values->ocspVals = sk_OCSP_BASICRESP_new_null();
    // basic_ is shared by the suite, so the stack receives its own copy.
    sk_OCSP_BASICRESP_push(values->ocspVals, static_cast<OCSP_BASICRESP *>(ASN1_item_dup(
                                                 ASN1_ITEM_rptr(OCSP_BASICRESP), basic_)));
    return values;
  }

  static EVP_PKEY *key_;
  static X509 *cert_;
  static X509_CRL *crl_;
  static OCSP_BASICRESP *basic_;
};
EVP_PKEY *CadesAsn1Test::key_ = nullptr;
X509 *CadesAsn1Test::cert_ = nullptr;
X509_CRL *CadesAsn1Test::crl_ = nullptr;
OCSP_BASICRESP *CadesAsn1Test::basic_ = nullptr;

// Decodes der and returns null on failure; a success that stops before the last byte still returns
// the value but records a test failure.
template <typename T>
T *Decode(T *(*d2i)(T **, const unsigned char **, long), const Bytes &der) {
  const unsigned char *p = der.data();
  T *value = d2i(nullptr, &p, static_cast<long>(der.size()));
  if (value != nullptr && p != der.data() + der.size()) ADD_FAILURE() << "bytes left over";
  return value;
}

TEST_F(CadesAsn1Test, CompleteRevocationRefsHaveTheStandardShapeAndRoundTrip) {
  COMPLETE_REVOCATION_REFS *refs = FullRefs();
  Bytes der = Der(refs, i2d_COMPLETE_REVOCATION_REFS);
  COMPLETE_REVOCATION_REFS_free(refs);
  // CompleteRevocationRefs { CrlOcspRef { [0] CRLListID { crls { CrlValidatedID {
  //   OtherHashAlgAndValue, CrlIdentifier { Name, UTCTime, INTEGER } } } },
  //   [1] OcspListID { ocspResponses { OcspResponsesID { OcspIdentifier { ResponderID [1] Name,
  //   GeneralizedTime }, OtherHashAlgAndValue } } } } }
  const std::vector<std::string> expected = {
      "0 SEQUENCE", "1 SEQUENCE", "2 cont [ 0 ]",  "3 SEQUENCE",     "4 SEQUENCE",
      "5 SEQUENCE", "6 SEQUENCE", "7 SEQUENCE",    "7 OCTET STRING", "6 SEQUENCE",
      "7 SEQUENCE", "7 UTCTIME",  "7 INTEGER",     "2 cont [ 1 ]",   "3 SEQUENCE",
      "4 SEQUENCE", "5 SEQUENCE", "6 SEQUENCE",    "7 cont [ 1 ]",   "7 GENERALIZEDTIME",
      "6 SEQUENCE", "7 SEQUENCE", "7 OCTET STRING"};
  // Each expected entry is the nesting depth and the tag, down to depth 7, matching the layout in
  // the comment above.
  EXPECT_EQ(Asn1Structure(der, 7), expected);

  COMPLETE_REVOCATION_REFS *back = Decode(d2i_COMPLETE_REVOCATION_REFS, der);
  ASSERT_NE(back, nullptr);
  // Re-encoding the decoded record to the same bytes shows that every field survived the round
  // trip.
  EXPECT_EQ(Der(back, i2d_COMPLETE_REVOCATION_REFS), der);
  const CRL_VALIDATED_ID *crl_id = sk_CRL_VALIDATED_ID_value(back->crlOcspRefs->crlids->crls, 0);
  EXPECT_EQ(X509_NAME_cmp(crl_id->crlIdentifier->crlIssuer, X509_get_subject_name(cert_)), 0);
  EXPECT_EQ(ASN1_INTEGER_get(crl_id->crlIdentifier->crlNumber), 7);
  const OCSP_RESPONSES_ID *ocsp_id =
      sk_OCSP_RESPONSES_ID_value(back->crlOcspRefs->ocspids->OcspRespIds, 0);
  EXPECT_EQ(OCSP_RESPID_match(ocsp_id->OcspIdentifier->responderId, cert_), 1);
  COMPLETE_REVOCATION_REFS_free(back);

  // The lists and list entries decode on their own as well.
  refs = FullRefs();
  // Both lists are encoded before refs is freed, because they live inside it.
  Bytes crl_list = Der(refs->crlOcspRefs->crlids, i2d_CRL_LIST_ID);
  Bytes ocsp_list = Der(refs->crlOcspRefs->ocspids, i2d_OCSP_LIST_ID);
  COMPLETE_REVOCATION_REFS_free(refs);
  CRL_LIST_ID *cl = Decode(d2i_CRL_LIST_ID, crl_list);
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(Der(cl, i2d_CRL_LIST_ID), crl_list);
  CRL_LIST_ID_free(cl);
  OCSP_LIST_ID *ol = Decode(d2i_OCSP_LIST_ID, ocsp_list);
  ASSERT_NE(ol, nullptr);
  EXPECT_EQ(Der(ol, i2d_OCSP_LIST_ID), ocsp_list);
  OCSP_LIST_ID_free(ol);
}

TEST_F(CadesAsn1Test, RevocationValuesCarryCrlsAndBasicResponses) {
  REVOCATION_VALUES *values = FullValues();
  Bytes der = Der(values, i2d_REVOCATION_VALUES);
  REVOCATION_VALUES_free(values);
  // RevocationValues { [0] { CertificateList }, [1] { BasicOCSPResponse } }
  const std::vector<std::string> expected = {"0 SEQUENCE", "1 cont [ 0 ]", "2 SEQUENCE",
                                             "3 SEQUENCE", "1 cont [ 1 ]", "2 SEQUENCE",
                                             "3 SEQUENCE"};
  EXPECT_EQ(Asn1Structure(der, 3), expected);

  REVOCATION_VALUES *back = Decode(d2i_REVOCATION_VALUES, der);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Der(back, i2d_REVOCATION_VALUES), der);
  ASSERT_EQ(sk_X509_CRL_num(back->crlVals), 1);
  EXPECT_EQ(X509_CRL_cmp(sk_X509_CRL_value(back->crlVals, 0), crl_), 0);
  ASSERT_EQ(sk_OCSP_BASICRESP_num(back->ocspVals), 1);
  // The OCSP responses are compared through their encodings.
  EXPECT_EQ(Der(sk_OCSP_BASICRESP_value(back->ocspVals, 0), i2d_OCSP_BASICRESP),
            Der(basic_, i2d_OCSP_BASICRESP));
  // Leaves the error queue empty for the tests that follow.
  ERR_clear_error();
  REVOCATION_VALUES_free(back);
}

// Lists that are absent encode as empty sequences; the one-reference record takes exactly one
// CrlOcspRef.
TEST_F(CadesAsn1Test, EmptyRecordsAndReferenceCounts) {
  COMPLETE_REVOCATION_REFS *refs = COMPLETE_REVOCATION_REFS_new();
  ASSERT_NE(refs->crlOcspRefs, nullptr);
  EXPECT_EQ(refs->crlOcspRefs->crlids, nullptr);
  // An empty CrlOcspRef inside the outer sequence: 30 02 around 30 00.
  EXPECT_EQ(Der(refs, i2d_COMPLETE_REVOCATION_REFS), (Bytes{0x30, 0x02, 0x30, 0x00}));
  unsigned char *der = nullptr;
  // CRL_OCSP_REF is encoded alone through its item; with both optional lists absent, it is the
  // empty sequence 30 00.
  int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(refs->crlOcspRefs), &der,
                          ASN1_ITEM_rptr(CRL_OCSP_REF));
  EXPECT_EQ(Bytes(der, der + len), (Bytes{0x30, 0x00}));
  OPENSSL_free(der);
  COMPLETE_REVOCATION_REFS_free(refs);

  REVOCATION_VALUES *values = REVOCATION_VALUES_new();
  EXPECT_EQ(values->crlVals, nullptr);
  EXPECT_EQ(values->ocspVals, nullptr);
  // With both lists absent, the values encode as one empty sequence, 30 00.
  EXPECT_EQ(Der(values, i2d_REVOCATION_VALUES), (Bytes{0x30, 0x00}));
  REVOCATION_VALUES_free(values);

  struct Case {
    const char *name;
    Bytes der;
  };
  // The reference record must hold exactly one CrlOcspRef, so zero, two and three are refused; a
  // [2] element inside the CrlOcspRef is refused as well.
  const Case refused[] = {
      {"no CrlOcspRef", {0x30, 0x00}},
      {"two CrlOcspRefs", {0x30, 0x04, 0x30, 0x00, 0x30, 0x00}},
      {"three CrlOcspRefs", {0x30, 0x06, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00}},
      {"otherRev [2]", {0x30, 0x04, 0x30, 0x02, 0xA2, 0x00}},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    const unsigned char *p = c.der.data();
    EXPECT_EQ(d2i_COMPLETE_REVOCATION_REFS(nullptr, &p, static_cast<long>(c.der.size())), nullptr);
  }
  // A [2] element inside RevocationValues is refused likewise.
  Bytes other_vals = {0x30, 0x02, 0xA2, 0x00};
  const unsigned char *p = other_vals.data();
  EXPECT_EQ(d2i_REVOCATION_VALUES(nullptr, &p, static_cast<long>(other_vals.size())), nullptr);
  ERR_clear_error();

  // Fresh records hold their mandatory parts.
  CRL_IDENTIFIER *ci = CRL_IDENTIFIER_new();
  // Mandatory parts are made by the constructor; the optional crlNumber stays null, which is why
  // FullRefs creates it.
  EXPECT_TRUE(ci->crlIssuer && ci->crlIssuedTime && !ci->crlNumber);
  CRL_IDENTIFIER_free(ci);
  CRL_VALIDATED_ID *cv = CRL_VALIDATED_ID_new();
  // crlIdentifier is optional and starts null, while crlHash is already there.
  EXPECT_TRUE(cv->crlHash && !cv->crlIdentifier);
  CRL_VALIDATED_ID_free(cv);
  OCSP_RESPONSES_ID *oi = OCSP_RESPONSES_ID_new();
  EXPECT_TRUE(oi->OcspIdentifier && oi->OcspIdentifier->responderId &&
              oi->OcspIdentifier->producedAt && !oi->ocspRepHash);
  OCSP_RESPONSES_ID_free(oi);
}

TEST_F(CadesAsn1Test, ResponderIdCopiesAreDeepForBothForms) {
  // The two forms of the responder-id choice: by subject name and by key hash.
  OCSP_RESPID *by_name = OCSP_RESPID_new();
  ASSERT_EQ(OCSP_RESPID_set_by_name(by_name, cert_), 1);
  OCSP_RESPID *by_key = OCSP_RESPID_new();
  ASSERT_EQ(OCSP_RESPID_set_by_key(by_key, cert_), 1);
  for (OCSP_RESPID *id : {by_name, by_key}) {
    OCSP_RESPID *copy = OCSP_RESPID_dup(id);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, id);
    EXPECT_EQ(OCSP_RESPID_match(copy, cert_), 1);
    unsigned char *a = nullptr, *b = nullptr;
    int la = i2d_OCSP_RESPID(id, &a), lb = i2d_OCSP_RESPID(copy, &b);
    EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
    OPENSSL_free(a);
    OPENSSL_free(b);
    // Freeing the source before the last match shows that the copy shares no storage with it.
    OCSP_RESPID_free(id);  // the copy outlives its source
    EXPECT_EQ(OCSP_RESPID_match(copy, cert_), 1);
    OCSP_RESPID_free(copy);
  }
  EXPECT_EQ(OCSP_RESPID_dup(nullptr), nullptr);
}

// True only when der decodes and the result encodes again to at least one byte; free_fn is called
// with null when decoding failed.
template <typename T>
bool DecodesAndEncodes(T *(*d2i)(T **, const unsigned char **, long),
                       int (*i2d)(const T *, unsigned char **), void (*free_fn)(T *),
                       const Bytes &der) {
  const unsigned char *p = der.data();
  T *value = d2i(nullptr, &p, static_cast<long>(der.size()));
  bool ok = value != nullptr && !Der(value, i2d).empty();
  free_fn(value);
  return ok;
}

// Every truncation of a valid encoding is refused, every single-byte change is refused or gives a
// record that encodes again; nothing crashes or leaks (ASan build).
TEST_F(CadesAsn1Test, DamagedEncodingsAreRefusedSafely) {
  // The records are encoded into the case table and then freed; each case keeps its own bytes.
  COMPLETE_REVOCATION_REFS *refs = FullRefs();
  REVOCATION_VALUES *values = FullValues();
  using Check = bool (*)(const Bytes &);
  struct Case {
    const char *name;
    Bytes der;
    Check check;
  };
  const CRL_VALIDATED_ID *crl_id = sk_CRL_VALIDATED_ID_value(refs->crlOcspRefs->crlids->crls, 0);
  const Case cases[] = {
      {"COMPLETE_REVOCATION_REFS", Der(refs, i2d_COMPLETE_REVOCATION_REFS),
       [](const Bytes &b) {
         return DecodesAndEncodes(d2i_COMPLETE_REVOCATION_REFS, i2d_COMPLETE_REVOCATION_REFS,
                                  COMPLETE_REVOCATION_REFS_free, b);
       }},
      {"CRL_LIST_ID", Der(refs->crlOcspRefs->crlids, i2d_CRL_LIST_ID),
       [](const Bytes &b) {
         return DecodesAndEncodes(d2i_CRL_LIST_ID, i2d_CRL_LIST_ID, CRL_LIST_ID_free, b);
       }},
      {"CRL_VALIDATED_ID", Der(crl_id, i2d_CRL_VALIDATED_ID),
       [](const Bytes &b) {
         return DecodesAndEncodes(d2i_CRL_VALIDATED_ID, i2d_CRL_VALIDATED_ID, CRL_VALIDATED_ID_free,
                                  b);
       }},
      {"CRL_IDENTIFIER", Der(crl_id->crlIdentifier, i2d_CRL_IDENTIFIER),
       [](const Bytes &b) {
         return DecodesAndEncodes(d2i_CRL_IDENTIFIER, i2d_CRL_IDENTIFIER, CRL_IDENTIFIER_free, b);
       }},
      {"OCSP_LIST_ID", Der(refs->crlOcspRefs->ocspids, i2d_OCSP_LIST_ID),
       [](const Bytes &b) {
         return DecodesAndEncodes(d2i_OCSP_LIST_ID, i2d_OCSP_LIST_ID, OCSP_LIST_ID_free, b);
       }},
      {"OCSP_RESPONSES_ID",
       Der(sk_OCSP_RESPONSES_ID_value(refs->crlOcspRefs->ocspids->OcspRespIds, 0),
           i2d_OCSP_RESPONSES_ID),
       [](const Bytes &b) {
         return DecodesAndEncodes(d2i_OCSP_RESPONSES_ID, i2d_OCSP_RESPONSES_ID,
                                  OCSP_RESPONSES_ID_free, b);
       }},
      {"REVOCATION_VALUES", Der(values, i2d_REVOCATION_VALUES),
       [](const Bytes &b) {
         return DecodesAndEncodes(d2i_REVOCATION_VALUES, i2d_REVOCATION_VALUES,
                                  REVOCATION_VALUES_free, b);
       }},
  };
  COMPLETE_REVOCATION_REFS_free(refs);
  REVOCATION_VALUES_free(values);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.check(c.der));
    // Every proper prefix, from 0 bytes up to size minus 1, must be refused.
    for (size_t n = 0; n < c.der.size(); ++n)
      EXPECT_FALSE(c.check(Bytes(c.der.begin(), c.der.begin() + static_cast<long>(n))))
          << "prefix of " << n << " bytes";
    for (size_t i = 0; i < c.der.size(); ++i) {
      Bytes changed = c.der;
      // XOR with 0x5A changes four bits of byte i; the result is ignored because a changed byte
      // may still decode, and the check is only that decoding returns without crashing or leaking.
      changed[i] ^= 0x5A;
      c.check(changed);
    }
  }
  // Clears the errors queued by the refused decodes.
  ERR_clear_error();
}

}  // namespace
