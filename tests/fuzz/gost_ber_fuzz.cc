// The "gost" engine's BER codec of GOST key structures and its key-transport decoders: every
// reader of gost_ber.h (whose outputs must lie inside the input), the toolkit ASN.1 decoders of
// the key-transport types (whose re-encoding must be stable), and EVP_PKEY_decrypt through the
// engine with a GOST private key. Input: one option byte, then the structure. Option bits 0-1 pick
// the decrypting key (0 gost256, 1 gost512, 2 gost2001, 3 none).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>

#include "engines/gost/gost_ber.h"
#include "engines/gost/gost_key_transport.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Filled in LLVMFuzzerInitialize in the order of option bits 0-2; value 3 means no key, so only
// three slots.
EVP_PKEY *g_keys[3];

// Bounds of the current input after its option byte, set before the readers run so inside() can
// check against them.
const uint8_t *g_begin;
const uint8_t *g_end;

// An output pointer and length of a reader lie inside the input.
void inside(const uint8_t *p, uint32_t n, const char *what) {
  // A zero length is accepted with any pointer, so a reader may leave absent fields null.
  if (n == 0) return;
  // The && keeps g_end - p from being taken when p lies outside; with a 10-byte input, p at offset
  // 8 passes with n 2 and fails with n 3.
  vorn_fuzz::check(
      p != nullptr && p >= g_begin && p <= g_end && n <= static_cast<size_t>(g_end - p), what);
}

void primitives(const uint8_t *in, uint32_t len) {
  using Reader = int (*)(const uint8_t *, uint32_t, const uint8_t **, uint32_t *, uint32_t *);
  // All five readers share one shape: input, its length, then content pointer, content length and
  // total element length out; 1 means success.
  const Reader readers[] = {ber_decode_INTEGER, ber_decode_OCTET_STRING, ber_decode_SEQUENCE,
                            ber_decode_CONTEXT_SPECIFIC, ber_decode_BIT_STRING};
  for (Reader read : readers) {
    const uint8_t *content = nullptr;
    uint32_t content_len = 0, total = 0;
    if (read(in, len, &content, &content_len, &total) != 1) continue;
    // total counts the tag and length bytes too and must still fit in the input.
    vorn_fuzz::check(total <= len, "element longer than its input");
    inside(content, content_len, "primitive content outside the input");
  }
}

void structures(const uint8_t *in, uint32_t len) {
  {
    // Zeroed so fields the reader leaves unset have length 0 and are skipped by inside().
    const uint8_t *p[8] = {};
    uint32_t n[8] = {};
    if (ber_decode_GostR3410_KeyTransport(in, len, &p[0], &n[0], &p[1], &n[1], &p[2], &n[2], &p[3],
                                          &n[3], &p[4], &n[4], &p[5], &n[5], &p[6], &n[6], &p[7],
                                          &n[7]) == 1)
      for (int i = 0; i < 8; ++i) inside(p[i], n[i], "key-transport field outside the input");
  }
  {
    const uint8_t *alg = nullptr, *params = nullptr, *digest = nullptr;
    uint32_t alg_len = 0, curve_len = 0, digest_len = 0, priv_len = 0, size_len = 0;
    // Fixed 64-byte destination; the check below makes sure the reader never reports more.
    uint8_t priv[64];
    if (ber_decode_GOST3410PrivateKey(in, len, &alg, &alg_len, &params, &curve_len, &digest,
                                      &digest_len, priv, &priv_len) == 1) {
      inside(alg, alg_len, "key algorithm outside the input");
      inside(params, curve_len, "curve outside the input");
      inside(digest, digest_len, "digest outside the input");
      vorn_fuzz::check(priv_len <= sizeof priv, "private key longer than its buffer");
      // A call with a null key buffer is a size query: it must succeed and report the same length
      // the real read gave.
      vorn_fuzz::check(
          ber_decode_GOST3410PrivateKey(in, len, &alg, &alg_len, &params, &curve_len, &digest,
                                        &digest_len, nullptr, &size_len) == 1 &&
              size_len == priv_len,
          "size query disagrees with the read");
    }
  }
  {
    const uint8_t *p[8] = {};
    uint32_t n[8] = {};
    if (ber_decode_PKCS8_PrivateKeyBag(in, len, &p[0], &n[0], &p[1], &n[1], &p[2], &n[2], &p[3],
                                       &n[3], &p[4], &n[4], &p[5], &n[5], &p[6], &n[6], &p[7],
                                       &n[7]) == 1)
      for (int i = 0; i < 8; ++i) inside(p[i], n[i], "key-bag field outside the input");
  }
}

// d2i, then i2d twice through a second d2i: both encodings must agree.
template <typename T, T *(*D2i)(T **, const unsigned char **, long),
          int (*I2d)(const T *, unsigned char **), void (*Free)(T *)>
void asn1_round_trip(const uint8_t *in, uint32_t len) {
  const unsigned char *p = in;
  T *first = D2i(nullptr, &p, static_cast<long>(len));
  if (first == nullptr) return;
  // d2i must consume at least one byte and stop at or before the end of the input.
  vorn_fuzz::check(p > in && p <= in + len, "d2i consumed outside the input");
  unsigned char *der = nullptr;
  const int der_len = I2d(first, &der);
  Free(first);
  if (der_len <= 0) return;  // a structure that decodes but cannot be written back
  const unsigned char *q = der;
  // Stable means i2d(d2i(i2d(x))) equals i2d(x) byte for byte.
  T *second = D2i(nullptr, &q, der_len);
  vorn_fuzz::check(second != nullptr, "re-encoding does not decode");
  unsigned char *der2 = nullptr;
  const int der2_len = I2d(second, &der2);
  vorn_fuzz::check(der2_len == der_len && std::memcmp(der, der2, static_cast<size_t>(der_len)) == 0,
                   "re-encoding is not stable");
  Free(second);
  OPENSSL_free(der);
  OPENSSL_free(der2);
}

void decrypt(EVP_PKEY *key, const uint8_t *in, size_t len) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (ctx == nullptr) vorn_fuzz::fail("EVP_PKEY_CTX_new failed");
  size_t out_len = 0;
  // The first decrypt with a null output only queries the size, which must be the 32-byte content
  // key.
  if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, nullptr, &out_len, in, len) == 1) {
    vorn_fuzz::check(out_len == 32, "content key size not 32");
    // The buffer is larger than the announced 32 bytes, so a write of more than was announced is
    // caught by the size check instead of overrunning.
    unsigned char out[64];
    size_t written = sizeof out;
    if (EVP_PKEY_decrypt(ctx, out, &written, in, len) == 1)
      vorn_fuzz::check(written == 32, "content key of another size");
  }
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  const char *const names[] = {"gost256", "gost512", "gost2001"};
  for (int i = 0; i < 3; ++i) {
    // Keys are read from gost256.key, gost512.key and gost2001.key in the fixture folder.
    BIO *bio = BIO_new_file(vorn_fuzz::fixture(std::string(names[i]) + ".key").c_str(), "r");
    g_keys[i] = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (g_keys[i] == nullptr) vorn_fuzz::fail("fixture key missing");
  }
  ERR_clear_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Without the option byte there is nothing to choose a key with.
  if (size < 1) return 0;
  const uint8_t *in = data + 1;
  const uint32_t len = static_cast<uint32_t>(size - 1);
  g_begin = in;
  g_end = in + len;
  primitives(in, len);
  structures(in, len);
  asn1_round_trip<MCC_KEY_INFO, d2i_MCC_KEY_INFO, i2d_MCC_KEY_INFO, MCC_KEY_INFO_free>(in, len);
  asn1_round_trip<MCC_KEY_AGREEMENT_INFO, d2i_MCC_KEY_AGREEMENT_INFO, i2d_MCC_KEY_AGREEMENT_INFO,
                  MCC_KEY_AGREEMENT_INFO_free>(in, len);
  asn1_round_trip<MCC_KEY_TRANSPORT, d2i_MCC_KEY_TRANSPORT, i2d_MCC_KEY_TRANSPORT,
                  MCC_KEY_TRANSPORT_free>(in, len);
  asn1_round_trip<MCC_GOST2012_KEY_PARAMS, d2i_MCC_GOST2012_KEY_PARAMS, i2d_MCC_GOST2012_KEY_PARAMS,
                  MCC_GOST2012_KEY_PARAMS_free>(in, len);
  asn1_round_trip<MCC_CLIENT_KEY_EXCHANGE_PARAMS, d2i_MCC_CLIENT_KEY_EXCHANGE_PARAMS,
                  i2d_MCC_CLIENT_KEY_EXCHANGE_PARAMS, MCC_CLIENT_KEY_EXCHANGE_PARAMS_free>(in, len);
  // Only bits 0-1 of the option byte are used; value 3 skips decryption.
  if ((data[0] & 3) != 3) decrypt(g_keys[data[0] & 3], in, len);
  // The error queue is emptied so one input's failures do not carry over into the next.
  ERR_clear_error();
  return 0;
}
