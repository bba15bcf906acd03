// The key-encoding methods of GOST R 34.10-2001 and 2012 keys: SubjectPublicKeyInfo, PKCS#8
// (legacy and masked forms), key parameters, printing, comparison, and the key record.
#include <array>
#include <cstdio>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "base/owner.h"
#include "base/secret.h"
#include "engines/gost/gost_keys.h"
#include "engines/gost/gost_keys_internal.h"

using gostkeys::KeyKind;

namespace {

// Returns true when all n bytes are zero, and also for n == 0. It ORs every byte and never stops
// early. Callers use it to tell an unset public key or key identifier, which are all zero after
// MC_GOST2012_KEYPAIR_new, from a set one.
bool all_zero(const uint8_t *p, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

// Returns the GOST key record behind pkey, or null when pkey is null or its base type is not a
// GOST key kind. Every method below goes through this before it touches record fields. The const
// is cast away because EVP_PKEY_get0 takes a non-const key.
MC_GOST2012_KEYPAIR *record_of(const EVP_PKEY *pkey) {
  if (pkey == nullptr) return nullptr;
  if (gostkeys::key_kind(EVP_PKEY_get_base_id(pkey)) == KeyKind::kNone) return nullptr;
  return static_cast<MC_GOST2012_KEYPAIR *>(EVP_PKEY_get0(const_cast<EVP_PKEY *>(pkey)));
}

// The key parameters (SEQUENCE of the curve set and, by key type, the digest set), DER.
vorn::UniquePtr<ASN1_STRING> encode_key_params(int key_nid, int param_nid) {
  // gost_paramset_der writes the whole DER object identifier (06, length, content) and returns its
  // length, or 0 for a set it does not know.
  uint8_t curve[16];
  size_t curve_len = gost_paramset_der(param_nid, curve);
  int digest_nid = 0;
  // The digest set follows the key type. GOST R 34.10-2001 keys always name the CryptoPro GOST R
  // 34.11-94 set. 2012 keys name the matching 34.11-2012 digest only when paramset_writes_digest
  // holds for their set; otherwise the SEQUENCE carries the curve alone.
  switch (gostkeys::key_kind(key_nid)) {
    case KeyKind::k2001:
      digest_nid = gost_key_nid(GOST_OBJ_HASH94_CRYPTOPRO);
      break;
    case KeyKind::k2012_256:
      if (gostkeys::paramset_writes_digest(param_nid))
        digest_nid = gost_key_nid(GOST_OBJ_MD_2012_256);
      break;
    case KeyKind::k2012_512:
      if (gostkeys::paramset_writes_digest(param_nid))
        digest_nid = gost_key_nid(GOST_OBJ_MD_2012_512);
      break;
    default:
      break;
  }
  // The content is at most two 16-byte identifiers, so it stays within 32 octets and one
  // short-form length octet suffices. For example, a 256-bit 2012 key whose set writes a digest
  // gets 30, len, curve OID, digest OID.
  uint8_t body[40];
  size_t len = 0;
  if (curve_len == 0) {
    // Keys of no known type carry the undefined object (06 01 00).
    const uint8_t undef[] = {0x06, 0x01, 0x00};
    std::memcpy(body, undef, sizeof undef);
    len = sizeof undef;
  } else {
    std::memcpy(body, curve, curve_len);
    len = curve_len;
  }
  if (digest_nid != 0) {
    uint8_t digest[16];
    size_t digest_len = gost_paramset_der(digest_nid, digest);
    // A digest set with no known DER fails the whole encoding rather than writing the curve alone.
    if (digest_len == 0) return nullptr;
    std::memcpy(body + len, digest, digest_len);
    len += digest_len;
  }
  uint8_t der[42];
  der[0] = 0x30;
  der[1] = static_cast<uint8_t>(len);
  std::memcpy(der + 2, body, len);
  // The SEQUENCE goes into an ASN1_STRING, the form the toolkit takes for V_ASN1_SEQUENCE
  // algorithm parameters; the caller owns it.
  vorn::UniquePtr<ASN1_STRING> out(ASN1_STRING_new());
  if (!out || !ASN1_STRING_set(out.get(), der, static_cast<int>(len + 2))) return nullptr;
  return out;
}

// Reads the curve set of key parameters: a DER SEQUENCE of an object identifier followed by at
// most two further identifiers (digest and cipher sets, ignored). 0 when malformed or unknown.
int decode_curve_paramset(const uint8_t *der, long der_len) {
  const unsigned char *p = der;
  long len = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object sets 0x80 in its result on a parse error. The checks then require a
  // constructed universal SEQUENCE whose stated length ends exactly at der + der_len, so trailing
  // bytes or a short buffer give 0.
  int ret = ASN1_get_object(&p, &len, &tag, &cls, der_len);
  if ((ret & 0x80) || ret != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
      cls != V_ASN1_UNIVERSAL || p + len != der + der_len)
    return 0;
  const unsigned char *end = p + len;
  int curve_nid = 0;
  // Each pass reads one identifier and advances p; a fourth element makes i reach 3 and fails. An
  // empty SEQUENCE leaves curve_nid at 0, which callers treat as invalid. Only the first
  // identifier is mapped to a NID.
  for (int i = 0; p < end; ++i) {
    if (i == 3) return 0;
    vorn::UniquePtr<ASN1_OBJECT> obj(d2i_ASN1_OBJECT(nullptr, &p, end - p));
    if (!obj) return 0;
    if (i == 0) curve_nid = OBJ_obj2nid(obj.get());
  }
  return curve_nid;
}

// Decodes the parameters of a key's algorithm identifier and gives the key its record (new or
// kept) with the folded key type and the curve set. 1, or 0 with a line on stderr.
int decode_gost2012_algor_params(EVP_PKEY *pkey, int alg_nid, int ptype, const void *pval) {
  // Algorithm types outside the GOST key kinds are accepted and no record is made. Callers that
  // need a record then find none through record_of and fail there.
  int key_nid = gostkeys::fold_agreement_nid(alg_nid);
  if (gostkeys::key_kind(key_nid) == KeyKind::kNone) return 1;
  if (ptype != V_ASN1_SEQUENCE || pval == nullptr) {
    std::fprintf(stderr,
                 "decode_gost2012_algor_params: key parameters missing or not a SEQUENCE\n");
    return 0;
  }
  const ASN1_STRING *params = static_cast<const ASN1_STRING *>(pval);
  int param_nid = decode_curve_paramset(ASN1_STRING_get0_data(params), ASN1_STRING_length(params));
  if (param_nid == 0) {
    std::fprintf(stderr, "decode_gost2012_algor_params: invalid key parameters\n");
    return 0;
  }
  MC_GOST2012_KEYPAIR *record = nullptr;
  // An existing record is reused only when the key already has the folded type. A record whose set
  // is zero gets this set filled in; a different non-zero set is refused.
  if (EVP_PKEY_get_base_id(pkey) == key_nid) record = record_of(pkey);
  if (record != nullptr) {
    if (record->param_nid != 0 && static_cast<int>(record->param_nid) != param_nid) {
      std::fprintf(stderr, "decode_gost2012_algor_params: parameter set differs from the key's\n");
      return 0;
    }
    return fill_GOST2012_params(record, key_nid, param_nid);
  }
  // Otherwise a fresh zeroed record is filled and assigned. Ownership passes to pkey only after
  // EVP_PKEY_assign succeeds, so release comes last and every failure path frees the record.
  vorn::UniquePtr<MC_GOST2012_KEYPAIR> fresh(MC_GOST2012_KEYPAIR_new());
  if (!fresh || !fill_GOST2012_params(fresh.get(), key_nid, param_nid) ||
      !EVP_PKEY_assign(pkey, key_nid, fresh.get()))
    return 0;
  fresh.release();
  return 1;
}

// Returns 1 when the record holds a non-zero public key. Otherwise, if a private key is present,
// it derives the public key through the key's engine; with neither it returns 0.
int fill_public_if_missing(const EVP_PKEY *pkey) {
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record == nullptr) return 0;
  if (record->pub_key_len != 0 && !all_zero(record->pub_key, record->pub_key_len)) return 1;
  if (!record->priv_key_present) return 0;
  return mcc_gost2012_compute_public_wrapper(EVP_PKEY_get0_engine(pkey), record);
}

// ---- public key ----

int pub_decode_gost2012(EVP_PKEY *pkey, const X509_PUBKEY *pub) {
  // X509_PUBKEY_get0_param yields the algorithm object, the BIT STRING content and the algorithm
  // identifier, all pointing into pub.
  ASN1_OBJECT *alg_obj = nullptr;
  const unsigned char *bits = nullptr;
  int bits_len = 0;
  X509_ALGOR *alg = nullptr;
  if (!X509_PUBKEY_get0_param(&alg_obj, &bits, &bits_len, &alg, const_cast<X509_PUBKEY *>(pub)))
    return 0;
  int ptype = V_ASN1_UNDEF;
  const void *pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  int alg_nid = OBJ_obj2nid(alg_obj);
  if (!gostkeys::is_gost3410_type(alg_nid)) return 0;
  // The key type is set before the parameters are decoded, so decode_gost2012_algor_params sees
  // the folded base type and attaches its record to this key.
  if (!EVP_PKEY_set_type(pkey, gostkeys::fold_agreement_nid(alg_nid))) return 0;
  if (!decode_gost2012_algor_params(pkey, alg_nid, ptype, pval)) return 0;
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record == nullptr) return 0;

  // The BIT STRING holds a DER OCTET STRING with the key, and the parse must use up all of
  // bits_len. Its length must then equal pub_key_len, which fill_GOST2012_params set to 64 for
  // 256-bit kinds and 128 for 512-bit ones.
  const unsigned char *p = bits;
  vorn::UniquePtr<ASN1_STRING> octets(d2i_ASN1_OCTET_STRING(nullptr, &p, bits_len));
  if (!octets || p != bits + bits_len) {
    std::fprintf(stderr, "pub_decode_gost2012: d2i_ASN1_OCTET_STRING failure\n");
    return 0;
  }
  if (static_cast<uint32_t>(ASN1_STRING_length(octets.get())) != record->pub_key_len) {
    std::fprintf(stderr, "pub_decode_gost2012: public key of %d bytes, expected %u\n",
                 ASN1_STRING_length(octets.get()), record->pub_key_len);
    return 0;
  }
  std::memcpy(record->pub_key, ASN1_STRING_get0_data(octets.get()), record->pub_key_len);
  // A key identifier that is already present is kept; an all-zero one is derived from the public
  // key.
  if (all_zero(record->key_id, sizeof record->key_id) &&
      !pkcs11_id_gen(record->pub_key, record->pub_key_len, record->key_id)) {
    std::fprintf(stderr, "pub_decode_gost2012: pkcs11_id_gen failed\n");
    return 0;
  }
  return 1;
}

int pub_encode_gost2012(X509_PUBKEY *pub, const EVP_PKEY *pkey) {
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  // A key that holds only a private key gets its public half derived first. A key with neither
  // gets nothing written.
  if (record == nullptr || !fill_public_if_missing(pkey)) return 0;
  int key_nid = EVP_PKEY_get_base_id(pkey);
  // GOST keys always carry their parameters (the toolkit's save-parameters flag is for DSA and EC).
  vorn::UniquePtr<ASN1_STRING> params =
      encode_key_params(key_nid, static_cast<int>(record->param_nid));
  if (!params) return 0;
  const int ptype = V_ASN1_SEQUENCE;
  vorn::UniquePtr<ASN1_STRING> octets(ASN1_OCTET_STRING_new());
  if (!octets ||
      !ASN1_OCTET_STRING_set(octets.get(), record->pub_key, static_cast<int>(record->pub_key_len)))
    return 0;
  // The public key goes into the BIT STRING as the DER of an OCTET STRING, the same form
  // pub_decode_gost2012 reads back.
  unsigned char *der_raw = nullptr;
  int der_len = i2d_ASN1_OCTET_STRING(octets.get(), &der_raw);
  vorn::UniquePtr<unsigned char> der(der_raw);
  if (der_len <= 0 ||
      !X509_PUBKEY_set0_param(pub, OBJ_nid2obj(key_nid), ptype, params.get(), der.get(), der_len))
    return 0;
  // X509_PUBKEY_set0_param has taken params and der, so they are released only after it succeeds;
  // on failure their owners free them.
  params.release();
  der.release();
  return 1;
}

// Returns -2 when either key has no GOST record, and 0 when a public key is missing and cannot be
// derived. Otherwise it returns 1 only for equal lengths and bytes. CRYPTO_memcmp takes the same
// time wherever the bytes differ.
int pub_cmp_gost2012(const EVP_PKEY *a, const EVP_PKEY *b) {
  MC_GOST2012_KEYPAIR *ra = record_of(a);
  MC_GOST2012_KEYPAIR *rb = record_of(b);
  if (ra == nullptr || rb == nullptr) return -2;
  if (!fill_public_if_missing(a) || !fill_public_if_missing(b)) return 0;
  return ra->pub_key_len == rb->pub_key_len &&
         CRYPTO_memcmp(ra->pub_key, rb->pub_key, ra->pub_key_len) == 0;
}

// ---- private key ----

// Loads the private key from the content of the PKCS#8 privateKey field, in any of the forms
// keys are written in: masked a || m (bare or inside an OCTET STRING), the legacy OCTET STRING,
// or an INTEGER. Checks 0 < d < q, recomputes the public key and the key identifier.
int create_private_key(const X509_ALGOR *alg, const uint8_t *content, int content_len,
                       EVP_PKEY *pkey) {
  static const char *const fn = "create_private_key";
  const ASN1_OBJECT *alg_obj = nullptr;
  int ptype = V_ASN1_UNDEF;
  const void *pval = nullptr;
  X509_ALGOR_get0(&alg_obj, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE) {
    std::fprintf(stderr, "%s: Invalid key parameters format\n", fn);
    return 0;
  }
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  // The record must already carry a known parameter set, set by decode_gost2012_algor_params. Its
  // curve drives unmasking, the range check and the public-key derivation.
  if (record == nullptr || record->param_nid == 0 || OBJ_nid2obj(record->param_nid) == nullptr) {
    std::fprintf(stderr, "%s: Invalid param_nid %d\n", fn, record ? record->param_nid : 0);
    return 0;
  }
  KeyKind kind = gostkeys::key_kind(static_cast<int>(record->pkey_nid));
  // size is the private key length: 32 octets for 256-bit kinds and 64 for 512-bit ones. A masked
  // pair a || m is therefore 2 * size.
  const size_t size = gostkeys::priv_len_of(kind);
  uint8_t der[16];
  size_t der_len = gost_paramset_der(static_cast<int>(record->param_nid), der);
  if (der_len == 0 || content == nullptr || content_len <= 0) return 0;
  const size_t n = static_cast<size_t>(content_len);

  // priv starts zeroed, so a legacy key shorter than size comes out zero-extended at its high end.
  vorn::Secret<uint8_t[64]> priv{};
  bool ok = false;
  const uint8_t *masked = nullptr;
  // Traced for size 32: 64 octets are a bare masked pair, and 04 40 plus 64 octets is a wrapped
  // one. 04 20 plus 32 octets, or 04 1F plus 31, is a legacy little-endian key, and 02 starts a
  // big-endian INTEGER. For size 64 the wrapped pair is 04 81 80 plus 128 octets.
  if (n == 2 * size) {
    masked = content;
  } else if (content[0] == 0x04) {
    // An OCTET STRING: masked a || m, or the key itself (legacy form).
    if (size == 64 && n == 3 + 128 && content[1] == 0x81 && content[2] == 0x80) {
      masked = content + 3;
    } else if (size == 32 && n == 2 + 64 && content[1] == 0x40) {
      masked = content + 2;
    } else if (content[1] < 0x80 && content[1] <= size && n == 2u + content[1]) {
      // Little-endian, possibly without its high zero bytes (GnuTLS writes it so).
      std::memcpy(priv.v, content + 2, content[1]);
      ok = true;
    } else {
      std::fprintf(stderr, "%s: private key OCTET STRING of a wrong length\n", fn);
    }
  } else if (content[0] == 0x02) {
    // The INTEGER must fill the content exactly, be non-negative and fit in size octets.
    // BN_bn2lebinpad writes it little-endian, padded to size, and returns -1 when it is too large.
    const unsigned char *p = content;
    vorn::UniquePtr<ASN1_INTEGER> value(d2i_ASN1_INTEGER(nullptr, &p, content_len));
    vorn::UniquePtr<vorn::SecretBignum> bn(
        value && p == content + n ? ASN1_INTEGER_to_BN(value.get(), nullptr) : nullptr);
    if (bn && !BN_is_negative(bn.get()) &&
        BN_bn2lebinpad(bn.get(), priv.v, static_cast<int>(size)) == static_cast<int>(size)) {
      ok = true;
    } else {
      std::fprintf(stderr, "%s: private key INTEGER out of range\n", fn);
    }
  } else {
    std::fprintf(stderr, "Unrecognized private key value format\n");
  }
  // curve_unmask combines the first size octets (a) with the next size octets (m) under the curve
  // named by der, giving the plain key in priv.
  if (masked != nullptr) {
    ok = gostkeys::curve_unmask(der, der_len, size, masked, masked + size, priv.v);
    if (!ok) std::fprintf(stderr, "%s: unmasking the private key failed\n", fn);
  }
  // A key equal to zero, or at or above the curve order, is refused even when its form was valid.
  if (ok && !gostkeys::curve_private_in_range(der, der_len, size, priv.v)) {
    std::fprintf(stderr, "%s: private key is not in the range 0 < d < q\n", fn);
    ok = false;
  }
  if (ok) {
    // The private key is stored before the public one is derived; if a later step fails, the !ok
    // path below wipes it again.
    std::memcpy(record->priv_key, priv.v, size);
    record->priv_key_len = static_cast<uint32_t>(size);
    ok = gostkeys::curve_public_from_private(der, der_len, size, priv.v, record->pub_key);
    if (!ok) std::fprintf(stderr, "%s: gost3410_public_key_derive failed\n", fn);
  }
  if (ok) {
    // pub_key_len is twice the key size, 64 or 128 octets, which are the only lengths
    // pkcs11_id_gen accepts.
    record->pub_key_len = static_cast<uint32_t>(2 * size);
    ok = pkcs11_id_gen(record->pub_key, record->pub_key_len, record->key_id);
    if (!ok) std::fprintf(stderr, "%s: pkcs11_id_gen failed\n", fn);
  }
  // Every failure leaves the record with a wiped private key and priv_key_present set to 0, so
  // later calls do not treat partial data as a key.
  if (!ok) {
    OPENSSL_cleanse(record->priv_key, sizeof record->priv_key);
    record->priv_key_present = 0;
    return 0;
  }
  record->priv_key_present = 1;
  return 1;
}

int priv_decode_gost2012(EVP_PKEY *pkey, const PKCS8_PRIV_KEY_INFO *p8) {
  const ASN1_OBJECT *alg_obj = nullptr;
  const unsigned char *content = nullptr;
  int content_len = 0;
  const X509_ALGOR *alg = nullptr;
  // content points to the privateKey OCTET STRING's content inside p8, and alg supplies the key
  // parameters.
  if (!PKCS8_pkey_get0(&alg_obj, &content, &content_len, &alg, p8)) return 0;
  int alg_nid = OBJ_obj2nid(alg_obj);
  if (!gostkeys::is_gost3410_type(alg_nid)) return 0;
  int ptype = V_ASN1_UNDEF;
  const void *pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  // Sets the type and decodes the parameters as pub_decode_gost2012 does, so create_private_key
  // finds a record with its parameter set.
  if (!EVP_PKEY_set_type(pkey, gostkeys::fold_agreement_nid(alg_nid)) ||
      !decode_gost2012_algor_params(pkey, alg_nid, ptype, pval))
    return 0;
  if (!create_private_key(alg, content, content_len, pkey)) {
    std::fprintf(stderr, "priv_decode_gost2012: create_private_key failed\n");
    return 0;
  }
  return 1;
}

int priv_encode_gost2012(PKCS8_PRIV_KEY_INFO *p8, const EVP_PKEY *pkey) {
  static const char *const fn = "priv_encode_gost2012";
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record == nullptr || !record->priv_key_present) {
    std::fprintf(stderr, "%s: no private key\n", fn);
    return 0;
  }
  // The format comes from the settings of the key's engine. Format 1 writes the masked pair; any
  // other value writes the legacy OCTET STRING.
  mcc_key_settings settings{};
  mcc_get_key_settings(EVP_PKEY_get0_engine(pkey), &settings);
  int key_nid = EVP_PKEY_get_base_id(pkey);
  const size_t size = record->priv_key_len;
  if (size != 32 && size != 64) return 0;

  // 131 octets fit the longest content form, 04 81 80 plus 128. The masked output needs at most
  // 128 octets and the legacy form 66.
  std::array<uint8_t, 131> buf{};
  size_t len = 0;
  if (settings.private_key_format == 1) {
    int param_nid = static_cast<int>(record->param_nid);
    uint8_t der[16];
    size_t der_len = gost_paramset_der(param_nid, der);
    // Masking needs a set that paramset_maskable accepts and whose DER is known; otherwise nothing
    // is written.
    if (!gostkeys::paramset_maskable(param_nid) || der_len == 0) {
      std::fprintf(stderr, "%s: unknown param NID = %d\n", fn, param_nid);
      return 0;
    }
    if (!gostkeys::curve_mask(der, der_len, size, record->priv_key, buf.data())) {
      OPENSSL_cleanse(buf.data(), buf.size());
      return 0;
    }
    // The masked output is the bare a || m with no OCTET STRING around it. create_private_key
    // recognises it by its length of 2 * size.
    len = 2 * size;
  } else {
    // The legacy form is 04, a one-octet length (32 or 64, both below 128) and the key bytes as
    // stored.
    buf[0] = 0x04;
    buf[1] = static_cast<uint8_t>(size);
    std::memcpy(buf.data() + 2, record->priv_key, size);
    len = 2 + size;
  }
  vorn::UniquePtr<ASN1_STRING> params =
      encode_key_params(key_nid, static_cast<int>(record->param_nid));
  // The PKCS#8 structure owns the copy and clears it when it is freed.
  unsigned char *plain = params ? static_cast<unsigned char *>(OPENSSL_malloc(len)) : nullptr;
  if (plain != nullptr) std::memcpy(plain, buf.data(), len);
  // The stack copy is wiped on every path, whether or not the heap copy was made.
  OPENSSL_cleanse(buf.data(), buf.size());
  if (plain == nullptr) return 0;
  // On success p8 takes params and plain. On failure plain is cleared and freed here, and params
  // by its owner.
  if (!PKCS8_pkey_set0(p8, OBJ_nid2obj(key_nid), 0, V_ASN1_SEQUENCE, params.get(), plain,
                       static_cast<int>(len))) {
    OPENSSL_clear_free(plain, len);
    return 0;
  }
  params.release();
  return 1;
}

// ---- parameters ----

int param_missing_gost2012(const EVP_PKEY *pkey) {
  // Parameters count as missing when there is no record, no set, or the public key is still all
  // zero.
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record == nullptr) return 1;
  return record->param_nid == 0 || all_zero(record->pub_key, sizeof record->pub_key);
}

// Keys have the same parameters when their sets are one curve, whichever of its identifiers
// each names (a peer key on CryptoPro-XchA agrees with a key on CryptoPro-A).
int param_cmp_gost2012(const EVP_PKEY *a, const EVP_PKEY *b) {
  MC_GOST2012_KEYPAIR *ra = record_of(a);
  MC_GOST2012_KEYPAIR *rb = record_of(b);
  if (ra == nullptr || rb == nullptr) return 0;
  // Equal NIDs agree at once. Otherwise b's set is encoded and gost_paramset_is_curve_of decides
  // whether a's set names that curve; an unknown set for b gives 0.
  if (ra->param_nid == rb->param_nid) return 1;
  uint8_t der[16];
  const size_t der_len = gost_paramset_der(static_cast<int>(rb->param_nid), der);
  return der_len != 0 && gost_paramset_is_curve_of(static_cast<int>(ra->param_nid), der, der_len);
}

int param_copy_gost2012(EVP_PKEY *to, const EVP_PKEY *from) {
  // The source must have a parameter set. A target without a record gets a new one with the
  // source's key type and set.
  MC_GOST2012_KEYPAIR *src = record_of(from);
  if (src == nullptr || src->param_nid == 0) {
    std::fprintf(stderr, "param_copy_gost2012: undefined source NID\n");
    return 0;
  }
  MC_GOST2012_KEYPAIR *dst = record_of(to);
  if (dst == nullptr) {
    vorn::UniquePtr<MC_GOST2012_KEYPAIR> fresh(MC_GOST2012_KEYPAIR_new());
    if (!fresh ||
        !fill_GOST2012_params(fresh.get(), static_cast<int>(src->pkey_nid),
                              static_cast<int>(src->param_nid)) ||
        !EVP_PKEY_assign(to, static_cast<int>(src->pkey_nid), fresh.get()))
      return 0;
    fresh.release();
    return 1;
  }
  // A target that already holds a different set is refused. Otherwise its lengths are reset for
  // its own key type with the source's set, which fails when the set does not fit that key size.
  if (dst->param_nid != 0 && dst->param_nid != src->param_nid) {
    std::fprintf(stderr, "param_copy_gost2012: incompatible keys\n");
    return 0;
  }
  return fill_GOST2012_params(dst, static_cast<int>(dst->pkey_nid),
                              static_cast<int>(src->param_nid));
}

// The parameters are written as the parameter-set object identifier alone. With out null,
// i2d_ASN1_OBJECT only returns the length.
int gost2012_param_encode(const EVP_PKEY *pkey, unsigned char **out) {
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record == nullptr) return 0;
  const ASN1_OBJECT *obj = OBJ_nid2obj(static_cast<int>(record->param_nid));
  return obj == nullptr ? 0 : i2d_ASN1_OBJECT(obj, out);
}

// Reads one object identifier and advances *in past it. An existing record keeps its key type; a
// key without one gets a fresh record of its base type, handed over only after EVP_PKEY_assign
// succeeds.
int gost2012_param_decode(EVP_PKEY *pkey, const unsigned char **in, int len) {
  vorn::UniquePtr<ASN1_OBJECT> obj(d2i_ASN1_OBJECT(nullptr, in, len));
  if (!obj) return 0;
  int param_nid = OBJ_obj2nid(obj.get());
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record != nullptr)
    return fill_GOST2012_params(record, static_cast<int>(record->pkey_nid), param_nid);
  int key_nid = EVP_PKEY_get_base_id(pkey);
  vorn::UniquePtr<MC_GOST2012_KEYPAIR> fresh(MC_GOST2012_KEYPAIR_new());
  if (!fresh || !fill_GOST2012_params(fresh.get(), key_nid, param_nid) ||
      !EVP_PKEY_assign(pkey, key_nid, fresh.get()))
    return 0;
  fresh.release();
  return 1;
}

// ---- printing ----

enum class Depth { kParams, kPublic, kPrivate };

// Writes a newline, then each byte as two hex digits and a colon, 16 per line, each line indented
// by indent + 4. A 64-byte key prints as four lines.
int print_bytes_indent(BIO *out, const uint8_t *bytes, size_t len, int indent) {
  if (BIO_printf(out, "\n") <= 0) return 0;
  for (size_t i = 0; i < len; ++i) {
    if (i % 16 == 0 && BIO_printf(out, "%*s", indent + 4, "") < 0) return 0;
    if (BIO_printf(out, "%02x:", bytes[i]) <= 0) return 0;
    if ((i % 16 == 15 || i + 1 == len) && BIO_printf(out, "\n") <= 0) return 0;
  }
  return 1;
}

// Writes the key algorithm, parameter set and digest set. It adds the private key for kPrivate,
// and the public key for kPublic and kPrivate. Sets with no name print as <undefined>.
int print_gost2012(BIO *out, const EVP_PKEY *pkey, int indent, Depth depth) {
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record == nullptr) return 0;
  if (indent > 128) indent = 128;
  if (indent < 0) indent = 0;
  int key_nid = EVP_PKEY_get_base_id(pkey);
  const char *param_name =
      record->param_nid ? OBJ_nid2ln(static_cast<int>(record->param_nid)) : nullptr;
  // GOST R 34.10-2001 keys show the CryptoPro GOST R 34.11-94 set; 2012 keys show the digest of
  // their type.
  int hash_nid = gostkeys::key_kind(key_nid) == KeyKind::k2001
                     ? gost_key_nid(GOST_OBJ_HASH94_CRYPTOPRO)
                     : gostkeys::digest_nid_for_key(key_nid);
  const char *hash_name = hash_nid ? OBJ_nid2ln(hash_nid) : nullptr;
  if (BIO_printf(out, "%*sKey algorithm: \n%*s%4s%s\n", indent, "", indent, "", "",
                 OBJ_nid2ln(key_nid)) <= 0 ||
      BIO_printf(out, "%*sParameters: \n", indent, "") <= 0 ||
      BIO_printf(out, "%*s%4ssign_params: %s\n", indent, "", "",
                 param_name ? param_name : "<undefined>") <= 0 ||
      BIO_printf(out, "%*s%4shash_params: %s\n", indent, "", "",
                 hash_name ? hash_name : "<undefined>") <= 0)
    return 0;
  if (depth == Depth::kPrivate) {
    if (BIO_printf(out, "%*sPrivate key: ", indent, "") <= 0) return 0;
    if (record->priv_key_present) {
      // Formatted into a buffer that is wiped afterwards, so no copy of the key stays behind.
      vorn::UniquePtr<BIO> mem(BIO_new(BIO_s_secmem()));
      if (!mem) return 0;
      int ok = print_bytes_indent(mem.get(), record->priv_key, record->priv_key_len, indent);
      char *text = nullptr;
      long text_len = BIO_get_mem_data(mem.get(), &text);
      // The write must take the whole text, and the buffer is wiped whether or not it did.
      if (ok) ok = BIO_write(out, text, static_cast<int>(text_len)) == text_len;
      if (text_len > 0) OPENSSL_cleanse(text, static_cast<size_t>(text_len));
      if (!ok) return 0;
    } else if (BIO_printf(out, "<undefined>\n") <= 0) {
      return 0;
    }
  }
  if (depth != Depth::kParams) {
    if (BIO_printf(out, "%*sPublic key: ", indent, "") <= 0) return 0;
    // A zero-length or all-zero public key prints as <undefined>.
    if (record->pub_key_len != 0 && !all_zero(record->pub_key, record->pub_key_len)) {
      if (!print_bytes_indent(out, record->pub_key, record->pub_key_len, indent)) return 0;
    } else if (BIO_printf(out, "<undefined>\n") <= 0) {
      return 0;
    }
  }
  return 1;
}

int param_print_gost2012(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *) {
  return print_gost2012(out, pkey, indent, Depth::kParams);
}
int pub_print_gost2012(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *) {
  return print_gost2012(out, pkey, indent, Depth::kPublic);
}
int priv_print_gost2012(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *) {
  return print_gost2012(out, pkey, indent, Depth::kPrivate);
}

// ---- sizes, controls, free ----

int pkey_size_gost2012(const EVP_PKEY *pkey) {
  // The size in octets that EVP_PKEY_get_size reports: 128 for 512-bit 2012 keys, 64 for other
  // GOST kinds and -1 otherwise.
  switch (gostkeys::key_kind(EVP_PKEY_get_base_id(pkey))) {
    case KeyKind::kNone:
      return -1;
    case KeyKind::k2012_512:
      return 128;
    default:
      return 64;
  }
}

// The public key length in bits: 1024 for 512-bit 2012 keys (128 octets), 512 for other GOST kinds
// and -1 otherwise.
int pkey_bits_gost2012(const EVP_PKEY *pkey) {
  switch (gostkeys::key_kind(EVP_PKEY_get_base_id(pkey))) {
    case KeyKind::kNone:
      return -1;
    case KeyKind::k2012_512:
      return 1024;
    default:
      return 512;
  }
}

// Strength for the toolkit's security levels: half the size of the curve order.
int pkey_security_bits_gost2012(const EVP_PKEY *pkey) {
  switch (gostkeys::key_kind(EVP_PKEY_get_base_id(pkey))) {
    case KeyKind::kNone:
      return 0;
    case KeyKind::k2012_512:
      return 256;
    default:
      return 128;
  }
}

void pkey_free_gost2012(EVP_PKEY *pkey) {
  MC_GOST2012_KEYPAIR_free(static_cast<MC_GOST2012_KEYPAIR *>(EVP_PKEY_get0(pkey)));
}

// Sets the digest algorithm to the key type's digest and the signature algorithm to the key's own
// NID, both with NULL parameters. It returns -1 when an identifier is absent or the key type has
// no digest.
int set_signer_algs(int key_nid, X509_ALGOR *digest_alg, X509_ALGOR *sig_alg) {
  int md_nid = gostkeys::digest_nid_for_key(key_nid);
  if (digest_alg == nullptr || sig_alg == nullptr || md_nid == 0) return -1;
  if (!X509_ALGOR_set0(digest_alg, OBJ_nid2obj(md_nid), V_ASN1_NULL, nullptr) ||
      !X509_ALGOR_set0(sig_alg, OBJ_nid2obj(key_nid), V_ASN1_NULL, nullptr))
    return -1;
  return 1;
}

// Puts the key's NID and its encoded parameters into the recipient's algorithm identifier; alg
// takes params only on success.
int set_recipient_alg(const EVP_PKEY *pkey, X509_ALGOR *alg) {
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  if (record == nullptr || alg == nullptr) return -1;
  int key_nid = EVP_PKEY_get_base_id(pkey);
  vorn::UniquePtr<ASN1_STRING> params =
      encode_key_params(key_nid, static_cast<int>(record->param_nid));
  if (!params || !X509_ALGOR_set0(alg, OBJ_nid2obj(key_nid), V_ASN1_SEQUENCE, params.get()))
    return -1;
  params.release();
  return 1;
}

// Calls with non-zero arg1 are answered with 1 and change nothing. Only arg1 == 0 calls fill in
// algorithm identifiers, and unknown operations give -2.
int pkey_ctrl_gost2012(EVP_PKEY *pkey, int op, long arg1, void *arg2) {
  int key_nid = EVP_PKEY_get_base_id(pkey);
  bool typed = gostkeys::key_kind(key_nid) != KeyKind::kNone;
  switch (op) {
    case ASN1_PKEY_CTRL_PKCS7_SIGN: {
      if (arg1 != 0) return 1;
      if (!typed) return -1;
      X509_ALGOR *digest_alg = nullptr, *sig_alg = nullptr;
      PKCS7_SIGNER_INFO_get0_algs(static_cast<PKCS7_SIGNER_INFO *>(arg2), nullptr, &digest_alg,
                                  &sig_alg);
      return set_signer_algs(key_nid, digest_alg, sig_alg);
    }
    case ASN1_PKEY_CTRL_CMS_SIGN: {
      if (arg1 != 0) return 1;
      if (!typed) return -1;
      X509_ALGOR *digest_alg = nullptr, *sig_alg = nullptr;
      CMS_SignerInfo_get0_algs(static_cast<CMS_SignerInfo *>(arg2), nullptr, nullptr, &digest_alg,
                               &sig_alg);
      return set_signer_algs(key_nid, digest_alg, sig_alg);
    }
    case ASN1_PKEY_CTRL_PKCS7_ENCRYPT: {
      if (arg1 != 0) return 1;
      X509_ALGOR *alg = nullptr;
      PKCS7_RECIP_INFO_get0_alg(static_cast<PKCS7_RECIP_INFO *>(arg2), &alg);
      return set_recipient_alg(pkey, alg);
    }
    case ASN1_PKEY_CTRL_CMS_ENVELOPE: {
      if (arg1 != 0) return 1;
      X509_ALGOR *alg = nullptr;
      if (CMS_RecipientInfo_ktri_get0_algs(static_cast<CMS_RecipientInfo *>(arg2), nullptr, nullptr,
                                           &alg) <= 0)
        return -1;
      return set_recipient_alg(pkey, alg);
    }
    case ASN1_PKEY_CTRL_DEFAULT_MD_NID: {
      int md_nid = gostkeys::digest_nid_for_key(key_nid);
      if (md_nid == 0) return -1;
      *static_cast<int *>(arg2) = md_nid;
      // Returning 2 rather than 1 tells the toolkit the digest is mandatory for this key type.
      return 2;
    }
    default:
      return -2;
  }
}

}  // namespace

// ---- reading PKCS#8 ----

extern "C" EVP_PKEY *gost_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO *p8) {
  const ASN1_OBJECT *alg_obj = nullptr;
  // Only p8's algorithm is read here; a null p8 or a non-GOST algorithm gives null.
  if (p8 == nullptr || !PKCS8_pkey_get0(&alg_obj, nullptr, nullptr, nullptr, p8)) return nullptr;
  int nid = OBJ_obj2nid(alg_obj);
  if (gostkeys::key_kind(nid) == KeyKind::kNone) return nullptr;
  vorn::UniquePtr<EVP_PKEY> pkey(EVP_PKEY_new());
  if (!pkey) return nullptr;
  // The toolkit's own steps for a key no provider knows: the key type, which finds the engine's
  // key-encoding method, then that method's private-key decoder, when the method is ours.
  EVP_PKEY_ASN1_METHOD *own = nullptr;
  // ours holds only when setting the type picked the key-encoding method that
  // mcc_gost3410_asn1_meths gives for this NID. Only then is priv_decode_gost2012 called, and the
  // key is returned only when it succeeds.
  bool ours = EVP_PKEY_set_type(pkey.get(), nid) &&
              mcc_gost3410_asn1_meths(EVP_PKEY_get0_engine(pkey.get()), &own, nullptr, nid) &&
              own == EVP_PKEY_get0_asn1(pkey.get());
  if (!ours || !priv_decode_gost2012(pkey.get(), p8)) return nullptr;
  return pkey.release();
}

// ---- record ----

extern "C" MC_GOST2012_KEYPAIR *MC_GOST2012_KEYPAIR_new(void) {
  // In a zeroed record, param_nid 0 means no set and priv_key_present 0 means no private key.
  // All-zero key and identifier bytes count as unset.
  return static_cast<MC_GOST2012_KEYPAIR *>(OPENSSL_zalloc(sizeof(MC_GOST2012_KEYPAIR)));
}

extern "C" void MC_GOST2012_KEYPAIR_free(MC_GOST2012_KEYPAIR *record) {
  OPENSSL_clear_free(record, sizeof(MC_GOST2012_KEYPAIR));
}

// Checks that the set suits the key size: 512-bit sets for 512-bit 2012 keys, 256-bit sets for the
// rest. It then sets both NIDs and the key lengths (32/64 or 64/128 octets) and leaves the key
// bytes untouched.
extern "C" int fill_GOST2012_params(MC_GOST2012_KEYPAIR *record, int pkey_nid, int param_nid) {
  if (record == nullptr) return 0;
  KeyKind kind = gostkeys::key_kind(pkey_nid);
  if (kind == KeyKind::kNone) {
    std::fprintf(stderr, "fill_GOST2012_params: unsupported alg NID\n");
    return 0;
  }
  bool wide = kind == KeyKind::k2012_512;
  if (wide ? !gost_paramset_is_512(param_nid) : !gost_paramset_is_256(param_nid)) {
    std::fprintf(stderr, "fill_GOST2012_params: unsupported parameter set\n");
    return 0;
  }
  record->pkey_nid = static_cast<uint32_t>(pkey_nid);
  record->param_nid = static_cast<uint32_t>(param_nid);
  record->priv_key_len = wide ? 64 : 32;
  record->pub_key_len = wide ? 128 : 64;
  return 1;
}

// The 20-byte identifier is the SHA-1 of the public key's DER OCTET STRING: 04 40 plus 64 octets,
// or 04 81 80 plus 128. Any other length gives 0.
extern "C" int pkcs11_id_gen(const uint8_t *pub, size_t pub_len, uint8_t id[20]) {
  if (pub == nullptr || id == nullptr || (pub_len != 64 && pub_len != 128)) return 0;
  SHA_CTX ctx;
  const uint8_t header64[] = {0x04, 0x40};
  const uint8_t header128[] = {0x04, 0x81, 0x80};
  if (!SHA1_Init(&ctx)) return 0;
  if (pub_len == 64)
    SHA1_Update(&ctx, header64, sizeof header64);
  else
    SHA1_Update(&ctx, header128, sizeof header128);
  SHA1_Update(&ctx, pub, pub_len);
  return SHA1_Final(id, &ctx);
}

extern "C" MC_GOST2012_KEYPAIR *mcc_get0_keypair(const EVP_PKEY *pkey) { return record_of(pkey); }

extern "C" uint8_t *mcc_get0_pub_key(const EVP_PKEY *pkey) {
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  return record ? record->pub_key : nullptr;
}

extern "C" uint8_t *mcc_get0_priv_key(const EVP_PKEY *pkey) {
  MC_GOST2012_KEYPAIR *record = record_of(pkey);
  return record ? record->priv_key : nullptr;
}

// Assigns the record under its own pkey_nid, so fill_GOST2012_params must have set that NID first.
extern "C" int EVP_PKEY_assign_GOST3410(EVP_PKEY *pkey, MC_GOST2012_KEYPAIR *record) {
  if (pkey == nullptr || record == nullptr) return 0;
  return EVP_PKEY_assign(pkey, static_cast<int>(record->pkey_nid), record);
}

// Creates the key-encoding method for nid, owned by the caller. Only GOST R 34.10 types get this
// file's handlers; other NIDs get the bare method.
extern "C" int register_ameth_mcc(int nid, EVP_PKEY_ASN1_METHOD **ameth, const char *pemstr,
                                  const char *info) {
  if (ameth == nullptr || nid <= 0) return 0;
  *ameth = EVP_PKEY_asn1_new(nid, ASN1_PKEY_SIGPARAM_NULL, pemstr, info);
  if (*ameth == nullptr) return 0;
  if (!gostkeys::is_gost3410_type(nid)) return 1;
  EVP_PKEY_asn1_set_free(*ameth, pkey_free_gost2012);
  EVP_PKEY_asn1_set_private(*ameth, priv_decode_gost2012, priv_encode_gost2012,
                            priv_print_gost2012);
  EVP_PKEY_asn1_set_param(*ameth, gost2012_param_decode, gost2012_param_encode,
                          param_missing_gost2012, param_copy_gost2012, param_cmp_gost2012,
                          param_print_gost2012);
  EVP_PKEY_asn1_set_public(*ameth, pub_decode_gost2012, pub_encode_gost2012, pub_cmp_gost2012,
                           pub_print_gost2012, pkey_size_gost2012, pkey_bits_gost2012);
  EVP_PKEY_asn1_set_ctrl(*ameth, pkey_ctrl_gost2012);
  EVP_PKEY_asn1_set_security_bits(*ameth, pkey_security_bits_gost2012);
  return 1;
}

// Prints each byte as "0x%02X, ", 16 per line, with a newline after the last byte. Nothing is
// printed for length 0.
extern "C" void fprint_hex(FILE *stream, const uint8_t *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    std::fprintf(stream, "0x%02X, ", bytes[i]);
    if (i % 16 == 15 || i + 1 == length) std::fprintf(stream, "\n");
  }
}

extern "C" void bio_print_hex(BIO *out, const uint8_t *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    BIO_printf(out, "0x%02X, ", bytes[i]);
    if (i % 16 == 15 || i + 1 == length) BIO_printf(out, "\n");
  }
}

// Reverses the bytes in place, turning big-endian into little-endian and back. For length 5 it
// swaps positions 0 and 4, then 1 and 3, and leaves 2 alone.
extern "C" void revert(uint8_t *bytes, size_t length) {
  for (size_t i = 0; i < length / 2; ++i) std::swap(bytes[i], bytes[length - 1 - i]);
}
