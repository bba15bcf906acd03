// OCSP answers as the CAdES evidence collection receives them: the body decoded as the transport
// does (d2i_OCSP_RESPONSE_bio), its first single answer (get_SINGLE_RESP) and its times judged
// against a time stamp's time, the responder found by its id, the CertIDs matched against the
// issuer, the signature and chain verified at the production time, and the digest of the basic
// answer taken for the revocation references. Input: the DER answer.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "ssf/cades/cades.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

X509 *g_ca = nullptr;
STACK_OF(X509) *g_certs = nullptr;
X509_STORE *g_store = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  g_ca = vorn_fuzz::read_cert("ca.pem");
  g_store = X509_STORE_new();
  X509_STORE_add_cert(g_store, g_ca);
  g_certs = sk_X509_new_null();
  for (const char *name : {"ca.pem", "ocsp.pem", "gost_ca.pem"})
    sk_X509_push(g_certs, vorn_fuzz::read_cert(name));
  ERR_clear_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BIO *in = BIO_new_mem_buf(data, static_cast<int>(size));
  OCSP_RESPONSE *response = in != nullptr ? d2i_OCSP_RESPONSE_bio(in, nullptr) : nullptr;
  BIO_free(in);
  if (response == nullptr) {
    ERR_clear_error();
    return 0;
  }
  OCSP_BASICRESP *basic = nullptr;
  const ASN1_GENERALIZEDTIME *produced = nullptr;
  OCSP_SINGLERESP *single = get_SINGLE_RESP(response, &basic, &produced);
  if (single != nullptr) {
    vorn_fuzz::check(basic != nullptr && produced != nullptr, "single answer without its parts");
    ASN1_GENERALIZEDTIME *this_update = nullptr, *next_update = nullptr;
    OCSP_single_get0_status(single, nullptr, nullptr, &this_update, &next_update);
    int64_t produced_at = 0, this_at = 0;
    if (asn1_time_seconds(produced, &produced_at) && asn1_time_seconds(this_update, &this_at)) {
      int64_t pause = 0;
      const int good = ocsp_resp_is_good(produced_at, produced_at, this_at, next_update, &pause);
      vorn_fuzz::check(good == 0 || good == 1, "ocsp_resp_is_good out of range");
    }
    X509 *responder = ocsp_responder_cert(basic, g_certs);
    if (responder != nullptr)
      vorn_fuzz::check(X509_get_subject_name(responder) != nullptr, "responder without a name");
    for (int i = 0; i < OCSP_resp_count(basic); ++i) {
      OCSP_CERTID *id =
          const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(OCSP_resp_get0(basic, i)));
      const int matched = ocsp_match_issuerid(g_ca, id, nullptr);
      vorn_fuzz::check(matched >= -1 && matched <= 1, "ocsp_match_issuerid out of range");
    }
    int64_t at_seconds = 0;
    const time_t at =
        asn1_time_seconds(produced, &at_seconds) ? static_cast<time_t>(at_seconds) : 0;
    const int valid = OCSP_basic_verify_time(&at, basic, g_certs, g_store, 0);
    vorn_fuzz::check(valid >= -1, "OCSP_basic_verify_time out of range");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (OCSP_BASICRESP_digest(basic, EVP_sha256(), md, &md_len) == 1)
      vorn_fuzz::check(md_len == 32, "digest of another size");
  }
  OCSP_BASICRESP_free(basic);
  OCSP_RESPONSE_free(response);
  ERR_clear_error();
  return 0;
}
