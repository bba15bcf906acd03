// Inside the "gost" engine: binding, method selectors and parameter-set tables.
#ifndef VORN_ENGINES_GOST_INTERNAL_H
#define VORN_ENGINES_GOST_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/asn1.h>
#include <openssl/engine.h>

#include "core/gost28147.h"

#include "engines/gost/gost_engine.h"

#ifdef __cplusplus
#include "base/owner.h"

extern "C" {
#endif

// One row of a parameter-set table; a table ends with a row whose NID is 0.
typedef struct MCC_PARAMSET {
  uint32_t nid;
  const char *oid;  // dotted identifier
  uint8_t der[16];  // DER: 06, length, content
} MCC_PARAMSET;

// Curve sets of GOST R 34.10-2001 and 256-bit GOST R 34.10-2012 keys (the six GOST R 34.10-2001
// sets first, then TC 26 A to D), of 512-bit keys (TC 26 test, A, B, C), and the GOST 28147-89
// sets (test, CryptoPro A to D, Z). Filled at the first binding.
extern MCC_PARAMSET Gost3410_2012_256_paramset[];
extern MCC_PARAMSET Gost3410_2012_512_paramset[];
extern MCC_PARAMSET Gost28147_paramset[];

// The 0-based index of the row with |nid|, or -1 when the table is empty or has no such row.
int find_param_index_by_nid(const MCC_PARAMSET *table, int nid);

// Method selectors: with no method pointer they hand out the NID list and return its length;
// otherwise they store the method of |nid| and return 1, or store null and return 0.
int mcc_digests(ENGINE *e, const EVP_MD **digest, const int **nids, int nid);
int mcc_ciphers(ENGINE *e, const EVP_CIPHER **cipher, const int **nids, int nid);
int mcc_pkey_meths(ENGINE *e, EVP_PKEY_METHOD **pmeth, const int **nids, int nid);
int mcc_pkey_asn1_meths(ENGINE *e, EVP_PKEY_ASN1_METHOD **ameth, const int **nids, int nid);

// Takes |e| out of the toolkit's algorithm tables, as must happen before a bound engine that is
// not in the engine list is freed.
void mcc_engine_unregister(ENGINE *e);

// Per-context state of the GOST 28147-89 ciphers and MAC, kept in the toolkit's context buffer
// and copied by it as memory.
typedef struct MCC_GOST89_DATA {
  Gost28147Ctx ctx;  // the core context
  int32_t nid;       // parameter set wanted for this context; 0: the engine default
  uint8_t key[32];   // the last key given, for re-initialisation by controls
  uint32_t mode;     // core mode; 0 in the gamma-with-feedback record means 2
  uint8_t key_set;   // a key has been given (the MAC refuses to run without one)
} MCC_GOST89_DATA;

// Gost28147-89-Parameters: SEQUENCE { iv OCTET STRING, encryptionParamSet OBJECT IDENTIFIER }.
typedef struct MCC_CIPHER_PARAMS {
  ASN1_OCTET_STRING *iv;
  ASN1_OBJECT *enc_param_set;
} MCC_CIPHER_PARAMS;
DECLARE_ASN1_FUNCTIONS(MCC_CIPHER_PARAMS)

// The counter, CBC, strict CBC and simple-replacement records of GOST 28147-89; null when the
// toolkit has no object of their name.
const EVP_CIPHER *EVP_gost28147_cnt(void);
const EVP_CIPHER *EVP_gost28147_cbc(void);
const EVP_CIPHER *EVP_gost28147_cbcstrict(void);
const EVP_CIPHER *EVP_gost28147_ecb(void);

// Selector over the GOST 28147-89 ciphers, with the contract of mcc_ciphers.
int mcc_gost89_ciphers(const EVP_CIPHER **cipher, const int **nids, int nid);

int mcc_control_func(ENGINE *e, int cmd, long i, void *p, void (*f)(void));

#ifdef __cplusplus
}

VORN_DEFINE_DELETER(MCC_CIPHER_PARAMS, MCC_CIPHER_PARAMS_free)

namespace gostengine {

// Feeds a length of any size to a function that takes at most kMaxPiece bytes at a time (the core
// counts lengths in 32 bits): calls feed(offset, piece) on consecutive pieces covering [0, len) and
// stops at the first call that returns false. True when every piece went through; a length of 0
// makes no call.
template <uint32_t kMaxPiece, class Feed>
bool feed_in_pieces(size_t len, Feed feed) {
  for (size_t done = 0; done < len;) {
    const uint32_t piece = len - done > kMaxPiece ? kMaxPiece : static_cast<uint32_t>(len - done);
    if (!feed(done, piece)) return false;
    done += piece;
  }
  return true;
}

}  // namespace gostengine
#endif

#endif  // VORN_ENGINES_GOST_INTERNAL_H
