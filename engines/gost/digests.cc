// GOST R 34.11-94 and GOST R 34.11-2012 digests of the "gost" engine: toolkit digest records whose
// operations adapt the toolkit's calling convention to the core's hash contexts.
#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "core/gost3411_94.h"
#include "core/streebog.h"
#include "engines/gost/gost3412_methods.h"
#include "engines/gost/internal.h"

namespace {

constexpr char kGost94Oid[] = "1.2.643.2.2.9";       // md_gost94
constexpr char kGost256Oid[] = "1.2.643.7.1.1.2.2";  // md_gost12_256
constexpr char kGost512Oid[] = "1.2.643.7.1.1.2.3";  // md_gost12_512
// The block size both 2012 records report. make_digest94 sets 32 for the 94 digest.
constexpr int kBlockSize = 64;

using CoreInit = int32_t (*)(GOSTR3411_2012_CTX *);
using CoreUpdate = int32_t (*)(GOSTR3411_2012_CTX *, const uint8_t *, uint32_t);
using CoreFinal = int32_t (*)(GOSTR3411_2012_CTX *, uint8_t *);

// What differs between the two sizes: the core functions and the lines failures print.
struct Variant {
  // Starts the core context for this size. digest_init calls it on a zeroed state.
  CoreInit init;
  CoreUpdate update;
  CoreFinal final;
  // Each format takes one unsigned value, the core's status code.
  const char *init_failed;
  const char *update_failed;
  const char *final_failed;
  // The copy and cleanup lines receive digest_init's return, which is 0 on failure, rather than a
  // core code.
  const char *copy_failed;
  const char *cleanup_failed;
};

// k256 and k512 are passed by reference as template arguments, which needs their static storage.
// Each instantiation then calls its own size's core functions directly.
constexpr Variant k256 = {
    GOSTR3411_2012_256_Init,
    GOSTR3411_2012_256_Update,
    GOSTR3411_2012_256_Final,
    "GOSTR3411_2012_256_Init failed, rc = 0x%x\n",
    "GOSTR3411_256_Update failed, rc = 0x%x\n",
    "GOSTR3411_2012_256_Final failed, rc = 0x%x\n",
    "mcc_digest_256_copy: mcc_digest_256_init failed, rc = 0x%x\n",
    "mcc_digest_256_cleanup: mcc_digest_256_init failed, rc = 0x%x\n",
};
constexpr Variant k512 = {
    GOSTR3411_2012_512_Init,
    GOSTR3411_2012_512_Update,
    GOSTR3411_2012_512_Final,
    "GOSTR3411_2012_512_Init failed, rc = 0x%x\n",
    "GOSTR3411_2012_512_Update failed, rc = 0x%x\n",
    "GOSTR3411_2012_512_Final failed, rc = 0x%x\n",
    "mcc_digest_512_copy: mcc_digest_512_init failed, rc = 0x%x\n",
    "mcc_digest_512_cleanup: mcc_digest_512_init failed, rc = 0x%x\n",
};

// The toolkit allocates this buffer with the app_datasize set in make_digest. It can be null when
// no buffer has been allocated.
GOSTR3411_2012_CTX *state(EVP_MD_CTX *ctx) {
  return static_cast<GOSTR3411_2012_CTX *>(EVP_MD_CTX_md_data(ctx));
}

// The toolkit allocates the state buffer before init; without one there is nothing to start.
template <const Variant &V>
int digest_init(EVP_MD_CTX *ctx) {
  GOSTR3411_2012_CTX *h = state(ctx);
  if (h == nullptr) return 0;
  // Zeroing first means nothing from an earlier hash on this buffer reaches the core init.
  std::memset(h, 0, sizeof *h);
  int32_t rc = V.init(h);
  if (rc != 0) {
    std::fprintf(stderr, V.init_failed, static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

// The core takes 32-bit lengths; longer input goes through in pieces so that nothing is lost.
template <const Variant &V>
int digest_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  // The state is looked up again for each piece. A failing piece prints its core code, and the
  // lambda returns false.
  const auto *p = static_cast<const uint8_t *>(data);
  return gostengine::feed_in_pieces<0x80000000u>(count, [&](size_t at, uint32_t piece) {
    int32_t rc = V.update(state(ctx), p + at, piece);
    if (rc != 0) std::fprintf(stderr, V.update_failed, static_cast<unsigned>(rc));
    return rc == 0;
  });
}

template <const Variant &V>
int digest_final(EVP_MD_CTX *ctx, unsigned char *md) {
  // A null output returns 1 without finishing, and the state stays as it was.
  if (md == nullptr) return 1;
  int32_t rc = V.final(state(ctx), md);
  if (rc != 0) {
    std::fprintf(stderr, V.final_failed, static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

template <const Variant &V>
int digest_copy(EVP_MD_CTX *to, const EVP_MD_CTX *from) {
  const auto *source = static_cast<const GOSTR3411_2012_CTX *>(EVP_MD_CTX_md_data(from));
  GOSTR3411_2012_CTX *target = state(to);
  // With one shared buffer there is nothing to copy. With no source, the copy fails.
  if (target == source) return 1;
  if (source == nullptr) return 0;
  // Init runs first and fails when |to| has no buffer, so the memcpy never writes through null. On
  // success, the copy overwrites the freshly started state completely.
  int rc = digest_init<V>(to);
  if (rc != 1) {
    std::fprintf(stderr, V.copy_failed, static_cast<unsigned>(rc));
    return 0;
  }
  std::memcpy(target, source, sizeof *target);
  return 1;
}

// Cleanup leaves a freshly started context behind: the running state is wiped by the restart.
template <const Variant &V>
int digest_cleanup(EVP_MD_CTX *ctx) {
  // Without a buffer there is nothing to wipe, and this counts as success.
  if (state(ctx) == nullptr) return 1;
  int rc = digest_init<V>(ctx);
  if (rc != 1) {
    std::fprintf(stderr, V.cleanup_failed, static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

template <const Variant &V>
EVP_MD *make_digest(const char *oid, int size) {
  // The mark keeps an unknown identifier from leaving an error behind. The record is then null,
  // and mcc_digests leaves it out of its list.
  ERR_set_mark();
  int nid = OBJ_txt2nid(oid);
  ERR_pop_to_mark();
  if (nid == NID_undef) return nullptr;
  // NID_undef as the second argument pairs the digest with no signature algorithm.
  EVP_MD *md = EVP_MD_meth_new(nid, NID_undef);
  if (md == nullptr) return nullptr;
  // The app data size makes the toolkit allocate a core context for each EVP_MD_CTX. If any setter
  // fails, the half-built record is freed and null is returned.
  if (!EVP_MD_meth_set_result_size(md, size) || !EVP_MD_meth_set_input_blocksize(md, kBlockSize) ||
      !EVP_MD_meth_set_app_datasize(md, sizeof(GOSTR3411_2012_CTX)) ||
      !EVP_MD_meth_set_flags(md, 0) || !EVP_MD_meth_set_init(md, digest_init<V>) ||
      !EVP_MD_meth_set_update(md, digest_update<V>) ||
      !EVP_MD_meth_set_final(md, digest_final<V>) || !EVP_MD_meth_set_copy(md, digest_copy<V>) ||
      !EVP_MD_meth_set_cleanup(md, digest_cleanup<V>)) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  return md;
}

// GOST R 34.11-94 with the registry's default parameter set (id-GostR3411-94-CryptoProParamSet
// unless a host changes it). Same pattern as above on the core's GOSTR3411_94_CTX.
GOSTR3411_94_CTX *state94(EVP_MD_CTX *ctx) {
  return static_cast<GOSTR3411_94_CTX *>(EVP_MD_CTX_md_data(ctx));
}

// A missing default parameter set is reported as rc -1, and init fails.
int digest94_init(EVP_MD_CTX *ctx) {
  GOSTR3411_94_CTX *h = state94(ctx);
  if (h == nullptr) return 0;
  std::memset(h, 0, sizeof *h);
  const GOSTR3411_94_PAR *par = GOSTR3411_94_GetDefaultPar();
  int32_t rc = par != nullptr ? GOSTR3411_94_Init(h, par->der, par->der_len) : -1;
  if (rc != 0) {
    std::fprintf(stderr, "GOSTR3411_94_Init failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

// Same piecewise feeding as the 2012 update, on the 94 context.
int digest94_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  const auto *p = static_cast<const uint8_t *>(data);
  return gostengine::feed_in_pieces<0x80000000u>(count, [&](size_t at, uint32_t piece) {
    int32_t rc = GOSTR3411_94_Update(state94(ctx), p + at, piece);
    if (rc != 0)
      std::fprintf(stderr, "GOSTR3411_94_Update failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return rc == 0;
  });
}

// A null output returns 1 and leaves the state untouched.
int digest94_final(EVP_MD_CTX *ctx, unsigned char *md) {
  if (md == nullptr) return 1;
  int32_t rc = GOSTR3411_94_Final(state94(ctx), md);
  if (rc != 0) {
    std::fprintf(stderr, "GOSTR3411_94_Final failed, rc = 0x%x\n", static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

// Same order as digest_copy: init checks the target buffer, then the source overwrites it.
int digest94_copy(EVP_MD_CTX *to, const EVP_MD_CTX *from) {
  const auto *source = static_cast<const GOSTR3411_94_CTX *>(EVP_MD_CTX_md_data(from));
  GOSTR3411_94_CTX *target = state94(to);
  if (target == source) return 1;
  if (source == nullptr) return 0;
  int rc = digest94_init(to);
  if (rc != 1) {
    std::fprintf(stderr, "mcc_digest_94_copy: mcc_digest_94_init failed, rc = 0x%x\n",
                 static_cast<unsigned>(rc));
    return 0;
  }
  std::memcpy(target, source, sizeof *target);
  return 1;
}

// Restarts the context so the running state is wiped; a missing buffer counts as success.
int digest94_cleanup(EVP_MD_CTX *ctx) {
  if (state94(ctx) == nullptr) return 1;
  int rc = digest94_init(ctx);
  if (rc != 1) {
    std::fprintf(stderr, "mcc_digest_94_cleanup: mcc_digest_94_init failed, rc = 0x%x\n",
                 static_cast<unsigned>(rc));
    return 0;
  }
  return 1;
}

// Same construction as make_digest, but with a result size and block size of 32 and the 94 context
// size.
EVP_MD *make_digest94() {
  ERR_set_mark();
  int nid = OBJ_txt2nid(kGost94Oid);
  ERR_pop_to_mark();
  if (nid == NID_undef) return nullptr;
  EVP_MD *md = EVP_MD_meth_new(nid, NID_undef);
  if (md == nullptr) return nullptr;
  if (!EVP_MD_meth_set_result_size(md, 32) || !EVP_MD_meth_set_input_blocksize(md, 32) ||
      !EVP_MD_meth_set_app_datasize(md, sizeof(GOSTR3411_94_CTX)) ||
      !EVP_MD_meth_set_flags(md, 0) || !EVP_MD_meth_set_init(md, digest94_init) ||
      !EVP_MD_meth_set_update(md, digest94_update) || !EVP_MD_meth_set_final(md, digest94_final) ||
      !EVP_MD_meth_set_copy(md, digest94_copy) || !EVP_MD_meth_set_cleanup(md, digest94_cleanup)) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  return md;
}

}  // namespace

extern "C" {

// Built once, on the first call. A null result is kept, and later calls do not retry.
const EVP_MD *EVP_gosthash_94(void) {
  static const EVP_MD *const md = make_digest94();
  return md;
}

const EVP_MD *EVP_gosthash_2012_256(void) {
  static const EVP_MD *const md = make_digest<k256>(kGost256Oid, 32);
  return md;
}

const EVP_MD *EVP_gosthash_2012_512(void) {
  static const EVP_MD *const md = make_digest<k512>(kGost512Oid, 64);
  return md;
}

// The engine's digest callback. With a null |digest|, it lists nids and ignores |nid|. Otherwise
// it searches every getter and sets *digest to null with 0 when nothing matches.
int mcc_digests(ENGINE *, const EVP_MD **digest, const int **nids, int nid) {
  // The engine's digests, in the order of its digest list.
  static const EVP_MD *(*const getters[])(void) = {EVP_gosthash_94,       EVP_gosthash_2012_256,
                                                   EVP_gosthash_2012_512, EVP_gostimito,
                                                   mcc_kuznechik_mac_md,  mcc_magma_mac_md};
  // Six getters; list has room for all of them.
  constexpr int kCount = sizeof getters / sizeof getters[0];
  static int list[kCount];
  // Only getters that return a record contribute, in getter order. Example: if the 94 record is
  // null, the list starts with the 256-bit type and 5 is returned.
  static int listed = [] {
    int n = 0;
    for (auto getter : getters)
      if (const EVP_MD *md = getter()) list[n++] = EVP_MD_get_type(md);
    return n;
  }();
  // *nids points at the static list, which stays valid for the life of the process.
  if (digest == nullptr) {
    *nids = list;
    return listed;
  }
  for (auto getter : getters) {
    const EVP_MD *md = getter();
    if (md != nullptr && EVP_MD_get_type(md) == nid) {
      *digest = md;
      return 1;
    }
  }
  *digest = nullptr;
  return 0;
}

}  // extern "C"
