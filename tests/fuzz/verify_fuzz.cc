// SsfVerify over signedData in every format, with and without the content, with or without the
// message's own certificates. Input: one option byte, then the signed data. Option bits 0-2 pick
// the format, bit 3 passes the content the seeds signed (as PKCS#7 data), bit 4 lets the message's
// certificates be used. The address book holds the seeds' CA certificates.
#include <openssl/err.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

const char *const kFormats[] = {"PKCS7", "PKCS7_ANY", "CADES_BES", "PKCS7_CADES", "CADES_XLT1"};
std::string g_content;  // the seeds' content wrapped as PKCS#7 data
std::string g_pab;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  g_content = vorn_fuzz::wrapped_content();
  g_pab = vorn_fuzz::fixture("pab");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const char *format = kFormats[(options & 7) % (sizeof kFormats / sizeof kFormats[0])];
  const bool with_content = (options & 8) != 0;
  const int use_certs = (options & 16) != 0 ? 1 : 0;
  SigRcpSsfInformationList results = nullptr;
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const auto *content = reinterpret_cast<const unsigned char *>(g_content.data());
  const int rc = SsfVerify(format, static_cast<int32_t>(std::strlen(format)), use_certs,
                           size > 1 ? data + 1 : nullptr, static_cast<int32_t>(size - 1),
                           with_content ? content : nullptr,
                           with_content ? static_cast<int32_t>(g_content.size()) : 0, g_pab.c_str(),
                           static_cast<int32_t>(g_pab.size()), nullptr, 0, &results, &out, &outL);
  vorn_fuzz::check_verify_result(rc, results, out);
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfoList(&results);
  ERR_clear_error();  // what the call left on the queue would count as growth of the heap
  return 0;
}
