// Time-stamp answers as the CAdES time stamping receives them: the body decoded as the transport
// does (d2i_TS_RESP_bio), the status checked (SSF_TS_check_status_info), and the token's TSA
// certificate (ssf_get_ts_cert), its TSTInfo time and its signature with the TSA chain verified at
// that time (SSF_TS_RESP_verify_signature). Input: the DER answer.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <string>

#include "ssf/cades/cades.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

X509_STORE *g_store = nullptr;
STACK_OF(X509) *g_certs = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  g_store = X509_STORE_new();
  g_certs = sk_X509_new_null();
  for (const char *name : {"ca.pem", "gost_ca.pem"}) {
    X509 *x = vorn_fuzz::read_cert(name);
    X509_STORE_add_cert(g_store, x);
    X509_free(x);
  }
  sk_X509_push(g_certs, vorn_fuzz::read_cert("tsa.pem"));
  ERR_clear_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BIO *in = BIO_new_mem_buf(data, static_cast<int>(size));
  TS_RESP *response = in != nullptr ? d2i_TS_RESP_bio(in, nullptr) : nullptr;
  BIO_free(in);
  if (response == nullptr) {
    ERR_clear_error();
    return 0;
  }
  const int granted = SSF_TS_check_status_info(response);
  vorn_fuzz::check(granted == 0 || granted == 1, "SSF_TS_check_status_info out of range");
  PKCS7 *received = TS_RESP_get_token(response);
  PKCS7 *token = received != nullptr ? PKCS7_dup(received) : nullptr;
  TS_RESP_free(response);
  if (token != nullptr) {
    X509 *tsa = ssf_get_ts_cert(token);
    X509_free(tsa);
    time_t at = static_cast<time_t>(-1);
    TS_TST_INFO *tst = PKCS7_to_TS_TST_INFO(token);
    int64_t seconds = 0;
    if (tst != nullptr && asn1_time_seconds(TS_TST_INFO_get_time(tst), &seconds))
      at = static_cast<time_t>(seconds);
    TS_TST_INFO_free(tst);
    X509 *signer = nullptr;
    const int valid = SSF_TS_RESP_verify_signature(at, token, g_certs, g_store, &signer);
    vorn_fuzz::check(valid == 0 || valid == 1, "SSF_TS_RESP_verify_signature out of range");
    vorn_fuzz::check(valid == 0 || signer != nullptr, "valid signature without its signer");
    X509_free(signer);
    PKCS7_free(token);
  }
  ERR_clear_error();
  return 0;
}
