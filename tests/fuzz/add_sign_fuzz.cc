// SsfAddSign over outside signedData: one more signer (the fixtures' RSA signer) added to a
// message parsed where it lies. Input: one option byte, then the message. Option bit 0 passes
// the content the seeds signed (as PKCS#7 data), bit 1 picks "CADES_BES" instead of "PKCS7",
// bit 2 asks for the message's certificates to be kept. A call that succeeds gives signedData
// that reads back, with one signer more than the input; one that fails gives no output and leaves
// the caller's bytes as they were.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

std::string g_content;  // the seeds' content wrapped as PKCS#7 data
std::string g_id, g_profile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  g_content = vorn_fuzz::wrapped_content();
  std::ifstream id(vorn_fuzz::fixture("rsa.sha1"));
  std::getline(id, g_id);
  g_profile =
      "certfile=" + vorn_fuzz::fixture("rsa.pem") + ",keyfile=" + vorn_fuzz::fixture("rsa.key");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::string message(reinterpret_cast<const char *>(data + 1), size - 1);
  const bool with_content = (options & 1) != 0;
  const char *format = (options & 2) != 0 ? "CADES_BES" : "PKCS7";
  SigRcpSsfInformation *record = nullptr;
  if (SsfNEWSigRcpSsfInfo(g_id.data(), static_cast<uint32_t>(g_id.size()), nullptr, 0,
                          g_profile.data(), static_cast<uint32_t>(g_profile.size()), nullptr, 0,
                          SSF_RES_INITIAL, &record) != 0)
    vorn_fuzz::fail("cannot make the signer record");
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const auto *content = reinterpret_cast<const unsigned char *>(g_content.data());
  const int rc = SsfAddSign(
      format, static_cast<int32_t>(std::strlen(format)), "SHA1", 4, (options & 4) != 0 ? 1 : 0,
      data + 1, static_cast<int32_t>(size - 1), with_content ? content : nullptr,
      with_content ? static_cast<int32_t>(g_content.size()) : 0, record, &out, &outL);
  vorn_fuzz::check(rc >= SSF_API_OK && rc <= SSF_API_UNKNOWN_ENCR, "code out of range");
  vorn_fuzz::check(std::memcmp(message.data(), data + 1, size - 1) == 0,
                   "the caller's message was changed");
  if (rc == SSF_API_OK) {
    vorn_fuzz::check(out != nullptr && outL > 0 && record->uResult == SSF_RES_VALID,
                     "signed without output or a valid record");
    const int before = vorn_fuzz::signers_of(data + 1, size - 1);
    const int after = vorn_fuzz::signers_of(out, static_cast<size_t>(outL));
    vorn_fuzz::check(after >= 0, "the output does not read back");
    vorn_fuzz::check(before < 0 || after == before + 1, "not exactly one signer more");
  } else {
    vorn_fuzz::check(out == nullptr, "output on failure");
  }
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfo(&record);
  ERR_clear_error();  // what the call left on the queue would count as growth of the heap
  return 0;
}
