// The process-wide list of loaded PKCS#11 modules: one entry per loaded file, shared by every user
// in the process, initialised by the first and finalised by the last when this code initialised it.
#include <dlfcn.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "base/regular_file.h"
#include "engines/pkcs11/internal.h"

namespace {

// Created on first use, never freed: entries live while they are referenced.
std::vector<PKCS11_MODULE *> &modules() {
  static auto *list = new std::vector<PKCS11_MODULE *>();
  return *list;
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

PKCS11_MODULE *p11_module_acquire(const char *path, int *stage, CK_RV *rv) {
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

int p11_module_finalize_if_idle(PKCS11_MODULE *module) {
  if (module == nullptr || !module->initialized_here || module->live_keys != 0) return 0;
  module->funcs->C_Finalize(nullptr);
  module->initialized_here = 0;
  module->finalized = 1;
  p11_forget_logins(module);
  return 1;
}

void p11_module_release(PKCS11_MODULE *module) {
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
  p11_forget_logins(module);
  dlclose(module->handle);
  OPENSSL_free(module->path);
  OPENSSL_free(module);
}

int p11_module_count(void) { return static_cast<int>(modules().size()); }
