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

#include "engines/gost/gost_keys.h"

namespace keystest {

template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T *p) const { Fn(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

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
