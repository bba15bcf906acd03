// The "pkcs11" engine: token keys in the toolkit through ENGINE_load_private_key, key generation on
// the token, and enumeration of tokens, keys and certificates by control commands. The token
// operations it runs are those of engines/pkcs11/token.h.
#ifndef VORN_ENGINES_PKCS11_PKCS11_ENGINE_H
#define VORN_ENGINES_PKCS11_PKCS11_ENGINE_H

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Engine control commands.
enum {
  PKCS11_CMD_ATTACH_API = 200,   // string: module path
  PKCS11_CMD_LOGIN = 201,        // string: user PIN
  PKCS11_CMD_ENUM_TOKENS = 202,  // pointer: STACK_OF(OPENSSL_STRING) ** (slot, serial, label)
  PKCS11_CMD_SHOW_TOKENS = 203,
  PKCS11_CMD_ENUM_KEYS = 204,  // pointer: STACK_OF(OPENSSL_STRING) ** (slot, id, label)
  PKCS11_CMD_SHOW_KEYS = 205,
  PKCS11_CMD_LOAD_CERTS = 206,  // number: mode; pointer: STACK_OF(X509) **
  PKCS11_CMD_SHOW_CERTS = 207,
};

// Creates the "pkcs11" engine with its key methods and adds it to the toolkit's engine list.
VORN_EXPORT void ENGINE_load_pkcs11(void);

#ifdef __cplusplus
}
#endif

#endif  // VORN_ENGINES_PKCS11_PKCS11_ENGINE_H
