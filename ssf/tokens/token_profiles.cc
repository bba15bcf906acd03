// The provider's "token=<module>" profiles: the record's certificate is found by its id on one of
// the module's tokens, the token logged in with the record's PIN and the private key with the
// certificate's CKA_ID bound to a key object made from the certificate's public key; the record's
// result codes and the trace lines of each step are the provider's. The look-up, the key object,
// signing and key transports with such keys are the token layer's (engines/pkcs11/token.h).
#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/owner.h"
#include "engines/gost/gost_keys.h"
#include "ssf/config/trace.h"
#include "ssf/names/names.h"
#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"

namespace {

uint32_t fail_code(uint32_t is_signer) {
  return is_signer ? SSF_API_SIGNER_ERRORS : SSF_API_RECIPIENT_ERRORS;
}

// The provider's trace lines for the failures of its keys' private operations on the token.
void report_profile_key_failure(const P11Failure &failure) {
  static constexpr const char *kFn[] = {"token_gost_sign", "token_rsa_encrypt",
                                        "token_rsa_decrypt"};
  const char *fn = kFn[static_cast<int>(failure.operation)];
  const bool gost = failure.operation == P11Operation::kGostSign;
  const CK_RV rv = failure.rv;
  switch (failure.step) {
    case P11Step::kArguments:
      if (gost)
        log_err("%s() : signature room %zu or digest length %zu does not fit the key", fn,
                failure.have, failure.want);
      else
        log_err("%s() : padding %d cannot be done by the token", fn, failure.padding);
      break;
    case P11Step::kInit:
    case P11Step::kCall:
      log_err("%s() %d : %s() failed, rv = 0x%lx (%s)", fn, failure.step == P11Step::kInit ? 1 : 2,
              p11_failure_call(failure), rv, pk11errorString(rv));
      break;
    case P11Step::kLength:
      // RSA: an output longer than the room is refused without a line.
      if (gost)
        log_err("%s() 3 : the token gave a signature of %lu bytes, not %zu", fn,
                static_cast<CK_ULONG>(failure.have), failure.want);
      break;
  }
}

// The provider's token keys: their release closes the session and leaves any login and the module
// (bindings keep their module loaded for the life of the process).
const P11KeyOwner kProfileKeys = {0, 0, report_profile_key_failure};

}  // namespace

int IsTokenPkey(const EVP_PKEY *key) {
  return p11_gost_key_of(key) != nullptr || p11_rsa_key_of(key) != nullptr ? 1 : 0;
}

P11Key *GetTokenPkey(const EVP_PKEY *key) { return p11_gost_key_of(key); }

// A token key's session closes with the key object (its extra data for GOST keys, its RSA
// method's finish for RSA keys).
void SSF_EVP_PKEY_free(EVP_PKEY *key) { EVP_PKEY_free(key); }

int TOKEN_PKEY_decrypt(EVP_PKEY *key, const unsigned char *in, size_t in_len,
                       unsigned char out[32]) {
  const P11Key *tk = GetTokenPkey(key);
  if (tk == nullptr) {
    log_err("%s() : not a GOST token key", "TOKEN_PKEY_decrypt");
    return 0;
  }
  // The certificate's public key beside the binding names the curve the token agrees on.
  const MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key);
  P11TransportFailure failure{};
  int ok = p11_open_key_transport(tk, record != nullptr ? static_cast<int>(record->param_nid) : 0,
                                  in, in_len, out, &failure);
  if (!ok) log_err("%s", p11_transport_failure_text(failure).c_str());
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
  std::snprintf(prompt, sizeof prompt, "Token: '%.*s' (#%.*s)", get_padded_str_len(label, 32),
                label, get_padded_str_len(serial, 16), serial);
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

// The provider's trace lines for a failed step of finding a record's key on a slot (and for the
// certificate objects passed over), and the record's result: 0 for an object passed over.
uint32_t report_find_failure(const P11FindFailure &failure, PKCS11_MODULE *module, CK_SLOT_ID slot,
                             const char *id) {
  using S = P11FindStep;
  static const char fn[] = "ssf_find_cert_on_token";
  const CK_RV rv = failure.rv;
  // The steps told in one line: its format (which takes the name, then the call's result and its
  // name where it shows them) and the record's result.
  struct Line {
    S step;
    const char *format;
    uint32_t result;
  };
  static constexpr Line kLines[] = {
      {S::kOpenSession, "%s() 1 : C_OpenSession() failed: %lu (%s)", SSF_RES_PROFILE_NOT_USABLE},
      {S::kCertificateRead, "%s() 5 : C_GetAttributeValue() failed: %lu (%s)", SSF_RES_VALID},
      {S::kReadId, "%s() 9 : C_GetAttributeValue() failed: %lu (%s)", SSF_RES_PROFILE_NOT_USABLE},
      {S::kLogin, "%s() 12 : C_Login() failed: %lu (%s)", SSF_RES_INVALID_PASSWORD},
      {S::kNoPrivateKey, "%s() 16 : key_count == 0", SSF_RES_PROFILE_NOT_USABLE},
  };
  for (const Line &line : kLines) {
    if (line.step != failure.step) continue;
    log_err(line.format, fn, rv, pk11errorString(rv));
    return line.result;
  }
  switch (failure.step) {
    case S::kCertificateSearch:
    case S::kPrivateKeySearch: {
      static constexpr const char *kCalls[] = {"C_FindObjectsInit", "C_FindObjects",
                                               "C_FindObjectsFinal"};
      log_err("%s() %d : %s() failed: %lu (%s)", fn,
              (failure.step == S::kCertificateSearch ? 2 : 13) + failure.call, kCalls[failure.call],
              rv, pk11errorString(rv));
      return SSF_RES_PROFILE_NOT_USABLE;
    }
    case S::kCertificateDecode:
      log_err("%s() 8 : d2i_X509() failed", fn);
      print_veyssl_errors();
      return SSF_RES_VALID;
    case S::kNoCertificate:
      log_err("%s() : no certificate on slot %lu matches '%s'", fn, slot, id);
      return SSF_RES_CERT_NOT_FOUND;
    case S::kNoPin: {
      // The token's prompt goes to the debug trace only.
      CK_TOKEN_INFO info{};
      if (module->funcs->C_GetTokenInfo(slot, &info) == CKR_OK)
        dbg("%s() : %s", fn, make_token_pin_prompt(&info));
      log_err("%s() 11 : password is NULL", fn);
      return SSF_RES_INVALID_PASSWORD;
    }
    default:  // the provider asks for no public-key object
      return SSF_RES_PROFILE_NOT_USABLE;
  }
}

// Whether the certificate is the one the record's id names: by its SHA-1 id or its subject name.
bool is_named_certificate(X509 *cert, const char *id) {
  if (compare_sha1id_and_rcpid(cert, id) == 0) return true;
  vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert));
  return name && std::strcmp(name.get(), id) == 0;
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
  uint32_t result = SSF_RES_VALID;
  const P11FindRequest request{.matches = [id](X509 *c) { return is_named_certificate(c, id); },
                               .pin = pin,
                               .report =
                                   [&](const P11FindFailure &failure) {
                                     result = report_find_failure(failure, module, slot, id);
                                   }};
  P11Found found;
  const bool bound = p11_find_key(module, slot, request, &found);
  if (holds_certificate != nullptr) *holds_certificate = found.held;
  int rc = static_cast<int>(fail_code(is_signer));
  record->uResult = result;  // 0 unless a step failed
  if (bound) {
    P11MakeFailure failure{};
    EVP_PKEY *made = MakeTokenPrivateKey(module, slot, found, &kProfileKeys, nullptr, &failure);
    if (made == nullptr) {
      const std::string why = p11_make_failure_text(failure);
      if (!why.empty()) log_err("%s", why.c_str());
      p11_close_session(module, found.session, 0);
    }
    *key = made;
    *cert = found.certificate.release();
    rc = 0;
  }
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
      if (ssf_find_cert_on_token(id, pin, is_signer, record, module, slots[i], cert, key, &holds) ==
          0) {
        rc = 0;
        break;
      }
      if (holds && !holder_result) holder_result = record->uResult;
      if (record->uResult == SSF_RES_CERT_NOT_FOUND) searched_in_vain = true;
      log_err("%s() 9 : ssf_find_cert_on_token() failed on slot #%lu", fn, i);
    }
    if (rc != 0 && holder_result)
      record->uResult = *holder_result;
    else if (rc != 0 && searched_in_vain)
      record->uResult = SSF_RES_CERT_NOT_FOUND;
    if (rc != 0 && record->uResult == SSF_RES_INITIAL) record->uResult = SSF_RES_CERT_NOT_FOUND;
  } while (false);
  if (rc != 0) {
    // Ends the module's sessions only when no key of it is alive and this code started it.
    p11_module_finalize_if_idle(module);
  }
  dbg("%s() end, rc = %d", fn, rc);
  return rc;
}
