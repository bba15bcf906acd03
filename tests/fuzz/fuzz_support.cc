/*
 * Shared helpers for the fuzz harnesses: one private scratch directory, fixture paths with a
 * per-name byte cache, a one-time provider start from a generated configuration file, and checks
 * over provider results. Every check goes through fail(), which aborts, so the fuzzer records the
 * input that broke it. The scratch directory, the fixture cache and the wrapped content are heap
 * objects reached through function statics, so references handed out stay valid until exit. The
 * first call of start_provider decides the configuration; later calls, including
 * start_cades_provider, do nothing.
 */
#include "tests/fuzz/fuzz_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "ssf/config/config.h"
#include "ssf/ssf.h"

namespace vorn_fuzz {
namespace {

// Removes the scratch directory when the process ends normally.
struct Scratch {
  std::string path;
  Scratch() {
    char templ[] = "/tmp/vorn-fuzz-XXXXXX";
    const char *made = mkdtemp(templ);
    // When mkdtemp fails the path falls back to "/tmp" itself, and the destructor then skips
    // removal so the shared /tmp is never deleted.
    path = made != nullptr ? made : "/tmp";
  }
  ~Scratch() {
    std::error_code ignored;
    if (path != "/tmp") std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string &scratch() {
  static Scratch *dir = new Scratch;  // kept to the end: harnesses keep files in it
  // Cleanup's destructor runs only on normal exit; an abort through fail() skips it and leaves the
  // directory behind.
  static const struct Cleanup {
    ~Cleanup() { delete dir; }
  } cleanup;
  return dir->path;
}

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::string fixture(const std::string &name) {
  const char *dir = std::getenv("VORN_FUZZ_FIXTURES");
  // The environment variable wins over the compiled-in folder; fixture("cades/chain.pem") gives
  // "<folder>/cades/chain.pem".
  return std::string(dir != nullptr ? dir : VORN_FUZZ_FIXTURES) + "/" + name;
}

const std::string &fixture_bytes(const std::string &name) {
  // std::map never moves stored values on insert, so a reference returned for one name survives
  // later inserts of other names.
  static auto *files = new std::map<std::string, std::string>;
  auto it = files->find(name);
  if (it != files->end()) return it->second;
  std::ifstream in(fixture(name), std::ios::binary);
  // fail() aborts, so a missing file is never cached as empty bytes.
  if (!in) fail("fixture file missing");
  return (*files)[name] =
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void start_cades_provider() {
  // Through a proxy, which the in-process transport does not need.
  start_provider("ca_file = " + fixture("cades/chain.pem") +
                 "\n[cades]\ntsp_server = http://vorn-fuzz.test/tsa\nmax_tsp_ocsp_diff = 0\n"
                 "max_ocsp_age = 5\n[proxy]\nproxy_url = http://proxy.vorn-fuzz.test:3128\n"
                 "proxy_login_pwd = fuzz:fuzz\n");
}

std::optional<std::string> cades_crl(const Transfer &transfer) {
  const std::string name = last_name(transfer.path);
  // Only GETs whose last path element is root.crl or sub.crl are answered, e.g. "/crl/sub.crl"
  // gives fixture "cades/sub.crl"; POSTs and other names get nullopt.
  if (transfer.post || (name != "root.crl" && name != "sub.crl")) return std::nullopt;
  return fixture_bytes("cades/" + name);
}

void start_provider(const std::string &more) {
  // started is set before init_lib, so a failing start aborts once and is never retried.
  static bool started = false;
  if (started) return;
  started = true;
  const std::string config = scratch() + "/config";
  std::filesystem::create_directories(config);
  // The lines of `more` fall into [common] until it opens a section of its own.
  const std::string text = "[common]\nwrite_log = no\n" + more;
  write_file(config + "/vorn-ssf-server.cfg", reinterpret_cast<const uint8_t *>(text.data()),
             text.size());
  // DIR_LIBRARY must name the configuration folder before init_lib reads it.
  setenv("DIR_LIBRARY", config.c_str(), 1);
  if (init_lib() != 0) fail("the provider did not start");
  // Errors queued during start-up are dropped so the harnesses' first checks do not see them.
  ERR_clear_error();
}

void fail(const char *what) {
  std::fprintf(stderr, "harness invariant broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void release(unsigned char *&out, int32_t &outL) {
  check((out == nullptr) == (outL == 0), "output pointer and length disagree");
  SsfDELSsfOctetstring(&out, &outL);
}

X509 *read_cert(const std::string &name) {
  BIO *bio = BIO_new_file(fixture(name).c_str(), "r");
  X509 *x = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (x == nullptr) fail("fixture certificate missing");
  return x;
}

int signers_of(const unsigned char *der, size_t size) {
  const unsigned char *p = der;
  // d2i_PKCS7 advances p, not der, and takes the size as long.
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(size));
  int n = p7 != nullptr && PKCS7_type_is_signed(p7)
              ? sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7))
              : -1;
  PKCS7_free(p7);
  // Cleared on both the parsed and the failed path.
  ERR_clear_error();
  return n;
}

void check_records(SigRcpSsfInformationList results, bool all_valid) {
  for (SigRcpSsfInformationList e = results; e != nullptr; e = e->next) {
    const SigRcpSsfInformation *r = e->ptrSigRcp;
    check(r != nullptr, "record missing");
    // strSigRcpIdL must index the terminating NUL, so the id is a C string of exactly its stated
    // length.
    check(r->strSigRcpId != nullptr && r->strSigRcpId[r->strSigRcpIdL] == '\0',
          "record id not terminated");
    check(r->strSigRcpProfile != nullptr, "record profile missing");
    if (all_valid) check(r->uResult == SSF_RES_VALID, "valid call, bad record");
  }
}

void check_verify_result(int rc, SigRcpSsfInformationList results, const unsigned char *out) {
  check(rc >= SSF_API_OK && rc <= SSF_API_UNKNOWN_ENCR, "code out of range");
  check_records(results, rc == SSF_API_OK);
  // SSF_API_SIGNER_ERRORS and SSF_API_NODATA are the non-OK codes allowed to come back with
  // content.
  if (rc != SSF_API_OK && rc != SSF_API_SIGNER_ERRORS && rc != SSF_API_NODATA)
    check(out == nullptr, "output on failure");
}

int count_records(SigRcpSsfInformationList results) {
  int n = 0;
  for (SigRcpSsfInformationList e = results; e != nullptr; e = e->next) ++n;
  return n;
}

const std::string &wrapped_content() {
  // Built on the first call and never freed; the lambda runs once.
  static const std::string *wrapped = [] {
    std::ifstream in(fixture("content.txt"), std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char *out = nullptr;
    int32_t outL = 0;
    if (SsfEncode("PKCS7", 5, reinterpret_cast<const unsigned char *>(raw.data()),
                  static_cast<int32_t>(raw.size()), &out, &outL) != SSF_API_OK)
      fail("SsfEncode of the content failed");
    // The bytes are copied before the provider's buffer is released.
    auto *bytes = new std::string(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
    SsfDELSsfOctetstring(&out, &outL);
    return bytes;
  }();
  return *wrapped;
}

}  // namespace vorn_fuzz
