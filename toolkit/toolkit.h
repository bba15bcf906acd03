// What the provider needs of the cryptographic toolkit beyond stock OpenSSL: the GOST objects and
// name rules, our configuration file, our error strings, our name printer and our engines.
#ifndef VORN_TOOLKIT_TOOLKIT_H
#define VORN_TOOLKIT_TOOLKIT_H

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

// The error library of the system's additions to the toolkit: its number (registered with its
// strings on first use) and the function and reason codes it knows.
int vey_ERR_lib(void);
enum {
  VEY_F_MPRNG_RAND_ADD = 103,
  VEY_F_PKCS12_GEN_MAC_TC26_V1 = 121,
  VEY_F_V2I_SIGN_TOOL_DESCR = 166,
  VEY_F_PBE_WORK = 180,
  VEY_F_OPEN_REGULAR_FILE = 181,
};
enum {
  VEY_R_FAILED_TO_READ_INITIAL_VALUE = 105,
  VEY_R_FAILED_TO_WRITE_INITIAL_VALUE = 106,
  VEY_R_FAILED_TO_INITIALIZE_PRNG = 107,
  VEY_R_INVALID_STRINGS_NUMBER = 169,
  VEY_R_EMPTY_VALUE = 170,
  VEY_R_ITERATION_COUNT_TOO_LARGE = 180,
  VEY_R_NOT_A_REGULAR_FILE = 181,
};
// The private key of the first private-key block of a PEM source, when that block is PKCS#8
// ("PRIVATE KEY", or "ENCRYPTED PRIVATE KEY" with a non-null |password|) of a GOST R 34.10 key:
// decoded by the "gost" engine's own key decoder, as PEM_read_bio_PrivateKey would, without
// setting up the toolkit's generic decoders. Null, with the error queue as it was, for any other
// source, for an encrypted key that asks for more key-derivation work than VEY_PBE_MAX_WORK, or
// when anything fails (the caller then reads the source with the toolkit's reader, which gives the
// same key and the errors of the failure). The caller owns the key.
EVP_PKEY *vey_read_gost_pkcs8_pem(BIO *bio, const char *password);

// Opens |path| for reading when it names a regular file (symbolic links followed). A FIFO, a
// device, a socket or a directory is refused at once, without blocking and without a read from
// it; the type is judged on the file actually opened. Returns a close-on-exec descriptor in
// blocking mode, which the caller closes, or -1 with errno set (EISDIR for a directory, EINVAL for
// any other file that is not regular).
int vey_open_regular_file(const char *path);

// A read BIO over vey_open_regular_file(path): what BIO_new_file(path, "rb") gives for a regular
// file. Null otherwise, with the errors BIO_new_file leaves for a file it cannot open, or with
// "not a regular file" of our library.
BIO *vey_BIO_new_regular_file(const char *path);

// X509_LOOKUP_load_file over vey_BIO_new_regular_file: X509_FILETYPE_PEM adds every certificate
// and CRL of the file to the lookup's store, X509_FILETYPE_ASN1 its one DER certificate. 1, or 0
// with an error on the queue.
int vey_X509_LOOKUP_load_file(X509_LOOKUP *lookup, const char *path, int type);

// Puts an error of our library on the thread's queue; the function code becomes the error's
// function name (as ERR_print_errors shows it).
void vey_ERR_raise(int function, int reason, const char *file, int line);
#define VEYerr(f, r) vey_ERR_raise((f), (r), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif  // VORN_TOOLKIT_TOOLKIT_H
