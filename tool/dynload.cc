// Null-safe wrappers around the dynamic loader and the binding of the SSF entry points.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "tool/signprobe.h"

void *mdlopen(const char *path, int flags) {
  if (path == nullptr) return nullptr;
  return dlopen(path, flags);
}

void *mdlsym(void *handle, const char *name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

int mdlclose(void *handle) {
  if (handle == nullptr) return -1;
  return dlclose(handle);
}

const char *mdlerror() { return dlerror(); }

namespace {

constexpr int kSsfFunctionCount = 17;

// The names in the order they are bound.
constexpr const char *ssf_func_names[kSsfFunctionCount] = {
    "SsfVersion",
    "SsfQueryProperties",
    "SsfEncode",
    "SsfDecode",
    "SsfSign",
    "SsfAddSign",
    "SsfVerify",
    "SsfEnvelope",
    "SsfDevelope",
    "SsfDigest",
    "SsfDELSsfOctetstring",
    "SsfNEWSigRcpSsfInfo",
    "SsfDELSigRcpSsfInfo",
    "SsfINSSigRcpSsfInfo",
    "SsfDELSigRcpSsfInfoList",
    "SsfEnhanceSignatures",
    "GetSignerErrorMessage",
};

// A function pointer and the object pointer dlsym returns have the same size and representation
// on this platform; the address is copied bytewise into the typed pointer variable.
static_assert(sizeof(void *) == sizeof(SsfVersion_fn));

}  // namespace

int LoadFunctions(void *handle, SsfApi &api) {
  void *const ssf_func_ptrs[kSsfFunctionCount] = {
      &api.pf_SsfVersion,
      &api.pf_SsfQueryProperties,
      &api.pf_SsfEncode,
      &api.pf_SsfDecode,
      &api.pf_SsfSign,
      &api.pf_SsfAddSign,
      &api.pf_SsfVerify,
      &api.pf_SsfEnvelope,
      &api.pf_SsfDevelope,
      &api.pf_SsfDigest,
      &api.pf_SsfDELSsfOctetstring,
      &api.pf_SsfNEWSigRcpSsfInfo,
      &api.pf_SsfDELSigRcpSsfInfo,
      &api.pf_SsfINSSigRcpSsfInfo,
      &api.pf_SsfDELSigRcpSsfInfoList,
      &api.pf_SsfEnhanceSignatures,
      &api.pf_GetSignerErrorMessage,
  };
  for (int i = 0; i < kSsfFunctionCount; ++i) {
    mdlerror();  // drop a stale loader text so that the reason below is this lookup's
    void *address = mdlsym(handle, ssf_func_names[i]);
    std::memcpy(ssf_func_ptrs[i], &address, sizeof address);
    if (address == nullptr) {
      const char *reason = mdlerror();
      std::fprintf(stderr, "Function '%s' not found, reason: '%s'\n", ssf_func_names[i],
                   reason != nullptr ? reason : "");
      return -1;
    }
  }
  return 0;
}
