// PBES2 with PBKDF2 over the SHA family and AES-CBC, derived with the hash's own contexts.
#include "toolkit/pbes2.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/owner.h"
#include "toolkit/internal.h"

namespace {

// Decrypts PBES2 data that uses PBKDF2 with HMAC-SHA1, -SHA256 or -SHA512 and AES-128/192/256-CBC,
// and hands every other scheme to OpenSSL's PKCS#12 item decryption. vey_decrypt_item calls
// vey_pbes2_decrypt, which returns -1 when the scheme or its parameters are not one it takes. That
// result sends the data to PKCS12_item_decrypt_d2i_ex, in the library context that
// pbe_library_context picks. A result of 0 means the decryption failed, and 1 gives a plaintext
// buffer that is decoded as the requested item. The key is derived through the Hash wrappers over
// the low-level SHA functions, with the PRF chosen by prf_digest.
template <typename Ctx, int (*Init)(Ctx *), int (*Update)(Ctx *, const void *, size_t),
          int (*Final)(unsigned char *, Ctx *), size_t kBlock, size_t kDigest>
struct Hash {
  using Context = Ctx;
  static constexpr size_t block = kBlock;
  static constexpr size_t digest = kDigest;
  static void init(Ctx *c) { Init(c); }
  static void update(Ctx *c, const void *p, size_t n) { Update(c, p, n); }
  static void final(unsigned char *out, Ctx *c) { Final(out, c); }
};
using Sha1 = Hash<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, 64, 20>;
using Sha256 = Hash<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, 64, 32>;
using Sha512 = Hash<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, 128, 64>;

// RFC 8018 section 5.2 with HMAC (RFC 2104): the inner and outer states after their padded key
// blocks are made once, and each iteration resumes from copies of them.
template <typename H>
void pbkdf2(const unsigned char *pass, size_t pass_len, const unsigned char *salt, size_t salt_len,
            uint64_t iterations, unsigned char *out, size_t out_len) {
  using Ctx = typename H::Context;
  // The zero-filled block pads a short password with zeros, and a password longer than the block
  // is replaced by its hash. For example, a 5-byte password under SHA-256 fills bytes 0–4 and
  // leaves bytes 5–63 at zero.
  unsigned char key[H::block] = {};
  Ctx c;
  if (pass_len > H::block) {
    H::init(&c);
    H::update(&c, pass, pass_len);
    H::final(key, &c);
  } else if (pass_len > 0) {
    std::memcpy(key, pass, pass_len);
  }
  unsigned char pad[H::block];
  Ctx inner, outer;
  for (size_t i = 0; i < H::block; ++i) pad[i] = key[i] ^ 0x36;
  H::init(&inner);
  H::update(&inner, pad, H::block);
  for (size_t i = 0; i < H::block; ++i) pad[i] = key[i] ^ 0x5c;
  H::init(&outer);
  H::update(&outer, pad, H::block);
  unsigned char u[H::digest], t[H::digest];
  // Each pass makes one output block T_index of the digest size, with index counted from 1 and
  // written big-endian. A 32-byte key from SHA-1 (20-byte digest) takes blocks 1 and 2, and only
  // 12 bytes of the second are kept.
  for (uint32_t index = 1; out_len > 0; ++index) {
    const unsigned char be[4] = {
        static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
        static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    // Copying the prepared inner and outer states saves hashing the padded key again for every
    // HMAC.
    c = inner;
    H::update(&c, salt, salt_len);
    H::update(&c, be, sizeof be);
    H::final(u, &c);
    c = outer;
    H::update(&c, u, H::digest);
    H::final(u, &c);
    std::memcpy(t, u, H::digest);
    // U1 was computed above, so the loop starts at 1. With one iteration, T is simply U1.
    for (uint64_t k = 1; k < iterations; ++k) {
      c = inner;
      H::update(&c, u, H::digest);
      H::final(u, &c);
      c = outer;
      H::update(&c, u, H::digest);
      H::final(u, &c);
      for (size_t j = 0; j < H::digest; ++j) t[j] ^= u[j];
    }
    const size_t n = std::min(out_len, H::digest);
    std::memcpy(out, t, n);
    out += n;
    out_len -= n;
  }
  // Wipes every buffer and state that held key-dependent data before returning.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(&c, sizeof c);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(t, sizeof t);
}

// An absent PRF means HMAC-SHA1. Any other PRF yields NID_undef, which makes vey_pbes2_decrypt
// return -1 and hand the data to OpenSSL.
int prf_digest(const X509_ALGOR *prf) {
  if (prf == nullptr) return NID_sha1;  // the default PRF
  switch (OBJ_obj2nid(prf->algorithm)) {
    case NID_hmacWithSHA1:
      return NID_sha1;
    case NID_hmacWithSHA256:
      return NID_sha256;
    case NID_hmacWithSHA512:
      return NID_sha512;
    default:
      return NID_undef;
  }
}

}  // namespace

void *vey_unpack_param(const ASN1_TYPE *param, const ASN1_ITEM *item) {
  if (param == nullptr || param->type != V_ASN1_SEQUENCE) return nullptr;
  return ASN1_TYPE_unpack_sequence(item, param);
}

// An absent count reads as 1. A negative value, or one too large for uint64_t, reads as
// UINT64_MAX, which the decryptor refuses. The conversion errors are popped so they do not reach
// the caller.
uint64_t vey_count_of(const ASN1_INTEGER *value) {
  if (value == nullptr) return 1;
  uint64_t n = 0;
  ERR_set_mark();
  bool ok = ASN1_INTEGER_get_uint64(&n, value) == 1;
  ERR_pop_to_mark();
  return ok ? n : UINT64_MAX;
}

bool vey_pbkdf2_hmac(int md_nid, const unsigned char *pass, size_t pass_len,
                     const unsigned char *salt, size_t salt_len, uint64_t iterations,
                     unsigned char *out, size_t out_len) {
  // A count of zero runs one iteration.
  if (iterations == 0) iterations = 1;
  switch (md_nid) {
    case NID_sha1:
      pbkdf2<Sha1>(pass, pass_len, salt, salt_len, iterations, out, out_len);
      return true;
    case NID_sha256:
      pbkdf2<Sha256>(pass, pass_len, salt, salt_len, iterations, out, out_len);
      return true;
    case NID_sha512:
      pbkdf2<Sha512>(pass, pass_len, salt, salt_len, iterations, out, out_len);
      return true;
    default:
      return false;
  }
}

// Returns -1 for anything it does not handle, 0 when decryption fails, and 1 with an
// OPENSSL_malloc'd buffer in *out that the caller frees.
int vey_pbes2_decrypt(const X509_ALGOR *alg, const char *pass, int passlen, const unsigned char *in,
                      int in_len, unsigned char **out, int *out_len) {
  *out = nullptr;
  *out_len = 0;
  if (alg == nullptr || OBJ_obj2nid(alg->algorithm) != NID_pbes2 || in == nullptr || in_len < 0)
    return -1;
  vorn::UniquePtr<PBE2PARAM> pbe2(
      static_cast<PBE2PARAM *>(vey_unpack_param(alg->parameter, ASN1_ITEM_rptr(PBE2PARAM))));
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr ||
      OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2)
    return -1;
  int cipher_nid = OBJ_obj2nid(pbe2->encryption->algorithm);
  if (cipher_nid != NID_aes_128_cbc && cipher_nid != NID_aes_192_cbc &&
      cipher_nid != NID_aes_256_cbc)
    return -1;
  vorn::UniquePtr<PBKDF2PARAM> kdf(static_cast<PBKDF2PARAM *>(
      vey_unpack_param(pbe2->keyfunc->parameter, ASN1_ITEM_rptr(PBKDF2PARAM))));
  if (!kdf || kdf->salt == nullptr || kdf->salt->type != V_ASN1_OCTET_STRING) return -1;
  const int md_nid = prf_digest(kdf->prf);
  if (md_nid == NID_undef) return -1;
  const uint64_t iterations = vey_count_of(kdf->iter);
  if (iterations == 0 || iterations == UINT64_MAX) return -1;
  const EVP_CIPHER *cipher = EVP_get_cipherbynid(cipher_nid);
  if (cipher == nullptr) return -1;
  const int key_len = EVP_CIPHER_get_key_length(cipher);
  const int iv_len = EVP_CIPHER_get_iv_length(cipher);
  // A keylength given in the parameters must equal the cipher's key length, for example 32 for
  // AES-256-CBC.
  if (kdf->keylength != nullptr && ASN1_INTEGER_get(kdf->keylength) != key_len) return -1;
  const ASN1_TYPE *iv = pbe2->encryption->parameter;
  // The IV must be an octet string of exactly the cipher's IV length, which is 16 bytes for
  // AES-CBC.
  if (iv == nullptr || iv->type != V_ASN1_OCTET_STRING ||
      ASN1_STRING_length(iv->value.octet_string) != iv_len)
    return -1;

  unsigned char key[EVP_MAX_KEY_LENGTH];
  const ASN1_OCTET_STRING *salt = kdf->salt->value.octet_string;
  // A null password counts as empty, and a negative length means the password is NUL-terminated.
  if (pass == nullptr)
    passlen = 0;
  else if (passlen < 0)
    passlen = static_cast<int>(std::strlen(pass));
  vey_pbkdf2_hmac(md_nid, reinterpret_cast<const unsigned char *>(pass),
                  static_cast<size_t>(passlen), ASN1_STRING_get0_data(salt),
                  static_cast<size_t>(ASN1_STRING_length(salt)), iterations, key,
                  static_cast<size_t>(key_len));
  vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // The 32 extra bytes leave room beyond the input for the blocks that DecryptUpdate and
  // DecryptFinal_ex may write.
  unsigned char *plain =
      static_cast<unsigned char *>(OPENSSL_malloc(static_cast<size_t>(in_len) + 32));
  int n = 0, last = 0;
  bool ok = ctx && plain != nullptr &&
            EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key,
                               ASN1_STRING_get0_data(iv->value.octet_string)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain, &n, in, in_len) == 1;
  // The derived key is wiped once the context is initialized, so it is gone on both the success
  // and the failure path.
  OPENSSL_cleanse(key, sizeof key);
  // A wrong password usually shows up here, as padding that does not check out.
  if (ok && EVP_DecryptFinal_ex(ctx.get(), plain + n, &last) != 1) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
    ok = false;
  }
  if (!ok) {
    // The whole allocated size is cleared, because a partial plaintext may already sit in the
    // buffer.
    OPENSSL_clear_free(plain, static_cast<size_t>(in_len) + 32);
    return 0;
  }
  *out = plain;
  *out_len = n + last;
  return 1;
}

void *vey_decrypt_item(const X509_ALGOR *alg, const ASN1_OCTET_STRING *data, const char *pass,
                       int passlen, const ASN1_ITEM *item) {
  if (data == nullptr) return nullptr;
  unsigned char *plain = nullptr;
  int plain_len = 0;
  const int done = vey_pbes2_decrypt(alg, pass, passlen, ASN1_STRING_get0_data(data),
                                     ASN1_STRING_length(data), &plain, &plain_len);
  // Other schemes go to OpenSSL, in a context that also holds the legacy provider when the scheme
  // needs it, as RC2-40 does.
  if (done < 0)
    return PKCS12_item_decrypt_d2i_ex(alg, item, pass, passlen, data, 1,
                                      vey::pbe_library_context(alg), nullptr);
  if (done == 0) return nullptr;
  const unsigned char *p = plain;
  void *value = ASN1_item_d2i(nullptr, &p, plain_len, item);
  // The decode error is raised so that a caller who gets null can see why.
  if (value == nullptr) ERR_raise(ERR_LIB_PKCS12, PKCS12_R_DECODE_ERROR);
  OPENSSL_clear_free(plain, static_cast<size_t>(plain_len));
  return value;
}
