// Shared helpers of the ESS, CAdES ASN.1 and address-book tests: certificates made by the openssl
// command, DER values, and the structure of a DER encoding as `openssl asn1parse` prints it.
#ifndef VORN_TESTS_SUPPORT_DER_FIXTURES_H
#define VORN_TESTS_SUPPORT_DER_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/owner.h"
#include "tests/support/ssf_testing.h"

namespace fixtures {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using X509Ptr = vorn::UniquePtr<X509>;
using PkeyPtr = vorn::UniquePtr<EVP_PKEY>;

using vorn_test::read_file;
using vorn_test::run;
using vorn_test::TempDir;
using vorn_test::write_file;

inline void WriteBytes(const std::string &path, const void *data, size_t size) {
  write_file(path, std::string(static_cast<const char *>(data), size));
}

// A self-signed certificate and key made by the openssl command into dir/<name>.crt and
// dir/<name>.key (PEM). key_spec is an argument of -newkey, such as "rsa:2048".
inline bool MakeCert(const TempDir &dir, const std::string &name, const std::string &subject,
                     const std::string &key_spec = "ec -pkeyopt ec_paramgen_curve:P-256") {
  std::string cmd = "openssl req -x509 -new -newkey " + key_spec + " -nodes -days 30 -subj '" +
                    subject + "' -set_serial 0x" + std::to_string(1000 + name.size()) +
                    "0102 -keyout '" + dir.file(name + ".key") + "' -out '" +
                    dir.file(name + ".crt") + "' >/dev/null 2>&1";
  return run(cmd) == 0;
}

inline X509Ptr LoadCert(const std::string &path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return nullptr;
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

inline PkeyPtr LoadKey(const std::string &path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return nullptr;
  return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

inline Bytes CertDer(X509 *cert) {
  unsigned char *der = nullptr;
  int len = i2d_X509(cert, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

inline std::string Subject(X509 *cert) {
  char buffer[512];
  X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
  return buffer;
}

// DER of a value through an i2d function.
template <typename T>
Bytes Der(const T *value, int (*encode)(const T *, unsigned char **)) {
  unsigned char *der = nullptr;
  int len = encode(value, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Wraps content as a SEQUENCE (DER length form).
inline Bytes Sequence(const Bytes &content) {
  Bytes out{0x30};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(),
               {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The content octets of a DER SEQUENCE (the header removed).
inline Bytes Content(const Bytes &der) {
  size_t header = 2;
  if (der.size() > 1 && (der[1] & 0x80)) header += der[1] & 0x7f;
  return Bytes(der.begin() + static_cast<long>(header), der.end());
}

// The structure `openssl asn1parse` sees in der: one line "<depth> <tag>" per element up to
// max_depth, objects with their name ("4 OBJECT sha256").
inline std::vector<std::string> Asn1Structure(const Bytes &der, int max_depth) {
  TempDir dir;
  std::string file = dir.file("value.der");
  WriteBytes(file, der.data(), der.size());
  std::string output;
  std::vector<std::string> lines;
  if (run("openssl asn1parse -inform DER -in '" + file + "' 2>&1", &output) != 0) {
    lines.push_back("asn1parse failed: " + output);
    return lines;
  }
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    size_t d = line.find("d=");
    size_t kind = line.find("cons: ");
    if (kind == std::string::npos) kind = line.find("prim: ");
    if (d == std::string::npos || kind == std::string::npos) continue;
    int depth = std::atoi(line.c_str() + d + 2);
    if (depth > max_depth) continue;
    std::string rest = line.substr(kind + 6);
    std::string tag = rest.substr(0, std::min(rest.find(':'), rest.find("  ")));
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    std::string entry = std::to_string(depth) + " " + tag;
    if (tag == "OBJECT") entry += " " + rest.substr(rest.find(':') + 1);
    lines.push_back(entry);
  }
  return lines;
}

}  // namespace fixtures

#endif  // VORN_TESTS_SUPPORT_DER_FIXTURES_H
