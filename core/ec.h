// Points of the GOST R 34.10 curves y^2 = x^3 + a*x + b over a prime field, and the built-in
// parameter sets. The ep family works on 256-bit curves (9-digit numbers), the dep family on
// 512-bit curves (17-digit numbers). Affine (0, 0) stands for the point at infinity.
#ifndef VORN_CORE_EC_H
#define VORN_CORE_EC_H

#include "core/mp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EC_DIGITS 9
#define DEC_DIGITS 17
#define EC_TABLE_POINTS 72
#define DEC_TABLE_POINTS 136

typedef struct EpPoint {
  MpNumber x[EC_DIGITS];
  MpNumber y[EC_DIGITS];
} EpPoint;

typedef struct DepPoint {
  MpNumber x[DEC_DIGITS];
  MpNumber y[DEC_DIGITS];
} DepPoint;

// Jacobian triple (X/Z^2, Y/Z^3); X = Y = 0 is the point at infinity.
typedef struct EpJPoint {
  MpNumber X[EC_DIGITS];
  MpNumber Y[EC_DIGITS];
  MpNumber Z[EC_DIGITS];
} EpJPoint;

typedef struct DepJPoint {
  MpNumber X[DEC_DIGITS];
  MpNumber Y[DEC_DIGITS];
  MpNumber Z[DEC_DIGITS];
} DepJPoint;

// A 256-bit parameter set: curve, field prime p, group order m, subgroup order q, base point (x,
// y), its TC 26 and CryptoPro object identifiers, and the table 16^i * G used when table_flag is
// set.
typedef struct EccPar {
  MpNumber a[EC_DIGITS];
  MpNumber b[EC_DIGITS];
  MpNumber p[EC_DIGITS];
  MpNumber m[EC_DIGITS];
  MpNumber q[EC_DIGITS];
  MpNumber x[EC_DIGITS];
  MpNumber y[EC_DIGITS];
  uint32_t tc26_der_len;
  const uint8_t *tc26_der;
  const char *tc26_oid;
  const char *tc26_name;
  uint32_t cp_der_len;
  const uint8_t *cp_der;
  const char *cp_oid;
  const char *cp_name;
  uint32_t table_flag;
  EpPoint table[EC_TABLE_POINTS];
} EccPar;

// A 512-bit parameter set with its single object identifier.
typedef struct DeccPar {
  MpNumber a[DEC_DIGITS];
  MpNumber b[DEC_DIGITS];
  MpNumber p[DEC_DIGITS];
  MpNumber m[DEC_DIGITS];
  MpNumber q[DEC_DIGITS];
  MpNumber x[DEC_DIGITS];
  MpNumber y[DEC_DIGITS];
  uint32_t der_len;
  const uint8_t *der;
  const char *oid;
  const char *name;
  uint32_t table_flag;
  DepPoint table[DEC_TABLE_POINTS];
} DeccPar;

// The built-in sets: 7 of 256 bits, 4 of 512 bits. The tables 16^i * G are filled on first use.
VORN_EXPORT extern EccPar tc26_ecc_par[7];
VORN_EXPORT extern DeccPar tc26_decc_par[4];
VORN_EXPORT extern EccPar *default_tc26_ecc_par;
VORN_EXPORT extern DeccPar *default_tc26_decc_par;

// DER encodings (tag, length, contents) of the parameter-set object identifiers; kept inside the
// library (the lookups and the engine read them, hosts get them through the tables).
extern const uint8_t OID_GostR3410_2001_TestParamSet[9];
extern const uint8_t OID_GostR3410_2001_CryptoPro_A_ParamSet[9];
extern const uint8_t OID_GostR3410_2001_CryptoPro_B_ParamSet[9];
extern const uint8_t OID_GostR3410_2001_CryptoPro_C_ParamSet[9];
extern const uint8_t OID_GostR3410_2001_CryptoPro_XchA_ParamSet[9];
extern const uint8_t OID_GostR3410_2001_CryptoPro_XchB_ParamSet[9];
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetTest[11];
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetA[11];
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetB[11];
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetC[11];
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetD[11];
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetTest[11];
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetA[11];
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetB[11];
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetC[11];

// Parameter-set lookups. They return pointers into the static tables (never freed); the Find
// functions return 0 with *par set, or -1 with *par null when nothing matches.
VORN_EXPORT const EccPar *GOSTR3410_2012_256_GetPar(uint32_t index);
VORN_EXPORT const EccPar *GOSTR3410_2012_256_GetDefaultPar(void);
VORN_EXPORT int32_t GOSTR3410_2012_256_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                       const EccPar **par);
VORN_EXPORT int32_t GOSTR3410_2012_256_FindParByDottedOid(const char *text, const EccPar **par);
VORN_EXPORT int32_t GOSTR3410_2012_256_FindParByOidName(const char *text, const EccPar **par);
VORN_EXPORT const EccPar *GOSTR3410_2001_GetPar(uint32_t index);
VORN_EXPORT const EccPar *GOSTR3410_2001_GetDefaultPar(void);
VORN_EXPORT int32_t GOSTR3410_2001_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                   const EccPar **par);
VORN_EXPORT const DeccPar *GOSTR3410_2012_512_GetPar(uint32_t index);
VORN_EXPORT const DeccPar *GOSTR3410_2012_512_GetDefaultPar(void);
VORN_EXPORT int32_t GOSTR3410_2012_512_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                       const DeccPar **par);
VORN_EXPORT int32_t GOSTR3410_2012_512_FindParByDottedOid(const char *text, const DeccPar **par);
VORN_EXPORT int32_t GOSTR3410_2012_512_FindParByOidName(const char *text, const DeccPar **par);

// Point operations. The result may be the same object as any point operand.
VORN_EXPORT int32_t epIsZero(const EpPoint *P);
VORN_EXPORT int32_t epIsEqual(const EpPoint *P, const EpPoint *Q);
VORN_EXPORT int32_t epSetZero(EpPoint *P);
VORN_EXPORT int32_t epSetEqual(EpPoint *R, const EpPoint *P);
VORN_EXPORT int32_t epAdd(EpPoint *R, const EpPoint *P, const EpPoint *Q, const EccPar *par);
VORN_EXPORT int32_t epSubtract(EpPoint *R, const EpPoint *P, const EpPoint *Q, const EccPar *par);
// R = k*P for a 9-digit k (not reduced); constant time in k. -1 when an argument is null.
VORN_EXPORT int32_t epMult(EpPoint *R, const EpPoint *P, const MpNumber *k, const EccPar *par);
VORN_EXPORT int32_t epConvToDecimal(const EpPoint *P, char *xtext, char *ytext, uint32_t size);
VORN_EXPORT int32_t epConvToHex(const EpPoint *P, char *xtext, char *ytext, uint32_t size);
VORN_EXPORT int32_t epConvFromDecimal(EpPoint *P, const char *xtext, const char *ytext);
VORN_EXPORT int32_t epConvFromHex(EpPoint *P, const char *xtext, const char *ytext);
VORN_EXPORT int32_t epA2J(EpJPoint *J, const EpPoint *P);
VORN_EXPORT int32_t epJ2A(EpPoint *P, const EpJPoint *J, const EccPar *par);
VORN_EXPORT int32_t epDublJ(EpJPoint *R, const EpJPoint *J, const EccPar *par);
VORN_EXPORT int32_t epAddJA(EpJPoint *R, const EpJPoint *J, const EpPoint *P, const EccPar *par);
VORN_EXPORT int32_t epAddJChud(EpJPoint *R, const EpJPoint *J1, const EpJPoint *J2,
                               const EccPar *par);
VORN_EXPORT int32_t epMultJ(EpPoint *R, const EpPoint *P, const MpNumber *k, const EccPar *par);
VORN_EXPORT int32_t epMultPP(EpPoint *R, const MpNumber *k, const EccPar *par);

VORN_EXPORT int32_t depIsZero(const DepPoint *P);
VORN_EXPORT int32_t depIsEqual(const DepPoint *P, const DepPoint *Q);
VORN_EXPORT int32_t depSetZero(DepPoint *P);
VORN_EXPORT int32_t depSetEqual(DepPoint *R, const DepPoint *P);
VORN_EXPORT int32_t depAdd(DepPoint *R, const DepPoint *P, const DepPoint *Q, const DeccPar *par);
VORN_EXPORT int32_t depSubtract(DepPoint *R, const DepPoint *P, const DepPoint *Q,
                                const DeccPar *par);
VORN_EXPORT int32_t depMult(DepPoint *R, const DepPoint *P, const MpNumber *k, const DeccPar *par);
VORN_EXPORT int32_t depConvToDecimal(const DepPoint *P, char *xtext, char *ytext, uint32_t size);
VORN_EXPORT int32_t depConvToHex(const DepPoint *P, char *xtext, char *ytext, uint32_t size);
VORN_EXPORT int32_t depConvFromDecimal(DepPoint *P, const char *xtext, const char *ytext);
VORN_EXPORT int32_t depConvFromHex(DepPoint *P, const char *xtext, const char *ytext);
VORN_EXPORT int32_t depA2J(DepJPoint *J, const DepPoint *P);
VORN_EXPORT int32_t depJ2A(DepPoint *P, const DepJPoint *J, const DeccPar *par);
VORN_EXPORT int32_t depDublJ(DepJPoint *R, const DepJPoint *J, const DeccPar *par);
VORN_EXPORT int32_t depAddJA(DepJPoint *R, const DepJPoint *J, const DepPoint *P,
                             const DeccPar *par);
VORN_EXPORT int32_t depAddJChud(DepJPoint *R, const DepJPoint *J1, const DepJPoint *J2,
                                const DeccPar *par);
VORN_EXPORT int32_t depMultJ(DepPoint *R, const DepPoint *P, const MpNumber *k, const DeccPar *par);
VORN_EXPORT int32_t depMultPP(DepPoint *R, const MpNumber *k, const DeccPar *par);

#ifdef __cplusplus
}
#endif

#endif
