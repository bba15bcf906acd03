// Token key records and their key objects: a record holds the session, the private-key object and
// the module of a key on a token; bound to a key object (the GOST key's extra data, the RSA key's
// extra data and method) it lives as long as the object and ends its session with it.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/internal.h"

namespace {

void free_bound_key(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
  p11_key_release(static_cast<P11Key *>(ptr));
}

// The extra-data slots of bound records, made on first use; -1 when none can be had.
int gost_index() {
  static const int index = EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, nullptr, free_bound_key);
  return index;
}

}  // namespace

// The RSA slot carries no free callback: the token RSA method's finish releases the record.
int p11_rsa_index() {
  static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

P11Key *p11_key_new(PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                    CK_OBJECT_HANDLE private_key, uint32_t key_algorithm, const P11KeyOwner *owner) {
  auto *key = static_cast<P11Key *>(OPENSSL_zalloc(sizeof(P11Key)));
  if (key == nullptr) return nullptr;
  *key = P11Key{module, session, private_key, slot, key_algorithm, owner};
  return key;
}

void p11_key_discard(P11Key *key) { OPENSSL_clear_free(key, sizeof *key); }

void p11_key_release(P11Key *key) {
  if (key == nullptr) return;
  if (key->module != nullptr) {
    p11_close_session(key->module, key->session, key->owner->logout);
    if (key->module->live_keys > 0) --key->module->live_keys;
    if (key->owner->holds_module) p11_module_release(key->module);
  }
  p11_key_discard(key);
}

int p11_bind_gost_key(EVP_PKEY *pkey, P11Key *key) {
  if (pkey == nullptr || key == nullptr || gost_index() < 0) return 0;
  if (!gost_key_set_sign_hook(pkey, p11_gost_sign_hook, key)) return 0;
  if (!EVP_PKEY_set_ex_data(pkey, gost_index(), key)) {
    gost_key_set_sign_hook(pkey, nullptr, nullptr);
    return 0;
  }
  ++key->module->live_keys;
  return 1;
}

int p11_bind_rsa_key(EVP_PKEY *pkey, RSA *rsa, P11Key *key) {
  RSA_METHOD *method = p11_rsa_method();
  if (pkey == nullptr || rsa == nullptr || key == nullptr || method == nullptr) return 0;
  if (!RSA_set_method(rsa, method) || !RSA_set_ex_data(rsa, p11_rsa_index(), key)) return 0;
  if (!EVP_PKEY_assign_RSA(pkey, rsa)) {
    // The caller frees rsa: its finish must not release the record, which is still the caller's.
    RSA_set_ex_data(rsa, p11_rsa_index(), nullptr);
    return 0;
  }
  ++key->module->live_keys;
  return 1;
}

P11Key *p11_gost_key_of(const EVP_PKEY *pkey) {
  if (pkey == nullptr || gost_index() < 0) return nullptr;
  return static_cast<P11Key *>(EVP_PKEY_get_ex_data(pkey, gost_index()));
}

P11Key *p11_rsa_key_of(const EVP_PKEY *pkey) {
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) return nullptr;
  // Token RSA keys are the toolkit's own (legacy) keys: a provider's key is never one, and is not
  // asked for an RSA copy of itself.
  const auto *rsa = static_cast<const RSA *>(EVP_PKEY_get0(pkey));
  if (rsa == nullptr || RSA_get_method(rsa) != p11_rsa_method()) return nullptr;
  return static_cast<P11Key *>(RSA_get_ex_data(rsa, p11_rsa_index()));
}
