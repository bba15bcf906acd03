// HMAC, KDF and PRF functions on GOST R 34.11-2012 (RFC 7836, RFC 8018, RFC 9189, RFC 5246,
// RFC 7296).
#include "core/gost_kdf.h"

#include <cstring>

#include "base/secret.h"
#include "core/gost_diag.h"

// Prefixes each line with file, line and function. ##__VA_ARGS__ lets a format with no arguments
// compile.
#define KDF_DIAG(fmt, ...) mcc_diag("%s:%d %s. " fmt, __FILE__, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr uint32_t kBlock = 64;               // block size of the hash
constexpr uint32_t kMaxOutput = 0x7FFFFFFFu;  // longest output any function produces
// Returned when the Secret output buffer could not be allocated.
constexpr int32_t kNoMemory = -5;

// Only 32-byte and 64-byte digests are accepted, matching the two hash sizes.
bool ValidSize(uint32_t size) { return size == 32 || size == 64; }

// The 64-byte key block: the key itself when it fits, else its hash of |size| bytes; zero padded.
int32_t KeyBlock(uint32_t size, const uint8_t *key, uint32_t key_len, uint8_t block[kBlock]) {
  // Zeroing first gives the padding both for a short key and for a 32-byte digest of a long key.
  // The copy is skipped for an empty key, so a null key pointer is never read.
  std::memset(block, 0, kBlock);
  // Only a key longer than the 64-byte block is replaced by its digest of size bytes; a key of
  // exactly 64 bytes is copied as it is. Transform's code is returned unchanged.
  if (key_len > kBlock) return GOSTR3411_2012_Transform(size, key, key_len, block);
  if (key_len > 0) std::memcpy(block, key, key_len);
  return 0;
}

// The inner and outer pads come from XORing each key-block byte with 0x36 and 0x5C.
void Pads(const uint8_t block[kBlock], uint8_t *ipad, uint8_t *opad) {
  for (uint32_t i = 0; i < kBlock; ++i) {
    ipad[i] = block[i] ^ 0x36;
    opad[i] = block[i] ^ 0x5C;
  }
}

// Blocks of |B| bytes needed for |out_len| bytes.
uint32_t Blocks(uint32_t out_len, uint32_t B) { return (out_len + B - 1) / B; }

}  // namespace

extern "C" {

// One-shot HMAC: hash(opad || hash(ipad || data)), with both hashes of size bytes. Returns 0, -1
// for bad arguments, or the first failing hash code.
int32_t GOSTR3411_2012_HMAC(uint32_t size, const uint8_t *data, uint32_t data_len,
                            const uint8_t *key, uint32_t key_len, uint8_t *out) {
  if (!ValidSize(size)) {
    KDF_DIAG("Invalid hmac_len %d\n", static_cast<int>(size));
    return -1;
  }
  // A null pointer is allowed only with a zero length, so empty data or an empty key is accepted.
  if (data_len > 0 && data == nullptr) {
    KDF_DIAG("NULL data for data_len %d\n", static_cast<int>(data_len));
    return -1;
  }
  if (key_len > 0 && key == nullptr) {
    KDF_DIAG("NULL key for key_len %d\n", static_cast<int>(key_len));
    return -1;
  }
  if (out == nullptr) {
    KDF_DIAG("NULL HMAC pointer\n");
    return -1;
  }
  struct State {
    uint8_t block[kBlock], ipad[kBlock], opad[kBlock], inner[64];
    GOSTR3411_2012_CTX hash;
  };
  // Key block, pads, inner digest and hash state sit in one Secret. inner is 64 bytes so it can
  // hold either digest size.
  vorn::Secret<State> s;
  int32_t rc = KeyBlock(size, key, key_len, s.v.block);
  if (rc != 0) {
    KDF_DIAG("GOSTR3411_2012_Transform failed\n");
    return rc;
  }
  Pads(s.v.block, s.v.ipad, s.v.opad);
  if ((rc = GOSTR3411_2012_Init(&s.v.hash, size)) != 0) {
    mcc_diag("GOSTR3411_2012_Init #2 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Update(&s.v.hash, s.v.ipad, kBlock)) != 0) {
    mcc_diag("GOSTR3411_2012_Update #2 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Update(&s.v.hash, data, data_len)) != 0) {
    mcc_diag("GOSTR3411_2012_Update #3 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  // The inner digest goes to inner and is then fed to the outer hash. The same buffer later
  // receives the final digest.
  if ((rc = GOSTR3411_2012_Final(&s.v.hash, s.v.inner)) != 0) {
    mcc_diag("GOSTR3411_2012_Final #2 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Init(&s.v.hash, size)) != 0) {
    mcc_diag("GOSTR3411_2012_Init #3 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Update(&s.v.hash, s.v.opad, kBlock)) != 0) {
    mcc_diag("GOSTR3411_2012_Update #4 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  // Only size bytes of the inner digest are hashed: 32 or 64.
  if ((rc = GOSTR3411_2012_Update(&s.v.hash, s.v.inner, size)) != 0) {
    mcc_diag("GOSTR3411_2012_Update #5 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Final(&s.v.hash, s.v.inner)) != 0) {
    mcc_diag("GOSTR3411_2012_Final #3 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  // Copies just size bytes, so out needs 32 or 64 bytes depending on size.
  std::memcpy(out, s.v.inner, size);
  return 0;
}

int32_t GOSTR3411_2012_HMAC_256(const uint8_t *data, uint32_t data_len, const uint8_t *key,
                                uint32_t key_len, uint8_t *out) {
  return GOSTR3411_2012_HMAC(32, data, data_len, key, key_len, out);
}

int32_t GOSTR3411_2012_HMAC_512(const uint8_t *data, uint32_t data_len, const uint8_t *key,
                                uint32_t key_len, uint8_t *out) {
  return GOSTR3411_2012_HMAC(64, data, data_len, key, key_len, out);
}

// Streaming HMAC. The context keeps both pads and a hash already fed ipad, so Update hashes data
// directly and Final builds the outer hash from opad.
int32_t GOSTR3411_2012_HMAC_Init(GOSTR3411_2012_HMAC_CTX *ctx, uint32_t size, const uint8_t *key,
                                 uint32_t key_len) {
  if (ctx == nullptr) {
    KDF_DIAG("NULL context\n");
    return -1;
  }
  if (!ValidSize(size)) {
    KDF_DIAG("Invalid hmac_len %d\n", static_cast<int>(size));
    return -1;
  }
  if (key_len > 0 && key == nullptr) {
    KDF_DIAG("NULL key for key_len %d\n", static_cast<int>(key_len));
    return -1;
  }
  // The key block is only local; once the pads are stored, the context no longer needs the key.
  vorn::Secret<uint8_t[kBlock]> block;
  if (KeyBlock(size, key, key_len, block.v) != 0) {
    KDF_DIAG("GOSTR3411_2012_Transform failed\n");
    // Any Transform failure maps to -3 here, while the one-shot form returns Transform's own code.
    return -3;
  }
  Pads(block.v, ctx->ipad, ctx->opad);
  int32_t rc = GOSTR3411_2012_Init(&ctx->hash, size);
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_Init #2 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Update(&ctx->hash, ctx->ipad, kBlock)) != 0) {
    mcc_diag("GOSTR3411_2012_Update #2 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}

int32_t GOSTR3411_2012_HMAC_Reset(GOSTR3411_2012_HMAC_CTX *ctx) {
  if (ctx == nullptr) {
    KDF_DIAG("NULL context\n");
    return -1;
  }
  // Restarts the inner hash from the stored ipad, using the digest size kept in the hash state, so
  // one keyed context serves many messages without rekeying. This reads state that only a
  // successful Init sets up.
  int32_t rc = GOSTR3411_2012_Init(&ctx->hash, ctx->hash.digest_size);
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_Init failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Update(&ctx->hash, ctx->ipad, kBlock)) != 0) {
    mcc_diag("GOSTR3411_2012_Update failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}

int32_t GOSTR3411_2012_HMAC_Update(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *data,
                                   uint32_t data_len) {
  if (ctx == nullptr) {
    KDF_DIAG("NULL context\n");
    return -1;
  }
  if (data_len > 0 && data == nullptr) {
    KDF_DIAG("NULL data for data_len %d\n", static_cast<int>(data_len));
    return -1;
  }
  int32_t rc = GOSTR3411_2012_Update(&ctx->hash, data, data_len);
  if (rc != 0) mcc_diag("GOSTR3411_2012_Update failed, rc = 0x%x\n", static_cast<unsigned>(rc));
  return rc;
}

int32_t GOSTR3411_2012_HMAC_Final(GOSTR3411_2012_HMAC_CTX *ctx, uint8_t *out) {
  if (ctx == nullptr) {
    KDF_DIAG("NULL context\n");
    return -1;
  }
  if (out == nullptr) {
    KDF_DIAG("NULL HMAC pointer\n");
    return -1;
  }
  // Taken from the hash state up front and used for the outer Init, the digest feed and the copy.
  const uint32_t size = ctx->hash.digest_size;
  int32_t rc = GOSTR3411_2012_Final(&ctx->hash, ctx->digest);
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_Final failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  // The same hash state is reused for the outer hash. After Final the context holds a finished
  // outer hash, not ipad, so another message needs Reset before Update.
  if ((rc = GOSTR3411_2012_Init(&ctx->hash, size)) != 0) {
    mcc_diag("GOSTR3411_2012_Init failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Update(&ctx->hash, ctx->opad, kBlock)) != 0) {
    mcc_diag("GOSTR3411_2012_Update #1 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Update(&ctx->hash, ctx->digest, size)) != 0) {
    mcc_diag("GOSTR3411_2012_Update #2 failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = GOSTR3411_2012_Final(&ctx->hash, ctx->digest)) != 0) {
    mcc_diag("GOSTR3411_2012_Final failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  std::memcpy(out, ctx->digest, size);
  return 0;
}

}  // extern "C"

namespace {

// The size-named streaming forms: a context of the other size is refused.
int32_t CheckSize(const GOSTR3411_2012_HMAC_CTX *ctx, uint32_t size, const char *func) {
  if (ctx == nullptr) {
    mcc_diag("%s:%d %s. NULL context\n", __FILE__, __LINE__, func);
    return -1;
  }
  // A context set up for 64 bytes is refused by the 256 forms, and the reverse, with -1. func lets
  // the diagnostic name the public entry.
  if (ctx->hash.digest_size != size) {
    mcc_diag("%s:%d %s. Invalid digest size in context: %d\n", __FILE__, __LINE__, func,
             static_cast<int>(ctx->hash.digest_size));
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t GOSTR3411_2012_HMAC_256_Init(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *key,
                                     uint32_t key_len) {
  // Duplicates HMAC_Init's null check so that the diagnostic names this entry.
  if (ctx == nullptr) {
    KDF_DIAG("NULL context\n");
    return -1;
  }
  return GOSTR3411_2012_HMAC_Init(ctx, 32, key, key_len);
}

int32_t GOSTR3411_2012_HMAC_512_Init(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *key,
                                     uint32_t key_len) {
  if (ctx == nullptr) {
    KDF_DIAG("NULL context\n");
    return -1;
  }
  return GOSTR3411_2012_HMAC_Init(ctx, 64, key, key_len);
}

int32_t GOSTR3411_2012_HMAC_256_Reset(GOSTR3411_2012_HMAC_CTX *ctx) {
  int32_t rc = CheckSize(ctx, 32, __func__);
  return rc != 0 ? rc : GOSTR3411_2012_HMAC_Reset(ctx);
}

int32_t GOSTR3411_2012_HMAC_512_Reset(GOSTR3411_2012_HMAC_CTX *ctx) {
  int32_t rc = CheckSize(ctx, 64, __func__);
  return rc != 0 ? rc : GOSTR3411_2012_HMAC_Reset(ctx);
}

int32_t GOSTR3411_2012_HMAC_256_Update(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *data,
                                       uint32_t data_len) {
  int32_t rc = CheckSize(ctx, 32, __func__);
  return rc != 0 ? rc : GOSTR3411_2012_HMAC_Update(ctx, data, data_len);
}

int32_t GOSTR3411_2012_HMAC_512_Update(GOSTR3411_2012_HMAC_CTX *ctx, const uint8_t *data,
                                       uint32_t data_len) {
  int32_t rc = CheckSize(ctx, 64, __func__);
  return rc != 0 ? rc : GOSTR3411_2012_HMAC_Update(ctx, data, data_len);
}

int32_t GOSTR3411_2012_HMAC_256_Final(GOSTR3411_2012_HMAC_CTX *ctx, uint8_t *out) {
  int32_t rc = CheckSize(ctx, 32, __func__);
  return rc != 0 ? rc : GOSTR3411_2012_HMAC_Final(ctx, out);
}

int32_t GOSTR3411_2012_HMAC_512_Final(GOSTR3411_2012_HMAC_CTX *ctx, uint8_t *out) {
  int32_t rc = CheckSize(ctx, 64, __func__);
  return rc != 0 ? rc : GOSTR3411_2012_HMAC_Final(ctx, out);
}

// PBKDF2 with HMAC-512 as the PRF. Each 64-byte block i is U1 = HMAC(P, salt || INT(i)) XORed with
// each later Uj = HMAC(P, Uj-1). The blocks are joined and cut to out_len.
int32_t GOSTR3411_2012_PKCS5_PBKDF2(const uint8_t *password, uint32_t password_len,
                                    const uint8_t *salt, uint32_t salt_len, uint32_t iterations,
                                    uint8_t *out, uint32_t out_len) {
  if (out == nullptr || out_len == 0 || out_len > kMaxOutput) {
    mcc_diag("GOSTR3411_2012_PKCS5_PBKDF2: Invalid output buffer\n");
    return -1;
  }
  if ((password_len > 0 && password == nullptr) || (salt_len > 0 && salt == nullptr)) {
    mcc_diag("GOSTR3411_2012_PKCS5_PBKDF2: Invalid input\n");
    return -1;
  }
  // Rounded up to whole 64-byte blocks. For example, out_len 100 gives 2 blocks: 128 bytes are
  // computed and 100 copied.
  const uint32_t blocks = Blocks(out_len, 64);
  vorn::Secret<uint8_t[]> result(size_t{blocks} * 64);
  if (result.get() == nullptr) return kNoMemory;
  struct State {
    GOSTR3411_2012_HMAC_CTX hmac;
    uint8_t u[64], t[64];
  };
  vorn::Secret<State> s;
  // Keyed once with the password. Each HMAC below begins with Reset, which reuses the stored pads
  // instead of hashing the password again.
  int32_t rc = GOSTR3411_2012_HMAC_512_Init(&s.v.hmac, password, password_len);
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_HMAC_512_Init returned 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  auto fail = [](const char *step, int32_t code) {
    mcc_diag("GOSTR3411_2012_HMAC_512_%s returned 0x%x\n", step, static_cast<unsigned>(code));
    return code;
  };
  for (uint32_t i = 1; i <= blocks; ++i) {
    // Block index as a 4-byte big-endian counter; i = 1 gives 00 00 00 01.
    const uint8_t counter[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    // Zero iterations are treated as one.
    for (uint32_t j = 1; j <= (iterations ? iterations : 1); ++j) {
      // Reset runs even before the first HMAC of a block, because the previous Final left a
      // finished outer hash in the context.
      if ((rc = GOSTR3411_2012_HMAC_512_Reset(&s.v.hmac)) != 0) return fail("Reset", rc);
      if (j == 1) {
        if ((rc = GOSTR3411_2012_HMAC_512_Update(&s.v.hmac, salt, salt_len)) != 0 ||
            (rc = GOSTR3411_2012_HMAC_512_Update(&s.v.hmac, counter, 4)) != 0)
          return fail("Update", rc);
      } else if ((rc = GOSTR3411_2012_HMAC_512_Update(&s.v.hmac, s.v.u, 64)) != 0) {
        return fail("Update", rc);
      }
      if ((rc = GOSTR3411_2012_HMAC_512_Final(&s.v.hmac, s.v.u)) != 0) return fail("Final", rc);
      // t collects the XOR of all U values. u holds the latest one, which is the next message.
      if (j == 1)
        std::memcpy(s.v.t, s.v.u, 64);
      else
        for (int k = 0; k < 64; ++k) s.v.t[k] ^= s.v.u[k];
    }
    std::memcpy(result.get() + size_t{i - 1} * 64, s.v.t, 64);
  }
  // Only out_len bytes of the joined blocks reach out.
  std::memcpy(out, result.get(), out_len);
  return 0;
}

// One HMAC-256 over 01 || label || 00 || seed || 01 00, where the last two bytes give the output
// length of 256 bits. The key must be exactly 32 bytes.
int32_t GOSTR3411_2012_256_KDF(const uint8_t *key, uint32_t key_len, const uint8_t *label,
                               uint32_t label_len, const uint8_t *seed, uint32_t seed_len,
                               uint8_t *out) {
  if (key == nullptr || key_len != 32 || out == nullptr || (label_len > 0 && label == nullptr) ||
      (seed_len > 0 && seed == nullptr))
    return -1;
  static const uint8_t kOne = 0x01, kZero = 0x00, kLength[2] = {0x01, 0x00};
  vorn::Secret<GOSTR3411_2012_HMAC_CTX> h;
  vorn::Secret<uint8_t[32]> k;
  int32_t rc = GOSTR3411_2012_HMAC_Init(&h.v, 32, key, key_len);
  if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, &kOne, 1);
  if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, label, label_len);
  if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, &kZero, 1);
  if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, seed, seed_len);
  if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, kLength, 2);
  // The digest goes to a local Secret and is copied out only on success. So out is left alone on
  // failure and may be the same buffer as key, which TLS_TREE relies on.
  if (rc == 0) rc = GOSTR3411_2012_HMAC_Final(&h.v, k.v);
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_HMAC failed, rc = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::memcpy(out, k.v, 32);
  return 0;
}

// Produces L bytes from 32-byte blocks HMAC-256(key, [i]R || label || 00 || seed || [8L]2). The
// counter i is written in R big-endian bytes, with R from 1 to 4.
int32_t GOSTR3411_2012_256_KDF_TREE(const uint8_t *key, uint32_t key_len, const uint8_t *label,
                                    uint32_t label_len, const uint8_t *seed, uint32_t seed_len,
                                    uint32_t R, uint32_t L, uint8_t *out) {
  if (key == nullptr || key_len != 32 || out == nullptr || (label_len > 0 && label == nullptr) ||
      (seed_len > 0 && seed == nullptr) || R < 1 || R > 4)
    return -1;
  // L of zero succeeds and writes nothing.
  if (L == 0) return 0;
  // [L] is the length in bits in two bytes, and [i] must count every block without wrapping.
  const uint32_t blocks = Blocks(L, 32);
  // L is capped at 8191 so that 8*L fits in two bytes, at most 256 blocks. With R = 1 the counter
  // allows 255 blocks. For example, L = 100 gives 4 blocks and length bytes 03 20, for 800 bits.
  if (L > 0xFFFF / 8 || (R < 4 && blocks >= (1u << (8 * R)))) return -1;
  const uint8_t length[2] = {static_cast<uint8_t>((8 * L) >> 8), static_cast<uint8_t>(8 * L)};
  static const uint8_t kZero = 0x00;
  vorn::Secret<uint8_t[8192]> result;  // 256 blocks at most
  vorn::Secret<GOSTR3411_2012_HMAC_CTX> h;
  int32_t rc = GOSTR3411_2012_HMAC_Init(&h.v, 32, key, key_len);
  for (uint32_t i = 1; rc == 0 && i <= blocks; ++i) {
    uint8_t counter[4];
    // The low R bytes of i, most significant first; R = 2, i = 3 gives 00 03.
    for (uint32_t b = 0; b < R; ++b) counter[b] = static_cast<uint8_t>(i >> (8 * (R - 1 - b)));
    // The first block uses the freshly keyed context and later blocks Reset it. The loop stops at
    // the first nonzero code.
    if (i > 1) rc = GOSTR3411_2012_HMAC_Reset(&h.v);
    if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, counter, R);
    if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, label, label_len);
    if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, &kZero, 1);
    if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, seed, seed_len);
    if (rc == 0) rc = GOSTR3411_2012_HMAC_Update(&h.v, length, 2);
    if (rc == 0) rc = GOSTR3411_2012_HMAC_Final(&h.v, result.v + 32 * (i - 1));
  }
  if (rc != 0) {
    mcc_diag("GOSTR3411_2012_HMAC failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  // Copies only L bytes; the rest of the last block stays in result.
  std::memcpy(out, result.v, L);
  return 0;
}

// Applies KDF_256 three times. Each pass keys with the previous output, uses the labels level1 to
// level3, and takes as seed the sequence number under that level's mask. cipher_type 1 picks the
// first mask row and 2 the second.
int32_t GOSTR3411_2012_256_TLS_TREE(const uint8_t *key, uint32_t key_len, uint32_t cipher_type,
                                    uint64_t seq, uint8_t *out) {
  static const uint64_t kMasks[2][3] = {
      {0xFFFFFFC000000000ull, 0xFFFFFFFFFE000000ull, 0xFFFFFFFFFFFFF000ull},   // Magma
      {0xFFFFFFFF00000000ull, 0xFFFFFFFFFFF80000ull, 0xFFFFFFFFFFFFFFC0ull}};  // Kuznyechik
  static const char kLabels[3][7] = {"level1", "level2", "level3"};
  // An unknown cipher_type returns -13 before any pointer is checked.
  if (cipher_type != 1 && cipher_type != 2) {
    mcc_diag("GOSTR3411_2012_256_TLS_TREE failed(unsupported key type), rc = %d\n", -13);
    return -13;
  }
  if (key == nullptr || key_len != 32 || out == nullptr) return -1;
  vorn::Secret<uint8_t[32]> k;
  // k starts as the input key and is overwritten in place by each level's output.
  std::memcpy(k.v, key, 32);
  for (int level = 0; level < 3; ++level) {
    const uint64_t masked = seq & kMasks[cipher_type - 1][level];
    uint8_t seed[8];
    // The masked sequence number is written big-endian into 8 bytes.
    for (int b = 0; b < 8; ++b) seed[b] = static_cast<uint8_t>(masked >> (56 - 8 * b));
    // Length 6 leaves out each label's terminator. Key and out are both k, which works because
    // KDF_256 copies to out only after its HMAC finishes.
    int32_t rc = GOSTR3411_2012_256_KDF(k.v, 32, reinterpret_cast<const uint8_t *>(kLabels[level]),
                                        6, seed, 8, k.v);
    if (rc != 0) {
      mcc_diag("GOSTR3411_2012_256_KDF failed, rc = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  std::memcpy(out, k.v, 32);
  return 0;
}

}  // extern "C"

namespace {

enum class Expansion { kTls, kKeymat, kPrfPlus };

// The three HMAC-chain expansions over one context keyed once and Reset for every HMAC.
//   TLS:     A(1) = HMAC(S), block i = HMAC(A(i) || S), A(i+1) = HMAC(A(i)); S = label || seed
//   KEYMAT:  K(1) = HMAC(S), K(i) = HMAC(K(i-1) || S)
//   prf+:    T(1) = HMAC(S || 01), T(i) = HMAC(T(i-1) || S || i)
int32_t Expand(Expansion kind, uint32_t B, const char *name, const uint8_t *key, uint32_t key_len,
               const uint8_t *s1, uint32_t s1_len, const uint8_t *s2, uint32_t s2_len, uint8_t *out,
               uint32_t out_len) {
  // Output must be 1 to 0x7FFFFFFF bytes.
  if (out == nullptr || out_len == 0 || out_len > kMaxOutput) {
    mcc_diag("%s: NULL output buffer\n", name);
    return -1;
  }
  if ((key_len > 0 && key == nullptr) || (s1_len > 0 && s1 == nullptr) ||
      (s2_len > 0 && s2 == nullptr)) {
    mcc_diag("%s: Invalid input\n", name);
    return -1;
  }
  const uint32_t blocks = Blocks(out_len, B);
  // prf+ writes the counter in one byte, so more than 255 blocks is refused; with B = 32 the most
  // is 8160 bytes.
  if (kind == Expansion::kPrfPlus && blocks > 255) {
    mcc_diag("%s: Too long output %u\n", name, out_len);
    return -1;
  }
  // Sized in whole blocks so the last block can be written in full before the cut to out_len.
  vorn::Secret<uint8_t[]> result(size_t{blocks} * B);
  if (result.get() == nullptr) return kNoMemory;
  struct State {
    GOSTR3411_2012_HMAC_CTX hmac;
    uint8_t a[64];
  };
  vorn::Secret<State> s;
  // The message names the 256 or 512 init according to B, although the call is the generic Init.
  const char *init_line = B == 32 ? "GOSTR3411_2012_HMAC_256_Init failed, rc = 0x%x\n"
                                  : "GOSTR3411_2012_HMAC_512_Init failed, rc = 0x%x\n";
  int32_t rc = GOSTR3411_2012_HMAC_Init(&s.v.hmac, B, key, key_len);
  if (rc != 0) {
    mcc_diag(init_line, static_cast<unsigned>(rc));
    return rc;
  }
  // One HMAC over up to four pieces on the keyed context; the first HMAC needs no Reset.
  bool fresh = true;
  // A null piece is always passed with length 0, which HMAC_Update accepts.
  auto hmac = [&](const uint8_t *p1, uint32_t n1, const uint8_t *p2, uint32_t n2, const uint8_t *p3,
                  uint32_t n3, const uint8_t *p4, uint32_t n4, uint8_t *dst) {
    int32_t r = 0;
    if (!fresh && (r = GOSTR3411_2012_HMAC_Reset(&s.v.hmac)) != 0) {
      mcc_diag("GOSTR3411_2012_HMAC_Reset failed, rc = 0x%x\n", static_cast<unsigned>(r));
      return r;
    }
    fresh = false;
    const uint8_t *parts[4] = {p1, p2, p3, p4};
    const uint32_t lens[4] = {n1, n2, n3, n4};
    for (int i = 0; i < 4; ++i)
      if ((r = GOSTR3411_2012_HMAC_Update(&s.v.hmac, parts[i], lens[i])) != 0) {
        mcc_diag("GOSTR3411_2012_HMAC_Update failed, rc = 0x%x\n", static_cast<unsigned>(r));
        return r;
      }
    if ((r = GOSTR3411_2012_HMAC_Final(&s.v.hmac, dst)) != 0)
      mcc_diag("GOSTR3411_2012_HMAC_Final failed, rc = 0x%x\n", static_cast<unsigned>(r));
    return r;
  };
  uint8_t *res = result.get();
  for (uint32_t i = 1; i <= blocks; ++i) {
    uint8_t *block = res + size_t{i - 1} * B;
    // The previous block is read back from result as the chaining input.
    const uint8_t *prev = i > 1 ? block - B : nullptr;
    // Fits in a byte for prf+ because of the 255-block limit.
    const uint8_t counter = static_cast<uint8_t>(i);
    switch (kind) {
      case Expansion::kTls:
        // a holds A(i): HMAC(label || seed) the first time, then HMAC of the previous A,
        // overwritten in place.
        if (i == 1)
          rc = hmac(s1, s1_len, s2, s2_len, nullptr, 0, nullptr, 0, s.v.a);
        else
          rc = hmac(s.v.a, B, nullptr, 0, nullptr, 0, nullptr, 0, s.v.a);
        // Output block = HMAC(A(i) || label || seed).
        if (rc == 0) rc = hmac(s.v.a, B, s1, s1_len, s2, s2_len, nullptr, 0, block);
        break;
      case Expansion::kKeymat:
        // For block 1 there is no previous block, so a null piece of length 0 is passed.
        rc = hmac(prev, i > 1 ? B : 0, s1, s1_len, nullptr, 0, nullptr, 0, block);
        break;
      case Expansion::kPrfPlus:
        rc = hmac(prev, i > 1 ? B : 0, s1, s1_len, &counter, 1, nullptr, 0, block);
        break;
    }
    if (rc != 0) return rc;
  }
  // Only out_len bytes are copied out.
  std::memcpy(out, res, out_len);
  return 0;
}

}  // namespace

extern "C" {

int32_t GOSTR3411_2012_256_PRF_TLS(const uint8_t *secret, uint32_t secret_len, const uint8_t *label,
                                   uint32_t label_len, const uint8_t *seed, uint32_t seed_len,
                                   uint8_t *out, uint32_t out_len) {
  // label and seed become s1 and s2, so S is label || seed.
  return Expand(Expansion::kTls, 32, "GOSTR3411_2012_256_PRF_TLS", secret, secret_len, label,
                label_len, seed, seed_len, out, out_len);
}

int32_t GOSTR3411_2012_512_PRF_TLS(const uint8_t *secret, uint32_t secret_len, const uint8_t *label,
                                   uint32_t label_len, const uint8_t *seed, uint32_t seed_len,
                                   uint8_t *out, uint32_t out_len) {
  return Expand(Expansion::kTls, 64, "GOSTR3411_2012_512_PRF_TLS", secret, secret_len, label,
                label_len, seed, seed_len, out, out_len);
}

int32_t GOSTR3411_2012_256_PRF_IPSEC_KEYMAT(const uint8_t *key, uint32_t key_len,
                                            const uint8_t *data, uint32_t data_len, uint8_t *out,
                                            uint32_t out_len) {
  // The IPsec forms pass data as s1 with no s2, and use key as the HMAC key.
  return Expand(Expansion::kKeymat, 32, "GOSTR3411_2012_256_PRF_IPSEC_KEYMAT", key, key_len, data,
                data_len, nullptr, 0, out, out_len);
}

int32_t GOSTR3411_2012_512_PRF_IPSEC_KEYMAT(const uint8_t *key, uint32_t key_len,
                                            const uint8_t *data, uint32_t data_len, uint8_t *out,
                                            uint32_t out_len) {
  return Expand(Expansion::kKeymat, 64, "GOSTR3411_2012_512_PRF_IPSEC_KEYMAT", key, key_len, data,
                data_len, nullptr, 0, out, out_len);
}

int32_t GOSTR3411_2012_256_PRF_IPSEC_PRFPLUS(const uint8_t *key, uint32_t key_len,
                                             const uint8_t *data, uint32_t data_len, uint8_t *out,
                                             uint32_t out_len) {
  return Expand(Expansion::kPrfPlus, 32, "GOSTR3411_2012_256_PRF_IPSEC_PRFPLUS", key, key_len, data,
                data_len, nullptr, 0, out, out_len);
}

int32_t GOSTR3411_2012_512_PRF_IPSEC_PRFPLUS(const uint8_t *key, uint32_t key_len,
                                             const uint8_t *data, uint32_t data_len, uint8_t *out,
                                             uint32_t out_len) {
  return Expand(Expansion::kPrfPlus, 64, "GOSTR3411_2012_512_PRF_IPSEC_PRFPLUS", key, key_len, data,
                data_len, nullptr, 0, out, out_len);
}

}  // extern "C"
