// Signing: SsfSign and SsfAddSign behind the entry points, and the SignerInfo they add. The
// signers' credentials are loaded through ssf/sign/credentials.h.
#ifndef VORN_SSF_SIGN_SIGN_H
#define VORN_SSF_SIGN_SIGN_H

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>

#include "ssf/interface/interface.h"
#include "ssf/ssf.h"

// SsfSign: DER signedData over the content of the PKCS#7 data `in`, one SignerInfo for every
// record of `signers` (certificates included with inc_certs, the content left out with detached,
// enhanced for kSignatureCadesXlt1). *out from OPENSSL_malloc. 0; 5 when a signer fails, its
// reason in the record's uResult; otherwise another SSF_API_* code.
int ssf_sign_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  unsigned char inc_certs, unsigned char detached, SigRcpSsfInformationList signers,
                  SignatureType signature_type);
// SsfAddSign: the signedData `signed_data` with one more SignerInfo for `signer` (the detached
// content given apart, or null; it must be what every existing signer signed). 0, 5 when the
// signer fails (the reason in its uResult), 3 for content that is not the signed content, 12 for
// a signer whose digest algorithm is unknown or a message that would not read back once written,
// or another SSF_API_* code.
int add_sign_data(unsigned char **out, int32_t *outL, const unsigned char *signed_data,
                  int32_t signed_dataL, const unsigned char *content, int32_t contentL,
                  unsigned char inc_certs, SigRcpSsfInformation *signer,
                  SignatureType signature_type);

// Adds a SignerInfo for cert, key and md to the signedData p7 with the ESS signing-certificate-v2
// attribute (kSignatureCadesBes and kSignatureCadesXlt1) and the profile's signing time (when
// profile time prefixes are on). The SignerInfo (owned by p7), or null.
PKCS7_SIGNER_INFO *SSF_PKCS7_add_signature(PKCS7 *p7, X509 *cert, EVP_PKEY *key, const EVP_MD *md,
                                           const char *profile, SignatureType signature_type);

#endif  // VORN_SSF_SIGN_SIGN_H
