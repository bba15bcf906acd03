// GostR3410-KeyTransport (RFC 4490, RFC 4357): wrapping and unwrapping a content key for a GOST
// R 34.10 key, the raw VKO derivation, and the ASN.1 types of the structure.
#include "engines/gost/gost_key_transport.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/secret.h"
#include "core/curve_traits.h"
#include "core/gost28147.h"
#include "core/gost3410.h"
#include "core/gost_kdf.h"
#include "core/gost_params.h"
#include "core/vko.h"
#include "engines/gost/gost_ber.h"
#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_keys_internal.h"

// These templates make the toolkit create the new, free, d2i and i2d functions of each type. The
// key info holds the encrypted key and its MAC (imit) as octet strings. The agreement info holds a
// cipher identifier, an optional ephemeral public key under implicit tag [0], and an IV. The key
// transport joins the two, with the agreement info under implicit tag [0]. In the key parameters
// only the curve set is required.
ASN1_SEQUENCE(MCC_KEY_INFO) = {
    ASN1_SIMPLE(MCC_KEY_INFO, encrypted_key, ASN1_OCTET_STRING),
    ASN1_SIMPLE(MCC_KEY_INFO, imit, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(MCC_KEY_INFO)
IMPLEMENT_ASN1_FUNCTIONS(MCC_KEY_INFO)

ASN1_SEQUENCE(MCC_KEY_AGREEMENT_INFO) = {
    ASN1_SIMPLE(MCC_KEY_AGREEMENT_INFO, cipher, ASN1_OBJECT),
    ASN1_IMP_OPT(MCC_KEY_AGREEMENT_INFO, ephem_key, X509_PUBKEY, 0),
    ASN1_SIMPLE(MCC_KEY_AGREEMENT_INFO, eph_iv, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(MCC_KEY_AGREEMENT_INFO)
IMPLEMENT_ASN1_FUNCTIONS(MCC_KEY_AGREEMENT_INFO)

ASN1_SEQUENCE(MCC_KEY_TRANSPORT) = {
    ASN1_SIMPLE(MCC_KEY_TRANSPORT, key_info, MCC_KEY_INFO),
    ASN1_IMP(MCC_KEY_TRANSPORT, key_agreement_info, MCC_KEY_AGREEMENT_INFO, 0),
} ASN1_SEQUENCE_END(MCC_KEY_TRANSPORT)
IMPLEMENT_ASN1_FUNCTIONS(MCC_KEY_TRANSPORT)

ASN1_SEQUENCE(MCC_GOST2012_KEY_PARAMS) = {
    ASN1_SIMPLE(MCC_GOST2012_KEY_PARAMS, key_params, ASN1_OBJECT),
    ASN1_OPT(MCC_GOST2012_KEY_PARAMS, hash_params, ASN1_OBJECT),
    ASN1_OPT(MCC_GOST2012_KEY_PARAMS, cipher_params, ASN1_OBJECT),
} ASN1_SEQUENCE_END(MCC_GOST2012_KEY_PARAMS)
IMPLEMENT_ASN1_FUNCTIONS(MCC_GOST2012_KEY_PARAMS)

ASN1_SEQUENCE(MCC_CLIENT_KEY_EXCHANGE_PARAMS) = {
    ASN1_SIMPLE(MCC_CLIENT_KEY_EXCHANGE_PARAMS, gkt, MCC_KEY_TRANSPORT),
} ASN1_SEQUENCE_END(MCC_CLIENT_KEY_EXCHANGE_PARAMS)
IMPLEMENT_ASN1_FUNCTIONS(MCC_CLIENT_KEY_EXCHANGE_PARAMS)

namespace {

using gostkeys::KeyKind;
using Traits256 = vorn::core::CurveTraits<EccPar>;
using Traits512 = vorn::core::CurveTraits<DeccPar>;

// Writes the file, line and function ahead of the message on stderr. The ## before __VA_ARGS__
// drops the trailing comma when a call passes only the format, as KT_FAIL("VKO failed") does.
#define KT_FAIL(fmt, ...) \
  std::fprintf(stderr, "%s:%d %s. " fmt "\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

// Fixed identifiers: the ephemeral key's algorithm and the digest set of each key type.
const uint8_t kAlg2001[] = {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x13};
const uint8_t kAlg2012_256[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
const uint8_t kAlg2012_512[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};
const uint8_t kDigest94CryptoPro[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};
const uint8_t kDigest2012_256[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
const uint8_t kDigest2012_512[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};
// Label of KDF_GOSTR3411_2012_256 in key-transport decryption.
const uint8_t kKdfLabel[] = {0x26, 0xBD, 0xB8, 0x78};

// A borrowed view of DER bytes that owns nothing, so the array it points to must outlive it.
struct Der {
  const uint8_t *p;
  size_t n;
  // True only when the length and every byte match, so a prefix of an identifier never passes.
  bool Is(const uint8_t *q, size_t m) const { return n == m && std::memcmp(p, q, m) == 0; }
};

// kNone falls into the 512-bit branch. gost3410_kek_enc and gost3410_kek_dec therefore reject
// kNone before they call this.
Der AlgDer(KeyKind k) {
  switch (k) {
    case KeyKind::k2001:
      return {kAlg2001, sizeof kAlg2001};
    case KeyKind::k2012_256:
      return {kAlg2012_256, sizeof kAlg2012_256};
    default:
      return {kAlg2012_512, sizeof kAlg2012_512};
  }
}

// Same mapping as AlgDer. Of these sets, Agree passes only the 2001 one to the GOST R 34.11-94
// lookup.
Der DigestDer(KeyKind k) {
  switch (k) {
    case KeyKind::k2001:
      return {kDigest94CryptoPro, sizeof kDigest94CryptoPro};
    case KeyKind::k2012_256:
      return {kDigest2012_256, sizeof kDigest2012_256};
    default:
      return {kDigest2012_512, sizeof kDigest2012_512};
  }
}

// DER (06, length, content) of a toolkit object; its length, or 0.
size_t ObjectDer(int nid, uint8_t der[32]) {
  // A content length above 30 is refused so that tag, length byte and content (2 + 30) fit the
  // 32-byte buffer. It also keeps the length small enough for a single short-form length byte.
  const ASN1_OBJECT *obj = nid > 0 ? OBJ_nid2obj(nid) : nullptr;
  if (obj == nullptr || OBJ_length(obj) == 0 || OBJ_length(obj) > 30) return 0;
  der[0] = 0x06;
  der[1] = static_cast<uint8_t>(OBJ_length(obj));
  std::memcpy(der + 2, OBJ_get0_data(obj), OBJ_length(obj));
  return OBJ_length(obj) + 2;
}

// Tries the 2012-256 table first and then the 2001 table, so a set known to either one resolves.
// The core lookups return 0 on success.
const EccPar *Curve256(Der der) {
  const EccPar *par = nullptr;
  if (GOSTR3410_2012_256_FindParByDerOid(der.p, static_cast<uint32_t>(der.n), &par) == 0)
    return par;
  if (GOSTR3410_2001_FindParByDerOid(der.p, static_cast<uint32_t>(der.n), &par) == 0) return par;
  return nullptr;
}

// Only the 2012-512 table is searched, so the identifier of a 256-bit set gives null.
const DeccPar *Curve512(Der der) {
  const DeccPar *par = nullptr;
  return GOSTR3410_2012_512_FindParByDerOid(der.p, static_cast<uint32_t>(der.n), &par) == 0
             ? par
             : nullptr;
}

// A private key and a public key of one curve size; held as a vorn::Secret.
template <class C>
struct KeyPair {
  // The private scalar as core multi-precision digits, C::kDigits of them for the curve size.
  MpNumber d[C::kDigits];
  // The public point. It is filled from the other party's bytes in LoadForAgreement, or by key
  // generation in NewKeyPair.
  typename C::Point Q;

  // Loads the own private key and the other party's public key, and checks the public key;
  // null, or what failed.
  const char *LoadForAgreement(const typename C::Par *par, const uint8_t *priv,
                               const uint8_t *pub) {
    // The three steps run in order and stop at the first failure. The returned text names that
    // step and is printed by Agree.
    if (C::load_private(priv, d) != 0) return "Loading MCC private key failed";
    if (C::load_public(pub, &Q) != 0) return "Loading MCC public key failed";
    // The other party's point is checked on par here, before any VKO combines it with d.
    if (C::check_public(par, &Q) != 0) return "Invalid public key of the other party";
    return nullptr;
  }
};

// The VKO agreement of a private key with a public key on the curve |curve|: the 512-bit VKO
// with a 256-bit result for 64-byte keys, else the GOST R 34.10-2012 VKO or, for 2001 keys, the
// GOST R 34.10-2001 VKO with the GOST R 34.11-94 set |digest|. The public key comes from the
// other party and is checked before it meets the private key. 1, or 0.
int Agree(KeyKind kind, Der curve, Der digest, const uint8_t *priv, size_t priv_len,
          const uint8_t *pub, size_t pub_len, const uint8_t *ukm, size_t ukm_len, uint8_t out[32]) {
  // The UKM length is narrowed to 32 bits for the core VKO. The callers here pass at most 64
  // bytes.
  const uint32_t n = static_cast<uint32_t>(ukm_len);
  // The size is chosen from the key lengths alone. A 64-byte private key with a 128-byte public
  // key takes the 512-bit path whatever kind says, and digest is not used on that path.
  if (priv_len == 64 && pub_len == 128) {
    const DeccPar *par = Curve512(curve);
    if (par == nullptr) {
      KT_FAIL("Invalid sender public key 3410 OID");
      return 0;
    }
    vorn::Secret<KeyPair<Traits512>> k;
    if (const char *failed = k.v.LoadForAgreement(par, priv, pub)) {
      KT_FAIL("%s", failed);
      return 0;
    }
    if (Traits512::vko_256(par, ukm, n, k.v.d, &k.v.Q, out) != 0) {
      KT_FAIL("GOSTR3410_2012_512_VKO_256 failed");
      return 0;
    }
    return 1;
  }
  // Any other pair must be 32 and 64 bytes. For example, a 64-byte private key with a 64-byte
  // public key is refused here.
  if (priv_len != 32 || pub_len != 64) {
    KT_FAIL("Invalid key lengths %zu/%zu", priv_len, pub_len);
    return 0;
  }
  const EccPar *par = Curve256(curve);
  if (par == nullptr) {
    KT_FAIL("Invalid sender public key 3410 OID");
    return 0;
  }
  // Only 2001 keys need a GOST R 34.11-94 set. For 2012-256 keys, hash stays null and digest is
  // ignored.
  const GOSTR3411_94_PAR *hash = nullptr;
  if (kind == KeyKind::k2001 &&
      GOSTR3411_94_FindParByDerOid(digest.p, static_cast<uint32_t>(digest.n), &hash) != 0) {
    KT_FAIL("Invalid sender public key 3411 OID");
    return 0;
  }
  vorn::Secret<KeyPair<Traits256>> k;
  if (const char *failed = k.v.LoadForAgreement(par, priv, pub)) {
    KT_FAIL("%s", failed);
    return 0;
  }
  // Both branches write a 32-byte agreed value to out.
  if ((kind == KeyKind::k2001 ? GOSTR3410_2001_VKO(par, hash, ukm, n, k.v.d, &k.v.Q, out)
                              : Traits256::vko_256(par, ukm, n, k.v.d, &k.v.Q, out)) != 0) {
    KT_FAIL("VKO failed");
    return 0;
  }
  return 1;
}

// ECB encryption or decryption of the 32-byte key under |kek|, and the MAC of the plain key with
// the first 8 UKM bytes as IV.
int Ecb(const GOST28147_89_PAR *set, const uint8_t *kek, int encrypt, const uint8_t *in,
        uint8_t *out) {
  // The content key is 32 bytes, four 64-bit blocks, so ECB needs no padding. A short write also
  // counts as failure through the o.length check.
  vorn::Secret<Gost28147Ctx> ctx{};
  int ok = GOST28147_89_Init(&ctx.v, encrypt ? 1 : 0, set->sbox, GOST28147_MODE_ECB, 0,
                             set->key_meshing, 0, nullptr, kek) == 0;
  MccBlob i{32, const_cast<uint8_t *>(in)}, o{32, out};
  ok = ok && GOST28147_89_Update(&ctx.v, &i, &o) == 0 && o.length == 32 &&
       GOST28147_89_Final(&ctx.v) == 0;
  return ok;
}

int Mac(const GOST28147_89_PAR *set, const uint8_t *kek, const uint8_t *ukm, const uint8_t *key,
        uint8_t mac[4]) {
  vorn::Secret<Gost28147Ctx> ctx{};
  // MAC mode takes the UKM pointer as IV, with the same sbox and key-meshing setting as Ecb, so
  // wrapping and unwrapping compute the same value.
  int ok = GOST28147_89_Init(&ctx.v, 1, set->sbox, GOST28147_MODE_MAC, 0, set->key_meshing, 0, ukm,
                             kek) == 0;
  MccBlob i{32, const_cast<uint8_t *>(key)}, o{0, nullptr};
  ok = ok && GOST28147_89_Update(&ctx.v, &i, &o) == 0 && GOST28147_89_Final(&ctx.v) == 0;
  // Only the first 4 bytes of the context's MAC are kept, matching the 4-byte MAC in the
  // encrypted-key structure.
  if (ok) std::memcpy(mac, ctx.v.mac, 4);
  return ok;
}

// Null when the DER identifier names no GOST 28147-89 parameter set known to the core.
const GOST28147_89_PAR *CipherSet(Der der) {
  GOST28147_89_PAR *set = nullptr;
  return GOST28147_89_FindParByDerOid(der.p, static_cast<uint32_t>(der.n), &set) == 0 ? set
                                                                                      : nullptr;
}

// A malloc'ed writer result that is freed on scope exit.
struct Encoded {
  // Filled by the ber_encode writers. The destructor releases p with std::free on every return
  // path, including early failures.
  uint8_t *p = nullptr;
  uint32_t n = 0;
  ~Encoded() { std::free(p); }
};

// A new key pair on |par| (null: none), unloaded as little-endian octets; 1, or 0.
template <class C>
int NewKeyPair(const typename C::Par *par, uint8_t *priv, uint8_t *pub) {
  // A null par short-circuits to 0 before any generation. Each later step runs only when the one
  // before it returned 0.
  vorn::Secret<KeyPair<C>> k;
  return par != nullptr && C::generate_key_pair(par, rnd_bytes, k.v.d, &k.v.Q) == 0 &&
         C::unload_private(k.v.d, priv) == 0 && C::unload_public(&k.v.Q, pub) == 0;
}

// An ephemeral key pair of the curve, little-endian: private (32 or 64 bytes), public (64 or 128).
int Ephemeral(Der curve, size_t size, uint8_t *priv, uint8_t *pub) {
  // A size of 64 selects the 512-bit curve (64-byte private key, 128-byte public key). Anything
  // else selects the 256-bit curve (32 and 64 bytes).
  int ok = size == 64 ? NewKeyPair<Traits512>(Curve512(curve), priv, pub)
                      : NewKeyPair<Traits256>(Curve256(curve), priv, pub);
  // The same message is printed whether the curve lookup or the key generation failed.
  if (!ok) KT_FAIL("Invalid recipient public key 3410 OID");
  return ok;
}

// Returns null for a null key instead of passing it to mcc_get0_keypair.
MC_GOST2012_KEYPAIR *RecordOf(const EVP_PKEY *pkey) {
  return pkey != nullptr ? mcc_get0_keypair(pkey) : nullptr;
}

// The engine settings of a key's context: the key's own engine, else the "gost" engine.
MCC2012_ENGINE_CTX *SettingsOf(EVP_PKEY_CTX *ctx) {
  // Looks at the engine of the key held by the context, not of the context itself.
  ENGINE *e = EVP_PKEY_get0_engine(EVP_PKEY_CTX_get0_pkey(ctx));
  return e != nullptr ? mcc_engine_settings(e) : mcc_gost_settings();
}

}  // namespace

extern "C" {

// Returns 1 only when the input decodes as a key transport that carries a curve identifier
// belonging to param_nid. Input with no curve identifier gives 0. The 0xFFFFFF cap keeps in_len
// inside the 32-bit length the decoder takes.
int gost_ephemeral_key_on_curve(int param_nid, const uint8_t *in, size_t in_len) {
  const uint8_t *enc, *mac, *cipher, *alg, *curve, *digest, *pub, *ukm;
  uint32_t enc_len, mac_len, cipher_len, alg_len, curve_len, digest_len, pub_len, ukm_len;
  // Only the curve field is used; the other decoded fields are ignored.
  return in != nullptr && in_len <= 0xFFFFFF &&
         ber_decode_GostR3410_KeyTransport(in, static_cast<uint32_t>(in_len), &enc, &enc_len, &mac,
                                           &mac_len, &cipher, &cipher_len, &alg, &alg_len, &curve,
                                           &curve_len, &digest, &digest_len, &pub, &pub_len, &ukm,
                                           &ukm_len) == 1 &&
         curve != nullptr && gost_paramset_is_curve_of(param_nid, curve, curve_len);
}

// A 128-byte key is loaded and checked on the 512-bit curve, and a 64-byte key on the 256-bit
// curve. Any other length gives 0.
int gost_public_key_valid(int param_nid, const uint8_t *pub, size_t pub_len) {
  uint8_t buf[16];
  // gost_paramset_der returns 0 for an unknown or unencodable nid, and curve.n of 0 is rejected
  // below.
  const Der curve{buf, gost_paramset_der(param_nid, buf)};
  if (pub == nullptr || curve.n == 0) return 0;
  if (pub_len == 128) {
    const DeccPar *par = Curve512(curve);
    DepPoint Q;
    return par != nullptr && GOSTR3410_2012_512_LoadPublicKeyValue(pub, &Q) == 0 &&
           GOSTR3410_2012_512_CheckPublicKey(par, &Q) == 0;
  }
  const EccPar *par = pub_len == 64 ? Curve256(curve) : nullptr;
  EpPoint Q;
  return par != nullptr && GOSTR3410_2012_256_LoadPublicKeyValue(pub, &Q) == 0 &&
         GOSTR3410_2012_256_CheckPublicKey(par, &Q) == 0;
}

// Wraps a 32-byte content key for the recipient. It makes a fresh ephemeral pair on the
// recipient's curve and runs VKO of its private key with the recipient's public key and the UKM.
// The result goes through the GOST 28147-89 KDF into the KEK. The key is MACed and ECB-encrypted
// under the KEK, and everything is BER-encoded. Returns 1 or 0.
int gost3410_kek_enc(const MC_GOST2012_KEYPAIR *recipient, const MC_GOST2012_KEYPAIR *sender,
                     const uint8_t *cipher_der, size_t cipher_der_len, const uint8_t *ukm,
                     size_t ukm_len, const uint8_t *key, size_t key_len, uint8_t *out,
                     size_t *out_len) {
  if (recipient == nullptr || out_len == nullptr || cipher_der == nullptr || ukm == nullptr ||
      key == nullptr) {
    KT_FAIL("Invalid arguments");
    return 0;
  }
  if (key_len != 32) {
    KT_FAIL("Invalid input key data length: %ld", static_cast<long>(key_len));
    return 0;
  }
  // The recipient's key type fixes the digest set, the algorithm identifier and the key size.
  const KeyKind kind = gostkeys::key_kind(static_cast<int>(recipient->pkey_nid));
  uint8_t curve_buf[16];
  const size_t curve_len = gost_paramset_der(static_cast<int>(recipient->param_nid), curve_buf);
  if (kind == KeyKind::kNone || curve_len == 0) {
    KT_FAIL("Invalid param_nid %d", static_cast<int>(recipient->param_nid));
    return 0;
  }
  const Der curve{curve_buf, curve_len}, digest = DigestDer(kind), alg = AlgDer(kind);
  // A sender key, when given, must have the recipient's key type.
  if (sender != nullptr && sender->pkey_nid != recipient->pkey_nid) {
    KT_FAIL("Incompatible keys");
    return 0;
  }
  if (ukm_len != 8 && ukm_len != 16) {
    KT_FAIL("Usupported UKM length: %d. Should be 8 or 16", static_cast<int>(ukm_len));
    return 0;
  }
  const GOST28147_89_PAR *set = CipherSet({cipher_der, cipher_der_len});
  if (set == nullptr) {
    KT_FAIL("GOST28147_89_FindParByDerOid failed");
    return 0;
  }
  // size is 64 for 2012-512 keys and 32 otherwise, so the recipient's public key must be 128 or 64
  // bytes.
  const size_t size = kind == KeyKind::k2012_512 ? 64 : 32;
  if (recipient->pub_key_len != 2 * size) {
    KT_FAIL("Invalid recipient public key");
    return 0;
  }
  // The secret values are grouped so that one vorn::Secret holds them all.
  struct Secrets {
    uint8_t eph_priv[64], kek[32], enc[32];
  };
  vorn::Secret<Secrets> secrets{};
  Secrets &s = secrets.v;
  // The ephemeral public key and the MAC are written into the output, so they stay outside
  // Secrets.
  uint8_t eph_pub[128], mac[4];
  if (!Ephemeral(curve, size, s.eph_priv, eph_pub)) return 0;
  if (!Agree(kind, curve, digest, s.eph_priv, size, recipient->pub_key, 2 * size, ukm, ukm_len,
             s.kek)) {
    KT_FAIL("VKO failed");
    return 0;
  }
  // The KDF reads and writes s.kek in place.
  if (GOST28147_89_KDF(set->sbox, s.kek, ukm, s.kek) != 0) {
    KT_FAIL("GOST28147_89_KDF failed");
    return 0;
  }
  // The MAC covers the plain key. The receiver decrypts and recomputes this MAC to decide whether
  // its KEK was right.
  if (!Mac(set, s.kek, ukm, key, mac) || !Ecb(set, s.kek, 1, key, s.enc)) {
    KT_FAIL("GOST28147_89 failed");
    return 0;
  }
  // Nesting order: the encrypted key with its MAC; the ephemeral key's public key info; the
  // transport parameters with the cipher identifier, public key info and UKM; then the key
  // transport joining ek and tp.
  Encoded ek, pki, tp, kt;
  const uint32_t u32 = static_cast<uint32_t>(ukm_len);
  if (!ber_encode_Gost28147_89_EncryptedKey(0, &ek.p, &ek.n, s.enc, 32, mac, 4) ||
      !ber_encode_PublicKeyInfo(0, &pki.p, &pki.n, alg.p, static_cast<uint32_t>(alg.n), curve.p,
                                static_cast<uint32_t>(curve.n), digest.p,
                                static_cast<uint32_t>(digest.n), eph_pub,
                                static_cast<uint32_t>(2 * size)) ||
      !ber_encode_GostR3410_TransportParameters(0, &tp.p, &tp.n, cipher_der,
                                                static_cast<uint32_t>(cipher_der_len), pki.p, pki.n,
                                                ukm, u32) ||
      !ber_encode_GostR3410_KeyTransport(0, &kt.p, &kt.n, ek.p, ek.n, tp.p, tp.n)) {
    KT_FAIL("ber_encode failed");
    return 0;
  }
  // With out null this is a length query. It still performs the whole wrap, including a new
  // ephemeral key.
  if (out != nullptr) {
    // The caller's buffer size is checked against the encoded length. *out_len is set only when no
    // error occurs.
    if (*out_len < kt.n) {
      KT_FAIL("Output buffer too small");
      return 0;
    }
    std::memcpy(out, kt.p, kt.n);
  }
  *out_len = kt.n;
  return 1;
}

// Unwraps a content key. It decodes the input, picks the sender's public key, curve and key type,
// and runs VKO with the own private key. It then tries two KDFs and accepts the first key whose
// recomputed MAC matches. With out null, the whole unwrap still runs and only 32 is reported.
int gost3410_kek_dec(const uint8_t *priv, size_t priv_len, const MC_GOST2012_KEYPAIR *sender,
                     const uint8_t *in, size_t in_len, uint8_t *out, size_t *out_len) {
  // The 0xFFFFFF cap keeps in_len inside the decoder's 32-bit length.
  if (priv == nullptr || out_len == nullptr || in == nullptr || in_len > 0xFFFFFF) {
    KT_FAIL("Invalid arguments");
    return 0;
  }
  const uint8_t *enc, *mac, *cipher, *alg, *curve, *digest, *pub, *ukm;
  uint32_t enc_len, mac_len, cipher_len, alg_len, curve_len, digest_len, pub_len, ukm_len;
  int rc = ber_decode_GostR3410_KeyTransport(
      in, static_cast<uint32_t>(in_len), &enc, &enc_len, &mac, &mac_len, &cipher, &cipher_len, &alg,
      &alg_len, &curve, &curve_len, &digest, &digest_len, &pub, &pub_len, &ukm, &ukm_len);
  if (rc != 1) {
    KT_FAIL("ber_decode_GostR3410_KeyTransport failed: 0x%x", static_cast<unsigned>(rc));
    return 0;
  }
  // The encrypted key must be 32 bytes, the MAC 4, and the UKM 8 to 64.
  if (enc_len != 32 || mac_len != 4 || ukm_len < 8 || ukm_len > 64) {
    KT_FAIL("Invalid key transport lengths");
    return 0;
  }
  // The sender's key: the caller's, which must agree with a key carried in the input, else the
  // input's own ephemeral key; its type decides the agreement.
  KeyKind kind;
  // These start as the curve and digest carried in the input; the sender branch below replaces
  // them.
  Der curve_der{curve, curve_len}, digest_der{digest, digest_len};
  uint8_t curve_buf[16];
  const uint8_t *sender_pub = pub;
  size_t sender_pub_len = pub_len;
  // With a sender key, its parameter set supplies the curve and its type supplies the digest. A
  // public key or curve in the input must match it, and input without them is accepted.
  if (sender != nullptr) {
    kind = gostkeys::key_kind(static_cast<int>(sender->pkey_nid));
    const size_t n = gost_paramset_der(static_cast<int>(sender->param_nid), curve_buf);
    if (kind == KeyKind::kNone || n == 0) {
      KT_FAIL("Invalid param_nid %d", static_cast<int>(sender->param_nid));
      return 0;
    }
    if (pub != nullptr &&
        (pub_len != sender->pub_key_len || std::memcmp(pub, sender->pub_key, pub_len) != 0)) {
      KT_FAIL("Public key value doesn't match to input data");
      return 0;
    }
    if (curve != nullptr &&
        !gost_paramset_is_curve_of(static_cast<int>(sender->param_nid), curve, curve_len)) {
      KT_FAIL("Public key OID 3410 doesn't match to input data");
      return 0;
    }
    curve_der = {curve_buf, n};
    digest_der = DigestDer(kind);
    sender_pub = sender->pub_key;
    sender_pub_len = sender->pub_key_len;
  } else if (pub != nullptr) {
    const Der a{alg, alg_len};
    kind = a.Is(kAlg2012_512, sizeof kAlg2012_512)   ? KeyKind::k2012_512
           : a.Is(kAlg2012_256, sizeof kAlg2012_256) ? KeyKind::k2012_256
           : a.Is(kAlg2001, sizeof kAlg2001)         ? KeyKind::k2001
                                                     : KeyKind::kNone;
    if (kind == KeyKind::kNone) {
      KT_FAIL("Invalid sender public key algorithm");
      return 0;
    }
    if (digest == nullptr) digest_der = DigestDer(kind);
  } else {
    KT_FAIL("Sender public key not set");
    return 0;
  }
  // The cipher identifier always comes from the input, never from the sender key.
  const GOST28147_89_PAR *set = CipherSet({cipher, cipher_len});
  if (set == nullptr) {
    KT_FAIL("GOST28147_89_FindParByDerOid failed");
    return 0;
  }
  struct Secrets {
    uint8_t agreed[32], kek[32], key[32];
  };
  vorn::Secret<Secrets> secrets{};
  Secrets &s = secrets.v;
  // priv_len and the sender key length decide the VKO size inside Agree.
  if (!Agree(kind, curve_der, digest_der, priv, priv_len, sender_pub, sender_pub_len, ukm, ukm_len,
             s.agreed))
    return 0;
  // First the GOST R 34.11-2012 KDF, then the CryptoPro diversification.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Attempt 0 uses the GOST R 34.11-2012 KDF with kKdfLabel and the full UKM; attempt 1 uses the
    // GOST 28147-89 KDF. A MAC mismatch moves to the next attempt, while a failed derive, decrypt
    // or MAC returns at once.
    const int derived =
        attempt == 0 ? GOSTR3411_2012_256_KDF(s.agreed, 32, kKdfLabel, 4, ukm, ukm_len, s.kek) == 0
                     : GOST28147_89_KDF(set->sbox, s.agreed, ukm, s.kek) == 0;
    uint8_t check[4];
    if (!derived || !Ecb(set, s.kek, 0, enc, s.key) || !Mac(set, s.kek, ukm, s.key, check)) {
      KT_FAIL("Key unwrapping failed");
      return 0;
    }
    // CRYPTO_memcmp compares in time that does not depend on where the bytes differ.
    if (CRYPTO_memcmp(check, mac, 4) == 0) {
      if (out != nullptr) std::memcpy(out, s.key, 32);
      *out_len = 32;
      return 1;
    }
  }
  // Reached only when neither KEK produced a matching MAC.
  KT_FAIL("Wrong MAC");
  return 0;
}

// The raw VKO agreement of a private key with a peer key, giving 32 bytes. When kdf is 1, it is
// also passed through the GOST 28147-89 KDF. Returns 1 or 0, and with out null it reports only the
// length.
int mcc_dh_gost3410_derive(uint8_t *out, size_t *out_len, int key_nid, const uint8_t *priv,
                           size_t priv_len, const uint8_t *curve_der, size_t curve_der_len,
                           const uint8_t *cipher_der, size_t cipher_der_len, int kdf,
                           const uint8_t *peer_pub, size_t peer_pub_len, const uint8_t *ukm,
                           size_t ukm_len) {
  if (out_len == nullptr || priv == nullptr || peer_pub == nullptr) return 0;
  if (priv_len != 32 && priv_len != 64) {
    std::fprintf(stderr, "mcc_dh_gost3410_derive: Invalid private key length %d\n",
                 static_cast<int>(priv_len));
    return 0;
  }
  // The UKM must be 8 bytes for 32-byte keys and 16 for 64-byte keys. A null or all-zero UKM is
  // refused.
  const size_t ukm_want = priv_len == 32 ? 8 : 16;
  bool zero = true;
  for (size_t i = 0; ukm != nullptr && i < ukm_len; ++i) zero = zero && ukm[i] == 0;
  if (ukm == nullptr || ukm_len != ukm_want || zero) {
    std::fprintf(stderr, "mcc_dh_gost3410_derive: wrong UKM\n");
    return 0;
  }
  // The peer key must be 64 bytes for a 32-byte private key and 128 for a 64-byte one.
  if (peer_pub_len != 2 * priv_len) {
    std::fprintf(stderr, "mcc_dh_gost3410_derive: wrong public key\n");
    return 0;
  }
  // Example: priv_len 32 with key_nid of a 2001 key, or any nid other than 2012-256, gives k2001
  // and thus the 2001 VKO.
  KeyKind kind = priv_len == 64                                      ? KeyKind::k2012_512
                 : gostkeys::key_kind(key_nid) == KeyKind::k2012_256 ? KeyKind::k2012_256
                                                                     : KeyKind::k2001;
  // Unknown curves fall back to the core's default curve of the size.
  Der curve{curve_der, curve_der_len};
  // For the 256-bit default, the TC 26 identifier is preferred, and the CryptoPro one is used when
  // there is none.
  if (priv_len == 64 && (curve_der == nullptr || Curve512(curve) == nullptr)) {
    const DeccPar *d = GOSTR3410_2012_512_GetDefaultPar();
    curve = {d->der, d->der_len};
  } else if (priv_len == 32 && (curve_der == nullptr || Curve256(curve) == nullptr)) {
    const EccPar *d = GOSTR3410_2012_256_GetDefaultPar();
    curve = {d->tc26_der != nullptr ? d->tc26_der : d->cp_der,
             d->tc26_der != nullptr ? d->tc26_der_len : d->cp_der_len};
  }
  // The default GOST R 34.11-94 set is always passed, but Agree uses it only for k2001.
  const GOSTR3411_94_PAR *h94 = GOSTR3411_94_GetDefaultPar();
  vorn::Secret<uint8_t[32]> agreed{};
  if (!Agree(kind, curve, {h94->der, h94->der_len}, priv, priv_len, peer_pub, peer_pub_len, ukm,
             ukm_len, agreed.v))
    return 0;
  // The cipher set comes from cipher_der when given, else the core default. Any other kdf value
  // returns the agreed value unchanged.
  if (kdf == 1) {
    const GOST28147_89_PAR *set = cipher_der != nullptr && cipher_der_len != 0
                                      ? CipherSet({cipher_der, cipher_der_len})
                                      : GOST28147_89_GetDefaultPar();
    if (set == nullptr) {
      std::fprintf(stderr, "GOST28147_89_FindParByDerOid failed, rc = 0x%x\n", 0xFFFFFFFFu);
      return 0;
    }
    if (GOST28147_89_KDF(set->sbox, agreed.v, ukm, agreed.v) != 0) return 0;
  }
  // The agreement has already been computed even when only the length is asked for.
  if (out != nullptr) std::memcpy(out, agreed.v, 32);
  *out_len = 32;
  return 1;
}

// Encrypt callback of the key method. It picks the GOST 28147-89 set and the UKM (a random one
// when none is set) and hands the wrap to gost3410_kek_enc, which also answers a length query when
// out is null.
int pkey_mcc_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len,
                     const unsigned char *key, size_t key_len) {
  MCC2012_ENGINE_CTX *settings = SettingsOf(ctx);
  if (settings == nullptr) {
    std::fputs("ENGINE_get_ex_data failed\n", stderr);
    return 0;
  }
  // The context data carries the UKM and the chosen cipher parameter set.
  auto *data = static_cast<MCC_PKEY_DATA *>(EVP_PKEY_CTX_get_data(ctx));
  MC_GOST2012_KEYPAIR *recipient = RecordOf(EVP_PKEY_CTX_get0_pkey(ctx));
  if (data == nullptr || recipient == nullptr || out_len == nullptr) return 0;
  // The parameter set follows the recipient's key type: CryptoPro-A for 2001 keys, TC 26 Z for
  // 2012 keys.
  int cipher_nid = data->cipher_param_nid != 0 ? static_cast<int>(data->cipher_param_nid)
                                               : static_cast<int>(settings->gost28147_nid);
  const KeyKind kind = gostkeys::key_kind(static_cast<int>(recipient->pkey_nid));
  if (kind == KeyKind::k2001)
    cipher_nid = OBJ_txt2nid("1.2.643.2.2.31.1");
  else if (kind != KeyKind::kNone)
    cipher_nid = OBJ_txt2nid("1.2.643.7.1.2.5.1.1");
  // A nid of 0, which OBJ_txt2nid gives for an identifier the table lacks, makes ObjectDer return
  // 0.
  uint8_t cipher_der[32];
  const size_t cipher_der_len = ObjectDer(cipher_nid, cipher_der);
  if (cipher_der_len == 0) {
    std::fprintf(stderr, "Illegal GOST 28147-89 cipher paramset NID: %d\n", cipher_nid);
    return 0;
  }
  // An optional peer key acts as the sender. gost3410_kek_enc only checks that its type equals the
  // recipient's.
  const MC_GOST2012_KEYPAIR *sender = nullptr;
  if (EVP_PKEY *peer = EVP_PKEY_CTX_get0_peerkey(ctx)) {
    sender = RecordOf(peer);
    if (sender == nullptr) {
      std::fputs("NULL my_gost_key\n", stderr);
      return 0;
    }
  }
  // Without a set UKM, one of 16 bytes is drawn for 2012-512 keys and 8 otherwise, and redrawn
  // while it is all zero.
  uint8_t random_ukm[16];
  const uint8_t *ukm = data->ukm;
  size_t ukm_len = data->ukm_len;
  if (ukm == nullptr) {
    ukm_len = kind == KeyKind::k2012_512 ? 16 : 8;
    bool zero = true;
    while (zero) {
      if (RAND_bytes(random_ukm, static_cast<int>(ukm_len)) != 1) {
        std::fputs("RAND_bytes failed\n", stderr);
        return 0;
      }
      for (size_t i = 0; i < ukm_len; ++i) zero = zero && random_ukm[i] == 0;
    }
    ukm = random_ukm;
  }
  if (!gost3410_kek_enc(recipient, sender, cipher_der, cipher_der_len, ukm, ukm_len, key, key_len,
                        out, out_len)) {
    std::fprintf(stderr, "gost3410_kek_enc failed, rc = 0x%x\n", 0u);
    return 0;
  }
  return 1;
}

// Decrypt callback of the key method. It returns 1 on success and -1 on every failure, and with
// out null it reports 32 without reading the input.
int pkey_mcc_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len,
                     const unsigned char *in, size_t in_len) {
  if (SettingsOf(ctx) == nullptr) {
    std::fputs("pkey_mcc_decrypt: ENGINE_get_ex_data failed\n", stderr);
    return -1;
  }
  if (out_len == nullptr) return -1;
  if (out == nullptr) {
    *out_len = 32;
    return 1;
  }
  // The input is parsed only to learn whether it carries an ephemeral key. d2i advances p, not in,
  // so in is passed on intact.
  const unsigned char *p = in;
  MCC_KEY_TRANSPORT *kt =
      in != nullptr ? d2i_MCC_KEY_TRANSPORT(nullptr, &p, static_cast<long>(in_len)) : nullptr;
  if (kt == nullptr) {
    std::fputs("pkey_mcc_decrypt: d2i_MCC_KEY_TRANSPORT failed\n", stderr);
    return -1;
  }
  const bool has_ephemeral = kt->key_agreement_info->ephem_key != nullptr;
  MCC_KEY_TRANSPORT_free(kt);
  const MC_GOST2012_KEYPAIR *sender = nullptr;
  // With no ephemeral key in the input, the context's peer key must supply the sender's public
  // key.
  if (!has_ephemeral) {
    EVP_PKEY *peer = EVP_PKEY_CTX_get0_peerkey(ctx);
    if (peer == nullptr) {
      std::fputs("pkey_mcc_decrypt: NULL peer key\n", stderr);
      return -1;
    }
    if ((sender = RecordOf(peer)) == nullptr) {
      std::fputs("NULL send_gost_pu_key\n", stderr);
      return -1;
    }
  }
  MC_GOST2012_KEYPAIR *recipient = RecordOf(EVP_PKEY_CTX_get0_pkey(ctx));
  if (recipient == nullptr || !recipient->priv_key_present) {
    std::fputs("NULL recp_gost_pr_key\n", stderr);
    return -1;
  }
  // An ephemeral key must lie on the recipient's curve before any agreement is tried.
  if (has_ephemeral &&
      !gost_ephemeral_key_on_curve(static_cast<int>(recipient->param_nid), in, in_len)) {
    std::fputs("pkey_mcc_decrypt: the ephemeral key is not on the recipient's curve\n", stderr);
    return -1;
  }
  // The buffer must hold the 32-byte content key.
  if (*out_len < 32) return -1;
  if (!gost3410_kek_dec(recipient->priv_key, recipient->priv_key_len, sender, in, in_len, out,
                        out_len)) {
    std::fputs("gost3410_kek_dec failed\n", stderr);
    return -1;
  }
  return 1;
}

// Derive callback of the key method. It runs VKO of the own private key with the peer key and the
// context's UKM, without the KDF step, and answers a length query with 32.
int pkey_mcc_derive(EVP_PKEY_CTX *ctx, unsigned char *key, size_t *key_len) {
  MCC2012_ENGINE_CTX *settings = SettingsOf(ctx);
  if (settings == nullptr) {
    std::fputs("ENGINE_get_ex_data failed\n", stderr);
    return 0;
  }
  auto *data = static_cast<MCC_PKEY_DATA *>(EVP_PKEY_CTX_get_data(ctx));
  MC_GOST2012_KEYPAIR *own = RecordOf(EVP_PKEY_CTX_get0_pkey(ctx));
  MC_GOST2012_KEYPAIR *peer = RecordOf(EVP_PKEY_CTX_get0_peerkey(ctx));
  if (data == nullptr || own == nullptr || peer == nullptr || key_len == nullptr) return 0;
  if (data->ukm == nullptr) {
    std::fputs("pkey_mcc_derive: UKM not set\n", stderr);
    return 0;
  }
  // The UKM length follows the peer key: 64 / 8 = 8 and 128 / 8 = 16. This matches what
  // mcc_dh_gost3410_derive wants when the peer key is twice the own private key's length. Extra
  // bytes in data->ukm are ignored.
  const size_t ukm_len = peer->pub_key_len / 8;
  if (data->ukm_len < ukm_len) {
    std::fputs("pkey_mcc_derive: UKM too short\n", stderr);
    return 0;
  }
  bool zero = true;
  for (size_t i = 0; i < ukm_len; ++i) zero = zero && data->ukm[i] == 0;
  if (zero) {
    std::fputs("pkey_mcc_derive: Illegal zero UKM\n", stderr);
    return 0;
  }
  // The length query is answered only after the UKM checks have passed.
  if (key == nullptr) {
    *key_len = 32;
    return 1;
  }
  uint8_t curve[16];
  const size_t curve_len = gost_paramset_der(static_cast<int>(own->param_nid), curve);
  if (curve_len == 0) {
    std::fprintf(stderr, "make_kek: invalid param_nid %d\n", static_cast<int>(own->param_nid));
    return 0;
  }
  // The settings' cipher identifier is passed with length oid[1] + 2 (tag, length byte and
  // content). Because kdf is 0, no GOST 28147-89 KDF is applied and that identifier does not
  // change the result.
  if (!mcc_dh_gost3410_derive(key, key_len, static_cast<int>(own->pkey_nid), own->priv_key,
                              own->priv_key_len, curve, curve_len, settings->gost28147_oid,
                              settings->gost28147_oid[1] + 2u, 0, peer->pub_key, peer->pub_key_len,
                              data->ukm, ukm_len)) {
    std::fputs("mcc_dh_gost3410_derive failed\n", stderr);
    return 0;
  }
  return 1;
}

}  // extern "C"
