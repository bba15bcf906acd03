// Prints the raw values of a GOST private key file (as certtool writes it) in the form of the test
// token's "key" lines: "<2001|256|512> <curve DER hex> <private hex> <public hex>".
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>

#include "engines/gost/gost_keys.h"
#include "toolkit/toolkit.h"

namespace {
void hex(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) std::printf("%02x", p[i]);
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  vey_add_all_algorithms_noconf();
  FILE *f = std::fopen(argv[1], "r");
  if (f == nullptr) return 1;
  EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  const MC_GOST2012_KEYPAIR *r = key ? mcc_get0_keypair(key) : nullptr;
  if (r == nullptr || !r->priv_key_present) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  uint8_t der[16];
  size_t der_len = gost_paramset_der(static_cast<int>(r->param_nid), der);
  int kind = static_cast<int>(r->pkey_nid) == gost_key_nid(GOST_OBJ_KEY_2001)       ? 2001
             : static_cast<int>(r->pkey_nid) == gost_key_nid(GOST_OBJ_KEY_2012_256) ? 256
                                                                                    : 512;
  std::printf("%d ", kind);
  hex(der, der_len);
  std::printf(" ");
  hex(r->priv_key, r->priv_key_len);
  std::printf(" ");
  hex(r->pub_key, r->pub_key_len);
  std::printf("\n");
  EVP_PKEY_free(key);
  return 0;
}
