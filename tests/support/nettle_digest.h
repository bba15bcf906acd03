// GOST digests computed by nettle, a peer independent of the provider, for the tests that check
// the digests the provider writes (the test links nettle).
#ifndef VORN_TESTS_SUPPORT_NETTLE_DIGEST_H
#define VORN_TESTS_SUPPORT_NETTLE_DIGEST_H

#include <nettle/gosthash94.h>
#include <nettle/streebog.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_test {

enum class NettleGost { kHash94, kStreebog256, kStreebog512 };

// The digest of `data` as the bytes the hash writes: GOST R 34.11-94 with the CryptoPro
// parameters, or GOST R 34.11-2012 of 256 or 512 bits.
inline std::string nettle_digest(NettleGost hash, std::string_view data) {
  const auto *p = reinterpret_cast<const uint8_t *>(data.data());
  unsigned char out[STREEBOG512_DIGEST_SIZE];
  size_t size;
  if (hash == NettleGost::kHash94) {
    gosthash94cp_ctx ctx;
    gosthash94cp_init(&ctx);
    gosthash94cp_update(&ctx, data.size(), p);
    size = GOSTHASH94CP_DIGEST_SIZE;
    gosthash94cp_digest(&ctx, size, out);
  } else if (hash == NettleGost::kStreebog256) {
    streebog256_ctx ctx;
    streebog256_init(&ctx);
    streebog256_update(&ctx, data.size(), p);
    size = STREEBOG256_DIGEST_SIZE;
    streebog256_digest(&ctx, size, out);
  } else {
    streebog512_ctx ctx;
    streebog512_init(&ctx);
    streebog512_update(&ctx, data.size(), p);
    size = STREEBOG512_DIGEST_SIZE;
    streebog512_digest(&ctx, size, out);
  }
  return std::string(reinterpret_cast<const char *>(out), size);
}

// Bytes as upper-case hexadecimal digits, two a byte.
inline std::string hex_upper(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_NETTLE_DIGEST_H
