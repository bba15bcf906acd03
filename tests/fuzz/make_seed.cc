// Makes the seeds of the harnesses that need the provider's own writers, for
// scripts/make_fuzz_seeds.sh:
//   make_fuzz_seed envelope PAB ID CONTENT OUT  SsfEnvelope of the file CONTENT (as PKCS#7 data)
//                                               for the address-book certificate with SHA-1 id ID
//   make_fuzz_seed transport CERT OUT           the engine's key transport (EVP_PKEY_encrypt) of a
//                                               random 32-byte key for the PEM certificate's key
//   make_fuzz_seed ber BAG PRIVATE                 the engine's BER writers: a PBES2 private-key
//                                               bag (BAG) and a GOST PrivateKeyInfo whose key is
//                                               an INTEGER (PRIVATE)
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <initializer_list>
#include <vector>

#include "engines/gost/gost_ber.h"
#include "ssf/internal.h"
#include "ssf/ssf.h"

namespace {

int fail(const char *what) {
  std::fprintf(stderr, "make_fuzz_seed: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

std::string read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const char *path, const unsigned char *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The provider with a configuration of its own (trace off), in a folder removed at the end.
struct Provider {
  std::string dir;
  bool started = false;
  Provider() {
    char templ[] = "/tmp/vorn-fuzz-seed-XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    dir = templ;
    static const char kConfig[] = "[common]\nwrite_log = no\n";
    write_file((dir + "/vorn-ssf-server.cfg").c_str(), reinterpret_cast<const unsigned char *>(kConfig),
               sizeof kConfig - 1);
    setenv("DIR_LIBRARY", dir.c_str(), 1);
    started = init_lib() == 0;
  }
  ~Provider() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

int envelope(const char *pab, const char *id, const char *content_path, const char *out_path) {
  const std::string content = read_file(content_path);
  unsigned char *data = nullptr, *env = nullptr;
  int32_t dataL = 0, envL = 0;
  if (SsfEncode("PKCS7", 5, reinterpret_cast<const unsigned char *>(content.data()),
                static_cast<int32_t>(content.size()), &data, &dataL) != SSF_API_OK)
    return fail("SsfEncode failed");
  SigRcpSsfInformationList list = nullptr;
  SigRcpSsfInformation *record = nullptr;
  const std::string rid(id);
  if (SsfNEWSigRcpSsfInfo(rid.data(), static_cast<uint32_t>(rid.size()), nullptr, 0, "", 0, nullptr,
                          0, SSF_RES_INITIAL, &record) != 0 ||
      SsfINSSigRcpSsfInfo(record, &list) != 0)
    return fail("cannot make the recipient record");
  const std::string pab_text(pab);
  const int rc = SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13, data, dataL, pab_text.data(),
                             static_cast<int32_t>(pab_text.size()), "", 0, list, &env, &envL);
  SsfDELSsfOctetstring(&data, &dataL);
  SsfDELSigRcpSsfInfoList(&list);
  if (rc != SSF_API_OK) return fail("SsfEnvelope failed");
  const bool written = write_file(out_path, env, static_cast<size_t>(envL));
  SsfDELSsfOctetstring(&env, &envL);
  return written ? 0 : fail("cannot write the envelope");
}

int transport(const char *cert_path, const char *out_path) {
  BIO *bio = BIO_new_file(cert_path, "r");
  X509 *cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  EVP_PKEY *pub = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
  X509_free(cert);
  if (pub == nullptr) return fail("cannot read the certificate's key");
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pub, nullptr);
  unsigned char key[32];
  std::vector<unsigned char> out;
  size_t size = 0;
  bool ok = ctx != nullptr && RAND_bytes(key, sizeof key) == 1 && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &size, key, sizeof key) == 1;
  if (ok) {
    out.resize(size);
    ok = EVP_PKEY_encrypt(ctx, out.data(), &size, key, sizeof key) == 1;
    out.resize(size);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pub);
  if (!ok) return fail("EVP_PKEY_encrypt failed");
  return write_file(out_path, out.data(), out.size()) ? 0 : fail("cannot write the transport");
}

// Concatenation of already encoded parts.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using Writer = int (*)(int, uint8_t **, uint32_t *, const uint8_t *, uint32_t);
std::vector<uint8_t> wrap(Writer write, const std::vector<uint8_t> &content) {
  uint8_t *out = nullptr;
  uint32_t len = 0;
  if (write(0, &out, &len, content.data(), static_cast<uint32_t>(content.size())) != 1) return {};
  std::vector<uint8_t> bytes(out, out + len);
  free(out);
  return bytes;
}

int ber(const char *bag_path, const char *private_path) {
  const std::vector<uint8_t> alg = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
  const std::vector<uint8_t> curve = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
  const std::vector<uint8_t> digest = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
  const std::vector<uint8_t> prf = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x04, 0x02};
  const std::vector<uint8_t> null = {0x05, 0x00};
  const std::vector<uint8_t> cipher = {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x15};
  const std::vector<uint8_t> param_z = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
  const std::vector<uint8_t> iterations = {0x08, 0x00};
  std::vector<uint8_t> salt(16), iv(8), enc(64), key(32);
  if (RAND_bytes(salt.data(), 16) != 1 || RAND_bytes(iv.data(), 8) != 1 ||
      RAND_bytes(enc.data(), 64) != 1 || RAND_bytes(key.data(), 32) != 1)
    return fail("RAND_bytes failed");
  key[0] = 0x01;  // a positive INTEGER without a leading zero
  uint8_t *bag = nullptr;
  uint32_t bag_len = 0;
  if (ber_encode_PKCS8_PrivateKeyBag(0, &bag, &bag_len, salt.data(), 16, iterations.data(), 2,
                                     prf.data(), static_cast<uint32_t>(prf.size()), null.data(), 2,
                                     cipher.data(), static_cast<uint32_t>(cipher.size()), iv.data(), 8,
                                     param_z.data(), static_cast<uint32_t>(param_z.size()),
                                     enc.data(), 64) != 1)
    return fail("ber_encode_PKCS8_PrivateKeyBag failed");
  const bool bag_written = write_file(bag_path, bag, bag_len);
  free(bag);
  const std::vector<uint8_t> version = {0x02, 0x01, 0x00};
  const std::vector<uint8_t> info = wrap(
      ber_encode_SEQUENCE,
      cat({version, wrap(ber_encode_SEQUENCE, cat({alg, wrap(ber_encode_SEQUENCE, cat({curve, digest}))})),
           wrap(ber_encode_OCTET_STRING, wrap(ber_encode_INTEGER, key))}));
  if (!bag_written || info.empty() || !write_file(private_path, info.data(), info.size()))
    return fail("cannot write the BER seeds");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Provider provider;
  if (!provider.started) return fail("the provider did not start");
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "envelope" && argc == 6) return envelope(argv[2], argv[3], argv[4], argv[5]);
  if (what == "transport" && argc == 4) return transport(argv[2], argv[3]);
  if (what == "ber" && argc == 4) return ber(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: make_fuzz_seed envelope PAB ID CONTENT OUT | transport CERT OUT | ber BAG PRIVATE\n");
  return 2;
}
