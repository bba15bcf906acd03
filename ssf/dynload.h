// Thin wrappers around the system's dynamic loader.
#ifndef VORN_SSF_DYNLOAD_H
#define VORN_SSF_DYNLOAD_H

// dlopen, dlsym, dlclose and dlerror; a null path, handle or name gives null (-1 for mdlclose)
// without calling the loader.
void *mdlopen(const char *path, int flags);
void *mdlsym(void *handle, const char *name);
int mdlclose(void *handle);
const char *mdlerror();

#endif  // VORN_SSF_DYNLOAD_H
