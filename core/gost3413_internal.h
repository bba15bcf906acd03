// Inside the GOST R 34.13-2015 modes: the two ciphers behind one interface, the mode workers
// shared by both, and the self-tests.
#ifndef VORN_CORE_GOST3413_INTERNAL_H
#define VORN_CORE_GOST3413_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/gost3412.h"
#include "core/gost3412_internal.h"
#include "core/gost3413.h"

namespace vorn::gost3413 {

// Supplies the GOST R 34.13 modes with their shared machinery: status codes, two adapter structs
// that give Kuznyechik and Magma one static interface (block length n, register limit, working-key
// type, block and counter calls), and init and update workers templated on cipher C and context
// Ctx. Each init checks its arguments before it zeroes and fills the context, and sets the ready
// marker last. Each update passes check_update before touching anything. CBC, OFB and CFB move an
// m-byte register with shift_register. CTR, OFB and CFB carry a partly used segment in |used|
// across calls, and MAC holds back its latest block until more data or final arrives.
constexpr int32_t kOk = 0;
constexpr int32_t kNull = -1;
constexpr int32_t kRange = -4;
constexpr int32_t kMultiple = -6;
constexpr int32_t kSelfTest = -14;
constexpr int32_t kNoPadding = -15;
constexpr int32_t kNotInitialised = -152;

// The working key is the 160-byte round-key array, and decrypt_key builds the decryption schedule
// that ECB and CBC decryption use.
struct Kuznyechik {
  static constexpr uint32_t n = 16;
  static constexpr uint32_t max_m = MCC_KUZNYECHIK_MAX_M;
  using Wk = uint8_t[160];
  static void encrypt_key(const uint8_t *key, Wk &wk) { ExpandEncryptKey_K(key, wk); }
  static void decrypt_key(const uint8_t *key, Wk &wk) { ExpandDecryptKey_K(key, wk); }
  static void encrypt(const Wk &wk, const uint8_t *in, uint8_t *out) { Encrypt_K(in, out, wk); }
  static void decrypt(const Wk &wk, const uint8_t *in, uint8_t *out) { Decrypt_K(in, out, wk); }
  static void ctr(const Wk &wk, uint8_t *counter, const uint8_t *in, uint8_t *out, size_t blocks) {
    gost3412::kuznyechik_ctr(wk, counter, in, out, blocks);
  }
};

struct Magma {
  static constexpr uint32_t n = 8;
  static constexpr uint32_t max_m = MCC_MAGMA_MAX_M;
  using Wk = uint32_t[8];
  // Reads each 4-byte key group as a big-endian word: key bytes ff ee dd cc at the start give K1 =
  // 0xffeeddcc.
  static void encrypt_key(const uint8_t *key, Wk &wk) {
    for (int i = 0; i < 8; ++i)
      wk[i] = static_cast<uint32_t>(key[4 * i]) << 24 |
              static_cast<uint32_t>(key[4 * i + 1]) << 16 |
              static_cast<uint32_t>(key[4 * i + 2]) << 8 | key[4 * i + 3];
  }
  // Decrypt_M takes the same key words K1..K8, so the decryption working key equals the encryption
  // one.
  static void decrypt_key(const uint8_t *key, Wk &wk) { encrypt_key(key, wk); }
  static void encrypt(const Wk &wk, const uint8_t *in, uint8_t *out) { Encrypt_M(in, out, wk); }
  static void decrypt(const Wk &wk, const uint8_t *in, uint8_t *out) { Decrypt_M(in, out, wk); }
  static void ctr(const Wk &wk, uint8_t *counter, const uint8_t *in, uint8_t *out, size_t blocks) {
    gost3412::magma_ctr(wk, counter, in, out, blocks);
  }
};

enum class Mode { kEcb, kCbc, kCtr, kOfb, kCfb, kMac };

// Runs the known-answer test of |mode| for the cipher; true when it passes.
bool self_test_kuznyechik(Mode mode);
bool self_test_magma(Mode mode);
template <class C>
bool self_test(Mode mode) {
  // Chooses the cipher by working-key size: only Kuznyechik's Wk is 160 bytes, while Magma's is
  // 32.
  if constexpr (sizeof(typename C::Wk) == 160)
    return self_test_kuznyechik(mode);
  else
    return self_test_magma(mode);
}

// Makes every self-test fail (true) or pass normally (false); returns the previous setting.
// For tests of the failure path.
bool break_self_tests(bool on);

// The workers without the self-test.
template <class C, class Ctx>
int32_t ecb_init(Ctx *ctx, uint8_t direction, const uint8_t *key) {
  if (ctx == nullptr || key == nullptr) return kNull;
  // Zeroing first clears count, used, fill and buffers left from any earlier use of the context.
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->key, key, 32);
  ctx->direction = direction;
  if (direction)
    C::encrypt_key(key, ctx->wk);
  else
    C::decrypt_key(key, ctx->wk);
  ctx->initialised = MCC_MODE_CTX_READY;
  return kOk;
}

template <class C, class Ctx>
int32_t cbc_init(Ctx *ctx, uint8_t direction, const uint8_t *key, const uint8_t *iv, uint32_t m) {
  if (ctx == nullptr || key == nullptr || iv == nullptr) return kNull;
  // Range is tested before divisibility, so for Kuznyechik m = 0 gives -4 and m = 24 gives -6.
  if (m < C::n || m > C::max_m) return kRange;
  if (m % C::n != 0) return kMultiple;
  ecb_init<C>(ctx, direction, key);
  // ecb_init has already set the ready marker, so it is cleared until iv, reg and m are filled,
  // and set again as the final step.
  ctx->initialised = 0;
  std::memcpy(ctx->iv, iv, m);
  // |reg| starts as the IV and is shifted as blocks are processed, while |iv| keeps the value
  // given at init.
  std::memcpy(ctx->reg, iv, m);
  ctx->m = m;
  ctx->initialised = MCC_MODE_CTX_READY;
  return kOk;
}

template <class C, class Ctx>
int32_t ctr_init(Ctx *ctx, uint8_t direction, const uint8_t *key, uint32_t s, const uint8_t *iv) {
  if (ctx == nullptr || key == nullptr || iv == nullptr) return kNull;
  if (s < 1 || s > C::n) return kRange;
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->key, key, 32);
  ctx->direction = direction;
  // CTR only XORs keystream, so both directions use the encryption schedule.
  C::encrypt_key(key, ctx->wk);
  ctx->s = s;
  // The counter is the IV followed by the zeros left by memset: a Magma IV 12 34 56 78 gives 12 34
  // 56 78 00 00 00 00.
  std::memcpy(ctx->counter, iv, C::n / 2);
  ctx->initialised = MCC_MODE_CTX_READY;
  return kOk;
}

// OFB and CFB share their parameters.
template <class C, class Ctx>
int32_t feedback_init(Ctx *ctx, uint8_t direction, const uint8_t *key, uint32_t s,
                      const uint8_t *iv, uint32_t m) {
  if (ctx == nullptr || key == nullptr || iv == nullptr) return kNull;
  if (s < 1 || s > C::n || m < 1 || m > C::max_m) return kRange;
  if (m % C::n != 0) return kMultiple;
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->key, key, 32);
  ctx->direction = direction;
  C::encrypt_key(key, ctx->wk);
  ctx->s = s;
  ctx->m = m;
  std::memcpy(ctx->reg, iv, m);
  ctx->initialised = MCC_MODE_CTX_READY;
  return kOk;
}

template <class Ctx>
int32_t check_update(const Ctx *ctx, const uint8_t *in, const uint8_t *out, uint32_t length) {
  if (ctx == nullptr) return kNull;
  // Readiness is checked before the data pointers, so an uninitialised context reports -152 even
  // with null buffers.
  if (ctx->initialised != MCC_MODE_CTX_READY) return kNotInitialised;
  if (in == nullptr || out == nullptr) return kNull;
  if (length == 0) return kRange;
  return kOk;
}

template <class C, class Ctx>
int32_t ecb_update(Ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t length) {
  if (int32_t rc = check_update(ctx, in, out, length); rc != kOk) return rc;
  if (length % C::n != 0) return kMultiple;
  for (uint32_t i = 0; i < length; i += C::n) {
    if (ctx->direction)
      C::encrypt(ctx->wk, in + i, out + i);
    else
      C::decrypt(ctx->wk, in + i, out + i);
  }
  ctx->count += length;
  return kOk;
}

// R = LSB_(m-k)(R) || block, in place.
inline void shift_register(uint8_t *reg, uint32_t m, const uint8_t *block, uint32_t k) {
  // The ranges overlap, hence memmove: with m = 32 and k = 16, reg[16..31] moves to the front and
  // the block fills the back. With m = k the register is simply replaced.
  std::memmove(reg, reg + k, m - k);
  std::memcpy(reg + m - k, block, k);
}

template <class C, class Ctx>
int32_t cbc_update(Ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t length) {
  if (int32_t rc = check_update(ctx, in, out, length); rc != kOk) return rc;
  if (length % C::n != 0) return kMultiple;
  // Ends each step holding the ciphertext block (new when encrypting, incoming when decrypting),
  // which is what enters the register.
  uint8_t block[C::n];
  for (uint32_t i = 0; i < length; i += C::n) {
    if (ctx->direction) {
      for (uint32_t j = 0; j < C::n; ++j) block[j] = in[i + j] ^ ctx->reg[j];
      C::encrypt(ctx->wk, block, block);
      std::memcpy(out + i, block, C::n);
    } else {
      std::memcpy(block, in + i, C::n);  // the ciphertext, before |out| may overwrite it
      C::decrypt(ctx->wk, block, ctx->scratch);
      for (uint32_t j = 0; j < C::n; ++j) out[i + j] = ctx->scratch[j] ^ ctx->reg[j];
    }
    // With m = 2n each block is chained with the ciphertext two blocks back, because reg[0..n) is
    // the oldest part of the register.
    shift_register(ctx->reg, ctx->m, block, C::n);
  }
  std::memset(ctx->scratch, 0, sizeof ctx->scratch);
  ctx->count += length;
  return kOk;
}

inline void increment(uint8_t *counter, uint32_t n) {
  // Big-endian increment: the last byte first, stopping at the first byte that does not wrap. An
  // all-ff counter wraps to zero.
  for (uint32_t i = n; i-- > 0;)
    if (++counter[i] != 0) break;
}

template <class C, class Ctx>
int32_t ctr_update(Ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t length) {
  if (int32_t rc = check_update(ctx, in, out, length); rc != kOk) return rc;
  ctx->count += length;
  const uint32_t s = ctx->s;
  // The rest of an unfinished segment.
  while (ctx->used != 0 && length > 0) {
    *out++ = *in++ ^ ctx->gamma[ctx->used++];
    --length;
    // A segment closes after s bytes, and the remaining n - s gamma bytes are discarded.
    if (ctx->used == s) ctx->used = 0;
  }
  // The bulk path is taken only when segments are whole blocks, so the keystream is exactly
  // consecutive E(counter) blocks. C::ctr advances the counter itself.
  if (s == C::n && length >= C::n) {
    const uint32_t blocks = length / C::n;
    C::ctr(ctx->wk, ctx->counter, in, out, blocks);
    in += blocks * C::n;
    out += blocks * C::n;
    length -= blocks * C::n;
  }
  while (length > 0) {
    C::encrypt(ctx->wk, ctx->counter, ctx->gamma);
    increment(ctx->counter, C::n);
    const uint32_t take = length < s ? length : s;
    for (uint32_t j = 0; j < take; ++j) out[j] = in[j] ^ ctx->gamma[j];
    in += take;
    out += take;
    length -= take;
    // A short last piece leaves the segment open: with s = 5 and 3 bytes left, used = 3 and the
    // next update starts at gamma[3].
    if (take < s) ctx->used = take;
  }
  return kOk;
}

template <class C, class Ctx>
int32_t ofb_update(Ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t length) {
  if (int32_t rc = check_update(ctx, in, out, length); rc != kOk) return rc;
  ctx->count += length;
  for (uint32_t i = 0; i < length; ++i) {
    if (ctx->used == 0) C::encrypt(ctx->wk, ctx->reg, ctx->y);
    out[i] = in[i] ^ ctx->y[ctx->used++];
    if (ctx->used == ctx->s) {
      // OFB feeds back the whole n-byte cipher output, not only the s bytes used.
      shift_register(ctx->reg, ctx->m, ctx->y, C::n);
      ctx->used = 0;
    }
  }
  return kOk;
}

template <class C, class Ctx>
int32_t cfb_update(Ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t length) {
  if (int32_t rc = check_update(ctx, in, out, length); rc != kOk) return rc;
  ctx->count += length;
  for (uint32_t i = 0; i < length; ++i) {
    if (ctx->used == 0) C::encrypt(ctx->wk, ctx->reg, ctx->gamma);
    const uint8_t x = in[i];
    const uint8_t y = x ^ ctx->gamma[ctx->used];
    out[i] = y;
    // The feedback is always ciphertext: the output when encrypting, the input when decrypting.
    ctx->cipher[ctx->used++] = ctx->direction ? y : x;
    if (ctx->used == ctx->s) {
      // Shifts s bytes in: with m = n = 16 and s = 8, the register keeps its last 8 bytes and then
      // takes 8 ciphertext bytes.
      shift_register(ctx->reg, ctx->m, ctx->cipher, ctx->s);
      ctx->used = 0;
    }
  }
  return kOk;
}

// One bit to the left as an n-byte big-endian number, XOR b when the top bit was set.
template <class C>
void mac_subkey(const uint8_t *in, uint8_t *out, const uint8_t *b) {
  // The top bit is read before the shift, and the shift carries each byte's high bit into the byte
  // before it.
  const bool top = (in[0] & 0x80) != 0;
  for (uint32_t i = 0; i < C::n; ++i)
    out[i] = static_cast<uint8_t>(in[i] << 1 | (i + 1 < C::n ? in[i + 1] >> 7 : 0));
  if (top)
    for (uint32_t i = 0; i < C::n; ++i) out[i] ^= b[i];
}

template <class C, class Ctx>
int32_t mac_init(Ctx *ctx, const uint8_t *key, uint32_t mac_len) {
  if (ctx == nullptr || key == nullptr) return kNull;
  if (mac_len < 1 || mac_len > C::n) return kRange;
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->key, key, 32);
  ctx->direction = MCC_DIRECTION_ENCRYPT;
  C::encrypt_key(key, ctx->wk);
  ctx->mac_len = mac_len;
  // Sets the last byte of b to 0x87 (n = 16) or 0x1B (n = 8); its other bytes are zero from the
  // memset.
  ctx->b[C::n - 1] = C::n == 16 ? 0x87 : 0x1B;
  uint8_t r[C::n] = {};
  // R = E(0...0). Then k1 is R shifted and k2 is k1 shifted.
  C::encrypt(ctx->wk, r, r);
  mac_subkey<C>(r, ctx->k1, ctx->b);
  mac_subkey<C>(ctx->k1, ctx->k2, ctx->b);
  std::memset(r, 0, sizeof r);
  ctx->initialised = MCC_MODE_CTX_READY;
  return kOk;
}

template <class C, class Ctx>
int32_t mac_update(Ctx *ctx, const uint8_t *data, uint32_t length) {
  if (ctx == nullptr) return kNull;
  if (ctx->initialised != MCC_MODE_CTX_READY) return kNotInitialised;
  // An empty update succeeds before the data pointer is examined, so a null |data| with length 0
  // is accepted.
  if (length == 0) return kOk;
  if (data == nullptr) return kNull;
  ctx->count += length;
  // A full held block is chained only once more data follows.
  while (length > 0) {
    // The held block is now known not to be the last one, so it can be chained.
    if (ctx->fill == C::n) {
      for (uint32_t j = 0; j < C::n; ++j) ctx->c[j] ^= ctx->held[j];
      C::encrypt(ctx->wk, ctx->c, ctx->c);
      ctx->fill = 0;
    }
    if (ctx->fill == 0) {
      // Whole blocks that are surely followed by more data go straight into the chain.
      while (length > C::n) {
        for (uint32_t j = 0; j < C::n; ++j) ctx->c[j] ^= data[j];
        C::encrypt(ctx->wk, ctx->c, ctx->c);
        data += C::n;
        length -= C::n;
      }
    }
    const uint32_t take = length < C::n - ctx->fill ? length : C::n - ctx->fill;
    std::memcpy(ctx->held + ctx->fill, data, take);
    ctx->fill += take;
    data += take;
    length -= take;
  }
  return kOk;
}

template <class C, class Ctx>
int32_t mac_final(const Ctx *ctx, uint8_t *out) {
  if (ctx == nullptr || out == nullptr) return kNull;
  if (ctx->initialised != MCC_MODE_CTX_READY) return kNotInitialised;
  uint8_t m[C::n] = {};
  // A full last block is masked with k1. A partial one, including the empty message (fill 0), gets
  // 0x80 and zeros and is masked with k2.
  if (ctx->fill == C::n) {
    for (uint32_t j = 0; j < C::n; ++j) m[j] = ctx->held[j] ^ ctx->k1[j];
  } else {
    std::memcpy(m, ctx->held, ctx->fill);
    m[ctx->fill] = 0x80;
    for (uint32_t j = 0; j < C::n; ++j) m[j] ^= ctx->k2[j];
  }
  for (uint32_t j = 0; j < C::n; ++j) m[j] ^= ctx->c[j];
  C::encrypt(ctx->wk, m, m);
  // The MAC is the first mac_len bytes. The context is only read, so final can be repeated or
  // followed by more updates.
  std::memcpy(out, m, ctx->mac_len);
  std::memset(m, 0, sizeof m);
  return kOk;
}

}  // namespace vorn::gost3413

#endif  // VORN_CORE_GOST3413_INTERNAL_H
