// CRL bodies as a download returns them: the answer of an HTTP or file URL (DER or bare Base64)
// or of an LDAP URL (the text entry with the attribute raw or in Base64), decoded and then used:
// its signature and times checked against the seeds' CA, and the seeds' certificate looked up in
// it. Input: one option byte (bit 0: an LDAP answer), then the answer.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <string>

#include "ssf/revocation/revocation.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

X509 *g_cert = nullptr;
X509_STORE *g_store = nullptr;

X509 *read_cert(const std::string &path) {
  BIO *bio = BIO_new_file(path.c_str(), "r");
  X509 *x = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (x == nullptr) vorn_fuzz::fail("fixture certificate missing");
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  g_cert = read_cert(vorn_fuzz::fixture("rsa.pem"));
  g_store = X509_STORE_new();
  for (const char *ca : {"ca.pem", "gost_ca.pem"}) {
    X509 *x = read_cert(vorn_fuzz::fixture(ca));
    X509_STORE_add_cert(g_store, x);
    X509_free(x);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const unsigned char *answer = data + 1;
  size_t length = size - 1;
  unsigned char *ldap = nullptr;
  if ((data[0] & 1) != 0) {
    size_t ldap_length = 0;
    if (!crl_from_ldap_answer(answer, length, &ldap, &ldap_length)) return 0;
    vorn_fuzz::check(ldap != nullptr && ldap[ldap_length] == 0, "LDAP answer not terminated");
    answer = ldap;
    length = ldap_length;
  }
  X509_CRL *crl = parse_crl_answer(answer, length);
  std::free(ldap);
  if (crl == nullptr) {
    ERR_clear_error();
    return 0;
  }
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  if (ctx != nullptr && X509_STORE_CTX_init(ctx, g_store, g_cert, nullptr) == 1) {
    const int valid = verify_crl(crl, ctx, 0);
    vorn_fuzz::check(valid >= -1 && valid <= 1, "verify_crl out of range");
  }
  X509_STORE_CTX_free(ctx);
  STACK_OF(X509_CRL) *crls = sk_X509_CRL_new_null();
  sk_X509_CRL_push(crls, crl);
  const int listed = check_revoked_crl(g_cert, crls, g_store, 0);
  vorn_fuzz::check(listed == 0 || listed == 1, "check_revoked_crl out of range");
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  ERR_clear_error();
  return 0;
}
