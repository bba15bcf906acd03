// Test helpers for the SSF provider: a host-side binding of the 17 entry points through dlopen,
// temporary directories, files and running the openssl command.
#ifndef VORN_TESTS_SUPPORT_SSF_TESTING_H
#define VORN_TESTS_SUPPORT_SSF_TESTING_H

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ssf/ssf.h"
#include "tests/support/temp_dir.h"

namespace vorn_test {

// The provider as a host sees it: loaded by path, every entry point bound by name.
struct Provider {
  void *handle = nullptr;
  decltype(&SsfVersion) Version = nullptr;
  decltype(&SsfQueryProperties) QueryProperties = nullptr;
  decltype(&SsfEncode) Encode = nullptr;
  decltype(&SsfDecode) Decode = nullptr;
  decltype(&SsfSign) Sign = nullptr;
  decltype(&SsfAddSign) AddSign = nullptr;
  decltype(&SsfVerify) Verify = nullptr;
  decltype(&SsfEnvelope) Envelope = nullptr;
  decltype(&SsfDevelope) Develope = nullptr;
  decltype(&SsfDigest) Digest = nullptr;
  decltype(&SsfDELSsfOctetstring) DELSsfOctetstring = nullptr;
  decltype(&SsfNEWSigRcpSsfInfo) NEWSigRcpSsfInfo = nullptr;
  decltype(&SsfDELSigRcpSsfInfo) DELSigRcpSsfInfo = nullptr;
  decltype(&SsfINSSigRcpSsfInfo) INSSigRcpSsfInfo = nullptr;
  decltype(&SsfDELSigRcpSsfInfoList) DELSigRcpSsfInfoList = nullptr;
  decltype(&SsfEnhanceSignatures) EnhanceSignatures = nullptr;
  decltype(&GetSignerErrorMessage) SignerErrorMessage = nullptr;

  // Loads path (default: the built provider) and binds every name; false when anything fails.
  bool load(std::string path = {}) {
    if (path.empty()) {
      const char *dir = std::getenv("VORN_BINARY_DIR");
      path = std::string(dir ? dir : VORN_BINARY_DIR) + "/libvornssf.so";
    }
    handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) return false;
    bool ok = true;
    auto bind = [&](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      ok = ok && fn != nullptr;
    };
    bind(Version, "SsfVersion");
    bind(QueryProperties, "SsfQueryProperties");
    bind(Encode, "SsfEncode");
    bind(Decode, "SsfDecode");
    bind(Sign, "SsfSign");
    bind(AddSign, "SsfAddSign");
    bind(Verify, "SsfVerify");
    bind(Envelope, "SsfEnvelope");
    bind(Develope, "SsfDevelope");
    bind(Digest, "SsfDigest");
    bind(DELSsfOctetstring, "SsfDELSsfOctetstring");
    bind(NEWSigRcpSsfInfo, "SsfNEWSigRcpSsfInfo");
    bind(DELSigRcpSsfInfo, "SsfDELSigRcpSsfInfo");
    bind(INSSigRcpSsfInfo, "SsfINSSigRcpSsfInfo");
    bind(DELSigRcpSsfInfoList, "SsfDELSigRcpSsfInfoList");
    bind(EnhanceSignatures, "SsfEnhanceSignatures");
    bind(SignerErrorMessage, "GetSignerErrorMessage");
    return ok;
  }
  ~Provider() {
    if (handle != nullptr) dlclose(handle);
  }
};

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool contains(const std::string &haystack, const std::string &needle) {
  return haystack.find(needle) != std::string::npos;
}

// Runs a shell command; returns its exit status and puts its standard output into *out.
inline int run(const std::string &command, std::string *out = nullptr) {
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_SSF_TESTING_H
