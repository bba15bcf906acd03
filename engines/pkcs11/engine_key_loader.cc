// The "pkcs11" engine's private-key loader: a key asked for by its CKA_ID ("ID:" and hexadecimal
// digits) or by its certificate (PEM text or file) is found on one of the module's tokens, the token
// logged in with the engine's PIN, and the key object made from the token's public-key object,
// bound to a token key record of the engine. Also the engine's voice for the failures of its keys'
// operations on the token, and the token profiles it hands certificates.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/regular_file.h"
#include "engines/gost/gost_key_transport.h"
#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/internal.h"

namespace {

constexpr CK_ULONG kMaxObjects = 256;

// The engine's error blocks for the private-key operations of its keys: the function each
// operation's lines name, and the numbers of its lines for a failed initialisation and a failed
// call. A length that does not fit is told as a failed call.
void report_engine_key_failure(const P11Failure &failure) {
  struct Words {
    const char *fn;
    int init, call;
  };
  static constexpr Words kWords[] = {
      {"pkcs11_gost_sign", 1, 2}, {"pkcs11_rsa_priv_enc", 2, 3}, {"pkcs11_rsa_priv_dec", 1, 2}};
  const Words &words = kWords[static_cast<int>(failure.operation)];
  const CK_RV rv = failure.rv;
  if (failure.step != P11Step::kArguments)
    pkcs11_log_err("%s() %d : %s() failed, rv = 0x%lx (%s)", words.fn,
                   failure.step == P11Step::kInit ? words.init : words.call, p11_failure_call(failure), rv,
                   pk11errorString(rv));
  else if (failure.operation != P11Operation::kGostSign)
    pkcs11_log_err("%s() : padding %d cannot be done with CKM_RSA_PKCS", words.fn, failure.padding);
}

int nid_of_der(const unsigned char *der, CK_ULONG len) {
  const unsigned char *p = der;
  ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(len));
  int nid = obj ? OBJ_obj2nid(obj) : 0;
  ASN1_OBJECT_free(obj);
  return nid;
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

// Whether a key made from the token's public-key object is the certificate's key (any key when
// none was asked for by certificate).
bool is_certificate_key(X509 *cert, EVP_PKEY *key) {
  return cert == nullptr || EVP_PKEY_eq(X509_get0_pubkey(cert), key) == 1;
}

// A GOST key object for a public value (the key of cert when given), bound to the record on
// success.
EVP_PKEY *make_gost_key(ENGINE *e, int key_nid, int param_nid, const unsigned char *pub, CK_ULONG pub_len,
                        const unsigned char key_id[20], P11Key *tk, X509 *cert) {
  static const char fn[] = "MakeTokenPrivateKey";
  const CK_ULONG want = key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512) ? 128 : 64;
  if (pub_len != want) {
    pkcs11_log_err("%s() : public key of %lu bytes, not %lu", fn, pub_len, want);
    return nullptr;
  }
  MC_GOST2012_KEYPAIR *record = MC_GOST2012_KEYPAIR_new();
  // The parameter set must be one of the key's size.
  if (record == nullptr || !fill_GOST2012_params(record, key_nid, param_nid)) {
    pkcs11_log_err("%s() : parameter set %d does not fit key type %d", fn, param_nid, key_nid);
    MC_GOST2012_KEYPAIR_free(record);
    return nullptr;
  }
  std::memcpy(record->pub_key, pub, pub_len);
  record->pub_key_len = static_cast<uint32_t>(pub_len);
  // The token's word for the public key is checked as any key from outside.
  if (!gost_public_key_valid(param_nid, record->pub_key, record->pub_key_len)) {
    pkcs11_log_err("%s() : the public key is not a point of its curve", fn);
    MC_GOST2012_KEYPAIR_free(record);
    return nullptr;
  }
  std::memcpy(record->key_id, key_id, sizeof record->key_id);
  EVP_PKEY *key = EVP_PKEY_new();
  if (key == nullptr || !EVP_PKEY_assign_GOST3410(key, record)) {
    MC_GOST2012_KEYPAIR_free(record);
    EVP_PKEY_free(key);
    return nullptr;
  }
  if (!is_certificate_key(cert, key)) {
    pkcs11_log_err("%s() : the key on the token is not the certificate's", fn);
    EVP_PKEY_free(key);
    return nullptr;
  }
  tk->key_algorithm = static_cast<uint32_t>(key_nid);
  if (!EVP_PKEY_set1_engine(key, e) || !p11_bind_gost_key(key, tk)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// An RSA key object for the public-key object's modulus and exponent (the key of cert when given),
// bound to the record on success.
EVP_PKEY *make_rsa_key(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE pub, P11Key *tk,
                       X509 *cert) {
  static const char fn[] = "MakeTokenPrivateKey";
  unsigned char *n = nullptr, *ex = nullptr;
  CK_ULONG n_len = 0, e_len = 0;
  EVP_PKEY *key = nullptr;
  if (p11_get_attribute(f, session, pub, CKA_MODULUS, &n, &n_len, 10240) == CKR_OK &&
      p11_get_attribute(f, session, pub, CKA_PUBLIC_EXPONENT, &ex, &e_len, 10240) == CKR_OK && n_len > 0 &&
      e_len > 0) {
    // The modulus keeps its full length, whatever CKA_MODULUS_BITS says.
    BIGNUM *bn_n = BN_bin2bn(n, static_cast<int>(n_len), nullptr);
    BIGNUM *bn_e = BN_bin2bn(ex, static_cast<int>(e_len), nullptr);
    RSA *rsa = RSA_new();
    EVP_PKEY *k = EVP_PKEY_new();
    const RSA *want = cert != nullptr ? EVP_PKEY_get0_RSA(X509_get0_pubkey(cert)) : nullptr;
    if (cert != nullptr && (want == nullptr || BN_cmp(RSA_get0_n(want), bn_n) != 0 ||
                            BN_cmp(RSA_get0_e(want), bn_e) != 0)) {
      pkcs11_log_err("%s() : the key on the token is not the certificate's", fn);
    } else if (bn_n && bn_e && rsa && k && RSA_set0_key(rsa, bn_n, bn_e, nullptr)) {
      bn_n = bn_e = nullptr;
      if (p11_bind_rsa_key(k, rsa, tk)) {
        key = k;
        k = nullptr;
        rsa = nullptr;
      }
    }
    BN_free(bn_n);
    BN_free(bn_e);
    RSA_free(rsa);
    EVP_PKEY_free(k);
  }
  OPENSSL_free(n);
  OPENSSL_free(ex);
  return key;
}

// The key object of a private key and its public-key object; when cert is given, only that
// certificate's key. The session (and the module reference of the load) pass to the key.
EVP_PKEY *MakeTokenPrivateKey(ENGINE *e, PKCS11_MODULE *module, CK_SESSION_HANDLE session,
                              CK_SLOT_ID slot, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE pub,
                              const unsigned char *id, CK_ULONG id_len, X509 *cert) {
  static const char fn[] = "MakeTokenPrivateKey";
  CK_FUNCTION_LIST *f = module->funcs;
  unsigned char *type_bytes = nullptr;
  CK_ULONG type_len = 0;
  CK_RV rv = p11_get_attribute(f, session, priv, CKA_KEY_TYPE, &type_bytes, &type_len, sizeof(CK_KEY_TYPE));
  if (rv != CKR_OK || type_len != sizeof(CK_KEY_TYPE)) {
    pkcs11_log_err("%s() : failed to determine key type: %s (%lx)", fn, pk11errorString(rv), rv);
    OPENSSL_free(type_bytes);
    return nullptr;
  }
  CK_KEY_TYPE type;
  std::memcpy(&type, type_bytes, sizeof type);
  OPENSSL_free(type_bytes);
  P11Key *tk = p11_key_new(module, session, slot, priv, 0, &kPkcs11EngineKeys);
  if (tk == nullptr) return nullptr;
  unsigned char key_id[20] = {};
  std::memcpy(key_id, id, id_len < 20 ? id_len : 20);
  EVP_PKEY *key = nullptr;
  if (type == CKK_GOSTR3410 || type == CKK_GOSTR3410_512) {
    unsigned char *value = nullptr, *kp = nullptr, *hp = nullptr;
    CK_ULONG value_len = 0, kp_len = 0, hp_len = 0;
    if (p11_get_attribute(f, session, pub, CKA_VALUE, &value, &value_len, 1024) == CKR_OK &&
        p11_get_attribute(f, session, priv, CKA_GOSTR3410_PARAMS, &kp, &kp_len, 20) == CKR_OK &&
        p11_get_attribute(f, session, priv, CKA_GOSTR3411_PARAMS, &hp, &hp_len, 20) == CKR_OK) {
      int key_nid = key_type_by_digest(hp, hp_len);
      if (key_nid != 0 && (type == CKK_GOSTR3410_512) == (key_nid == gost_key_nid(GOST_OBJ_KEY_2012_512)))
        key = make_gost_key(e, key_nid, nid_of_der(kp, kp_len), value, value_len, key_id, tk, cert);
      else
        pkcs11_log_err("%s() : unknown or unsupported key type: %lu (%lx)", fn, type, type);
    }
    OPENSSL_free(value);
    OPENSSL_free(kp);
    OPENSSL_free(hp);
  } else if (type == CKK_RSA) {
    key = make_rsa_key(f, session, pub, tk, cert);
  } else {
    pkcs11_log_err("%s() : unknown or unsupported key type: %lu (%lx)", fn, type, type);
  }
  if (key == nullptr) p11_key_discard(tk);
  return key;
}

// What a slot's token showed of the key asked for: nothing (it could not be searched), that it
// does not hold it, or that it holds it (the certificate, or for a key id the public-key object).
enum class SlotSearch { kNotSearched, kAbsent, kHeld };

// 0 with *key, or 5, with what the slot showed in *search. Every failure closes the session.
int find_cert_on_token(ENGINE *e, X509 *cert, const unsigned char *want_id, CK_ULONG want_len,
                       const char *pin, PKCS11_MODULE *module, CK_SLOT_ID slot, EVP_PKEY **key,
                       SlotSearch *search) {
  static const char fn[] = "find_cert_on_token";
  *search = SlotSearch::kNotSearched;
  if (pin == nullptr) {
    pkcs11_log_err("%s() 0 : password not specified", fn);
    return 5;
  }
  CK_FUNCTION_LIST *f = module->funcs;
  CK_SESSION_HANDLE s;
  CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() 1 : C_OpenSession() failed: %lu (%s)", fn, rv, pk11errorString(rv));
    return 5;
  }
  unsigned char id[kP11MaxIdLength];
  CK_ULONG id_len = 0;
  std::vector<CK_OBJECT_HANDLE> found;
  int rc = 5;
  do {
    if (cert != nullptr) {
      CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
      CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}};
      CK_OBJECT_HANDLE match = CK_INVALID_HANDLE;
      p11_find_objects(f, s, t, 1, kMaxObjects, &found);
      for (CK_OBJECT_HANDLE h : found) {
        X509 *c = pkcs11_get_cert(f, s, h);
        bool same = c != nullptr && X509_cmp(c, cert) == 0;
        X509_free(c);
        if (same) {
          match = h;
          break;
        }
      }
      if (match == CK_INVALID_HANDLE) {
        pkcs11_log_err("%s() 15 : no certificate found on token", fn);
        *search = SlotSearch::kAbsent;
        break;
      }
      *search = SlotSearch::kHeld;
      rv = p11_read_id(f, s, match, id, &id_len);
      if (rv != CKR_OK) {
        pkcs11_log_err("%s() 9 : C_GetAttributeValue() failed: %lu (%s)", fn, rv, pk11errorString(rv));
        break;
      }
    } else {
      std::memcpy(id, want_id, want_len);
      id_len = want_len;
    }
    CK_OBJECT_CLASS pub_class = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE pt[] = {{CKA_CLASS, &pub_class, sizeof pub_class}, {CKA_ID, id, id_len}};
    std::vector<CK_OBJECT_HANDLE> pubs;
    p11_find_objects(f, s, pt, 2, kMaxObjects, &pubs);
    if (cert == nullptr) *search = pubs.empty() ? SlotSearch::kAbsent : SlotSearch::kHeld;
    if (pubs.empty()) {
      pkcs11_log_err("%s() 13 : pub key_count == 0", fn);
      break;
    }
    rv = p11_login(module, s, slot, pin);
    if (rv != CKR_OK) {
      pkcs11_log_err("%s() 14 : C_Login() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      break;
    }
    CK_OBJECT_CLASS priv_class = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE kt[] = {{CKA_CLASS, &priv_class, sizeof priv_class}, {CKA_ID, id, id_len}};
    p11_find_objects(f, s, kt, 2, kMaxObjects, &found);
    if (found.empty()) {
      pkcs11_log_err("%s() 18 : priv key_count == 0", fn);
      break;
    }
    *key = MakeTokenPrivateKey(e, module, s, slot, found[0], pubs[0], id, id_len, cert);
    if (*key != nullptr) rc = 0;
  } while (false);
  if (rc != 0) p11_close_session(module, s, 0);
  return rc;
}

}  // namespace

const P11KeyOwner kPkcs11EngineKeys = {1, 1, report_engine_key_failure};

int pkcs11_cert_index() {
  int &index = pkcs11_settings()->cert_index;
  if (index < 0)
    index = X509_get_ex_new_index(0, nullptr, nullptr, nullptr,
                                  [](void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) { OPENSSL_free(ptr); });
  return index;
}

void pkcs11_set_cert_profile(X509 *cert, char *profile) {
  if (pkcs11_cert_index() < 0 || !X509_set_ex_data(cert, pkcs11_cert_index(), profile)) OPENSSL_free(profile);
}

const char *pkcs11_cert_profile(X509 *cert) {
  const int index = pkcs11_settings()->cert_index;
  return index >= 0 ? static_cast<const char *>(X509_get_ex_data(cert, index)) : nullptr;
}

EVP_PKEY *pkcs11_load_privkey(ENGINE *e, const char *key_id, UI_METHOD *, void *callback_data) {
  static const char fn[] = "pkcs11_load_privkey";
  if (pkcs11_cert_index() < 0 || p11_rsa_method() == nullptr) return nullptr;
  if (key_id == nullptr) {
    // A token label is no key: nothing is handed back in place of one.
    pkcs11_log_err("%s() : no key id given", fn);
    return nullptr;
  }
  X509 *cert = nullptr;
  unsigned char id[20];
  CK_ULONG id_len = 0;
  if (std::strncmp(key_id, "ID:", 3) == 0) {
    const char *hex = key_id + 3;
    size_t n = std::strlen(hex);
    if (n == 0 || n % 2 != 0 || n > 40) {
      pkcs11_log_err("%s() : key id '%s' is not 1 to 20 bytes in hexadecimal", fn, key_id);
      return nullptr;
    }
    for (size_t i = 0; i < n; i += 2) {
      unsigned v;
      if (std::sscanf(hex + i, "%2x", &v) != 1) return nullptr;
      id[id_len++] = static_cast<unsigned char>(v);
    }
  } else {
    BIO *bio = std::strncmp(key_id, "-----BEGIN CERTIFICATE-----", 27) == 0
                   ? BIO_new_mem_buf(key_id, -1)
                   : vey_BIO_new_regular_file(key_id);
    if (bio == nullptr) {
      pkcs11_log_err("%s() : BIO_new_file( '%s' ) failed", fn, key_id);
      return nullptr;
    }
    cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
      pkcs11_log_err("%s() : d2i_X509_bio( '%s' ) failed", fn, key_id);
      return nullptr;
    }
  }
  PKCS11_MODULE *module = pkcs11_load_library();
  if (module == nullptr) {
    pkcs11_log_err("%s() : failed to load PKCS#11 library", fn);
    X509_free(cert);
    return nullptr;
  }
  const char *pin = callback_data ? *static_cast<const char **>(callback_data) : pkcs11_param(1);
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = p11_slot_list(module, &slots);
  EVP_PKEY *key = nullptr;
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_GetSlotList() 2 failed, ret code = %lu (%s)", fn, rv, pk11errorString(rv));
  } else if (slots.empty()) {
    pkcs11_log_err("%s() : no token found", fn);
  } else {
    // As for the provider's profiles: a token that holds the key gives the reason it was not had;
    // without one, a token searched in vain makes it "not found", whatever slots that could not be
    // searched (an uninitialised spare token) say before or after it.
    bool held = false, absent = false;
    for (CK_ULONG i = 0; i < slots.size() && key == nullptr; ++i) {
      SlotSearch search = SlotSearch::kNotSearched;
      if (find_cert_on_token(e, cert, id, id_len, pin, module, slots[i], &key, &search) != 0)
        pkcs11_log_err("%s() : find_cert_on_token() failed on slot #%lu", fn, i);
      held = held || search == SlotSearch::kHeld;
      absent = absent || search == SlotSearch::kAbsent;
    }
    if (key == nullptr && held)
      pkcs11_log_err("%s() : the key was found on a token but could not be loaded", fn);
    else if (key == nullptr && absent)
      pkcs11_log_err("%s() : the key was not found on any token", fn);
  }
  X509_free(cert);
  // A key keeps the module reference of this load; without one it goes.
  if (key == nullptr) p11_module_release(module);
  return key;
}
