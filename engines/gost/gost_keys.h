// GOST R 34.10-2001 and GOST R 34.10-2012 keys inside the toolkit: the key record, the
// key-encoding (ASN.1) methods and the key-operation methods of the "gost" engine, and the
// wrappers over the crypto core that sign, verify and generate with a key record.
//
// Object numbers: every `nid` below is the toolkit's number of the object, found at run time by
// its identifier (see gost_key_nid); nothing here is a fixed number.
#ifndef VORN_ENGINES_GOST_GOST_KEYS_H
#define VORN_ENGINES_GOST_GOST_KEYS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <openssl/bio.h>
#include <openssl/engine.h>
#include <openssl/evp.h>

#include "engines/gost/gost_engine.h"

#ifdef __cplusplus
#include "base/owner.h"
#endif

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The signer of a key whose private half is held elsewhere (on a token), in place of the key
// method's own sign operation: it receives that operation's arguments as the toolkit passed them (a
// null `sig` asks for the signature's length) and returns what the operation returns, 1 or, on
// failure, 0 or less. `context` is what gost_key_set_sign_hook was given.
typedef int (*gost_sign_hook)(void *context, unsigned char *sig, size_t *siglen,
                              const unsigned char *tbs, size_t tbslen);

// The key data of a GOST R 34.10 toolkit key. Numbers are little-endian; the public key is X then
// Y, each of half the public length.
typedef struct MC_GOST2012_KEYPAIR {
  uint32_t pkey_nid;     // key type: GOST R 34.10-2001, 2012-256 or 2012-512
  uint32_t param_nid;    // curve parameter set, 0 = not set
  uint8_t pub_key[128];  // all zero = unknown
  uint32_t pub_key_len;  // 64 or 128
  uint8_t priv_key[64];
  uint32_t priv_key_len;  // 32 or 64
  uint8_t key_id[20];     // pkcs11_id_gen of the public key, all zero = not computed
  uint32_t priv_key_present;
  gost_sign_hook sign_hook;  // null: the private key above signs (see gost_key_set_sign_hook)
  void *sign_context;        // the hook's, never owned by the record
} MC_GOST2012_KEYPAIR;

// The data of a key-operation context of the GOST R 34.10 methods.
typedef struct MCC_PKEY_DATA {
  uint32_t pkey_nid;
  uint32_t param_nid;         // 0 = not chosen
  const EVP_MD *md;           // chosen by the caller, not owned
  uint32_t cipher_param_nid;  // GOST 28147-89 set of key transport, 0 = engine default
  uint8_t *ukm;               // owned copy
  uint32_t ukm_len;
  uint32_t peer_key_flag;
  char *token_label;  // used by the "pkcs11" engine only
  uint32_t slot;
} MCC_PKEY_DATA;

// Key contexts answer the private control codes MCC_CTRL_SET_PARAMSET (curve set by NID) and
// MCC_CTRL_SET_KEY (GOST 28147-89 set of key transport, by NID) of gost_engine.h.

// Which GOST object a toolkit number stands for.
enum gost_key_object {
  GOST_OBJ_KEY_2001,          // 1.2.643.2.2.19
  GOST_OBJ_KEY_2012_256,      // 1.2.643.7.1.1.1.1
  GOST_OBJ_KEY_2012_512,      // 1.2.643.7.1.1.1.2
  GOST_OBJ_KEY_2001_DH,       // 1.2.643.2.2.98
  GOST_OBJ_AGREE_2012_256,    // 1.2.643.7.1.1.6.1
  GOST_OBJ_AGREE_2012_512,    // 1.2.643.7.1.1.6.2
  GOST_OBJ_MD_94,             // 1.2.643.2.2.9
  GOST_OBJ_MD_2012_256,       // 1.2.643.7.1.1.2.2
  GOST_OBJ_MD_2012_512,       // 1.2.643.7.1.1.2.3
  GOST_OBJ_HASH94_CRYPTOPRO,  // 1.2.643.2.2.30.1
  GOST_OBJ_COUNT
};

// The toolkit's number of a GOST object, or 0 when the toolkit does not know it.
int gost_key_nid(enum gost_key_object which);

// A new zero-filled key record, or null when memory runs out; released with
// MC_GOST2012_KEYPAIR_free (which wipes it; null is accepted).
VORN_EXPORT MC_GOST2012_KEYPAIR *MC_GOST2012_KEYPAIR_new(void);
VORN_EXPORT void MC_GOST2012_KEYPAIR_free(MC_GOST2012_KEYPAIR *record);

// Sets the key type, the parameter set and the lengths of a record. The parameter set must be a
// 256-bit set for 2001 and 2012-256 keys and a 512-bit set for 2012-512 keys. 1, or 0.
VORN_EXPORT int fill_GOST2012_params(MC_GOST2012_KEYPAIR *record, int pkey_nid, int param_nid);

// 1 when the number is a 256-bit (or 512-bit) curve parameter set that keys may use.
int gost_paramset_is_256(int param_nid);
int gost_paramset_is_512(int param_nid);

// Writes the DER of the parameter set's identifier (tag, length, contents) into der[16];
// returns its length, or 0 when the toolkit does not know the set or it does not fit.
size_t gost_paramset_der(int param_nid, uint8_t der[16]);

// 1 when the DER identifier |der| (tag, length, contents) names a set whose curve is that of the
// set |param_nid|: the same field, coefficients, subgroup order and base point, whichever of the
// curve's identifiers either is named by (CryptoPro-A, CryptoPro-XchA and TC 26 256-bit paramSetB
// are one curve). 0 otherwise, and when either set is unknown to the crypto core.
int gost_paramset_is_curve_of(int param_nid, const uint8_t *der, size_t der_len);

// The 20-byte identifier of a public key: SHA-1 over the DER header of an OCTET STRING of the key
// (04 40 for 64 bytes, 04 81 80 otherwise) followed by the key. 1, or 0 on a bad argument.
VORN_EXPORT int pkcs11_id_gen(const uint8_t *pub, size_t pub_len, uint8_t id[20]);

// Pointers into the record of a GOST R 34.10 key, or null for any other key.
VORN_EXPORT uint8_t *mcc_get0_pub_key(const EVP_PKEY *pkey);
VORN_EXPORT uint8_t *mcc_get0_priv_key(const EVP_PKEY *pkey);
// The record of a GOST R 34.10 key, or null.
MC_GOST2012_KEYPAIR *mcc_get0_keypair(const EVP_PKEY *pkey);

// The random source of the core: 0 when the toolkit's RAND_bytes filled the buffer, -1 otherwise.
VORN_EXPORT int rnd_bytes(uint8_t *buffer, uint32_t length);

// Signs a digest with the record's private key; the signature is s || r, big-endian halves
// (64 or 128 bytes). The digest must be as long as the key (32 or 64 bytes). 1, or 0.
VORN_EXPORT int mcc_gost2012_do_sign(const uint8_t *digest, size_t digest_len, uint8_t *signature,
                                     const MC_GOST2012_KEYPAIR *record);
// Verifies an s || r signature of the key's size over a digest of the key's size. 1 valid, 0 not.
VORN_EXPORT int mcc_gost2012_do_verify(const uint8_t *digest, size_t digest_len,
                                       const uint8_t *signature, const MC_GOST2012_KEYPAIR *record);
// Verifies with a curve given by DER identifier and a little-endian public key of 64 or 128
// bytes; the public key must lie on the curve. 1 valid, 0 not.
VORN_EXPORT int gost3410_verify(const uint8_t *signature, const uint8_t *digest, const uint8_t *der,
                                size_t der_len, const uint8_t *pub, size_t pub_len);
// Recomputes the record's public key from its private key. 1, or 0.
VORN_EXPORT int mcc_gost2012_compute_public_wrapper(ENGINE *engine, MC_GOST2012_KEYPAIR *record);
// Generates a key pair into a record whose key type and parameter set are set. 1, or 0.
VORN_EXPORT int mcc_gost2012_keygen_wrapper(ENGINE *engine, MC_GOST2012_KEYPAIR *record);
// A new record with a fresh key pair, or null.
VORN_EXPORT MC_GOST2012_KEYPAIR *GOST3410_generate_key(int pkey_nid, int param_nid);
// Hands a record to a toolkit key, with the record's key type as the key's type. 1, or 0.
VORN_EXPORT int EVP_PKEY_assign_GOST3410(EVP_PKEY *pkey, MC_GOST2012_KEYPAIR *record);

// The private key of a PKCS#8 structure of a GOST R 34.10 key type (2001, 2012-256, 2012-512),
// decoded by the key-encoding method the "gost" engine registered for that type, as the toolkit's
// reading of a key without a provider does, but without its generic decoder set-up. Null when the
// structure holds another key type, when the type's method is not this engine's, or when it does
// not decode; the caller owns the key.
EVP_PKEY *gost_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO *p8);

// Creates the key-encoding method of a key type (GOST R 34.10 keys and their agreement types).
// 1, or 0 when the method cannot be created.
VORN_EXPORT int register_ameth_mcc(int nid, EVP_PKEY_ASN1_METHOD **ameth, const char *pemstr,
                                   const char *info);
// Creates the key-operation method of a GOST R 34.10 key type or agreement type. 1, or 0.
VORN_EXPORT int register_pmeth_mcc(int nid, EVP_PKEY_METHOD **pmeth, int flags);

// Makes `hook` the signer of one key: a GOST R 34.10 key whose record holds no private key (a key
// made from a certificate or a token's public key). From then on the key method's sign operation
// hands every call for this key to the hook with `context`; every other key, of any type, keeps
// signing with its own private key, and the method object shared by the keys of the type is left
// as it is. The context must live as long as the key (in the key's extra data, for instance); a
// null hook takes the key back to its own sign operation. 1, or 0 for any other key.
int gost_key_set_sign_hook(EVP_PKEY *key, gost_sign_hook hook, void *context);

// Selectors over the GOST R 34.10 key methods (2001, 2012-256, 2012-512 and the three agreement
// types), in the form of ENGINE_set_pkey_meths and ENGINE_set_pkey_asn1_meths: with no method
// pointer they hand out the NID list and return its length; otherwise they store the method of
// |nid| and return 1, or store null and return 0. The engine's own selectors delegate to them for
// these NIDs.
int mcc_gost3410_pkey_meths(ENGINE *e, EVP_PKEY_METHOD **pmeth, const int **nids, int nid);
int mcc_gost3410_asn1_meths(ENGINE *e, EVP_PKEY_ASN1_METHOD **ameth, const int **nids, int nid);

// Creates, once per process, the key-encoding and key-operation methods of the GOST R 34.10 key
// types. The engine binding calls it before it registers its key methods. When |e| is given and
// |install_selectors| is non-zero, the two selectors above are also set on |e| (for an engine
// that offers no other key methods). 1, or 0.
int mcc_bind_key_methods(ENGINE *e, int install_selectors);

// Where the engine's settings live, as the engine binding defines them: the private-key format
// (1 masked, 0 legacy) and the default curve sets of new keys, or 0 for none. Without settings
// (no engine) keys are written in the legacy form and have no default set.
typedef struct mcc_key_settings {
  int have_settings;
  int private_key_format;
  int default_params_2001;
  int default_params_2012_256;
  int default_params_2012_512;
} mcc_key_settings;

// Reads the settings of an engine; the engine binding provides it.
int mcc_get_key_settings(ENGINE *e, mcc_key_settings *out);

// Helpers without callers in the system.
VORN_EXPORT void fprint_hex(FILE *stream, const uint8_t *bytes, size_t length);
VORN_EXPORT void bio_print_hex(BIO *out, const uint8_t *bytes, size_t length);
VORN_EXPORT void revert(uint8_t *bytes, size_t length);

#ifdef __cplusplus
}

VORN_DEFINE_DELETER(MC_GOST2012_KEYPAIR, MC_GOST2012_KEYPAIR_free)
#endif

#endif  // VORN_ENGINES_GOST_GOST_KEYS_H
