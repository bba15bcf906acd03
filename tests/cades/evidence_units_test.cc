// The pure parts of the CAdES evidence: the OCSP freshness rule, times compared as instants, and
// the status text of a refused time-stamp answer.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ts.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/config/config.h"

namespace {

vorn::UniquePtr<ASN1_GENERALIZEDTIME> at(int64_t seconds) {
  return vorn::UniquePtr<ASN1_GENERALIZEDTIME>(ASN1_GENERALIZEDTIME_set(nullptr, seconds));
}

TEST(OcspFreshness, RuleTable) {
  struct Case {
    const char *name;
    int64_t tsp, produced, this_update;
    int64_t next;  // 0: no nextUpdate
    int32_t max_age;
    int good;
    int64_t pause;
  };
  const int64_t T = 1900000000;
  const Case cases[] = {
      {"no nextUpdate, thisUpdate after the stamp", T, T + 5, T + 5, 0, 0, 1, -5},
      {"no nextUpdate, thisUpdate at the stamp", T, T, T, 0, 0, 1, 0},
      {"no nextUpdate, thisUpdate before the stamp", T, T - 30, T - 30, 0, 0, 0, 30},
      {"produced after the stamp", T, T + 10, T + 10, T + 600, 0, 1, -10},
      {"produced 30 s before the stamp", T, T - 30, T - 30, T + 600, 0, 0, 30},
      {"produced 61 s before the stamp", T, T - 61, T - 61, T + 600, 0, 0, 61},
      {"thisUpdate 1 s before producedAt, max age 0", T, T + 5, T + 4, T + 600, 0, 0, -1},
      {"thisUpdate 1 s before producedAt, max age 1", T, T + 5, T + 4, T + 600, 1, 1, -5},
      {"stamp at nextUpdate", T, T + 5, T + 5, T, 0, 0, -5},
      {"produced at nextUpdate", T, T + 5, T + 5, T + 5, 0, 0, -5},
  };
  const int32_t kept = max_ocsp_age;
  for (const Case &c : cases) {
    max_ocsp_age = c.max_age;
    vorn::UniquePtr<ASN1_GENERALIZEDTIME> next = c.next ? at(c.next) : nullptr;
    int64_t pause = 12345;
    EXPECT_EQ(ocsp_resp_is_good(c.tsp, c.produced, c.this_update, next.get(), &pause), c.good)
        << c.name;
    EXPECT_EQ(pause, c.pause) << c.name;
    EXPECT_EQ(ocsp_resp_is_good(c.tsp, c.produced, c.this_update, next.get(), nullptr), c.good);
  }
  max_ocsp_age = kept;
  // A nextUpdate that is no time is never good.
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> broken(ASN1_GENERALIZEDTIME_new());
  ASN1_STRING_set(broken.get(), "20301399000000Z", 15);
  int64_t pause = 0;
  EXPECT_EQ(ocsp_resp_is_good(T, T, T, broken.get(), &pause), 0);
  EXPECT_EQ(pause, -1);
}

ASN1_TIME *time_of(const char *text) {
  ASN1_TIME *t = ASN1_TIME_new();
  // UTCTime has 13 characters; the rest are GeneralizedTime.
  t->type = std::strlen(text) == 13 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
  ASN1_STRING_set(t, text, static_cast<int>(std::strlen(text)));
  return t;
}

TEST(TimeInstants, ComparedAsInstantsWithTheirFractions) {
  struct Case {
    const char *a, *b;
    bool ok;
    int order;
  };
  const Case cases[] = {
      {"20250101120000Z", "20250101120000Z", true, 0},
      {"20250101120000.5Z", "20250101120000.50Z", true, 0},
      {"20250101120000.5Z", "20250101120000Z", true, 1},
      {"20250101120000.05Z", "20250101120000.5Z", true, -1},
      {"250101120000Z", "20250101120000Z", true, 0},  // UTCTime and GeneralizedTime
      {"20250101120001Z", "20250101120000.999Z", true, 1},
      {"20250101130000+0100", "20250101120000Z", true, 0},  // offsets are honoured
      {"20251301120000Z", "20250101120000Z", false, 0},     // month 13
      {"2025010112000Z", "20250101120000Z", false, 0},      // a digit short
      {"20491231235959Z", "20500101000000Z", true, -1},
      {"20510101000000Z", "510101000000Z", true, 1},  // UTCTime 51 is 1951
  };
  for (const Case &c : cases) {
    ASN1_TIME *a = time_of(c.a);
    ASN1_TIME *b = time_of(c.b);
    bool ok = false;
    int order = compare_asn1_times(a, b, &ok);
    EXPECT_EQ(ok, c.ok) << c.a << " " << c.b;
    if (c.ok) {
      EXPECT_EQ(order, c.order) << c.a << " " << c.b;
    }
    ASN1_TIME_free(a);
    ASN1_TIME_free(b);
  }
  bool ok = true;
  EXPECT_EQ(compare_asn1_times(nullptr, nullptr, &ok), 0);
  EXPECT_FALSE(ok);
}

// A rejection with badAlg and badRequest: the added error text names status, texts and bits.
TEST(TimeStampStatus, RefusalIsExplained) {
  const unsigned char der[] = {0x30, 0x11, 0x30, 0x0F, 0x02, 0x01, 0x02, 0x30, 0x06, 0x0C,
                               0x01, 0x61, 0x0C, 0x01, 0x62, 0x03, 0x02, 0x05, 0xA0};
  const unsigned char *p = der;
  vorn::UniquePtr<TS_RESP> resp(d2i_TS_RESP(nullptr, &p, sizeof der));
  ASSERT_TRUE(resp);
  ERR_clear_error();
  EXPECT_EQ(SSF_TS_check_status_info(resp.get()), 0);
  const char *data = nullptr;
  int flags = 0;
  unsigned long e = ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(ERR_GET_REASON(e), TS_R_NO_TIME_STAMP_TOKEN);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "status code: rejection, status text: a/b, failure codes: badAlg,badRequest");
  ERR_clear_error();
  // Status 1 (grantedWithMods) passes; a status outside the table is "unknown code".
  vorn::UniquePtr<TS_RESP> ok(TS_RESP_new());
  TS_STATUS_INFO *info = TS_STATUS_INFO_new();
  ASSERT_TRUE(TS_STATUS_INFO_set_status(info, 1));
  ASSERT_TRUE(TS_RESP_set_status_info(ok.get(), info));
  TS_STATUS_INFO_free(info);
  EXPECT_EQ(SSF_TS_check_status_info(ok.get()), 1);
  const unsigned char odd[] = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x09};
  p = odd;
  vorn::UniquePtr<TS_RESP> strange(d2i_TS_RESP(nullptr, &p, sizeof odd));
  ASSERT_TRUE(strange);
  EXPECT_EQ(SSF_TS_check_status_info(strange.get()), 0);
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_STREQ(data,
               "status code: unknown code, status text: unspecified, failure codes: unspecified");
  ERR_clear_error();
}

// Missing arguments are refused with their codes and without a crash.
TEST(CadesArguments, MissingArgumentsAreRefused) {
  EXPECT_EQ(get_OCSP_response(nullptr, "http://127.0.0.1:1/", nullptr), 13);
  EXPECT_EQ(make_crl_id(nullptr, EVP_sha1()), nullptr);
  EXPECT_EQ(ssf_OCSP_RESPID_cmp(nullptr, nullptr), 1);
  EXPECT_EQ(ocspid_and_ocsp_match(nullptr, nullptr), 0);
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(nullptr), 0);
  EXPECT_EQ(check_certs_validity(nullptr, nullptr), 0);
  EXPECT_EQ(find_certificate_in_trusted_root(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ssf_find_signer_in_attrs(nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ssf_get_ts_cert(nullptr), nullptr);
  EXPECT_EQ(SSF_TS_OCSP_sendreq(nullptr, nullptr), nullptr);
  EXPECT_EQ(OCSP_basic_verify_time(nullptr, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(verify_signature_timestamp_rev_status(nullptr, nullptr, nullptr, nullptr), 28);
  ASN1_STRING *token = nullptr;
  EXPECT_EQ(make_time_stamp(1, &token, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 13);
  unsigned char *der = nullptr;
  EXPECT_EQ(OCSP_BASICRESP_digest(nullptr, EVP_sha1(), der, nullptr), 0);
  ERR_clear_error();
}

// A RevocationRefs value that is no DER, or refs with values missing, give 119.
TEST(CadesMatching, BrokenReferencesGive119) {
  PKCS7_SIGNER_INFO *si = PKCS7_SIGNER_INFO_new();
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
  ASSERT_TRUE(add_sequence_attribute(si, NID_id_smime_aa_ets_RevocationRefs, junk, sizeof junk));
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), kCadesRefsValuesMismatch);
  PKCS7_SIGNER_INFO_free(si);
  // Empty references need values beside them; with empty values they match.
  si = PKCS7_SIGNER_INFO_new();
  COMPLETE_REVOCATION_REFS *refs = ssf_COMPLETE_REVOCATION_REFS_new();
  unsigned char *der = nullptr;
  int n = i2d_COMPLETE_REVOCATION_REFS(refs, &der);
  ASSERT_TRUE(add_sequence_attribute(si, NID_id_smime_aa_ets_RevocationRefs, der, n));
  OPENSSL_free(der);
  COMPLETE_REVOCATION_REFS_free(refs);
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), kCadesRefsValuesMismatch);
  REVOCATION_VALUES *values = ssf_REVOCATION_VALUES_new();
  der = nullptr;
  n = i2d_REVOCATION_VALUES(values, &der);
  ASSERT_TRUE(add_sequence_attribute(si, NID_id_smime_aa_ets_revocationValues, der, n));
  OPENSSL_free(der);
  REVOCATION_VALUES_free(values);
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), 0);
  // Certificate references without values.
  const unsigned char no_refs[] = {0x30, 0x00};
  ASSERT_TRUE(add_sequence_attribute(si, NID_id_smime_aa_ets_CertificateRefs, no_refs, 2));
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), kCadesRefsValuesMismatch);
  ASSERT_TRUE(add_sequence_attribute(si, NID_id_smime_aa_ets_certValues, no_refs, 2));
  EXPECT_EQ(check_rev_and_cert_refs_and_vals(si), 0);
  PKCS7_SIGNER_INFO_free(si);
  ERR_clear_error();
}

// Validity bounds are inclusive: a certificate whose notAfter is the stamp's time passes, one
// second later it does not.
TEST(CertificateValues, ValidityBoundsAreInclusive) {
  const int64_t T = 1900000000;
  vorn::UniquePtr<X509> cert(X509_new());
  ASSERT_TRUE(cert);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), T - 100);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), T);
  vorn::UniquePtr<STACK_OF(X509)> certs(sk_X509_new_null());
  ASSERT_EQ(add_cert(certs.get(), cert.get()), 1);
  ASSERT_EQ(add_cert(certs.get(), cert.get()), 1);  // listed once
  EXPECT_EQ(sk_X509_num(certs.get()), 1);
  EXPECT_EQ(check_certs_validity(certs.get(), at(T).get()), 1);
  EXPECT_EQ(check_certs_validity(certs.get(), at(T - 100).get()), 1);
  EXPECT_EQ(check_certs_validity(certs.get(), at(T + 1).get()), 0);
  EXPECT_EQ(check_certs_validity(certs.get(), at(T - 101).get()), 0);
}

// Without "common:ca_file" the CA-file step succeeds and adds nothing.
TEST(CertificateValues, NoCaFileAddsNothing) {
  char *kept = CA_FILE;
  CA_FILE = nullptr;
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  EXPECT_EQ(AddCACertsToStore(nullptr, store.get()), 0);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 0);
  std::string missing = "/nonexistent/ca.pem";
  CA_FILE = missing.data();
  EXPECT_EQ(AddCACertsToStore(nullptr, store.get()), -1);
  CA_FILE = kept;
  EXPECT_EQ(AddCACertsToStore(nullptr, nullptr), -1);
  ERR_clear_error();
}

}  // namespace
