// The "pkcs11" engine (token keys in the toolkit), the process-wide list of loaded PKCS#11
// modules that the engine and the provider's token code share, and the names of PKCS#11 results.
#ifndef VORN_ENGINES_PKCS11_PKCS11_ENGINE_H
#define VORN_ENGINES_PKCS11_PKCS11_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/types.h>

#include "engines/pkcs11/cryptoki.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The standard name of a PKCS#11 return value ("CKR_OK", ...), or "unknown PKCS11 error".
// CKR_FUNCTION_REJECTED has no name here; "CKR_VENDOR_DEFINED" is 0x80000000 exactly.
VORN_EXPORT const char *pk11errorString(CK_RV rv);

// Engine control commands.
enum {
  PKCS11_CMD_ATTACH_API = 200,   // string: module path
  PKCS11_CMD_LOGIN = 201,        // string: user PIN
  PKCS11_CMD_ENUM_TOKENS = 202,  // pointer: STACK_OF(OPENSSL_STRING) ** (slot, serial, label)
  PKCS11_CMD_SHOW_TOKENS = 203,
  PKCS11_CMD_ENUM_KEYS = 204,    // pointer: STACK_OF(OPENSSL_STRING) ** (slot, id, label)
  PKCS11_CMD_SHOW_KEYS = 205,
  PKCS11_CMD_LOAD_CERTS = 206,   // number: mode; pointer: STACK_OF(X509) **
  PKCS11_CMD_SHOW_CERTS = 207,
};

// Creates the "pkcs11" engine with its key methods and adds it to the toolkit's engine list.
VORN_EXPORT void ENGINE_load_pkcs11(void);

// One loaded PKCS#11 module. Entries are found by the loader's handle, so two path texts naming
// the same file share one entry.
typedef struct PKCS11_MODULE {
  char *path;
  void *handle;
  CK_FUNCTION_LIST *funcs;
  uint32_t refs;          // holders of the entry (engine users; provider bindings never let go)
  uint32_t live_keys;     // token keys of this module that are alive
  int initialized_here;   // C_Initialize answered CKR_OK to this code
  int finalized;          // this code called C_Finalize: the next user initialises again
} PKCS11_MODULE;

// Why p11_module_acquire failed.
enum {
  P11_LOAD_OK = 0,
  P11_LOAD_OPEN = 1,         // the file cannot be loaded
  P11_LOAD_NO_ENTRY = 2,     // no C_GetFunctionList
  P11_LOAD_FUNCTION_LIST = 3,  // C_GetFunctionList failed (*rv)
  P11_LOAD_INITIALIZE = 4,   // C_Initialize failed (*rv)
  P11_LOAD_MEMORY = 5,
};

// Loads a module (or finds it loaded), binds its function list and initialises it (again, when
// this code finalised it); CKR_OK and CKR_CRYPTOKI_ALREADY_INITIALIZED count as initialised. Returns the entry with one more
// reference, or null with *stage (P11_LOAD_*) and *rv set.
PKCS11_MODULE *p11_module_acquire(const char *path, int *stage, CK_RV *rv);
// Drops a reference; the last one finalises the module (see p11_module_finalize_if_idle),
// unloads it and frees the entry. Null does nothing.
void p11_module_release(PKCS11_MODULE *module);
// Calls C_Finalize only when this code's C_Initialize succeeded and no key of the module is
// alive; forgets the module's logins. 1 when it finalised.
int p11_module_finalize_if_idle(PKCS11_MODULE *module);
// The number of entries in the list (for tests).
int p11_module_count(void);

// Logs the user in on a session of the slot with the PIN. When this code's C_Login succeeds the
// login is its own: it keeps a keyed, salted and stretched verifier of the PIN (never the PIN or a
// plain digest of it) for as long as sessions of this code rely on the login. A token that answers
// CKR_USER_ALREADY_LOGGED_IN is taken as logged in: for a login of this code the PIN must match its
// verifier (else CKR_PIN_INCORRECT); a login someone else made is never ended here. CKR_OK, or the
// failing result.
CK_RV p11_login(PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot, const char *pin);
// Closes a session of this code. When it is the last session on a login this code made, the
// login's verifier is wiped, and with `logout` the token is logged out first; a login made by
// someone else is never logged out.
void p11_close_session(PKCS11_MODULE *module, CK_SESSION_HANDLE session, int logout);
// The number of logins this code made that are still alive (for tests).
int p11_login_count(void);

// Reads one attribute of an object into an allocated buffer of its exact length. CKR_OK with
// *value (OPENSSL_malloc, may be null for an empty value) and *length; a length the token reports
// as unavailable, above `max_len` or changed between the two reads fails with
// CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV p11_get_attribute(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, unsigned char **value, CK_ULONG *length,
                        CK_ULONG max_len);

// Derives the key-encryption key of a GOST key transport on the token: VKO of the private key
// `key` (GOST key type key_nid) with the sender's raw public key (64 or 128 bytes) and the UKM
// (CKM_GOSTR3410_DERIVE for 2001 keys, CKM_GOSTR3410_12_DERIVE otherwise); the derived secret
// object is destroyed once its value is read. 1 with kek, or 0 with the reason in why.
int p11_derive_kek(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, int key_nid,
                   const unsigned char *pub, size_t pub_len, const unsigned char *ukm, size_t ukm_len,
                   const unsigned char *cipher_der, size_t cipher_der_len, unsigned char kek[32],
                   char *why, size_t why_len);
// Opens a DER GostR3410-KeyTransport (32-byte key, 4-byte MAC, 8- or 16-byte UKM, ephemeral key
// present) with a token key of curve set param_nid: the ephemeral key must be a valid point of
// that curve before it goes to the token; the key from p11_derive_kek, diversified by the
// CryptoPro KDF, unwraps the content key, which is written to out only when its MAC matches. 1,
// or 0 with the reason in why.
int p11_open_key_transport(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                           int key_nid, int param_nid, const unsigned char *in, size_t in_len,
                           unsigned char out[32], char *why, size_t why_len);

#ifdef __cplusplus
}
#endif

#endif  // VORN_ENGINES_PKCS11_PKCS11_ENGINE_H
