// Owners for OpenSSL objects: std::unique_ptr with the object's own free function, so that no
// path can leak one. Use raw pointers only where a C interface hands ownership across.
#ifndef VORN_TOOLKIT_PTR_H
#define VORN_TOOLKIT_PTR_H

#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace vey {

// Owner deleter that calls Free, fixed as a template argument, so the deleter holds no state and
// each owner below stays the size of one pointer. Free must take exactly T* and return void, which
// is why some free functions are wrapped further down.
template <typename T, void (*Free)(T *)>
struct Deleter {
  // Passes the pointer on to Free unchanged; std::unique_ptr never calls its deleter when it holds
  // null.
  void operator()(T *p) const { Free(p); }
};

// OPENSSL_free is a macro; this is the function-object form the owners need, for any type.
struct OpensslFree {
  // Hands the pointer to OpenSSL's allocator, so memory returned by OPENSSL_malloc or an OpenSSL
  // call that allocates goes back there.
  void operator()(void *p) const { OPENSSL_free(p); }
};
// ENGINE_free returns an int, so it does not fit Deleter's void(T*) shape; this drops the result.
inline void engine_free(ENGINE *e) { ENGINE_free(e); }
// Frees the whole chain starting at b, so a BioPtr also releases every BIO pushed below it.
inline void bio_free_all(BIO *b) { BIO_free_all(b); }
// sk_X509_pop_free takes the element free function as a second argument; this binds X509_free so
// that X509StackPtr frees each certificate and then the stack.
inline void x509_stack_pop_free(STACK_OF(X509) *s) { sk_X509_pop_free(s, X509_free); }
// Frees only the stack, leaving its certificates to whoever owns them.
inline void x509_stack_free(STACK_OF(X509) *s) { sk_X509_free(s); }

using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, bio_free_all>>;
using BytesPtr = std::unique_ptr<unsigned char, OpensslFree>;
using ConfPtr = std::unique_ptr<CONF, Deleter<CONF, NCONF_free>>;
using EnginePtr = std::unique_ptr<ENGINE, Deleter<ENGINE, engine_free>>;
using EvpCipherCtxPtr =
    std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
// A digest fetched from a provider (EVP_MD_fetch), released with EVP_MD_free.
using EvpMdFetchedPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD, EVP_MD_free>>;
using Pkcs8PrivKeyInfoPtr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using PbeParamPtr = std::unique_ptr<PBEPARAM, Deleter<PBEPARAM, PBEPARAM_free>>;
using Pbe2ParamPtr = std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2ParamPtr = std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM, PBKDF2PARAM_free>>;
using ScryptParamsPtr = std::unique_ptr<SCRYPT_PARAMS, Deleter<SCRYPT_PARAMS, SCRYPT_PARAMS_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using StringPtr = std::unique_ptr<char, OpensslFree>;
using X509NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
// A certificate stack that owns its certificates, and one that only borrows them.
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), x509_stack_pop_free>>;
using X509RefStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), x509_stack_free>>;

// Frees each CRL and then the stack, as x509_stack_pop_free does for certificates.
inline void crl_stack_free(STACK_OF(X509_CRL) *s) { sk_X509_CRL_pop_free(s, X509_CRL_free); }
// Function form of ASN1_STRING_free for the Deleter template argument.
inline void asn1_string_free(ASN1_STRING *s) { ASN1_STRING_free(s); }
using Asn1StringPtr = std::unique_ptr<ASN1_STRING, Deleter<ASN1_STRING, asn1_string_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using GeneralizedTimePtr =
    std::unique_ptr<ASN1_GENERALIZEDTIME, Deleter<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using X509CrlStackPtr =
    std::unique_ptr<STACK_OF(X509_CRL), Deleter<STACK_OF(X509_CRL), crl_stack_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509ExtensionPtr =
    std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using OcspRequestPtr = std::unique_ptr<OCSP_REQUEST, Deleter<OCSP_REQUEST, OCSP_REQUEST_free>>;
using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, Deleter<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using OcspBasicRespPtr =
    std::unique_ptr<OCSP_BASICRESP, Deleter<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, Deleter<OCSP_CERTID, OCSP_CERTID_free>>;
using TsReqPtr = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, Deleter<TS_RESP, TS_RESP_free>>;
using TsTstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using TsVerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;

// Frees only the stack; its CRLs stay with their owner.
inline void crl_ref_stack_free(STACK_OF(X509_CRL) *s) { sk_X509_CRL_free(s); }
// Frees every DIST_POINT in the stack and then the stack itself.
inline void dist_point_stack_free(STACK_OF(DIST_POINT) *s) {
  sk_DIST_POINT_pop_free(s, DIST_POINT_free);
}
// A stack whose CRLs are borrowed.
using X509CrlRefStackPtr =
    std::unique_ptr<STACK_OF(X509_CRL), Deleter<STACK_OF(X509_CRL), crl_ref_stack_free>>;
using X509ObjectPtr = std::unique_ptr<X509_OBJECT, Deleter<X509_OBJECT, X509_OBJECT_free>>;
using DistPointStackPtr =
    std::unique_ptr<STACK_OF(DIST_POINT), Deleter<STACK_OF(DIST_POINT), dist_point_stack_free>>;
using AuthorityKeyIdPtr =
    std::unique_ptr<AUTHORITY_KEYID, Deleter<AUTHORITY_KEYID, AUTHORITY_KEYID_free>>;
using IssuingDistPointPtr =
    std::unique_ptr<ISSUING_DIST_POINT, Deleter<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using PkeyUsagePeriodPtr =
    std::unique_ptr<PKEY_USAGE_PERIOD, Deleter<PKEY_USAGE_PERIOD, PKEY_USAGE_PERIOD_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;

}  // namespace vey

#endif  // VORN_TOOLKIT_PTR_H
