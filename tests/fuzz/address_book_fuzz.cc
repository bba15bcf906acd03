// The private address book: a directory of certificate files (DER, PEM or bare Base64) read by
// load_certs_from_pab, and one PEM file read into a store by LoadCertificatesFromPAB. Input: up to
// four files separated by the eight bytes "VORNFILE".
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ssf/address_book/address_book.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kSeparator[] = "VORNFILE";
constexpr size_t kMaxFiles = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string dir = vorn_fuzz::scratch() + "/pab";
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  size_t start = 0, files = 0;
  while (files < kMaxFiles) {
    size_t end = input.find(std::string_view(kSeparator, sizeof kSeparator - 1), start);
    if (end == std::string_view::npos || files + 1 == kMaxFiles) end = input.size();
    const std::string path = dir + "/cert" + std::to_string(files++) + ".pem";
    vorn_fuzz::write_file(path, data + start, end - start);
    if (end == input.size()) break;
    start = end + sizeof kSeparator - 1;
  }

  STACK_OF(X509) *certs = load_certs_from_pab(dir.c_str());
  vorn_fuzz::check(certs != nullptr, "no stack for an existing directory");
  vorn_fuzz::check(static_cast<size_t>(sk_X509_num(certs)) <= files,
                   "more certificates than files");
  for (int i = 0; i < sk_X509_num(certs); ++i)
    vorn_fuzz::check(sk_X509_value(certs, i) != nullptr, "null certificate");
  sk_X509_pop_free(certs, X509_free);

  X509_STORE *store = nullptr;
  const std::string first = dir + "/cert0.pem";
  LoadCertificatesFromPAB(&store, first.c_str(), static_cast<int>(first.size()));
  X509_STORE_free(store);
  ERR_clear_error();  // what the calls left on the queue would count as growth of the heap
  return 0;
}
