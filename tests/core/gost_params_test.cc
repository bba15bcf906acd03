// Registry of GOST 28147-89 and GOST R 34.11-94 parameter sets: lookups by DER, dotted text and
// name, the lazy filling of the list, registering a set of one's own, unregistering, the default
// sets, and the lines failed lookups write.
#include "core/gost_params.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/core/diag_capture.h"

namespace {

using diag_capture::Diagnostics;

// Every test starts from the process's initial state: an empty list and the built-in defaults.
class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    while (gost28147_89_reg_par != nullptr)
      ASSERT_EQ(
          GOST28147_89_UnregisterPar(gost28147_89_reg_par->der, gost28147_89_reg_par->der_len), 0);
    cp_gost28147_89_default_par = &cp_gost28147_89_par[10];
    cp_gostr3411_94_default_par = &cp_gostr3411_94_par[1];
  }
  static int ListLength() {
    int n = 0;
    for (auto *p = gost28147_89_reg_par; p != nullptr; p = p->next) ++n;
    return n;
  }
};

struct Builtin {
  int index;
  const char *name;
  const char *dotted;
  const uint8_t *der;
  uint32_t der_len;
  const TZ_TABLE *sbox;
  uint8_t mode, key_meshing;
};
const Builtin kBuiltins[] = {
    {0, "id-Gost28147-89-TestParamSet", "1.2.643.2.2.31.0", MCC_PAR_CIPHER_0_OID, 9,
     &TZ_28147_89[0], 3, 0},
    {1, "id-Gost28147-89-CryptoPro-A-ParamSet", "1.2.643.2.2.31.1", MCC_PAR_CIPHER_A_OID, 9,
     &TZ_28147_89[1], 2, 1},
    {2, "id-Gost28147-89-CryptoPro-B-ParamSet", "1.2.643.2.2.31.2", MCC_PAR_CIPHER_B_OID, 9,
     &TZ_28147_89[2], 2, 1},
    {3, "id-Gost28147-89-CryptoPro-C-ParamSet", "1.2.643.2.2.31.3", MCC_PAR_CIPHER_C_OID, 9,
     &TZ_28147_89[3], 2, 1},
    {4, "id-Gost28147-89-CryptoPro-D-ParamSet", "1.2.643.2.2.31.4", MCC_PAR_CIPHER_D_OID, 9,
     &TZ_28147_89[4], 2, 1},
    {5, "id-Gost28147-89-CryptoPro-Oscar-1-1-ParamSet", "1.2.643.2.2.31.5", MCC_PAR_CIPHER_0S_OID,
     9, &TZ_28147_89[0], 3, 0},
    {6, "id-Gost28147-89-CryptoPro-Oscar-1-0-ParamSet", "1.2.643.2.2.31.6", MCC_PAR_CIPHER_SA_OID,
     9, &TZ_28147_89[1], 2, 0},
    {7, "id-Gost28147-89-CryptoPro-RIC-1-ParamSet", "1.2.643.2.2.31.7", MCC_PAR_CIPHER_SB_OID, 9,
     &TZ_28147_89[2], 2, 0},
    {8, "id-Gost28147-89-CryptoPro-Simple-C-ParamSet", "1.2.643.2.2.31.8", MCC_PAR_CIPHER_SC_OID, 9,
     &TZ_28147_89[3], 2, 0},
    {9, "id-Gost28147-89-CryptoPro-Simple-D-ParamSet", "1.2.643.2.2.31.9", MCC_PAR_CIPHER_SD_OID, 9,
     &TZ_28147_89[4], 2, 0},
    {10, "id-tc26-gost-28147-param-Z", "1.2.643.7.1.2.5.1.1", MCC_PAR_CIPHER_Z_OID, 11,
     &TZ_28147_89[5], 2, 1},
};

// The DER constants encode the dotted identifiers (checked by hand-encoding the arcs).
TEST_F(ParamsTest, DerConstantsEncodeTheIdentifiers) {
  static const uint8_t a[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x01};
  static const uint8_t z[] = {0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
  static const uint8_t h1[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x01};
  EXPECT_EQ(0, std::memcmp(MCC_PAR_CIPHER_A_OID, a, sizeof a));
  EXPECT_EQ(0, std::memcmp(MCC_PAR_CIPHER_Z_OID, z, sizeof z));
  EXPECT_EQ(0, std::memcmp(MCC_PAR_HASH_1_OID, h1, sizeof h1));
  for (const Builtin &b : kBuiltins) {
    EXPECT_EQ(b.der[0], 0x06);
    EXPECT_EQ(b.der[1], b.der_len - 2);
  }
}

// The first lookup fills the list with the eleven built-ins in table order; every built-in is
// then found by each of its three keys, with its S-box, mode and key-meshing flag.
TEST_F(ParamsTest, FirstLookupFillsListAndFindsEveryBuiltin) {
  ASSERT_EQ(gost28147_89_reg_par, nullptr);
  GOST28147_89_PAR *par = nullptr;
  ASSERT_EQ(GOST28147_89_FindParByDerOid(MCC_PAR_CIPHER_A_OID, 9, &par), 0);
  EXPECT_EQ(par, &cp_gost28147_89_par[1]);
  EXPECT_EQ(par->key_meshing, 1);
  EXPECT_EQ(ListLength(), 11);
  int i = 0;
  for (auto *p = gost28147_89_reg_par; p != nullptr; p = p->next, ++i)
    EXPECT_EQ(p, &cp_gost28147_89_par[i]);

  for (const Builtin &b : kBuiltins) {
    SCOPED_TRACE(b.name);
    GOST28147_89_PAR *by_der = nullptr, *by_dotted = nullptr, *by_name = nullptr;
    ASSERT_EQ(GOST28147_89_FindParByDerOid(b.der, b.der_len, &by_der), 0);
    ASSERT_EQ(GOST28147_89_FindParByDottedOid(b.dotted, &by_dotted), 0);
    ASSERT_EQ(GOST28147_89_FindParByOidName(b.name, &by_name), 0);
    EXPECT_EQ(by_der, &cp_gost28147_89_par[b.index]);
    EXPECT_EQ(by_dotted, by_der);
    EXPECT_EQ(by_name, by_der);
    EXPECT_EQ(GOST28147_89_GetPar(b.index), by_der);
    EXPECT_EQ(by_der->sbox, b.sbox);
    EXPECT_EQ(by_der->mode, b.mode);
    EXPECT_EQ(by_der->key_meshing, b.key_meshing);
    EXPECT_STREQ(by_der->name, b.name);
    EXPECT_STREQ(by_der->dotted, b.dotted);
  }
  EXPECT_EQ(ListLength(), 11);
}

TEST_F(ParamsTest, UnknownIdentifiersAndDefaults) {
  Diagnostics diag;
  GOST28147_89_PAR *par = &cp_gost28147_89_par[0];
  EXPECT_EQ(GOST28147_89_FindParByDerOid(MCC_PAR_CIPHER_Z_OID, 10, &par), -1);
  EXPECT_EQ(par, nullptr);
  par = &cp_gost28147_89_par[0];
  EXPECT_EQ(GOST28147_89_FindParByDottedOid("1.2.643.2.2.31.10", &par), -1);
  EXPECT_EQ(par, nullptr);
  EXPECT_EQ(GOST28147_89_FindParByOidName("id-Gost28147-89-CryptoPro-E-ParamSet", &par), -1);
  EXPECT_EQ(GOST28147_89_FindParByDerOid(nullptr, 9, &par), -1);
  const GOSTR3411_94_PAR *hpar = &cp_gostr3411_94_par[0];
  EXPECT_EQ(GOSTR3411_94_FindParByDerOid(MCC_PAR_CIPHER_0_OID, 9, &hpar), -1);
  EXPECT_EQ(hpar, nullptr);
  EXPECT_EQ(GOSTR3411_94_FindParByDottedOid("1.2.643.2.2.30.2", &hpar), -1);
  EXPECT_EQ(GOSTR3411_94_FindParByOidName("id-GostR3411-94-Other", &hpar), -1);
  EXPECT_EQ(diag.Text(),
            "GOST28147_89_FindParByDerOid: unsupported OID\n"
            "GOST28147_89_FindParByDottedOid: unsupported OID\n"
            "GOST28147_89_FindParByOidName: unsupported OID\n"
            "GOST28147_89_FindParByDerOid: unsupported OID\n"
            "GOSTR3411_94_FindParByDerOid: unsupported OID\n"
            "GOSTR3411_94_FindParByDottedOid: unsupported OID\n"
            "GOSTR3411_94_FindParByOidName: unsupported OID\n");

  EXPECT_EQ(GOST28147_89_GetPar(11), nullptr);
  EXPECT_EQ(GOSTR3411_94_GetPar(2), nullptr);
  EXPECT_EQ(GOST28147_89_GetDefaultPar(), &cp_gost28147_89_par[10]);
  EXPECT_EQ(GOSTR3411_94_GetDefaultPar(), &cp_gostr3411_94_par[1]);
  cp_gost28147_89_default_par = &cp_gost28147_89_par[1];
  EXPECT_EQ(GOST28147_89_GetDefaultPar(), &cp_gost28147_89_par[1]);
}

TEST_F(ParamsTest, HashSetsByEveryKey) {
  const struct {
    int index;
    const char *name, *dotted;
    const uint8_t *der;
  } sets[] = {
      {0, "id-GostR3411-94-TestParamSet", "1.2.643.2.2.30.0", MCC_PAR_HASH_0_OID},
      {1, "id-GostR3411-94-CryptoProParamSet", "1.2.643.2.2.30.1", MCC_PAR_HASH_1_OID},
  };
  for (auto &s : sets) {
    const GOSTR3411_94_PAR *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(GOSTR3411_94_FindParByDerOid(s.der, 9, &a), 0);
    ASSERT_EQ(GOSTR3411_94_FindParByDottedOid(s.dotted, &b), 0);
    ASSERT_EQ(GOSTR3411_94_FindParByOidName(s.name, &c), 0);
    EXPECT_EQ(a, GOSTR3411_94_GetPar(s.index));
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
    EXPECT_EQ(a->sbox, &TZ_3411_94[s.index]);
  }
  // The hash registry is not the cipher list: looking it up leaves the list empty.
  EXPECT_EQ(gost28147_89_reg_par, nullptr);
}

// Unregistering the head, a missing set and from an empty list; the list refills once empty.
TEST_F(ParamsTest, Unregistering) {
  Diagnostics diag;
  EXPECT_EQ(GOST28147_89_UnregisterPar(MCC_PAR_CIPHER_0_OID, 9), -1);
  GOST28147_89_PAR *par = nullptr;
  ASSERT_EQ(GOST28147_89_FindParByDerOid(MCC_PAR_CIPHER_0_OID, 9, &par), 0);
  ASSERT_EQ(GOST28147_89_UnregisterPar(MCC_PAR_CIPHER_0_OID, 9), 0);
  EXPECT_EQ(gost28147_89_reg_par, &cp_gost28147_89_par[1]);
  EXPECT_EQ(cp_gost28147_89_par[0].next, nullptr);
  EXPECT_EQ(ListLength(), 10);
  EXPECT_EQ(GOST28147_89_FindParByDerOid(MCC_PAR_CIPHER_0_OID, 9, &par), -1);
  EXPECT_EQ(GOST28147_89_UnregisterPar(MCC_PAR_CIPHER_0_OID, 9), -2);
  // From the middle: the predecessor skips the removed set.
  ASSERT_EQ(GOST28147_89_UnregisterPar(MCC_PAR_CIPHER_SB_OID, 9), 0);
  EXPECT_EQ(cp_gost28147_89_par[6].next, &cp_gost28147_89_par[8]);
  EXPECT_EQ(ListLength(), 9);
  EXPECT_EQ(diag.Text(),
            "GOST28147_89_UnregisterPar: no registered params\n"
            "GOST28147_89_FindParByDerOid: unsupported OID\n"
            "GOST28147_89_UnregisterPar: no params found for OID\n");

  Reset();
  ASSERT_EQ(GOST28147_89_FindParByOidName("id-Gost28147-89-TestParamSet", &par), 0);
  EXPECT_EQ(par, &cp_gost28147_89_par[0]);
  EXPECT_EQ(ListLength(), 11);
}

// A set of one's own: a copy of a built-in with a new identifier, registered after the built-ins.
TEST_F(ParamsTest, RegisteringACopy) {
  static const uint8_t kOid[] = {0x06, 0x06, 0x2a, 0x03, 0x04, 0x05, 0x06, 0x07};
  GOST28147_89_PAR *copy = nullptr;
  ASSERT_EQ(GOST28147_89_CopyPar(&cp_gost28147_89_par[3], &copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->sbox, &TZ_28147_89[3]);
  EXPECT_EQ(copy->next, nullptr);
  ASSERT_EQ(GOST28147_89_SetOIDPar(copy, kOid, sizeof kOid, "1.2.3.4.5.6.7", "my-own-set"), 0);
  ASSERT_EQ(GOST28147_89_SetModePar(copy, 0x103), 0);
  ASSERT_EQ(GOST28147_89_SetKeyMeshingPar(copy, 0x100), 0);
  EXPECT_EQ(copy->mode, 3);
  EXPECT_EQ(copy->key_meshing, 0);
  ASSERT_EQ(GOST28147_89_RegisterPar(copy), 0);
  // Registered before the first lookup, the set comes after the built-ins and hides none of them.
  GOST28147_89_PAR *found = nullptr;
  ASSERT_EQ(GOST28147_89_FindParByDerOid(kOid, sizeof kOid, &found), 0);
  EXPECT_EQ(found, copy);
  EXPECT_EQ(ListLength(), 12);
  ASSERT_EQ(GOST28147_89_FindParByDerOid(MCC_PAR_CIPHER_Z_OID, 11, &found), 0);
  EXPECT_EQ(found, &cp_gost28147_89_par[10]);

  Reset();
  ASSERT_EQ(GOST28147_89_RegisterCryptoProPar(), 0);
  ASSERT_EQ(GOST28147_89_RegisterPar(copy), 0);
  EXPECT_EQ(ListLength(), 12);
  ASSERT_EQ(GOST28147_89_FindParByDottedOid("1.2.3.4.5.6.7", &found), 0);
  EXPECT_EQ(found, copy);
  ASSERT_EQ(GOST28147_89_FindParByOidName("my-own-set", &found), 0);
  EXPECT_EQ(found, copy);
  EXPECT_EQ(found->sbox, &TZ_28147_89[3]);

  // A set already in the list is refused and the list stays intact.
  EXPECT_EQ(GOST28147_89_RegisterPar(copy), -1);
  EXPECT_EQ(GOST28147_89_RegisterPar(&cp_gost28147_89_par[4]), -1);
  EXPECT_EQ(GOST28147_89_RegisterCryptoProPar(), -1);
  EXPECT_EQ(ListLength(), 12);
  EXPECT_EQ(GOST28147_89_RegisterPar(nullptr), -1);

  // A second set with an identifier already listed is refused (it could never be found); once
  // the first is gone it takes its place.
  GOST28147_89_PAR *twin = nullptr;
  ASSERT_EQ(GOST28147_89_CopyPar(&cp_gost28147_89_par[0], &twin), 0);
  ASSERT_EQ(GOST28147_89_SetOIDPar(twin, MCC_PAR_CIPHER_A_OID, 9, "1.2.643.2.2.31.1", "twin"), 0);
  EXPECT_EQ(GOST28147_89_RegisterPar(twin), -1);
  EXPECT_EQ(ListLength(), 12);
  ASSERT_EQ(GOST28147_89_FindParByDerOid(MCC_PAR_CIPHER_A_OID, 9, &found), 0);
  EXPECT_EQ(found, &cp_gost28147_89_par[1]);

  ASSERT_EQ(GOST28147_89_UnregisterPar(MCC_PAR_CIPHER_A_OID, 9), 0);
  ASSERT_EQ(GOST28147_89_RegisterPar(twin), 0);
  ASSERT_EQ(GOST28147_89_FindParByDerOid(MCC_PAR_CIPHER_A_OID, 9, &found), 0);
  EXPECT_EQ(found, twin);
  ASSERT_EQ(GOST28147_89_UnregisterPar(MCC_PAR_CIPHER_A_OID, 9), 0);
  ASSERT_EQ(GOST28147_89_UnregisterPar(kOid, sizeof kOid), 0);
  std::free(twin);
  std::free(copy);

  EXPECT_EQ(GOST28147_89_CopyPar(nullptr, &copy), -1);
  EXPECT_EQ(GOST28147_89_SetOIDPar(nullptr, kOid, 8, "", ""), -1);
}

}  // namespace
