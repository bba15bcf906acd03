// The process-wide list of loaded PKCS#11 modules, logins with a checked PIN, and attribute reads
// with checked lengths.
#include <dlfcn.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/regular_file.h"
#include "engines/pkcs11/pkcs11_engine.h"

namespace {

// PIN verifiers: PBKDF2-HMAC-SHA256 of the PIN under a salt of the login's own, then HMAC-SHA256
// under a key drawn once per process. Without the process key a verifier cannot be tested against
// guesses at all, and with it every guess still costs the iterations.
constexpr int kPinIterations = 50000;
constexpr size_t kSaltLength = 16;
constexpr size_t kVerifierLength = 32;

// A login this code made on a slot: the verifier of its PIN and the sessions of this code that
// rely on it. The login ends with the last of them, and the verifier with it.
struct Login {
  PKCS11_MODULE *module;
  CK_SLOT_ID slot;
  unsigned char salt[kSaltLength];
  unsigned char verifier[kVerifierLength];
  std::vector<CK_SESSION_HANDLE> sessions;

  ~Login() {
    OPENSSL_cleanse(salt, sizeof salt);
    OPENSSL_cleanse(verifier, sizeof verifier);
  }
};

// Created on first use, never freed: entries live while they are referenced.
std::vector<PKCS11_MODULE *> &modules() {
  static auto *list = new std::vector<PKCS11_MODULE *>();
  return *list;
}

std::vector<Login *> &logins() {
  static auto *list = new std::vector<Login *>();
  return *list;
}

void drop_login(size_t index) {
  auto &l = logins();
  delete l[index];
  l.erase(l.begin() + static_cast<long>(index));
}

void forget_logins(PKCS11_MODULE *module) {
  auto &l = logins();
  for (size_t i = 0; i < l.size();) {
    if (l[i]->module == module)
      drop_login(i);
    else
      ++i;
  }
}

Login *login_of(PKCS11_MODULE *module, CK_SLOT_ID slot) {
  for (Login *l : logins())
    if (l->module == module && l->slot == slot) return l;
  return nullptr;
}

// The process key of the verifiers, drawn on first use; null when no random bytes can be had.
const unsigned char *process_key() {
  static unsigned char key[32];
  static bool ready = false;
  if (!ready) ready = RAND_bytes(key, sizeof key) == 1;
  return ready ? key : nullptr;
}

bool pin_verifier(const char *pin, const unsigned char salt[kSaltLength],
                  unsigned char out[kVerifierLength]) {
  const unsigned char *key = process_key();
  if (key == nullptr) return false;
  unsigned char stretched[kVerifierLength];
  unsigned int out_len = 0;
  bool ok = PKCS5_PBKDF2_HMAC(pin, static_cast<int>(std::strlen(pin)), salt, kSaltLength,
                              kPinIterations, EVP_sha256(), sizeof stretched, stretched) == 1 &&
            HMAC(EVP_sha256(), key, 32, stretched, sizeof stretched, out, &out_len) != nullptr &&
            out_len == kVerifierLength;
  OPENSSL_cleanse(stretched, sizeof stretched);
  return ok;
}

// A module named by a path must be a regular file: the loader's own open would wait for ever on
// a FIFO. A bare name is left to the loader's search path.
bool loadable(const char *path) {
  if (path == nullptr) return false;
  if (std::strchr(path, '/') == nullptr) return true;
  const int fd = vey_open_regular_file(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

extern "C" PKCS11_MODULE *p11_module_acquire(const char *path, int *stage, CK_RV *rv) {
  *stage = P11_LOAD_OK;
  *rv = CKR_OK;
  void *handle = loadable(path) ? dlopen(path, RTLD_NOW) : nullptr;
  if (handle == nullptr) {
    *stage = P11_LOAD_OPEN;
    return nullptr;
  }
  for (PKCS11_MODULE *m : modules()) {
    if (m->handle == handle) {
      dlclose(handle);  // the entry holds the loader's reference already
      if (m->finalized) {
        *rv = m->funcs->C_Initialize(nullptr);
        if (*rv != CKR_OK && *rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
          *stage = P11_LOAD_INITIALIZE;
          return nullptr;
        }
        m->initialized_here = *rv == CKR_OK;
        m->finalized = 0;
      }
      ++m->refs;
      return m;
    }
  }
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
  if (get_list == nullptr) {
    *stage = P11_LOAD_NO_ENTRY;
    dlclose(handle);
    return nullptr;
  }
  CK_FUNCTION_LIST *funcs = nullptr;
  *rv = get_list(&funcs);
  if (*rv != CKR_OK || funcs == nullptr) {
    if (*rv == CKR_OK) *rv = CKR_GENERAL_ERROR;
    *stage = P11_LOAD_FUNCTION_LIST;
    dlclose(handle);
    return nullptr;
  }
  *rv = funcs->C_Initialize(nullptr);
  if (*rv != CKR_OK && *rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    *stage = P11_LOAD_INITIALIZE;
    dlclose(handle);
    return nullptr;
  }
  auto *m = static_cast<PKCS11_MODULE *>(OPENSSL_zalloc(sizeof(PKCS11_MODULE)));
  char *copy = OPENSSL_strdup(path);
  if (m == nullptr || copy == nullptr) {
    if (*rv == CKR_OK) funcs->C_Finalize(nullptr);
    OPENSSL_free(m);
    OPENSSL_free(copy);
    dlclose(handle);
    *stage = P11_LOAD_MEMORY;
    *rv = CKR_HOST_MEMORY;
    return nullptr;
  }
  m->path = copy;
  m->handle = handle;
  m->funcs = funcs;
  m->refs = 1;
  m->initialized_here = *rv == CKR_OK;
  modules().push_back(m);
  return m;
}

extern "C" int p11_module_finalize_if_idle(PKCS11_MODULE *module) {
  if (module == nullptr || !module->initialized_here || module->live_keys != 0) return 0;
  module->funcs->C_Finalize(nullptr);
  module->initialized_here = 0;
  module->finalized = 1;
  forget_logins(module);
  return 1;
}

extern "C" void p11_module_release(PKCS11_MODULE *module) {
  if (module == nullptr || module->refs == 0) return;
  if (--module->refs != 0) return;
  p11_module_finalize_if_idle(module);
  if (module->live_keys != 0) return;  // a key still uses it: stays loaded
  auto &list = modules();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == module) {
      list.erase(list.begin() + static_cast<long>(i));
      break;
    }
  }
  forget_logins(module);
  dlclose(module->handle);
  OPENSSL_free(module->path);
  OPENSSL_free(module);
}

extern "C" int p11_module_count(void) { return static_cast<int>(modules().size()); }

extern "C" CK_RV p11_login(PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                           const char *pin) {
  if (module == nullptr || pin == nullptr) return CKR_ARGUMENTS_BAD;
  CK_FUNCTION_LIST *f = module->funcs;
  auto *pin_bytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin));
  CK_RV rv = f->C_Login(session, CKU_USER, pin_bytes, std::strlen(pin));
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    Login *mine = login_of(module, slot);
    // Logged in by someone else in the process (the host): that login is theirs to end, and the
    // token being logged in is all this code can know.
    if (mine == nullptr) return CKR_OK;
    // This code's own login: the PIN must be the one it logged in with.
    unsigned char check[kVerifierLength];
    bool same = pin_verifier(pin, mine->salt, check) &&
                CRYPTO_memcmp(check, mine->verifier, sizeof check) == 0;
    OPENSSL_cleanse(check, sizeof check);
    if (!same) return CKR_PIN_INCORRECT;
    mine->sessions.push_back(session);
    return CKR_OK;
  }
  if (rv != CKR_OK) return rv;
  // A record of an earlier login of this slot whose sessions went without this code closing them
  // describes nothing any more.
  auto &list = logins();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->module == module && list[i]->slot == slot) {
      drop_login(i);
      break;
    }
  }
  auto *l = new Login{module, slot, {}, {}, {session}};
  if (RAND_bytes(l->salt, sizeof l->salt) != 1 || !pin_verifier(pin, l->salt, l->verifier)) {
    // A login whose PIN could not be checked later is not kept.
    delete l;
    f->C_Logout(session);
    return CKR_FUNCTION_FAILED;
  }
  list.push_back(l);
  return CKR_OK;
}

extern "C" void p11_close_session(PKCS11_MODULE *module, CK_SESSION_HANDLE session, int logout) {
  if (module == nullptr) return;
  auto &list = logins();
  for (size_t i = 0; i < list.size(); ++i) {
    auto &sessions = list[i]->sessions;
    auto it = std::find(sessions.begin(), sessions.end(), session);
    if (list[i]->module != module || it == sessions.end()) continue;
    sessions.erase(it);
    if (sessions.empty()) {
      if (logout) module->funcs->C_Logout(session);
      drop_login(i);
    }
    break;
  }
  module->funcs->C_CloseSession(session);
}

extern "C" int p11_login_count(void) { return static_cast<int>(logins().size()); }

extern "C" CK_RV p11_get_attribute(CK_FUNCTION_LIST *funcs, CK_SESSION_HANDLE session,
                                   CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                   unsigned char **value, CK_ULONG *length, CK_ULONG max_len) {
  *value = nullptr;
  *length = 0;
  CK_ATTRIBUTE a{type, nullptr, 0};
  CK_RV rv = funcs->C_GetAttributeValue(session, object, &a, 1);
  if (rv != CKR_OK) return rv;
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > max_len)
    return CKR_ATTRIBUTE_VALUE_INVALID;
  const CK_ULONG room = a.ulValueLen;
  if (room == 0) return CKR_OK;
  auto *buffer = static_cast<unsigned char *>(OPENSSL_malloc(room));
  if (buffer == nullptr) return CKR_HOST_MEMORY;
  a.pValue = buffer;
  rv = funcs->C_GetAttributeValue(session, object, &a, 1);
  if (rv == CKR_OK && (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > room))
    rv = CKR_ATTRIBUTE_VALUE_INVALID;
  if (rv != CKR_OK) {
    OPENSSL_clear_free(buffer, room);
    return rv;
  }
  *value = buffer;
  *length = a.ulValueLen;
  return CKR_OK;
}
