// The certificate repository client's handling of an answer: send_and_recv_hok_resp over a memory
// BIO pair whose far end holds the input (status line, headers, plain or chunked body), then the
// values of the body's <pkcs> elements read as certificates, as hok_get_cert_by_fingerprint does,
// and of its <fingerprint> elements, as hok_get_fingerprint_by_snils does. Input: the raw answer.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "ssf/repository/repository.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Walks a value list; for <pkcs> values, reads each as a certificate.
void values(const char *body, const char *begin_tag, const char *end_tag, bool certificates) {
  char *list = hok_values(body, begin_tag, end_tag);
  if (list == nullptr) return;
  for (const char *v = list; *v != '\0'; v += std::strlen(v) + 1) {
    if (!certificates) continue;
    X509 *cert = hok_read_cert(v);
    if (cert != nullptr) {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int md_len = 0;
      vorn_fuzz::check(X509_digest(cert, EVP_sha1(), md, &md_len) == 1 && md_len == 20,
                       "certificate without a SHA-1 fingerprint");
    }
    X509_free(cert);
  }
  OPENSSL_free(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BIO *near = nullptr, *far = nullptr;
  // The near end's buffer takes the request, the far end's the whole answer.
  if (BIO_new_bio_pair(&near, 16384, &far, size > 0 ? size : 1) != 1)
    vorn_fuzz::fail("BIO_new_bio_pair failed");
  if (size > 0 && BIO_write(far, data, static_cast<int>(size)) != static_cast<int>(size))
    vorn_fuzz::fail("the answer does not fit the pair");
  BIO_shutdown_wr(far);
  static const std::string request =
      hok_ids_request("login", "password", "0123456789abcdef0123456789abcdef01234567");
  size_t body_length = 0;
  char *body =
      send_and_recv_hok_resp(near, "127.0.0.1", "8080", "/ws", request.c_str(), 0, &body_length);
  BIO_free(near);
  BIO_free(far);
  if (body != nullptr) {
    vorn_fuzz::check(body_length <= size && body[body_length] == '\0',
                     "body longer than the answer or not terminated");
    values(body, "<pkcs>", "</pkcs>", true);
    values(body, "<fingerprint>", "</fingerprint>", false);
    OPENSSL_free(body);
  }
  ERR_clear_error();
  return 0;
}
