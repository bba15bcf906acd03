// Pieces of the GOST R 34.11-2012 implementation shared between its portable and vector
// compression functions, and visible to the tests that cross-check them.
#ifndef VORN_CORE_STREEBOG_INTERNAL_H
#define VORN_CORE_STREEBOG_INTERNAL_H

#include <stdint.h>

#include <array>

namespace vorn::streebog {

// The LPS step folded into eight tables: output word i of LPS(x) is the XOR over j of
// kLpsTable[j][byte i of input word j].
using LpsTable = std::array<std::array<uint64_t, 256>, 8>;
extern const LpsTable kLpsTable;

// The S-box pi.
extern const std::array<uint8_t, 256> kSbox;

// The linear map l split into 8x8 bit blocks in the form GF2P8AFFINEQB reads them: lane o of row
// d takes byte (o + d) mod 8 of a word to byte o of its image.
extern const std::array<std::array<uint64_t, 8>, 8> kLinearBlocks;

// The byte transposition tau followed by a rotation of the quadwords by d, as VPERMB indices:
// byte p of the result is byte kTransposeRotateIndex[d][p] of the input. Tau is its own inverse,
// so row 0 transposes either way.
extern const std::array<std::array<uint8_t, 64>, 8> kTransposeRotateIndex;

// The iteration constants C1 ... C12, each as eight little-endian words (least significant first).
extern const uint64_t kRoundConstants[12][8];

// The compression function h = g_N(h, m) = E(LPS(h XOR N), m) XOR h XOR m on 512-bit vectors of
// eight words. Every variant gives the same result; the vector ones need the CPU features that
// their Usable() reports.
using CompressFn = void (*)(uint64_t h[8], const uint64_t n[8], const uint64_t m[8]);
void CompressPortable(uint64_t h[8], const uint64_t n[8], const uint64_t m[8]);
void CompressGfni(uint64_t h[8], const uint64_t n[8], const uint64_t m[8]);
bool GfniUsable();

// The variant the hash uses on this CPU, chosen once.
CompressFn ActiveCompress();

}  // namespace vorn::streebog

#endif  // VORN_CORE_STREEBOG_INTERNAL_H
