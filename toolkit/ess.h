// ESS signing-certificate attributes for PKCS#7 signers: the ASN.1 types of the
// other-signing-certificate (1.2.840.113549.1.9.16.2.19) and signing-certificate-v2
// (1.2.840.113549.1.9.16.2.47) attributes and the builders that put them on a SignerInfo.
//
// Every type is a SEQUENCE with one owning pointer per field; T_free releases everything a record
// points to. T_new gives a record whose mandatory fields hold empty objects. d2i_T and i2d_T follow
// the toolkit's DER conventions. None of these functions writes a trace; a failure is a null or 0
// result (decoding failures leave the toolkit's ASN.1 error on its queue).
#ifndef VORN_TOOLKIT_ESS_H
#define VORN_TOOLKIT_ESS_H

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
#include "base/owner.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// OtherHashAlgAndValue: the hash is always written with its algorithm (never the bare SHA-1 form).
typedef struct MD_st {
  X509_ALGOR *hashAlgorithm;
  ASN1_OCTET_STRING *hashValue;
} MD;

// IssuerSerial: the certificate's issuer as GeneralNames and its serial number.
typedef struct ISSUER_SERIAL_st {
  GENERAL_NAMES *issuer;
  ASN1_INTEGER *serial;
} ISSUER_SERIAL;

// OtherCertID: the hash of a certificate's DER encoding, with issuer and serial when present.
typedef struct OTHERCERTID_st {
  MD *mD;
  ISSUER_SERIAL *issuerSerial;  // OPTIONAL
} OTHERCERTID;
DEFINE_STACK_OF(OTHERCERTID)

// OtherSigningCertificate without policies.
typedef struct OTHERSIGCERT_st {
  STACK_OF(OTHERCERTID) *Certs;
} OTHERSIGCERT;

// ESSCertIDv2; hashAlgorithm is always encoded, SHA-256 included.
typedef struct CERTIDV2_st {
  X509_ALGOR *hashAlgorithm;
  ASN1_OCTET_STRING *hashValue;
  ISSUER_SERIAL *issuerSerial;  // OPTIONAL
} CERTIDV2;
DEFINE_STACK_OF(CERTIDV2)

// SigningCertificateV2 without policies.
typedef struct ESSCERTIDV2_st {
  STACK_OF(CERTIDV2) *Certs;
} ESSCERTIDV2;

#pragma GCC visibility push(default)

DECLARE_ASN1_FUNCTIONS(MD)
DECLARE_ASN1_FUNCTIONS(ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(OTHERCERTID)
DECLARE_ASN1_FUNCTIONS(OTHERSIGCERT)
DECLARE_ASN1_FUNCTIONS(CERTIDV2)
DECLARE_ASN1_FUNCTIONS(ESSCERTIDV2)

// Sets out to the digest under md of the complete DER encoding of cert. 1 on success, 0 when the
// certificate cannot be encoded, the digest fails or the string cannot be set.
int hash_cert(X509 *cert, const EVP_MD *md, ASN1_OCTET_STRING *out);

// A new OTHERCERTID of cert hashed with md (algorithm without parameters, issuer and serial always
// present), or null. The caller frees it with OTHERCERTID_free.
OTHERCERTID *PKCS7_make_other_cert_id(X509 *cert, const EVP_MD *md);

// A new OTHERSIGCERT holding exactly the one OTHERCERTID of cert, or null.
OTHERSIGCERT *PKCS7_make_otherSigCert_attribute(X509 *cert, const EVP_MD *md);

// A new ESSCERTIDV2 holding exactly one CERTIDV2 of cert, or null.
ESSCERTIDV2 *PKCS7_make_SigCertV2_attribute(X509 *cert, const EVP_MD *md);

// Sets the signed attribute other-signing-certificate on si, replacing one already present.
// 1 on success, else 0.
int PKCS7_add_otherSigCert_attribute(PKCS7_SIGNER_INFO *si, X509 *cert, const EVP_MD *md);

// Appends the signed attribute signing-certificate-v2 to si (creating the attribute list when si
// has none). An attribute of the same type already present stays: add it once per signer.
// 1 on success, else 0.
int PKCS7_add_ESSSigningCertV2_attribute(PKCS7_SIGNER_INFO *si, X509 *cert, const EVP_MD *md);

#pragma GCC visibility pop

#ifdef __cplusplus
}

VORN_DEFINE_DELETER(OTHERCERTID, OTHERCERTID_free)
VORN_DEFINE_DELETER(OTHERSIGCERT, OTHERSIGCERT_free)
VORN_DEFINE_DELETER(CERTIDV2, CERTIDV2_free)
VORN_DEFINE_DELETER(ESSCERTIDV2, ESSCERTIDV2_free)
template <>
struct vorn::Deleter<STACK_OF(OTHERCERTID)> {
  void operator()(STACK_OF(OTHERCERTID) *s) const { sk_OTHERCERTID_pop_free(s, OTHERCERTID_free); }
};
#endif

#endif  // VORN_TOOLKIT_ESS_H
