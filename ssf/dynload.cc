// Thin wrappers around the system's dynamic loader.
#include <dlfcn.h>

#include "ssf/dynload.h"

void *mdlopen(const char *path, int flags) { return path ? dlopen(path, flags) : nullptr; }

void *mdlsym(void *handle, const char *name) {
  return (handle && name) ? dlsym(handle, name) : nullptr;
}

int mdlclose(void *handle) { return handle ? dlclose(handle) : -1; }

const char *mdlerror() { return dlerror(); }
