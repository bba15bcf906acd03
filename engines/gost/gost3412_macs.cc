// Kuznyechik and Magma MAC digests of the "gost" engine: toolkit digest records over the core's
// MAC contexts. The key arrives through control 0x1004; until then updates and final fail, so no
// MAC is ever computed under a key nobody set.
#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "engines/gost/gost3412_methods.h"
#include "engines/gost/internal.h"

namespace {

// Builds two MAC digest records, one per Variant constant; size is the MAC length in bytes and
// block the cipher block size. Each digest context holds an MCC_MODE_DATA. MacInit zeroes the core
// MAC context and starts it only when a key is already set. Control MCC_CTRL_SET_KEY stores a
// 32-byte key and reruns MacInit, so the key may arrive after the toolkit's own init. MacUpdate
// and MacFinal then drive the core MAC, and MacCleanup wipes the whole state, key included.
struct Variant {
  const char *object;
  bool kuznyechik;
  int size;
  int block;
  const char *prefix;
};

constexpr Variant kKuznyechik = {"kuznyechik-mac", true, 8, 16, "kuznechik"};
constexpr Variant kMagma = {"magma-mac", false, 4, 8, "magma"};

bool Settings() {
  const bool ok = mcc_gost_settings() != nullptr;
  if (!ok) std::fputs("ENGINE_get_ex_data failed\n", stderr);
  return ok;
}

MCC_MODE_DATA *State(EVP_MD_CTX *ctx) {
  return static_cast<MCC_MODE_DATA *>(EVP_MD_CTX_md_data(ctx));
}

// Reruns on every digest init and after each key. Zeroing the core drops any data absorbed before,
// so a key set mid-stream restarts the MAC.
template <const Variant &V>
int MacInit(EVP_MD_CTX *ctx) {
  if (!Settings()) return 0;
  MCC_MODE_DATA *st = State(ctx);
  if (st == nullptr) return 0;
  st->nid = EVP_MD_get_type(EVP_MD_CTX_get0_md(ctx));
  // Without a key the core context stays uninitialised: updates and final are refused.
  std::memset(&st->core, 0, sizeof st->core);
  if (!st->key_set) return 1;
  // V.size goes to the core as the MAC length: 8 bytes for Kuznyechik, 4 for Magma.
  const int32_t rc = V.kuznyechik
                         ? mcc_kuznyechik_mac_init(&st->core.kuznyechik_mac, st->key, V.size)
                         : mcc_magma_mac_init(&st->core.magma_mac, st->key, V.size);
  if (rc != 0) {
    std::fprintf(stderr, "mcc_%s_mac_init failed\n", V.prefix);
    return 0;
  }
  return 1;
}

template <const Variant &V>
int MacUpdate(EVP_MD_CTX *ctx, const void *data, size_t count) {
  // Empty input succeeds even before a key is set, since it never reaches the core.
  if (count == 0) return 1;
  MCC_MODE_DATA *st = State(ctx);
  const auto *p = static_cast<const uint8_t *>(data);
  return gostengine::feed_in_pieces<0x40000000u>(count, [&](size_t at, uint32_t piece) {
    // A missing state counts as a core failure, so the same message is printed.
    const int32_t rc = st == nullptr ? -1
                       : V.kuznyechik
                           ? mcc_kuznyechik_mac_update(&st->core.kuznyechik_mac, p + at, piece)
                           : mcc_magma_mac_update(&st->core.magma_mac, p + at, piece);
    if (rc != 0) std::fprintf(stderr, "mcc_%s_mac_update failed\n", V.prefix);
    return rc == 0;
  });
}

template <const Variant &V>
int MacFinal(EVP_MD_CTX *ctx, unsigned char *md) {
  MCC_MODE_DATA *st = State(ctx);
  // Sized for one Kuznyechik block, the larger of the two block sizes.
  uint8_t out[16];
  const int32_t rc = st == nullptr || md == nullptr ? -1
                     : V.kuznyechik ? mcc_kuznyechik_mac_final(&st->core.kuznyechik_mac, out)
                                    : mcc_magma_mac_final(&st->core.magma_mac, out);
  if (rc != 0) {
    std::fprintf(stderr, "mcc_%s_mac_final failed\n", V.prefix);
    return 0;
  }
  // Only the first V.size bytes are the result, for example 4 for Magma; the local buffer is then
  // wiped.
  std::memcpy(md, out, static_cast<size_t>(V.size));
  OPENSSL_cleanse(out, sizeof out);
  return 1;
}

// The toolkit has copied the whole state already; the key travels with it.
int MacCopy(EVP_MD_CTX *to, const EVP_MD_CTX *from) {
  auto *target = State(to);
  const auto *source = static_cast<const MCC_MODE_DATA *>(EVP_MD_CTX_md_data(from));
  // Copying onto itself, or with either state missing, is a no-op success.
  if (target == source || target == nullptr || source == nullptr) return 1;
  std::memcpy(target->key, source->key, sizeof target->key);
  return 1;
}

int MacCleanup(EVP_MD_CTX *ctx) {
  // Also clears key_set, so a context reused after cleanup needs a new key.
  if (MCC_MODE_DATA *st = State(ctx)) OPENSSL_cleanse(st, sizeof *st);
  return 1;
}

template <const Variant &V>
int MacCtrl(EVP_MD_CTX *ctx, int cmd, int arg, void *ptr) {
  if (!Settings()) return 0;
  switch (cmd) {
    case MCC_CTRL_GET_MODE:
      if (ptr == nullptr) return 0;
      *static_cast<int *>(ptr) = 32;
      return 1;
    case MCC_CTRL_SET_KEY: {
      // Only a 32-byte key is taken; |arg| carries its length.
      if (arg != 32) {
        std::fprintf(stderr, "mcc_%s_mac_ctrl: Invalid key length %d\n", V.prefix, arg);
        return 0;
      }
      MCC_MODE_DATA *st = State(ctx);
      if (st == nullptr || ptr == nullptr) return 0;
      std::memcpy(st->key, ptr, sizeof st->key);
      st->key_set = 1;
      // Starting the core here lets the key arrive after EVP_DigestInit; the result of that init
      // becomes the control's result.
      return MacInit<V>(ctx);
    }
    default:
      // Other commands are refused with 0.
      return 0;
  }
}

template <const Variant &V>
EVP_MD *MakeMac() {
  // Looked up quietly, so a toolkit without the object leaves no queued error and the record is
  // simply null.
  ERR_set_mark();
  const int nid = OBJ_txt2nid(V.object);
  ERR_pop_to_mark();
  if (nid == NID_undef) return nullptr;
  EVP_MD *md = EVP_MD_meth_new(nid, NID_undef);
  if (md == nullptr) return nullptr;
  // app_datasize makes the toolkit allocate one MCC_MODE_DATA per context, which State returns.
  if (!EVP_MD_meth_set_result_size(md, V.size) || !EVP_MD_meth_set_input_blocksize(md, V.block) ||
      !EVP_MD_meth_set_app_datasize(md, sizeof(MCC_MODE_DATA)) || !EVP_MD_meth_set_flags(md, 0) ||
      !EVP_MD_meth_set_init(md, MacInit<V>) || !EVP_MD_meth_set_update(md, MacUpdate<V>) ||
      !EVP_MD_meth_set_final(md, MacFinal<V>) || !EVP_MD_meth_set_copy(md, MacCopy) ||
      !EVP_MD_meth_set_cleanup(md, MacCleanup) || !EVP_MD_meth_set_ctrl(md, MacCtrl<V>)) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  return md;
}

}  // namespace

extern "C" {

const EVP_MD *mcc_kuznechik_mac_md(void) {
  // Built once on the first call and kept, a null result included.
  static const EVP_MD *const md = MakeMac<kKuznyechik>();
  return md;
}

const EVP_MD *mcc_magma_mac_md(void) {
  static const EVP_MD *const md = MakeMac<kMagma>();
  return md;
}

}  // extern "C"
