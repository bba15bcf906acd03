// Token keys of the provider: "token=<module>" profiles bound to a certificate and a private key
// on a PKCS#11 token, GOST and RSA key objects whose private operation runs on the token, and
// their release.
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
#include "ssf/sign/credentials.h"
#include "ssf/tokens/tokens.h"

namespace {

// At most this many handles come back from one find_objects call; further matching objects are not
// seen.
constexpr CK_ULONG kMaxObjects = 256;
// Largest CKA_VALUE accepted when a certificate is read from the token.
constexpr CK_ULONG kMaxCertLength = 1 << 20;
// Room for a certificate's CKA_ID; a longer one is refused as invalid.
constexpr size_t kMaxIdLength = 20;

// Example: is_signer = 1 gives 5 (signer errors), and 0 gives 9 (recipient errors).
uint32_t fail_code(uint32_t is_signer) {
  return is_signer ? SSF_API_SIGNER_ERRORS : SSF_API_RECIPIENT_ERRORS;
}

// The token side of a GOST token key rides on the key object itself, so that it goes when the
// key goes however the key is released. A key without it (a software key) never reaches the
// token.
int g_pkey_index = -1;

// Declared ahead because the ex_data free callback below releases bindings.
void release_token_key(SsfTokenKey *tk);

// Registered as the free callback of the EVP_PKEY ex_data index, so OpenSSL runs it when a key
// with a binding is freed. A null binding is ignored.
void free_gost_binding(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
  release_token_key(static_cast<SsfTokenKey *>(ptr));
}

// While the index is unallocated, no GOST token key exists yet and every key reads as software.
SsfTokenKey *gost_binding_of(const EVP_PKEY *key) {
  if (key == nullptr || g_pkey_index < 0) return nullptr;
  return static_cast<SsfTokenKey *>(EVP_PKEY_get_ex_data(key, g_pkey_index));
}

// The software sign operation of each GOST key type, kept when the token operation takes its
// place in the "gost" engine's key method; keys without a token binding still sign through it.
using SignFn = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);
using SignInitFn = int (*)(EVP_PKEY_CTX *);
// One slot per GOST key type; nid 0 marks a free slot.
struct SoftwareSign {
  int nid;
  SignFn sign;
};
// Three slots, one for each GOST key type MakeTokenPrivateKey accepts.
SoftwareSign g_software_sign[3];

// The nid != 0 test keeps free slots from matching.
SignFn software_sign_of(int nid) {
  for (const SoftwareSign &s : g_software_sign)
    if (s.nid == nid && nid != 0) return s.sign;
  return nullptr;
}

int token_gost_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                    size_t tbslen);

// Routes the key type's signing through token_gost_sign (once per key type).
bool hook_gost_sign(EVP_PKEY *key) {
  // A recorded software sign means this type is already routed. Hooking again would store
  // token_gost_sign as its own fallback.
  const int nid = EVP_PKEY_get_base_id(key);
  if (software_sign_of(nid) != nullptr) return true;
  // The key's own engine is used when it has one, else the engine registered for the type. The
  // up_ref makes both paths hold a reference for the ENGINE_free below.
  ENGINE *e = EVP_PKEY_get0_engine(key);
  if (e == nullptr) e = ENGINE_get_pkey_meth_engine(nid);
  else ENGINE_up_ref(e);
  if (e == nullptr) return false;
  // The method is patched in place, so every key of this type in the process signs through
  // token_gost_sign from then on. Software keys reach their original sign through g_software_sign.
  auto *meth = const_cast<EVP_PKEY_METHOD *>(ENGINE_get_pkey_meth(e, nid));
  ENGINE_free(e);
  if (meth == nullptr) return false;
  SignInitFn init = nullptr;
  SignFn sign = nullptr;
  EVP_PKEY_meth_get_sign(meth, &init, &sign);
  if (sign == nullptr) return false;
  // The original sign is stored before the replacement is set; the init function is put back
  // unchanged.
  for (SoftwareSign &s : g_software_sign) {
    if (s.nid == 0) {
      s.nid = nid;
      s.sign = sign;
      EVP_PKEY_meth_set_sign(meth, init, token_gost_sign);
      return true;
    }
  }
  // Reached when all three slots are already taken by other types.
  return false;
}

int token_gost_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                    size_t tbslen) {
  static const char fn[] = "token_gost_sign";
  // A key without a binding uses the stored software sign, or fails with -1 when none is stored.
  EVP_PKEY *key = EVP_PKEY_CTX_get0_pkey(ctx);
  SsfTokenKey *tk = gost_binding_of(key);
  if (tk == nullptr) {
    SignFn software = key ? software_sign_of(EVP_PKEY_get_base_id(key)) : nullptr;
    return software != nullptr ? software(ctx, sig, siglen, tbs, tbslen) : -1;
  }
  if (siglen == nullptr) return -1;
  const bool is512 = tk->key_algorithm == static_cast<uint32_t>(gost_key_nid(GOST_OBJ_KEY_2012_512));
  // Example: a 256-bit key (2001 or 2012-256) gives a 64-byte signature over a 32-byte digest; a
  // 512-bit key gives 128 bytes over a 64-byte digest.
  const size_t size = is512 ? 128 : 64;
  // A null sig is a size query; it is answered without touching the token.
  if (sig == nullptr) {
    *siglen = size;
    return 1;
  }
  if (*siglen < size || tbs == nullptr || tbslen != size / 2) {
    log_err("%s() : signature room %zu or digest length %zu does not fit the key", fn, *siglen,
            tbslen);
    return -1;
  }
  CK_MECHANISM mech{is512 ? CKM_GOSTR3410_512 : CKM_GOSTR3410, nullptr, 0};
  // Each signature starts its own C_SignInit on the binding's session, using the stored private
  // key handle.
  CK_RV rv = tk->funcs->C_SignInit(tk->session, &mech, tk->private_key);
  if (rv != CKR_OK) {
    log_err("%s() 1 : C_SignInit() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
    return -1;
  }
  CK_ULONG len = static_cast<CK_ULONG>(size);
  rv = tk->funcs->C_Sign(tk->session, const_cast<unsigned char *>(tbs), static_cast<CK_ULONG>(tbslen),
                         sig, &len);
  if (rv != CKR_OK) {
    log_err("%s() 2 : C_Sign() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
    return -1;
  }
  // A signature of a different size is refused rather than returned with another *siglen.
  if (len != size) {
    log_err("%s() 3 : the token gave a signature of %lu bytes, not %zu", fn, len, size);
    return -1;
  }
  *siglen = size;
  return 1;
}

// RSA token keys: a copy of the default RSA method whose private encryption runs on the token.
RSA_METHOD *g_rsa_meth = nullptr;
// ex_data index under which a token RSA key carries its binding.
int g_rsa_index = -1;

int token_rsa_encrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding) {
  static const char fn[] = "token_rsa_encrypt";
  // Unlike the GOST hook, this method has no software fallback; a key without a binding cannot
  // sign.
  auto *tk = static_cast<SsfTokenKey *>(RSA_get_ex_data(rsa, g_rsa_index));
  if (tk == nullptr || flen < 0) return -1;
  // CKM_RSA_PKCS pads as PKCS #1 v1.5 block type 1 and nothing else.
  if (padding != RSA_PKCS1_PADDING) {
    log_err("%s() : padding %d cannot be done by the token", fn, padding);
    return -1;
  }
  CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
  CK_RV rv = tk->funcs->C_SignInit(tk->session, &mech, tk->private_key);
  if (rv != CKR_OK) {
    log_err("%s() 1 : C_SignInit() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
    return -1;
  }
  // RSA_size is the modulus length in bytes, the room `to` has for the output; for example, 256
  // for a 2048-bit key.
  const CK_ULONG room = static_cast<CK_ULONG>(RSA_size(rsa));
  CK_ULONG len = room;
  rv = tk->funcs->C_Sign(tk->session, const_cast<unsigned char *>(from), static_cast<CK_ULONG>(flen),
                         to, &len);
  if (rv != CKR_OK) {
    log_err("%s() 2 : C_Sign() failed, rv = 0x%lx (%s)", fn, rv, pk11errorString(rv));
    return -1;
  }
  // The byte count goes back as the result, as private encryption methods return it.
  if (len > room) return -1;
  return static_cast<int>(len);
}

// Closes the binding's session and lowers the module's live-key count, which
// p11_module_finalize_if_idle consults. The count never goes below zero.
void release_token_key(SsfTokenKey *tk) {
  if (tk == nullptr) return;
  p11_close_session(tk->module, tk->session, 0);
  if (tk->module != nullptr && tk->module->live_keys > 0) --tk->module->live_keys;
  OPENSSL_free(tk);
}

// The slot is cleared after the release, so a second finish finds nothing to release. The default
// method's finish then runs as usual.
int token_rsa_privdata_free(RSA *rsa) {
  release_token_key(static_cast<SsfTokenKey *>(RSA_get_ex_data(rsa, g_rsa_index)));
  RSA_set_ex_data(rsa, g_rsa_index, nullptr);
  auto finish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL());
  return finish != nullptr ? finish(rsa) : 1;
}

// Built once and reused. As a copy of the default method, it keeps public operations in software
// and only replaces private encryption and finish.
bool make_rsa_meth() {
  if (g_rsa_meth != nullptr) return true;
  if (g_rsa_index < 0) g_rsa_index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  if (g_rsa_index < 0) return false;
  RSA_METHOD *m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
  if (m == nullptr) return false;
  RSA_meth_set1_name(m, "token RSA");
  RSA_meth_set_priv_enc(m, token_rsa_encrypt);
  RSA_meth_set_priv_dec(m, nullptr);
  RSA_meth_set_finish(m, token_rsa_privdata_free);
  g_rsa_meth = m;
  return true;
}

// The record is zero-filled and borrows module and funcs; it takes over the session handle.
SsfTokenKey *new_token_key(PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                           CK_OBJECT_HANDLE private_key, uint32_t algorithm) {
  auto *tk = static_cast<SsfTokenKey *>(OPENSSL_zalloc(sizeof(SsfTokenKey)));
  if (tk == nullptr) return nullptr;
  tk->funcs = module->funcs;
  tk->session = session;
  tk->private_key = private_key;
  tk->key_algorithm = algorithm;
  tk->module = module;
  tk->slot = slot;
  return tk;
}

// The token key object for the certificate's key. Takes the session on success.
EVP_PKEY *MakeTokenPrivateKey(X509 *cert, PKCS11_MODULE *module, CK_SESSION_HANDLE session,
                              CK_SLOT_ID slot, CK_OBJECT_HANDLE private_key) {
  static const char fn[] = "MakeTokenPrivateKey";
  // The certificate's key is only borrowed here; it is copied before anything is attached.
  EVP_PKEY *pub = X509_get0_pubkey(cert);
  if (pub == nullptr) {
    log_err("%s() 1 : pub is NULL", fn);
    return nullptr;
  }
  const int nid = EVP_PKEY_get_base_id(pub);
  if (nid == gost_key_nid(GOST_OBJ_KEY_2001) || nid == gost_key_nid(GOST_OBJ_KEY_2012_256) ||
      nid == gost_key_nid(GOST_OBJ_KEY_2012_512)) {
    // A copy is used so that the binding and its ex_data never land on the certificate's own
    // public key.
    vorn::UniquePtr<EVP_PKEY> copy(PublicKey_dup(pub));
    MC_GOST2012_KEYPAIR *record = copy ? mcc_get0_keypair(copy.get()) : nullptr;
    // A copy already holding a private key is refused. The sign hook must be in place before the
    // key can reach token_gost_sign.
    if (record == nullptr || record->priv_key_present || !hook_gost_sign(copy.get())) {
      log_err("%s() : the certificate's GOST key cannot be bound", fn);
      return nullptr;
    }
    // The index is allocated on first use, with free_gost_binding as its free callback.
    if (g_pkey_index < 0)
      g_pkey_index = EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, nullptr, free_gost_binding);
    SsfTokenKey *tk = g_pkey_index >= 0 ? new_token_key(module, session, slot, private_key,
                                                        static_cast<uint32_t>(nid))
                                        : nullptr;
    if (tk == nullptr) return nullptr;
    // On failure the binding is freed without a release, so the session stays open for the caller,
    // who gets null.
    if (!EVP_PKEY_set_ex_data(copy.get(), g_pkey_index, tk)) {
      OPENSSL_free(tk);
      return nullptr;
    }
    // The key is counted only once the binding sits on it, matching the decrement
    // release_token_key makes when the key goes.
    ++module->live_keys;
    return copy.release();
  }
  if (nid == EVP_PKEY_RSA) {
    const RSA *rsa_pub = EVP_PKEY_get0_RSA(pub);
    // Only the public half is copied; the private key stays on the token.
    RSA *rsa = rsa_pub ? RSAPublicKey_dup(rsa_pub) : nullptr;
    if (rsa == nullptr || !make_rsa_meth()) {
      RSA_free(rsa);
      return nullptr;
    }
    SsfTokenKey *tk = new_token_key(module, session, slot, private_key, 0);
    vorn::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
    // The binding is freed without a release here as well, so the session remains the caller's.
    if (tk == nullptr || !key) {
      OPENSSL_free(tk);
      RSA_free(rsa);
      return nullptr;
    }
    // The method and binding are set before assignment, so token_rsa_privdata_free finds the
    // binding when the RSA is freed.
    RSA_set_method(rsa, g_rsa_meth);
    RSA_set_ex_data(rsa, g_rsa_index, tk);
    // Counted before the assign, because RSA_free below runs finish, whose release lowers the
    // count again.
    ++module->live_keys;
    if (!EVP_PKEY_assign_RSA(key.get(), rsa)) {
      // The key's release closes the session: hand back nothing, keep the session count right.
      tk->session = CK_INVALID_HANDLE;
      RSA_free(rsa);
      return nullptr;
    }
    return key.release();
  }
  log_err("%s() : unsupported key type: %d", fn, nid);
  return nullptr;
}

// Finds objects of a template: at most kMaxObjects handles. CKR_OK or the failing call's result,
// with `stage` naming it (0 init, 1 find, 2 final).
CK_RV find_objects(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_ATTRIBUTE *tmpl, CK_ULONG n,
                   std::vector<CK_OBJECT_HANDLE> *out, int *stage) {
  // out is sized to kMaxObjects so C_FindObjects can write into it, then shrunk to the count
  // found.
  out->assign(kMaxObjects, CK_INVALID_HANDLE);
  *stage = 0;
  CK_RV rv = f->C_FindObjectsInit(s, tmpl, n);
  if (rv != CKR_OK) return rv;
  CK_ULONG count = 0;
  *stage = 1;
  // Only one batch is fetched per search.
  rv = f->C_FindObjects(s, out->data(), kMaxObjects, &count);
  if (rv != CKR_OK) {
    // The search is closed after a failed C_FindObjects; its own result is dropped so the caller
    // sees the find error.
    f->C_FindObjectsFinal(s);
    return rv;
  }
  // A count above the buffer is clamped so the resize never keeps unwritten handles.
  if (count > kMaxObjects) count = kMaxObjects;
  out->resize(count);
  *stage = 2;
  return f->C_FindObjectsFinal(s);
}

}  // namespace

// The copy goes through SubjectPublicKeyInfo DER, giving a separate key object without a private
// part or extra data.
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

// GOST keys are recognised by a binding in ex_data. RSA keys need both the token method and a
// binding, so a key whose finish already cleared the binding reads as 0.
int IsTokenPkey(const EVP_PKEY *key) {
  if (key == nullptr) return 0;
  if (gost_binding_of(key) != nullptr) return 1;
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && g_rsa_meth != nullptr) {
    const RSA *rsa = EVP_PKEY_get0_RSA(key);
    return rsa != nullptr && RSA_get_method(rsa) == g_rsa_meth &&
           RSA_get_ex_data(rsa, g_rsa_index) != nullptr;
  }
  return 0;
}

// Only GOST bindings are returned; token RSA keys give null here.
SsfTokenKey *GetTokenPkey(const EVP_PKEY *key) { return gost_binding_of(key); }

// A token key's session closes with the key object (its extra data for GOST keys, its RSA
// method's finish for RSA keys).
void SSF_EVP_PKEY_free(EVP_PKEY *key) { EVP_PKEY_free(key); }

// Derivation runs on the key's session and private key handle. The reason text p11_derive_kek
// writes is logged only on failure, and its result is returned as is.
int TokenGenKek(const SsfTokenKey *tk, const unsigned char *pub, size_t pub_len,
                const unsigned char *ukm, size_t ukm_len, const unsigned char *cipher_der,
                size_t cipher_der_len, unsigned char kek[32]) {
  dbg("%s() begin", "TokenGenKek");
  char why[512] = "";
  int ok = p11_derive_kek(tk->funcs, tk->session, tk->private_key, static_cast<int>(tk->key_algorithm), pub,
                          pub_len, ukm, ukm_len, cipher_der, cipher_der_len, kek, why, sizeof why);
  if (!ok) log_err("%s", why);
  dbg("%s() end, return code = %d", "TokenGenKek", ok);
  return ok;
}

// Only GOST token keys qualify; any other key gives 0.
int TOKEN_PKEY_decrypt(EVP_PKEY *key, const unsigned char *in, size_t in_len, unsigned char out[32]) {
  const SsfTokenKey *tk = GetTokenPkey(key);
  if (tk == nullptr) {
    log_err("%s() : not a GOST token key", "TOKEN_PKEY_decrypt");
    return 0;
  }
  // The certificate's public key beside the binding names the curve the token agrees on.
  const MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key);
  char why[512] = "";
  // Without a keypair record the parameter nid passed is 0.
  int ok = p11_open_key_transport(tk->funcs, tk->session, tk->private_key, static_cast<int>(tk->key_algorithm),
                                  record != nullptr ? static_cast<int>(record->param_nid) : 0, in, in_len,
                                  out, why, sizeof why);
  if (!ok) log_err("%s", why);
  return ok;
}

// PKCS#11 pads token texts with spaces, so trailing whitespace is cut. For example, "Token A"
// padded to 32 bytes gives 7. A null text or a length below 1 comes back unchanged.
int get_padded_str_len(const char *text, int length) {
  if (length < 1 || text == nullptr) return length;
  while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) --length;
  return length;
}

// The fixed-width label (32) and serial (16) are not NUL-terminated, so %.*s with the trimmed
// lengths bounds each read. The static buffer is overwritten by each call.
const char *make_token_pin_prompt(const CK_TOKEN_INFO *info) {
  static char prompt[1024];
  const char *label = reinterpret_cast<const char *>(info->label);
  const char *serial = reinterpret_cast<const char *>(info->serialNumber);
  std::snprintf(prompt, sizeof prompt, "Token: '%.*s' (#%.*s)", get_padded_str_len(label, 32), label,
                get_padded_str_len(serial, 16), serial);
  return prompt;
}

// Example: {1, 2, 3} is written as {3, 2, 1} and 3 is returned; a count below 1 copies nothing and
// gives 0.
extern "C" int memcpy_rev(void *dst, const void *src, int count) {
  if (count < 1) return 0;
  auto *d = static_cast<unsigned char *>(dst);
  const auto *s = static_cast<const unsigned char *>(src);
  for (int i = 0; i < count; ++i) d[i] = s[count - 1 - i];
  return count;
}

int ssf_find_cert_on_token(const char *id, const char *pin, uint32_t is_signer,
                           SigRcpSsfInformation *record, PKCS11_MODULE *module, CK_SLOT_ID slot,
                           X509 **cert, EVP_PKEY **key, bool *holds_certificate) {
  static const char fn[] = "ssf_find_cert_on_token";
  // Cleared first, so any failure before a certificate is found reports false.
  if (holds_certificate != nullptr) *holds_certificate = false;
  dbg("%s() begin, signer = 0x%p, cert_id = 0x%p, p11 = 0x%p, slot_id = %lu, ppCert = 0x%p, "
      "ppKey = 0x%p",
      fn, static_cast<void *>(record), static_cast<const void *>(id), static_cast<void *>(module),
      slot, static_cast<void *>(cert), static_cast<void *>(key));
  CK_FUNCTION_LIST *f = module->funcs;
  const int fail = static_cast<int>(fail_code(is_signer));
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  bool session_open = false;
  vorn::UniquePtr<X509> found;
  int rc = fail;
  // Every failure step sets the record's per-record result through this.
  auto usable = [&](uint32_t code) { record->uResult = code; };

  // Each break leaves with rc still set to fail and reaches the session close below.
  do {
    CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
      log_err("%s() 1 : C_OpenSession() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      usable(SSF_RES_PROFILE_NOT_USABLE);
      break;
    }
    session_open = true;

    CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
    CK_ATTRIBUTE cert_tmpl[] = {{CKA_CLASS, &cert_class, sizeof cert_class}};
    std::vector<CK_OBJECT_HANDLE> objects;
    int stage = 0;
    rv = find_objects(f, session, cert_tmpl, 1, &objects, &stage);
    if (rv != CKR_OK) {
      // Trace steps 2, 3 and 4 stand for the init, find and final calls.
      log_err("%s() %d : %s() failed: %lu (%s)", fn, 2 + stage,
              stage == 0 ? "C_FindObjectsInit" : stage == 1 ? "C_FindObjects" : "C_FindObjectsFinal",
              rv, pk11errorString(rv));
      usable(SSF_RES_PROFILE_NOT_USABLE);
      break;
    }
    CK_OBJECT_HANDLE cert_object = CK_INVALID_HANDLE;
    for (CK_OBJECT_HANDLE h : objects) {
      unsigned char *der = nullptr;
      CK_ULONG der_len = 0;
      // A failed attribute read or an undecodable certificate only skips that object; the search
      // goes on.
      rv = p11_get_attribute(f, session, h, CKA_VALUE, &der, &der_len, kMaxCertLength);
      if (rv != CKR_OK) {
        log_err("%s() 5 : C_GetAttributeValue() failed: %lu (%s)", fn, rv, pk11errorString(rv));
        continue;
      }
      const unsigned char *p = der;
      vorn::UniquePtr<X509> c(der ? d2i_X509(nullptr, &p, static_cast<long>(der_len)) : nullptr);
      OPENSSL_free(der);
      if (!c) {
        log_err("%s() 8 : d2i_X509() failed", fn);
        print_veyssl_errors();
        continue;
      }
      // A certificate matches by its SHA-1 identifier or, failing that, by its name text equal to
      // id; the first match wins.
      bool match = compare_sha1id_and_rcpid(c.get(), id) == 0;
      if (!match) {
        vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(c.get()));
        match = name && std::strcmp(name.get(), id) == 0;
      }
      if (match) {
        found = std::move(c);
        cert_object = h;
        break;
      }
    }
    if (!found) {
      log_err("%s() : no certificate on slot %lu matches '%s'", fn, slot, id);
      usable(SSF_RES_CERT_NOT_FOUND);
      break;
    }
    // From here on, failures belong to the slot holding the certificate, and the caller prefers
    // their result over other slots'.
    if (holds_certificate != nullptr) *holds_certificate = true;

    unsigned char cka_id[kMaxIdLength];
    CK_ATTRIBUTE id_attr{CKA_ID, cka_id, sizeof cka_id};
    rv = f->C_GetAttributeValue(session, cert_object, &id_attr, 1);
    // A successful call with an unavailable or oversized length is treated as an error, so the key
    // template never uses a length beyond the buffer.
    if (rv == CKR_OK && (id_attr.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
                         id_attr.ulValueLen > sizeof cka_id))
      rv = CKR_ATTRIBUTE_VALUE_INVALID;
    if (rv != CKR_OK) {
      log_err("%s() 9 : C_GetAttributeValue() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      usable(SSF_RES_PROFILE_NOT_USABLE);
      break;
    }

    // Token info is read only to trace a prompt; a null PIN always ends in invalid password.
    if (pin == nullptr) {
      CK_TOKEN_INFO info{};
      if (f->C_GetTokenInfo(slot, &info) == CKR_OK)
        dbg("%s() : %s", fn, make_token_pin_prompt(&info));
      log_err("%s() 11 : password is NULL", fn);
      usable(SSF_RES_INVALID_PASSWORD);
      break;
    }
    rv = p11_login(module, session, slot, pin);
    if (rv != CKR_OK) {
      log_err("%s() 12 : C_Login() failed: %lu (%s)", fn, rv, pk11errorString(rv));
      usable(SSF_RES_INVALID_PASSWORD);
      break;
    }

    CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE key_tmpl[] = {{CKA_CLASS, &key_class, sizeof key_class},
                               {CKA_ID, cka_id, id_attr.ulValueLen}};
    // Trace steps 13, 14 and 15 stand for the init, find and final calls of the key search.
    rv = find_objects(f, session, key_tmpl, 2, &objects, &stage);
    if (rv != CKR_OK) {
      log_err("%s() %d : %s() failed: %lu (%s)", fn, 13 + stage,
              stage == 0 ? "C_FindObjectsInit" : stage == 1 ? "C_FindObjects" : "C_FindObjectsFinal",
              rv, pk11errorString(rv));
      usable(SSF_RES_PROFILE_NOT_USABLE);
      break;
    }
    if (objects.empty()) {
      log_err("%s() 16 : key_count == 0", fn);
      usable(SSF_RES_PROFILE_NOT_USABLE);
      break;
    }

    record->uResult = SSF_RES_VALID;
    // With more than one matching key, the first handle is used. On success the key owns the
    // session, so it is not closed below.
    EVP_PKEY *made = MakeTokenPrivateKey(found.get(), module, session, slot, objects[0]);
    if (made != nullptr) session_open = false;  // the key owns the session now
    *key = made;
    *cert = found.release();
    rc = 0;
  } while (false);

  // Closes the session unless a key took it.
  if (session_open) p11_close_session(module, session, 0);
  dbg("%s() end, return value %d", fn, rc);
  return rc;
}

// Slots with a token present are tried in order; the first that yields a certificate and key ends
// the search.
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
      // Only a module that cannot be opened counts as profile not found; every later load failure
      // counts as not usable.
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
    // CK_TRUE limits the list to slots with a token present. The first call gets the count and the
    // second fills the buffer.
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
    // The count may change between the two calls, so it is clamped to the buffer.
    if (count > slots.size()) count = slots.size();
    if (count == 0) {
      log_err("%s() 8 : num_slots = %lu", fn, count);
      record->uResult = SSF_RES_PROFILE_NOT_FOUND;
      break;
    }
    log_write("%s() :  total %lu slots", fn, count);
    // The reason a slot holding the certificate gave (a wrong PIN, a missing key) is the
    // record's, whatever slots without it say after it.
    std::optional<uint32_t> holder_result;
    for (CK_ULONG i = 0; i < count; ++i) {
      bool holds = false;
      if (ssf_find_cert_on_token(id, pin, is_signer, record, module, slots[i], cert, key,
                                 &holds) == 0) {
        rc = 0;
        break;
      }
      // Only the first slot holding the certificate sets holder_result; later holders do not
      // replace it.
      if (holds && !holder_result) holder_result = record->uResult;
      log_err("%s() 9 : ssf_find_cert_on_token() failed on slot #%lu", fn, i);
    }
    if (rc != 0 && holder_result) record->uResult = *holder_result;
    // A record still carrying its initial value is reported as certificate not found.
    if (rc != 0 && record->uResult == SSF_RES_INITIAL) record->uResult = SSF_RES_CERT_NOT_FOUND;
  } while (false);
  // Only a failed load may finalize; after a success the returned key keeps the module in use.
  if (rc != 0) {
    // Ends the module's sessions only when no key of it is alive and this code started it.
    p11_module_finalize_if_idle(module);
  }
  dbg("%s() end, rc = %d", fn, rc);
  return rc;
}
