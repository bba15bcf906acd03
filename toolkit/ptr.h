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
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace vey {

template <typename T, void (*Free)(T *)>
struct Deleter {
  void operator()(T *p) const { Free(p); }
};

// OPENSSL_free is a macro; this is the function-object form the owners need, for any type.
struct OpensslFree {
  void operator()(void *p) const { OPENSSL_free(p); }
};
inline void engine_free(ENGINE *e) { ENGINE_free(e); }
inline void bio_free_all(BIO *b) { BIO_free_all(b); }
inline void x509_stack_pop_free(STACK_OF(X509) *s) { sk_X509_pop_free(s, X509_free); }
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
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using StringPtr = std::unique_ptr<char, OpensslFree>;
using X509NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
// A certificate stack that owns its certificates, and one that only borrows them.
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), x509_stack_pop_free>>;
using X509RefStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), x509_stack_free>>;

}  // namespace vey

#endif  // VORN_TOOLKIT_PTR_H
