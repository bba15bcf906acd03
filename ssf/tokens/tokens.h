// Signer and recipient keys on PKCS#11 tokens: binding a "token=<module>" profile to a
// certificate and a private key on one of the module's tokens, with the provider's trace lines and
// record codes. The token operations themselves (sessions, logins, searches, signing, key
// transports) are those of engines/pkcs11/token.h.
#ifndef VORN_SSF_TOKENS_TOKENS_H
#define VORN_SSF_TOKENS_TOKENS_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

#include "base/owner.h"
#include "engines/pkcs11/token.h"
#include "ssf/ssf.h"

// Binds one slot: finds the certificate that `id` names, logs in with the PIN and finds the
// private key with the certificate's CKA_ID (p11_find_key), and makes its key object from the
// certificate's key (MakeTokenPrivateKey). 0 with the certificate and the token key handed out
// (the key may be null when no key object could be made), or 5/9 with the record's uResult set
// (26 only when the slot's token was searched and holds no such certificate); |holds_certificate|,
// when given, tells whether the slot held the certificate `id` names.
int ssf_find_cert_on_token(const char *id, const char *pin, uint32_t is_signer,
                           SigRcpSsfInformation *record, PKCS11_MODULE *module, CK_SLOT_ID slot,
                           X509 **cert, EVP_PKEY **key, bool *holds_certificate = nullptr);

// Opens a DER GostR3410-KeyTransport with a GOST token key (p11_open_key_transport): the
// key-encryption key from the token, diversified by the CryptoPro KDF, unwraps the content key,
// which is handed out (32 bytes into out) only when its MAC matches. 1, or 0.
int TOKEN_PKEY_decrypt(EVP_PKEY *key, const unsigned char *in, size_t in_len,
                       unsigned char out[32]);

// 1 when the key's private operations run on a token, else 0.
int IsTokenPkey(const EVP_PKEY *key);
// The token side of a GOST token key; null for any other key.
P11Key *GetTokenPkey(const EVP_PKEY *key);

// "Token: '<label>' (#<serial>)" with trailing blanks removed, in a process-wide buffer.
const char *make_token_pin_prompt(const CK_TOKEN_INFO *info);
// The length of text without trailing white space; lengths below 1 come back unchanged.
int get_padded_str_len(const char *text, int length);

extern "C" {
// Copies count bytes from src to dst in reverse order (the last source byte first); returns
// count, or 0 for a count below 1.
VORN_EXPORT int memcpy_rev(void *dst, const void *src, int count);
}

// The token loader ("token=<module path>"); same contract as the file loader
// (ssf_load_cert_and_key_file).
int ssf_load_cert_and_key_token(const char *module, const char *password, const char *id,
                                SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                                EVP_PKEY **key);

// Releases a key returned by ssf_load_cert_and_key, closing a token session when it has one.
void SSF_EVP_PKEY_free(EVP_PKEY *key);

// vorn::UniquePtr<SsfKey> owns a key returned by ssf_load_cert_and_key (SSF_EVP_PKEY_free).
VORN_DEFINE_KEYED_DELETER(SsfKey, EVP_PKEY, SSF_EVP_PKEY_free)

#endif  // VORN_SSF_TOKENS_TOKENS_H
