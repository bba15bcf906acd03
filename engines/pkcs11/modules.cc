// The process-wide list of loaded PKCS#11 modules, logins with a checked PIN, and attribute reads
// with checked lengths.
#include <dlfcn.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "engines/pkcs11/pkcs11_engine.h"
#include "toolkit/toolkit.h"

namespace {

// A slot this code logged in on, with a digest of the PIN it used.
struct Login {
  PKCS11_MODULE *module;
  CK_SLOT_ID slot;
  unsigned char pin_digest[SHA256_DIGEST_LENGTH];
};

// Created on first use, never freed: entries live while they are referenced.
std::vector<PKCS11_MODULE *> &modules() {
  static auto *list = new std::vector<PKCS11_MODULE *>();
  return *list;
}

std::vector<Login> &logins() {
  static auto *list = new std::vector<Login>();
  return *list;
}

void forget_logins(PKCS11_MODULE *module) {
  auto &l = logins();
  for (size_t i = 0; i < l.size();) {
    if (l[i].module == module) {
      OPENSSL_cleanse(l[i].pin_digest, sizeof l[i].pin_digest);
      l.erase(l.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

void pin_digest(const char *pin, unsigned char out[SHA256_DIGEST_LENGTH]) {
  SHA256(reinterpret_cast<const unsigned char *>(pin), std::strlen(pin), out);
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
  const CK_ULONG pin_len = std::strlen(pin);
  auto *pin_bytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  pin_digest(pin, digest);
  CK_RV rv = f->C_Login(session, CKU_USER, pin_bytes, pin_len);
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    // Being logged in already says nothing about this PIN.
    for (const Login &l : logins()) {
      if (l.module == module && l.slot == slot) {
        rv = CRYPTO_memcmp(l.pin_digest, digest, sizeof digest) == 0 ? CKR_OK : CKR_PIN_INCORRECT;
        OPENSSL_cleanse(digest, sizeof digest);
        return rv;
      }
    }
    // Logged in by someone else in this process: prove the PIN by logging in again.
    f->C_Logout(session);
    rv = f->C_Login(session, CKU_USER, pin_bytes, pin_len);
  }
  if (rv == CKR_OK) {
    Login l{module, slot, {}};
    std::memcpy(l.pin_digest, digest, sizeof digest);
    auto &list = logins();
    bool replaced = false;
    for (Login &old : list) {
      if (old.module == module && old.slot == slot) {
        old = l;
        replaced = true;
      }
    }
    if (!replaced) list.push_back(l);
    OPENSSL_cleanse(l.pin_digest, sizeof l.pin_digest);
  }
  OPENSSL_cleanse(digest, sizeof digest);
  return rv;
}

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
