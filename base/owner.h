// Owners for OpenSSL objects: vorn::UniquePtr<T> is std::unique_ptr with the deleter of T, so that
// no path can leak one. One template keyed by type; use raw pointers only where a C interface hands
// ownership across.
//
// A stack owns its elements under UniquePtr<STACK_OF(T)> (freeing it frees every element) and
// borrows them under BorrowingStack<STACK_OF(T)> (freeing it frees the stack alone).
//
// The deleters of OpenSSL's types are defined in owner.cc, so that this header needs no more than
// the types' names. A type of our own declares its deleter beside it with VORN_DEFINE_DELETER.
//
// Where the pointer's type does not say how it goes (memory from malloc rather than
// OPENSSL_malloc, a BIGNUM that holds a secret, a handle of a library whose type is void), a key
// names the way: UniquePtr<Key> holds a Deleter<Key>::pointer. A module declares such a key beside
// what it releases with VORN_DEFINE_KEYED_DELETER.
#ifndef VORN_BASE_OWNER_H
#define VORN_BASE_OWNER_H

#include <dirent.h>

#include <openssl/safestack.h>
#include <openssl/types.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// The types with owners that <openssl/types.h> leaves to their own headers.
typedef struct GENERAL_NAME_st GENERAL_NAME;
typedef struct ocsp_basic_response_st OCSP_BASICRESP;
typedef struct ocsp_cert_id_st OCSP_CERTID;
typedef struct ocsp_request_st OCSP_REQUEST;
typedef struct PBE2PARAM_st PBE2PARAM;
typedef struct PBEPARAM_st PBEPARAM;
typedef struct PBKDF2PARAM_st PBKDF2PARAM;
typedef struct PKCS12_st PKCS12;
typedef struct pkcs7_st PKCS7;
typedef struct pkcs7_signer_info_st PKCS7_SIGNER_INFO;
typedef struct PKEY_USAGE_PERIOD_st PKEY_USAGE_PERIOD;
typedef struct SCRYPT_PARAMS_st SCRYPT_PARAMS;
typedef struct TS_msg_imprint_st TS_MSG_IMPRINT;
typedef struct TS_req_st TS_REQ;
typedef struct TS_resp_st TS_RESP;
typedef struct TS_tst_info_st TS_TST_INFO;
typedef struct TS_verify_ctx TS_VERIFY_CTX;
typedef struct x509_attributes_st X509_ATTRIBUTE;
typedef struct X509_extension_st X509_EXTENSION;
typedef struct X509_sig_st X509_SIG;
STACK_OF(ACCESS_DESCRIPTION);
STACK_OF(DIST_POINT);
STACK_OF(PKCS12_SAFEBAG);
STACK_OF(PKCS7);
STACK_OF(X509);
STACK_OF(X509_ALGOR);
STACK_OF(X509_CRL);

// Every OpenSSL type with an owner and what releases it. The ASN.1 string types (ASN1_INTEGER,
// ASN1_OCTET_STRING, ASN1_TIME, ASN1_GENERALIZEDTIME, ...) are ASN1_STRING. char and unsigned char
// are buffers from OPENSSL_malloc. The stacks free their elements with them.
#define VORN_OPENSSL_DELETERS(X)                   \
  X(ASN1_OBJECT, ASN1_OBJECT_free)                 \
  X(ASN1_STRING, ASN1_STRING_free)                 \
  X(AUTHORITY_KEYID, AUTHORITY_KEYID_free)         \
  X(BIGNUM, BN_free)                               \
  X(BIO, BIO_free_all)                             \
  X(CONF, NCONF_free)                              \
  X(ENGINE, ENGINE_free)                           \
  X(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free)           \
  X(EVP_MD, EVP_MD_free)                           \
  X(EVP_MD_CTX, EVP_MD_CTX_free)                   \
  X(EVP_PKEY, EVP_PKEY_free)                       \
  X(EVP_PKEY_CTX, EVP_PKEY_CTX_free)               \
  X(GENERAL_NAME, GENERAL_NAME_free)               \
  X(ISSUING_DIST_POINT, ISSUING_DIST_POINT_free)   \
  X(OCSP_BASICRESP, OCSP_BASICRESP_free)           \
  X(OCSP_CERTID, OCSP_CERTID_free)                 \
  X(OCSP_REQUEST, OCSP_REQUEST_free)               \
  X(OCSP_RESPONSE, OCSP_RESPONSE_free)             \
  X(PBE2PARAM, PBE2PARAM_free)                     \
  X(PBEPARAM, PBEPARAM_free)                       \
  X(PBKDF2PARAM, PBKDF2PARAM_free)                 \
  X(PKCS12, PKCS12_free)                           \
  X(PKCS7, PKCS7_free)                             \
  X(PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free)     \
  X(PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free) \
  X(PKEY_USAGE_PERIOD, PKEY_USAGE_PERIOD_free)     \
  X(RSA, RSA_free)                                 \
  X(SCRYPT_PARAMS, SCRYPT_PARAMS_free)             \
  X(SSL_CTX, SSL_CTX_free)                         \
  X(TS_MSG_IMPRINT, TS_MSG_IMPRINT_free)           \
  X(TS_REQ, TS_REQ_free)                           \
  X(TS_RESP, TS_RESP_free)                         \
  X(TS_TST_INFO, TS_TST_INFO_free)                 \
  X(TS_VERIFY_CTX, TS_VERIFY_CTX_free)             \
  X(X509, X509_free)                               \
  X(X509_ALGOR, X509_ALGOR_free)                   \
  X(X509_ATTRIBUTE, X509_ATTRIBUTE_free)           \
  X(X509_CRL, X509_CRL_free)                       \
  X(X509_EXTENSION, X509_EXTENSION_free)           \
  X(X509_NAME, X509_NAME_free)                     \
  X(X509_OBJECT, X509_OBJECT_free)                 \
  X(X509_SIG, X509_SIG_free)                       \
  X(X509_STORE, X509_STORE_free)                   \
  X(X509_STORE_CTX, X509_STORE_CTX_free)           \
  X(char, OPENSSL_free)                            \
  X(unsigned char, OPENSSL_free)                   \
  X(STACK_OF(ACCESS_DESCRIPTION), free_aia)        \
  X(STACK_OF(DIST_POINT), free_dist_points)        \
  X(STACK_OF(PKCS12_SAFEBAG), free_safe_bags)      \
  X(STACK_OF(PKCS7), free_pkcs7s)                  \
  X(STACK_OF(X509), free_certificates)             \
  X(STACK_OF(X509_ALGOR), free_algorithms)         \
  X(STACK_OF(X509_CRL), free_crls)

namespace vorn {

// Specialised for every type with an owner; a type without one does not compile.
template <typename T>
struct Deleter;

template <typename T>
using UniquePtr = std::unique_ptr<T, Deleter<T>>;

// Frees a stack of any element type, never its elements.
struct StackShellFree {
  template <typename Stack>
  void operator()(Stack *stack) const {
    OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK *>(stack));
  }
};
template <typename Stack>
using BorrowingStack = std::unique_ptr<Stack, StackShellFree>;

#define VORN_DECLARE_OPENSSL_DELETER(T, free_fn) \
  template <>                                    \
  struct Deleter<T> {                            \
    void operator()(T *p) const;                 \
  };
VORN_OPENSSL_DELETERS(VORN_DECLARE_OPENSSL_DELETER)
#undef VORN_DECLARE_OPENSSL_DELETER

template <>
struct Deleter<FILE> {
  void operator()(FILE *f) const { std::fclose(f); }
};
template <>
struct Deleter<DIR> {
  void operator()(DIR *d) const { closedir(d); }
};

// Memory from malloc, calloc or realloc (not OPENSSL_malloc): UniquePtr<Malloced<T>> holds a T *
// and frees it with free.
template <typename T>
struct Malloced;
template <typename T>
struct Deleter<Malloced<T>> {
  using pointer = T *;
  void operator()(T *p) const { std::free(p); }
};

// A NUL-terminated secret from OPENSSL_malloc (a password): UniquePtr<SecretString> holds a char *
// and wipes it up to its NUL as it frees it.
struct SecretString;
template <>
struct Deleter<SecretString> {
  using pointer = char *;
  void operator()(char *p) const;
};

// A BIGNUM that holds a secret: UniquePtr<SecretBignum> clears it as it frees it (BN_clear_free);
// UniquePtr<BIGNUM> is for public numbers.
struct SecretBignum;
template <>
struct Deleter<SecretBignum> {
  using pointer = BIGNUM *;
  void operator()(BIGNUM *p) const;
};

}  // namespace vorn

// Declares, at namespace scope beside a type of our own, that free_fn releases its objects.
#define VORN_DEFINE_DELETER(T, free_fn)         \
  template <>                                   \
  struct vorn::Deleter<T> {                     \
    void operator()(T *p) const { free_fn(p); } \
  };

// Declares, at namespace scope, the key Key: UniquePtr<Key> holds a T * that free_fn releases.
#define VORN_DEFINE_KEYED_DELETER(Key, T, free_fn) \
  struct Key;                                      \
  template <>                                      \
  struct vorn::Deleter<Key> {                      \
    using pointer = T *;                           \
    void operator()(T *p) const { free_fn(p); }    \
  };

#endif  // VORN_BASE_OWNER_H
