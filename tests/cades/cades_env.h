// The CAdES evidence tests' world: an RSA PKI and a GOST R 34.10-2012 PKI (root, intermediate CA,
// TSA, OCSP responder and signers under the intermediate), made at test time by the openssl
// command and GnuTLS certtool, and one loopback web server that answers time-stamp requests with
// "openssl ts -reply", OCSP requests with "openssl ocsp" (one-shot each) and serves the CRLs.
#ifndef VORN_TESTS_CADES_CADES_ENV_H
#define VORN_TESTS_CADES_CADES_ENV_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace vorn_test {

struct CadesPki {
  bool gost = false;
  std::unique_ptr<TestPki> pki;
  TestCa root, sub, foreign_root;
  std::map<std::string, IssuedCert> certs;  // by role: tsa, ocsp, signer, revoked, ...
  std::string chain;                        // PEM file: intermediate then root
  std::string index;                        // the OCSP responder's certificate database
  std::string engine_conf;  // OPENSSL_CONF loading our engine into the openssl command (GOST)
  std::string tsa;          // responder names of the default TSA and OCSP responder
  std::string ocsp;
  const EVP_MD *md = nullptr;  // the digest in use
};

class CadesWorld {
 public:
  static CadesWorld &get();
  const std::string &failure() const { return failure_; }
  // Builds the PKI on first use; null after a failure (see failure()).
  CadesPki *pki(bool gost);
  HttpServer &http() { return *http_; }
  const std::string &docs() const { return docs_; }
  std::string url(const std::string &name) const { return http_->url(name); }
  // Replaces the responder description the server reads at every request.
  void set_responders(const std::map<std::string, std::string> &changes);
  void reset_responders();
  // The trace file's text written since `mark` (a size taken with trace_size()).
  size_t trace_size() const;
  std::string trace_since(size_t mark) const;
  // What the server's openssl commands wrote since `mark` (a size taken with openssl_log_size()).
  size_t openssl_log_size() const;
  std::string openssl_log_since(size_t mark) const;
  // POST lines of the request log for one responder name.
  std::vector<std::string> posts(const std::string &name) const;
  // The default responder JSON of a name; with `frozen_at`, its openssl runs with the clock
  // frozen at that instant.
  std::string responder(const std::string &name, time_t frozen_at = 0) const;
  const std::string &ts_config() const { return ts_config_; }

 private:
  CadesWorld() = default;
  void build();
  bool build_pki(CadesPki &p);
  TempDir tmp_{"vorn-cades-"};
  std::string docs_, trace_, ts_config_;
  std::unique_ptr<HttpServer> http_;
  std::unique_ptr<CadesPki> rsa_, gost_;
  std::map<std::string, std::string> defaults_, current_;
  // The default responders by name, each made for a frozen instant (0: its own clock).
  std::map<std::string, std::function<std::string(time_t)>> responders_;
  std::string failure_;
};

// Small owners and readers for the tests.
X509 *load_pem_cert(const std::string &path);
EVP_PKEY *load_pem_key(const std::string &path);
// A store holding the PEM certificates of a file.
X509_STORE *store_from(const std::string &pem);
// A detached PKCS#7 signature of `data` by the signer certificate and key with md.
PKCS7 *sign_data(X509 *cert, EVP_PKEY *key, const EVP_MD *md, const std::string &data);
ASN1_GENERALIZEDTIME *generalized(time_t t);
// The decoded revocationValues attribute of a SignerInfo, or null.
vorn::UniquePtr<REVOCATION_VALUES> revocation_values_of(PKCS7_SIGNER_INFO *si);
// Sets CA_FILE, tsp_server (and tsp_server_2012) for the PKI.
void use_pki(const CadesPki &p);

// The two PKIs the CAdES tests run over.
struct PkiParam {
  bool gost;
  const char *name;
};
void PrintTo(const PkiParam &p, std::ostream *os);

// A test over one PKI: its configuration in force, the responders as built, the CAdES settings
// of a quiet network. A sanitizer's report of an openssl command behind the server (our engine
// built with one) fails the test, whatever answer it expected.
class CadesTest : public ::testing::TestWithParam<PkiParam> {
 protected:
  void SetUp() override;
  void TearDown() override;
  CadesWorld &world() { return CadesWorld::get(); }
  // Runs the openssl command with this PKI's engine configuration; true on exit status 0.
  bool openssl(const std::string &args, std::string *output = nullptr);

  CadesPki *p_ = nullptr;
  size_t openssl_log_mark_ = 0;
};

}  // namespace vorn_test

#endif  // VORN_TESTS_CADES_CADES_ENV_H
