// Entries through which the toolkit's "dynamic" engine loads the "gost" engine from this
// library (for example the openssl command, with an engine section naming this file).
#include <openssl/crypto.h>
#include <openssl/engine.h>

#include "engines/gost/gost_engine.h"
#include "toolkit/toolkit.h"

extern "C" {

// Binds the engine; when the loader runs another copy of libcrypto its memory functions are
// installed first, and a copy that has already allocated refuses them. A loader such as the
// openssl command has not run the provider's start-up, so the GOST objects that stock OpenSSL
// lacks (the strict-CBC cipher's among them) are added before the engine's records are made.
VORN_EXPORT int bind_engine(ENGINE *e, const char *id, const dynamic_fns *fns) {
  if (ENGINE_get_static_state() != fns->static_state) {
    if (!CRYPTO_set_mem_functions(fns->mem_fns.malloc_fn, fns->mem_fns.realloc_fn,
                                  fns->mem_fns.free_fn))
      return 0;
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  }
  if (!vey_add_gost_objects()) return 0;
  return bind_mcc_2012(e, id) == 1 ? 1 : 0;
}

// Accepts loaders of this toolkit's dynamic-engine interface version or later.
VORN_EXPORT unsigned long v_check(unsigned long version) {
  return version >= OSSL_DYNAMIC_OLDEST ? OSSL_DYNAMIC_VERSION : 0;
}

}  // extern "C"
