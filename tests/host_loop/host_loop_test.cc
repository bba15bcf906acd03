// 2,000 signing and 2,000 verification calls in one process, as a long-running host makes them:
// every call succeeds, and the resident size after the loop is within a small margin of the size
// after the first calls (nothing kept per call). HOST_LOOP_CALLS overrides the number of calls
// (the valgrind run uses fewer; leaks are that run's and the sanitizer build's concern).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ssf_env.h"
#include "ssf_testing.h"

namespace {

std::string fx(const std::string &name) { return std::string(SIGNING_FIXTURES) + "/" + name; }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Resident size in bytes.
long resident_bytes() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// The end of the provider's trace, for failure messages.
std::string trace_tail(const std::string &dir) {
  std::string t = vorn_test::read_file(dir + "/vorn-ssf-server.log");
  return t.size() > 1500 ? t.substr(t.size() - 1500) : t;
}

int calls() {
  const char *v = std::getenv("HOST_LOOP_CALLS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 2000;
}

TEST(HostLoop, SignAndVerifyKeepResidentSizeFlat) {
  const std::string &dir = vorn_test::provider_config_dir("");
  const vorn_test::SsfApi &api = vorn_test::loaded_ssf_api();
  ASSERT_NE(api.Sign, nullptr);
  // The address book: a directory holding the signer's certificate and its issuer.
  const std::string pab = dir + "/pab";
  std::filesystem::create_directories(pab);
  for (const char *cert : {"gost256.pem", "gost_ca.pem"})
    std::filesystem::copy_file(fx(cert), pab + "/" + cert,
                               std::filesystem::copy_options::overwrite_existing);
  const std::string id = trim(vorn_test::read_file(fx("gost256.sha1")));
  const std::string profile = "certfile=" + fx("gost256.pem") + ",keyfile=" + fx("gost256.key");
  const std::string input = vorn_test::encode_pkcs7(api, std::string(1024, 'x'));

  const int n = calls();
  const int warm_up = n / 10 > 0 ? n / 10 : 1;
  long after_warm_up = 0;
  for (int i = 0; i < n; ++i) {
    if (i == warm_up) after_warm_up = resident_bytes();
    SigRcpSsfInformation *rec = nullptr;
    ASSERT_EQ(api.NEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0,
                                   profile.data(), static_cast<uint32_t>(profile.size()), nullptr,
                                   0, 28, &rec),
              0);
    SigRcpSsfInformationList signers = nullptr;
    ASSERT_EQ(api.INSSigRcpSsfInfo(rec, &signers), 0);
    unsigned char *der = nullptr;
    int32_t derL = 0;
    int rc = api.Sign("CADES_BES", 9, "GOST-R-34.11-12-256", 19, 1, 0,
                      reinterpret_cast<const unsigned char *>(input.data()),
                      static_cast<int32_t>(input.size()), signers, &der, &derL);
    api.DELSigRcpSsfInfoList(&signers);
    ASSERT_EQ(rc, 0) << "call " << i << "\n" << trace_tail(dir);

    SigRcpSsfInformationList results = nullptr;
    unsigned char *out = nullptr;
    int32_t outL = 0;
    rc = api.Verify("CADES_BES", 9, 1, der, derL, nullptr, 0, pab.data(),
                    static_cast<int32_t>(pab.size()), nullptr, 0, &results, &out, &outL);
    const uint32_t result =
        results != nullptr && results->ptrSigRcp != nullptr ? results->ptrSigRcp->uResult : 99;
    api.DELSsfOctetstring(&out, &outL);
    api.DELSsfOctetstring(&der, &derL);
    api.DELSigRcpSsfInfoList(&results);
    ASSERT_EQ(rc, 0) << "call " << i << "\n" << trace_tail(dir);
    ASSERT_EQ(result, 0u) << "call " << i;
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's quarantine grows the resident size; it checks leaks at exit";
#else
  const long growth = resident_bytes() - after_warm_up;
  // A loss of even 100 bytes per call pair would show as 180 KiB over 1,800 calls.
  if (n >= 1000) EXPECT_LT(growth, 160 * 1024) << "resident size grew by " << growth << " bytes";
#endif
}

}  // namespace
