// GOST R 34.11-94 (RFC 5831): the step function on the core's GOST 28147-89 rounds, block
// absorption, the streaming context and the one-shot forms.
#include "core/gost3411_94.h"

#include <openssl/crypto.h>

#include <emmintrin.h>

#include <cstring>

#include "core/gost_diag.h"

namespace {

// buffer_len of a finished context: Update and Final refuse it (as any count above 32) until the
// next Init.
constexpr uint32_t kFinishedMark = 0xFFFFFFFFu;

// The constant C3 of the key generation, least significant word first (C2 = C4 = 0).
constexpr uint32_t kC3[8] = {0xff00ff00, 0xff00ff00, 0x00ff00ff, 0x00ff00ff,
                             0x00ffff00, 0xff0000ff, 0x000000ff, 0xff00ffff};

inline uint32_t F(uint32_t x, const uint32_t *t) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^
         t[768 + (x >> 24)];
}

// Four independent 32-round GOST 28147-89 encryptions, lane j encrypting (n[2j], n[2j+1]) in
// place under k[j]. The four chains are interleaved round by round, so the table look-ups of one
// lane overlap the others' instead of waiting on a single dependency chain.
inline void Encrypt4(uint32_t *n, const uint32_t (*k)[8], const uint32_t *t) {
  uint32_t a[4], b[4];
  for (int j = 0; j < 4; ++j) {
    a[j] = n[2 * j];
    b[j] = n[2 * j + 1];
  }
  auto round_pair = [&](int i0, int i1) __attribute__((always_inline)) {
    for (int j = 0; j < 4; ++j) b[j] ^= F(a[j] + k[j][i0], t);
    for (int j = 0; j < 4; ++j) a[j] ^= F(b[j] + k[j][i1], t);
  };
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 8; i += 2) round_pair(i, i + 1);
  for (int i = 7; i > 0; i -= 2) round_pair(i, i - 1);
  for (int j = 0; j < 4; ++j) {
    n[2 * j] = b[j];
    n[2 * j + 1] = a[j];
  }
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

// P: byte i + 4k of the key is byte 8i + k of W (i = 0..3, k = 0..7).
inline void TransformP(const uint32_t *w, uint32_t *key) {
  uint8_t wb[32], kb[32];
  std::memcpy(wb, w, 32);
  for (unsigned k = 0; k < 8; ++k)
    for (unsigned i = 0; i < 4; ++i) kb[i + 4 * k] = wb[8 * i + k];
  std::memcpy(key, kb, 32);
}

// psi on sixteen 16-bit words y1..y16 (index 0 least significant) shifts down one word and brings
// in y1 ^ y2 ^ y3 ^ y4 ^ y13 ^ y16 at the top. It never mixes bits inside a word, so psi^n is a
// 16 x 16 matrix over whole words: row j is the set of input words whose XOR is output word j.
struct PsiRows {
  uint16_t row[16];
};

constexpr PsiRows PsiPower(int n) {
  PsiRows r{};
  for (int j = 0; j < 16; ++j) r.row[j] = static_cast<uint16_t>(1u << j);
  for (int s = 0; s < n; ++s) {
    uint16_t top = r.row[0] ^ r.row[1] ^ r.row[2] ^ r.row[3] ^ r.row[12] ^ r.row[15];
    for (int j = 0; j < 15; ++j) r.row[j] = r.row[j + 1];
    r.row[15] = top;
  }
  return r;
}

// The step function ends with H' = psi^61(H ^ psi(M ^ psi^12(S))) = psi^61(H) ^ psi^62(M) ^
// psi^74(S). For source s (H, M, S) and input word i, lane j of kMixMask[s][i] is all ones when
// input word i enters output word j.
struct MixMasks {
  alignas(16) uint16_t lane[3][16][16];
};

constexpr MixMasks MakeMixMasks() {
  MixMasks m{};
  const PsiRows rows[3] = {PsiPower(61), PsiPower(62), PsiPower(74)};
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) m.lane[s][i][j] = (rows[s].row[j] >> i & 1) ? 0xFFFF : 0;
  return m;
}

constexpr MixMasks kMixMask = MakeMixMasks();

// H = psi^61(H) ^ psi^62(M) ^ psi^74(S): each input word is broadcast to all lanes and added
// where its mask says.
inline void Mix(uint32_t *H, const uint32_t *M, const uint32_t *S) {
  const uint32_t *src[3] = {H, M, S};
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 16; ++i) {
      const uint16_t word = static_cast<uint16_t>(src[s][i >> 1] >> (16 * (i & 1)));
      const __m128i b = _mm_set1_epi16(static_cast<short>(word));
      const __m128i *mask = reinterpret_cast<const __m128i *>(kMixMask.lane[s][i]);
      lo = _mm_xor_si128(lo, _mm_and_si128(b, _mm_load_si128(mask)));
      hi = _mm_xor_si128(hi, _mm_and_si128(b, _mm_load_si128(mask + 1)));
    }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(H), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(H + 4), hi);
}

}  // namespace

extern "C" {

void gost_r_3411_94_compress(uint32_t *H, const uint32_t *M, const TZ_TABLE *table) {
  // Everything derived from H and M, wiped in one go at the end.
  struct {
    uint32_t U[8], V[8], W[8], K[4][8], S[8];
  } v;
  std::memcpy(v.U, H, sizeof v.U);
  std::memcpy(v.V, M, sizeof v.V);
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      TransformA(v.U);
      if (j == 2)
        for (int i = 0; i < 8; ++i) v.U[i] ^= kC3[i];
      TransformA(v.V);
      TransformA(v.V);
    }
    for (int i = 0; i < 8; ++i) v.W[i] = v.U[i] ^ v.V[i];
    TransformP(v.W, v.K[j]);
  }
  std::memcpy(v.S, H, sizeof v.S);
  Encrypt4(v.S, v.K, table->w);  // s_j = E_Kj(h_j)
  Mix(H, M, v.S);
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
  ctx->buffer_len = kFinishedMark;
  return 0;
}

namespace {

// The empty message goes straight to Final, which hashes it.
int32_t UpdateFinal(GOSTR3411_94_CTX *ctx, const uint8_t *data, uint32_t len, uint8_t *out) {
  int32_t rc = len == 0 ? 0 : GOSTR3411_94_Update(ctx, data, len);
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
