// The built-in GOST R 34.10 parameter sets and their look-ups by object identifier.
#include <cstring>

#include "core/ec.h"
#include "core/internal.h"

namespace {

// Maps one hex character of either case to its value; any other character yields 0, so a stray
// character reads as a zero digit instead of failing.
constexpr int hex_value(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : 0;
}

// Big-endian hexadecimal text into a little-endian digit array of n digits.
constexpr void from_hex(MpNumber *out, int n, const char *hex) {
  // Counts characters up to the terminator, since the text is consumed from its last character,
  // the least significant nibble.
  int len = 0;
  while (hex[len]) len++;
  // All n digits are cleared first because the loop below only ORs nibbles in.
  for (int i = 0; i < n; i++) out[i] = 0;
  for (int i = 0; i < len; i++) {
    // Eight nibbles fill one digit: for "1A", len is 2, '1' lands at nibble 1 (bits 4 to 7 of
    // out[0]) and 'A' at nibble 0, so out[0] = 0x1A; a ninth character from the end would start
    // out[1].
    int nibble = len - 1 - i;  // position from the least significant end
    // Nibbles past n digits are skipped, so over-long text loses its top part, while short text
    // such as "7" leaves the upper digits zero.
    if (nibble / 8 < n)
      out[nibble / 8] |= static_cast<MpNumber>(hex_value(hex[i])) << (4 * (nibble % 8));
  }
}

// m = q * h.
constexpr void times_small(MpNumber *m, const MpNumber *q, int n, uint32_t h) {
  // Schoolbook multiplication by a 32-bit value, digit by digit with a 32-bit carry; the carry out
  // of the top digit is not stored, so q*h must fit in n digits.
  uint64_t carry = 0;
  for (int i = 0; i < n; i++) {
    // The sum fits 64 bits because (2^32-1)^2 + (2^32-1) < 2^64; for q[0] = 0xFFFFFFFF and h = 4,
    // t = 0x3FFFFFFFC, so m[0] = 0xFFFFFFFC and 3 carries into the next digit.
    uint64_t t = static_cast<uint64_t>(q[i]) * h + carry;
    m[i] = static_cast<MpNumber>(t);
    carry = t >> 32;
  }
}

// One parameter set as constant text: every string field is big-endian hex read by from_hex, and h
// is the 32-bit factor that times_small applies to q to give the field m of the built set.
struct Curve {
  const char *a, *b, *p, *q;
  uint32_t h;
  const char *x, *y;
};

// One identity of a parameter set in three forms, one for each kind of finder below: DER bytes
// with their length, dotted text and a long name.
struct Ident {
  const uint8_t *der;
  uint32_t der_len;
  const char *oid, *name;
};

// A string as short as "7" or "2" is valid here, because from_hex zero-fills every digit above it.
constexpr Curve kTest256 = {"7",
                            "5FBFF498AA938CE739B8E022FBAFEF40563F6E6A3472FC2A514C0CE9DAE23B7E",
                            "8000000000000000000000000000000000000000000000000000000000000431",
                            "8000000000000000000000000000000150FE8A1892976154C59CFC193ACCF5B3",
                            1,
                            "2",
                            "08E2A8A0E65147D4BD6316030E16D19C85C97F0A9CA267122B96ABBCEA7E8FC8"};
constexpr Curve kCryptoProA = {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94",
                               "A6",
                               "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97",
                               "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893",
                               1,
                               "1",
                               "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14"};
constexpr Curve kCryptoProB = {"8000000000000000000000000000000000000000000000000000000000000C96",
                               "3E1AF419A269A5F866A7D3C25C3DF80AE979259373FF2B182F49D4CE7E1BBC8B",
                               "8000000000000000000000000000000000000000000000000000000000000C99",
                               "800000000000000000000000000000015F700CFFF1A624E5E497161BCC8A198F",
                               1,
                               "1",
                               "3FA8124359F96680B83D1C3EB2C070E5C545C9858D03ECFB744BF8D717717EFC"};
constexpr Curve kCryptoProC = {"9B9F605F5A858107AB1EC85E6B41C8AACF846E86789051D37998F7B9022D7598",
                               "805A",
                               "9B9F605F5A858107AB1EC85E6B41C8AACF846E86789051D37998F7B9022D759B",
                               "9B9F605F5A858107AB1EC85E6B41C8AA582CA3511EDDFB74F02F3A6598980BB9",
                               1,
                               "0",
                               "41ECE55743711A8C3CBF3783CD08C0EE4D4DC440D4641A8F366E550DFDB3BB67"};
// One of the two sets in this file with h = 4, so fill_curve makes m = 4q; for the sets with h =
// 1, m equals q.
constexpr Curve kTc26_256A = {"C2173F1513981673AF4892C23035A27CE25E2013BF95AA33B22C656F277E7335",
                              "295F9BAE7428ED9CCC20E7C359A9D41A22FCCD9108E17BF7BA9337A6F8AE9513",
                              "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97",
                              "400000000000000000000000000000000FD8CDDFC87B6635C115AF556C360C67",
                              4,
                              "91E38443A5E82C0D880923425712B2BB658B9196932E02C78B2582FE742DAA28",
                              "32879423AB1A0375895786C4BB46E9565FDE0B5344766740AF268ADB32322E5C"};

// The 512-bit literals are split across adjacent strings, which the compiler joins into one before
// from_hex reads it.
constexpr Curve kTest512 = {"7",
                            "1CFF0806A31116DA29D8CFA54E57EB748BC5F377E49400FDD788B649ECA1AC43618340"
                            "13B2AD7322480A89CA58E0CF74BC9E540C2ADD6897FAD0A3084F302ADC",
                            "4531ACD1FE0023C7550D267B6B2FEE80922B14B2FFB90F04D4EB7C09B5D2D15DF1D852"
                            "741AF4704A0458047E80E4546D35B8336FAC224DD81664BBF528BE6373",
                            "4531ACD1FE0023C7550D267B6B2FEE80922B14B2FFB90F04D4EB7C09B5D2D15DA82F2D"
                            "7ECB1DBAC719905C5EECC423F1D86E25EDBE23C595D644AAF187E6E6DF",
                            1,
                            "24D19CC64572EE30F396BF6EBBFD7A6C5213B3B3D7057CC825F91093A68CD762FD6061"
                            "1262CD838DC6B60AA7EEE804E28BC849977FAC33B4B530F1B120248A9A",
                            "2BB312A43BD2CE6E0D020613C857ACDDCFBF061E91E5F2C3F32447C259F39B2C83AB15"
                            "6D77F1496BF7EB3351E1EE4E43DC1A18B91B24640B6DBB92CB1ADD371E"};
constexpr Curve kTc26_512A = {
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC4",
    "E8C2505DEDFC86DDC1BD0B2B6667F1DA34B82574761CB0E879BD081CFD0B6265EE3CB090F30D27614CB4574010DA90"
    "DD862EF9D4EBEE4761503190785A71C760",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC7",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF27E69532F48D89116FF22B8D4E0560"
    "609B4B38ABFAD2B85DCACDB1411F10B275",
    1,
    "3",
    "7503CFE87A836AE3A61B8816E25450E6CE5E1C93ACF1ABC1778064FDCBEFA921DF1626BE4FD036E93D75E6A50E3A41"
    "E98028FE5FC235F5B889A589CB5215F2A4"};
constexpr Curve kTc26_512B = {
    "8000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000006C",
    "687D1B459DC841457E3E06CF6F5E2517B97C7D614AF138BCBF85DC806C4B289F3E965D2DB1416D217F8B276FAD1AB6"
    "9C50F78BEE1FA3106EFB8CCBC7C5140116",
    "8000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000006F",
    "800000000000000000000000000000000000000000000000000000000000000149A1EC142565A545ACFDB77BD9D40C"
    "FA8B996712101BEA0EC6346C54374F25BD",
    1,
    "2",
    "1A8F7EDA389B094C2C071E3647A8940F3C123B697578C213BE6DD9E6C8EC7335DCB228FD1EDF4A39152CBCAAF8C039"
    "8828041055F94CEEEC7E21340780FE41BD"};
constexpr Curve kTc26_512C = {
    "DC9203E514A721875485A529D2C722FB187BC8980EB866644DE41C68E143064546E861C0E2C9EDD92ADE71F46FCF50"
    "FF2AD97F951FDA9F2A2EB6546F39689BD3",
    "B4C4EE28CEBC6C2C8AC12952CF37F16AC7EFB6A9F69F4B57FFDA2E4F0DE5ADE038CBC2FFF719D2C18DE0284B8BFEF3"
    "B52B8CC7A5F5BF0A3C8D2319A5312557E1",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC7",
    "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC98CDBA46506AB004C33A9FF514750"
    "2CC8EDA9E7A769A12694623CEF47F023ED",
    4,
    "E2E31EDFC23DE7BDEBE241CE593EF5DE2295B7A9CBAEF021D385F7074CEA043AA27272A7AE602BF2A7B9033DB9ED36"
    "10C6FB85487EAE97AAC5BC7928C1950148",
    "F5CE40D95B5EB899ABBCCFF5911CB8577939804D6527378B8C108C3D2090FF9BE18E2D33E3021ED2EF32D85822423B"
    "6304F726AA854BAE07D0396E9A9ADDC40F"};

// Shared by both set types, so Par must have fields a, b, p, q, m, x and y of at least n digits
// each; m is set after q because times_small reads the freshly parsed r.q.
template <class Par>
constexpr void fill_curve(Par &r, const Curve &c, int n) {
  from_hex(r.a, n, c.a);
  from_hex(r.b, n, c.b);
  from_hex(r.p, n, c.p);
  from_hex(r.q, n, c.q);
  times_small(r.m, r.q, n, c.h);
  from_hex(r.x, n, c.x);
  from_hex(r.y, n, c.y);
}

// A 256-bit set carries two identities, tc26 and cp, so one entry can be reached by either; being
// constexpr lets the exported tables be built at compile time, as their constinit declaration
// requires.
constexpr EccPar make_ecc(const Curve &c, const Ident &tc26, const Ident &cp) {
  EccPar r{};
  fill_curve(r, c, EC_DIGITS);
  r.tc26_der_len = tc26.der_len;
  r.tc26_der = tc26.der;
  r.tc26_oid = tc26.oid;
  r.tc26_name = tc26.name;
  r.cp_der_len = cp.der_len;
  r.cp_der = cp.der;
  r.cp_oid = cp.oid;
  r.cp_name = cp.name;
  return r;
}

// A 512-bit set carries a single identity, so its finders compare only one field of each kind.
constexpr DeccPar make_decc(const Curve &c, const Ident &id) {
  DeccPar r{};
  fill_curve(r, c, DEC_DIGITS);
  r.der_len = id.der_len;
  r.der = id.der;
  r.oid = id.oid;
  r.name = id.name;
  return r;
}

}  // namespace

extern "C" {

// The explicit extern gives these const arrays external linkage, which const objects at namespace
// scope lack by default in C++; their sizes are the der_len values the Ident constants repeat.
extern const uint8_t OID_GostR3410_2001_TestParamSet[9] = {0x06, 0x07, 0x2A, 0x85, 0x03,
                                                           0x02, 0x02, 0x23, 0x00};
extern const uint8_t OID_GostR3410_2001_CryptoPro_A_ParamSet[9] = {0x06, 0x07, 0x2A, 0x85, 0x03,
                                                                   0x02, 0x02, 0x23, 0x01};
extern const uint8_t OID_GostR3410_2001_CryptoPro_B_ParamSet[9] = {0x06, 0x07, 0x2A, 0x85, 0x03,
                                                                   0x02, 0x02, 0x23, 0x02};
extern const uint8_t OID_GostR3410_2001_CryptoPro_C_ParamSet[9] = {0x06, 0x07, 0x2A, 0x85, 0x03,
                                                                   0x02, 0x02, 0x23, 0x03};
extern const uint8_t OID_GostR3410_2001_CryptoPro_XchA_ParamSet[9] = {0x06, 0x07, 0x2A, 0x85, 0x03,
                                                                      0x02, 0x02, 0x24, 0x00};
extern const uint8_t OID_GostR3410_2001_CryptoPro_XchB_ParamSet[9] = {0x06, 0x07, 0x2A, 0x85, 0x03,
                                                                      0x02, 0x02, 0x24, 0x01};
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetTest[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x00};
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetA[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetB[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02};
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetC[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x03};
extern const uint8_t OID_tc26_gost_3410_2012_256_paramSetD[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x04};
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetTest[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x00};
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetA[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetB[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02};
extern const uint8_t OID_tc26_gost_3410_2012_512_paramSetC[11] = {
    0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03};

}  // extern "C"

namespace {

// der_len must equal the size of the referenced array, 11 for these and 9 for the 2001 arrays, or
// der_match can never succeed for that identity.
constexpr Ident kIdTc26Test{OID_tc26_gost_3410_2012_256_paramSetTest, 11, "1.2.643.7.1.2.1.1.0",
                            "id-tc26-gost-3410-2012-256-paramSetTest"};
constexpr Ident kIdTc26A{OID_tc26_gost_3410_2012_256_paramSetA, 11, "1.2.643.7.1.2.1.1.1",
                         "id-tc26-gost-3410-2012-256-paramSetA"};
constexpr Ident kIdTc26B{OID_tc26_gost_3410_2012_256_paramSetB, 11, "1.2.643.7.1.2.1.1.2",
                         "id-tc26-gost-3410-2012-256-paramSetB"};
constexpr Ident kIdTc26C{OID_tc26_gost_3410_2012_256_paramSetC, 11, "1.2.643.7.1.2.1.1.3",
                         "id-tc26-gost-3410-2012-256-paramSetC"};
constexpr Ident kIdTc26D{OID_tc26_gost_3410_2012_256_paramSetD, 11, "1.2.643.7.1.2.1.1.4",
                         "id-tc26-gost-3410-2012-256-paramSetD"};
constexpr Ident kIdCpTest{OID_GostR3410_2001_TestParamSet, 9, "1.2.643.2.2.35.0",
                          "id-GostR3410-2001-TestParamSet"};
constexpr Ident kIdCpA{OID_GostR3410_2001_CryptoPro_A_ParamSet, 9, "1.2.643.2.2.35.1",
                       "id-GostR3410-2001-CryptoPro-A-ParamSet"};
constexpr Ident kIdCpB{OID_GostR3410_2001_CryptoPro_B_ParamSet, 9, "1.2.643.2.2.35.2",
                       "id-GostR3410-2001-CryptoPro-B-ParamSet"};
constexpr Ident kIdCpC{OID_GostR3410_2001_CryptoPro_C_ParamSet, 9, "1.2.643.2.2.35.3",
                       "id-GostR3410-2001-CryptoPro-C-ParamSet"};
constexpr Ident kIdCpXchA{OID_GostR3410_2001_CryptoPro_XchA_ParamSet, 9, "1.2.643.2.2.36.0",
                          "id-GostR3410-2001-CryptoPro-XchA-ParamSet"};
constexpr Ident kIdCpXchB{OID_GostR3410_2001_CryptoPro_XchB_ParamSet, 9, "1.2.643.2.2.36.1",
                          "id-GostR3410-2001-CryptoPro-XchB-ParamSet"};
constexpr Ident kId512Test{OID_tc26_gost_3410_2012_512_paramSetTest, 11, "1.2.643.7.1.2.1.2.0",
                           "id-tc26-gost-3410-2012-512-paramSetTest"};
constexpr Ident kId512A{OID_tc26_gost_3410_2012_512_paramSetA, 11, "1.2.643.7.1.2.1.2.1",
                        "id-tc26-gost-3410-2012-512-paramSetA"};
constexpr Ident kId512B{OID_tc26_gost_3410_2012_512_paramSetB, 11, "1.2.643.7.1.2.1.2.2",
                        "id-tc26-gost-3410-2012-512-paramSetB"};
constexpr Ident kId512C{OID_tc26_gost_3410_2012_512_paramSetC, 11, "1.2.643.7.1.2.1.2.3",
                        "id-tc26-gost-3410-2012-512-paramSetC"};

// A null reference never matches; the lengths are compared before memcmp, so memcmp reads exactly
// len bytes of each buffer.
bool der_match(const uint8_t *der, uint32_t len, const uint8_t *ref, uint32_t ref_len) {
  return ref && len == ref_len && memcmp(der, ref, len) == 0;
}
// Exact, case-sensitive comparison; text must be non-null, which every caller checks before
// reaching here.
bool text_match(const char *text, const char *ref) { return ref && strcmp(text, ref) == 0; }

template <class Match>
int32_t find256(const EccPar **par, Match match) {
  // Called before the scan, so a pointer is handed out only after fill_builtin_tables has run, as
  // in every other accessor here.
  vorn::core::fill_builtin_tables();
  for (EccPar &e : tc26_ecc_par) {
    if (match(e)) {
      *par = &e;
      return 0;
    }
  }
  *par = nullptr;
  // On no match *par is still written, with null, so the caller sees a defined value alongside -1.
  return -1;
}

template <class Match>
int32_t find512(const DeccPar **par, Match match) {
  // Same scan over the 512-bit table, where the four identities are distinct, so at most one entry
  // can match.
  vorn::core::fill_builtin_tables();
  for (DeccPar &e : tc26_decc_par) {
    if (match(e)) {
      *par = &e;
      return 0;
    }
  }
  *par = nullptr;
  return -1;
}

}  // namespace

extern "C" {

// The tables 16^i * G are filled on the first look-up (the sets carry table_flag 0).
VORN_EXPORT constinit EccPar tc26_ecc_par[7] = {
    make_ecc(kTest256, kIdTc26Test, kIdCpTest), make_ecc(kCryptoProA, kIdTc26B, kIdCpA),
    make_ecc(kCryptoProB, kIdTc26C, kIdCpB),    make_ecc(kCryptoProC, kIdTc26D, kIdCpC),
    make_ecc(kCryptoProA, kIdTc26B, kIdCpXchA), make_ecc(kCryptoProC, kIdTc26D, kIdCpXchB),
    make_ecc(kTc26_256A, kIdTc26A, kIdTc26A),
};

// The index order fixes what GOSTR3410_2012_512_GetPar returns: 0 is the test set and 1 the
// default.
VORN_EXPORT constinit DeccPar tc26_decc_par[4] = {
    make_decc(kTest512, kId512Test),
    make_decc(kTc26_512A, kId512A),
    make_decc(kTc26_512B, kId512B),
    make_decc(kTc26_512C, kId512C),
};

// Writable exported pointers; the 256-bit default accessor returns whatever the first one
// currently holds.
VORN_EXPORT EccPar *default_tc26_ecc_par = &tc26_ecc_par[1];
VORN_EXPORT DeccPar *default_tc26_decc_par = &tc26_decc_par[1];

// index is unsigned, so the single bound below rejects everything outside 0 to 6.
VORN_EXPORT const EccPar *GOSTR3410_2012_256_GetPar(uint32_t index) {
  // An out-of-range index returns before fill_builtin_tables is called.
  if (index >= 7) return nullptr;
  vorn::core::fill_builtin_tables();
  return &tc26_ecc_par[index];
}

VORN_EXPORT const EccPar *GOSTR3410_2012_256_GetDefaultPar(void) {
  vorn::core::fill_builtin_tables();
  return default_tc26_ecc_par;
}

VORN_EXPORT int32_t GOSTR3410_2012_256_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                       const EccPar **par) {
  // With no place for the result nothing is written; only once par is known valid does a null
  // input clear *par.
  if (!par) return -1;
  if (!der) {
    *par = nullptr;
    return -1;
  }
  // A DER input may match either identity of an entry; der_len is compared exactly, so trailing
  // extra bytes make the match fail.
  return find256(par, [&](const EccPar &e) {
    return der_match(der, der_len, e.tc26_der, e.tc26_der_len) ||
           der_match(der, der_len, e.cp_der, e.cp_der_len);
  });
}

VORN_EXPORT int32_t GOSTR3410_2012_256_FindParByDottedOid(const char *text, const EccPar **par) {
  if (!par) return -1;
  if (!text) {
    *par = nullptr;
    return -1;
  }
  // Dotted text must equal a stored string exactly, with no normalisation of spaces or leading
  // zeros.
  return find256(par, [&](const EccPar &e) {
    return text_match(text, e.tc26_oid) || text_match(text, e.cp_oid);
  });
}

VORN_EXPORT int32_t GOSTR3410_2012_256_FindParByOidName(const char *text, const EccPar **par) {
  if (!par) return -1;
  if (!text) {
    *par = nullptr;
    return -1;
  }
  // Long names are compared case-sensitively against both identities of each entry.
  return find256(par, [&](const EccPar &e) {
    return text_match(text, e.tc26_name) || text_match(text, e.cp_name);
  });
}

VORN_EXPORT const EccPar *GOSTR3410_2001_GetPar(uint32_t index) {
  // The 2001 entry points share the 256-bit table, its index range and its default.
  return GOSTR3410_2012_256_GetPar(index);
}
VORN_EXPORT const EccPar *GOSTR3410_2001_GetDefaultPar(void) {
  return GOSTR3410_2012_256_GetDefaultPar();
}
VORN_EXPORT int32_t GOSTR3410_2001_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                   const EccPar **par) {
  return GOSTR3410_2012_256_FindParByDerOid(der, der_len, par);
}

VORN_EXPORT const DeccPar *GOSTR3410_2012_512_GetPar(uint32_t index) {
  // The bound of 4 matches the size of tc26_decc_par.
  if (index >= 4) return nullptr;
  vorn::core::fill_builtin_tables();
  return &tc26_decc_par[index];
}

VORN_EXPORT const DeccPar *GOSTR3410_2012_512_GetDefaultPar(void) {
  vorn::core::fill_builtin_tables();
  // Returns element 1 itself, so reassigning default_tc26_decc_par does not change this result.
  return &tc26_decc_par[1];
}

VORN_EXPORT int32_t GOSTR3410_2012_512_FindParByDerOid(const uint8_t *der, uint32_t der_len,
                                                       const DeccPar **par) {
  // Same argument checks as the 256-bit finders: a null par gets no write, a null der clears *par.
  if (!par) return -1;
  if (!der) {
    *par = nullptr;
    return -1;
  }
  // The DER bytes and length must both equal the single stored identity.
  return find512(par, [&](const DeccPar &e) { return der_match(der, der_len, e.der, e.der_len); });
}

VORN_EXPORT int32_t GOSTR3410_2012_512_FindParByDottedOid(const char *text, const DeccPar **par) {
  if (!par) return -1;
  if (!text) {
    *par = nullptr;
    return -1;
  }
  // Dotted text must equal the stored string exactly.
  return find512(par, [&](const DeccPar &e) { return text_match(text, e.oid); });
}

VORN_EXPORT int32_t GOSTR3410_2012_512_FindParByOidName(const char *text, const DeccPar **par) {
  if (!par) return -1;
  if (!text) {
    *par = nullptr;
    return -1;
  }
  // The long name is compared case-sensitively with the single stored name.
  return find512(par, [&](const DeccPar &e) { return text_match(text, e.name); });
}

}  // extern "C"
