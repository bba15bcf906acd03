// The "gost" engine's own BER codec of GOST key structures: key-transport blobs, GOST private keys
// and password-protected private-key bags, built from already encoded parts (object identifiers
// are passed whole: 06, length, content) and read into pointers into the input.
//
// Writers take (size_only, out, out_len, parts...). With size_only non-zero they only store the
// total length in *out_len; otherwise they store a malloc'ed encoding in *out (released by the
// caller with free) and its length. They return 1, or 0 with *out untouched. Lengths take one to
// four octets (up to 16777215); anything longer is refused.
//
// Readers take the input and its length and never look past that length: every element, and
// every length it states, must lie inside its enclosing element. Object identifiers must use the
// short length form. They return 1, or 0 for a null input, another tag, another length form or a
// length that overruns its buffer. Failures write one line to stderr naming the element.
#ifndef VORN_ENGINES_GOST_GOST_BER_H
#define VORN_ENGINES_GOST_GOST_BER_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Number of length octets of |length| in *count; 1, or 0 above 16777215.
VORN_EXPORT int len_of_len(uint32_t length, uint32_t *count);

// Primitive writers: tag (02, 04, 30, A0), length, content as given.
VORN_EXPORT int ber_encode_INTEGER(int size_only, uint8_t **out, uint32_t *out_len,
                                   const uint8_t *content, uint32_t content_len);
VORN_EXPORT int ber_encode_OCTET_STRING(int size_only, uint8_t **out, uint32_t *out_len,
                                        const uint8_t *content, uint32_t content_len);
VORN_EXPORT int ber_encode_SEQUENCE(int size_only, uint8_t **out, uint32_t *out_len,
                                    const uint8_t *content, uint32_t content_len);
VORN_EXPORT int ber_encode_CONTEXT_SPECIFIC(int size_only, uint8_t **out, uint32_t *out_len,
                                            const uint8_t *content, uint32_t content_len);
// Tag 03, length of content + 1, the unused-bits octet, the content.
VORN_EXPORT int ber_encode_BIT_STRING(int size_only, uint8_t **out, uint32_t *out_len,
                                      uint8_t unused_bits, const uint8_t *content,
                                      uint32_t content_len);

// Primitive readers over the element at |in| (at most |in_len| octets): its content, the content
// length and the length of the whole element. The BIT STRING reader skips the unused-bits octet.
VORN_EXPORT int ber_decode_INTEGER(const uint8_t *in, uint32_t in_len, const uint8_t **content,
                                   uint32_t *content_len, uint32_t *total_len);
VORN_EXPORT int ber_decode_OCTET_STRING(const uint8_t *in, uint32_t in_len, const uint8_t **content,
                                        uint32_t *content_len, uint32_t *total_len);
VORN_EXPORT int ber_decode_SEQUENCE(const uint8_t *in, uint32_t in_len, const uint8_t **content,
                                    uint32_t *content_len, uint32_t *total_len);
VORN_EXPORT int ber_decode_CONTEXT_SPECIFIC(const uint8_t *in, uint32_t in_len,
                                            const uint8_t **content, uint32_t *content_len,
                                            uint32_t *total_len);
VORN_EXPORT int ber_decode_BIT_STRING(const uint8_t *in, uint32_t in_len, const uint8_t **content,
                                      uint32_t *content_len, uint32_t *total_len);

// SEQUENCE { OCTET STRING encrypted key, OCTET STRING MAC }.
VORN_EXPORT int ber_encode_Gost28147_89_EncryptedKey(int size_only, uint8_t **out,
                                                     uint32_t *out_len, const uint8_t *enc_key,
                                                     uint32_t enc_key_len, const uint8_t *mac,
                                                     uint32_t mac_len);
// [0] { SEQUENCE { key-algorithm OID, SEQUENCE { curve OID, digest OID } },
//       BIT STRING { OCTET STRING public key } }.
VORN_EXPORT int ber_encode_PublicKeyInfo(int size_only, uint8_t **out, uint32_t *out_len,
                                         const uint8_t *alg_oid, uint32_t alg_oid_len,
                                         const uint8_t *curve_oid, uint32_t curve_oid_len,
                                         const uint8_t *digest_oid, uint32_t digest_oid_len,
                                         const uint8_t *pub, uint32_t pub_len);
// [0] { cipher-set OID, public-key info (left out when its length is 0), OCTET STRING UKM }.
VORN_EXPORT int ber_encode_GostR3410_TransportParameters(
    int size_only, uint8_t **out, uint32_t *out_len, const uint8_t *cipher_oid,
    uint32_t cipher_oid_len, const uint8_t *pub_info, uint32_t pub_info_len, const uint8_t *ukm,
    uint32_t ukm_len);
// SEQUENCE { encoded encrypted key, encoded transport parameters }.
VORN_EXPORT int ber_encode_GostR3410_KeyTransport(int size_only, uint8_t **out, uint32_t *out_len,
                                                  const uint8_t *enc_key, uint32_t enc_key_len,
                                                  const uint8_t *params, uint32_t params_len);
// PrivateKeyInfo: SEQUENCE { INTEGER 0, SEQUENCE { key-algorithm OID, SEQUENCE { curve OID,
// digest OID or NULL when none } }, OCTET STRING { OCTET STRING private key } }.
VORN_EXPORT int ber_encode_GOST3410PrivateKey(int size_only, uint8_t **out, uint32_t *out_len,
                                              const uint8_t *alg_oid, uint32_t alg_oid_len,
                                              const uint8_t *curve_oid, uint32_t curve_oid_len,
                                              const uint8_t *digest_oid, uint32_t digest_oid_len,
                                              const uint8_t *priv, uint32_t priv_len);
// EncryptedPrivateKeyInfo with PBES2 and PBKDF2: SEQUENCE { SEQUENCE { OID PBES2, SEQUENCE {
// SEQUENCE { OID PBKDF2, SEQUENCE { OCTET STRING salt, INTEGER iterations, SEQUENCE { PRF OID,
// PRF parameters } } }, SEQUENCE { cipher OID, SEQUENCE { OCTET STRING IV, parameter-set OID } } }
// }, OCTET STRING encrypted data }.
VORN_EXPORT int ber_encode_PKCS8_PrivateKeyBag(
    int size_only, uint8_t **out, uint32_t *out_len, const uint8_t *salt, uint32_t salt_len,
    const uint8_t *iterations, uint32_t iterations_len, const uint8_t *prf_oid,
    uint32_t prf_oid_len, const uint8_t *prf_params, uint32_t prf_params_len,
    const uint8_t *cipher_oid, uint32_t cipher_oid_len, const uint8_t *iv, uint32_t iv_len,
    const uint8_t *cipher_params_oid, uint32_t cipher_params_oid_len, const uint8_t *enc,
    uint32_t enc_len);

// Reads a GostR3410-KeyTransport. Object identifiers come back whole; the public-key outputs
// (algorithm, curve, digest, key) stay empty when the transport carries no ephemeral key, and the
// digest output when the key's parameters name only a curve.
VORN_EXPORT int ber_decode_GostR3410_KeyTransport(
    const uint8_t *in, uint32_t in_len, const uint8_t **enc_key, uint32_t *enc_key_len,
    const uint8_t **mac, uint32_t *mac_len, const uint8_t **cipher_oid, uint32_t *cipher_oid_len,
    const uint8_t **alg_oid, uint32_t *alg_oid_len, const uint8_t **curve_oid,
    uint32_t *curve_oid_len, const uint8_t **digest_oid, uint32_t *digest_oid_len,
    const uint8_t **pub, uint32_t *pub_len, const uint8_t **ukm, uint32_t *ukm_len);

// Reads a PrivateKeyInfo of a GOST key: the key-algorithm OID, the parameter content (starting
// with the curve OID, whose length is given), the following digest element and the private key.
// An INTEGER private key (big-endian, at most 65 octets) comes back little-endian and zero-extended
// to 32 or 64 octets; an OCTET STRING (at most 64 octets) as it is. |priv| must hold 64 octets;
// with |priv| null only *priv_len is set.
VORN_EXPORT int ber_decode_GOST3410PrivateKey(const uint8_t *in, uint32_t in_len,
                                              const uint8_t **alg_oid, uint32_t *alg_oid_len,
                                              const uint8_t **params, uint32_t *curve_oid_len,
                                              const uint8_t **digest_oid, uint32_t *digest_oid_len,
                                              uint8_t *priv, uint32_t *priv_len);

// Reads the EncryptedPrivateKeyInfo written by ber_encode_PKCS8_PrivateKeyBag. The iteration
// count comes back as the INTEGER's content octets; the PRF parameters must be a NULL or an OID.
VORN_EXPORT int ber_decode_PKCS8_PrivateKeyBag(
    const uint8_t *in, uint32_t in_len, const uint8_t **salt, uint32_t *salt_len,
    const uint8_t **iterations, uint32_t *iterations_len, const uint8_t **prf_oid,
    uint32_t *prf_oid_len, const uint8_t **prf_params, uint32_t *prf_params_len,
    const uint8_t **cipher_oid, uint32_t *cipher_oid_len, const uint8_t **cipher_params_oid,
    uint32_t *cipher_params_oid_len, const uint8_t **iv, uint32_t *iv_len, const uint8_t **enc,
    uint32_t *enc_len);

#ifdef __cplusplus
}
#endif

#endif  // VORN_ENGINES_GOST_GOST_BER_H
