// PKCS#8 GOST private keys read from PEM straight through the "gost" engine's decoder. The
// toolkit's PEM_read_bio_PrivateKey sets up its generic provider decoders (three times for a key
// no provider knows) before it falls back to the engine's method; that set-up costs several times
// the signature itself.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "base/owner.h"
#include "engines/gost/gost_keys.h"
#include "toolkit/pbes2.h"
#include "toolkit/pkcs12_gost.h"
#include "toolkit/toolkit.h"

namespace {

// One PEM block as PEM_read_bio hands it out; the body (key material) is wiped when released.
struct PemBlock {
  char *name = nullptr;
  char *header = nullptr;
  unsigned char *data = nullptr;
  long length = 0;
  PemBlock() = default;
  PemBlock(const PemBlock &) = delete;
  PemBlock &operator=(const PemBlock &) = delete;
  ~PemBlock() { release(); }
  void release() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data != nullptr) OPENSSL_clear_free(data, static_cast<size_t>(length));
    name = header = nullptr;
    data = nullptr;
    length = 0;
  }
  bool read(BIO *bio) {
    release();
    return PEM_read_bio(bio, &name, &header, &data, &length) == 1;
  }
};


// The password callback of the credentials hands over at most this many bytes.
constexpr size_t kPasswordBuffer = PEM_BUFSIZE;

EVP_PKEY *read_key(BIO *bio, const char *password) {
  PemBlock block;
  // Blocks that are no private key (a certificate before the key, for one) are passed over as the
  // toolkit's reader does; the first private-key block decides.
  for (;;) {
    if (!block.read(bio)) return nullptr;
    if (std::strstr(block.name, "PRIVATE KEY") != nullptr) break;
  }
  if (block.header != nullptr && block.header[0] != '\0') return nullptr;
  const unsigned char *p = block.data;
  vorn::UniquePtr<PKCS8_PRIV_KEY_INFO> p8;
  if (std::strcmp(block.name, PEM_STRING_PKCS8INF) == 0) {
    p8.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.length));
  } else if (std::strcmp(block.name, PEM_STRING_PKCS8) == 0) {
    if (password == nullptr || std::strlen(password) > kPasswordBuffer) return nullptr;
    vorn::UniquePtr<X509_SIG> sig(d2i_X509_SIG(nullptr, &p, block.length));
    if (!sig) return nullptr;
    // A key that asks for more key-derivation work than containers may is left to the caller.
    const X509_ALGOR *alg = nullptr;
    X509_SIG_get0(sig.get(), &alg, nullptr);
    unsigned long long budget = VEY_PBE_MAX_WORK;
    if (!vey_pbe_spend(vey_pbe_work(alg), &budget)) return nullptr;
    const ASN1_OCTET_STRING *data = nullptr;
    X509_SIG_get0(sig.get(), nullptr, &data);
    p8.reset(static_cast<PKCS8_PRIV_KEY_INFO *>(
        vey_decrypt_item(alg, data, password, static_cast<int>(std::strlen(password)),
                         ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO))));
  }
  return p8 ? gost_key_from_pkcs8(p8.get()) : nullptr;
}

}  // namespace

EVP_PKEY *vey_read_gost_pkcs8_pem(BIO *bio, const char *password) {
  if (bio == nullptr) return nullptr;
  ERR_set_mark();
  EVP_PKEY *key = read_key(bio, password);
  ERR_pop_to_mark();
  return key;
}
