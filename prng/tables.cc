// The generator's own expanded S-box tables, computed at compile time from the published rows,
// and their lookup by index and by name.
#include <stdio.h>
#include <string.h>

#include "prng/mprng.h"

namespace {

// Rows K1 ... K8 of an S-box as RFC 4357 and RFC 7836 print them: K1 substitutes the least
// significant nibble of the round input; each row lists K(0) ... K(15) as hexadecimal digits.
struct Rows {
  const char *k[8];
};

constexpr Rows kTest = {{"42f59108e3bcd7a6", "c9fe813a274d60b5", "d8ec739a15246f0b",
                         "e9b25f710dc6a438", "3e59680dab7c21f4", "8f6b19c5d37a0e24",
                         "9bc0367548ef1a2d", "c652b09d3e7af418"}};
constexpr Rows kCryptoProA = {{"96328b17a4efc0d5", "37e98af0526cb4d1", "e462b3d8cf5a0719",
                               "e7acd13902b4f856", "b5198df0e423c7a6", "3adc120b75948fe6",
                               "1d297a608c45f3be", "baf50ce8623917d4"}};
constexpr Rows kCryptoProB = {{"84b135092eacd67f", "012a4d5c973fb86e", "ec0a92db758f3614",
                               "750db6123acf4e98", "27cf95ab140d68e3", "83264debc17fa095",
                               "52ab91c374d06f8e", "04be8371a296fd5c"}};
constexpr Rows kCryptoProC = {{"1bc29d0f458ea763", "017db4528efc9a63", "825049fa37cd6e1b",
                               "36015da8b297efc4", "8db0451293ce6fa7", "c9b18e247365a0fd",
                               "a968de20f35b41c7", "7405a2fec61bd938"}};
constexpr Rows kCryptoProD = {{"fc2a645079ed1b83", "b634cfe27d805a91", "1cb0fe65ad489372",
                               "15eca70d62b493f8", "0c89d2ab73654ef1", "80f325eb1a47c9d6",
                               "306f1e92d8c4ba57", "1a68fb04c3597d2e"}};
constexpr Rows kTc26Z = {{"c462a5b9e8d703f1", "68239a5c1e47bd0f", "b3582fade174c960",
                          "c821d4f670a53e9b", "7f5a816d093eb42c", "5df692cab78143e0",
                          "8e25691cf4b0da37", "17ed05834fa69cb2"}};

// Reads character x of a row as a hex digit, so 'c' - 'a' + 10 gives 12; only the digits and
// lower-case a to f give values 0 to 15.
constexpr uint32_t Nibble(const Rows &r, int row, unsigned x) {
  char c = r.k[row][x];
  return c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'a' + 10);
}

// OR-ing 1 << value over the 16 entries of a row reaches 0xFFFF only when each value 0..15 appears
// once, so a repeated or bad digit fails the static_assert below at compile time.
constexpr bool IsPermutation(const Rows &r) {
  for (int row = 0; row < 8; ++row) {
    unsigned seen = 0;
    for (unsigned x = 0; x < 16; ++x) seen |= 1u << Nibble(r, row, x);
    if (seen != 0xFFFF) return false;
  }
  return true;
}
static_assert(IsPermutation(kTest) && IsPermutation(kCryptoProA) && IsPermutation(kCryptoProB) &&
              IsPermutation(kCryptoProC) && IsPermutation(kCryptoProD) && IsPermutation(kTc26Z));

// n must lie in 1..31, since 32 - n = 32 would shift past the width; Expand passes only 11.
constexpr uint32_t Rol32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Tk[b] = ROL32((K(2k+1)[b & 15] | K(2k+2)[b >> 4] << 4) << 8k, 11); word 1024 is the ready flag.
constexpr TZ_TABLE Expand(const Rows &r) {
  // Zero-initialised so constant evaluation reads no indeterminate word.
  TZ_TABLE t{};
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      // For k = 1 and b = 0x2A, nibble 0xA indexes row 2 and nibble 2 indexes row 3; the joined
      // byte moves to bits 8-15 and is rotated by 11, so one lookup per input byte gives its share
      // of the round output already rotated.
      uint32_t v = Nibble(r, 2 * k, b & 15) | Nibble(r, 2 * k + 1, b >> 4) << 4;
      t.w[256 * k + b] = Rol32(v << (8 * k), 11);
    }
  t.w[TZ_TABLE_READY] = 1;
  return t;
}
// 1025 words of 4 bytes with no padding, the layout every user of TZ_TABLE indexes.
static_assert(sizeof(TZ_TABLE) == 4100);

}  // namespace

extern "C" {

// The order here is the index of MPRNG_TZ_by_id and the position in kNames of MPRNG_TZ_by_name.
alignas(64) const TZ_TABLE MPRNG_TZ_28147_89[6] = {Expand(kTest),       Expand(kCryptoProA),
                                                   Expand(kCryptoProB), Expand(kCryptoProC),
                                                   Expand(kCryptoProD), Expand(kTc26Z)};

VORN_EXPORT const TZ_TABLE *MPRNG_TZ_by_id(uint32_t index) {
  // Only the low byte counts: 0x105 selects table 5, while 6 to 255 are refused.
  uint8_t i = static_cast<uint8_t>(index);
  if (i > 5) {
    fputs("MPRNG_TZ_by_id: index out of range\n", stderr);
    return nullptr;
  }
  return &MPRNG_TZ_28147_89[i];
}

VORN_EXPORT const TZ_TABLE *MPRNG_TZ_by_name(const char *name) {
  // Entry i names table i.
  static const char *const kNames[6] = {"tz_test", "tz_a", "tz_b", "tz_c", "tz_d", "tz_z"};
  if (name == nullptr) {
    fputs("MPRNG_TZ_by_name: NULL name\n", stderr);
    return nullptr;
  }
  for (uint32_t i = 0; i < 6; ++i)
    if (strcmp(name, kNames[i]) == 0) return MPRNG_TZ_by_id(i);
  fprintf(stderr, "MPRNG_TZ_by_name: unsupported name %s\n", name);
  return nullptr;
}

}  // extern "C"
