// What the entry points share with the rest of the provider: the format names and what a format
// asks of a signature, the hash and cipher names, the property answers, the texts of the result
// codes, and the helpers for the counted strings hosts pass.
#ifndef VORN_SSF_INTERFACE_INTERFACE_H
#define VORN_SSF_INTERFACE_INTERFACE_H

#include <cstdint>
#include <string_view>

#include "ssf/ssf.h"

// What a format name asks of a signature.
enum SignatureType : int {
  kSignatureNone = 0,       // BASE64, or a name that is no format
  kSignatureAny = 1,        // PKCS7_ANY: each signature verified as it comes
  kSignaturePkcs7 = 2,      // PKCS7
  kSignatureCadesBes = 3,   // CADES_BES: with the ESS signing-certificate-v2 attribute
  kSignatureCadesXlt1 = 4,  // CADES_XLT1 and PKCS7_CADES: enhanced
};

// To which signers a step of a format applies: none, all, or those that carry the attributes the
// step reads.
enum class Applies : uint8_t { kNever, kAlways, kWhenCarried };

// One format of the interface's table: its name, its signature type and what it asks of signing
// and verification. Formats of one signature type ask the same.
struct Format {
  std::string_view name;
  SignatureType signature_type;
  bool signs;                     // SsfSign and SsfAddSign accept it
  bool adds_signing_certificate;  // signing adds the ESS signing-certificate-v2 attribute
  // CAdES-X Long Type 1: kAlways enhances the signatures right after signing and verifies every
  // signer as enhanced; kWhenCarried verifies as enhanced the signers that carry the attributes.
  Applies enhanced;
  Applies signing_certificate_check;  // verification checks the ESS signing-certificate attributes
  bool certificate_from_values;       // verification takes the signer's certificate from certValues
};
// The format of the counted name (exact length and bytes), or null.
const Format *find_format(const char *name, int32_t length);
// What a signature type asks: the first format of that type; the row of kSignatureNone ("BASE64",
// which asks nothing) for a type no format has.
const Format &signature_format(SignatureType type);
// 1 when the counted name is one of the formats, else 0; what it asks of a signature.
int check_format(const char *name, int32_t length);
SignatureType get_signature_type(const char *name, int32_t length);
// True for the format name PKCS7_CADES.
bool is_enhanced_signature(const char *name, int32_t length);
// The hash identifier of a hash name (4 GOST R 34.11-94, 5 MD5, 6 SHA-1, 7 and 8 GOST R
// 34.11-2012 256 and 512 bits), or 0 for an unknown name.
int check_hash_alg(const char *name, int32_t length);
// 1 for the one cipher name, GOST-28147-89; else 0.
int check_encr_alg(const char *name, int32_t length);

// A NUL-terminated copy of a counted string (OPENSSL_malloc; empty for a length below 1), or null
// with an error entry for a null pointer or no memory.
char *get_sz_string_from_sap_string(const char *pointer, int32_t length);
// True when the counted string equals `text`.
bool cmp_cstr_sapstr(const char *text, const char *pointer, int32_t length);
// SsfQueryProperties: the answer of one property into *out (OPENSSL_malloc, no NUL). 0, 3 for an
// unknown property, 4 without memory.
int ssf_query_properties(const char *name, int32_t length, unsigned char **out, int32_t *outL);

#endif  // VORN_SSF_INTERFACE_INTERFACE_H
