// The deleters of OpenSSL's types: the one place that sees all their headers.
#include "base/owner.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace vorn {
namespace {

// An authority-information-access extension, as X509_get_ext_d2i gives it.
void free_aia(STACK_OF(ACCESS_DESCRIPTION) *s) { AUTHORITY_INFO_ACCESS_free(s); }
// Each stack helper pops every element, frees it with its own type's free function and then frees
// the stack, so UniquePtr<STACK_OF(T)> releases the elements together with the stack.
void free_dist_points(STACK_OF(DIST_POINT) *s) { sk_DIST_POINT_pop_free(s, DIST_POINT_free); }
void free_safe_bags(STACK_OF(PKCS12_SAFEBAG) *s) {
  sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
}
void free_pkcs7s(STACK_OF(PKCS7) *s) { sk_PKCS7_pop_free(s, PKCS7_free); }
void free_certificates(STACK_OF(X509) *s) { sk_X509_pop_free(s, X509_free); }
void free_algorithms(STACK_OF(X509_ALGOR) *s) { sk_X509_ALGOR_pop_free(s, X509_ALGOR_free); }
void free_crls(STACK_OF(X509_CRL) *s) { sk_X509_CRL_pop_free(s, X509_CRL_free); }

}  // namespace

// Expands once for each entry of VORN_OPENSSL_DELETERS into the operator() that owner.h only
// declares, so the declarations and the definitions come from the one list; an entry whose free
// function is not visible here fails to compile.
#define VORN_DEFINE_OPENSSL_DELETER(T, free_fn) \
  void Deleter<T>::operator()(T *p) const { free_fn(p); }
VORN_OPENSSL_DELETERS(VORN_DEFINE_OPENSSL_DELETER)
#undef VORN_DEFINE_OPENSSL_DELETER

void Deleter<SecretString>::operator()(char *p) const {
  // strlen needs a string, so a null pointer is skipped first. The wipe covers the characters
  // before the NUL and not the NUL or any bytes allocated past it: "abc" in a 16-byte buffer wipes
  // 3 bytes.
  if (p != nullptr) OPENSSL_clear_free(p, std::strlen(p));
}

// BN_clear_free zeroes the number's words before freeing them, where the BN_free of the list for
// UniquePtr<BIGNUM> does not.
void Deleter<SecretBignum>::operator()(BIGNUM *p) const { BN_clear_free(p); }

}  // namespace vorn
