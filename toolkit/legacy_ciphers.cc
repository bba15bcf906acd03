// The ciphers and digests OpenSSL 3.0 keeps in its "legacy" provider (RC2, RC4, DES, MD4...).
// PKCS#12 files of older toolkits, and those of `openssl pkcs12 -legacy`, encrypt their
// certificate bags with RC2-40. Password-based decryption that needs them runs in a library
// context of our own holding "default" and "legacy": the process's default context, which the
// host shares, gains no algorithm and keeps its providers as they are.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "toolkit/internal.h"

namespace {

// Released when the toolkit cleans up at exit; the handler reads them, so leak checkers find them.
OSSL_LIB_CTX *g_context = nullptr;
OSSL_PROVIDER *g_default = nullptr;
OSSL_PROVIDER *g_legacy = nullptr;

void release_context() {
  if (g_legacy != nullptr) OSSL_PROVIDER_unload(g_legacy);
  if (g_default != nullptr) OSSL_PROVIDER_unload(g_default);
  OSSL_LIB_CTX_free(g_context);
  g_legacy = g_default = nullptr;
  g_context = nullptr;
}

// The context, set up on first use; null when the legacy provider cannot be loaded.
OSSL_LIB_CTX *legacy_context() {
  static OSSL_LIB_CTX *const context = []() -> OSSL_LIB_CTX * {
    ERR_set_mark();
    g_context = OSSL_LIB_CTX_new();
    if (g_context != nullptr) {
      g_default = OSSL_PROVIDER_load(g_context, "default");
      g_legacy = g_default != nullptr ? OSSL_PROVIDER_load(g_context, "legacy") : nullptr;
    }
    ERR_pop_to_mark();
    if (g_legacy == nullptr || !OPENSSL_atexit(release_context)) {
      release_context();
      return nullptr;
    }
    return g_context;
  }();
  return context;
}

// Whether the process's default context serves the algorithm of |nid|.
bool served_by_default(int nid, bool cipher) {
  const char *name = OBJ_nid2sn(nid);
  if (name == nullptr) return false;
  ERR_set_mark();
  bool found;
  if (cipher) {
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    found = c != nullptr;
    EVP_CIPHER_free(c);
  } else {
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    found = md != nullptr;
    EVP_MD_free(md);
  }
  ERR_pop_to_mark();
  return found;
}

}  // namespace

namespace vey {

OSSL_LIB_CTX *pbe_library_context(const X509_ALGOR *alg) {
  if (alg == nullptr) return nullptr;
  int cipher_nid = -1;
  int md_nid = -1;
  // PBES2 names its cipher inside its parameters (cipher -1 here): it stays with the default
  // context, where the GOST ciphers of the engines are found too.
  if (!EVP_PBE_find(EVP_PBE_TYPE_OUTER, OBJ_obj2nid(alg->algorithm), &cipher_nid, &md_nid,
                    nullptr) ||
      cipher_nid == -1)
    return nullptr;
  if (served_by_default(cipher_nid, true) && (md_nid == -1 || served_by_default(md_nid, false)))
    return nullptr;
  return legacy_context();
}

}  // namespace vey
