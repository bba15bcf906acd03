// What the provider needs of the cryptographic toolkit beyond stock OpenSSL: the GOST objects and
// name rules, our configuration file, our name printer and our engines. The error library and the
// file opener every layer shares are in base/.
#ifndef VORN_TOOLKIT_TOOLKIT_H
#define VORN_TOOLKIT_TOOLKIT_H

#include <openssl/pem.h>
#include <openssl/types.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Starts libcrypto without the system configuration, adds every GOST object, name rule and
// error string the system needs, loads the engines (vey_load_builtin_engines) and then the
// toolkit configuration file. Safe to call more than once.
void vey_add_all_algorithms_noconf(void);

// Loads, once per process, the engines in the order rdrand, dynamic, gost, rand, pkcs11, loads
// the built-in provider that serves the GOST digests beside "default", registers every loaded
// engine for all the algorithms it offers and makes "rand" the random method of the process.
void vey_load_builtin_engines(void);

// The toolkit's build text, in a static buffer that every call rewrites.
VORN_EXPORT const char *get_veyssl_svn_info(void);

// The toolkit configuration file: the value of VEYSSL_CONF when set, otherwise
// "/etc/morvo-soft/veyssl/veyssl.cnf". The caller frees the result with OPENSSL_free.
char *vey_CONF_get1_default_config_file(void);

// Adds the GOST objects and the Russian name-attribute rules to the toolkit's tables (once per
// process; vey_add_all_algorithms_noconf calls it). Returns 1, or 0 when a table could not grow.
int vey_add_gost_objects(void);

// Prints a string as ASN1_STRING_print_ex does, except that the text is UTF-8: a character above
// U+00FF is written as its UTF-8 bytes, never as a \U or \W escape, and one from U+0080 to U+00FF
// that ASN1_STRFLGS_ESC_MSB does not escape as its UTF-8 bytes, never as one raw byte (as stock
// does with ASN1_STRFLGS_UTF8_CONVERT). Returns the number of bytes written, or -1.
int vey_ASN1_STRING_print_ex(BIO *out, const ASN1_STRING *str, unsigned long flags);

// Prints a name as X509_NAME_print_ex does, with the string rule of vey_ASN1_STRING_print_ex.
// Returns the number of bytes written (with XN_FLAG_COMPAT: 1), or -1.
int vey_X509_NAME_print_ex(BIO *out, const X509_NAME *name, int indent, unsigned long flags);

// The private key of a PEM source, found as PEM_read_bio_PrivateKey finds it: blocks that hold no
// private key (text, a certificate before the key, a block that does not decode) are passed over
// and the first private-key block that decodes gives the key. The pass phrase comes from |cb|
// with |u| (null: the empty one). It undoes a "Proc-Type: 4,ENCRYPTED" header (one MD5 round) and
// decrypts an "ENCRYPTED PRIVATE KEY" once, after that key's derivation has been held to
// VEY_PBE_MAX_WORK ("iteration count too large" otherwise); a failure of either ends the search.
// GOST keys in PKCS#8 are decoded by the "gost" engine's own decoder, other PKCS#8 keys by the
// toolkit; a traditional block ("RSA PRIVATE KEY", ...) goes alone to the toolkit's reader, which
// is given no pass phrase. The caller owns the key. Null with the errors on the queue; on success
// the queue is as it was.
EVP_PKEY *vey_read_pem_private_key(BIO *bio, pem_password_cb *cb, void *u);

#ifdef __cplusplus
}
#endif

#endif  // VORN_TOOLKIT_TOOLKIT_H
