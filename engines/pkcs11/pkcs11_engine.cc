// The "pkcs11" engine object: its parameters, control commands, enumeration of tokens, keys and
// certificates, and its messages.
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/pkcs11/internal.h"

namespace {

// The id under which the engine is added to the toolkit's list. `settings_of` and
// `adopt_kept_settings` compare against it, and `settings_of` also compares the name below, so an
// engine of another origin that uses the same id is not mistaken for one of ours.
constexpr const char *kEngineId = "pkcs11";
constexpr const char *kEngineName = "PKCS#11 engine support";

// The tag that marks the settings record of an engine of this code.
constexpr char kSettingsTag[16] = "vorn pkcs11 v1";

// This code's own settings, hung on its engine (extra-data slot 0) when it makes it, and the
// settings this copy works with: its own, or those of the engine the toolkit kept.
Pkcs11Settings g_own_settings = {"vorn pkcs11 v1", {}, -1};
// Every parameter read or write goes through `pkcs11_settings()`, which returns this pointer. It
// starts at this copy's record, and `adopt_kept_settings` may repoint it to the record of another
// copy's engine.
Pkcs11Settings *g_settings = &g_own_settings;

// `settings_of` compares another engine's command table with this one entry by entry, up to and
// including the zero terminator. Renumbering, renaming, adding or dropping a command here makes
// engines of other copies look foreign. For the two NUMERIC commands, the number reaches
// `pkcs11_ctrl` as the certificate mode.
const ENGINE_CMD_DEFN kCommands[] = {
    {PKCS11_CMD_ATTACH_API, "ATTACH_API", "Attach to PKCS#11 API library", ENGINE_CMD_FLAG_STRING},
    {PKCS11_CMD_LOGIN, "LOGIN", "Set PIN for current session", ENGINE_CMD_FLAG_STRING},
    {PKCS11_CMD_ENUM_TOKENS, "ENUM_TOKENS", "Enumerate tokens", ENGINE_CMD_FLAG_NO_INPUT},
    {PKCS11_CMD_SHOW_TOKENS, "SHOW_TOKENS", "Show tokens", ENGINE_CMD_FLAG_NO_INPUT},
    {PKCS11_CMD_ENUM_KEYS, "ENUM_KEYS", "Enumerate keys", ENGINE_CMD_FLAG_NO_INPUT},
    {PKCS11_CMD_SHOW_KEYS, "SHOW_KEYS", "Show keys", ENGINE_CMD_FLAG_NO_INPUT},
    {PKCS11_CMD_LOAD_CERTS, "LOAD_CERTS", "Load certificates", ENGINE_CMD_FLAG_NUMERIC},
    {PKCS11_CMD_SHOW_CERTS, "SHOW_CERTS", "Show certificates", ENGINE_CMD_FLAG_NUMERIC},
    {0, nullptr, nullptr, 0},
};

// `vsnprintf` cuts the text at 1023 characters, and each call writes exactly one line to standard
// error.
void log_write(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fprintf(stderr, "%s\n", text);
}

// Takes ownership of `s` in every case. A null string (a failed copy) is skipped, and a string the
// stack refuses is freed rather than leaked.
void push_string(STACK_OF(OPENSSL_STRING) *sk, char *s) {
  if (s == nullptr || !sk_OPENSSL_STRING_push(sk, s)) OPENSSL_free(s);
}

// Decimal text of the slot id. Thirty-two bytes hold any 64-bit unsigned value (at most 20 digits)
// plus the terminator.
char *slot_text(CK_SLOT_ID slot) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lu", slot);
  return OPENSSL_strdup(buf);
}

void free_strings(STACK_OF(OPENSSL_STRING) *sk) {
  sk_OPENSSL_STRING_pop_free(sk, [](char *s) { OPENSSL_free(s); });
}

// The objects of a template (at most `max`); none when the search fails.
std::vector<CK_OBJECT_HANDLE> find(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_ATTRIBUTE *t,
                                   CK_ULONG n, CK_ULONG max, CK_RV *rv_out = nullptr) {
  std::vector<CK_OBJECT_HANDLE> out;
  // The result code goes back only to callers that ask for it; the others get the handles alone.
  CK_RV rv = p11_find_objects(f, s, t, n, max, &out);
  if (rv_out) *rv_out = rv;
  return out;
}

// An engine made by this code (in this copy or another copy of it in the process): our id, name
// and commands, and a settings record with our tag.
Pkcs11Settings *settings_of(ENGINE *e) {
  // An engine counts as ours only if its id, name, command table and settings tag all match. For
  // example, an engine with id "pkcs11" but another name gives null.
  if (std::strcmp(ENGINE_get_id(e), kEngineId) != 0 || ENGINE_get_name(e) == nullptr ||
      std::strcmp(ENGINE_get_name(e), kEngineName) != 0)
    return nullptr;
  const ENGINE_CMD_DEFN *theirs = ENGINE_get_cmd_defns(e);
  if (theirs == nullptr) return nullptr;
  // The `cmd_num` comparison runs before the terminator `break`, so the other table must also end
  // at the same place. A table with one extra command after SHOW_CERTS fails at our zero entry.
  for (const ENGINE_CMD_DEFN &c : kCommands) {
    if (theirs->cmd_num != c.cmd_num) return nullptr;
    if (c.cmd_num == 0) break;
    if (theirs->cmd_name == nullptr || std::strcmp(theirs->cmd_name, c.cmd_name) != 0)
      return nullptr;
    ++theirs;
  }
  // Slot 0 holds the record set in `ENGINE_load_pkcs11`. The tag is compared over all 16 bytes,
  // trailing zeros included.
  auto *s = static_cast<Pkcs11Settings *>(ENGINE_get_ex_data(e, 0));
  return s != nullptr && std::memcmp(s->tag, kSettingsTag, sizeof kSettingsTag) == 0 ? s : nullptr;
}

// Takes the settings of the "pkcs11" engine in the toolkit's list when it is one of ours. The list
// is walked rather than asked by id, which would try to load an engine from disk.
void adopt_kept_settings() {
  // `ENGINE_get_next` gives up the reference to the engine it leaves, so only the engine the loop
  // stops on needs the explicit `ENGINE_free`. Only the first engine with our id is examined; if
  // it is not ours, `g_settings` keeps this copy's record.
  for (ENGINE *e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) {
    if (std::strcmp(ENGINE_get_id(e), kEngineId) != 0) continue;
    if (Pkcs11Settings *kept = settings_of(e)) g_settings = kept;
    ENGINE_free(e);
    break;
  }
}

// The module of parameter slot 0, with a reference; logs why when there is none.
PKCS11_MODULE *load_library() {
  static const char fn[] = "pkcs11_load_library";
  char **g_params = pkcs11_settings()->params;
  if (g_params[0] == nullptr) {
    pkcs11_log_err("%s() : PKCS#11 library not specified", fn);
    return nullptr;
  }
  int stage = 0;
  CK_RV rv = CKR_OK;
  PKCS11_MODULE *m = p11_module_acquire(g_params[0], &stage, &rv);
  if (m == nullptr) {
    // The stages are mapped to messages in turn. Every other stage, initialisation or memory, is
    // reported with the C_Initialize text and the rv that `p11_module_acquire` set.
    if (stage == P11_LOAD_OPEN)
      pkcs11_log_err("%s() : DSO_load( '%s' ) failed", fn, g_params[0]);
    else if (stage == P11_LOAD_NO_ENTRY)
      pkcs11_log_err("%s() : DSO_bind_func( '%s' ) failed", fn, "C_GetFunctionList");
    else if (stage == P11_LOAD_FUNCTION_LIST)
      pkcs11_log_err("%s() : C_GetFunctionList() failed, error code: %lu (%s)", fn, rv,
                     pk11errorString(rv));
    else
      pkcs11_log_err("%s() : C_Initialize() failed: %lu (%s)", fn, rv, pk11errorString(rv));
  }
  return m;
}

// Loads the configured module, lists its slots and hands both to |visit|: 0, with the failure
// traced under |fn|, when the module or its slot list cannot be had; else what |visit| returns.
template <typename Visit>
int with_slots(const char *fn, Visit visit) {
  // The visitor gets only the raw module pointer while `m` keeps hold of the reference this load
  // took, so the visitor must not keep the pointer.
  vorn::UniquePtr<PKCS11_MODULE> m(pkcs11_load_library());
  if (!m) {
    pkcs11_log_err("%s() : failed to load PKCS#11 library", fn);
    return 0;
  }
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = p11_slot_list(m.get(), &slots);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_GetSlotList() failed: %lu (%s)", fn, rv, pk11errorString(rv));
    return 0;
  }
  return visit(m.get(), slots);
}

// Fills `*ids` with triples of strings: slot number, token serial and token label. Slots whose
// token information cannot be read, such as empty slots, add nothing. The serial and label fields
// are fixed-width, blank-padded byte arrays, so a label "Alpha" padded to 32 bytes comes back as
// "Alpha".
int enum_tokens(STACK_OF(OPENSSL_STRING) **ids) {
  static const char fn[] = "pkcs11_enum_tokens";
  if (ids == nullptr) {
    pkcs11_log_err("%s() : ids is NULL", fn);
    return 0;
  }
  return with_slots(fn, [&](PKCS11_MODULE *m, const std::vector<CK_SLOT_ID> &slots) {
    *ids = sk_OPENSSL_STRING_new_null();
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info{};
      if (m->funcs->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
      push_string(*ids, slot_text(slot));
      push_string(*ids, strdup_unpadded(reinterpret_cast<char *>(info.serialNumber), 16));
      push_string(*ids, strdup_unpadded(reinterpret_cast<char *>(info.label), 32));
    }
    return 1;
  });
}

// Lists public-key objects per slot as triples of slot, hex CKA_ID and label, using a session with
// no login. The id bytes {0x01, 0xab} become "01ab". A failed attribute read leaves length 0,
// which gives an empty id or label.
int enum_keys(STACK_OF(OPENSSL_STRING) **ids) {
  static const char fn[] = "pkcs11_enum_keys";
  if (ids == nullptr) {
    pkcs11_log_err("%s() : ids is NULL", fn);
    return 0;
  }
  return with_slots(fn, [&](PKCS11_MODULE *m, const std::vector<CK_SLOT_ID> &slots) {
    *ids = sk_OPENSSL_STRING_new_null();
    CK_FUNCTION_LIST *f = m->funcs;
    for (CK_SLOT_ID slot : slots) {
      CK_SESSION_HANDLE s;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) continue;
      CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
      CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}};
      for (CK_OBJECT_HANDLE h : find(f, s, t, 1, kP11MaxObjects)) {
        unsigned char *id_value = nullptr, *label_value = nullptr;
        CK_ULONG id_len = 0, label_len = 0;
        // Unavailable or oversized attributes are left empty, never taken as lengths.
        p11_get_attribute(f, s, h, CKA_ID, &id_value, &id_len, 1024);
        p11_get_attribute(f, s, h, CKA_LABEL, &label_value, &label_len, 1024);
        vorn::UniquePtr<unsigned char> id(id_value), label(label_value);
        std::string hex;
        for (CK_ULONG i = 0; i < id_len; ++i) {
          char b[3];
          std::snprintf(b, sizeof b, "%02x", id.get()[i]);
          hex += b;
        }
        push_string(*ids, slot_text(slot));
        push_string(*ids, OPENSSL_strdup(hex.c_str()));
        // CKA_LABEL carries no terminator, so exactly `label_len` bytes are copied.
        push_string(*ids,
                    OPENSSL_strndup(label ? reinterpret_cast<char *>(label.get()) : "", label_len));
      }
      // No login was made on this session, so it is closed directly rather than through
      // `p11_close_session` and its login records.
      f->C_CloseSession(s);
    }
    return 1;
  });
}

// 1 when the token holds a public key with the certificate object's CKA_ID.
bool cert_is_private(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE cert) {
  // Reads the certificate's CKA_ID and searches for up to 10 public keys with that id. An empty id
  // is searched as a zero-length CKA_ID. A failed search is logged, and `find` then yields no
  // handles, so the answer is false.
  static const char fn[] = "cert_is_private";
  unsigned char *value = nullptr;
  CK_ULONG id_len = 0;
  CK_RV rv = p11_get_attribute(f, s, cert, CKA_ID, &value, &id_len, 1024);
  vorn::UniquePtr<unsigned char> id(value);
  if (rv != CKR_OK) {
    pkcs11_log_err("%s() : C_GetAttributeValue( CKA_ID ) 1 failed: %lu (%s)", fn, rv,
                   pk11errorString(rv));
    return false;
  }
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.get(), id_len}};
  auto found = find(f, s, t, 2, 10, &rv);
  if (rv != CKR_OK)
    pkcs11_log_err("%s() : C_FindObjects( CKA_ID ) failed: %lu (%s)", fn, rv, pk11errorString(rv));
  return !found.empty();
}

// Mode 0 returns every X.509 certificate object. Mode 1 keeps only those with a matching public
// key and hands each a "token=<module path>" profile. Any other mode stops the loop at once and
// returns 1 with an empty stack.
int load_certs(long mode, STACK_OF(X509) **certs) {
  static const char fn[] = "pkcs11_load_certs";
  if (certs == nullptr) {
    pkcs11_log_err("%s() : certs is NULL", fn);
    return 0;
  }
  return with_slots(fn, [&](PKCS11_MODULE *m, const std::vector<CK_SLOT_ID> &slots) {
    *certs = sk_X509_new_null();
    CK_FUNCTION_LIST *f = m->funcs;
    for (CK_SLOT_ID slot : slots) {
      if (mode != 0 && mode != 1) break;
      CK_SESSION_HANDLE s;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) continue;
      CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
      CK_CERTIFICATE_TYPE type = CKC_X_509;
      CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                          {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
      for (CK_OBJECT_HANDLE h : find(f, s, t, 2, kP11MaxObjects)) {
        vorn::UniquePtr<X509> cert(pkcs11_get_cert(f, s, h));
        if (!cert) continue;
        if (mode == 1) {
          if (!cert_is_private(f, s, h)) continue;
          // The size is the path length plus 8: six bytes for "token=", one for the terminator,
          // one spare. For a 9-character path that is 17 bytes holding 15 characters.
          char *profile = static_cast<char *>(OPENSSL_zalloc(std::strlen(m->path) + 8));
          if (profile != nullptr)
            std::snprintf(profile, std::strlen(m->path) + 8, "token=%s", m->path);
          pkcs11_set_cert_profile(cert.get(), profile);
        }
        // A pushed certificate belongs to the stack. If the push fails, `cert` still owns it and
        // frees it.
        if (sk_X509_push(*certs, cert.get())) cert.release();
      }
      f->C_CloseSession(s);
    }
    return 1;
  });
}

void set_param(int index, const char *text) {
  char **g_params = pkcs11_settings()->params;
  // The copy is made before the old value is cleared and freed, in every slot and not only the
  // PIN. A null text empties the slot.
  char *copy = text ? OPENSSL_strdup(text) : nullptr;
  // A replaced PIN leaves no copy behind.
  if (g_params[index] != nullptr) OPENSSL_clear_free(g_params[index], std::strlen(g_params[index]));
  g_params[index] = copy;
}

// `p` carries the text (ATTACH_API, LOGIN) or the output stack's address (ENUM_*, LOAD_CERTS).
// `number` matters only for the certificate mode.
int pkcs11_ctrl(ENGINE *, int cmd, long number, void *p, void (*)(void)) {
  switch (cmd) {
    case PKCS11_CMD_ATTACH_API:
      return pkcs11_set_default_param(0, static_cast<const char *>(p));
    case PKCS11_CMD_LOGIN:
      return pkcs11_set_default_param(1, static_cast<const char *>(p));
    case PKCS11_CMD_ENUM_TOKENS:
      return enum_tokens(static_cast<STACK_OF(OPENSSL_STRING) **>(p));
    case PKCS11_CMD_ENUM_KEYS:
      return enum_keys(static_cast<STACK_OF(OPENSSL_STRING) **>(p));
    case PKCS11_CMD_SHOW_TOKENS:
    case PKCS11_CMD_SHOW_KEYS: {
      STACK_OF(OPENSSL_STRING) *sk = nullptr;
      bool tokens = cmd == PKCS11_CMD_SHOW_TOKENS;
      int ok = tokens ? enum_tokens(&sk) : enum_keys(&sk);
      if (!ok) {
        pkcs11_log_err(
            tokens ? "%s() : pkcs11_enum_tokens() failed" : "%s() : pkcs11_enum_keys() failed",
            tokens ? "pkcs11_show_tokens" : "pkcs11_show_keys");
        return 0;
      }
      // The strings come in triples, and `i + 2 < num` prints only complete ones. For six strings,
      // i is 0 and then 3.
      for (int i = 0; i + 2 < sk_OPENSSL_STRING_num(sk); i += 3)
        std::printf(tokens ? "Token: slot = %s, id = %s, label = '%s'\n"
                           : "Slot: %s, Key: ID = %s, label = '%s'\n",
                    sk_OPENSSL_STRING_value(sk, i), sk_OPENSSL_STRING_value(sk, i + 1),
                    sk_OPENSSL_STRING_value(sk, i + 2));
      std::fflush(stdout);
      free_strings(sk);
      return ok;
    }
    case PKCS11_CMD_LOAD_CERTS:
      return load_certs(number, static_cast<STACK_OF(X509) **>(p));
    case PKCS11_CMD_SHOW_CERTS: {
      STACK_OF(X509) *sk = nullptr;
      if (!load_certs(number, &sk)) {
        pkcs11_log_err("%s() : pkcs11_load_certs() failed", "pkcs11_show_certs");
        return 0;
      }
      std::printf("Total: %d certificates\n", sk_X509_num(sk));
      for (int i = 0; i < sk_X509_num(sk); ++i) {
        X509_print_fp(stdout, sk_X509_value(sk, i));
        PEM_write_X509(stdout, sk_X509_value(sk, i));
      }
      std::fflush(stdout);
      sk_X509_pop_free(sk, X509_free);
      return 1;
    }
    default:
      // Unknown commands fail: a non-zero answer would read as success.
      pkcs11_log_err("%s() : wrong parameter number: %d", "pkcs11_perform_cmd", cmd - 200);
      // The failure also goes on the toolkit's error queue, so callers that read errors rather
      // than standard error see it.
      ERR_raise_data(ERR_LIB_ENGINE, ENGINE_R_CTRL_COMMAND_NOT_IMPLEMENTED, "command %d", cmd);
      return 0;
  }
}

// Initialisation fails when `p11_rsa_method` yields null. Finishing has nothing to undo.
int pkcs11_init(ENGINE *) { return p11_rsa_method() != nullptr; }
int pkcs11_finish(ENGINE *) { return 1; }

}  // namespace

extern "C" int pkcs11_set_default_param(int index, const char *text) {
  // Indexes 0 to 8 match the nine parameter slots of the settings record. Any other index changes
  // nothing and returns 0.
  if (index < 0 || index > 8) return 0;
  set_param(index, text);
  return 1;
}

const char *pkcs11_param(int index) {
  // An index out of range reads as null, the same as an unset slot.
  return index >= 0 && index <= 8 ? pkcs11_settings()->params[index] : nullptr;
}

// A pointer fetched before `ENGINE_load_pkcs11` runs may be this copy's own record rather than the
// kept engine's.
Pkcs11Settings *pkcs11_settings() { return g_settings; }

PKCS11_MODULE *pkcs11_load_library() { return load_library(); }

// Writes four lines: a rule, "ERROR", the message cut to 1023 characters, and a rule.
void pkcs11_log_err(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  log_write("%s", "-------------------------------------------------------------");
  log_write("ERROR");
  log_write("%s", text);
  log_write("%s", "-------------------------------------------------------------");
}

// Only trailing spaces are trimmed, so "ABC   " with length 6 gives "ABC" and an all-blank field
// gives "". `OPENSSL_strndup` also stops at an earlier terminator.
char *strdup_unpadded(const char *text, int length) {
  if (text == nullptr) return nullptr;
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  while (n > 0 && text[n - 1] == ' ') --n;
  return OPENSSL_strndup(text, n);
}

X509 *pkcs11_get_cert(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) {
  X509 *cert = nullptr;
  CK_RV rv = p11_read_certificate(f, s, h, &cert);
  // Failure is judged by the missing certificate, not by rv. rv then tells a failed read (non-OK)
  // from a value that did not parse (CKR_OK).
  if (cert == nullptr) pkcs11_log_cert_failure(rv);
  return cert;
}

void pkcs11_log_cert_failure(CK_RV rv) {
  static const char fn[] = "pkcs11_get_cert";
  if (rv != CKR_OK)
    pkcs11_log_err("%s() : C_GetAttributeValue( CKA_VALUE ) 1 failed: %lu (%s)", fn, rv,
                   pk11errorString(rv));
  else
    pkcs11_log_err("%s() : d2i_X509() failed", fn);
}

extern "C" void ENGINE_load_pkcs11(void) {
  ENGINE *e = ENGINE_new();
  if (e == nullptr) return;
  // Token keys reach this engine through their own binding; it never becomes a default.
  if (!ENGINE_set_id(e, kEngineId) || !ENGINE_set_name(e, kEngineName) ||
      !ENGINE_set_ex_data(e, 0, &g_own_settings) || !ENGINE_set_init_function(e, pkcs11_init) ||
      !ENGINE_set_finish_function(e, pkcs11_finish) || !ENGINE_set_ctrl_function(e, pkcs11_ctrl) ||
      !ENGINE_set_cmd_defns(e, kCommands) ||
      !ENGINE_set_load_privkey_function(e, pkcs11_load_privkey) ||
      !ENGINE_set_pkey_meths(e, pkcs11_pkey_meths) ||
      !ENGINE_set_flags(e, ENGINE_FLAGS_NO_REGISTER_ALL)) {
    ENGINE_free(e);
    ERR_clear_error();
    return;
  }
  // The toolkit refuses a second "pkcs11" engine: with another copy of this code already loaded in
  // the process, this copy works with that copy's engine settings from here on.
  ENGINE_add(e);
  // Only this function's reference is dropped. If `ENGINE_add` took the engine, the list keeps its
  // own reference; if it refused a duplicate, the engine goes away here.
  ENGINE_free(e);
  // If our engine was the one kept, this finds it and `g_settings` stays on this copy's record.
  // Otherwise it moves to the other copy's record.
  adopt_kept_settings();
  // Clears, among others, the error `ENGINE_add` leaves when it refuses a second "pkcs11" engine.
  ERR_clear_error();
}
