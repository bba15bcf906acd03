// Shared helpers of the signing tests: the entry points (bound from the built library or linked
// in), signer lists, fixture paths and ids, and independent checks of the signatures we make
// (the openssl command, and decoding with libcrypto: the openssl command of OpenSSL 3.0 does not
// check the signing-certificate-v2 attribute, so the tests decode it).
#ifndef VORN_TESTS_SIGN_SIGNING_ENV_H
#define VORN_TESTS_SIGN_SIGNING_ENV_H

#include <openssl/pkcs7.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/ssf.h"
#include "ssf_env.h"
#include "ssf_testing.h"

namespace signing {

// The entry points a test uses.
using Api = vorn_test::SsfApi;

// Writes the configuration file (extra lines go into section "common"), points DIR_LIBRARY at
// it and returns the directory; the trace file is written there too.
const std::string &configure(const std::string &common_lines = {});
// The trace file of the configured directory.
std::string trace();

// The provider loaded by path (once per process) or its linked-in copy.
const Api &loaded_api();
const Api &linked_api();

// Fixture files.
std::string fx(const std::string &name);
// The SHA-1 id of a fixture certificate (name without ".pem"): 40 lower-case digits, or the
// 59-character form with blanks.
std::string sha1_id(const std::string &cert);
std::string spaced(const std::string &sha1);
// The subject-name id of a fixture certificate as the openssl command prints it (short names,
// ", " between components, last component first), recoded from UTF-8 to `encoding`.
std::string name_id(const std::string &cert, const std::string &encoding = "CP1251");
// The same id of the certificate in any PEM file.
std::string subject_id(const std::string &pem_file, const std::string &encoding);
// "certfile=<cert>.pem,keyfile=<key>" with fixture paths.
std::string pem_profile(const std::string &cert, const std::string &key = "signer.key");

// A signer list owned by the test.
class Signers {
 public:
  explicit Signers(const Api &api) : api_(api) {}
  ~Signers();
  Signers(const Signers &) = delete;
  Signers &operator=(const Signers &) = delete;
  // A record with uResult 28; a password of nullopt leaves the field empty.
  SigRcpSsfInformation *add(const std::string &id, const std::string &profile,
                            const std::optional<std::string> &password);
  SigRcpSsfInformationList list() const { return list_; }
  std::vector<uint32_t> results() const;

 private:
  const Api &api_;
  SigRcpSsfInformationList list_ = nullptr;
};

// One record outside a list, released with SsfDELSigRcpSsfInfo.
struct Record {
  Record(const Api &api, const std::string &id, const std::string &profile,
         const std::optional<std::string> &password);
  ~Record();
  const Api &api;
  SigRcpSsfInformation *rec = nullptr;
};

struct Output {
  int rc = -1;
  std::string der;
};

// Wraps content as PKCS#7 data with SsfEncode.
std::string encode(const Api &api, const std::string &content);
Output sign(const Api &api, const std::string &format, const std::string &hash,
            const std::string &content, SigRcpSsfInformationList signers, bool inc_certs = true,
            bool detached = false);
// Co-signs; content (raw) is wrapped as PKCS#7 data unless nullopt.
Output add_sign(const Api &api, const std::string &format, const std::string &hash,
                const std::string &signed_der, const std::optional<std::string> &content,
                SigRcpSsfInformation *signer, bool inc_certs = true);

// `openssl cms -verify` (or `openssl smime -verify` when smime is set) of a DER signature
// against the fixture CA; content for detached signatures; extra certificate files for signatures
// that carry none. True when the command succeeds and puts out the expected content.
bool openssl_verifies(const std::string &der, const std::string &content, bool detached,
                      const std::vector<std::string> &cert_files = {}, bool smime = false,
                      std::string *diagnostics = nullptr);

// The decoded signature (libcrypto), null when it is not PKCS#7.
using Pkcs7 = vorn::UniquePtr<PKCS7>;
Pkcs7 decode(const std::string &der);
int signer_count(PKCS7 *p7);
int cert_count(PKCS7 *p7);
// The embedded content, or nullopt when the signature is detached.
std::optional<std::string> embedded_content(PKCS7 *p7);
// The DER of a fixture certificate.
std::string cert_der(const std::string &cert);

// A protected password made by libgcrypt (make_protected_password), not by the provider: the
// tool's text for `password`, with `extra` as its further arguments (a fixed IV, "- tamper").
std::string protect(const std::string &password, const std::string &extra = "");

}  // namespace signing

#endif  // VORN_TESTS_SIGN_SIGNING_ENV_H
