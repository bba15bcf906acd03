// Kuznyechik and Magma in the "gost" engine: cipher records for the five GOST R 34.13-2015 modes
// and the two MAC digests, with their per-context state.
//
// The records use the toolkit's own objects of these algorithms ("kuznyechik-ecb" ...
// "kuznyechik-mac", "magma-ecb" ... "magma-mac"), which carry no object identifier; the names
// "kuznechik-ecb" ... "kuznechik-mac" are registered as further names of the same records. The
// identifiers 1.2.643.7.1.1.5.1.1-2 and 1.2.643.7.1.1.5.2.1-2 belong to the published
// CTR-ACPKM and CTR-ACPKM-OMAC algorithms and are never written for these records.
#ifndef VORN_ENGINES_GOST_GOST3412_METHODS_H
#define VORN_ENGINES_GOST_GOST3412_METHODS_H

#include <stdint.h>

#include <openssl/engine.h>

#include "core/gost3413.h"

#ifdef __cplusplus
extern "C" {
#endif

// Per-context state of the cipher and MAC records. |iv| and |saved_iv| hold up to 32 bytes, so an
// IV length set by control 0x1004 beyond the toolkit's 16-byte IV fields stays here.
typedef struct MCC_MODE_DATA {
  uint8_t key[32];
  uint32_t key_set;
  int32_t nid;
  uint32_t iv_len_override;
  uint8_t saved_iv[32];
  uint8_t iv[32];
  union {
    MccKuznyechikEcbCtx kuznyechik_ecb;
    MccKuznyechikCbcCtx kuznyechik_cbc;
    MccKuznyechikCtrCtx kuznyechik_ctr;
    MccKuznyechikOfbCtx kuznyechik_ofb;
    MccKuznyechikCfbCtx kuznyechik_cfb;
    MccKuznyechikMacCtx kuznyechik_mac;
    MccMagmaEcbCtx magma_ecb;
    MccMagmaCbcCtx magma_cbc;
    MccMagmaCtrCtx magma_ctr;
    MccMagmaOfbCtx magma_ofb;
    MccMagmaCfbCtx magma_cfb;
    MccMagmaMacCtx magma_mac;
  } core;
} MCC_MODE_DATA;

// The cipher records (process-wide, never freed by callers; null when the toolkit lacks the
// object or memory ran out at the first call).
VORN_EXPORT const EVP_CIPHER *mcc_kuznechik_ecb(void);
VORN_EXPORT const EVP_CIPHER *mcc_kuznechik_cbc(void);
VORN_EXPORT const EVP_CIPHER *mcc_kuznechik_ctr(void);
VORN_EXPORT const EVP_CIPHER *mcc_kuznechik_ofb(void);
VORN_EXPORT const EVP_CIPHER *mcc_kuznechik_cfb(void);
VORN_EXPORT const EVP_CIPHER *mcc_magma_ecb(void);
VORN_EXPORT const EVP_CIPHER *mcc_magma_cbc(void);
VORN_EXPORT const EVP_CIPHER *mcc_magma_ctr(void);
VORN_EXPORT const EVP_CIPHER *mcc_magma_ofb(void);
VORN_EXPORT const EVP_CIPHER *mcc_magma_cfb(void);
// The MAC digest records: an 8-byte Kuznyechik MAC and a 4-byte Magma MAC. They fail every update
// and final until a key has been given through control 0x1004.
VORN_EXPORT const EVP_MD *mcc_kuznechik_mac_md(void);
VORN_EXPORT const EVP_MD *mcc_magma_mac_md(void);

// Cipher selector part of the engine: with no cipher pointer it hands out the NID list and returns
// its length; otherwise it stores the record of |nid| and returns 1, or null and 0.
int mcc_gost3412_ciphers(ENGINE *e, const EVP_CIPHER **cipher, const int **nids, int nid);
// Adds the further names ("kuznechik-...") of the records to the toolkit's name tables; 1 or 0.
int mcc_gost3412_add_names(void);

#ifdef __cplusplus
}
#endif

#endif  // VORN_ENGINES_GOST_GOST3412_METHODS_H
