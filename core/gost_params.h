// Parameter sets of GOST 28147-89 and GOST R 34.11-94: the S-box of each set with its object
// identifier. GOST 28147-89 sets live in a process-wide list that fills itself with the eleven
// built-in sets on the first lookup and that callers may extend; the two GOST R 34.11-94 sets are
// a fixed table.
//
// Lookups by DER take the complete encoding (tag, length and contents octets). They return 0 and
// a pointer into the tables or to a registered set (never freed by callers), or -1 with a null
// result. The list and the default pointers are unlocked: a caller that shares them between
// threads serialises the first lookup and every change.
#ifndef VORN_CORE_GOST_PARAMS_H
#define VORN_CORE_GOST_PARAMS_H

#include <stdint.h>

#include "core/gost28147.h"

#ifdef __cplusplus
extern "C" {
#endif

// One GOST 28147-89 parameter set.
typedef struct GOST28147_89_PAR {
  uint32_t der_len;               // octets of |der|
  const uint8_t *der;             // DER of the identifier: 06, length, contents
  const char *dotted;             // "1.2.643.2.2.31.1"
  const char *name;               // "id-Gost28147-89-CryptoPro-A-ParamSet"
  const TZ_TABLE *sbox;           // expanded S-box
  uint8_t mode;                   // 2 gamma with feedback, 3 counter; carried, not used
  uint8_t key_meshing;            // 1: CryptoPro key meshing applies to encryption
  struct GOST28147_89_PAR *next;  // next registered set; owned by the registry while listed
} GOST28147_89_PAR;

// One GOST R 34.11-94 parameter set.
typedef struct GOSTR3411_94_PAR {
  uint32_t der_len;
  const uint8_t *der;
  const char *dotted;
  const char *name;
  const TZ_TABLE *sbox;
} GOSTR3411_94_PAR;

// DER encodings of the built-in identifiers (9 octets on the 1.2.643.2.2 arc, 11 for param-Z).
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_0_OID[9];   // 1.2.643.2.2.31.0 test
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_A_OID[9];   // 1.2.643.2.2.31.1 CryptoPro-A
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_B_OID[9];   // 1.2.643.2.2.31.2 CryptoPro-B
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_C_OID[9];   // 1.2.643.2.2.31.3 CryptoPro-C
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_D_OID[9];   // 1.2.643.2.2.31.4 CryptoPro-D
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_0S_OID[9];  // 1.2.643.2.2.31.5 Oscar-1-1
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_SA_OID[9];  // 1.2.643.2.2.31.6 Oscar-1-0
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_SB_OID[9];  // 1.2.643.2.2.31.7 RIC-1
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_SC_OID[9];  // 1.2.643.2.2.31.8 Simple-C
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_SD_OID[9];  // 1.2.643.2.2.31.9 Simple-D
VORN_EXPORT extern const uint8_t MCC_PAR_CIPHER_Z_OID[11];  // 1.2.643.7.1.2.5.1.1 param-Z
VORN_EXPORT extern const uint8_t MCC_PAR_HASH_0_OID[9];     // 1.2.643.2.2.30.0 test
VORN_EXPORT extern const uint8_t MCC_PAR_HASH_1_OID[9];     // 1.2.643.2.2.30.1 CryptoPro

// Built-in sets. The GOST 28147-89 entries are linked into the list by the first lookup, which
// writes their |next| fields.
VORN_EXPORT extern GOST28147_89_PAR cp_gost28147_89_par[11];
VORN_EXPORT extern const GOSTR3411_94_PAR cp_gostr3411_94_par[2];

// Head of the registered list (null until the first lookup) and the default sets: param-Z and the
// CryptoPro hash set unless a host stores another set's address.
VORN_EXPORT extern GOST28147_89_PAR *gost28147_89_reg_par;
VORN_EXPORT extern GOST28147_89_PAR *cp_gost28147_89_default_par;
VORN_EXPORT extern const GOSTR3411_94_PAR *cp_gostr3411_94_default_par;

// GOST R 34.11-94 sets: entry 0 or 1 (null above), the default, and lookups by DER, dotted text
// and name.
VORN_EXPORT const GOSTR3411_94_PAR *GOSTR3411_94_GetPar(uint32_t index);
VORN_EXPORT const GOSTR3411_94_PAR *GOSTR3411_94_GetDefaultPar(void);
VORN_EXPORT int32_t GOSTR3411_94_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                 const GOSTR3411_94_PAR **par);
VORN_EXPORT int32_t GOSTR3411_94_FindParByDottedOid(const char *dotted,
                                                    const GOSTR3411_94_PAR **par);
VORN_EXPORT int32_t GOSTR3411_94_FindParByOidName(const char *name, const GOSTR3411_94_PAR **par);

// GOST 28147-89 sets: built-in entry 0..10 of the static table (null above), the default, and
// lookups in the registered list (filled with the built-ins first when it is empty).
VORN_EXPORT GOST28147_89_PAR *GOST28147_89_GetPar(uint32_t index);
VORN_EXPORT GOST28147_89_PAR *GOST28147_89_GetDefaultPar(void);
VORN_EXPORT int32_t GOST28147_89_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                 GOST28147_89_PAR **par);
VORN_EXPORT int32_t GOST28147_89_FindParByDottedOid(const char *dotted, GOST28147_89_PAR **par);
VORN_EXPORT int32_t GOST28147_89_FindParByOidName(const char *name, GOST28147_89_PAR **par);

// Appends |par| to the list (after the built-ins, which an empty list receives first) and sets its
// |next| to null; 0. The registry keeps the pointer and never copies or frees the set. -1 for a
// null set, one that is already in the list, or one whose identifier is listed already.
VORN_EXPORT int32_t GOST28147_89_RegisterPar(GOST28147_89_PAR *par);
// Removes the first set with this DER and sets its |next| to null; 0, -1 when the list is empty,
// -2 when no set matches.
VORN_EXPORT int32_t GOST28147_89_UnregisterPar(const uint8_t *der, uint32_t der_len);
// Registers the eleven built-in sets in table order; 0 or -1.
VORN_EXPORT int32_t GOST28147_89_RegisterCryptoProPar(void);
// A malloc'ed copy of |par| (all fields but |next|, which is null) in *copy; 0. The caller frees
// it with free(). -1 for null arguments or when memory runs out.
VORN_EXPORT int32_t GOST28147_89_CopyPar(const GOST28147_89_PAR *par, GOST28147_89_PAR **copy);
// Set the mode (low 8 bits), the key-meshing flag (low 8 bits), or the identifier of a set; 0, or
// -1 for a null set.
VORN_EXPORT int32_t GOST28147_89_SetModePar(GOST28147_89_PAR *par, uint32_t mode);
VORN_EXPORT int32_t GOST28147_89_SetKeyMeshingPar(GOST28147_89_PAR *par, uint32_t flag);
VORN_EXPORT int32_t GOST28147_89_SetOIDPar(GOST28147_89_PAR *par, const uint8_t *der,
                                           uint32_t der_len, const char *dotted, const char *name);

#ifdef __cplusplus
}
#endif

#endif  // VORN_CORE_GOST_PARAMS_H
