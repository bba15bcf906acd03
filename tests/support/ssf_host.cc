// A minimal SSF host: loads a provider by path, asks its version and its properties.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
using VersionFn = int (*)(unsigned char **, int32_t *);
using QueryFn = int (*)(const char *, int32_t, const char *, int32_t, unsigned char **, int32_t *);
using FreeFn = int (*)(unsigned char **, int32_t *);
}  // namespace

// Returns -1 on wrong usage or a failed dlopen or dlsym, 0 when every call returned 0, and 1
// otherwise.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <provider.so>\n", argv[0]);
    return -1;
  }
  void *lib = dlopen(argv[1], RTLD_NOW);
  if (lib == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return -1;
  }
  auto version = reinterpret_cast<VersionFn>(dlsym(lib, "SsfVersion"));
  auto query = reinterpret_cast<QueryFn>(dlsym(lib, "SsfQueryProperties"));
  auto release = reinterpret_cast<FreeFn>(dlsym(lib, "SsfDELSsfOctetstring"));
  if (version == nullptr || query == nullptr || release == nullptr) {
    std::fprintf(stderr, "dlsym: %s\n", dlerror());
    dlclose(lib);
    return -1;
  }
  int status = 0;
  unsigned char *out = nullptr;
  int32_t outL = 0;
  int rc = version(&out, &outL);
  std::printf("SsfVersion: %d\n", rc);
  // The returned length sets the precision, so the printed text need not end in a zero byte.
  if (rc == 0) std::printf("%.*s\n", static_cast<int>(outL), reinterpret_cast<char *>(out));
  // Released after each call, whatever its status, through the provider's own release entry point.
  release(&out, &outL);
  status |= rc;

  const char *names[] = {"PROPERTIES", "FORMATS", "HASHALGS", "ENCRALGS", "SSF_POPUPS"};
  for (const char *name : names) {
    // No second name is passed: a null pointer with length zero.
    rc = query(name, static_cast<int32_t>(std::strlen(name)), nullptr, 0, &out, &outL);
    std::printf("SsfQueryProperties(%s): %d", name, rc);
    if (rc == 0) std::printf(" '%.*s'", static_cast<int>(outL), reinterpret_cast<char *>(out));
    std::printf("\n");
    release(&out, &outL);
    // OR-ing the codes keeps status nonzero once any call has failed.
    status |= rc;
  }
  dlclose(lib);
  return status == 0 ? 0 : 1;
}
