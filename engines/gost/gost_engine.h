// The "gost" engine: the object through which the toolkit reaches the GOST crypto core, its
// settings record and control codes, and the GOST R 34.11-94 and 34.11-2012 digests it offers.
#ifndef VORN_ENGINES_GOST_GOST_ENGINE_H
#define VORN_ENGINES_GOST_GOST_ENGINE_H

#include <stdint.h>

#include <openssl/types.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Private control codes of the GOST cipher, key and MAC methods.
enum {
  MCC_CTRL_SET_PARAMSET = 0x1001,  // GOST 28147-89 or curve parameter set, by NID
  MCC_CTRL_SET_MODE = 0x1002,      // GOST 28147-89 cipher mode; IV of the GOST 28147-89 MAC
  MCC_CTRL_GET_MODE = 0x1003,      // GOST 28147-89 cipher mode; key length of every MAC
  MCC_CTRL_SET_KEY = 0x1004,       // MAC key; IV length of Magma and Kuznyechik; transport set
};

// Engine control commands (all take a string).
enum {
  MCC_CMD_PARAMS_GOST28147 = 200,
  MCC_CMD_PBE_PRF_HMAC = 201,
  MCC_CMD_PARAMS_GOST2001 = 202,
  MCC_CMD_PARAMS_GOST2012_256 = 203,
  MCC_CMD_PARAMS_GOST2012_512 = 204,
  MCC_CMD_PK_FORMAT = 205,
};
// The answer of the control function to a command number it does not know.
#define MCC_CMD_UNKNOWN 119

// Private-key formats of MCC2012_ENGINE_CTX.pk_format.
enum { MCC_PK_FORMAT_LEGACY = 0, MCC_PK_FORMAT_MASKED = 1 };

// The engine's settings, kept as its extra-data item 0 and read by every GOST operation.
typedef struct MCC2012_ENGINE_CTX {
  uint8_t gost28147_oid[16];       // DER of the GOST 28147-89 parameter set: 06, length, content
  uint32_t gost28147_nid;          // NID of that parameter set
  uint32_t pbe_prf_nid;            // PRF of password-based encryption (HMAC GOST R 34.11-2012 512)
  uint32_t gost2001_paramset;      // default curve set of GOST R 34.10-2001 keys (0: none)
  uint32_t gost2012_256_paramset;  // default curve set of 256-bit GOST R 34.10-2012 keys
  uint32_t gost2012_512_paramset;  // default curve set of 512-bit GOST R 34.10-2012 keys
  uint32_t unused;
  uint32_t pk_format;  // MCC_PK_FORMAT_LEGACY or MCC_PK_FORMAT_MASKED
} MCC2012_ENGINE_CTX;

// DER of the default GOST 28147-89 parameter set (id-tc26-gost-28147-param-Z) and its length.
extern const uint8_t gost28147_default_oid[];
extern const uint32_t gost28147_default_oid_len;

// Binds |e| as the "gost" engine; |id|, when given, must be "gost". Returns 1 or 0.
int bind_mcc_2012(ENGINE *e, const char *id);

// Creates the "gost" engine, binds it and adds it to the toolkit's engine list. On failure the
// engine is freed and the error queue left as it is.
VORN_EXPORT void ENGINE_load_gost(void);

// The engine's settings record, or null when |e| has none.
MCC2012_ENGINE_CTX *mcc_engine_settings(ENGINE *e);
// The settings that the engine's algorithms read: those of the "gost" engine of the toolkit's
// engine list, else those of the engine this library bound last (a loader such as the openssl
// command's -engine option binds the engine without listing it). Null when there are none.
MCC2012_ENGINE_CTX *mcc_gost_settings(void);

// Digest method of GOST R 34.11-94 (md_gost94, 1.2.643.2.2.9) with the core's default parameter
// set, and of GOST R 34.11-2012 with a 256-bit and a 512-bit result. Process-wide records,
// never freed by callers; null only when the first call could not allocate them.
VORN_EXPORT const EVP_MD *EVP_gosthash_94(void);
VORN_EXPORT const EVP_MD *EVP_gosthash_2012_256(void);
VORN_EXPORT const EVP_MD *EVP_gosthash_2012_512(void);

// GOST 28147-89 in gamma-with-feedback mode ("gost89": key 32 bytes, IV 8 bytes, parameter set
// by control 0x1001 or the engine default) and the 4-byte GOST 28147-89 MAC ("gost-mac", keyed
// by digest control 0x1004). Process-wide records, never freed by callers; null when the
// toolkit's objects are missing or the first call could not allocate them.
VORN_EXPORT const EVP_CIPHER *EVP_gost28147(void);
VORN_EXPORT const EVP_MD *EVP_gostimito(void);

// Name of the built-in provider that serves the GOST digests to the toolkit's fetching paths
// (HMAC, PBKDF2, KDFs, the PKCS#12 MAC).
#define MCC_PROVIDER_NAME "veyssl-gost"

// Registers the built-in provider and loads it beside the "default" provider in the default
// library context (once per process). Returns 1 on success, 0 on failure.
int mcc_load_digest_provider(void);

#ifdef __cplusplus
}
#endif

#endif  // VORN_ENGINES_GOST_GOST_ENGINE_H
