// Registry of GOST 28147-89 and GOST R 34.11-94 parameter sets.
#include "core/gost_params.h"

#include <cstdlib>
#include <cstring>

#include "core/gost_diag.h"

extern "C" {

const uint8_t MCC_PAR_CIPHER_0_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x00};
const uint8_t MCC_PAR_CIPHER_A_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x01};
const uint8_t MCC_PAR_CIPHER_B_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x02};
const uint8_t MCC_PAR_CIPHER_C_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x03};
const uint8_t MCC_PAR_CIPHER_D_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x04};
const uint8_t MCC_PAR_CIPHER_0S_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x05};
const uint8_t MCC_PAR_CIPHER_SA_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x06};
const uint8_t MCC_PAR_CIPHER_SB_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x07};
const uint8_t MCC_PAR_CIPHER_SC_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x08};
const uint8_t MCC_PAR_CIPHER_SD_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x09};
const uint8_t MCC_PAR_CIPHER_Z_OID[11] = {0x06, 0x09, 0x2a, 0x85, 0x03, 0x07,
                                          0x01, 0x02, 0x05, 0x01, 0x01};
const uint8_t MCC_PAR_HASH_0_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x00};
const uint8_t MCC_PAR_HASH_1_OID[9] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x01};

GOST28147_89_PAR cp_gost28147_89_par[11] = {
    {9, MCC_PAR_CIPHER_0_OID, "1.2.643.2.2.31.0", "id-Gost28147-89-TestParamSet", &TZ_28147_89[0],
     3, 0, nullptr},
    {9, MCC_PAR_CIPHER_A_OID, "1.2.643.2.2.31.1", "id-Gost28147-89-CryptoPro-A-ParamSet",
     &TZ_28147_89[1], 2, 1, nullptr},
    {9, MCC_PAR_CIPHER_B_OID, "1.2.643.2.2.31.2", "id-Gost28147-89-CryptoPro-B-ParamSet",
     &TZ_28147_89[2], 2, 1, nullptr},
    {9, MCC_PAR_CIPHER_C_OID, "1.2.643.2.2.31.3", "id-Gost28147-89-CryptoPro-C-ParamSet",
     &TZ_28147_89[3], 2, 1, nullptr},
    {9, MCC_PAR_CIPHER_D_OID, "1.2.643.2.2.31.4", "id-Gost28147-89-CryptoPro-D-ParamSet",
     &TZ_28147_89[4], 2, 1, nullptr},
    {9, MCC_PAR_CIPHER_0S_OID, "1.2.643.2.2.31.5", "id-Gost28147-89-CryptoPro-Oscar-1-1-ParamSet",
     &TZ_28147_89[0], 3, 0, nullptr},
    {9, MCC_PAR_CIPHER_SA_OID, "1.2.643.2.2.31.6", "id-Gost28147-89-CryptoPro-Oscar-1-0-ParamSet",
     &TZ_28147_89[1], 2, 0, nullptr},
    {9, MCC_PAR_CIPHER_SB_OID, "1.2.643.2.2.31.7", "id-Gost28147-89-CryptoPro-RIC-1-ParamSet",
     &TZ_28147_89[2], 2, 0, nullptr},
    {9, MCC_PAR_CIPHER_SC_OID, "1.2.643.2.2.31.8", "id-Gost28147-89-CryptoPro-Simple-C-ParamSet",
     &TZ_28147_89[3], 2, 0, nullptr},
    {9, MCC_PAR_CIPHER_SD_OID, "1.2.643.2.2.31.9", "id-Gost28147-89-CryptoPro-Simple-D-ParamSet",
     &TZ_28147_89[4], 2, 0, nullptr},
    {11, MCC_PAR_CIPHER_Z_OID, "1.2.643.7.1.2.5.1.1", "id-tc26-gost-28147-param-Z", &TZ_28147_89[5],
     2, 1, nullptr},
};

const GOSTR3411_94_PAR cp_gostr3411_94_par[2] = {
    {9, MCC_PAR_HASH_0_OID, "1.2.643.2.2.30.0", "id-GostR3411-94-TestParamSet", &TZ_3411_94[0]},
    {9, MCC_PAR_HASH_1_OID, "1.2.643.2.2.30.1", "id-GostR3411-94-CryptoProParamSet",
     &TZ_3411_94[1]},
};

GOST28147_89_PAR *gost28147_89_reg_par = nullptr;
GOST28147_89_PAR *cp_gost28147_89_default_par = &cp_gost28147_89_par[10];
const GOSTR3411_94_PAR *cp_gostr3411_94_default_par = &cp_gostr3411_94_par[1];

}  // extern "C"

namespace {

// Set while the built-in sets are being appended, so that their registration does not fill the
// list again.
bool filling = false;

// Lengths are compared before the pointers, so sets of different lengths never reach memcmp. A
// null pointer never matches, even at length 0. Two non-null encodings of length 0 compare equal.
bool DerEquals(const uint8_t *der, uint32_t der_len, const uint8_t *key, uint32_t key_len) {
  return der_len == key_len && der != nullptr && key != nullptr &&
         std::memcmp(der, key, der_len) == 0;
}

// A null string on either side never matches, so an entry with no dotted text or name cannot be
// found by that field.
bool TextEquals(const char *a, const char *b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Stores in |par| the first GOST R 34.11-94 set that |match| accepts (null when none does).
// Returns 0, or -1 with the lookup's line when nothing matches or |par| is null.
template <typename Match>
int32_t FindHashPar(const char *function, Match match, const GOSTR3411_94_PAR **par) {
  // Entries are tried in table order, so the first of two sets with the same text is the one
  // returned.
  const GOSTR3411_94_PAR *found = nullptr;
  for (const GOSTR3411_94_PAR &p : cp_gostr3411_94_par)
    if (match(p)) {
      found = &p;
      break;
    }
  // The result is written before the failure check, so a caller always gets null on a miss rather
  // than an old value.
  if (par != nullptr) *par = found;
  if (found == nullptr || par == nullptr) {
    mcc_diag("%s: unsupported OID\n", function);
    return -1;
  }
  return 0;
}

// The first registered GOST 28147-89 set that |match| accepts; fills an empty list first.
// Returns 0, -1 with the lookup's line (also for a null |par|), or -1 when the filling fails.
template <typename Match>
int32_t FindCipherPar(const char *function, Match match, GOST28147_89_PAR **par) {
  // A null output is refused before the list is touched, so this failure never fills an empty
  // list.
  if (par == nullptr) {
    mcc_diag("%s: unsupported OID\n", function);
    return -1;
  }
  *par = nullptr;
  // The filling writes its own line when it fails.
  if (gost28147_89_reg_par == nullptr && GOST28147_89_RegisterCryptoProPar() != 0) return -1;
  // The list runs in registration order, with built-ins first. DER lookups can match at most one
  // set, since RegisterPar refuses a second listed DER. A dotted text or name shared by several
  // sets returns the earliest.
  for (GOST28147_89_PAR *p = gost28147_89_reg_par; p != nullptr; p = p->next)
    if (match(*p)) {
      *par = p;
      return 0;
    }
  mcc_diag("%s: unsupported OID\n", function);
  return -1;
}

}  // namespace

extern "C" {

// The bound is the table size: indices 0 and 1 are valid, and anything from 2 up returns null.
const GOSTR3411_94_PAR *GOSTR3411_94_GetPar(uint32_t index) {
  return index < 2 ? &cp_gostr3411_94_par[index] : nullptr;
}

const GOSTR3411_94_PAR *GOSTR3411_94_GetDefaultPar(void) { return cp_gostr3411_94_default_par; }

// The lambda captures the caller's DER by reference and compares it with each entry's complete
// encoding.
int32_t GOSTR3411_94_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                     const GOSTR3411_94_PAR **par) {
  return FindHashPar(
      "GOSTR3411_94_FindParByDerOid",
      [&](const GOSTR3411_94_PAR &p) { return DerEquals(der, der_len, p.der, p.der_len); }, par);
}

int32_t GOSTR3411_94_FindParByDottedOid(const char *dotted, const GOSTR3411_94_PAR **par) {
  return FindHashPar(
      "GOSTR3411_94_FindParByDottedOid",
      [&](const GOSTR3411_94_PAR &p) { return TextEquals(dotted, p.dotted); }, par);
}

int32_t GOSTR3411_94_FindParByOidName(const char *name, const GOSTR3411_94_PAR **par) {
  return FindHashPar(
      "GOSTR3411_94_FindParByOidName",
      [&](const GOSTR3411_94_PAR &p) { return TextEquals(name, p.name); }, par);
}

// This reads the static table directly, so it returns a built-in even after UnregisterPar has
// taken it out of the list. Lookups will no longer find such a set.
GOST28147_89_PAR *GOST28147_89_GetPar(uint32_t index) {
  return index < 11 ? &cp_gost28147_89_par[index] : nullptr;
}

GOST28147_89_PAR *GOST28147_89_GetDefaultPar(void) { return cp_gost28147_89_default_par; }

int32_t GOST28147_89_FindParByDerOid(const uint8_t *der, uint32_t der_len, GOST28147_89_PAR **par) {
  return FindCipherPar(
      "GOST28147_89_FindParByDerOid",
      [&](const GOST28147_89_PAR &p) { return DerEquals(der, der_len, p.der, p.der_len); }, par);
}

int32_t GOST28147_89_FindParByDottedOid(const char *dotted, GOST28147_89_PAR **par) {
  return FindCipherPar(
      "GOST28147_89_FindParByDottedOid",
      [&](const GOST28147_89_PAR &p) { return TextEquals(dotted, p.dotted); }, par);
}

int32_t GOST28147_89_FindParByOidName(const char *name, GOST28147_89_PAR **par) {
  return FindCipherPar(
      "GOST28147_89_FindParByOidName",
      [&](const GOST28147_89_PAR &p) { return TextEquals(name, p.name); }, par);
}

// When the list is empty and no fill is running, the built-ins are appended first. The new set
// therefore lands after them whether it is registered before or after the first lookup.
int32_t GOST28147_89_RegisterPar(GOST28147_89_PAR *par) {
  if (par == nullptr) {
    mcc_diag("GOST28147_89_RegisterPar: bad params\n");
    return -1;
  }
  // A set registered before the first lookup comes after the built-ins, as it would later.
  if (gost28147_89_reg_par == nullptr && !filling && GOST28147_89_RegisterCryptoProPar() != 0)
    return -1;
  // A set already in the list would close it into a cycle, and a second set with an identifier
  // already listed could never be found: refuse both.
  GOST28147_89_PAR **tail = &gost28147_89_reg_par;
  // The walk does two jobs at once. It checks each listed set against |par|, and it leaves |tail|
  // at the last |next| link, where the set is appended.
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if (*tail == par) {
      mcc_diag("GOST28147_89_RegisterPar: params already registered\n");
      return -1;
    }
    // Only the DER is compared. A set whose dotted text or name repeats a listed one is accepted
    // and is reachable only by DER.
    if (DerEquals(par->der, par->der_len, (*tail)->der, (*tail)->der_len)) {
      mcc_diag("GOST28147_89_RegisterPar: OID already registered\n");
      return -1;
    }
  }
  // Clearing |next| first stops a set that was listed before from dragging its old successors back
  // into the list.
  par->next = nullptr;
  *tail = par;
  return 0;
}

// An empty list is not filled here. With the built-ins never registered, nothing can be removed,
// and this returns -1 rather than -2.
int32_t GOST28147_89_UnregisterPar(const uint8_t *der, uint32_t der_len) {
  if (gost28147_89_reg_par == nullptr) {
    mcc_diag("GOST28147_89_UnregisterPar: no registered params\n");
    return -1;
  }
  // Walking by link pointer removes the head and inner sets the same way. Once every set is
  // removed the head is null again, and the next lookup or registration refills the built-ins.
  for (GOST28147_89_PAR **link = &gost28147_89_reg_par; *link != nullptr; link = &(*link)->next) {
    GOST28147_89_PAR *p = *link;
    if (DerEquals(der, der_len, p->der, p->der_len)) {
      *link = p->next;
      // A removed set keeps no pointer into the list and can be registered again.
      p->next = nullptr;
      return 0;
    }
  }
  mcc_diag("GOST28147_89_UnregisterPar: no params found for OID\n");
  return -2;
}

// |filling| keeps RegisterPar from seeing the still-empty list and calling back in here. Without
// it, registering entry 0 would recurse without end.
int32_t GOST28147_89_RegisterCryptoProPar(void) {
  filling = true;
  int32_t rc = 0;
  for (GOST28147_89_PAR &p : cp_gost28147_89_par)
    if (GOST28147_89_RegisterPar(&p) != 0) {
      mcc_diag("GOST28147_89_RegisterCryptoProPar failed\n");
      rc = -1;
      break;
    }
  filling = false;
  return rc;
}

// The copy is shallow. It shares the DER bytes, texts and S-box with |par|, and freeing it frees
// none of them.
int32_t GOST28147_89_CopyPar(const GOST28147_89_PAR *par, GOST28147_89_PAR **copy) {
  if (par == nullptr || copy == nullptr) {
    mcc_diag("GOST28147_89_CopyPar: bad params\n");
    return -1;
  }
  auto *p = static_cast<GOST28147_89_PAR *>(std::malloc(sizeof(GOST28147_89_PAR)));
  if (p == nullptr) {
    mcc_diag("GOST28147_89_CopyPar: out of memory\n");
    *copy = nullptr;
    return -1;
  }
  *p = *par;
  // The copy keeps its source's DER. While the source is listed, registering the copy unchanged
  // returns -1 until SetOIDPar gives it another identifier.
  p->next = nullptr;
  *copy = p;
  return 0;
}

// Only the low 8 bits are kept: a mode of 258 is stored as 2.
int32_t GOST28147_89_SetModePar(GOST28147_89_PAR *par, uint32_t mode) {
  if (par == nullptr) return -1;
  par->mode = static_cast<uint8_t>(mode);
  return 0;
}

// The flag is truncated the same way: 256 is stored as 0.
int32_t GOST28147_89_SetKeyMeshingPar(GOST28147_89_PAR *par, uint32_t flag) {
  if (par == nullptr) return -1;
  par->key_meshing = static_cast<uint8_t>(flag);
  return 0;
}

// The pointers are stored, not copied. The DER bytes and strings must outlive every use of the
// set, and |der_len| is taken as given.
int32_t GOST28147_89_SetOIDPar(GOST28147_89_PAR *par, const uint8_t *der, uint32_t der_len,
                               const char *dotted, const char *name) {
  if (par == nullptr) return -1;
  par->der = der;
  par->der_len = der_len;
  par->dotted = dotted;
  par->name = name;
  return 0;
}

}  // extern "C"
