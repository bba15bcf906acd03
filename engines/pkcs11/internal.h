// Shared inside engines/pkcs11: between the files of the token layer, and between the files of the
// "pkcs11" engine (parameters, messages, the private-key loader and the key methods).
#ifndef VORN_ENGINES_PKCS11_INTERNAL_H
#define VORN_ENGINES_PKCS11_INTERNAL_H

#include <openssl/engine.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

#include "engines/pkcs11/pkcs11_engine.h"
#include "engines/pkcs11/token.h"

// ---- the token layer ----

// A printf-formatted text of at most 511 characters.
std::string p11_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Forgets the logins this code made on the module's tokens (the module is finalised or unloaded).
void p11_forget_logins(PKCS11_MODULE *module);
// The RSA extra-data slot of bound records, made on first use; -1 when none can be had.
int p11_rsa_index();
// The "gost" engine's sign hook of bound GOST keys: p11_gost_sign with the key's record as context.
int p11_gost_sign_hook(void *context, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                       size_t tbslen);

// ---- the "pkcs11" engine ----

// The settings of the "pkcs11" engine: the parameter slots and the extra-data index of the
// certificates' token profiles. Two copies of this code in one process (a program's own and a
// provider it loads) each make an engine, and the toolkit keeps the first; every copy then works
// with the settings of the kept engine, so that what a caller sets or reads by the engine's id is
// what the engine's code uses. The tag names the layout: a change of the record changes the tag.
struct Pkcs11Settings {
  char tag[16];
  char *params[9];
  int cert_index;
};
// The kept engine's settings when it is one of ours, else this copy's own.
Pkcs11Settings *pkcs11_settings();

// Parameter slots (0: module path, 1: PIN). 1, or 0 for an index above 8.
extern "C" int pkcs11_set_default_param(int index, const char *text);
const char *pkcs11_param(int index);
// The module of parameter slot 0 with one more reference, or null (with the reason logged).
PKCS11_MODULE *pkcs11_load_library();
// A four-line error block on standard error.
void pkcs11_log_err(const char *format, ...) __attribute__((format(printf, 1, 2)));
// An allocated copy without trailing blanks; a negative length takes the text's own length.
char *strdup_unpadded(const char *text, int length);
// The certificate of a certificate object, or null with the reason logged.
X509 *pkcs11_get_cert(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h);
// The error block of a certificate object whose value could not be read (rv) or is no DER
// certificate (CKR_OK).
void pkcs11_log_cert_failure(CK_RV rv);
// Hands a certificate its "token=<module>" profile (allocated; owned by the certificate).
void pkcs11_set_cert_profile(X509 *cert, char *profile);
// The profile stored by pkcs11_set_cert_profile, or null.
const char *pkcs11_cert_profile(X509 *cert);

// The owner of the engine's token keys: their release logs out and lets go of the module
// reference of their load; their failures are told in the engine's error blocks.
extern const P11KeyOwner kPkcs11EngineKeys;
// The extra-data index of the certificates' token profiles, made on first use; -1 when none can be
// had.
int pkcs11_cert_index();

// The engine's private-key loader (ENGINE_load_private_key).
EVP_PKEY *pkcs11_load_privkey(ENGINE *e, const char *key_id, UI_METHOD *ui, void *callback_data);
// The key-method selector of the GOST R 34.10 key types.
int pkcs11_pkey_meths(ENGINE *e, EVP_PKEY_METHOD **pmeth, const int **nids, int nid);

#endif  // VORN_ENGINES_PKCS11_INTERNAL_H
