// Verification: SsfVerify behind the entry point.
#ifndef VORN_SSF_VERIFY_VERIFY_H
#define VORN_SSF_VERIFY_VERIFY_H

#include <cstdint>

#include "ssf/interface/interface.h"
#include "ssf/ssf.h"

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

#endif  // VORN_SSF_VERIFY_VERIFY_H
