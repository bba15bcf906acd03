// Enveloping: SsfEnvelope and SsfDevelope behind the entry points.
#ifndef VORN_SSF_ENVELOPE_ENVELOPE_H
#define VORN_SSF_ENVELOPE_ENVELOPE_H

#include <cstdint>

#include "ssf/interface/interface.h"
#include "ssf/ssf.h"

// SsfEnvelope: DER envelopedData of the content of the PKCS#7 data `in` for every
// record of `recipients`, whose certificates come from the address book `pab` (the password is
// not read) or the repository. *out from OPENSSL_malloc. 0; 9 when a recipient fails, its reason
// in the record's uResult; otherwise another SSF_API_* code.
int envelope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  const char *pab, int32_t pabL, const char *pab_password, int32_t pab_passwordL,
                  SigRcpSsfInformationList recipients, SignatureType signature_type);
// SsfDevelope: the content of the envelopedData `in`, opened with the credentials of `recipient`,
// as PKCS#7 data in *out (OPENSSL_malloc). 0; 9 when the recipient's credentials or the opening
// fail (the reason in its uResult); otherwise another SSF_API_* code.
int develope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  SigRcpSsfInformation *recipient, SignatureType signature_type);

#endif  // VORN_SSF_ENVELOPE_ENVELOPE_H
