// PBES2 decryption (RFC 8018) for the combinations that PKCS#12 files and encrypted keys of
// OpenSSL and GnuTLS carry by default: PBKDF2 with HMAC-SHA-1, -SHA-256 or -SHA-512 and AES in
// CBC mode. The toolkit derives the key through contexts it copies and frees at every iteration,
// which costs twice the hashing itself at the iteration counts these files carry (600,000);
// here the two padded HMAC states are kept and only the hash runs.
#ifndef VORN_TOOLKIT_PBES2_H
#define VORN_TOOLKIT_PBES2_H

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

// Decrypts |in| under the PBES2 algorithm |alg| with the password. 1 with the plaintext in
// *out (OPENSSL_malloc'ed, *out_len bytes; the caller cleanses and frees it); 0 when the
// decryption fails (bad padding: most often a wrong password), with an error on the queue;
// -1 when |alg| is not one of the combinations above, nothing done: the caller uses the toolkit.
int vey_pbes2_decrypt(const X509_ALGOR *alg, const char *pass, int passlen, const unsigned char *in,
                      int in_len, unsigned char **out, int *out_len);

// A password-encrypted value decoded as |item|: through vey_pbes2_decrypt where it applies,
// otherwise through the toolkit's PKCS12_item_decrypt_d2i. The value, or null with an error.
void *vey_decrypt_item(const X509_ALGOR *alg, const ASN1_OCTET_STRING *data, const char *pass,
                       int passlen, const ASN1_ITEM *item);

// The SEQUENCE parameter of an algorithm identifier decoded as |item| (the caller frees it), or
// null when it is absent, of another type or undecodable.
void *vey_unpack_param(const ASN1_TYPE *param, const ASN1_ITEM *item);

// An iteration count or scrypt parameter: absent means 1; a negative or oversized one (which the
// toolkit would cut to some other number) counts as unbounded, UINT64_MAX.
uint64_t vey_count_of(const ASN1_INTEGER *value);

// PBKDF2 with HMAC over the digest |md_nid| (NID_sha1, NID_sha256, NID_sha512). False for any
// other digest.
bool vey_pbkdf2_hmac(int md_nid, const unsigned char *pass, size_t pass_len,
                     const unsigned char *salt, size_t salt_len, uint64_t iterations,
                     unsigned char *out, size_t out_len);

#endif  // VORN_TOOLKIT_PBES2_H
