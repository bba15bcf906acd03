// Padding procedure 2 of GOST R 34.13-2015 and the core's version number.
#include "core/gost3413_internal.h"

using namespace vorn::gost3413;

extern "C" {

// Writes 0x80 at buffer[length], then zeros up to the next multiple of block_len, and returns the
// padded length. At least one byte is always added. For example, length 30 and block_len 16 give
// (30/16+1)*16 = 32: 0x80 and then one zero. Length 32 gives 48, a whole extra block.
int32_t mcc_padd(uint8_t *buffer, uint32_t length, uint32_t block_len, uint32_t capacity) {
  if (buffer == nullptr) return kNull;
  if (block_len == 0) return kRange;
  // Computing in 64 bits keeps length near 2^32 from wrapping before the capacity check.
  const uint64_t padded = (static_cast<uint64_t>(length) / block_len + 1) * block_len;
  if (padded > capacity || padded > 0x7FFFFFFF) return kRange;
  buffer[length] = 0x80;
  std::memset(buffer + length + 1, 0, static_cast<size_t>(padded - length - 1));
  return static_cast<int32_t>(padded);
}

int32_t mcc_padd_back(uint8_t *buffer, uint32_t length, uint32_t block_len, uint32_t capacity) {
  if (buffer == nullptr) return kNull;
  // Unlike mcc_padd, an empty input is refused with kRange.
  if (length == 0) return kRange;
  return mcc_padd(buffer, length, block_len, capacity);
}

int32_t mcc_unpadd(const uint8_t *buffer, uint32_t length) {
  if (buffer == nullptr) return kNull;
  if (length == 0) return kRange;
  // Scans back over trailing zeros. The byte just before them must be 0x80, and its index is the
  // unpadded length. A buffer of only zeros returns kNoPadding.
  uint32_t i = length;
  while (i > 0 && buffer[i - 1] == 0) --i;
  if (i == 0 || buffer[i - 1] != 0x80 || i - 1 > 0x7FFFFFFF) return kNoPadding;
  return static_cast<int32_t>(i - 1);
}

int32_t mccVersion(void) { return 580; }

}  // extern "C"
