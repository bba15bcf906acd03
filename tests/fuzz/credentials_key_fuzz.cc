// Credential loading from a key file through a profile "certfile=...,keyfile=..." and SsfSign:
// PEM (PKCS#8, encrypted PKCS#8, traditional) and DER keys. Input: one option byte, then the key
// file. Option bits 0-1 pick the certificate (and its id) the key is paired with, bit 2 leaves
// the password out (otherwise "secret").
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/signer_call.h"

namespace {

const char *const kCerts[] = {"rsa", "gost256", "gost512", "ec"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string key = vorn_fuzz::scratch() + "/key";
  if (!vorn_fuzz::write_file(key, data + 1, size - 1)) return 0;
  const std::string cert = kCerts[data[0] & 3];
  vorn_fuzz::sign_with_profile(cert,
                               "certfile=" + vorn_fuzz::fixture(cert + ".pem") + ",keyfile=" + key,
                               (data[0] & 4) == 0);
  return 0;
}
