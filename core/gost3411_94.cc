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

// P: byte i + 4k of the key is byte 8i + k of W (i = 0..3, k = 0..7); the key as eight words.
inline void TransformP(const uint32_t *w, uint32_t *key) {
  uint8_t in[32], out[32];
  for (int i = 0; i < 8; ++i) Uint32ToUint8(w[i], in + 4 * i);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) out[i + 4 * k] = in[8 * i + k];
  for (int i = 0; i < 8; ++i) key[i] = Uint8ToUint32(out + 4 * i);
}

// The vector as sixteen 16-bit words, least significant first, and back.
inline void ToHalves(const uint32_t *w, uint16_t *h) {
  for (int i = 0; i < 8; ++i) {
    h[2 * i] = static_cast<uint16_t>(w[i]);
    h[2 * i + 1] = static_cast<uint16_t>(w[i] >> 16);
  }
}

// psi applied |n| times: shift down one 16-bit word, the new top word being
// y1 ^ y2 ^ y3 ^ y4 ^ y13 ^ y16.
inline void Psi(uint16_t *y, int n) {
  for (; n > 0; --n) {
    uint16_t top = y[0] ^ y[1] ^ y[2] ^ y[3] ^ y[12] ^ y[15];
    std::memmove(y, y + 1, 15 * sizeof(uint16_t));
    y[15] = top;
  }
}

}  // namespace

extern "C" {

void gost_r_3411_94_compress(uint32_t *H, const uint32_t *M, const TZ_TABLE *table) {
  const uint32_t *t = table->w;
  uint32_t U[8], V[8], W[8], K[8], S[8];
  std::memcpy(U, H, sizeof U);
  std::memcpy(V, M, sizeof V);
  std::memcpy(S, H, sizeof S);
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      TransformA(U);
      if (j == 2)
        for (int i = 0; i < 8; ++i) U[i] ^= kC3[i];
      TransformA(V);
      TransformA(V);
    }
    for (int i = 0; i < 8; ++i) W[i] = U[i] ^ V[i];
    TransformP(W, K);
    Encrypt(S + 2 * j, K, t);  // s_j = E_Kj(h_j)
  }
  // H = psi^61(H ^ psi(M ^ psi^12(S)))
  uint16_t s[16], m[16], h[16];
  ToHalves(S, s);
  ToHalves(M, m);
  ToHalves(H, h);
  Psi(s, 12);
  for (int i = 0; i < 16; ++i) s[i] ^= m[i];
  Psi(s, 1);
  for (int i = 0; i < 16; ++i) s[i] ^= h[i];
  Psi(s, 61);
  for (int i = 0; i < 8; ++i)
    H[i] = static_cast<uint32_t>(s[2 * i]) | static_cast<uint32_t>(s[2 * i + 1]) << 16;
  OPENSSL_cleanse(U, sizeof U);
  OPENSSL_cleanse(V, sizeof V);
  OPENSSL_cleanse(W, sizeof W);
  OPENSSL_cleanse(K, sizeof K);
  OPENSSL_cleanse(S, sizeof S);
  OPENSSL_cleanse(s, sizeof s);
  OPENSSL_cleanse(m, sizeof m);
  OPENSSL_cleanse(h, sizeof h);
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
