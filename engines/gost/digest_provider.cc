// A small built-in provider that serves the GOST R 34.11-94 and GOST R 34.11-2012 digests to the
// toolkit paths that only fetch from providers: HMAC, PBKDF2 and the other KDFs, the PKCS#12 MAC.
#include <cstring>

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include "core/gost3411_94.h"
#include "core/streebog.h"
#include "engines/gost/internal.h"

namespace {

// The block size reported for both GOST R 34.11-2012 results, through the default argument of
// digest_get_params. The 94 digest passes 32 instead.
constexpr size_t kBlockSize = 64;

// Size goes unused: both result sizes share one context type, and the size is fixed only at
// digest_init. A failed allocation returns null, which the toolkit treats as no context.
template <uint32_t Size>
void *digest_newctx(void *) {
  return OPENSSL_zalloc(sizeof(GOSTR3411_2012_CTX));
}

// Wipes the whole context before freeing it, so no hash state remains in released memory.
void digest_freectx(void *ctx) { OPENSSL_clear_free(ctx, sizeof(GOSTR3411_2012_CTX)); }

// The duplicate is a flat copy of the whole context, so it continues the same running hash
// independently of the original.
void *digest_dupctx(void *ctx) { return OPENSSL_memdup(ctx, sizeof(GOSTR3411_2012_CTX)); }

// Parameters are ignored. The core's status 0 becomes the toolkit's 1, and any other status
// becomes 0.
template <uint32_t Size>
int digest_init(void *ctx, const OSSL_PARAM[]) {
  return GOSTR3411_2012_Init(static_cast<GOSTR3411_2012_CTX *>(ctx), Size) == 0;
}

// One update serves both sizes because the size lives in the context. feed_in_pieces hands the
// lambda an offset into |in| and a 32-bit piece length, and each piece goes to the core.
int digest_update(void *ctx, const unsigned char *in, size_t inl) {
  return gostengine::feed_in_pieces<0x80000000u>(inl, [&](size_t at, uint32_t piece) {
    return GOSTR3411_2012_Update(static_cast<GOSTR3411_2012_CTX *>(ctx), in + at, piece) == 0;
  });
}

// Refuses a buffer shorter than the result before the core writes. Example: the 512-bit digest
// with outsz 32 returns 0 and leaves *outl unset.
template <uint32_t Size>
int digest_final(void *ctx, unsigned char *out, size_t *outl, size_t outsz) {
  if (outsz < Size) return 0;
  if (GOSTR3411_2012_Final(static_cast<GOSTR3411_2012_CTX *>(ctx), out) != 0) return 0;
  *outl = Size;
  return 1;
}

// GOST R 34.11-94 with the core's default parameter set, on the core's GOSTR3411_94_CTX.
void *digest94_newctx(void *) { return OPENSSL_zalloc(sizeof(GOSTR3411_94_CTX)); }

void digest94_freectx(void *ctx) { OPENSSL_clear_free(ctx, sizeof(GOSTR3411_94_CTX)); }

void *digest94_dupctx(void *ctx) { return OPENSSL_memdup(ctx, sizeof(GOSTR3411_94_CTX)); }

// The default parameter set is fetched on each init. If there is none, init fails instead of
// starting a context.
int digest94_init(void *ctx, const OSSL_PARAM[]) {
  const GOSTR3411_94_PAR *par = GOSTR3411_94_GetDefaultPar();
  return par != nullptr &&
         GOSTR3411_94_Init(static_cast<GOSTR3411_94_CTX *>(ctx), par->der, par->der_len) == 0;
}

int digest94_update(void *ctx, const unsigned char *in, size_t inl) {
  return gostengine::feed_in_pieces<0x80000000u>(inl, [&](size_t at, uint32_t piece) {
    return GOSTR3411_94_Update(static_cast<GOSTR3411_94_CTX *>(ctx), in + at, piece) == 0;
  });
}

// The 94 result is always 32 bytes, so a shorter buffer is refused before the core writes.
int digest94_final(void *ctx, unsigned char *out, size_t *outl, size_t outsz) {
  if (outsz < 32) return 0;
  if (GOSTR3411_94_Final(static_cast<GOSTR3411_94_CTX *>(ctx), out) != 0) return 0;
  *outl = 32;
  return 1;
}

// Answers only the keys the caller's array contains. A present key that cannot take its value
// makes the whole call return 0. XOF and ALGID_ABSENT are both reported as 0.
template <uint32_t Size, size_t BlockSize = kBlockSize>
int digest_get_params(OSSL_PARAM params[]) {
  OSSL_PARAM *p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_BLOCK_SIZE);
  if (p != nullptr && !OSSL_PARAM_set_size_t(p, BlockSize)) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_SIZE);
  if (p != nullptr && !OSSL_PARAM_set_size_t(p, Size)) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_XOF);
  if (p != nullptr && !OSSL_PARAM_set_int(p, 0)) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_ALGID_ABSENT);
  if (p != nullptr && !OSSL_PARAM_set_int(p, 0)) return 0;
  return 1;
}

// One static table lists exactly the four keys that digest_get_params answers, and all three
// digests share it.
const OSSL_PARAM *digest_gettable_params(void *) {
  static const OSSL_PARAM table[] = {
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_XOF, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_ALGID_ABSENT, nullptr),
      OSSL_PARAM_END,
  };
  return table;
}

// Size selects the init, final and get_params instances. Update, free, dup and gettable are shared
// by both sizes.
template <uint32_t Size>
const OSSL_DISPATCH kDigestFunctions[] = {
    {OSSL_FUNC_DIGEST_NEWCTX, reinterpret_cast<void (*)(void)>(digest_newctx<Size>)},
    {OSSL_FUNC_DIGEST_INIT, reinterpret_cast<void (*)(void)>(digest_init<Size>)},
    {OSSL_FUNC_DIGEST_UPDATE, reinterpret_cast<void (*)(void)>(digest_update)},
    {OSSL_FUNC_DIGEST_FINAL, reinterpret_cast<void (*)(void)>(digest_final<Size>)},
    {OSSL_FUNC_DIGEST_FREECTX, reinterpret_cast<void (*)(void)>(digest_freectx)},
    {OSSL_FUNC_DIGEST_DUPCTX, reinterpret_cast<void (*)(void)>(digest_dupctx)},
    {OSSL_FUNC_DIGEST_GET_PARAMS, reinterpret_cast<void (*)(void)>(digest_get_params<Size>)},
    {OSSL_FUNC_DIGEST_GETTABLE_PARAMS, reinterpret_cast<void (*)(void)>(digest_gettable_params)},
    {0, nullptr},
};

// Same layout for the 94 digest. get_params reports both result size and block size as 32.
const OSSL_DISPATCH kDigest94Functions[] = {
    {OSSL_FUNC_DIGEST_NEWCTX, reinterpret_cast<void (*)(void)>(digest94_newctx)},
    {OSSL_FUNC_DIGEST_INIT, reinterpret_cast<void (*)(void)>(digest94_init)},
    {OSSL_FUNC_DIGEST_UPDATE, reinterpret_cast<void (*)(void)>(digest94_update)},
    {OSSL_FUNC_DIGEST_FINAL, reinterpret_cast<void (*)(void)>(digest94_final)},
    {OSSL_FUNC_DIGEST_FREECTX, reinterpret_cast<void (*)(void)>(digest94_freectx)},
    {OSSL_FUNC_DIGEST_DUPCTX, reinterpret_cast<void (*)(void)>(digest94_dupctx)},
    {OSSL_FUNC_DIGEST_GET_PARAMS, reinterpret_cast<void (*)(void)>(digest_get_params<32, 32>)},
    {OSSL_FUNC_DIGEST_GETTABLE_PARAMS, reinterpret_cast<void (*)(void)>(digest_gettable_params)},
    {0, nullptr},
};

// Each digest is known by its short name, long name and identifier, as in the object table.
const OSSL_ALGORITHM kDigests[] = {
    {"md_gost94:GOST R 34.11-94:1.2.643.2.2.9", "provider=" MCC_PROVIDER_NAME, kDigest94Functions,
     "GOST R 34.11-94, default parameter set"},
    {"md_gost12_256:GOST R 34.11-2012 with 256 bit hash:1.2.643.7.1.1.2.2",
     "provider=" MCC_PROVIDER_NAME, kDigestFunctions<32>, "GOST R 34.11-2012, 256-bit result"},
    {"md_gost12_512:GOST R 34.11-2012 with 512 bit hash:1.2.643.7.1.1.2.3",
     "provider=" MCC_PROVIDER_NAME, kDigestFunctions<64>, "GOST R 34.11-2012, 512-bit result"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Only digest fetches get an answer; any other operation gets null. no_cache 0 lets the toolkit
// keep the answer.
const OSSL_ALGORITHM *provider_query(void *, int operation, int *no_cache) {
  *no_cache = 0;
  return operation == OSSL_OP_DIGEST ? kDigests : nullptr;
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)(void)>(provider_query)},
    {0, nullptr},
};

// No provider context is needed, because every digest function works only on the contexts it
// allocates. The core handle and incoming dispatch are not used.
int provider_init(const OSSL_CORE_HANDLE *, const OSSL_DISPATCH *, const OSSL_DISPATCH **out,
                  void **provctx) {
  *out = kProviderFunctions;
  *provctx = nullptr;
  return 1;
}

}  // namespace

namespace {
// The two providers this process keeps loaded, released when the toolkit cleans up at exit
// (OPENSSL_cleanup runs its exit handlers first). The handler reads them, so they stay in memory
// for leak checkers to find in every build.
OSSL_PROVIDER *g_default_provider = nullptr;
OSSL_PROVIDER *g_gost_provider = nullptr;

// Unloads ours before "default" and resets both pointers, so a second run finds nothing to unload.
void unload_providers() {
  if (g_gost_provider != nullptr) OSSL_PROVIDER_unload(g_gost_provider);
  if (g_default_provider != nullptr) OSSL_PROVIDER_unload(g_default_provider);
  g_gost_provider = nullptr;
  g_default_provider = nullptr;
}
}  // namespace

// The function-local static makes the first call do the work, with thread-safe initialisation.
// Every later call returns that first result, 0 or 1, without retrying.
extern "C" int mcc_load_digest_provider(void) {
  // Loading a provider by name switches off the automatic loading of "default", so it is
  // loaded here beside ours.
  static const int loaded = [] {
    // Only registers the init function under the name; nothing is loaded yet.
    if (!OSSL_PROVIDER_add_builtin(nullptr, MCC_PROVIDER_NAME, provider_init)) return 0;
    // The handler is registered before either load, so whatever gets loaded below is released at
    // cleanup even if a later step fails.
    OPENSSL_atexit(unload_providers);
    g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
    if (g_default_provider == nullptr) return 0;
    g_gost_provider = OSSL_PROVIDER_load(nullptr, MCC_PROVIDER_NAME);
    return g_gost_provider != nullptr ? 1 : 0;
  }();
  return loaded;
}
