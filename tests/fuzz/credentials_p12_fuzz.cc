// Credential loading from a PKCS#12 file through a profile (the file's path) and SsfSign. Input:
// one option byte, then the container. Option bits 0-1 pick the certificate whose id the record
// names, bit 2 leaves the password out (otherwise "secret").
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
  const std::string p12 = vorn_fuzz::scratch() + "/container.p12";
  if (!vorn_fuzz::write_file(p12, data + 1, size - 1)) return 0;
  vorn_fuzz::sign_with_profile(kCerts[data[0] & 3], p12, (data[0] & 4) == 0);
  return 0;
}
