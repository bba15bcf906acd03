// Test-only maker of protected profile passwords, independent of the provider: libgcrypt's
// GOST 28147-89 in CFB mode with CryptoPro key meshing and its GOST 28147-89 MAC, both under
// id-tc26-gost-28147-param-Z and the fixed password key. Prints Base64 of
// IV || ciphertext || MAC, the MAC taken over IV || password.
//
// usage: make_protected_password PASSWORD [IV-HEX|-] [tamper]
// "tamper" flips one bit of the MAC.
#include <gcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const unsigned char kKey[32] = {0x3f, 0x1c, 0x9a, 0x72, 0xe0, 0x5b, 0x48, 0xd6, 0xa1, 0xf7, 0xc3,
                                0xe9, 0x2b, 0x6d, 0x04, 0xf8, 0x85, 0x7e, 0xa3, 0xc1, 0xd9, 0xf2,
                                0x06, 0x4b, 0x7e, 0x18, 0xc5, 0xa9, 0x3d, 0x0f, 0x62, 0xbe};
char kParamZ[] = "1.2.643.7.1.2.5.1.1";

std::string Base64(const std::vector<unsigned char> &in) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  gcry_check_version(nullptr);
  const std::string password = argv[1];
  std::vector<unsigned char> iv(8);
  if (argc > 2 && std::strlen(argv[2]) == 16) {
    for (int i = 0; i < 8; ++i) std::sscanf(argv[2] + 2 * i, "%2hhx", &iv[i]);
  } else {
    gcry_randomize(iv.data(), iv.size(), GCRY_STRONG_RANDOM);
  }
  std::vector<unsigned char> out(iv);
  std::vector<unsigned char> cipher(password.size());
  if (!password.empty()) {
    gcry_cipher_hd_t h;
    if (gcry_cipher_open(&h, GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, 0) ||
        gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, kParamZ, 0) || gcry_cipher_setkey(h, kKey, 32) ||
        gcry_cipher_setiv(h, iv.data(), 8) ||
        gcry_cipher_encrypt(h, cipher.data(), cipher.size(), password.data(), password.size()))
      return 1;
    gcry_cipher_close(h);
  }
  out.insert(out.end(), cipher.begin(), cipher.end());
  gcry_mac_hd_t m;
  unsigned char mac[4];
  size_t mac_len = sizeof mac;
  if (gcry_mac_open(&m, GCRY_MAC_GOST28147_IMIT, 0, nullptr) ||
      gcry_mac_ctl(m, GCRYCTL_SET_SBOX, kParamZ, 0) || gcry_mac_setkey(m, kKey, 32) ||
      gcry_mac_write(m, iv.data(), 8) || gcry_mac_write(m, password.data(), password.size()) ||
      gcry_mac_read(m, mac, &mac_len) || mac_len != 4)
    return 1;
  gcry_mac_close(m);
  if (argc > 3 && std::strcmp(argv[3], "tamper") == 0) mac[3] ^= 0x10;
  out.insert(out.end(), mac, mac + 4);
  std::printf("%s\n", Base64(out).c_str());
  return 0;
}
