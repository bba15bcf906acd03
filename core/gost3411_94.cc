// GOST R 34.11-94 (RFC 5831): the step function on the core's GOST 28147-89 rounds, block
// absorption, the streaming context and the one-shot forms.
#include "core/gost3411_94.h"

#include <openssl/crypto.h>

#include <cstring>

#include "core/gost_diag.h"

namespace {

// The constant C3 of the key generation, least significant word first (C2 = C4 = 0).
constexpr uint32_t kC3[8] = {0xff00ff00, 0xff00ff00, 0x00ff00ff, 0x00ff00ff,
                             0x00ffff00, 0xff0000ff, 0x000000ff, 0xff00ffff};

inline uint32_t F(uint32_t x, const uint32_t *t) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^ t[768 + (x >> 24)];
}

// 32-round GOST 28147-89 encryption of the block (n[0], n[1]) in place under |k|.
inline void Encrypt(uint32_t *n, const uint32_t *k, const uint32_t *t) {
  uint32_t a = n[0], b = n[1];
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 8; i += 2) {
      b ^= F(a + k[i], t);
      a ^= F(b + k[i + 1], t);
    }
  for (int i = 7; i > 0; i -= 2) {
    b ^= F(a + k[i], t);
    a ^= F(b + k[i - 1], t);
  }
  n[0] = b;
  n[1] = a;
}

// A(Y) = (y1 ^ y2) || y4 || y3 || y2 on 64-bit quarters, y1 least significant.
inline void TransformA(uint32_t *y) {
  uint32_t t0 = y[0] ^ y[2], t1 = y[1] ^ y[3];
  y[0] = y[2];
  y[1] = y[3];
  y[2] = y[4];
  y[3] = y[5];
  y[4] = y[6];
  y[5] = y[7];
  y[6] = t0;
  y[7] = t1;
}

// P: byte i + 4k of the key is byte 8i + k of W (i = 0..3, k = 0..7), so key word k gathers
// bytes k, 8 + k, 16 + k and 24 + k of W.
inline uint32_t ByteOf(const uint32_t *w, unsigned n) { return (w[n >> 2] >> (8 * (n & 3))) & 0xFF; }
inline void TransformP(const uint32_t *w, uint32_t *key) {
  for (unsigned k = 0; k < 8; ++k)
    key[k] = ByteOf(w, k) | ByteOf(w, 8 + k) << 8 | ByteOf(w, 16 + k) << 16 | ByteOf(w, 24 + k) << 24;
}

// The vector as sixteen 16-bit words, least significant first, and back.
inline void ToHalves(const uint32_t *w, uint16_t *h) {
  for (int i = 0; i < 8; ++i) {
    h[2 * i] = static_cast<uint16_t>(w[i]);
    h[2 * i + 1] = static_cast<uint16_t>(w[i] >> 16);
  }
}

// psi applied |n| times (n <= 61) to sixteen 16-bit words, least significant first: each
// application shifts down one word and brings in y1 ^ y2 ^ y3 ^ y4 ^ y13 ^ y16 at the top, so the
// words form a linear recurrence that is run forward in |work|.
inline void Psi(uint16_t *y, int n, uint16_t *work) {
  std::memcpy(work, y, 16 * sizeof(uint16_t));
  for (int i = 0; i < n; ++i)
    work[16 + i] = work[i] ^ work[i + 1] ^ work[i + 2] ^ work[i + 3] ^ work[i + 12] ^ work[i + 15];
  std::memcpy(y, work + n, 16 * sizeof(uint16_t));
}

}  // namespace

extern "C" {

void gost_r_3411_94_compress(uint32_t *H, const uint32_t *M, const TZ_TABLE *table) {
  const uint32_t *t = table->w;
  // Everything derived from H and M, wiped in one go at the end.
  struct {
    uint32_t U[8], V[8], W[8], K[8], S[8];
    uint16_t s[16], m[16], h[16], work[16 + 61];
  } v;
  std::memcpy(v.U, H, sizeof v.U);
  std::memcpy(v.V, M, sizeof v.V);
  std::memcpy(v.S, H, sizeof v.S);
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      TransformA(v.U);
      if (j == 2)
        for (int i = 0; i < 8; ++i) v.U[i] ^= kC3[i];
      TransformA(v.V);
      TransformA(v.V);
    }
    for (int i = 0; i < 8; ++i) v.W[i] = v.U[i] ^ v.V[i];
    TransformP(v.W, v.K);
    Encrypt(v.S + 2 * j, v.K, t);  // s_j = E_Kj(h_j)
  }
  // H = psi^61(H ^ psi(M ^ psi^12(S)))
  ToHalves(v.S, v.s);
  ToHalves(M, v.m);
  ToHalves(H, v.h);
  Psi(v.s, 12, v.work);
  for (int i = 0; i < 16; ++i) v.s[i] ^= v.m[i];
  Psi(v.s, 1, v.work);
  for (int i = 0; i < 16; ++i) v.s[i] ^= v.h[i];
  Psi(v.s, 61, v.work);
  for (int i = 0; i < 8; ++i)
    H[i] = static_cast<uint32_t>(v.s[2 * i]) | static_cast<uint32_t>(v.s[2 * i + 1]) << 16;
  OPENSSL_cleanse(&v, sizeof v);
}

void gost_r_3411_94_hash_bytes(const TZ_TABLE *table, uint32_t *H, uint32_t *Sigma, uint32_t *L,
                               const uint8_t *block, uint32_t bits) {
  uint32_t M[8];
  uint64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    M[i] = Uint8ToUint32(block + 4 * i);
    carry += static_cast<uint64_t>(Sigma[i]) + M[i];
    Sigma[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  gost_r_3411_94_compress(H, M, table);
  uint32_t low = L[0] + bits;
  if (low < bits) ++L[1];
  L[0] = low;
  OPENSSL_cleanse(M, sizeof M);
}

int32_t GOSTR3411_94_Init_ex(GOSTR3411_94_CTX *ctx, const TZ_TABLE *table) {
  if (ctx == nullptr || table == nullptr) {
    mcc_diag("GOSTR3411_94_Init_ex: bad params\n");
    return -1;
  }
  std::memset(ctx->Sigma, 0, sizeof ctx->Sigma);
  std::memset(ctx->H, 0, sizeof ctx->H);
  std::memset(ctx->L, 0, sizeof ctx->L);
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->buffer_len = 0;
  std::memmove(&ctx->sbox, table, sizeof ctx->sbox);
  return 0;
}

int32_t GOSTR3411_94_Init_more_par(GOSTR3411_94_CTX *ctx, const uint8_t *der, uint32_t der_len,
                                   const GOSTR3411_94_PAR *extra, uint32_t extra_count) {
  if (der == nullptr || der_len == 0 || ctx == nullptr) {
    mcc_diag("GOSTR3411_94_Init_more_par: bad params\n");
    return -1;
  }
  auto matches = [&](const GOSTR3411_94_PAR &p) {
    return p.der != nullptr && p.der_len == der_len && std::memcmp(p.der, der, der_len) == 0;
  };
  for (const GOSTR3411_94_PAR &p : cp_gostr3411_94_par)
    if (matches(p)) return GOSTR3411_94_Init_ex(ctx, p.sbox);
  if (extra != nullptr)
    for (uint32_t i = 0; i < extra_count; ++i)
      if (matches(extra[i])) return GOSTR3411_94_Init_ex(ctx, extra[i].sbox);
  mcc_diag("GOSTR3411_94_Init_more_par: unsupported OID\n");
  return -3001;
}

int32_t GOSTR3411_94_Init(GOSTR3411_94_CTX *ctx, const uint8_t *der, uint32_t der_len) {
  return GOSTR3411_94_Init_more_par(ctx, der, der_len, nullptr, 0);
}

int32_t GOSTR3411_94_Update(GOSTR3411_94_CTX *ctx, const uint8_t *data, uint32_t len) {
  if (data == nullptr || len == 0 || ctx == nullptr || ctx->buffer_len > 32) {
    mcc_diag("GOSTR3411_94_Update: bad params\n");
    return -1;
  }
  uint32_t take = 32 - ctx->buffer_len;
  if (take > len) take = len;
  std::memcpy(ctx->buffer + ctx->buffer_len, data, take);
  if (ctx->buffer_len + take < 32) {
    ctx->buffer_len += take;
    return 0;
  }
  data += take;
  len -= take;
  gost_r_3411_94_hash_bytes(&ctx->sbox, ctx->H, ctx->Sigma, ctx->L, ctx->buffer, 256);
  while (len > 32) {
    gost_r_3411_94_hash_bytes(&ctx->sbox, ctx->H, ctx->Sigma, ctx->L, data, 256);
    data += 32;
    len -= 32;
  }
  std::memcpy(ctx->buffer, data, len);
  ctx->buffer_len = len;
  return 0;
}

int32_t GOSTR3411_94_Final(GOSTR3411_94_CTX *ctx, uint8_t *out) {
  if (ctx == nullptr || out == nullptr || ctx->buffer_len > 32) {
    mcc_diag("GOSTR3411_94_Final: bad params\n");
    return -1;
  }
  if (ctx->buffer_len > 0) {
    std::memset(ctx->buffer + ctx->buffer_len, 0, 32 - ctx->buffer_len);
    gost_r_3411_94_hash_bytes(&ctx->sbox, ctx->H, ctx->Sigma, ctx->L, ctx->buffer,
                              8 * ctx->buffer_len);
  }
  gost_r_3411_94_compress(ctx->H, ctx->L, &ctx->sbox);
  gost_r_3411_94_compress(ctx->H, ctx->Sigma, &ctx->sbox);
  for (int i = 0; i < 8; ++i) Uint32ToUint8(ctx->H[i], out + 4 * i);
  return 0;
}

namespace {

int32_t UpdateFinal(GOSTR3411_94_CTX *ctx, const uint8_t *data, uint32_t len, uint8_t *out) {
  int32_t rc = GOSTR3411_94_Update(ctx, data, len);
  if (rc != 0) {
    mcc_diag("GOSTR3411_94_Update failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = GOSTR3411_94_Final(ctx, out);
  if (rc != 0) mcc_diag("GOSTR3411_94_Final failed, rc = 0x%x\n", static_cast<unsigned>(rc));
  return rc;
}

}  // namespace

int32_t GOSTR3411_94_Transform_more_par(const uint8_t *der, uint32_t der_len,
                                        const GOSTR3411_94_PAR *extra, uint32_t extra_count,
                                        const uint8_t *data, uint32_t len, uint8_t *out) {
  GOSTR3411_94_CTX ctx;
  int32_t rc = GOSTR3411_94_Init_more_par(&ctx, der, der_len, extra, extra_count);
  if (rc != 0) {
    mcc_diag("GOSTR3411_94_Init_more_par failed, rc = 0x%x\n", static_cast<unsigned>(rc));
  } else {
    rc = UpdateFinal(&ctx, data, len, out);
  }
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return rc;
}

int32_t GOSTR3411_94_Transform(const uint8_t *der, uint32_t der_len, const uint8_t *data,
                               uint32_t len, uint8_t *out) {
  return GOSTR3411_94_Transform_more_par(der, der_len, nullptr, 0, data, len, out);
}

int32_t GOSTR3411_94_Transform_ex(const TZ_TABLE *table, const uint8_t *data, uint32_t len,
                                  uint8_t *out) {
  GOSTR3411_94_CTX ctx;
  int32_t rc = GOSTR3411_94_Init_ex(&ctx, table);
  if (rc != 0) {
    mcc_diag("GOSTR3411_94_Init_ex failed, rc = 0x%x\n", static_cast<unsigned>(rc));
  } else {
    rc = UpdateFinal(&ctx, data, len, out);
  }
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return rc;
}

}  // extern "C"
