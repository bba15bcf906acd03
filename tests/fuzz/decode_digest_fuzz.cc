// SsfDecode, SsfEncode and SsfDigest over outside input. Input: one option byte, then the data.
// Option bit 0 picks the format (PKCS7 or BASE64), bit 1 the detached digest, bits 2-4 the hash.
// What decodes must encode again and decode to the same bytes.
#include <openssl/err.h>

#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

const char *const kHashes[] = {
    "SHA1", "MD5", "GOST-R-34.11-12-256", "GOST-R-34.11-12-512", "GOST-R-34.11-94", "SHA256",
    "SHA2", ""};

std::string decoded(const char *format, const uint8_t *data, size_t size, int *rc) {
  unsigned char *out = nullptr;
  int32_t outL = 0;
  *rc = SsfDecode(format, static_cast<int32_t>(std::strlen(format)), data,
                  static_cast<int32_t>(size), &out, &outL);
  if (*rc != SSF_API_OK) vorn_fuzz::check(out == nullptr, "output on failure");
  std::string bytes(out != nullptr ? reinterpret_cast<char *>(out) : "",
                    static_cast<size_t>(out != nullptr ? outL : 0));
  vorn_fuzz::release(out, outL);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const uint8_t *in = size > 1 ? data + 1 : nullptr;
  const size_t inL = size - 1;
  const char *format = (options & 1) != 0 ? "BASE64" : "PKCS7";

  int rc = 0;
  const std::string first = decoded(format, in, inL, &rc);
  if (rc == SSF_API_OK) {
    unsigned char *out = nullptr;
    int32_t outL = 0;
    const int enc = SsfEncode(format, static_cast<int32_t>(std::strlen(format)),
                              reinterpret_cast<const unsigned char *>(first.data()),
                              static_cast<int32_t>(first.size()), &out, &outL);
    if (enc == SSF_API_OK) {
      int again = 0;
      const std::string second = decoded(format, out, static_cast<size_t>(outL), &again);
      vorn_fuzz::check(again == SSF_API_OK && second == first, "decode of encode differs");
    }
    vorn_fuzz::release(out, outL);
  }

  const char *hash = kHashes[(options >> 2) & 7];
  unsigned char *out = nullptr;
  int32_t outL = 0;
  rc = SsfDigest("PKCS7", 5, (options & 2) != 0 ? 1 : 0, in, static_cast<int32_t>(inL), hash,
                 static_cast<int32_t>(std::strlen(hash)), &out, &outL);
  vorn_fuzz::check(rc >= SSF_API_OK && rc <= SSF_API_UNKNOWN_ENCR, "code out of range");
  if (rc == SSF_API_OK) vorn_fuzz::check(outL > 0, "empty digest output");
  vorn_fuzz::release(out, outL);
  ERR_clear_error();  // what the calls left on the queue would count as growth of the heap
  return 0;
}
