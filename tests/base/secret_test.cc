// Secrets wipe the whole of what they hold when they go out of scope, and start zeroed when asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "base/secret.h"

namespace {

// A record with members of several sizes and the padding between them.
struct KeyRecord {
  uint64_t id;
  uint8_t key[13];
  uint32_t length;
};

template <typename T>
class SecretWipe : public ::testing::Test {};

// A byte array, a core number (32-bit digits), a wide buffer and a record with padding.
using Held = ::testing::Types<uint8_t[64], uint32_t[16], uint8_t[8192], KeyRecord>;
TYPED_TEST_SUITE(SecretWipe, Held);

// The storage outlives the secret built in it, so its bytes can be read after the secret is gone.
template <typename T>
struct Storage {
  alignas(vorn::Secret<T>) unsigned char bytes[sizeof(vorn::Secret<T>)];
  bool all(unsigned char value) const {
    for (unsigned char b : bytes)
      if (b != value) return false;
    return true;
  }
};

TYPED_TEST(SecretWipe, EveryByteIsClearedWhenTheScopeEnds) {
  Storage<TypeParam> storage;
  auto *secret = new (storage.bytes) vorn::Secret<TypeParam>;
  std::memset(&secret->v, 0xA5, sizeof secret->v);
  ASSERT_TRUE(storage.all(0xA5));
  secret->~Secret();
  EXPECT_TRUE(storage.all(0x00));
}

TYPED_TEST(SecretWipe, BracesStartItZeroedOverDirtyMemory) {
  Storage<TypeParam> storage;
  std::memset(storage.bytes, 0xA5, sizeof storage.bytes);
  auto *secret = new (storage.bytes) vorn::Secret<TypeParam>{};
  const auto *held = reinterpret_cast<const unsigned char *>(&secret->v);
  bool zero = true;
  for (size_t i = 0; i < sizeof secret->v; ++i) zero = zero && held[i] == 0;
  EXPECT_TRUE(zero);
  secret->~Secret();
}

TEST(SecretBuffer, HoldsTheLengthAskedForOrNothing) {
  vorn::Secret<uint8_t[]> empty(0);
  EXPECT_NE(empty.get(), nullptr);
  vorn::Secret<uint8_t[]> block(4096);
  ASSERT_NE(block.get(), nullptr);
  std::memset(block.get(), 0x5A, 4096);
  EXPECT_EQ(block.get()[4095], 0x5A);
  // A length whose size in bytes does not fit is refused, not wrapped round to a small buffer.
  vorn::Secret<uint64_t[]> too_long(SIZE_MAX / 4);
  EXPECT_EQ(too_long.get(), nullptr);
}

}  // namespace
