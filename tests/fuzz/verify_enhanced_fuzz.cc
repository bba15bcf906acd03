// Enhanced signatures (CAdES-X Long Type 1, with and without archive time stamps) as a host hands
// them back: SsfVerify in the formats that read the evidence a signer carries (its time stamps,
// certificate and revocation values and references, archive stamps), and SsfEnhanceSignatures,
// which verifies an already enhanced signer (result 101) and enhances the others. Input: one
// option byte, then the signed data. Option bits 0-1 pick the call (0 SsfVerify "CADES_XLT1",
// 1 SsfVerify "PKCS7_ANY", 2 SsfVerify "CADES_BES", 3 SsfEnhanceSignatures), bit 2 lets the
// message's certificates be used, bit 3 leaves the address book out (the configured CA file
// alone). The configuration is the seeds' CAdES world; its CRLs are answered in-process, its
// time-stamp and OCSP servers cannot be reached.
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

std::string g_pab;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_cades_provider();
  vorn_fuzz::serve(vorn_fuzz::cades_crl);
  g_pab = vorn_fuzz::fixture("cades/pab");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const unsigned char *message = size > 1 ? data + 1 : nullptr;
  const auto length = static_cast<int32_t>(size - 1);
  const char *pab = (options & 8) != 0 ? nullptr : g_pab.c_str();
  const int32_t pabL = pab != nullptr ? static_cast<int32_t>(g_pab.size()) : 0;
  SigRcpSsfInformationList results = nullptr;
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const int call = options & 3;
  if (call == 3) {
    const int rc =
        SsfEnhanceSignatures(pab, pabL, message, length, nullptr, 0, &results, &out, &outL);
    vorn_fuzz::check(rc >= SSF_API_OK && rc <= SSF_API_UNKNOWN_ENCR, "code out of range");
    vorn_fuzz::check_records(results, false);
    if (rc == SSF_API_OK) {
      vorn_fuzz::check(out != nullptr && outL > 0, "enhanced without output");
      for (SigRcpSsfInformationList e = results; e != nullptr; e = e->next)
        vorn_fuzz::check(e->ptrSigRcp->uResult == SSF_RES_VALID || e->ptrSigRcp->uResult == 101,
                         "enhanced with a failed record");
      vorn_fuzz::check(vorn_fuzz::signers_of(out, static_cast<size_t>(outL)) ==
                           vorn_fuzz::count_records(results),
                       "not one record per signer");
    } else {
      vorn_fuzz::check(out == nullptr, "output on failure");
    }
  } else {
    static const char *const kFormats[] = {"CADES_XLT1", "PKCS7_ANY", "CADES_BES"};
    const char *format = kFormats[call];
    const int rc =
        SsfVerify(format, static_cast<int32_t>(std::strlen(format)), (options & 4) != 0 ? 1 : 0,
                  message, length, nullptr, 0, pab, pabL, nullptr, 0, &results, &out, &outL);
    vorn_fuzz::check_verify_result(rc, results, out);
  }
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfoList(&results);
  ERR_clear_error();  // what the call left on the queue would count as growth of the heap
  return 0;
}
