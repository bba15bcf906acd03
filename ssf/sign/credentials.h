// Signer and recipient credentials of the provider: security profiles, passwords, and the loading
// and checking of a record's certificate and private key. Certificate ids and subject-name texts
// are those of ssf/names/names.h.
#ifndef VORN_SSF_SIGN_CREDENTIALS_H
#define VORN_SSF_SIGN_CREDENTIALS_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"

// Loads and checks the certificate and private key of one record. is_signer is 1 for signers
// (code 5 and the signer-only checks: private-key usage period, certificate validity) and 0 for
// recipients (code 9). `chain` (may be null) receives the verified chain, signer first, when a
// chain check ran. Returns 0 with *cert and *key owned by the caller (keys go back through
// SSF_EVP_PKEY_free), or 5/9 with the reason (22 to 26) in the record's uResult and both outputs
// null.
int ssf_load_cert_and_key(SigRcpSsfInformation *record, X509 **cert, EVP_PKEY **key,
                          uint32_t is_signer, STACK_OF(X509) **chain);

// The loaders behind the profile forms: "certfile=<pem>[,keyfile=<pem>]" (spec is the text after
// "certfile=") and a DER PKCS#12 path. 0, or 5/9 with uResult set. password may be null.
int ssf_load_cert_and_key_file(const char *spec, const char *password, const char *id,
                               SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                               EVP_PKEY **key);
int ssf_load_cert_and_key_p12(const char *path, const char *password, const char *id,
                              SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                              EVP_PKEY **key);

// 0 when the id names the certificate (either SHA-1 form or the subject-name text) and the key
// belongs to it; 22 when the id does not name it; 24 when the key does not match.
int check_cert_and_key(X509 *cert, EVP_PKEY *key, const char *id);

// The plain text of a protected password (allocated with OPENSSL_malloc), or null.
char *DecryptPassword(const char *text);

// PEM pass-phrase callback: user_data points to a `const char *` password.
int password_callback(char *buffer, int size, int rwflag, void *user_data);

// A private key read from a PEM file with the password, or null.
EVP_PKEY *load_key(const char *path, const char *password);

#endif  // VORN_SSF_SIGN_CREDENTIALS_H
