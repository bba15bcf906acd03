// Enhancement of signatures and the verification of enhanced ones: the byte strings the ES-C and
// archive time stamps cover, archive time stamps, and the checks of an enhanced SignerInfo.
#ifndef VORN_SSF_CADES_ENHANCE_H
#define VORN_SSF_CADES_ENHANCE_H

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>

#include "ssf/ssf.h"

// SsfEnhanceSignatures: enhances every signer of the signedData (the detached content given
// apart, null otherwise); a signer enhanced already is verified instead (101 when valid), against
// the address book `pab` or else the CA file. One result record per signer in *results (the
// caller frees); the enhanced signedData in *out (OPENSSL_malloc) when no signer failed. 0, 5
// when one did, 12 for a message that would not read back once written, or another SSF_API_*
// code.
int ssf_enhance_signatures(const char *pab, int32_t pabL, const unsigned char *signed_data,
                           int32_t signed_dataL, const unsigned char *content, int32_t contentL,
                           SigRcpSsfInformationList *results, unsigned char **out, int32_t *outL);

// Enhancement of fresh signatures (signature type 4): every SignerInfo of p7 (signers' records in
// `signers`, certificates in record order), or one SignerInfo. A failing signer's code goes into
// its record (EnhanceAllSignatures) or is returned (EnhanceSignature); 0 when all went well.
int EnhanceAllSignatures(PKCS7 *p7, STACK_OF(X509) *certs, SigRcpSsfInformationList signers,
                         X509_STORE *store);
int EnhanceSignature(PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert, X509_STORE *store);

// Verification of an enhanced signer: 0, or the record result to report.
int VerifyEnhancedSignature(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si, STACK_OF(X509) *pab_certs);

// Header octets of a DER value (length bytes) to skip in the form without headers: 0 with
// headers, else the tag and length octets (0 when they do not fit into the value).
int get_disp(const unsigned char *der, int length, int with_headers);
// The data the ES-C time stamp covers: the signature value's octets and the timeStampToken,
// CertificateRefs and RevocationRefs attributes (with or without their SEQUENCE header). A buffer
// from OPENSSL_malloc and its length, or null when an attribute is missing.
unsigned char *get_esc_data(const ASN1_OCTET_STRING *signature,
                            STACK_OF(X509_ATTRIBUTE) *unsigned_attributes, int *length,
                            int with_headers);
// The data an archive time stamp of si covers (content info, detached content read from bio,
// certificates, CRLs, si). 0 with *dat from OPENSSL_malloc, or 13 with *dat null.
int get_arch_timestamp_tbs(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *si, unsigned char **dat,
                           int *dat_len);

// Whose SignerInfo VerifyEnhancedSignatureAttributes checks.
enum class EnhancedSignerInfo {
  kSignature,         // a signer's: at its signature time stamp, with its ES-C time stamp
  kArchiveTimestamp,  // the TSA's of an archive token: at atTime, from its values alone
};
// The checks of an enhanced SignerInfo. 0 or a result code.
int VerifyEnhancedSignatureAttributes(PKCS7_SIGNER_INFO *si, EnhancedSignerInfo whose,
                                      STACK_OF(X509) *pab_certs,
                                      const ASN1_GENERALIZEDTIME *atTime);
// Every archive stamp of si from the newest to the oldest; *oldest (optional) receives a copy of
// the oldest stamp's genTime (null without stamps).
int VerifyAllArchiveTimestamps(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *si,
                               STACK_OF(X509) *pab_certs, ASN1_GENERALIZEDTIME **oldest);
int VerifyArchiveTimestamp(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *orig_si, PKCS7 *stamp,
                           STACK_OF(X509) *pab_certs, const ASN1_GENERALIZEDTIME *atTime);

extern "C" {
// Adds one archive time stamp (GOST R 34.11-94) to the enhanced signer si of p7, whose content
// stream is bio, and verifies the signer again (pab_certs: the trusted address-book certificates,
// optional). 0, 126 for a stamp not newer than every existing one, or a result code.
VORN_EXPORT int add_archival_timestamp(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *si,
                                       STACK_OF(X509) *pab_certs);
}

#endif  // VORN_SSF_CADES_ENHANCE_H
