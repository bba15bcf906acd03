// GOST R 34.10 operations on key records, over the crypto core: signing, verification, public-key
// derivation, key generation and the private-key mask. Curves are found by the DER identifier of
// the key's parameter set; numbers travel as little-endian octet strings.
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include "base/secret.h"
#include "core/core.h"
#include "core/curve_traits.h"
#include "engines/gost/gost_keys.h"
#include "engines/gost/gost_keys_internal.h"

namespace {

// The core's types and functions of one curve size.
using Curve256 = vorn::core::CurveTraits<EccPar>;
using Curve512 = vorn::core::CurveTraits<DeccPar>;

// Resolves a DER parameter-set identifier to the core's curve parameters for curve type C. Any
// nonzero return code or a null result gives nullptr after a message tagged with the curve's bit
// size, so callers only need to test for nullptr.
template <class C>
const typename C::Par *find_curve(const uint8_t *der, size_t der_len) {
  const typename C::Par *par = nullptr;
  int32_t rc = C::find_par(der, static_cast<uint32_t>(der_len), &par);
  if (rc != 0 || par == nullptr) {
    std::fprintf(stderr, "GOSTR3410_2012_%d_FindParByDerOid failed, rc = 0x%x\n", C::kBits,
                 static_cast<unsigned>(rc));
    return nullptr;
  }
  return par;
}

// Returns 1 only when the loaded private scalar is nonzero and below the subgroup order q, that
// is, when it lies in [1, q-1]. An unknown curve or a failed load gives 0.
template <class C>
int private_in_range(const uint8_t *der, size_t der_len, const uint8_t *priv) {
  const typename C::Par *par = find_curve<C>(der, der_len);
  if (par == nullptr) return 0;
  vorn::Secret<MpNumber[C::kDigits]> d{};
  if (C::load_private(priv, d.v) != 0) return 0;
  return mpIsZero(d.v, C::kDigits) != 1 && mpCompare(d.v, par->q, C::kDigits) < 0;
}

// Chains the load, the public point generation and the unload on one return code. The first
// failing stage skips the rest, and a single message is printed whichever stage failed.
template <class C>
int public_from_private(const uint8_t *der, size_t der_len, const uint8_t *priv, uint8_t *pub) {
  const typename C::Par *par = find_curve<C>(der, der_len);
  if (par == nullptr) return 0;
  vorn::Secret<MpNumber[C::kDigits]> d{};
  typename C::Point q{};
  // The private scalar must be loaded before the public point can be computed from it.
  int32_t rc = C::load_private(priv, d.v);
  if (rc == 0) rc = C::generate_public(par, d.v, &q);
  if (rc == 0) rc = C::unload_public(&q, pub);
  if (rc != 0) {
    std::fprintf(stderr, "GOSTR3410_2012_%d_GeneratePublicKey failed, rc = 0x%x\n", C::kBits,
                 static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

// Little-endian octets to and from a core number.
template <uint32_t N>
void number_from_le(MpNumber *out, const uint8_t *in, size_t size) {
  // The scratch buffer holds 64 bytes, so size must not exceed 64, which is the largest curve's
  // byte length.
  uint8_t be[64];
  // Reverses the byte order. For size 32, in[0] (the least significant byte) lands in be[31], the
  // last byte of the big-endian form the core reads.
  for (size_t i = 0; i < size; ++i) be[i] = in[size - 1 - i];
  mpConvFromOctets(out, N, be, static_cast<uint32_t>(size));
  // The buffer may hold private-key bytes, so it is wiped before it goes out of scope.
  OPENSSL_cleanse(be, sizeof be);
}

template <uint32_t N>
void number_to_le(const MpNumber *in, uint8_t *out, size_t size) {
  // Same 64-byte limit on size as in number_from_le.
  uint8_t be[64];
  mpConvToOctets(in, N, be, static_cast<uint32_t>(size));
  // Reverses the core's big-endian output back into little-endian order.
  for (size_t i = 0; i < size; ++i) out[i] = be[size - 1 - i];
  OPENSSL_cleanse(be, sizeof be);
}

// Recovers the private key as d = a·m mod q, which undoes mask. Example with q = 7, a = 5, m = 2:
// 5·2 = 10, and 10 mod 7 = 3, so d = 3.
template <class C>
int unmask(const uint8_t *der, size_t der_len, const uint8_t *a, const uint8_t *m, uint8_t *priv) {
  const typename C::Par *par = find_curve<C>(der, der_len);
  if (par == nullptr) return 0;
  vorn::Secret<MpNumber[C::kDigits]> na{}, nm{}, d{};
  number_from_le<C::kDigits>(na.v, a, C::kBytes);
  number_from_le<C::kDigits>(nm.v, m, C::kBytes);
  // The reduction is modulo the subgroup order q, so the recovered key stays below q.
  if (mpModMult(d.v, na.v, nm.v, par->q, C::kDigits) != 0) {
    std::fprintf(stderr, "mpModMult failed\n");
    return 0;
  }
  number_to_le<C::kDigits>(d.v, priv, C::kBytes);
  return 1;
}

// Splits the private key d into a pair (a, m) with a = d·m⁻¹ mod q, so a·m ≡ d. Example with q =
// 7, d = 3, m = 2: m⁻¹ = 4 and a = 12 mod 7 = 5. The pair can be stored in place of d.
template <class C>
int mask(const uint8_t *der, size_t der_len, const uint8_t *priv, uint8_t *a_then_m) {
  const typename C::Par *par = find_curve<C>(der, der_len);
  if (par == nullptr) return 0;
  vorn::Secret<MpNumber[C::kDigits]> d{}, m{}, inv{}, a{};
  vorn::Secret<uint8_t[64]> mbytes{};
  // m: a random number in [1, q-1].
  for (int attempt = 0;; ++attempt) {
    // Allows at most 16 draws. The count is checked before each draw, so the 17th attempt returns
    // 0 without drawing. A failing rnd_bytes also returns 0 at once.
    if (attempt == 16 || rnd_bytes(mbytes.v, C::kBytes) != 0) return 0;
    number_from_le<C::kDigits>(m.v, mbytes.v, C::kBytes);
    // Rejects zero and values ≥ q. A zero or non-reduced m would have no usable inverse mod q.
    if (mpIsZero(m.v, C::kDigits) != 1 && mpCompare(m.v, par->q, C::kDigits) < 0) break;
  }
  number_from_le<C::kDigits>(d.v, priv, C::kBytes);
  // A zero inverse is treated as failure even when the call itself reports success.
  if (mpModInv(inv.v, m.v, par->q, C::kDigits) != 0 || mpIsZero(inv.v, C::kDigits) == 1) {
    std::fprintf(stderr, "priv_encode_gost2012: mpModInv failed\n");
    return 0;
  }
  if (mpModMult(a.v, d.v, inv.v, par->q, C::kDigits) != 0) {
    std::fprintf(stderr, "priv_encode_gost2012: mpModMult failed\n");
    return 0;
  }
  // The output is a followed by m, each kBytes long and little-endian, so a_then_m must hold
  // 2·kBytes bytes.
  number_to_le<C::kDigits>(a.v, a_then_m, C::kBytes);
  number_to_le<C::kDigits>(m.v, a_then_m + C::kBytes, C::kBytes);
  return 1;
}

// Produces a signature for the digest with the record's private key. rnd_bytes is passed to the
// core as its source of per-signature randomness.
template <class C>
int do_sign(const uint8_t *der, size_t der_len, const uint8_t *digest, const uint8_t *priv,
            uint8_t *signature) {
  const typename C::Par *par = find_curve<C>(der, der_len);
  if (par == nullptr) return 0;
  vorn::Secret<MpNumber[C::kDigits]> d{};
  MpNumber e[C::kDigits] = {};
  typename C::Point sig{};
  int32_t rc = C::load_private(priv, d.v);
  // The digest is loaded only after the private key loads successfully. Each later stage runs only
  // while rc is still 0.
  if (rc == 0) rc = C::load_digest(digest, e);
  if (rc == 0) {
    rc = C::sign(par, e, rnd_bytes, d.v, &sig);
    if (rc != 0)
      std::fprintf(stderr, "GOSTR3410_2012_%d_Sign failed, rc = 0x%x\n", C::kBits,
                   static_cast<unsigned>(rc));
  }
  // The signature bytes are written only when signing succeeded. A failure leaves the output
  // buffer untouched.
  if (rc == 0) rc = C::unload_signature(&sig, signature);
  return rc == 0;
}

// Returns 1 only when every load succeeds, the public point passes the curve check and the core's
// verify returns 0.
template <class C>
int do_verify(const uint8_t *der, size_t der_len, const uint8_t *digest, const uint8_t *pub,
              const uint8_t *signature) {
  const typename C::Par *par = find_curve<C>(der, der_len);
  if (par == nullptr) return 0;
  typename C::Point q{}, sig{};
  MpNumber e[C::kDigits] = {};
  if (C::load_public(pub, &q) != 0) return 0;
  // Rejects a public point that fails the core's curve check before any signature arithmetic is
  // done.
  if (C::check_public(par, &q) != 0) {
    std::fprintf(stderr, "gost3410_verify: public key is not on the curve\n");
    return 0;
  }
  if (C::load_signature(signature, &sig) != 0 || C::load_digest(digest, e) != 0) return 0;
  return C::verify(par, e, &q, &sig) == 0;
}

// Draws a key pair with rnd_bytes. The private scalar is written out before the public point is
// unloaded, so priv is already filled even when the unload then fails.
template <class C>
int keygen(const uint8_t *der, size_t der_len, uint8_t *priv, uint8_t *pub) {
  const typename C::Par *par = find_curve<C>(der, der_len);
  if (par == nullptr) return 0;
  vorn::Secret<MpNumber[C::kDigits]> d{};
  typename C::Point q{};
  int32_t rc = C::generate_key_pair(par, rnd_bytes, d.v, &q);
  if (rc != 0) {
    std::fprintf(stderr, "GOSTR3410_2012_%d_GenerateKeyPair failed, rc = 0x%x\n", C::kBits,
                 static_cast<unsigned>(rc));
    return 0;
  }
  number_to_le<C::kDigits>(d.v, priv, C::kBytes);
  return C::unload_public(&q, pub) == 0;
}

// Whether two DER identifiers name sets of one curve of the size: the same field, coefficients,
// subgroup order and base point, whichever identifiers the sets carry. No message: an identifier of
// the other size, or none at all, is no match.
template <class C>
bool same_curve(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
  // Both identifiers must resolve for this curve size. An identifier of the other size fails
  // find_par here and yields false.
  const typename C::Par *x = nullptr, *y = nullptr;
  if (C::find_par(a, static_cast<uint32_t>(a_len), &x) != 0 ||
      C::find_par(b, static_cast<uint32_t>(b_len), &y) != 0 || x == nullptr || y == nullptr)
    return false;
  constexpr uint32_t n = C::kDigits;
  // Identical parameter pointers match at once. Otherwise the field prime p, the coefficients a
  // and b, the order q and the base point coordinates x and y must all be equal.
  return x == y || (mpCompare(x->p, y->p, n) == 0 && mpCompare(x->a, y->a, n) == 0 &&
                    mpCompare(x->b, y->b, n) == 0 && mpCompare(x->q, y->q, n) == 0 &&
                    mpCompare(x->x, y->x, n) == 0 && mpCompare(x->y, y->y, n) == 0);
}

// The parameter set's DER identifier of a record, or 0 with a message.
size_t record_der(const MC_GOST2012_KEYPAIR *record, uint8_t der[16], const char *fn) {
  // der must hold 16 bytes. A zero length means the nid has no known parameter set.
  size_t len = gost_paramset_der(static_cast<int>(record->param_nid), der);
  if (len == 0) std::fprintf(stderr, "%s: unsupported param_nid %d\n", fn, record->param_nid);
  return len;
}

}  // namespace

namespace gostkeys {

// A size of 32 selects the 256-bit curve and 64 the 512-bit curve. Any other size gives 0 through
// the short-circuit of size == 64 &&, without touching the inputs.
int curve_private_in_range(const uint8_t *der, size_t der_len, size_t size, const uint8_t *priv) {
  return size == 32 ? private_in_range<Curve256>(der, der_len, priv)
                    : size == 64 && private_in_range<Curve512>(der, der_len, priv);
}

int curve_public_from_private(const uint8_t *der, size_t der_len, size_t size, const uint8_t *priv,
                              uint8_t *pub) {
  return size == 32 ? public_from_private<Curve256>(der, der_len, priv, pub)
                    : size == 64 && public_from_private<Curve512>(der, der_len, priv, pub);
}

int curve_unmask(const uint8_t *der, size_t der_len, size_t size, const uint8_t *a,
                 const uint8_t *m, uint8_t *priv) {
  return size == 32 ? unmask<Curve256>(der, der_len, a, m, priv)
                    : size == 64 && unmask<Curve512>(der, der_len, a, m, priv);
}

int curve_mask(const uint8_t *der, size_t der_len, size_t size, const uint8_t *priv,
               uint8_t *a_then_m) {
  return size == 32 ? mask<Curve256>(der, der_len, priv, a_then_m)
                    : size == 64 && mask<Curve512>(der, der_len, priv, a_then_m);
}

}  // namespace gostkeys

// Returns 1 when param_nid's own identifier and der name the same curve at either size.
// Identifiers longer than 16 bytes, empty ones, and unknown nids return 0.
extern "C" int gost_paramset_is_curve_of(int param_nid, const uint8_t *der, size_t der_len) {
  uint8_t own[16];
  const size_t own_len = gost_paramset_der(param_nid, own);
  if (own_len == 0 || der == nullptr || der_len == 0 || der_len > 16) return 0;
  return same_curve<Curve256>(own, own_len, der, der_len) ||
         same_curve<Curve512>(own, own_len, der, der_len);
}

// Signs with a record's private key. The record must have a key present, and the digest length
// must equal the key length.
extern "C" int mcc_gost2012_do_sign(const uint8_t *digest, size_t digest_len, uint8_t *signature,
                                    const MC_GOST2012_KEYPAIR *record) {
  if (digest == nullptr || signature == nullptr || record == nullptr || !record->priv_key_present)
    return 0;
  const size_t size = record->priv_key_len;
  // A 32-byte key needs a 32-byte digest and a 64-byte key needs a 64-byte digest. Any other
  // combination returns 0 silently.
  if ((size != 32 && size != 64) || digest_len != size) return 0;
  uint8_t der[16];
  size_t der_len = record_der(record, der, "mcc_gost2012_do_sign");
  if (der_len == 0) return 0;
  int ok = size == 32 ? do_sign<Curve256>(der, der_len, digest, record->priv_key, signature)
                      : do_sign<Curve512>(der, der_len, digest, record->priv_key, signature);
  if (!ok) std::fprintf(stderr, "mcc_gost2012_do_sign: gost3410_sign failed\n");
  return ok;
}

// The curve size comes from the public key length: 64 bytes (two 32-byte coordinates) selects
// 256-bit and 128 selects 512-bit. Only the pointers are checked here; der_len is passed through
// to the lookup unchanged.
extern "C" int gost3410_verify(const uint8_t *signature, const uint8_t *digest, const uint8_t *der,
                               size_t der_len, const uint8_t *pub, size_t pub_len) {
  if (signature == nullptr || digest == nullptr || der == nullptr || pub == nullptr) return 0;
  if (pub_len == 64) return do_verify<Curve256>(der, der_len, digest, pub, signature);
  if (pub_len == 128) return do_verify<Curve512>(der, der_len, digest, pub, signature);
  std::fprintf(stderr, "gost3410_verify: Unsupported public key length %zu\n", pub_len);
  return 0;
}

extern "C" int mcc_gost2012_do_verify(const uint8_t *digest, size_t digest_len,
                                      const uint8_t *signature, const MC_GOST2012_KEYPAIR *record) {
  if (digest == nullptr || signature == nullptr || record == nullptr) return 0;
  // The digest must be half the public key length: 32 bytes for a 64-byte key and 64 bytes for a
  // 128-byte key.
  if ((record->pub_key_len != 64 && record->pub_key_len != 128) ||
      digest_len != record->pub_key_len / 2)
    return 0;
  uint8_t der[16];
  size_t der_len = record_der(record, der, "mcc_gost2012_do_verify");
  if (der_len == 0) return 0;
  if (!gost3410_verify(signature, digest, der, der_len, record->pub_key, record->pub_key_len)) {
    std::fprintf(stderr, "gost3410_verify failed\n");
    return 0;
  }
  return 1;
}

// Computes the record's public key from its private key and sets pub_key_len only on success.
extern "C" int mcc_gost2012_compute_public_wrapper(ENGINE *, MC_GOST2012_KEYPAIR *record) {
  if (record == nullptr || !record->priv_key_present) return 0;
  const size_t size = record->priv_key_len;
  if (size != 32 && size != 64) {
    std::fprintf(stderr, "Unsupported private key length %zu\n", size);
    return 0;
  }
  // An unknown parameter set is an error: the key is never moved onto another curve.
  uint8_t der[16];
  size_t der_len = record_der(record, der, "mcc_gost2012_compute_public_wrapper");
  if (der_len == 0 ||
      !gostkeys::curve_public_from_private(der, der_len, size, record->priv_key, record->pub_key)) {
    std::fprintf(stderr, "gost3410_public_key_derive failed\n");
    return 0;
  }
  // The public key holds two coordinates, each as long as the private key. A 32-byte private key
  // therefore gives a 64-byte public key.
  record->pub_key_len = static_cast<uint32_t>(2 * size);
  return 1;
}

// Generates a fresh key pair into the record. The key kind chosen by pkey_nid fixes the size, and
// the parameter set must be of that same size.
extern "C" int mcc_gost2012_keygen_wrapper(ENGINE *, MC_GOST2012_KEYPAIR *record) {
  if (record == nullptr) return 0;
  gostkeys::KeyKind kind = gostkeys::key_kind(static_cast<int>(record->pkey_nid));
  if (kind == gostkeys::KeyKind::kNone) {
    std::fprintf(stderr, "mcc_gost2012_keygen_wrapper: unsupported pkey_nid %d\n",
                 record->pkey_nid);
    return 0;
  }
  uint8_t der[16];
  size_t der_len = gost_paramset_der(static_cast<int>(record->param_nid), der);
  bool wide = kind == gostkeys::KeyKind::k2012_512;
  // A 512-bit key kind with a 256-bit parameter set, or the reverse, is rejected before any key
  // generation.
  if (der_len == 0 || (wide ? !gost_paramset_is_512(static_cast<int>(record->param_nid))
                            : !gost_paramset_is_256(static_cast<int>(record->param_nid)))) {
    std::fprintf(stderr, "mcc_gost2012_keygen_wrapper: OBJ_nid2obj can't understand param_nid %d\n",
                 record->param_nid);
    return 0;
  }
  int ok = wide ? keygen<Curve512>(der, der_len, record->priv_key, record->pub_key)
                : keygen<Curve256>(der, der_len, record->priv_key, record->pub_key);
  // Both lengths are set whether or not generation succeeded. On failure, priv_key_present is
  // cleared below.
  record->priv_key_len = wide ? 64 : 32;
  record->pub_key_len = wide ? 128 : 64;
  // The key identifier is derived from the public key, so it is computed only after a successful
  // keygen.
  if (ok) ok = pkcs11_id_gen(record->pub_key, record->pub_key_len, record->key_id);
  if (!ok) {
    // On any failure, the private key buffer is wiped and the record is marked as having no
    // private key.
    OPENSSL_cleanse(record->priv_key, sizeof record->priv_key);
    record->priv_key_present = 0;
    return 0;
  }
  record->priv_key_present = 1;
  return 1;
}

// Allocates a record, sets both nids and fills it through the keygen wrapper with no engine. On
// success the caller owns the returned record; on failure the record is freed and nullptr is
// returned.
extern "C" MC_GOST2012_KEYPAIR *GOST3410_generate_key(int pkey_nid, int param_nid) {
  MC_GOST2012_KEYPAIR *record = MC_GOST2012_KEYPAIR_new();
  if (record == nullptr) {
    std::fprintf(stderr, "GOST3410_generate_key: OPENSSL_malloc failed\n");
    return nullptr;
  }
  record->pkey_nid = static_cast<uint32_t>(pkey_nid);
  record->param_nid = static_cast<uint32_t>(param_nid);
  if (mcc_gost2012_keygen_wrapper(nullptr, record) != 1) {
    std::fprintf(stderr, "GOST3410_generate_key: mcc_gost2012_keygen_wrapper failed\n");
    MC_GOST2012_KEYPAIR_free(record);
    return nullptr;
  }
  return record;
}
