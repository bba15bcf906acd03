// Certificates and CRLs made at test time by independent tools: RSA with the openssl command
// (openssl ca), GOST with GnuTLS certtool. The key type is a parameter of the whole PKI.
#ifndef VORN_TESTS_SUPPORT_TEST_PKI_H
#define VORN_TESTS_SUPPORT_TEST_PKI_H

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace vorn_test {

// GOST R 34.10-2012 with 256- and 512-bit keys and GOST R 34.10-2001 (signed with
// GOST R 34.11-94).
enum class KeyType { kRsa, kGost2012_256, kGost2012_512, kGost2001 };

// A certification authority: its key, its self-signed certificate and its issuing database.
struct TestCa {
  std::string id;    // file-name stem
  std::string name;  // subject common name
  std::string key;   // PEM private key
  std::string cert;  // PEM certificate
};

struct CertRequest {
  std::string cn;
  std::vector<std::string> cdp;        // URIs of the CRL distribution points, one point each
  time_t not_before = 0;               // 0: one day ago
  time_t not_after = 0;                // 0: in thirty days
  std::vector<std::string> ocsp = {};  // OCSP URIs of the authority-information-access extension
  std::string key = {};                // PEM key to certify; empty: the shared end-entity key
  // Further extensions: openssl extension-file lines (RSA) or certtool template lines (GOST).
  std::vector<std::string> extensions = {};
};

struct IssuedCert {
  std::string pem;     // path of the PEM certificate
  std::string serial;  // upper-case hexadecimal serial number as openssl writes it
};

// GOST CRLs (certtool) carry the revoked serials, the two times and the authority key identifier
// only; asking for more makes the PKI fail. certtool revokes certificates this PKI issued.
struct CrlRequest {
  std::vector<std::string> revoked = {};     // serials (hexadecimal) to list
  std::vector<std::string> freshest = {};    // URIs of the freshest-CRL (delta) distribution points
  bool delta = false;                        // mark as a delta CRL (deltaCRLIndicator)
  bool authority_key_id = true;              // add the authority key identifier
  time_t last_update = 0;                    // 0: one hour ago
  time_t next_update = 0;                    // 0: in seven days
  std::vector<std::string> extensions = {};  // further crl_ext lines, sections after a blank line
};

class TestPki {
 public:
  // Keys are kept in `key_cache` (when given) and reused by later runs: generating them is the
  // slow part, and nothing a test checks depends on a fresh key.
  TestPki(std::string dir, KeyType type = KeyType::kRsa, std::string key_cache = {});
  const std::string &dir() const { return dir_; }
  bool ok() const { return ok_; }
  const std::string &log() const { return log_; }
  const std::string &end_entity_key() const { return ee_key_; }

  // Runs the tools with a shifted clock (a libfaketime offset such as "-5d"; empty: the real
  // clock), for example to make a CA whose validity began days ago.
  void set_clock(const std::string &offset) { clock_ = offset; }
  // A key pair for `id`: from the key cache, else new in <dir>/<id>.key.
  std::string make_key(const std::string &id);
  // A self-signed CA; `key` empty makes a new one. `cdp` puts distribution points into it.
  TestCa make_ca(const std::string &id, const std::string &name, const std::string &key = {},
                 const std::vector<std::string> &cdp = {});
  // An end-entity certificate with the shared end-entity key (or the request's own key).
  IssuedCert issue(const TestCa &ca, const CertRequest &request);
  // A CA certified by `parent`, with a key of its own and its own issuing database.
  TestCa make_intermediate(const TestCa &parent, const std::string &id, const std::string &name,
                           const std::vector<std::string> &cdp = {});
  // Extension lines of a time-stamping (critical EKU) and of an OCSP-signing certificate with
  // id-pkix-ocsp-nocheck, in the form this PKI's tool reads.
  std::vector<std::string> tsa_extensions() const;
  std::vector<std::string> ocsp_responder_extensions() const;
  // A CRL of the CA written as DER to <dir>/<file>; returns the path. certtool signs with the key
  // it is given, so a TestCa holding another key than its certificate's makes a forged CRL.
  std::string make_crl(const TestCa &ca, const CrlRequest &request, const std::string &file);

 private:
  bool run(const std::string &command);
  bool gost() const { return type_ != KeyType::kRsa; }
  std::string next_serial(const TestCa &ca);
  IssuedCert issue_with_certtool(const TestCa &ca, const CertRequest &request,
                                 const std::string &pem, bool is_ca = false);
  IssuedCert issue_cert(const TestCa &ca, const CertRequest &request, bool is_ca);
  std::string crl_with_certtool(const TestCa &ca, const CrlRequest &request,
                                const std::string &file);
  std::string write_ca_config(const TestCa &ca, const std::string &database,
                              const std::string &extra);

  std::string dir_;
  KeyType type_;
  std::string log_;
  std::string ee_key_;
  std::string key_cache_;
  std::string csr_;
  bool ok_ = true;
  std::string clock_;
  int config_count_ = 0;
  std::map<std::string, std::string> issued_;  // "<ca id>:<serial>" -> PEM certificate (certtool)
};

// openssl's time text YYYYMMDDHHMMSSZ of a time.
std::string openssl_time(time_t t);
// Reads a whole file.
std::string read_file(const std::string &path);
bool write_text(const std::string &path, const std::string &text);

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_TEST_PKI_H
