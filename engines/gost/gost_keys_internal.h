// Helpers shared by the GOST key files of the engine.
#ifndef VORN_ENGINES_GOST_GOST_KEYS_INTERNAL_H
#define VORN_ENGINES_GOST_GOST_KEYS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include <openssl/err.h>

#include "engines/gost/gost_keys.h"

namespace gostkeys {

enum class KeyKind { kNone, k2001, k2012_256, k2012_512 };

// The kind of a key-type number (signature types only; fold agreement types first).
KeyKind key_kind(int nid);
// Agreement types map onto the signature type of the same size; other numbers stay.
int fold_agreement_nid(int nid);
// A GOST R 34.10 key type or one of its agreement types.
bool is_gost3410_type(int nid);
// The digest that goes with a key type: GOST R 34.11-94 for 2001 keys, else GOST R 34.11-2012.
int digest_nid_for_key(int key_nid);
bool paramset_writes_digest(int param_nid);
bool paramset_maskable(int param_nid);

inline size_t priv_len_of(KeyKind kind) { return kind == KeyKind::k2012_512 ? 64 : 32; }

// Curve operations over the core, by parameter-set DER identifier. Sizes are the private-key
// length (32 or 64); numbers are little-endian. Each returns 1 on success, 0 on failure.
// priv_in_range: 0 < d < q.
int curve_private_in_range(const uint8_t *der, size_t der_len, size_t size, const uint8_t *priv);
// pub = d * G (2 * size bytes).
int curve_public_from_private(const uint8_t *der, size_t der_len, size_t size, const uint8_t *priv,
                              uint8_t *pub);
// d = a * m mod q.
int curve_unmask(const uint8_t *der, size_t der_len, size_t size, const uint8_t *a,
                 const uint8_t *m, uint8_t *priv);
// a = d * m^-1 mod q with a fresh random m; writes a then m.
int curve_mask(const uint8_t *der, size_t der_len, size_t size, const uint8_t *priv,
               uint8_t *a_then_m);

}  // namespace gostkeys

#endif  // VORN_ENGINES_GOST_GOST_KEYS_INTERNAL_H
