// Private keys from PEM sources, found as the toolkit's PEM_read_bio_PrivateKey finds them (its
// own block parser, PEM_read_bio, frames the source), with every use of the pass phrase in our
// hands: an encrypted PKCS#8 key is held to the cap on key-derivation work before anything is
// derived and is decrypted exactly once, and the toolkit's reader, which would derive again with
// whatever iteration count a block names, only ever sees one block and never a pass phrase.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "base/owner.h"
#include "base/regular_file.h"
#include "base/secret.h"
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

// The callback of a caller that gives none: the empty pass phrase, never a prompt.
int empty_pass_phrase(char *, int, int, void *) { return 0; }

// "PRIVATE KEY" or "<type> PRIVATE KEY": the names the toolkit's reader looks for.
bool names_private_key(const char *name) {
  static const char kSuffix[] = "PRIVATE KEY";
  const size_t n = std::strlen(name), k = sizeof kSuffix - 1;
  return n >= k && std::strcmp(name + n - k, kSuffix) == 0 && (n == k || name[n - k - 1] == ' ');
}

// What one private-key block gave: no key of its own (the search goes on, as in the toolkit's
// reader), a key, or a refusal that ends the search.
enum class Outcome { kPassOver, kKey, kRefused };

EVP_PKEY *key_from_pkcs8(const PKCS8_PRIV_KEY_INFO *p8) {
  // The engine's decoder takes GOST keys without the toolkit's generic decoders, whose set-up
  // costs several times the signature itself; every other key type is the toolkit's.
  if (EVP_PKEY *key = gost_key_from_pkcs8(p8)) return key;
  return EVP_PKCS82PKEY(p8);
}

// A "Proc-Type: 4,ENCRYPTED" header undone as the toolkit's reader undoes it (EVP_BytesToKey, one
// MD5 round, then the body decrypted in place). True when there is none.
bool undo_header(PemBlock &block, pem_password_cb *cb, void *u) {
  if (block.header == nullptr || block.header[0] == '\0') return true;
  EVP_CIPHER_INFO cipher;
  return PEM_get_EVP_CIPHER_INFO(block.header, &cipher) == 1 &&
         PEM_do_header(&cipher, block.data, &block.length, cb, u) == 1;
}

// "ENCRYPTED PRIVATE KEY": the key derivation its algorithm asks for is held to the cap, then the
// key is decrypted once. Any failure after the body decodes ends the search.
Outcome encrypted_pkcs8(const PemBlock &block, pem_password_cb *cb, void *u, EVP_PKEY **key) {
  const unsigned char *p = block.data;
  vorn::UniquePtr<X509_SIG> sig(d2i_X509_SIG(nullptr, &p, block.length));
  if (!sig) return Outcome::kPassOver;
  const X509_ALGOR *alg = nullptr;
  const ASN1_OCTET_STRING *data = nullptr;
  X509_SIG_get0(sig.get(), &alg, &data);
  unsigned long long budget = VEY_PBE_MAX_WORK;
  if (!vey_pbe_spend(vey_pbe_work(alg), &budget)) return Outcome::kRefused;
  // The pass phrase as the toolkit's readers take it from their callback: at most PEM_BUFSIZE
  // bytes.
  vorn::Secret<char[PEM_BUFSIZE]> pass;
  const int pass_length = cb(pass.v, sizeof pass.v, 0, u);
  if (pass_length < 0) {
    ERR_raise(ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ);
    return Outcome::kRefused;
  }
  vorn::UniquePtr<PKCS8_PRIV_KEY_INFO> p8(static_cast<PKCS8_PRIV_KEY_INFO *>(
      vey_decrypt_item(alg, data, pass.v, pass_length, ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO))));
  if (p8) *key = key_from_pkcs8(p8.get());
  return *key != nullptr ? Outcome::kKey : Outcome::kRefused;
}

// "PRIVATE KEY": PKCS#8 without encryption.
Outcome plain_pkcs8(const PemBlock &block, EVP_PKEY **key) {
  const unsigned char *p = block.data;
  vorn::UniquePtr<PKCS8_PRIV_KEY_INFO> p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.length));
  if (p8) *key = key_from_pkcs8(p8.get());
  return *key != nullptr ? Outcome::kKey : Outcome::kPassOver;
}

// A traditional key ("RSA PRIVATE KEY", "EC PRIVATE KEY", ...), its header already undone: the
// block alone, written again into memory that is wiped when freed, goes to the toolkit's reader.
Outcome traditional(const PemBlock &block, EVP_PKEY **key) {
  vorn::UniquePtr<BIO> one(BIO_new(BIO_s_secmem()));
  if (!one || PEM_write_bio(one.get(), block.name, "", block.data, block.length) <= 0)
    return Outcome::kRefused;
  *key = PEM_read_bio_PrivateKey(one.get(), nullptr, vey_no_pass_phrase, nullptr);
  return *key != nullptr ? Outcome::kKey : Outcome::kPassOver;
}

EVP_PKEY *read_key(BIO *bio, pem_password_cb *cb, void *u) {
  PemBlock block;
  for (;;) {
    const long before = BIO_tell(bio);
    if (!block.read(bio)) {
      // A block PEM_read_bio cannot read has been consumed and is passed over, as the toolkit's
      // reader does; "no start line" means the source holds no further block, and a read that
      // consumed nothing (a failing source) ends the search too.
      if (ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE || BIO_eof(bio) ||
          (before >= 0 && BIO_tell(bio) == before))
        return nullptr;
      continue;
    }
    if (!names_private_key(block.name)) continue;
    if (!undo_header(block, cb, u)) return nullptr;
    EVP_PKEY *key = nullptr;
    Outcome outcome =
        std::strcmp(block.name, PEM_STRING_PKCS8) == 0      ? encrypted_pkcs8(block, cb, u, &key)
        : std::strcmp(block.name, PEM_STRING_PKCS8INF) == 0 ? plain_pkcs8(block, &key)
                                                            : traditional(block, &key);
    if (outcome != Outcome::kPassOver) return key;
  }
}

}  // namespace

EVP_PKEY *vey_read_pem_private_key(BIO *bio, pem_password_cb *cb, void *u) {
  if (bio == nullptr) return nullptr;
  ERR_set_mark();
  EVP_PKEY *key = read_key(bio, cb != nullptr ? cb : empty_pass_phrase, u);
  if (key != nullptr) {
    ERR_pop_to_mark();
  } else {
    ERR_clear_last_mark();
  }
  return key;
}
