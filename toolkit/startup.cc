// Toolkit start-up: stock OpenSSL 3.0 without the system configuration, then the GOST objects,
// our error strings, our engines and our configuration file.
#include <cstdio>

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "base/errors.h"
#include "engines/gost/gost_engine.h"
#include "engines/pkcs11/pkcs11_engine.h"
#include "engines/rand/rand_engine.h"
#include "toolkit/internal.h"
#include "toolkit/russian_extensions.h"
#include "toolkit/toolkit.h"

extern "C" void vey_add_all_algorithms_noconf(void) {
  // The first initialisation decides whether the system configuration is ever read; with
  // OPENSSL_INIT_NO_LOAD_CONFIG later requests to load it (SSL start-up among them) do nothing.
  OPENSSL_init_crypto(
      OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
      nullptr);
  vey_add_gost_objects();
  vey_add_russian_extensions();
  vey_ERR_lib();
  vey_load_builtin_engines();
  // The configuration's modules (engines, objects, providers) must be known before it is read.
  static CRYPTO_ONCE modules_once = CRYPTO_ONCE_STATIC_INIT;
  CRYPTO_THREAD_run_once(&modules_once, [] { OPENSSL_load_builtin_modules(); });
  vey::load_toolkit_config();
}

extern "C" void vey_load_builtin_engines(void) {
  static CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
  CRYPTO_THREAD_run_once(&once, [] {
    // OpenSSL's own: "rdrand" (where the processor has it) and "dynamic".
    OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_RDRAND | OPENSSL_INIT_ENGINE_DYNAMIC, nullptr);
    ENGINE_load_gost();
    mcc_load_digest_provider();
    ENGINE_load_rand();
    ENGINE_load_pkcs11();
    ENGINE_register_all_complete();
    // OpenSSL 3.0 fixes its random method on first use, so a registered engine alone would not
    // become the source: set it explicitly. From here on every RAND_bytes and RAND_priv_bytes of
    // the process, the default provider's key generation included, draws from the generator.
    if (ENGINE *rand = ENGINE_by_id("rand")) {
      RAND_set_rand_engine(rand);
      ENGINE_free(rand);
    }
    ERR_clear_error();
  });
}

extern "C" const char *get_veyssl_svn_info(void) {
  static char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "Revision number: %s Repository URL: %s", "1307",
                "veyssl/branches/1.0.2h");
  return buffer;
}
