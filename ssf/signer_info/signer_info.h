// Checks of one SignerInfo that verification and the CAdES steps share: its signature over the
// digest chain, whether it carries the enhancement attributes, and whether its signing-certificate
// attributes name a certificate.
#ifndef VORN_SSF_SIGNER_INFO_SIGNER_INFO_H
#define VORN_SSF_SIGNER_INFO_SIGNER_INFO_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "toolkit/ess.h"

// The toolkit's signature check over the digest chain: 1 valid, 0 or less invalid.
int SSF_PKCS7_signatureVerify(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert);

// 1 when si carries a signing-certificate attribute and the revocation and certificate values and
// references (and, unless values_only, both time stamps).
int ssf_signature_is_enhanced(PKCS7_SIGNER_INFO *si, int values_only);
// 1 when si has a SigningCertificateV2 signed attribute.
int ess_signing_cert_present(PKCS7_SIGNER_INFO *si);
// 1 when the signing-certificate attributes of si name the certificate (first entry of each).
int check_ess_signing_cert(PKCS7_SIGNER_INFO *si, X509 *cert);
// 1 when the certificate matches the OTHERCERTID (hash, and issuer and serial when present).
int certid_and_cert_match(const OTHERCERTID *id, X509 *cert);
// 0 when the first directory name and the serial of ias equal issuer and serial, else -1.
int ssf_ISSUER_SERIAL_cmp(const ISSUER_SERIAL *ias, X509_NAME *issuer, const ASN1_INTEGER *serial);

#endif  // VORN_SSF_SIGNER_INFO_SIGNER_INFO_H
