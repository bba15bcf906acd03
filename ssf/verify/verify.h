// Verification: SsfVerify behind the entry point, the result record of a verified signer, and the
// checks of a SignerInfo's signing-certificate attributes that the CAdES steps share.
#ifndef VORN_SSF_VERIFY_VERIFY_H
#define VORN_SSF_VERIFY_VERIFY_H

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>

#include "ssf/interface/interface.h"
#include "ssf/ssf.h"
#include "toolkit/ess.h"

// SsfVerify: verifies every signer of the signedData (the detached content given apart), appends
// one result record per signer to *results, and hands out the signed content as PKCS#7 data (a
// detached content as given) in *out (OPENSSL_malloc). The address book `pab` holds the trusted
// certificates; the password is not read. 0; 5 when a signer fails, its reason in its record;
// otherwise another SSF_API_* code.
int ssf_verify_data(unsigned char **out, int32_t *outL, const unsigned char *content,
                    int32_t contentL, const unsigned char *signed_data, int32_t signed_dataL,
                    unsigned char use_certs, const char *pab, int32_t pabL,
                    const char *pab_password, int32_t pab_passwordL,
                    SigRcpSsfInformationList *results, SignatureType signature_type);

// Builds one result record (released with SsfDELSigRcpSsfInfo): the certificate's id (or the
// placeholder without one), the signing-time and serial texts separated by a NUL as profile, the
// certificate's DER as password, `result` as uResult. Every counted field carries a NUL after its
// length. *record is set right after allocation. 0, or 6 when memory or the encoding fails.
int set_profile_data(int enhanced, SigRcpSsfInformation **record, PKCS7_SIGNER_INFO *si,
                     X509 *cert, uint32_t result);
// The toolkit's signature check over the digest chain: 1 valid, 0 or less invalid.
int SSF_PKCS7_signatureVerify(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert);

// Signing-certificate attributes and enhancement attributes of a SignerInfo.
// 1 when si carries a signing-certificate attribute and the revocation and certificate values and
// references (and, unless values_only, both time stamps).
int ssf_signature_is_enhanced(PKCS7_SIGNER_INFO *si, int values_only);
// 1 when si has a SigningCertificateV2 signed attribute.
int ess_signing_cert_present(PKCS7_SIGNER_INFO *si);
// 1 when the signing-certificate attributes of si name the certificate (first entry of each).
int check_ess_signing_cert(PKCS7_SIGNER_INFO *si, X509 *cert);
// 1 when the certificate matches the OTHERCERTID (hash, and issuer and serial when present).
int certid_and_cert_match(const OTHERCERTID *id, X509 *cert);

#endif  // VORN_SSF_VERIFY_VERIFY_H
