// The toolkit configuration file, read at start-up in place of the system's OpenSSL one.
#include <cstdio>
#include <cstdlib>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "base/owner.h"
#include "base/regular_file.h"
#include "toolkit/internal.h"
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
    vorn::UniquePtr<char> file(vey_CONF_get1_default_config_file());
    if (file == nullptr) return;
    ERR_set_mark();
    // Read through our own open, so that a FIFO or a device named by VEYSSL_CONF cannot hold up
    // the start; a file that is not there is no error.
    vorn::UniquePtr<BIO> in(vey_BIO_new_regular_file(file.get()));
    const unsigned long e = in ? 0 : ERR_peek_last_error();
    const bool missing = ERR_GET_LIB(e) == ERR_LIB_BIO && ERR_GET_REASON(e) == BIO_R_NO_SUCH_FILE;
    vorn::UniquePtr<CONF> conf(in ? NCONF_new(nullptr) : nullptr);
    if (!missing && (!conf || NCONF_load_bio(conf.get(), in.get(), nullptr) <= 0 ||
                     CONF_modules_load(conf.get(), nullptr, CONF_MFLAGS_DEFAULT_SECTION) <= 0)) {
      std::fprintf(stderr, "VeySSL configuration file %s not applied\n", file.get());
      ERR_print_errors_fp(stderr);
    }
    ERR_pop_to_mark();
  });
}

}  // namespace vey
