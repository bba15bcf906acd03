// This program's EVP_KDF_derive stands in front of libcrypto's: the linker exports it (see
// CMakeLists.txt), so libcrypto's own calls through its symbol table reach it as well as the
// provider's. It counts the password-based derivations and hands every call on.
#include "derivation_count.h"

#include <dlfcn.h>
#include <openssl/kdf.h>

#include <atomic>

namespace {

std::atomic<long> derivations{0};

using DeriveFn = int (*)(EVP_KDF_CTX *, unsigned char *, size_t, const OSSL_PARAM[]);

}  // namespace

// The build hides symbols by default; this one must be seen from libcrypto.
extern "C" __attribute__((visibility("default"))) int EVP_KDF_derive(EVP_KDF_CTX *ctx,
                                                                     unsigned char *key,
                                                                     size_t keylen,
                                                                     const OSSL_PARAM params[]) {
  static const auto real = reinterpret_cast<DeriveFn>(dlsym(RTLD_NEXT, "EVP_KDF_derive"));
  const EVP_KDF *kdf = ctx != nullptr ? EVP_KDF_CTX_kdf(ctx) : nullptr;
  if (kdf != nullptr && (EVP_KDF_is_a(kdf, "PBKDF2") || EVP_KDF_is_a(kdf, "PKCS12KDF") ||
                         EVP_KDF_is_a(kdf, "SCRYPT")))
    ++derivations;
  return real != nullptr ? real(ctx, key, keylen, params) : 0;
}

namespace signing {

long key_derivations() { return derivations.load(); }

}  // namespace signing
