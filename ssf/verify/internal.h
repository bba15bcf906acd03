// Steps of the verification that its files and tests reach directly.
#ifndef VORN_SSF_VERIFY_INTERNAL_H
#define VORN_SSF_VERIFY_INTERNAL_H

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <ctime>

// 0 when the certificate chains to the address-book certificates at `when` (-1: now) and, with CRL
// checking configured, is not revoked; 100 expired; 22 otherwise.
int GetCertificateTrustedStatus(X509 *cert, STACK_OF(X509) *pab_certs, time_t when);
// One entry per SignerInfo: its certificate from `certs`, then (unless flags holds
// PKCS7_NOINTERN) from the message; null entries where neither has it. Entries are borrowed: free
// the stack with sk_X509_free. Null when p7 is not signedData or has no SignerInfo.
STACK_OF(X509) *SSF_PKCS7_get0_signers(PKCS7 *p7, STACK_OF(X509) *certs, int flags);
// The signer's certificate from its certValues attribute (a new reference), or null.
X509 *ssf_GetSubjectCertificateFromAttrs(PKCS7_SIGNER_INFO *si);

#endif  // VORN_SSF_VERIFY_INTERNAL_H
