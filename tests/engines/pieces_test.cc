// The engine's one loop that hands a length of any size to the core in pieces of a bounded size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engines/gost/internal.h"

namespace {

using Pieces = std::vector<std::pair<size_t, uint32_t>>;

template <uint32_t kMax>
Pieces Cut(size_t len, bool *all) {
  Pieces seen;
  *all = gostengine::feed_in_pieces<kMax>(len, [&](size_t at, uint32_t piece) {
    seen.emplace_back(at, piece);
    return true;
  });
  return seen;
}

// Consecutive pieces of the largest size and a shorter last one, from offset 0 to the end; no
// call for an empty input; lengths beyond 32 bits are neither cut short nor wrapped.
TEST(FeedInPieces, CoversTheLengthInBoundedPieces) {
  const struct {
    size_t len;
    Pieces want;
  } small[] = {
      {0, {}},
      {1, {{0, 1}}},
      {15, {{0, 15}}},
      {16, {{0, 16}}},
      {17, {{0, 16}, {16, 1}}},
      {40, {{0, 16}, {16, 16}, {32, 8}}},
      {48, {{0, 16}, {16, 16}, {32, 16}}},
  };
  for (const auto &c : small) {
    bool all = false;
    EXPECT_EQ(Cut<16>(c.len, &all), c.want) << c.len;
    EXPECT_TRUE(all) << c.len;
  }
  bool all = false;
  const size_t huge = (size_t{1} << 32) + 5;
  const Pieces want = {{0, 0x80000000u}, {size_t{0x80000000u}, 0x80000000u}, {size_t{1} << 32, 5}};
  EXPECT_EQ(Cut<0x80000000u>(huge, &all), want);
  EXPECT_TRUE(all);
}

// The first refused piece ends the feeding, and the whole reports the failure.
TEST(FeedInPieces, StopsAtTheFirstRefusal) {
  for (int refuse : {0, 1, 2}) {
    int calls = 0;
    const bool all =
        gostengine::feed_in_pieces<8>(24, [&](size_t, uint32_t) { return calls++ != refuse; });
    EXPECT_FALSE(all) << refuse;
    EXPECT_EQ(calls, refuse + 1);
  }
}

}  // namespace
