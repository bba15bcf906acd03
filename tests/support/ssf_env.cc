/*
 * Sets up the provider for the signing and verification tests: a configuration directory written
 * once per process, and the entry points gathered into SsfApi, either from the library loaded at
 * run time or from the copy linked in. provider_config_dir has to run before loaded_ssf_api's
 * first call.
 */
#include "ssf_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ssf_testing.h"

namespace vorn_test {

const std::string &provider_config_dir(const std::string &lines) {
  static TempDir dir;
  // The lambda runs only on the first call, so later calls ignore their lines; setenv replaces any
  // DIR_LIBRARY already set.
  static const std::string path = [&] {
    write_file(dir.file("vorn-ssf-server.cfg"),
               "[common]\nlog_dir = " + dir.path() + "\n" + lines + "\n");
    setenv("DIR_LIBRARY", dir.path().c_str(), 1);
    return dir.path();
  }();
  return path;
}

const SsfApi &loaded_ssf_api() {
  static Provider provider;
  static const SsfApi api = [] {
    // A failed load is reported as a test failure, but the struct is still built and returned.
    if (!provider.load()) ADD_FAILURE() << "cannot load the provider: " << dlerror();
    return SsfApi{provider.Encode,
                  provider.Sign,
                  provider.AddSign,
                  provider.Verify,
                  provider.DELSsfOctetstring,
                  provider.NEWSigRcpSsfInfo,
                  provider.INSSigRcpSsfInfo,
                  provider.DELSigRcpSsfInfo,
                  provider.DELSigRcpSsfInfoList};
  }();
  return api;
}

const SsfApi &linked_ssf_api() {
  static const SsfApi api{SsfEncode,
                          SsfSign,
                          SsfAddSign,
                          SsfVerify,
                          SsfDELSsfOctetstring,
                          SsfNEWSigRcpSsfInfo,
                          SsfINSSigRcpSsfInfo,
                          SsfDELSigRcpSsfInfo,
                          SsfDELSigRcpSsfInfoList};
  return api;
}

std::string take_octets(const SsfApi &api, unsigned char *&data, int32_t &length) {
  std::string out;
  // Copies the bytes before they are released; the release runs even for null data, which gives an
  // empty string, and it updates the caller's variables through the references.
  if (data != nullptr) out.assign(reinterpret_cast<char *>(data), static_cast<size_t>(length));
  api.DELSsfOctetstring(&data, &length);
  return out;
}

std::string encode_pkcs7(const SsfApi &api, const std::string &content) {
  unsigned char *out = nullptr;
  int32_t outL = 0;
  // The format name is passed with its length, five.
  EXPECT_EQ(api.Encode("PKCS7", 5, reinterpret_cast<const unsigned char *>(content.data()),
                       static_cast<int32_t>(content.size()), &out, &outL),
            0);
  return take_octets(api, out, outL);
}

}  // namespace vorn_test
