// Signer and recipient credentials of the provider: security profiles, passwords, certificate ids,
// subject-name texts, and the loading and checking of a record's certificate and private key.
#ifndef VORN_SSF_SIGN_CREDENTIALS_H
#define VORN_SSF_SIGN_CREDENTIALS_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>

#include "ssf/ssf.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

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

// The blank-separated lower-case SHA-1 fingerprint text of the certificate's DER (allocated with
// OPENSSL_malloc), or null.
char *calc_sha1id(X509 *cert);

// 0 when id is either SHA-1 text form of the certificate, else 1.
int compare_sha1id_and_rcpid(X509 *cert, const char *id);

// 1 when each of the first `length` characters is a hexadecimal digit or a blank, else 0.
int is_str_hex(const char *text, int length);

// 1 when the record's id is usable as a recipient id (hexadecimal text or a name whose components
// have known short names), -1 otherwise.
int check_sig_rcp_id(const SigRcpSsfInformation *record);

// Converts length bytes of input from one encoding to another with iconv. Returns the number of
// bytes of the result (copied to output when it is not null; output must hold 3 * length bytes),
// or -1 (no input), -2/-3 (no memory), -4 (converter cannot be opened), -5 (conversion failed or
// result too long), -6 (converter cannot be closed).
int recode(const char *from, const char *to, const char *input, int length, char *output);

extern "C" {

// The certificate's subject as the provider prints it for certificate ids: short names, ", "
// between components, last component first, values unescaped, in the server encoding. Allocated
// with OPENSSL_malloc; null for a null certificate.
VORN_EXPORT char *vey_x509_get_name_from_X509(X509 *cert);

// Text with "\Uxxxx" escapes (big-endian UCS-2) converted into the given encoding; allocated with
// OPENSSL_malloc (empty when the converter cannot be opened).
VORN_EXPORT char *from_unicode(const char *text, int length, const char *to);

// 0 to 15 for a hexadecimal digit of either case, else -1.
VORN_EXPORT int xdigit_to_num(int c);

}  // extern "C"

// The token loader ("token=<module path>"); same contract as the file loader.
int ssf_load_cert_and_key_token(const char *module, const char *password, const char *id,
                                SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                                EVP_PKEY **key);

// Releases a key returned by ssf_load_cert_and_key, closing a token session when it has one.
void SSF_EVP_PKEY_free(EVP_PKEY *key);
// An owner of such a key.
struct SsfKeyFree {
  void operator()(EVP_PKEY *key) const { SSF_EVP_PKEY_free(key); }
};
using SsfKeyPtr = std::unique_ptr<EVP_PKEY, SsfKeyFree>;

#endif  // VORN_SSF_SIGN_CREDENTIALS_H
