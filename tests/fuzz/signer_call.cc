/*
 * Signs one fixed document with a single signer record and checks the outcome against the call's
 * contract, for the credential harnesses. document() encodes the document once and id_of reads and
 * caches each certificate's id, so repeated inputs do no file or encoding work. sign_with_profile
 * builds the record from these, calls SsfSign and then reads the result the call left in the
 * record. Each call frees its output and list and clears the error queue.
 */
#include "tests/fuzz/signer_call.h"

#include <openssl/err.h>

#include <fstream>
#include <map>

#include "tests/fuzz/fuzz_support.h"

namespace vorn_fuzz {
namespace {

const std::string &document() {
  // Built on the first call and kept for the life of the process; the string is never freed, so
  // every call returns the same bytes.
  static const std::string *der = [] {
    static const char kText[] = "fuzz document\n";
    unsigned char *out = nullptr;
    int32_t outL = 0;
    if (SsfEncode("PKCS7", 5, reinterpret_cast<const unsigned char *>(kText), sizeof kText - 1,
                  &out, &outL) != SSF_API_OK)
      fail("SsfEncode of the document failed");
    auto *bytes = new std::string(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
    SsfDELSsfOctetstring(&out, &outL);
    return bytes;
  }();
  return *der;
}

// A missing or empty .sha1 file yields an empty id, which is cached like any other.
const std::string &id_of(const std::string &cert) {
  static std::map<std::string, std::string> *ids = new std::map<std::string, std::string>;
  auto it = ids->find(cert);
  if (it != ids->end()) return it->second;
  std::ifstream in(fixture(cert + ".sha1"));
  std::string id;
  std::getline(in, id);
  return (*ids)[cert] = id;
}

}  // namespace

void sign_with_profile(const std::string &cert, const std::string &profile, bool with_password) {
  const std::string &id = id_of(cert);
  static const char kPassword[] = "secret";
  SigRcpSsfInformationList list = nullptr;
  SigRcpSsfInformation *record = nullptr;
  if (SsfNEWSigRcpSsfInfo(
          id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, profile.data(),
          static_cast<uint32_t>(profile.size()), with_password ? kPassword : nullptr,
          with_password ? sizeof kPassword - 1 : 0, SSF_RES_INITIAL, &record) != 0 ||
      SsfINSSigRcpSsfInfo(record, &list) != 0)
    fail("cannot make the signer record");
  const std::string &doc = document();
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const int rc =
      SsfSign("PKCS7", 5, "SHA1", 4, 1, 0, reinterpret_cast<const unsigned char *>(doc.data()),
              static_cast<int32_t>(doc.size()), list, &out, &outL);
  // Read before SsfDELSigRcpSsfInfoList below frees the list that holds the record.
  const uint32_t result = record->uResult;
  if (rc == SSF_API_OK) {
    check(out != nullptr && outL > 0 && result == SSF_RES_VALID, "signed without a valid record");
  } else {
    // Any failure must carry the signer-errors code, and the record must hold one of the signer
    // failure results.
    check(rc == SSF_API_SIGNER_ERRORS, "signer failure with another code");
    check(out == nullptr, "output on failure");
    check(result >= SSF_RES_UNKNOWN_SIGNER && result <= SSF_RES_SIGNATURE_INVALID,
          "failure without a record result");
  }
  release(out, outL);
  SsfDELSigRcpSsfInfoList(&list);
  ERR_clear_error();  // what the call left on the queue would count as growth of the heap
}

}  // namespace vorn_fuzz
