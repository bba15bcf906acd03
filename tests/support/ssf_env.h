// The provider set-up shared by the signing and verification tests: a configuration directory
// written once per process and named by DIR_LIBRARY, the entry points those tests call (bound
// from the built library or linked in), and SsfEncode as one call.
#ifndef VORN_TESTS_SUPPORT_SSF_ENV_H
#define VORN_TESTS_SUPPORT_SSF_ENV_H

#include <cstdint>
#include <string>

#include "ssf/ssf.h"

namespace vorn_test {

// The entry points of the signing and verification tests.
struct SsfApi {
  decltype(&SsfEncode) Encode;
  decltype(&SsfSign) Sign;
  decltype(&SsfAddSign) AddSign;
  decltype(&SsfVerify) Verify;
  decltype(&SsfDELSsfOctetstring) DELSsfOctetstring;
  decltype(&SsfNEWSigRcpSsfInfo) NEWSigRcpSsfInfo;
  decltype(&SsfINSSigRcpSsfInfo) INSSigRcpSsfInfo;
  decltype(&SsfDELSigRcpSsfInfo) DELSigRcpSsfInfo;
  decltype(&SsfDELSigRcpSsfInfoList) DELSigRcpSsfInfoList;
};

// On the first call writes vorn-ssf-server.cfg into a temporary directory, with `lines` in
// section "common" after log_dir (the directory itself, so the trace is written there too), and
// points DIR_LIBRARY at it; later calls return the same directory and ignore `lines`.
const std::string &provider_config_dir(const std::string &lines);

// The provider loaded by path, once per process; configure it before the first call.
const SsfApi &loaded_ssf_api();
// The provider's copy linked into the test program.
const SsfApi &linked_ssf_api();

// Takes an octet string the provider returned, releasing it with SsfDELSsfOctetstring.
std::string take_octets(const SsfApi &api, unsigned char *&data, int32_t &length);
// Wraps content as PKCS#7 data with SsfEncode.
std::string encode_pkcs7(const SsfApi &api, const std::string &content);

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_SSF_ENV_H
