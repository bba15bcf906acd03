// Verification: SsfVerify behind the entry point and the result record of a verified signer.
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

#endif  // VORN_SSF_VERIFY_VERIFY_H
