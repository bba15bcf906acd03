// SsfDevelope over envelopedData (the provider's own GOST 28147-89 envelopes for RSA and GOST
// recipients, openssl's CMS and S/MIME ones with AES and 3DES) with a recipient's PEM profile
// "certfile=...,keyfile=...". Input: one option byte, then the envelope. Option bits 0-1 pick the
// recipient (0 rsa, 1 gost256, 2 gost512, 3 gost2001).
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

const char *const kRecipients[] = {"rsa", "gost256", "gost512", "gost2001"};

struct Recipient {
  std::string id, profile;
};

Recipient g_recipients[4];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  for (int i = 0; i < 4; ++i) {
    const std::string name = kRecipients[i];
    std::ifstream in(vorn_fuzz::fixture(name + ".sha1"));
    std::getline(in, g_recipients[i].id);
    if (g_recipients[i].id.empty()) vorn_fuzz::fail("fixture id missing");
    g_recipients[i].profile = "certfile=" + vorn_fuzz::fixture(name + ".pem") +
                              ",keyfile=" + vorn_fuzz::fixture(name + ".key");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const Recipient &r = g_recipients[data[0] & 3];
  SigRcpSsfInformation *record = nullptr;
  if (SsfNEWSigRcpSsfInfo(r.id.data(), static_cast<uint32_t>(r.id.size()), nullptr, 0,
                          r.profile.data(), static_cast<uint32_t>(r.profile.size()), nullptr, 0,
                          SSF_RES_INITIAL, &record) != 0)
    vorn_fuzz::fail("cannot make the recipient record");
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const int rc = SsfDevelope("PKCS7", 5, size > 1 ? data + 1 : nullptr,
                             static_cast<int32_t>(size - 1), record, &out, &outL);
  if (rc == SSF_API_OK) {
    vorn_fuzz::check(out != nullptr && outL > 0 && record->uResult == SSF_RES_VALID,
                     "opened without a valid record");
    // The output is PKCS#7 data.
    const unsigned char *p = out;
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, outL);
    vorn_fuzz::check(p7 != nullptr && PKCS7_type_is_data(p7) && p == out + outL,
                     "output is not PKCS#7 data");
    PKCS7_free(p7);
  } else {
    vorn_fuzz::check(out == nullptr, "output on failure");
    vorn_fuzz::check(record->uResult != SSF_RES_VALID || rc != SSF_API_RECIPIENT_ERRORS,
                     "recipient failure with a valid record");
  }
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfo(&record);
  ERR_clear_error();
  return 0;
}
