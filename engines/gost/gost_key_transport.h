// Key transport and key agreement of the "gost" engine: the GostR3410-KeyTransport structure of
// RFC 4490 (the content key encrypted with GOST 28147-89 under a key agreed by VKO with an
// ephemeral key, and its 4-byte MAC), its ASN.1 types, and the encrypt, decrypt and derive
// operations of the GOST R 34.10 key methods.
#ifndef VORN_ENGINES_GOST_GOST_KEY_TRANSPORT_H
#define VORN_ENGINES_GOST_GOST_KEY_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "engines/gost/gost_keys.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Gost28147-89-EncryptedKey: the 32-byte encrypted key and its 4-byte MAC.
typedef struct MCC_KEY_INFO {
  ASN1_OCTET_STRING *encrypted_key;
  ASN1_OCTET_STRING *imit;
} MCC_KEY_INFO;

// GostR3410-TransportParameters: the GOST 28147-89 parameter set, the sender's ephemeral public
// key and the UKM.
typedef struct MCC_KEY_AGREEMENT_INFO {
  ASN1_OBJECT *cipher;
  X509_PUBKEY *ephem_key;  // optional
  ASN1_OCTET_STRING *eph_iv;
} MCC_KEY_AGREEMENT_INFO;

// GostR3410-KeyTransport.
typedef struct MCC_KEY_TRANSPORT {
  MCC_KEY_INFO *key_info;
  MCC_KEY_AGREEMENT_INFO *key_agreement_info;  // [0] IMPLICIT, required
} MCC_KEY_TRANSPORT;

// GOST R 34.10 public-key parameters.
typedef struct MCC_GOST2012_KEY_PARAMS {
  ASN1_OBJECT *key_params;
  ASN1_OBJECT *hash_params;    // optional
  ASN1_OBJECT *cipher_params;  // optional
} MCC_GOST2012_KEY_PARAMS;

// The TLS GOST client key exchange body.
typedef struct MCC_CLIENT_KEY_EXCHANGE_PARAMS {
  MCC_KEY_TRANSPORT *gkt;
} MCC_CLIENT_KEY_EXCHANGE_PARAMS;

// The toolkit's decode, encode, new, free and item functions of each type, exported.
#pragma GCC visibility push(default)
DECLARE_ASN1_FUNCTIONS(MCC_KEY_INFO)
DECLARE_ASN1_FUNCTIONS(MCC_KEY_AGREEMENT_INFO)
DECLARE_ASN1_FUNCTIONS(MCC_KEY_TRANSPORT)
DECLARE_ASN1_FUNCTIONS(MCC_GOST2012_KEY_PARAMS)
DECLARE_ASN1_FUNCTIONS(MCC_CLIENT_KEY_EXCHANGE_PARAMS)
#pragma GCC visibility pop

// Wraps the 32-byte content key |key| for the recipient record |recipient| with a fresh
// ephemeral key: |sender|, when given, must be of the recipient's key type and takes no further
// part. |cipher_der| names the GOST 28147-89 parameter set, |ukm| (8 or 16 bytes) the UKM. With
// |out| null only *out_len is set (after the key agreement). 1, or 0 with a line on stderr.
VORN_EXPORT int gost3410_kek_enc(const MC_GOST2012_KEYPAIR *recipient,
                                 const MC_GOST2012_KEYPAIR *sender, const uint8_t *cipher_der,
                                 size_t cipher_der_len, const uint8_t *ukm, size_t ukm_len,
                                 const uint8_t *key, size_t key_len, uint8_t *out, size_t *out_len);

// Unwraps a key transport with the recipient's private key (little-endian, 32 or 64 bytes).
// The sender's key is |sender| when given (it must then match a key carried in the input),
// else the ephemeral key in the input. The key-encryption key is tried first from
// KDF_GOSTR3411_2012_256, then from the CryptoPro diversification; the content key is returned
// only when its MAC matches. With |out| null only *out_len (32) is set. 1, or 0.
VORN_EXPORT int gost3410_kek_dec(const uint8_t *priv, size_t priv_len,
                                 const MC_GOST2012_KEYPAIR *sender, const uint8_t *in,
                                 size_t in_len, uint8_t *out, size_t *out_len);

// The raw VKO agreement of a private key with a peer public key (both little-endian), optionally
// diversified with the CryptoPro KDF under the S-box of |cipher_der| (|kdf| 1). The UKM must be 8
// bytes (16 for 64-byte private keys) and not all zero. Writes 32 bytes when |out| is given and
// sets *out_len to 32. 1, or 0.
VORN_EXPORT int mcc_dh_gost3410_derive(uint8_t *out, size_t *out_len, int key_nid,
                                       const uint8_t *priv, size_t priv_len,
                                       const uint8_t *curve_der, size_t curve_der_len,
                                       const uint8_t *cipher_der, size_t cipher_der_len, int kdf,
                                       const uint8_t *peer_pub, size_t peer_pub_len,
                                       const uint8_t *ukm, size_t ukm_len);

// 1 when the DER key transport |in| carries an ephemeral key whose parameters name the curve of
// the set |param_nid|, by any of the curve's identifiers; 0 otherwise, and for an input that does
// not decode. The key of that set agrees with no ephemeral key of another curve.
int gost_ephemeral_key_on_curve(int param_nid, const uint8_t *in, size_t in_len);

// 1 when |pub| (X || Y, each little-endian; 64 or 128 bytes) is a public key of the curve set
// |param_nid| that may meet a private key: both coordinates below p, on the curve and, on the
// curves with cofactor 4, of order q. 0 otherwise, and for an unknown set.
int gost_public_key_valid(int param_nid, const uint8_t *pub, size_t pub_len);

// The key method's encrypt, decrypt and derive (EVP_PKEY_encrypt / decrypt / derive).
VORN_EXPORT int pkey_mcc_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len,
                                 const unsigned char *key, size_t key_len);
VORN_EXPORT int pkey_mcc_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *out_len,
                                 const unsigned char *in, size_t in_len);
VORN_EXPORT int pkey_mcc_derive(EVP_PKEY_CTX *ctx, unsigned char *key, size_t *key_len);

#ifdef __cplusplus
}

VORN_DEFINE_DELETER(MCC_KEY_TRANSPORT, MCC_KEY_TRANSPORT_free)
#endif

#endif  // VORN_ENGINES_GOST_GOST_KEY_TRANSPORT_H
