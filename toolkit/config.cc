// The toolkit configuration file, read at start-up in place of the system's OpenSSL one.
#include <cstdio>
#include <cstdlib>

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "toolkit/internal.h"
#include "toolkit/ptr.h"
#include "toolkit/toolkit.h"

namespace {

constexpr char kConfigVariable[] = "VEYSSL_CONF";
constexpr char kCertificateArea[] = "/etc/morvo-soft/veyssl";
constexpr char kConfigFile[] = "veyssl.cnf";

}  // namespace

char *vey_CONF_get1_default_config_file(void) {
  // secure_getenv: a set-user-id host does not take its configuration from the environment.
  if (const char *named = secure_getenv(kConfigVariable)) return OPENSSL_strdup(named);
  size_t size = sizeof kCertificateArea + 1 + sizeof kConfigFile;
  char *path = static_cast<char *>(OPENSSL_malloc(size));
  if (path != nullptr) std::snprintf(path, size, "%s/%s", kCertificateArea, kConfigFile);
  return path;
}

namespace vey {

void load_toolkit_config() {
  static CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
  CRYPTO_THREAD_run_once(&once, [] {
    vey::StringPtr file(vey_CONF_get1_default_config_file());
    if (file == nullptr) return;
    ERR_set_mark();
    if (CONF_modules_load_file(file.get(), nullptr,
                               CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE) <= 0) {
      std::fprintf(stderr, "VeySSL configuration file %s not applied\n", file.get());
      ERR_print_errors_fp(stderr);
    }
    ERR_pop_to_mark();
  });
}

}  // namespace vey
