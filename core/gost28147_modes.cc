// GOST 28147-89 contexts and modes: the streaming API over a caller-allocated context, the
// one-call mode functions over a whole buffer, and CryptoPro key diversification.
#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>

#include "core/gost28147.h"
#include "core/gost28147_rounds.h"
#include "core/gost28147_wide.h"
#include "core/gost_diag.h"

using namespace vorn::gost89;

// The toolkit copies contexts as memory and reads the MAC at a fixed place: keep the layout.
static_assert(sizeof(Gost28147Ctx) == 4184);
// Each offset follows from the field sizes: the table is 1025 words (4100 bytes), four words
// follow it, the key's 32 bytes start at 4116, the IV at 4148 and the block at 4160. The structure
// has only 4-byte alignment, so the three trailing bytes at 4180 to 4182 are padded to 4184.
static_assert(offsetof(Gost28147Ctx, sbox) == 0);
static_assert(offsetof(Gost28147Ctx, mode) == 4100);
static_assert(offsetof(Gost28147Ctx, reserved1) == 4104);
static_assert(offsetof(Gost28147Ctx, key_meshing) == 4108);
static_assert(offsetof(Gost28147Ctx, reserved2) == 4112);
static_assert(offsetof(Gost28147Ctx, key) == 4116);
static_assert(offsetof(Gost28147Ctx, iv) == 4148);
static_assert(offsetof(Gost28147Ctx, mesh_count) == 4156);
static_assert(offsetof(Gost28147Ctx, block) == 4160);
static_assert(offsetof(Gost28147Ctx, mac) == 4168);
static_assert(offsetof(Gost28147Ctx, block_len) == 4176);
static_assert(offsetof(Gost28147Ctx, initialised) == 4180);
static_assert(offsetof(Gost28147Ctx, encrypt) == 4181);
static_assert(offsetof(Gost28147Ctx, flags) == 4182);
// The data pointer at offset 8 means the 4-byte length is padded out to pointer alignment, which
// is what this assert requires.
static_assert(sizeof(MccBlob) == 16 && offsetof(MccBlob, data) == 8);

namespace {

// Bytes one key may process before CryptoPro meshing replaces it: 128 blocks.
constexpr uint32_t kMeshBytes = 1024;

// Only word 1024 is read; the substitution words are not checked.
bool Ready(const TZ_TABLE *t) { return t->w[TZ_TABLE_READY] != 0; }

// Only the value 1 turns meshing on; any other value, 0 or not, turns it off.
bool Meshing(const Gost28147Ctx *ctx) { return ctx->key_meshing == 1; }

// N1 comes from bytes 0-3 and N2 from bytes 4-7, both little-endian, whatever the host order.
inline void Load(const uint8_t *p, uint32_t &a, uint32_t &b) {
  a = LoadLe32(p);
  b = LoadLe32(p + 4);
}

inline void Store(uint8_t *p, uint32_t a, uint32_t b) {
  StoreLe32(a, p);
  StoreLe32(b, p + 4);
}

// The counter step's advance: N3 + 0x01010101 mod 2^32, N4 + 0x01010104 mod 2^32 - 1.
inline void Advance(uint32_t *counter) {
  // N3 simply wraps modulo 2^32.
  counter[0] += 0x01010101u;
  uint32_t n4 = counter[1] + 0x01010104u;
  // A sum below the addend means the 32-bit addition wrapped. Since 2^32 is 1 modulo 2^32 - 1,
  // adding 1 folds the lost carry back in. Example: 0xFEFEFEFC + 0x01010104 wraps to 0, which
  // becomes 1.
  if (n4 < 0x01010104u) ++n4;
  counter[1] = n4;
}

// True when |count| blocks can go through without a meshing among them; counts them when
// meshing.
bool TakeBlocks(Gost28147Ctx *ctx, uint32_t count) {
  // mesh_count is the number of bytes already done under the current key. A key that has reached
  // 1024, or a group that would cross 1024, is refused, so the caller falls back to the
  // single-block path, which meshes at the right block. Example: mesh_count 1000 and 4 blocks
  // gives 1032, so the result is false.
  if (!Meshing(ctx)) return true;
  if (ctx->mesh_count == kMeshBytes || ctx->mesh_count + 8 * count > kMeshBytes) return false;
  ctx->mesh_count += 8 * count;
  return true;
}

// The number of blocks the wide path takes next (counted for meshing), or 0 for the narrow one.
uint32_t WideGroup(Gost28147Ctx *ctx, WidePath path, uint32_t n) {
  // A refused group of 32 counts nothing, so a group of 16 is tried next. Because the results are
  // only 32, 16, 8 or 0, EncryptGroup's last branch always means 8.
  if (path == WidePath::kSixteen) {
    if (n >= 32 && TakeBlocks(ctx, 32)) return 32;
    if (n >= 16 && TakeBlocks(ctx, 16)) return 16;
  } else if (path == WidePath::kEight) {
    if (n >= 8 && TakeBlocks(ctx, 8)) return 8;
  }
  return 0;
}

void EncryptGroup(uint32_t group, uint32_t *g1, uint32_t *g2, const uint32_t *key,
                  const WideTables &wide) {
  if (group == 32)
    Encrypt32(g1, g2, key, wide);
  else if (group == 16)
    Encrypt16(g1, g2, key, wide);
  else
    Encrypt8(g1, g2, key, wide);
}

// The checks the CFB and counter workers share.
int32_t StreamChecks(const Gost28147Ctx *ctx, const MccBlob *in, const MccBlob *out) {
  // The check order decides which status wins: a null context gives -1 before -152, and a bad
  // length gives -4 before an unready table gives -2.
  if (ctx == nullptr) return -1;
  if (!ctx->initialised) return -152;
  if (in == nullptr || out == nullptr || in->data == nullptr || out->data == nullptr) return -1;
  if (in->length == 0 || in->length > out->length) return -4;
  if (!Ready(&ctx->sbox)) return -2;
  return 0;
}

// |n| counter-mode gamma blocks XORed over |src| into |dst|, four at a time where meshing allows.
int32_t CounterBlocks(Gost28147Ctx *ctx, const uint8_t *src, uint8_t *dst, uint32_t n) {
  const uint32_t *t = ctx->sbox.w;
  WideTables wide;
  // The smallest wide group is 8 blocks, so the wide tables are only prepared when at least 8
  // blocks are due.
  const WidePath path = n >= 8 ? WidePrepare(&ctx->sbox, &wide) : WidePath::kNone;
  while (n > 0) {
    const uint32_t group = WideGroup(ctx, path, n);
    if (group != 0) {
      alignas(64) uint32_t g1[32], g2[32];
      for (uint32_t i = 0; i < group; ++i) {
        // Counter gamma does not depend on the data, so a group's counters can all be advanced
        // ahead of time. Each block takes the counter after its own advance, the same as
        // mcc_gost_gamm_64_m.
        Advance(ctx->iv);
        g1[i] = ctx->iv[0];
        g2[i] = ctx->iv[1];
      }
      EncryptGroup(group, g1, g2, ctx->key, wide);
      for (uint32_t i = 0; i < group; ++i) {
        uint32_t a, b;
        Load(src + 8 * i, a, b);
        Store(dst + 8 * i, a ^ g1[i], b ^ g2[i]);
      }
      src += 8 * group;
      dst += 8 * group;
      n -= group;
      continue;
    }
    // Four blocks at a time use the narrow table when no wide group fits or is allowed before the
    // next meshing.
    if (n >= 4 && TakeBlocks(ctx, 4)) {
      uint32_t g1[4], g2[4];
      for (int i = 0; i < 4; ++i) {
        Advance(ctx->iv);
        g1[i] = ctx->iv[0];
        g2[i] = ctx->iv[1];
      }
      Encrypt4(g1, g2, ctx->key, t);
      for (int i = 0; i < 4; ++i) {
        uint32_t a, b;
        Load(src + 8 * i, a, b);
        Store(dst + 8 * i, a ^ g1[i], b ^ g2[i]);
      }
      src += 32;
      dst += 32;
      n -= 4;
      continue;
    }
    // This counts the single block, or meshes first once the key has done 1024 bytes. Meshing also
    // re-encrypts ctx->iv, which here is the counter. mcc_gost_gamm_64_m then advances the counter
    // itself.
    int32_t rc = GOST28147_89_make_key_meshing(ctx);
    if (rc != 0) return rc;
    uint32_t in[2], out[2];
    Load(src, in[0], in[1]);
    mcc_gost_gamm_64_m(in, out, ctx->iv, ctx->key, &ctx->sbox);
    Store(dst, out[0], out[1]);
    src += 8;
    dst += 8;
    --n;
  }
  return 0;
}

// |n| CFB blocks. Encryption chains through each output; decryption knows every register in
// advance and runs four blocks at a time.
int32_t FeedbackBlocks(Gost28147Ctx *ctx, const uint8_t *src, uint8_t *dst, uint32_t n) {
  const uint32_t *t = ctx->sbox.w;
  WideTables wide;
  // When encrypting, each register is the previous output block, so only decryption, where every
  // register is already in the input, can run blocks in parallel.
  const WidePath path = !ctx->encrypt && n >= 8 ? WidePrepare(&ctx->sbox, &wide) : WidePath::kNone;
  while (n > 0) {
    const uint32_t group = WideGroup(ctx, path, n);
    if (group != 0) {
      // Every register is known: the IV, then each ciphertext block but the last. All input is
      // read before any output is written, so input and output may be the same buffer.
      alignas(64) uint32_t g1[32], g2[32], c1[32], c2[32];
      for (uint32_t i = 0; i < group; ++i) Load(src + 8 * i, c1[i], c2[i]);
      g1[0] = ctx->iv[0];
      g2[0] = ctx->iv[1];
      for (uint32_t i = 1; i < group; ++i) {
        g1[i] = c1[i - 1];
        g2[i] = c2[i - 1];
      }
      EncryptGroup(group, g1, g2, ctx->key, wide);
      for (uint32_t i = 0; i < group; ++i) Store(dst + 8 * i, c1[i] ^ g1[i], c2[i] ^ g2[i]);
      // The register carries on as the group's last ciphertext block, which in decryption is the
      // last input block.
      ctx->iv[0] = c1[group - 1];
      ctx->iv[1] = c2[group - 1];
      src += 8 * group;
      dst += 8 * group;
      n -= group;
      continue;
    }
    if (!ctx->encrypt && n >= 4 && TakeBlocks(ctx, 4)) {
      uint32_t g1[4], g2[4], c1[4], c2[4];
      g1[0] = ctx->iv[0];
      g2[0] = ctx->iv[1];
      for (int i = 0; i < 4; ++i) {
        Load(src + 8 * i, c1[i], c2[i]);
        if (i < 3) {
          g1[i + 1] = c1[i];
          g2[i + 1] = c2[i];
        }
      }
      Encrypt4(g1, g2, ctx->key, t);
      for (int i = 0; i < 4; ++i) Store(dst + 8 * i, c1[i] ^ g1[i], c2[i] ^ g2[i]);
      ctx->iv[0] = c1[3];
      ctx->iv[1] = c2[3];
      src += 32;
      dst += 32;
      n -= 4;
      continue;
    }
    // Meshing, when it is on, happens before the single block is read, so this block is the first
    // one under the new key.
    if (Meshing(ctx)) {
      int32_t rc = GOST28147_89_make_key_meshing(ctx);
      if (rc != 0) return rc;
    }
    uint32_t a, b, g1 = ctx->iv[0], g2 = ctx->iv[1];
    Load(src, a, b);
    Encrypt(g1, g2, ctx->key, t);
    uint32_t o1 = a ^ g1, o2 = b ^ g2;
    Store(dst, o1, o2);
    // The register takes the ciphertext: the output when encrypting, the input when decrypting.
    ctx->iv[0] = ctx->encrypt ? o1 : a;
    ctx->iv[1] = ctx->encrypt ? o2 : b;
    src += 8;
    dst += 8;
    --n;
  }
  return 0;
}

// One chunk of the block path into |dst|, through the context engine.
int32_t RunChunk(Gost28147Ctx *ctx, const uint8_t *src, uint8_t *dst, uint32_t len) {
  // The capacity is set equal to the length, so the engine's capacity check passes exactly.
  MccBlob in = {len, const_cast<uint8_t *>(src)};
  MccBlob out = {len, dst};
  return GOST28147_89_context_engine(ctx, &in, &out);
}

bool Overlap(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen) {
  // The half-open ranges [x, x + alen) and [y, y + blen) intersect. Example: a = 100 with 16 bytes
  // and b = 108 with 8 bytes gives 100 < 116 and 108 < 116, so they overlap.
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + blen && y < x + alen;
}

// ECB, CBC, strict CBC and every mode without a worker of its own.
int32_t BlockPath(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out) {
  // The sum is taken in 64 bits so it cannot wrap. Example: 5 pending bytes plus 12 new ones gives
  // total 17, whole 16 and rest 1.
  const uint64_t total = uint64_t{ctx->block_len} + in->length;
  const uint64_t whole = total & ~uint64_t{7};
  // A null output only reports the size and changes no state.
  if (out->data == nullptr) {
    if (whole > UINT32_MAX) return -4;
    out->length = static_cast<uint32_t>(whole);
    return 0;
  }
  // With under 8 bytes in all, the input is only buffered and no block reaches the engine. This is
  // also why empty input or an unknown mode succeeds here.
  if (total < 8) {
    std::memcpy(ctx->block + ctx->block_len, in->data, in->length);
    ctx->block_len = static_cast<uint32_t>(total);
    out->length = 0;
    return 0;
  }
  // The capacity check comes before any state change, so a failure keeps the pending bytes as they
  // were.
  if (whole > out->length) return -4;
  const uint32_t pending = ctx->block_len;
  const uint32_t rest = static_cast<uint32_t>(total - whole);
  const uint8_t *src = in->data;
  uint8_t *dst = out->data;
  int32_t rc = 0;
  // With nothing pending, the input's first |whole| bytes are block-aligned and go to the engine
  // in one chunk.
  if (pending == 0) {
    rc = RunChunk(ctx, src, dst, static_cast<uint32_t>(whole));
    if (rc != 0) return rc;
  } else {
    // Output runs |pending| bytes ahead of the input it comes from. When the two share memory,
    // each block's successor (and the tail) is read before the block is written.
    const uint32_t used = 8 - pending;
    // The tail is saved before any output is written, because the output may overwrite it.
    // Example: 5 pending bytes and 12 input bytes give used = 3; the second block comes from src +
    // 3 to src + 10, and the tail byte from src + 11.
    uint8_t tail[8];
    std::memcpy(tail, src + (in->length - rest), rest);
    uint8_t cur[8];
    std::memcpy(cur, ctx->block, pending);
    std::memcpy(cur + pending, src, used);
    const uint32_t count = static_cast<uint32_t>(whole / 8);
    // Without overlap, the assembled first block and the remaining whole blocks make two engine
    // calls.
    if (!Overlap(src, in->length, dst, whole)) {
      rc = RunChunk(ctx, cur, dst, 8);
      if (rc == 0 && count > 1) rc = RunChunk(ctx, src + used, dst + 8, (count - 1) * 8);
      if (rc != 0) return rc;
    } else {
      // With overlap, the output of block k at dst + 8k can cover its successor's source at src +
      // used + 8k, so that successor is copied out first.
      for (uint32_t k = 0; k < count; ++k) {
        uint8_t next[8] = {};
        if (k + 1 < count) std::memcpy(next, src + used + 8 * k, 8);
        rc = RunChunk(ctx, cur, dst + 8 * k, 8);
        if (rc != 0) return rc;
        std::memcpy(cur, next, 8);
      }
    }
    // The saved tail becomes the new pending block.
    std::memcpy(ctx->block, tail, rest);
    ctx->block_len = rest;
    out->length = static_cast<uint32_t>(whole);
    return 0;
  }
  std::memcpy(ctx->block, src + (in->length - rest), rest);
  ctx->block_len = rest;
  out->length = static_cast<uint32_t>(whole);
  return 0;
}

}  // namespace

extern "C" {

int32_t GOST28147_89_Init(Gost28147Ctx *ctx, uint8_t encrypt, const TZ_TABLE *sbox, uint32_t mode,
                          uint32_t reserved1, uint32_t key_meshing, uint32_t reserved2,
                          const uint8_t *iv, const uint8_t *key) {
  if (ctx == nullptr || sbox == nullptr || key == nullptr) {
    mcc_diag("GOST28147_89_Init: bad params\n");
    return -1;
  }
  // Zeroing the whole context leaves mesh_count, block_len, the register and the MAC state at 0,
  // so a null IV means an all-zero register or MAC state. The table's ready flag is not checked
  // here; it is checked at the first block.
  OPENSSL_cleanse(ctx, sizeof *ctx);
  std::memcpy(&ctx->sbox, sbox, sizeof ctx->sbox);
  ctx->mode = mode;
  ctx->reserved1 = reserved1;
  ctx->key_meshing = key_meshing;
  ctx->reserved2 = reserved2;
  ctx->encrypt = encrypt;
  ctx->flags = MCC_FLAG_FIRST_BLOCK;
  if (iv != nullptr) {
    if (mode == GOST28147_MODE_MAC) {
      Load(iv, ctx->mac[0], ctx->mac[1]);
      // Clearing the first-block flag stops IMITO_ctx from zeroing the loaded MAC state. With this
      // flag clear, Final also does not give -153 on an empty message, and returns the IV as the
      // MAC.
      ctx->flags = 0;
    } else {
      Load(iv, ctx->iv[0], ctx->iv[1]);
    }
  }
  // Key word i is bytes 4i to 4i+3, read little-endian.
  for (int i = 0; i < 8; ++i) ctx->key[i] = LoadLe32(key + 4 * i);
  ctx->initialised = 1;
  return 0;
}

int32_t GOST28147_89_Update(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out) {
  if (ctx == nullptr || in == nullptr) return -1;
  // MAC mode writes no output, so only that mode may pass a null |out|. out->data is not checked
  // because BlockPath treats a null one as a size query.
  if (out == nullptr && ctx->mode != GOST28147_MODE_MAC) return -1;
  if (in->data == nullptr) return -1;
  if (!ctx->initialised) return -152;
  switch (ctx->mode) {
    case GOST28147_MODE_CFB:
      return GOST28147_89_CFB_ctx(ctx, in, out);
    case GOST28147_MODE_CNT:
      return GOST28147_89_CNT_ctx(ctx, in, out);
    case GOST28147_MODE_MAC:
      return GOST28147_89_IMITO_ctx(ctx, in, out);
    // Unknown modes also land here, and fail with -1102 only once a whole block reaches the
    // engine.
    default:
      return BlockPath(ctx, in, out);
  }
}

int32_t GOST28147_89_Final(Gost28147Ctx *ctx) {
  if (ctx == nullptr) {
    mcc_diag("mcc_crpt_final: NULL context\n");
    return -1;
  }
  if (!ctx->initialised) {
    mcc_diag("mcc_crpt_final: uninitialized context\n");
    return -152;
  }
  // CFB and counter leave no pending input to finish, because a partial block's spare gamma stays
  // in |block|.
  if (ctx->mode == GOST28147_MODE_CFB || ctx->mode == GOST28147_MODE_CNT) {
    ctx->initialised = 0;
    return 0;
  }
  // The context stays initialised when this status is returned.
  if ((ctx->flags & MCC_FLAG_FIRST_BLOCK) && ctx->block_len == 0) return -153;
  if (ctx->mode == GOST28147_MODE_MAC) {
    int32_t rc = 0;
    // Pending bytes are zero-padded and absorbed by a final call with empty input. ctx->block
    // serves as the non-null data pointer the worker requires.
    if (ctx->block_len > 0) {
      ctx->flags = MCC_FLAG_FINAL_CALL;
      MccBlob none = {0, ctx->block};
      rc = GOST28147_89_IMITO_ctx(ctx, &none, nullptr);
    }
    if (rc == 0) {
      uint8_t bytes[8];
      // The state words are rewritten in place as little-endian bytes, so mac's first four bytes
      // are N1's bytes on any host.
      Store(bytes, ctx->mac[0], ctx->mac[1]);
      std::memcpy(ctx->mac, bytes, sizeof bytes);
    }
    ctx->initialised = 0;
    return rc;
  }
  // This path returns without clearing |initialised|.
  if (ctx->block_len == 0) return 0;
  // A pending ECB or CBC block is 1 to 7 bytes long, and both block functions reject a length that
  // is not a multiple of 8.
  ctx->flags = MCC_FLAG_FINAL_CALL;
  MccBlob in = {ctx->block_len, ctx->block};
  MccBlob out = {sizeof ctx->block, ctx->block};
  int32_t rc = GOST28147_89_context_engine(ctx, &in, &out);
  ctx->initialised = 0;
  return rc;
}

int32_t GOST28147_89_Reset(Gost28147Ctx *ctx) {
  if (ctx == nullptr) {
    mcc_diag("GOST28147_89_Reset: NULL context\n");
    return -1;
  }
  // The key, register, MAC state and mesh_count are kept. Setting the first-block flag makes the
  // next counter call encrypt ctx->iv again and the next MAC call of 8 bytes or more start from a
  // zero state.
  std::memset(ctx->block, 0, sizeof ctx->block);
  ctx->block_len = 0;
  ctx->flags = MCC_FLAG_FIRST_BLOCK;
  ctx->initialised = 1;
  return 0;
}

int32_t GOST28147_89_make_key_meshing(Gost28147Ctx *ctx) {
  if (ctx == nullptr) return -1;
  // When meshing is off, nothing is counted or meshed.
  if (!Meshing(ctx)) return 0;
  // Example: at 1016 the block is counted and the count becomes 1024; the next call meshes and
  // sets 8, so that block is the first one under the new key.
  if (ctx->mesh_count == kMeshBytes) {
    int32_t rc = GOST28147_89_crypto_pro_key_meshing_engine(&ctx->sbox, ctx->iv, ctx->key);
    if (rc != 0) {
      // A failed meshing leaves the context uninitialised, so later calls give -152.
      ctx->initialised = 0;
      return rc;
    }
    ctx->mesh_count = 8;
  } else {
    ctx->mesh_count += 8;
  }
  return 0;
}

int32_t GOST28147_89_context_engine(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out) {
  if (ctx == nullptr || in == nullptr || out == nullptr) return -1;
  uint32_t done = 0;
  const uint32_t length = in->length;
  // The loop always runs once, so empty input still reaches the mode function, which rejects it
  // with -4.
  do {
    uint32_t piece = length - done;
    if (Meshing(ctx)) {
      if (ctx->mesh_count >= kMeshBytes) {
        uint32_t scratch[2] = {ctx->iv[0], ctx->iv[1]};
        // Strict CBC meshes a scratch copy, so its chaining value is kept. Every other mode has
        // ctx->iv re-encrypted under the new key.
        uint32_t *iv = ctx->mode == GOST28147_MODE_CBC_STRICT ? scratch : ctx->iv;
        int32_t rc = GOST28147_89_crypto_pro_key_meshing_engine(&ctx->sbox, iv, ctx->key);
        if (rc != 0) return rc;
        ctx->mesh_count = 0;
      }
      // Example: at mesh_count 1000 a 40-byte input is split into 24 bytes, then a meshing, then
      // 16 bytes.
      if (piece > kMeshBytes - ctx->mesh_count) piece = kMeshBytes - ctx->mesh_count;
    }
    MccBlob pin = {piece, in->data + done};
    MccBlob pout = {piece, out->data + done};
    int32_t rc = mcc_crpt_crypto_engine(ctx->mode, &ctx->sbox, &pin, &pout, ctx->iv, ctx->key,
                                        ctx->encrypt, ctx->flags);
    // Only the first piece carries the first-block flag, so the counter is encrypted once and not
    // again at each piece.
    ctx->flags = 0;
    if (rc != 0) return rc;
    if (Meshing(ctx)) ctx->mesh_count += piece;
    done += piece;
  } while (done < length);
  // out->length is written only when every piece succeeds; a failure can leave earlier pieces
  // already written.
  out->length = length;
  return 0;
}

int32_t GOST28147_89_CFB_ctx(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out) {
  int32_t rc = StreamChecks(ctx, in, out);
  if (rc != 0) return rc;
  const uint8_t *src = in->data;
  uint8_t *dst = out->data;
  uint32_t left = in->length;
  // Unused gamma first; the block fills with ciphertext as it is used.
  while (ctx->block_len > 0 && left > 0) {
    // block[8 - block_len] is the next unused gamma byte. Each used byte is replaced by its
    // ciphertext byte, so an exhausted block holds a whole ciphertext block, which becomes the
    // register.
    uint8_t &g = ctx->block[8 - ctx->block_len];
    const uint8_t c_in = *src++;
    const uint8_t o = c_in ^ g;
    *dst++ = o;
    g = ctx->encrypt ? o : c_in;
    --ctx->block_len;
    --left;
    if (ctx->block_len == 0) Load(ctx->block, ctx->iv[0], ctx->iv[1]);
  }
  const uint32_t blocks = left / 8, tail = left % 8;
  if (blocks > 0) {
    rc = FeedbackBlocks(ctx, src, dst, blocks);
    if (rc != 0) return rc;
    src += 8 * blocks;
    dst += 8 * blocks;
  }
  if (tail > 0) {
    // The tail counts as one block for meshing.
    rc = GOST28147_89_make_key_meshing(ctx);
    if (rc != 0) return rc;
    uint8_t padded[8] = {};
    std::memcpy(padded, src, tail);
    uint32_t a, b, g1 = ctx->iv[0], g2 = ctx->iv[1];
    Load(padded, a, b);
    Encrypt(g1, g2, ctx->key, ctx->sbox.w);
    // The padding is zero, so bytes |tail| to 7 of the block hold pure gamma for the next call.
    // When encrypting, the first |tail| bytes are already ciphertext.
    Store(ctx->block, a ^ g1, b ^ g2);
    std::memcpy(dst, ctx->block, tail);
    // When decrypting, the ciphertext is the input, so the input bytes take the place of the
    // output bytes.
    if (!ctx->encrypt) std::memcpy(ctx->block, padded, tail);
    ctx->block_len = 8 - tail;
    OPENSSL_cleanse(padded, sizeof padded);
  }
  out->length = in->length;
  return 0;
}

int32_t GOST28147_89_CNT_ctx(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *out) {
  int32_t rc = StreamChecks(ctx, in, out);
  if (rc != 0) return rc;
  // The first call turns the IV into the starting counter by encrypting it, as MCC_Gost_Gamm_m
  // does.
  if (ctx->flags & MCC_FLAG_FIRST_BLOCK) {
    mcc_gost_encr_64_m(ctx->iv, ctx->iv, ctx->key, &ctx->sbox);
    ctx->flags &= static_cast<uint8_t>(~MCC_FLAG_FIRST_BLOCK);
  }
  const uint8_t *src = in->data;
  uint8_t *dst = out->data;
  uint32_t left = in->length;
  // Unlike CFB, spare counter gamma is used unchanged and the block is left as it is.
  while (ctx->block_len > 0 && left > 0) {
    *dst++ = *src++ ^ ctx->block[8 - ctx->block_len];
    --ctx->block_len;
    --left;
  }
  const uint32_t blocks = left / 8, tail = left % 8;
  if (blocks > 0) {
    rc = CounterBlocks(ctx, src, dst, blocks);
    if (rc != 0) return rc;
    src += 8 * blocks;
    dst += 8 * blocks;
  }
  if (tail > 0) {
    rc = GOST28147_89_make_key_meshing(ctx);
    if (rc != 0) return rc;
    uint8_t padded[8] = {};
    std::memcpy(padded, src, tail);
    uint32_t w[2], o[2];
    Load(padded, w[0], w[1]);
    // The tail still takes a full gamma block and one counter step. The zero padding leaves
    // block[tail..7] as pure gamma.
    mcc_gost_gamm_64_m(w, o, ctx->iv, ctx->key, &ctx->sbox);
    Store(ctx->block, o[0], o[1]);
    std::memcpy(dst, ctx->block, tail);
    ctx->block_len = 8 - tail;
    OPENSSL_cleanse(padded, sizeof padded);
  }
  out->length = in->length;
  return 0;
}

int32_t GOST28147_89_IMITO_ctx(Gost28147Ctx *ctx, const MccBlob *in, MccBlob *) {
  if (ctx == nullptr) return -1;
  if (!ctx->initialised) return -152;
  if (in == nullptr || in->data == nullptr) return -1;
  const bool final_call = (ctx->flags & MCC_FLAG_FINAL_CALL) != 0;
  if (in->length == 0 && !final_call) return -4;
  if (!Ready(&ctx->sbox)) return -2;
  // Final calls only when 1 to 7 bytes are pending and passes empty input, so it always takes this
  // branch.
  const uint64_t total = uint64_t{ctx->block_len} + in->length;
  if (total < 8) {
    // memmove is needed because Final passes ctx->block itself as the input.
    std::memmove(ctx->block + ctx->block_len, in->data, in->length);
    ctx->block_len = static_cast<uint32_t>(total);
    if (!final_call) return 0;
    std::memset(ctx->block + ctx->block_len, 0, 8 - ctx->block_len);
    int32_t rc = GOST28147_89_make_key_meshing(ctx);
    if (rc != 0) return rc;
    uint32_t w[2];
    Load(ctx->block, w[0], w[1]);
    mcc_gost_imito_64_m(w, ctx->mac, ctx->key, &ctx->sbox);
    ctx->block_len = 0;
    return 0;
  }
  // This zeroing happens only when at least one block is absorbed. The short final path above
  // keeps the state it finds.
  if (ctx->flags & MCC_FLAG_FIRST_BLOCK) ctx->mac[0] = ctx->mac[1] = 0;
  const uint8_t *src = in->data;
  uint32_t left = in->length;
  // A completed pending block is absorbed before the new tail takes its place.
  if (ctx->block_len > 0) {
    // total is at least 8 here, so |left| covers the |used| bytes that complete the pending block.
    const uint32_t used = 8 - ctx->block_len;
    std::memcpy(ctx->block + ctx->block_len, src, used);
    src += used;
    left -= used;
    int32_t rc = GOST28147_89_make_key_meshing(ctx);
    if (rc != 0) return rc;
    uint32_t w[2];
    Load(ctx->block, w[0], w[1]);
    mcc_gost_imito_64_m(w, ctx->mac, ctx->key, &ctx->sbox);
    ctx->block_len = 0;
  }
  const uint32_t rest = left % 8;
  const uint32_t *t = ctx->sbox.w;
  // Each block is XORed into the state and then put through two forward 8-round passes, 16 rounds
  // in all, as in mcc_gost_imito_64_m.
  for (uint32_t n = left / 8; n > 0; --n, src += 8) {
    if (Meshing(ctx)) {
      int32_t rc = GOST28147_89_make_key_meshing(ctx);
      if (rc != 0) return rc;
    }
    uint32_t a, b;
    Load(src, a, b);
    a ^= ctx->mac[0];
    b ^= ctx->mac[1];
    EightRounds(a, b, ctx->key, t, false);
    EightRounds(a, b, ctx->key, t, false);
    ctx->mac[0] = a;
    ctx->mac[1] = b;
  }
  // The block is zeroed first, so the bytes past the tail are already padding.
  std::memset(ctx->block, 0, sizeof ctx->block);
  std::memcpy(ctx->block, src, rest);
  ctx->block_len = rest;
  ctx->flags &= static_cast<uint8_t>(~MCC_FLAG_FIRST_BLOCK);
  return 0;
}

int32_t mcc_crpt_crypto_engine(uint32_t mode, const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out,
                               uint32_t *iv, const uint32_t *key, uint8_t encrypt, uint8_t flags) {
  // ECB ignores |iv| and |flags|, and CBC ignores |flags|. CBC and strict CBC differ only in how
  // the context engine meshes.
  switch (mode) {
    case GOST28147_MODE_ECB:
      return MCC_Gost_SS_m(sbox, in, out, key, encrypt);
    case GOST28147_MODE_CFB:
      return MCC_Gost_GFB_m(sbox, in, out, iv, key, encrypt, flags);
    case GOST28147_MODE_CNT:
      return MCC_Gost_Gamm_m(sbox, in, out, iv, key, flags);
    case GOST28147_MODE_CBC:
    case GOST28147_MODE_CBC_STRICT:
      return MCC_Gost_CBC_m(sbox, in, out, iv, key, encrypt);
    default:
      return -1102;
  }
}

int32_t MCC_Gost_CBC_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out, uint32_t *iv,
                       const uint32_t *key, uint8_t encrypt) {
  if (in == nullptr || out == nullptr || sbox == nullptr || key == nullptr || iv == nullptr)
    return -1;
  if (in->data == nullptr || out->data == nullptr) return -1;
  if (in->length == 0 || in->length > out->length) return -4;
  if (!Ready(sbox)) return -2;
  // A length that is not a multiple of 8 is reported only after the pointer, length and table
  // checks.
  if (in->length % 8 != 0) return -6;
  const uint32_t *t = sbox->w;
  const uint8_t *src = in->data;
  uint8_t *dst = out->data;
  for (uint32_t off = 0; off < in->length; off += 8) {
    uint32_t a, b;
    Load(src + off, a, b);
    if (encrypt) {
      a ^= iv[0];
      b ^= iv[1];
      Encrypt(a, b, key, t);
      iv[0] = a;
      iv[1] = b;
      Store(dst + off, a, b);
    } else {
      // The ciphertext words are kept before decryption, because the chain needs them. Each block
      // is loaded before it is stored, so |in| may equal |out|.
      uint32_t p1 = a, p2 = b;
      Decrypt(p1, p2, key, t);
      Store(dst + off, p1 ^ iv[0], p2 ^ iv[1]);
      iv[0] = a;
      iv[1] = b;
    }
  }
  out->length = in->length;
  return 0;
}

int32_t MCC_Gost_Gamm_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out, uint32_t *counter,
                        const uint32_t *key, uint8_t flags) {
  if (in == nullptr || out == nullptr || sbox == nullptr || key == nullptr || counter == nullptr)
    return -1;
  if (in->data == nullptr || out->data == nullptr) return -1;
  if (in->length == 0 || in->length > out->length) return -4;
  if (!Ready(sbox)) return -2;
  uint8_t last[8];
  uint32_t last_len = 0, count = 0;
  // Without the final-call flag a partial block gives -6 before any output, so non-final calls
  // must be multiples of 8. last_len is preset because it is not written when there is no partial
  // block.
  int32_t rc = make_last_block(in->data, in->length, last, &last_len, &count, flags);
  if (rc != 0) {
    mcc_diag("make_last_block failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  // This is done only on the first call, so later calls continue the counter sequence.
  if (flags & MCC_FLAG_FIRST_BLOCK) mcc_gost_encr_64_m(counter, counter, key, sbox);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t w[2], o[2];
    Load(in->data + 8 * i, w[0], w[1]);
    mcc_gost_gamm_64_m(w, o, counter, key, sbox);
    Store(out->data + 8 * i, o[0], o[1]);
  }
  // The partial block advances the counter once, and only |last_len| gamma bytes are used.
  if (last_len > 0) {
    uint32_t w[2], o[2];
    uint8_t bytes[8];
    Load(last, w[0], w[1]);
    mcc_gost_gamm_64_m(w, o, counter, key, sbox);
    Store(bytes, o[0], o[1]);
    std::memcpy(out->data + 8 * count, bytes, last_len);
  }
  out->length = in->length;
  return 0;
}

int32_t MCC_Gost_GFB_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out, uint32_t *reg,
                       const uint32_t *key, uint8_t encrypt, uint8_t flags) {
  if (in == nullptr || out == nullptr || sbox == nullptr || key == nullptr || reg == nullptr)
    return -1;
  if (in->data == nullptr || out->data == nullptr) return -1;
  if (in->length == 0 || in->length > out->length) return -4;
  if (!Ready(sbox)) return -2;
  uint8_t last[8];
  uint32_t last_len = 0, count = 0;
  int32_t rc = make_last_block(in->data, in->length, last, &last_len, &count, flags);
  if (rc != 0) {
    mcc_diag("make_last_block failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t w[2], o[2];
    Load(in->data + 8 * i, w[0], w[1]);
    mcc_gost_GFB_64_m(w, o, reg, key, sbox, encrypt);
    Store(out->data + 8 * i, o[0], o[1]);
  }
  // The partial block is zero-padded and still updates the register as a full block.
  if (last_len > 0) {
    uint32_t w[2], o[2];
    uint8_t bytes[8];
    Load(last, w[0], w[1]);
    mcc_gost_GFB_64_m(w, o, reg, key, sbox, encrypt);
    Store(bytes, o[0], o[1]);
    std::memcpy(out->data + 8 * count, bytes, last_len);
  }
  out->length = in->length;
  return 0;
}

int32_t MCC_Gost_Imito_m(const TZ_TABLE *sbox, const MccBlob *in, MccBlob *out, const uint32_t *key,
                         uint8_t flags) {
  if (in == nullptr || out == nullptr || sbox == nullptr || key == nullptr) return -1;
  if (in->data == nullptr || out->data == nullptr) return -1;
  // The output must be exactly the 8 state bytes; a larger buffer is rejected.
  if (in->length == 0 || out->length != 8) return -4;
  if (!Ready(sbox)) return -2;
  uint8_t last[8];
  uint32_t last_len = 0, count = 0;
  int32_t rc = make_last_block(in->data, in->length, last, &last_len, &count, flags);
  if (rc != 0) {
    mcc_diag("make_last_block failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  // The state travels between calls in the 8 output bytes.
  if (flags & MCC_FLAG_FIRST_BLOCK) std::memset(out->data, 0, 8);
  // The state is read from and written back to the output as little-endian words, so each call
  // continues the previous one.
  uint32_t state[2];
  Load(out->data, state[0], state[1]);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t w[2];
    Load(in->data + 8 * i, w[0], w[1]);
    mcc_gost_imito_64_m(w, state, key, sbox);
  }
  if (last_len > 0) {
    uint32_t w[2];
    Load(last, w[0], w[1]);
    mcc_gost_imito_64_m(w, state, key, sbox);
  }
  Store(out->data, state[0], state[1]);
  return 0;
}

int32_t GOST28147_89_KDF(const TZ_TABLE *sbox, const uint8_t *key, const uint8_t *ukm,
                         uint8_t *out) {
  if (sbox == nullptr || key == nullptr || ukm == nullptr || out == nullptr) return -1;
  // memmove lets |out| be |key|. On a later failure, |out| already holds earlier rounds' results.
  std::memmove(out, key, 32);
  for (int i = 0; i < 8; ++i) {
    uint32_t k[8];
    for (int j = 0; j < 8; ++j) k[j] = Uint8ToUint32(out + 4 * j);
    // Bit j of ukm byte i sends key word j to s1 when set and to s2 when clear, with both sums
    // modulo 2^32. Example: 0x05 gives s1 = k0 + k2, and s2 is the sum of the other six words.
    uint32_t s1 = 0, s2 = 0;
    for (int j = 0; j < 8; ++j) {
      if ((ukm[i] >> j) & 1)
        s1 += k[j];
      else
        s2 += k[j];
    }
    uint32_t iv[2] = {s1, s2};
    MccBlob blob = {32, out};
    MccBlob res = {32, out};
    // The current key is CFB-encrypted under itself, in place, with IV (s1, s2). 32 bytes make
    // four whole blocks, so the final-call flag only allows for a partial block that never occurs.
    int32_t rc =
        MCC_Gost_GFB_m(sbox, &blob, &res, iv, k, 1, MCC_FLAG_FIRST_BLOCK | MCC_FLAG_FINAL_CALL);
    OPENSSL_cleanse(k, sizeof k);
    if (rc != 0) {
      mcc_diag("MCC_Gost_GFB_m failed, rc = 0x%x\n", static_cast<unsigned>(rc));
      return rc;
    }
  }
  return 0;
}

}  // extern "C"
