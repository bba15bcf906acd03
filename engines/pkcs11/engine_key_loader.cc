// The "pkcs11" engine's private-key loader: a key asked for by its CKA_ID ("ID:" and hexadecimal
// digits) or by its certificate (PEM text or file) is found on one of the module's tokens, the
// token logged in with the engine's PIN, and the key object made from the token's public-key
// object, bound to a token key record of the engine (the token layer's p11_find_key and
// MakeTokenPrivateKey, told in the engine's words). Also the engine's voice for the failures of its
// keys' operations on the token, and the token profiles it hands certificates.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/regular_file.h"
#include "engines/pkcs11/internal.h"

namespace {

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
                   failure.step == P11Step::kInit ? words.init : words.call,
                   p11_failure_call(failure), rv, pk11errorString(rv));
  else if (failure.operation != P11Operation::kGostSign)
    pkcs11_log_err("%s() : padding %d cannot be done with CKM_RSA_PKCS", words.fn, failure.padding);
}

// What a slot's token showed of the key asked for: nothing (it could not be searched), that it
// does not hold it, or that it holds it (the certificate, or for a key id the public-key object).
enum class SlotSearch { kNotSearched, kAbsent, kHeld };

// The engine's error block for a failed step of the look-up on a slot (or for a certificate object
// passed over), and what the slot showed.
SlotSearch report_find_failure(const P11FindFailure &failure, bool held) {
  using S = P11FindStep;
  static const char fn[] = "find_cert_on_token";
  // Each step's line; its format takes the name, then the call's result and its name where it
  // shows them. A failed search is told as a search that found nothing; a certificate object
  // passed over is told as pkcs11_get_cert tells it.
  static constexpr std::pair<S, const char *> kLines[] = {
      {S::kOpenSession, "%s() 1 : C_OpenSession() failed: %lu (%s)"},
      {S::kCertificateSearch, "%s() 15 : no certificate found on token"},
      {S::kNoCertificate, "%s() 15 : no certificate found on token"},
      {S::kReadId, "%s() 9 : C_GetAttributeValue() failed: %lu (%s)"},
      {S::kPublicKeySearch, "%s() 13 : pub key_count == 0"},
      {S::kNoPublicKey, "%s() 13 : pub key_count == 0"},
      {S::kNoPin, "%s() 0 : password not specified"},
      {S::kLogin, "%s() 14 : C_Login() failed: %lu (%s)"},
      {S::kPrivateKeySearch, "%s() 18 : priv key_count == 0"},
      {S::kNoPrivateKey, "%s() 18 : priv key_count == 0"},
  };
  if (failure.step == S::kCertificateRead || failure.step == S::kCertificateDecode)
    pkcs11_log_cert_failure(failure.rv);
  for (const auto &[step, format] : kLines)
    if (step == failure.step) pkcs11_log_err(format, fn, failure.rv, pk11errorString(failure.rv));
  // What the key is asked for by, missing from the token.
  const bool absent = failure.step == S::kCertificateSearch || failure.step == S::kNoCertificate ||
                      failure.step == S::kPublicKeySearch || failure.step == S::kNoPublicKey;
  return held ? SlotSearch::kHeld : absent ? SlotSearch::kAbsent : SlotSearch::kNotSearched;
}

// The key asked for by cert (or, without one, by its CKA_ID) on one slot: 0 with *key, or 5, with
// what the slot showed in *search. Every failure closes the session.
int find_cert_on_token(ENGINE *e, X509 *cert, const unsigned char *want_id, CK_ULONG want_len,
                       const char *pin, PKCS11_MODULE *module, CK_SLOT_ID slot, EVP_PKEY **key,
                       SlotSearch *search) {
  *search = SlotSearch::kNotSearched;
  if (pin == nullptr) {
    report_find_failure(P11FindFailure{P11FindStep::kNoPin, CKR_OK, 0}, false);
    return 5;
  }
  P11Found found;
  P11FindRequest request{.id = want_id,
                         .id_len = want_len,
                         .public_key = true,
                         .pin = pin,
                         .report = [&](const P11FindFailure &failure) {
                           *search = report_find_failure(failure, found.held);
                         }};
  if (cert != nullptr) request.matches = [cert](X509 *c) { return X509_cmp(c, cert) == 0; };
  if (!p11_find_key(module, slot, request, &found)) return 5;
  *search = SlotSearch::kHeld;
  P11MakeFailure failure{};
  *key = MakeTokenPrivateKey(module, slot, found, &kPkcs11EngineKeys, e, &failure);
  if (*key != nullptr) return 0;
  const std::string why = p11_make_failure_text(failure);
  if (!why.empty()) pkcs11_log_err("%s", why.c_str());
  p11_close_session(module, found.session, 0);
  return 5;
}

}  // namespace

const P11KeyOwner kPkcs11EngineKeys = {1, 1, report_engine_key_failure};

int pkcs11_cert_index() {
  int &index = pkcs11_settings()->cert_index;
  if (index < 0)
    index = X509_get_ex_new_index(
        0, nullptr, nullptr, nullptr,
        [](void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) { OPENSSL_free(ptr); });
  return index;
}

void pkcs11_set_cert_profile(X509 *cert, char *profile) {
  if (pkcs11_cert_index() < 0 || !X509_set_ex_data(cert, pkcs11_cert_index(), profile))
    OPENSSL_free(profile);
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
  vorn::UniquePtr<X509> cert;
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
    vorn::UniquePtr<BIO> bio(std::strncmp(key_id, "-----BEGIN CERTIFICATE-----", 27) == 0
                                 ? BIO_new_mem_buf(key_id, -1)
                                 : vey_BIO_new_regular_file(key_id));
    if (!bio) {
      pkcs11_log_err("%s() : BIO_new_file( '%s' ) failed", fn, key_id);
      return nullptr;
    }
    cert.reset(PEM_read_bio_X509(bio.get(), nullptr, vey_no_pass_phrase, nullptr));
    if (!cert) {
      pkcs11_log_err("%s() : d2i_X509_bio( '%s' ) failed", fn, key_id);
      return nullptr;
    }
  }
  vorn::UniquePtr<PKCS11_MODULE> module(pkcs11_load_library());
  if (!module) {
    pkcs11_log_err("%s() : failed to load PKCS#11 library", fn);
    return nullptr;
  }
  const char *pin = callback_data ? *static_cast<const char **>(callback_data) : pkcs11_param(1);
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = p11_slot_list(module.get(), &slots);
  EVP_PKEY *key = nullptr;
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_GetSlotList() 2 failed, ret code = %lu (%s)", fn, rv,
                   pk11errorString(rv));
  } else if (slots.empty()) {
    pkcs11_log_err("%s() : no token found", fn);
  } else {
    // As for the provider's profiles: a token that holds the key gives the reason it was not had;
    // without one, a token searched in vain makes it "not found", whatever slots that could not be
    // searched (an uninitialised spare token) say before or after it.
    bool held = false, absent = false;
    for (CK_ULONG i = 0; i < slots.size() && key == nullptr; ++i) {
      SlotSearch search = SlotSearch::kNotSearched;
      if (find_cert_on_token(e, cert.get(), id, id_len, pin, module.get(), slots[i], &key,
                             &search) != 0)
        pkcs11_log_err("%s() : find_cert_on_token() failed on slot #%lu", fn, i);
      held = held || search == SlotSearch::kHeld;
      absent = absent || search == SlotSearch::kAbsent;
    }
    if (key == nullptr && held)
      pkcs11_log_err("%s() : the key was found on a token but could not be loaded", fn);
    else if (key == nullptr && absent)
      pkcs11_log_err("%s() : the key was not found on any token", fn);
  }
  // A key keeps the module reference of this load; without one it goes.
  if (key != nullptr) module.release();
  return key;
}
