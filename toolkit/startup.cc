// Toolkit start-up: placeholder until the GOST objects and engines are in.
#include "toolkit/toolkit.h"

#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/engine.h>

extern "C" void vey_add_all_algorithms_noconf(void) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS,
                      nullptr);
  vey_load_builtin_engines();
}

extern "C" void vey_load_builtin_engines(void) {}

extern "C" const char *get_veyssl_svn_info(void) {
  static char buffer[1024];
  std::snprintf(buffer, sizeof buffer, "Revision number: %s Repository URL: %s", "1307",
                "veyssl/branches/1.0.2h");
  return buffer;
}
