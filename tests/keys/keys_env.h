// Shared helpers of the key tests: toolkit start-up, owners, files and the certtool fixtures.
#ifndef VORN_TESTS_KEYS_KEYS_ENV_H
#define VORN_TESTS_KEYS_KEYS_ENV_H

#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "base/owner.h"
#include "engines/gost/gost_keys.h"

namespace keystest {

using PkeyPtr = vorn::UniquePtr<EVP_PKEY>;
using X509Ptr = vorn::UniquePtr<X509>;
using BioPtr = vorn::UniquePtr<BIO>;
using Pkcs7Ptr = vorn::UniquePtr<PKCS7>;
using Pkcs12Ptr = vorn::UniquePtr<PKCS12>;
using PkeyCtxPtr = vorn::UniquePtr<EVP_PKEY_CTX>;
using MdCtxPtr = vorn::UniquePtr<EVP_MD_CTX>;
using P8Ptr = vorn::UniquePtr<PKCS8_PRIV_KEY_INFO>;

// Starts the toolkit with the GOST engine once per process.
void start_toolkit();

// The toolkit number of an object given by its dotted identifier (0 when unknown).
int nid(const char *oid);

std::string fixture(const std::string &name);
std::vector<unsigned char> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<unsigned char> &data);
std::string temp_dir();

std::vector<unsigned char> from_hex(const std::string &hex);
std::string to_hex(const unsigned char *p, size_t n);

// Runs a shell command; returns its exit status and, when asked, its standard output and error.
int run(const std::string &command, std::string *output = nullptr);

PkeyPtr read_private_key(const std::string &path);
X509Ptr read_cert(const std::string &path);

// The digest method of a key's default digest (GOST R 34.11-94 or 2012), or null.
const EVP_MD *default_md(const EVP_PKEY *pkey);

// All errors of the thread's queue as text (and the queue cleared).
std::string drain_errors();

}  // namespace keystest

#endif  // VORN_TESTS_KEYS_KEYS_ENV_H
