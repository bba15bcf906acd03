// nettle as the independent reference of GOST R 34.11-2012 in the core tests (link with nettle).
#ifndef VORN_TESTS_CORE_NETTLE_REFERENCE_H
#define VORN_TESTS_CORE_NETTLE_REFERENCE_H

#include <nettle/streebog.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::test {

// The hash of |msg| of |size| bytes (32 or 64), in the same little-endian output order as ours.
inline std::vector<uint8_t> NettleStreebog(size_t size, const std::vector<uint8_t> &msg) {
  streebog512_ctx c;
  std::vector<uint8_t> out(size);
  if (size == 32) {
    streebog256_init(&c);
    streebog256_update(&c, msg.size(), msg.data());
    streebog256_digest(&c, 32, out.data());
  } else {
    streebog512_init(&c);
    streebog512_update(&c, msg.size(), msg.data());
    streebog512_digest(&c, 64, out.data());
  }
  return out;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_CORE_NETTLE_REFERENCE_H
