// Token operations: the one layer between this system and PKCS#11 modules. The "pkcs11" engine and
// the provider's "token=" profiles both go through it: loading and sharing modules, logging in with
// a checked PIN, reading attributes and searching objects, finding a key on a token and making its
// key object (token_key_lookup.cc, token_key_binding.cc), the token key record bound to a key
// object, and the private-key operations that run on the token (signing in token_sign.cc, key
// transports in token_key_transport.cc). Failures come back as PKCS#11 results or as structured
// failures (told to a caller's report or to the key's owner), so that each caller writes its own
// codes and trace lines.
#ifndef VORN_ENGINES_PKCS11_TOKEN_H
#define VORN_ENGINES_PKCS11_TOKEN_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "base/owner.h"
#include "engines/pkcs11/cryptoki.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

extern "C" {
// The standard name of a PKCS#11 return value ("CKR_OK", ...), or "unknown PKCS11 error".
// CKR_FUNCTION_REJECTED has no name here; "CKR_VENDOR_DEFINED" is 0x80000000 exactly.
VORN_EXPORT const char *pk11errorString(CK_RV rv);
}

// ---- modules ----

// One loaded PKCS#11 module. Entries are found by the loader's handle, so two path texts naming
// the same file share one entry.
typedef struct PKCS11_MODULE {
  char *path;
  void *handle;
  CK_FUNCTION_LIST *funcs;
  uint32_t refs;         // holders of the entry (engine users; provider bindings never let go)
  uint32_t live_keys;    // token keys of this module that are alive
  int initialized_here;  // C_Initialize answered CKR_OK to this code
  int finalized;         // this code called C_Finalize: the next user initialises again
} PKCS11_MODULE;

// Why p11_module_acquire failed.
enum {
  P11_LOAD_OK = 0,
  P11_LOAD_OPEN = 1,           // the file cannot be loaded
  P11_LOAD_NO_ENTRY = 2,       // no C_GetFunctionList
  P11_LOAD_FUNCTION_LIST = 3,  // C_GetFunctionList failed (*rv)
  P11_LOAD_INITIALIZE = 4,     // C_Initialize failed (*rv)
  P11_LOAD_MEMORY = 5,
};

// Loads a module (or finds it loaded), binds its function list and initialises it (again, when
// this code finalised it); CKR_OK and CKR_CRYPTOKI_ALREADY_INITIALIZED count as initialised.
// Returns the entry with one more reference, or null with *stage (P11_LOAD_*) and *rv set.
PKCS11_MODULE *p11_module_acquire(const char *path, int *stage, CK_RV *rv);
// Drops a reference; the last one finalises the module (see p11_module_finalize_if_idle),
// unloads it and frees the entry. Null does nothing. UniquePtr<PKCS11_MODULE> holds a reference.
void p11_module_release(PKCS11_MODULE *module);
VORN_DEFINE_DELETER(PKCS11_MODULE, p11_module_release)
// Calls C_Finalize only when this code's C_Initialize succeeded and no key of the module is
// alive; forgets the module's logins. 1 when it finalised.
int p11_module_finalize_if_idle(PKCS11_MODULE *module);
// The number of entries in the list (for tests).
int p11_module_count(void);

// ---- slots, logins and sessions ----

// The slots with a token present, read with one C_GetSlotList call for at most kP11MaxSlots.
// CKR_OK with *slots, or the call's result with *slots empty.
constexpr CK_ULONG kP11MaxSlots = 256;
CK_RV p11_slot_list(PKCS11_MODULE *module, std::vector<CK_SLOT_ID> *slots);

// Logs the user in on a session of the slot with the PIN. When this code's C_Login succeeds the
// login is its own: it keeps a keyed, salted and stretched verifier of the PIN (never the PIN or a
// plain digest of it) for as long as sessions of this code rely on the login. A token that answers
// CKR_USER_ALREADY_LOGGED_IN is taken as logged in: for a login of this code the PIN must match its
// verifier (else CKR_PIN_INCORRECT); a login someone else made is never ended here. CKR_OK, or the
// failing result.
CK_RV p11_login(PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot, const char *pin);
// Closes a session of this code. When it is the last session on a login this code made, the
// login's verifier is wiped, and with `logout` the token is logged out first; a login made by
// someone else is never logged out. A null module does nothing.
void p11_close_session(PKCS11_MODULE *module, CK_SESSION_HANDLE session, int logout);
// The number of logins this code made that are still alive (for tests).
int p11_login_count(void);

// ---- objects ----

// Reads one attribute of an object into an allocated buffer of its exact length. CKR_OK with
// *value (OPENSSL_malloc, may be null for an empty value) and *length; a length the token reports
// as unavailable, above `max_len` or changed between the two reads fails with
// CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV p11_get_attribute(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, unsigned char **value, CK_ULONG *length,
                        CK_ULONG max_len);

// The most objects one search reads.
constexpr CK_ULONG kP11MaxObjects = 256;

// Searches the objects that match a template with one C_FindObjects call for at most `max`
// handles; a search that began is always finished. CKR_OK with the handles in *found, or the
// failing call's result with *found empty and, when `stage` is given, the call named in it
// (0 C_FindObjectsInit, 1 C_FindObjects, 2 C_FindObjectsFinal).
CK_RV p11_find_objects(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session, CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, CK_ULONG max, std::vector<CK_OBJECT_HANDLE> *found,
                       int *stage = nullptr);

// The longest CKA_ID a key is found by, and the longest certificate value read.
constexpr CK_ULONG kP11MaxIdLength = 20;
constexpr CK_ULONG kP11MaxCertificateLength = 1 << 20;

// Reads the certificate of a certificate object (CKA_VALUE, at most kP11MaxCertificateLength
// bytes). CKR_OK with *cert (the caller's; null when the value is no DER certificate), or the
// failing result of the read.
CK_RV p11_read_certificate(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session,
                           CK_OBJECT_HANDLE object, X509 **cert);

// Reads the CKA_ID of an object in one call into id (room for kP11MaxIdLength bytes). CKR_OK with
// *length, or the failing result; an id the token reports as unavailable or longer than the room
// fails with CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV p11_read_id(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                  unsigned char id[kP11MaxIdLength], CK_ULONG *length);

// ---- finding a key on a token (token_key_lookup.cc) ----

// A step of p11_find_key that failed, or a certificate object it passed over, as told to its
// caller.
enum class P11FindStep {
  kOpenSession,        // C_OpenSession failed (rv)
  kCertificateSearch,  // the search for certificate objects failed (rv, call)
  kCertificateRead,    // passed over: a certificate object's value could not be read (rv)
  kCertificateDecode,  // passed over: a certificate object's value is no DER certificate
  kNoCertificate,      // no certificate object matched
  kReadId,             // the matched certificate object's CKA_ID could not be read (rv)
  kPublicKeySearch,    // the search for the public-key object failed (rv, call)
  kNoPublicKey,        // no public-key object has the key's CKA_ID
  kNoPin,              // no PIN to log in with
  kLogin,              // the login failed (rv)
  kPrivateKeySearch,   // the search for the private-key object failed (rv, call)
  kNoPrivateKey,       // no private-key object has the key's CKA_ID
};
struct P11FindFailure {
  P11FindStep step;
  CK_RV rv;  // the failing call's result; CKR_OK for the steps that make no call
  int call;  // of a failed search: 0 C_FindObjectsInit, 1 C_FindObjects, 2 C_FindObjectsFinal
};

// What p11_find_key looks for on a slot, and whom it tells. The key is that of the first
// certificate object whose certificate `matches` accepts (its CKA_ID), or without `matches` the key
// of CKA_ID `id`; with `public_key` its public-key object is found too, before the login. `report`,
// when given, hears each failure and each certificate object passed over when it happens, while the
// session is still open.
struct P11FindRequest {
  std::function<bool(X509 *certificate)> matches = nullptr;
  const unsigned char *id = nullptr;
  CK_ULONG id_len = 0;
  bool public_key = false;
  const char *pin = nullptr;
  std::function<void(const P11FindFailure &failure)> report;
};

// What p11_find_key found: its session (logged in), the certificate that matched (none for a key
// asked for by id), the key's CKA_ID and objects, and whether the token holds what the key was
// asked for by (the certificate, or for an id the public-key object), which it tells on failure
// too.
struct P11Found {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  vorn::UniquePtr<X509> certificate;
  unsigned char id[kP11MaxIdLength] = {};
  CK_ULONG id_len = 0;
  CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE private_key = CK_INVALID_HANDLE;
  bool held = false;
};

// Finds a key on the slot's token: opens a serial session, finds the certificate among the first
// kP11MaxObjects certificate objects and reads its CKA_ID (at most kP11MaxIdLength bytes), finds
// the public-key object when asked, logs in with the PIN (p11_login), and takes the first
// private-key object of the CKA_ID. true with *found and its session the caller's; false after the
// failure was reported, with the session closed (no logout).
bool p11_find_key(PKCS11_MODULE *module, CK_SLOT_ID slot, const P11FindRequest &request,
                  P11Found *found);

// ---- token keys ----

// A private-key operation on the token that failed, as told to the key's owner.
enum class P11Operation { kGostSign, kRsaSign, kRsaDecrypt };
enum class P11Step {
  kArguments,  // refused before the token was asked: GOST sizes (have = signature room,
               // want = digest length) or an RSA padding the mechanism cannot do (padding)
  kInit,       // C_SignInit or C_DecryptInit failed (rv)
  kCall,       // C_Sign or C_Decrypt failed (rv)
  kLength,     // the call answered CKR_OK with a length that does not fit (have = the token's
               // length, want = the expected size or the room)
};
struct P11Failure {
  P11Operation operation;
  P11Step step;
  CK_RV rv;
  size_t have;
  size_t want;
  int padding;
};

// Who holds a token key and how it goes: whether the key's release logs the token out when it
// ends a login of this code, whether the key holds a module reference of its own, and where the
// failures of its private-key operations are told (never null).
struct P11KeyOwner {
  int logout;
  int holds_module;
  void (*report)(const P11Failure &failure);
};

// The token side of a token key: the module, the session opened and logged in for the key, the
// private-key object and the key algorithm (the toolkit's number of the GOST key type, 0 for RSA).
struct P11Key {
  PKCS11_MODULE *module;
  CK_SESSION_HANDLE session;
  CK_OBJECT_HANDLE private_key;
  CK_SLOT_ID slot;
  uint32_t key_algorithm;
  const P11KeyOwner *owner;
};

// A new record for a private-key object on a session of this code, or null when memory runs out.
// It owns nothing until it is bound: p11_key_discard frees an unbound record and leaves the session
// (and module reference) to the caller. UniquePtr<UnboundP11Key> holds a record until it is bound.
P11Key *p11_key_new(PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                    CK_OBJECT_HANDLE private_key, uint32_t key_algorithm, const P11KeyOwner *owner);
void p11_key_discard(P11Key *key);
VORN_DEFINE_KEYED_DELETER(UnboundP11Key, P11Key, p11_key_discard)
// Ends a bound key: closes its session (logging out as its owner says), counts the module's live
// keys down and, for owners that hold one, releases the module reference; then frees the record.
// Null does nothing. The key objects call it when they go.
void p11_key_release(P11Key *key);

// Why MakeTokenPrivateKey made no key object.
enum class P11MakeStep {
  kQuiet,               // no memory, an attribute of the token's public key that could not be
                        // read, or a key object that refused the record: nothing more to tell
  kNoCertificateKey,    // the certificate carries no public key
  kCertificateKey,      // the certificate's GOST key cannot take a token record
  kKeyType,             // the private key's CKA_KEY_TYPE could not be read (rv)
  kTokenKeyType,        // the token's key is of a type this code cannot use (type: its CKK_ value)
  kCertificateKeyType,  // the certificate's key is of an algorithm this code cannot use (type)
  kPublicKeyLength,     // the token's public key has `have` bytes, not `want`
  kParameterSet,        // the parameter set `have` does not fit the key type `want`
  kNotOnCurve,          // the token's public key is not a point of its curve
  kNotCertificatesKey,  // the token's public key is not the certificate's
};
struct P11MakeFailure {
  P11MakeStep step;
  CK_RV rv;
  unsigned long type;
  long have;
  long want;
};

// The key object of a key p11_find_key found, bound to a new record of `owner` on the found
// session. Its public half is the token's public-key object when the look-up found one (GOST:
// CKA_VALUE with the private key's parameter sets; RSA: modulus and exponent), which must then be
// the certificate's key when there is a certificate; otherwise the certificate's own key (a copy
// of it, served by the engine that serves the copy). GOST keys made from the token's public key
// are served by `engine`. The key object, with the session its key's, or null with *failure set
// and the session still the caller's.
EVP_PKEY *MakeTokenPrivateKey(PKCS11_MODULE *module, CK_SLOT_ID slot, const P11Found &found,
                              const P11KeyOwner *owner, ENGINE *engine, P11MakeFailure *failure);
// The trace text of a key object MakeTokenPrivateKey could not make ("MakeTokenPrivateKey() :
// ..."); empty for kQuiet.
std::string p11_make_failure_text(const P11MakeFailure &failure);
// A new key object decoded from the DER SubjectPublicKeyInfo of the given key, or null.
EVP_PKEY *PublicKey_dup(EVP_PKEY *key);

// Binds a record to a GOST R 34.10 key object whose key record holds no private key: the object's
// extra data holds it from here on (released with the object), and the "gost" engine's sign
// operation signs for this object alone on the token (gost_key_set_sign_hook). 1 with the session
// (and the module reference of owners that hold one) the key's; 0 with everything still the
// caller's.
int p11_bind_gost_key(EVP_PKEY *pkey, P11Key *key);
// Gives an RSA public key the token RSA method (p11_rsa_method) with the record in its extra data
// and assigns it to pkey. 1 with rsa owned by pkey and the session (and module reference) the
// key's; 0 with rsa and everything else still the caller's.
int p11_bind_rsa_key(EVP_PKEY *pkey, RSA *rsa, P11Key *key);
// The record of a GOST key object bound by p11_bind_gost_key, or null.
P11Key *p11_gost_key_of(const EVP_PKEY *pkey);
// The record of an RSA key object bound by p11_bind_rsa_key, or null.
P11Key *p11_rsa_key_of(const EVP_PKEY *pkey);

// ---- private-key operations (token_sign.cc, token_key_transport.cc) ----

// Signs a digest with a GOST token key, in the form of a key method's sign operation: a null `sig`
// asks for the length (64, or 128 for 2012-512 keys) without asking the token; otherwise the
// room must hold the signature and the digest be half its length. C_SignInit (CKM_GOSTR3410, or
// CKM_GOSTR3410_512 for 2012-512 keys, no parameter) and C_Sign give the signature as the token
// makes it. 1 with *siglen, or -1 with the failure told to the key's owner.
int p11_gost_sign(const P11Key *key, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                  size_t tbslen);

// The RSA method of token RSA keys, made once: a copy of the toolkit's PKCS #1 software method
// whose private encryption (signing) and decryption run on the token with CKM_RSA_PKCS, and whose
// finish releases the key's record. Null when it cannot be made.
RSA_METHOD *p11_rsa_method();

// The PKCS#11 call a failed kInit or kCall step of a private-key operation names: C_SignInit,
// C_Sign, C_DecryptInit or C_Decrypt.
const char *p11_failure_call(const P11Failure &failure);

// Why p11_open_key_transport opened nothing.
enum class P11TransportStep {
  kArguments,       // no key, module or input: nothing to tell
  kDecode,          // the input is no GostR3410-KeyTransport
  kForm,            // a part is missing or of an unexpected size
  kCurve,           // the ephemeral key is not named for the token key's curve
  kCipherId,        // the cipher parameter set's identifier is too long
  kEphemeralSize,   // the ephemeral key is not a `value`-byte key
  kEphemeralPoint,  // the ephemeral key is not a valid point of the token key's curve
  kParameterSet,    // GOST28147_89_FindParByDerOid failed (value: its status)
  kDerive,          // C_DeriveKey failed (rv)
  kReadKek,         // the derived key's value could not be read (rv)
  kKekLength,       // the derived key has `value` bytes, not 32
  kKdf,             // GOST28147_89_KDF failed (value: its status)
  kDecrypt,         // the GOST 28147-89 decryption failed (value: its status)
  kMac,             // the GOST 28147-89 MAC failed (value: its status)
  kWrongMac,        // the content key's MAC does not match
};
struct P11TransportFailure {
  P11TransportStep step;
  CK_RV rv;
  long value;
};

// Opens a DER GostR3410-KeyTransport (32-byte key, 4-byte MAC, 8- or 16-byte UKM, ephemeral key
// present) with a GOST token key of curve set param_nid: the ephemeral key must be named for that
// curve (by any of its identifiers) and be a valid point of it before it goes to the token; VKO of
// the token key with it and the UKM on the token (CKM_GOSTR3410_DERIVE for 2001 keys,
// CKM_GOSTR3410_12_DERIVE otherwise; the derived secret object is destroyed once its value is
// read), diversified by the CryptoPro KDF, unwraps the content key, which is written to out only
// when its MAC matches. 1, or 0 with *failure set.
int p11_open_key_transport(const P11Key *key, int param_nid, const unsigned char *in, size_t in_len,
                           unsigned char out[32], P11TransportFailure *failure);
// The trace text of a failed key transport, named for the step that failed ("TokenGenKek" for the
// token's part, "TOKEN_PKEY_decrypt" for the rest); empty for kArguments.
std::string p11_transport_failure_text(const P11TransportFailure &failure);

#endif  // VORN_ENGINES_PKCS11_TOKEN_H
