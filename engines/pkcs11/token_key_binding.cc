// Token key records and their key objects: a record holds the session, the private-key object and
// the module of a key on a token; bound to a key object (the GOST key's extra data, the RSA key's
// extra data and method) it lives as long as the object and ends its session with it. The key
// object of a key found on a token is made here too, from the token's public key or from the
// certificate's.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "engines/gost/gost_key_transport.h"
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
                    CK_OBJECT_HANDLE private_key, uint32_t key_algorithm,
                    const P11KeyOwner *owner) {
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

namespace {

void fail(P11MakeFailure *failure, P11MakeStep step, CK_RV rv = CKR_OK, unsigned long type = 0,
          long have = 0, long want = 0) {
  *failure = P11MakeFailure{step, rv, type, have, want};
}

bool is_gost_key(int nid) {
  return nid == gost_key_nid(GOST_OBJ_KEY_2001) || nid == gost_key_nid(GOST_OBJ_KEY_2012_256) ||
         nid == gost_key_nid(GOST_OBJ_KEY_2012_512);
}

// ---- keys whose public half is the certificate's ----

// A copy of the certificate's key bound to the record. A GOST copy stays with the engine that
// serves it and signs on the token through its own sign hook, leaving other keys of the type as
// they are; an RSA copy takes the token RSA method.
EVP_PKEY *certificate_key(X509 *cert, P11Key *record, P11MakeFailure *failure) {
  EVP_PKEY *pub = cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
  if (pub == nullptr) {
    fail(failure, P11MakeStep::kNoCertificateKey);
    return nullptr;
  }
  const int nid = EVP_PKEY_get_base_id(pub);
  if (is_gost_key(nid)) {
    vorn::UniquePtr<EVP_PKEY> copy(PublicKey_dup(pub));
    MC_GOST2012_KEYPAIR *keypair = copy ? mcc_get0_keypair(copy.get()) : nullptr;
    if (keypair == nullptr || keypair->priv_key_present) {
      fail(failure, P11MakeStep::kCertificateKey);
      return nullptr;
    }
    record->key_algorithm = static_cast<uint32_t>(nid);
    return p11_bind_gost_key(copy.get(), record) ? copy.release() : nullptr;
  }
  if (nid == EVP_PKEY_RSA) {
    const RSA *rsa_pub = EVP_PKEY_get0_RSA(pub);
    vorn::UniquePtr<RSA> rsa(rsa_pub != nullptr ? RSAPublicKey_dup(rsa_pub) : nullptr);
    vorn::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
    if (!rsa || !key || !p11_bind_rsa_key(key.get(), rsa.get(), record)) return nullptr;
    rsa.release();  // the key object holds it
    return key.release();
  }
  fail(failure, P11MakeStep::kCertificateKeyType, CKR_OK, static_cast<unsigned long>(nid));
  return nullptr;
}

// ---- keys whose public half is the token's ----

int nid_of_der(const unsigned char *der, CK_ULONG len) {
  const unsigned char *p = der;
  vorn::UniquePtr<ASN1_OBJECT> obj(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(len)));
  return obj ? OBJ_obj2nid(obj.get()) : 0;
}

// The GOST key type by the digest parameter set of a key.
int key_type_by_digest(const unsigned char *der, CK_ULONG len) {
  const int nid = nid_of_der(der, len);
  if (nid == 0) return 0;
  if (nid == gost_key_nid(GOST_OBJ_MD_2012_256)) return gost_key_nid(GOST_OBJ_KEY_2012_256);
  if (nid == gost_key_nid(GOST_OBJ_MD_2012_512)) return gost_key_nid(GOST_OBJ_KEY_2012_512);
  if (nid == gost_key_nid(GOST_OBJ_HASH94_CRYPTOPRO)) return gost_key_nid(GOST_OBJ_KEY_2001);
  return 0;
}

// Whether a key made from the token's public key is the certificate's key (any key when there is
// no certificate).
bool is_certificate_key(X509 *cert, EVP_PKEY *key) {
  return cert == nullptr || EVP_PKEY_eq(X509_get0_pubkey(cert), key) == 1;
}

// A GOST key object for the token's public value, bound to the record.
EVP_PKEY *make_gost_key(ENGINE *engine, int key_nid, int param_nid, const unsigned char *pub,
                        CK_ULONG pub_len, const P11Found &found, P11Key *record,
                        P11MakeFailure *failure) {
  const CK_ULONG want = key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512) ? 128 : 64;
  if (pub_len != want) {
    fail(failure, P11MakeStep::kPublicKeyLength, CKR_OK, 0, static_cast<long>(pub_len),
         static_cast<long>(want));
    return nullptr;
  }
  vorn::UniquePtr<MC_GOST2012_KEYPAIR> keypair(MC_GOST2012_KEYPAIR_new());
  // The parameter set must be one of the key's size.
  if (!keypair || !fill_GOST2012_params(keypair.get(), key_nid, param_nid)) {
    fail(failure, P11MakeStep::kParameterSet, CKR_OK, 0, param_nid, key_nid);
    return nullptr;
  }
  std::memcpy(keypair->pub_key, pub, pub_len);
  keypair->pub_key_len = static_cast<uint32_t>(pub_len);
  // The token's word for the public key is checked as any key from outside.
  if (!gost_public_key_valid(param_nid, keypair->pub_key, keypair->pub_key_len)) {
    fail(failure, P11MakeStep::kNotOnCurve);
    return nullptr;
  }
  static_assert(sizeof keypair->key_id == kP11MaxIdLength);
  std::memset(keypair->key_id, 0, sizeof keypair->key_id);
  std::memcpy(keypair->key_id, found.id, found.id_len);
  vorn::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  if (!key || !EVP_PKEY_assign_GOST3410(key.get(), keypair.get())) return nullptr;
  keypair.release();  // the key object holds it
  if (!is_certificate_key(found.certificate.get(), key.get())) {
    fail(failure, P11MakeStep::kNotCertificatesKey);
    return nullptr;
  }
  record->key_algorithm = static_cast<uint32_t>(key_nid);
  if (!EVP_PKEY_set1_engine(key.get(), engine) || !p11_bind_gost_key(key.get(), record))
    return nullptr;
  return key.release();
}

// An RSA key object for the public-key object's modulus and exponent, bound to the record.
EVP_PKEY *make_rsa_key(CK_FUNCTION_LIST *f, const P11Found &found, P11Key *record,
                       P11MakeFailure *failure) {
  unsigned char *n_bytes = nullptr, *e_bytes = nullptr;
  CK_ULONG n_len = 0, e_len = 0;
  const bool read = p11_get_attribute(f, found.session, found.public_key, CKA_MODULUS, &n_bytes,
                                      &n_len, 10240) == CKR_OK &&
                    p11_get_attribute(f, found.session, found.public_key, CKA_PUBLIC_EXPONENT,
                                      &e_bytes, &e_len, 10240) == CKR_OK &&
                    n_len > 0 && e_len > 0;
  vorn::UniquePtr<unsigned char> n_owner(n_bytes), e_owner(e_bytes);
  if (!read) return nullptr;
  // The modulus keeps its full length, whatever CKA_MODULUS_BITS says.
  vorn::UniquePtr<BIGNUM> n(BN_bin2bn(n_bytes, static_cast<int>(n_len), nullptr));
  vorn::UniquePtr<BIGNUM> e(BN_bin2bn(e_bytes, static_cast<int>(e_len), nullptr));
  X509 *cert = found.certificate.get();
  const RSA *want = cert != nullptr ? EVP_PKEY_get0_RSA(X509_get0_pubkey(cert)) : nullptr;
  if (cert != nullptr && (want == nullptr || BN_cmp(RSA_get0_n(want), n.get()) != 0 ||
                          BN_cmp(RSA_get0_e(want), e.get()) != 0)) {
    fail(failure, P11MakeStep::kNotCertificatesKey);
    return nullptr;
  }
  vorn::UniquePtr<RSA> rsa(RSA_new());
  vorn::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  if (!n || !e || !rsa || !key || !RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr))
    return nullptr;
  n.release();  // the RSA key holds them
  e.release();
  if (!p11_bind_rsa_key(key.get(), rsa.get(), record)) return nullptr;
  rsa.release();  // the key object holds it
  return key.release();
}

// The key object for the token's public-key object, by the private key's CKA_KEY_TYPE.
EVP_PKEY *token_key(PKCS11_MODULE *module, const P11Found &found, P11Key *record, ENGINE *engine,
                    P11MakeFailure *failure) {
  CK_FUNCTION_LIST *f = module->funcs;
  unsigned char *type_bytes = nullptr;
  CK_ULONG type_len = 0;
  const CK_RV rv = p11_get_attribute(f, found.session, found.private_key, CKA_KEY_TYPE, &type_bytes,
                                     &type_len, sizeof(CK_KEY_TYPE));
  vorn::UniquePtr<unsigned char> type_owner(type_bytes);
  if (rv != CKR_OK || type_len != sizeof(CK_KEY_TYPE)) {
    fail(failure, P11MakeStep::kKeyType, rv);
    return nullptr;
  }
  CK_KEY_TYPE type;
  std::memcpy(&type, type_bytes, sizeof type);
  if (type == CKK_RSA) return make_rsa_key(f, found, record, failure);
  if (type != CKK_GOSTR3410 && type != CKK_GOSTR3410_512) {
    fail(failure, P11MakeStep::kTokenKeyType, CKR_OK, type);
    return nullptr;
  }
  unsigned char *value = nullptr, *kp = nullptr, *hp = nullptr;
  CK_ULONG value_len = 0, kp_len = 0, hp_len = 0;
  const bool read = p11_get_attribute(f, found.session, found.public_key, CKA_VALUE, &value,
                                      &value_len, 1024) == CKR_OK &&
                    p11_get_attribute(f, found.session, found.private_key, CKA_GOSTR3410_PARAMS,
                                      &kp, &kp_len, 20) == CKR_OK &&
                    p11_get_attribute(f, found.session, found.private_key, CKA_GOSTR3411_PARAMS,
                                      &hp, &hp_len, 20) == CKR_OK;
  vorn::UniquePtr<unsigned char> value_owner(value), kp_owner(kp), hp_owner(hp);
  if (!read) return nullptr;
  const int key_nid = key_type_by_digest(hp, hp_len);
  if (key_nid == 0 ||
      (type == CKK_GOSTR3410_512) != (key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512))) {
    fail(failure, P11MakeStep::kTokenKeyType, CKR_OK, type);
    return nullptr;
  }
  return make_gost_key(engine, key_nid, nid_of_der(kp, kp_len), value, value_len, found, record,
                       failure);
}

}  // namespace

EVP_PKEY *MakeTokenPrivateKey(PKCS11_MODULE *module, CK_SLOT_ID slot, const P11Found &found,
                              const P11KeyOwner *owner, ENGINE *engine, P11MakeFailure *failure) {
  fail(failure, P11MakeStep::kQuiet);
  vorn::UniquePtr<UnboundP11Key> record(
      p11_key_new(module, found.session, slot, found.private_key, 0, owner));
  if (!record) return nullptr;
  EVP_PKEY *key = found.public_key != CK_INVALID_HANDLE
                      ? token_key(module, found, record.get(), engine, failure)
                      : certificate_key(found.certificate.get(), record.get(), failure);
  if (key != nullptr) record.release();  // bound to the key object
  return key;
}

std::string p11_make_failure_text(const P11MakeFailure &failure) {
  static const char fn[] = "MakeTokenPrivateKey";
  const CK_RV rv = failure.rv;
  const unsigned long type = failure.type;
  const long have = failure.have, want = failure.want;
  switch (failure.step) {
    case P11MakeStep::kQuiet:
      return {};
    case P11MakeStep::kNoCertificateKey:
      return p11_format("%s() 1 : pub is NULL", fn);
    case P11MakeStep::kCertificateKey:
      return p11_format("%s() : the certificate's GOST key cannot be bound", fn);
    case P11MakeStep::kKeyType:
      return p11_format("%s() : failed to determine key type: %s (%lx)", fn, pk11errorString(rv),
                        rv);
    case P11MakeStep::kTokenKeyType:
      return p11_format("%s() : unknown or unsupported key type: %lu (%lx)", fn, type, type);
    case P11MakeStep::kCertificateKeyType:
      return p11_format("%s() : unsupported key type: %d", fn, static_cast<int>(type));
    case P11MakeStep::kPublicKeyLength:
      return p11_format("%s() : public key of %ld bytes, not %ld", fn, have, want);
    case P11MakeStep::kParameterSet:
      return p11_format("%s() : parameter set %ld does not fit key type %ld", fn, have, want);
    case P11MakeStep::kNotOnCurve:
      return p11_format("%s() : the public key is not a point of its curve", fn);
    case P11MakeStep::kNotCertificatesKey:
      return p11_format("%s() : the key on the token is not the certificate's", fn);
  }
  return {};
}

EVP_PKEY *PublicKey_dup(EVP_PKEY *key) {
  if (key == nullptr) return nullptr;
  unsigned char *der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  if (len <= 0) return nullptr;
  vorn::UniquePtr<unsigned char> der_owner(der);
  const unsigned char *p = der;
  return d2i_PUBKEY(nullptr, &p, len);
}
