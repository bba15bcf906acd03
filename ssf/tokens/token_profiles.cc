// The provider's "token=<module>" profiles: the record's certificate is found by its id on one of
// the module's tokens, the token logged in with the record's PIN and the private key with the
// certificate's CKA_ID bound to a key object made from the certificate's public key; the record's
// result codes and the trace lines of each step are the provider's. Signing and key transports with
// such keys run in the token layer (engines/pkcs11/token_sign.cc, token_key_transport.cc).
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/owner.h"
#include "engines/gost/gost_keys.h"
#include "ssf/config/trace.h"
#include "ssf/names/names.h"
#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"

namespace {

constexpr CK_ULONG kMaxObjects = 256;

uint32_t fail_code(uint32_t is_signer) {
  return is_signer ? SSF_API_SIGNER_ERRORS : SSF_API_RECIPIENT_ERRORS;
}

// The provider's trace lines for the failures of its keys' private operations on the token.
void report_profile_key_failure(const P11Failure &failure) {
  const CK_RV rv = failure.rv;
  if (failure.operation == P11Operation::kGostSign) {
    static const char fn[] = "token_gost_sign";
    switch (failure.step) {
      case P11Step::kArguments:
        log_err("%s() : signature room %zu or digest length %zu does not fit the key", fn, failure.have,
                failure.want);
        break;
      case P11Step::kInit:
        log_err("%s() 1 : C_SignInit() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
        break;
      case P11Step::kCall:
        log_err("%s() 2 : C_Sign() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
        break;
      case P11Step::kLength:
        log_err("%s() 3 : the token gave a signature of %lu bytes, not %zu", fn,
                static_cast<CK_ULONG>(failure.have), failure.want);
        break;
    }
    return;
  }
  // RSA: an output longer than the room is refused without a line.
  const bool sign = failure.operation == P11Operation::kRsaSign;
  const char *fn = sign ? "token_rsa_encrypt" : "token_rsa_decrypt";
  switch (failure.step) {
    case P11Step::kArguments:
      log_err("%s() : padding %d cannot be done by the token", fn, failure.padding);
      break;
    case P11Step::kInit:
      log_err("%s() 1 : %s() failed, rv = 0x%lx (%s)", fn, sign ? "C_SignInit" : "C_DecryptInit", rv,
              pk11errorString(rv));
      break;
    case P11Step::kCall:
      log_err("%s() 2 : %s() failed, rv = 0x%lx (%s)", fn, sign ? "C_Sign" : "C_Decrypt", rv,
              pk11errorString(rv));
      break;
    case P11Step::kLength:
      break;
  }
}

// The provider's token keys: their release closes the session and leaves any login and the module
// (bindings keep their module loaded for the life of the process).
const P11KeyOwner kProfileKeys = {0, 0, report_profile_key_failure};

// The token key object for the certificate's key. Takes the session on success.
EVP_PKEY *MakeTokenPrivateKey(X509 *cert, PKCS11_MODULE *module, CK_SESSION_HANDLE session,
                              CK_SLOT_ID slot, CK_OBJECT_HANDLE private_key) {
  static const char fn[] = "MakeTokenPrivateKey";
  EVP_PKEY *pub = X509_get0_pubkey(cert);
  if (pub == nullptr) {
    log_err("%s() 1 : pub is NULL", fn);
    return nullptr;
  }
  const int nid = EVP_PKEY_get_base_id(pub);
  if (nid == gost_key_nid(GOST_OBJ_KEY_2001) || nid == gost_key_nid(GOST_OBJ_KEY_2012_256) ||
      nid == gost_key_nid(GOST_OBJ_KEY_2012_512)) {
    // A copy of the certificate's key, served by the "gost" engine, signs on the token through its
    // own sign hook; other keys of the type are left as they are.
    vorn::UniquePtr<EVP_PKEY> copy(PublicKey_dup(pub));
    MC_GOST2012_KEYPAIR *record = copy ? mcc_get0_keypair(copy.get()) : nullptr;
    if (record == nullptr || record->priv_key_present) {
      log_err("%s() : the certificate's GOST key cannot be bound", fn);
      return nullptr;
    }
    P11Key *tk = p11_key_new(module, session, slot, private_key, static_cast<uint32_t>(nid), &kProfileKeys);
    if (tk == nullptr) return nullptr;
    if (!p11_bind_gost_key(copy.get(), tk)) {
      p11_key_discard(tk);
      return nullptr;
    }
    return copy.release();
  }
  if (nid == EVP_PKEY_RSA) {
    const RSA *rsa_pub = EVP_PKEY_get0_RSA(pub);
    RSA *rsa = rsa_pub ? RSAPublicKey_dup(rsa_pub) : nullptr;
    P11Key *tk = rsa != nullptr ? p11_key_new(module, session, slot, private_key, 0, &kProfileKeys) : nullptr;
    vorn::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
    if (tk == nullptr || !key || !p11_bind_rsa_key(key.get(), rsa, tk)) {
      p11_key_discard(tk);
      RSA_free(rsa);
      return nullptr;
    }
    return key.release();
  }
  log_err("%s() : unsupported key type: %d", fn, nid);
  return nullptr;
}

}  // namespace

EVP_PKEY *PublicKey_dup(EVP_PKEY *key) {
  if (key == nullptr) return nullptr;
  unsigned char *der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  if (len <= 0) return nullptr;
  const unsigned char *p = der;
  EVP_PKEY *copy = d2i_PUBKEY(nullptr, &p, len);
  OPENSSL_free(der);
  return copy;
}

int IsTokenPkey(const EVP_PKEY *key) {
  return p11_gost_key_of(key) != nullptr || p11_rsa_key_of(key) != nullptr ? 1 : 0;
}

P11Key *GetTokenPkey(const EVP_PKEY *key) { return p11_gost_key_of(key); }

// A token key's session closes with the key object (its extra data for GOST keys, its RSA
// method's finish for RSA keys).
void SSF_EVP_PKEY_free(EVP_PKEY *key) { EVP_PKEY_free(key); }

int TokenGenKek(const P11Key *tk, const unsigned char *pub, size_t pub_len,
                const unsigned char *ukm, size_t ukm_len, const unsigned char *cipher_der,
                size_t cipher_der_len, unsigned char kek[32]) {
  dbg("%s() begin", "TokenGenKek");
  char why[512] = "";
  int ok = p11_derive_kek(tk, pub, pub_len, ukm, ukm_len, cipher_der, cipher_der_len, kek, why, sizeof why);
  if (!ok) log_err("%s", why);
  dbg("%s() end, return code = %d", "TokenGenKek", ok);
  return ok;
}

int TOKEN_PKEY_decrypt(EVP_PKEY *key, const unsigned char *in, size_t in_len, unsigned char out[32]) {
  const P11Key *tk = GetTokenPkey(key);
  if (tk == nullptr) {
    log_err("%s() : not a GOST token key", "TOKEN_PKEY_decrypt");
    return 0;
  }
  // The certificate's public key beside the binding names the curve the token agrees on.
  const MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key);
  char why[512] = "";
  int ok = p11_open_key_transport(tk, record != nullptr ? static_cast<int>(record->param_nid) : 0, in, in_len,
                                  out, why, sizeof why);
  if (!ok) log_err("%s", why);
  return ok;
}

int get_padded_str_len(const char *text, int length) {
  if (length < 1 || text == nullptr) return length;
  while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) --length;
  return length;
}

const char *make_token_pin_prompt(const CK_TOKEN_INFO *info) {
  static char prompt[1024];
  const char *label = reinterpret_cast<const char *>(info->label);
  const char *serial = reinterpret_cast<const char *>(info->serialNumber);
  std::snprintf(prompt, sizeof prompt, "Token: '%.*s' (#%.*s)", get_padded_str_len(label, 32), label,
                get_padded_str_len(serial, 16), serial);
  return prompt;
}

extern "C" int memcpy_rev(void *dst, const void *src, int count) {
  if (count < 1) return 0;
  auto *d = static_cast<unsigned char *>(dst);
  const auto *s = static_cast<const unsigned char *>(src);
  for (int i = 0; i < count; ++i) d[i] = s[count - 1 - i];
  return count;
}

namespace {

// Steps of finding a record's certificate and key on one token. Each returns 0 or the record's
// result.

// The session's objects that match the template. A failed search writes the trace line of its
// step, `first` numbering the C_FindObjectsInit step.
bool find_objects(const char *fn, int first, CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session,
                  CK_ATTRIBUTE *tmpl, CK_ULONG count, std::vector<CK_OBJECT_HANDLE> *objects) {
  int stage = 0;
  CK_RV rv = p11_find_objects(f, session, tmpl, count, kMaxObjects, objects, &stage);
  if (rv == CKR_OK) return true;
  log_err("%s() %d : %s() failed: %lu (%s)", fn, first + stage,
          stage == 0   ? "C_FindObjectsInit"
          : stage == 1 ? "C_FindObjects"
                       : "C_FindObjectsFinal",
          rv, pk11errorString(rv));
  return false;
}

uint32_t open_session(const char *fn, CK_FUNCTION_LIST *f, CK_SLOT_ID slot,
                      CK_SESSION_HANDLE *session) {
  CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, session);
  if (rv == CKR_OK) return SSF_RES_VALID;
  log_err("%s() 1 : C_OpenSession() failed: %lu (%s)", fn, rv, pk11errorString(rv));
  return SSF_RES_PROFILE_NOT_USABLE;
}

// The token's certificate whose SHA-1 id or subject name is `id`, with its object.
uint32_t find_certificate(const char *fn, CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session,
                          CK_SLOT_ID slot, const char *id, vorn::UniquePtr<X509> *found,
                          CK_OBJECT_HANDLE *object) {
  CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
  CK_ATTRIBUTE cert_tmpl[] = {{CKA_CLASS, &cert_class, sizeof cert_class}};
  std::vector<CK_OBJECT_HANDLE> objects;
  if (!find_objects(fn, 2, f, session, cert_tmpl, 1, &objects)) return SSF_RES_PROFILE_NOT_USABLE;
  for (CK_OBJECT_HANDLE h : objects) {
    X509 *read = nullptr;
    CK_RV rv = p11_read_certificate(f, session, h, &read);
    if (rv != CKR_OK) {
      log_err("%s() 5 : C_GetAttributeValue() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      continue;
    }
    vorn::UniquePtr<X509> c(read);
    if (!c) {
      log_err("%s() 8 : d2i_X509() failed", fn);
      print_veyssl_errors();
      continue;
    }
    bool match = compare_sha1id_and_rcpid(c.get(), id) == 0;
    if (!match) {
      vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(c.get()));
      match = name && std::strcmp(name.get(), id) == 0;
    }
    if (match) {
      *found = std::move(c);
      *object = h;
      return SSF_RES_VALID;
    }
  }
  log_err("%s() : no certificate on slot %lu matches '%s'", fn, slot, id);
  return SSF_RES_CERT_NOT_FOUND;
}

uint32_t read_key_id(const char *fn, CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session,
                     CK_OBJECT_HANDLE cert_object, unsigned char *cka_id, CK_ULONG *cka_id_len) {
  CK_RV rv = p11_read_id(f, session, cert_object, cka_id, cka_id_len);
  if (rv == CKR_OK) return SSF_RES_VALID;
  log_err("%s() 9 : C_GetAttributeValue() failed: %lu (%s)", fn, rv, pk11errorString(rv));
  return SSF_RES_PROFILE_NOT_USABLE;
}

// Logs the session in with the record's PIN; without a PIN the token's prompt goes to the debug
// trace and the record is refused.
uint32_t log_in(const char *fn, PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                const char *pin) {
  if (pin == nullptr) {
    CK_TOKEN_INFO info{};
    if (module->funcs->C_GetTokenInfo(slot, &info) == CKR_OK)
      dbg("%s() : %s", fn, make_token_pin_prompt(&info));
    log_err("%s() 11 : password is NULL", fn);
    return SSF_RES_INVALID_PASSWORD;
  }
  CK_RV rv = p11_login(module, session, slot, pin);
  if (rv == CKR_OK) return SSF_RES_VALID;
  log_err("%s() 12 : C_Login() failed: %lu (%s)", fn, rv, pk11errorString(rv));
  return SSF_RES_INVALID_PASSWORD;
}

// The first private key object with the certificate's CKA_ID.
uint32_t find_private_key(const char *fn, CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session,
                          unsigned char *cka_id, CK_ULONG cka_id_len, CK_OBJECT_HANDLE *object) {
  CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE key_tmpl[] = {{CKA_CLASS, &key_class, sizeof key_class},
                             {CKA_ID, cka_id, cka_id_len}};
  std::vector<CK_OBJECT_HANDLE> objects;
  if (!find_objects(fn, 13, f, session, key_tmpl, 2, &objects)) return SSF_RES_PROFILE_NOT_USABLE;
  if (objects.empty()) {
    log_err("%s() 16 : key_count == 0", fn);
    return SSF_RES_PROFILE_NOT_USABLE;
  }
  *object = objects[0];
  return SSF_RES_VALID;
}

}  // namespace

int ssf_find_cert_on_token(const char *id, const char *pin, uint32_t is_signer,
                           SigRcpSsfInformation *record, PKCS11_MODULE *module, CK_SLOT_ID slot,
                           X509 **cert, EVP_PKEY **key, bool *holds_certificate) {
  static const char fn[] = "ssf_find_cert_on_token";
  if (holds_certificate != nullptr) *holds_certificate = false;
  dbg("%s() begin, signer = 0x%p, cert_id = 0x%p, p11 = 0x%p, slot_id = %lu, ppCert = 0x%p, "
      "ppKey = 0x%p",
      fn, static_cast<void *>(record), static_cast<const void *>(id), static_cast<void *>(module),
      slot, static_cast<void *>(cert), static_cast<void *>(key));
  CK_FUNCTION_LIST *f = module->funcs;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  vorn::UniquePtr<X509> found;
  CK_OBJECT_HANDLE cert_object = CK_INVALID_HANDLE;
  unsigned char cka_id[kP11MaxIdLength];
  CK_ULONG cka_id_len = 0;
  CK_OBJECT_HANDLE key_object = CK_INVALID_HANDLE;

  uint32_t result = open_session(fn, f, slot, &session);
  bool session_open = result == SSF_RES_VALID;
  if (result == SSF_RES_VALID)
    result = find_certificate(fn, f, session, slot, id, &found, &cert_object);
  if (result == SSF_RES_VALID && holds_certificate != nullptr) *holds_certificate = true;
  if (result == SSF_RES_VALID)
    result = read_key_id(fn, f, session, cert_object, cka_id, &cka_id_len);
  if (result == SSF_RES_VALID) result = log_in(fn, module, session, slot, pin);
  if (result == SSF_RES_VALID)
    result = find_private_key(fn, f, session, cka_id, cka_id_len, &key_object);

  int rc = static_cast<int>(fail_code(is_signer));
  record->uResult = result;
  if (result == SSF_RES_VALID) {
    EVP_PKEY *made = MakeTokenPrivateKey(found.get(), module, session, slot, key_object);
    if (made != nullptr) session_open = false;  // the key owns the session now
    *key = made;
    *cert = found.release();
    rc = 0;
  }
  if (session_open) p11_close_session(module, session, 0);
  dbg("%s() end, return value %d", fn, rc);
  return rc;
}

int ssf_load_cert_and_key_token(const char *module_path, const char *pin, const char *id,
                                SigRcpSsfInformation *record, uint32_t is_signer, X509 **cert,
                                EVP_PKEY **key) {
  static const char fn[] = "ssf_load_cert_and_key_token";
  dbg("%s() begin, p11_file = 0x%p, password = 0x%p, signer = 0x%p, is_signer = %d, ppCert = "
      "0x%p, ppKey = 0x%p",
      fn, static_cast<const void *>(module_path), static_cast<const void *>(pin),
      static_cast<void *>(record), static_cast<int>(is_signer), static_cast<void *>(cert),
      static_cast<void *>(key));
  *cert = nullptr;
  *key = nullptr;
  const int fail = static_cast<int>(fail_code(is_signer));
  int stage = 0;
  CK_RV rv = CKR_OK;
  PKCS11_MODULE *module = p11_module_acquire(module_path, &stage, &rv);
  if (module == nullptr) {
    switch (stage) {
      case P11_LOAD_OPEN:
        log_err("%s() 1 : mdlopen( '%s', 'rb' ) failed", fn, module_path);
        record->uResult = SSF_RES_PROFILE_NOT_FOUND;
        break;
      case P11_LOAD_NO_ENTRY:
        log_err("%s() 2 : C_GetFunctionList() not found in module '%s'", fn, module_path);
        record->uResult = SSF_RES_PROFILE_NOT_USABLE;
        break;
      case P11_LOAD_FUNCTION_LIST:
        log_err("%s() 3 : C_GetFunctionList() failed: %lu (%s)", fn, rv, pk11errorString(rv));
        record->uResult = SSF_RES_PROFILE_NOT_USABLE;
        break;
      default:
        log_err("%s() 4 : C_Initialize() failed: %lu (%s)", fn, rv, pk11errorString(rv));
        record->uResult = SSF_RES_PROFILE_NOT_USABLE;
        break;
    }
    return fail;
  }
  // Bindings keep their module loaded for the life of the process.
  CK_FUNCTION_LIST *f = module->funcs;
  int rc = fail;
  do {
    CK_ULONG count = 0;
    rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) {
      log_err("%s() 5 : C_GetSlotList() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      record->uResult = SSF_RES_PROFILE_NOT_USABLE;
      break;
    }
    dbg("%s() : num_slots = %lu", fn, count);
    if (count == 0) {
      log_err("%s() 5.1 : No tokens found", fn);
      record->uResult = SSF_RES_PROFILE_NOT_FOUND;
      break;
    }
    std::vector<CK_SLOT_ID> slots(count);
    rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) {
      log_err("%s() 7 : C_GetSlotList() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      record->uResult = SSF_RES_PROFILE_NOT_USABLE;
      break;
    }
    if (count > slots.size()) count = slots.size();
    if (count == 0) {
      log_err("%s() 8 : num_slots = %lu", fn, count);
      record->uResult = SSF_RES_PROFILE_NOT_FOUND;
      break;
    }
    log_write("%s() :  total %lu slots", fn, count);
    // The reason a slot holding the certificate gave (a wrong PIN, a missing key) is the
    // record's, whatever slots without it say after it. Without such a slot, a token searched in
    // vain makes it "not found", whatever slots that could not be searched (an uninitialised
    // spare token on which no session opens) say before or after it.
    std::optional<uint32_t> holder_result;
    bool searched_in_vain = false;
    for (CK_ULONG i = 0; i < count; ++i) {
      bool holds = false;
      if (ssf_find_cert_on_token(id, pin, is_signer, record, module, slots[i], cert, key,
                                 &holds) == 0) {
        rc = 0;
        break;
      }
      if (holds && !holder_result) holder_result = record->uResult;
      if (record->uResult == SSF_RES_CERT_NOT_FOUND) searched_in_vain = true;
      log_err("%s() 9 : ssf_find_cert_on_token() failed on slot #%lu", fn, i);
    }
    if (rc != 0 && holder_result) record->uResult = *holder_result;
    else if (rc != 0 && searched_in_vain) record->uResult = SSF_RES_CERT_NOT_FOUND;
    if (rc != 0 && record->uResult == SSF_RES_INITIAL) record->uResult = SSF_RES_CERT_NOT_FOUND;
  } while (false);
  if (rc != 0) {
    // Ends the module's sessions only when no key of it is alive and this code started it.
    p11_module_finalize_if_idle(module);
  }
  dbg("%s() end, rc = %d", fn, rc);
  return rc;
}
