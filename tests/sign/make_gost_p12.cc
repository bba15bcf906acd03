// Makes a PKCS#12 container from a PEM key and certificate with a chosen MAC, for the signing
// tests: make_gost_p12 KEY CERT PASSWORD MAC OUT, where MAC is
//   std-streebog256, std-streebog512  the RFC 7292 MAC over GOST R 34.11-2012 (written by
//                                     libcrypto's own code with its LEGACY_GOST_PKCS12 switch)
//   tc26-streebog256, tc26-streebog512  the TC 26 MAC (PBKDF2-HMAC)
//   sha1, sha256                       the RFC 7292 MAC over SHA-1 or SHA-256
// and a "+tampered" suffix flips one bit of the MAC value after it is written.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/owner.h"
#include "toolkit/pkcs12_gost.h"
#include "toolkit/toolkit.h"

namespace {

using KeyPtr = vorn::UniquePtr<EVP_PKEY>;
using X509Ptr = vorn::UniquePtr<X509>;
using Pkcs12Ptr = vorn::UniquePtr<PKCS12>;
using BioPtr = vorn::UniquePtr<BIO>;

constexpr int kMacIterations = 2048;

int fail(const char *what) {
  std::fprintf(stderr, "make_gost_p12: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

const EVP_MD *digest_by_oid(const char *oid) {
  int nid = OBJ_txt2nid(oid);
  return nid == NID_undef ? nullptr : EVP_get_digestbynid(nid);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_gost_p12 KEY CERT PASSWORD MAC OUT\n");
    return 2;
  }
  vey_add_all_algorithms_noconf();
  const char *password = argv[3];
  std::string mac = argv[4];
  bool tampered = false;
  if (auto plus = mac.find("+tampered"); plus != std::string::npos) {
    tampered = true;
    mac.erase(plus);
  }

  BioPtr in(BIO_new_file(argv[1], "r"));
  KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return fail("cannot read the key");
  in.reset(BIO_new_file(argv[2], "r"));
  X509Ptr cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return fail("cannot read the certificate");

  // No MAC yet (iteration count -1): it is set below.
  Pkcs12Ptr p12(PKCS12_create(password, "signer", key.get(), cert.get(), nullptr, 0, 0, 0, -1, 0));
  if (!p12) return fail("PKCS12_create failed");

  int ok = 0;
  if (mac == "std-streebog256" || mac == "std-streebog512") {
    const EVP_MD *md =
        digest_by_oid(mac == "std-streebog256" ? "1.2.643.7.1.1.2.2" : "1.2.643.7.1.1.2.3");
    if (md == nullptr) return fail("no GOST R 34.11-2012 digest");
    setenv("LEGACY_GOST_PKCS12", "1", 1);
    ok = PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kMacIterations, md);
    unsetenv("LEGACY_GOST_PKCS12");
  } else if (mac == "tc26-streebog256" || mac == "tc26-streebog512") {
    const EVP_MD *md =
        digest_by_oid(mac == "tc26-streebog256" ? "1.2.643.7.1.1.2.2" : "1.2.643.7.1.1.2.3");
    if (md == nullptr) return fail("no GOST R 34.11-2012 digest");
    ok = vey_PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kMacIterations, md);
  } else if (mac == "sha1" || mac == "sha256") {
    ok = vey_PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kMacIterations,
                            mac == "sha1" ? EVP_sha1() : EVP_sha256());
  } else {
    return fail("unknown MAC");
  }
  if (ok != 1) return fail("setting the MAC failed");

  if (tampered) {
    const ASN1_OCTET_STRING *value = nullptr;
    PKCS12_get0_mac(&value, nullptr, nullptr, nullptr, p12.get());
    if (value == nullptr || ASN1_STRING_length(value) < 1) return fail("no MAC value");
    // The value belongs to the container; the accessor only hands it out read-only.
    const_cast<unsigned char *>(ASN1_STRING_get0_data(value))[0] ^= 0x01;
  }

  BioPtr out(BIO_new_file(argv[5], "wb"));
  if (!out || i2d_PKCS12_bio(out.get(), p12.get()) != 1) return fail("cannot write the container");
  return 0;
}
