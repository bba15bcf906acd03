// The error library of the system's additions to the toolkit. Its reason numbers would collide
// with those of OpenSSL 3.0's own libraries, so they live in a library of their own.
#include "base/errors.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace {

// The library's own name comes first; its code is known only once the library is numbered.
ERR_STRING_DATA g_strings[] = {
    {0, "VeySSL additions"},
    {ERR_PACK(0, 0, VEY_R_FAILED_TO_READ_INITIAL_VALUE), "failed to read initial value"},
    {ERR_PACK(0, 0, VEY_R_FAILED_TO_WRITE_INITIAL_VALUE), "failed to write initial value"},
    {ERR_PACK(0, 0, VEY_R_FAILED_TO_INITIALIZE_PRNG), "failed to initialize PRNG"},
    {ERR_PACK(0, 0, VEY_R_INVALID_STRINGS_NUMBER), "invalid strings number"},
    {ERR_PACK(0, 0, VEY_R_EMPTY_VALUE), "empty value"},
    {ERR_PACK(0, 0, VEY_R_ITERATION_COUNT_TOO_LARGE), "iteration count too large"},
    {ERR_PACK(0, 0, VEY_R_NOT_A_REGULAR_FILE), "not a regular file"},
    {0, nullptr},
};

int g_lib = 0;

const char *function_name(int function) {
  switch (function) {
    case VEY_F_MPRNG_RAND_ADD:
      return "MPRNG_RAND_ADD";
    case VEY_F_PKCS12_GEN_MAC_TC26_V1:
      return "PKCS12_gen_mac_tc26_v1";
    case VEY_F_V2I_SIGN_TOOL_DESCR:
      return "V2I_SIGN_TOOL_DESCR";
    case VEY_F_PBE_WORK:
      return "vey_pbe_work";
    case VEY_F_OPEN_REGULAR_FILE:
      return "vey_open_regular_file";
    default:
      return nullptr;
  }
}

}  // namespace

int vey_ERR_lib(void) {
  static CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
  CRYPTO_THREAD_run_once(&once, [] {
    g_lib = ERR_get_next_error_library();
    g_strings[0].error = ERR_PACK(g_lib, 0, 0);
    ERR_load_strings(g_lib, g_strings);
  });
  return g_lib;
}

void vey_ERR_raise(int function, int reason, const char *file, int line) {
  int lib = vey_ERR_lib();
  ERR_new();
  ERR_set_debug(file, line, function_name(function));
  ERR_set_error(lib, reason, nullptr);
}
