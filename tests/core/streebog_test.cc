// GOST R 34.11-2012: published examples and peer vectors from tests/vectors/streebog.txt, streaming
// splits and counter carries against nettle, and the argument errors of every function.
#include "core/streebog.h"
#include "core/cpu_features.h"
#include "core/streebog_internal.h"

#include <gtest/gtest.h>
#include <nettle/streebog.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/diag_capture.h"
#include "tests/core/nettle_reference.h"
#include "tests/core/vector_file.h"

namespace {

using diag_capture::Diagnostics;
using vectors::Bytes;

// The layout has no padding. It is a 4-byte size, the 64-byte buffer and a 4-byte count, then h, N
// and Sigma as eight 64-bit words each, so 72 + 3*64 = 264. This lets the tests below copy the
// context as raw bytes and set its fields directly.
static_assert(offsetof(GOSTR3411_2012_CTX, digest_size) == 0);
static_assert(offsetof(GOSTR3411_2012_CTX, buffer) == 4);
static_assert(offsetof(GOSTR3411_2012_CTX, buffer_len) == 68);
static_assert(offsetof(GOSTR3411_2012_CTX, h) == 72);
static_assert(offsetof(GOSTR3411_2012_CTX, N) == 136);
static_assert(offsetof(GOSTR3411_2012_CTX, Sigma) == 200);
static_assert(sizeof(GOSTR3411_2012_CTX) == 264);

using vectors::FromHex;
using vectors::ToHex;
using vorn::test::NettleStreebog;  // one-shot reference, in the same little-endian output order

// Converts between the RFC's written notation and stream or output order, which are byte reversals
// of each other.
Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// Hashes msg with the generic one-shot function and expects status 0.
Bytes OneShot(uint32_t size, const Bytes &msg) {
  Bytes out(size);
  EXPECT_EQ(
      GOSTR3411_2012_Transform(size, msg.data(), static_cast<uint32_t>(msg.size()), out.data()), 0);
  return out;
}

// Hashes |msg| fed in pieces of the given sizes (the last piece takes what is left).
Bytes Pieces(uint32_t size, const Bytes &msg, const std::vector<size_t> &pieces) {
  GOSTR3411_2012_CTX ctx;
  EXPECT_EQ(GOSTR3411_2012_Init(&ctx, size), 0);
  size_t off = 0;
  for (size_t p : pieces) {
    // A piece that runs past the end shrinks to what is left, possibly zero bytes, so each update
    // still gets a valid range.
    p = std::min(p, msg.size() - off);
    EXPECT_EQ(GOSTR3411_2012_Update(&ctx, msg.data() + off, static_cast<uint32_t>(p)), 0);
    off += p;
  }
  // Whatever the listed pieces did not cover goes in one last update.
  EXPECT_EQ(GOSTR3411_2012_Update(&ctx, msg.data() + off, static_cast<uint32_t>(msg.size() - off)),
            0);
  // Update compresses every complete block at once, so at most 63 bytes stay buffered before
  // Final.
  EXPECT_LT(ctx.buffer_len, 64u);
  Bytes out(size);
  EXPECT_EQ(GOSTR3411_2012_Final(&ctx, out.data()), 0);
  return out;
}

// Produces deterministic pseudorandom bytes, so the same seed always gives the same message.
Bytes Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

struct Vector {
  // line is the file line where the record starts, used in traces.
  int line = 0;
  // size is in bytes, 32 or 64, converted from the bit count in the file.
  uint32_t size = 0;
  Bytes msg;         // stream order
  Bytes digest;      // little-endian output order
  bool rfc = false;  // given in the notation of RFC 6986
  Bytes rfc_msg, rfc_digest;
};

// Records are key = value lines separated by blank lines. Lines that start with # are skipped.
std::vector<Vector> LoadVectors() {
  std::ifstream in(VORN_SOURCE_DIR "/tests/vectors/streebog.txt");
  EXPECT_TRUE(in.good()) << "cannot open tests/vectors/streebog.txt";
  std::vector<Vector> out;
  Vector cur;
  bool open = false;
  size_t repeat = 1;
  // Finishes the open record. RFC records are reversed into stream and output order, and other
  // records have their message repeated Repeat times. Then the state is reset for the next record.
  auto close = [&] {
    if (!open) return;
    if (cur.rfc) {
      cur.msg = Reversed(cur.rfc_msg);
      cur.digest = Reversed(cur.rfc_digest);
    } else {
      Bytes chunk = cur.msg;
      cur.msg.clear();
      for (size_t i = 0; i < repeat; ++i) cur.msg.insert(cur.msg.end(), chunk.begin(), chunk.end());
    }
    out.push_back(cur);
    cur = Vector{};
    open = false;
    repeat = 1;
  };
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line[0] == '#') continue;
    // A line made only of spaces, tabs or carriage returns ends the record.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      close();
      continue;
    }
    const auto eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << "line " << n;
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), val = line.substr(eq + 1);
    // Spaces are trimmed after the key and before the value. The min keeps erase in range when the
    // value is all spaces, which clears it.
    key.erase(key.find_last_not_of(' ') + 1);
    val.erase(0, std::min(val.find_first_not_of(' '), val.size()));
    // The first key of a record fixes its line number.
    if (!open) cur.line = n;
    open = true;
    // Size is given in bits, so 256 becomes 32 bytes.
    if (key == "Size")
      cur.size = static_cast<uint32_t>(std::stoul(val)) / 8;
    else if (key == "Msg")
      cur.msg = FromHex(val);
    else if (key == "Repeat")
      repeat = std::stoul(val);
    else if (key == "Digest")
      cur.digest = FromHex(val);
    else if (key == "MsgRfc")
      cur.rfc = true, cur.rfc_msg = FromHex(val);
    else if (key == "DigestRfc")
      cur.rfc = true, cur.rfc_digest = FromHex(val);
    else
      ADD_FAILURE() << "unknown key " << key << " at line " << n;
  }
  // The last record needs no blank line after it.
  close();
  return out;
}

TEST(Streebog, VectorFile) {
  const auto vectors = LoadVectors();
  // The file must hold at least 60 records, so a truncated or unreadable file fails here.
  ASSERT_GE(vectors.size(), 60u);
  int rfc = 0;
  for (const auto &v : vectors) {
    SCOPED_TRACE("record at line " + std::to_string(v.line));
    // Only the two standard sizes are accepted, and the stored digest must be exactly that long.
    ASSERT_TRUE(v.size == 32 || v.size == 64);
    ASSERT_EQ(v.digest.size(), v.size);
    const uint32_t len = static_cast<uint32_t>(v.msg.size());
    rfc += v.rfc;

    // The generic one-shot function must give the stored digest.
    EXPECT_EQ(ToHex(OneShot(v.size, v.msg)), ToHex(v.digest));

    // The size-fixed one-shot and the size-checked streaming functions.
    Bytes out(v.size);
    GOSTR3411_2012_CTX ctx;
    // Each size-fixed family, one-shot and streaming, must agree with the stored digest.
    if (v.size == 32) {
      ASSERT_EQ(GOSTR3411_2012_256_Transform(v.msg.data(), len, out.data()), 0);
      EXPECT_EQ(ToHex(out), ToHex(v.digest));
      ASSERT_EQ(GOSTR3411_2012_256_Init(&ctx), 0);
      ASSERT_EQ(GOSTR3411_2012_256_Update(&ctx, v.msg.data(), len), 0);
      ASSERT_EQ(GOSTR3411_2012_256_Final(&ctx, out.data()), 0);
    } else {
      ASSERT_EQ(GOSTR3411_2012_512_Transform(v.msg.data(), len, out.data()), 0);
      EXPECT_EQ(ToHex(out), ToHex(v.digest));
      ASSERT_EQ(GOSTR3411_2012_512_Init(&ctx), 0);
      ASSERT_EQ(GOSTR3411_2012_512_Update(&ctx, v.msg.data(), len), 0);
      ASSERT_EQ(GOSTR3411_2012_512_Final(&ctx, out.data()), 0);
    }
    EXPECT_EQ(ToHex(out), ToHex(v.digest));

    // Streaming in uneven pieces gives the same value.
    EXPECT_EQ(ToHex(Pieces(v.size, v.msg, {1, 63, 64, 65, 4096, 127})), ToHex(v.digest));
    if (v.rfc) {
      // Reversing the output gives the digest as the RFC writes it.
      EXPECT_EQ(ToHex(Reversed(out)), ToHex(v.rfc_digest));
    }
  }
  EXPECT_EQ(rfc, 4) << "both examples of the standard for both sizes";
}

// The first example in stream order is ASCII text; the output byte order is the reverse of the
// RFC's notation.
TEST(Streebog, ByteOrderOfTheFirstExample) {
  // The text repeats the ten digits up to 63 bytes, so it ends in "012". That is one byte short of
  // a block, so Final pads inside the first block.
  std::string text;
  while (text.size() < 63) text += "0123456789";
  text.resize(63);
  EXPECT_EQ(text.substr(60), "012");
  uint8_t out[64];
  ASSERT_EQ(GOSTR3411_2012_512_Transform(reinterpret_cast<const uint8_t *>(text.data()), 63, out),
            0);
  // The expected values are in output order, the reverse of the RFC's notation.
  EXPECT_EQ(ToHex(out, 64),
            "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa"
            "00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48");
  ASSERT_EQ(GOSTR3411_2012_256_Transform(reinterpret_cast<const uint8_t *>(text.data()), 63, out),
            0);
  EXPECT_EQ(ToHex(out, 32), "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500");
}

TEST(Streebog, InitStateAndBlockProcessing) {
  GOSTR3411_2012_CTX ctx;
  // Filling with 0xa5 first means every checked field must have been written by Init.
  std::memset(&ctx, 0xa5, sizeof(ctx));
  ASSERT_EQ(GOSTR3411_2012_Init(&ctx, 32), 0);
  EXPECT_EQ(ctx.digest_size, 32u);
  // For 32-byte digests every byte of h starts as 0x01. For 64-byte digests h starts at zero, as
  // checked below.
  for (uint64_t w : ctx.h) EXPECT_EQ(w, 0x0101010101010101u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx.N[i] | ctx.Sigma[i], 0u);
  EXPECT_EQ(ctx.buffer_len, 0u);

  std::memset(&ctx, 0xa5, sizeof(ctx));
  ASSERT_EQ(GOSTR3411_2012_Init(&ctx, 64), 0);
  EXPECT_EQ(ctx.digest_size, 64u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx.h[i] | ctx.N[i] | ctx.Sigma[i], 0u);

  // A complete block is compressed in Update, never kept for Final.
  const Bytes block = Pattern(64, 1);
  // N counts bits, so one full block adds 512. Sigma starts at zero, so after one block it equals
  // the block itself.
  ASSERT_EQ(GOSTR3411_2012_Update(&ctx, block.data(), 64), 0);
  EXPECT_EQ(ctx.buffer_len, 0u);
  EXPECT_EQ(ctx.N[0], 512u);
  for (int i = 0; i < 8; ++i) {
    uint64_t w;
    std::memcpy(&w, block.data() + 8 * i, 8);
    EXPECT_EQ(ctx.Sigma[i], w) << "Sigma holds the block as little-endian words";
  }
  // 63 bytes cannot complete a block, so they stay buffered and N does not move.
  ASSERT_EQ(GOSTR3411_2012_Update(&ctx, block.data(), 63), 0);
  EXPECT_EQ(ctx.buffer_len, 63u);
  EXPECT_EQ(ctx.N[0], 512u);
}

TEST(Streebog, EmptyMessage) {
  for (uint32_t size : {32u, 64u}) {
    // The empty message is hashed three ways: Init then Final, an empty update with a null
    // pointer, and the one-shot with a null pointer and length 0.
    const Bytes expect = NettleStreebog(size, {});
    Bytes a(size), b(size), c(size);
    GOSTR3411_2012_CTX ctx;
    ASSERT_EQ(GOSTR3411_2012_Init(&ctx, size), 0);
    ASSERT_EQ(GOSTR3411_2012_Final(&ctx, a.data()), 0);
    ASSERT_EQ(GOSTR3411_2012_Init(&ctx, size), 0);
    ASSERT_EQ(GOSTR3411_2012_Update(&ctx, nullptr, 0), 0);
    ASSERT_EQ(GOSTR3411_2012_Final(&ctx, b.data()), 0);
    ASSERT_EQ(GOSTR3411_2012_Transform(size, nullptr, 0, c.data()), 0);
    EXPECT_EQ(a, expect);
    EXPECT_EQ(b, expect);
    EXPECT_EQ(c, expect);
    // The padded block is 0x01 followed by 63 zeros.
    EXPECT_EQ(ctx.buffer[0], 1);
    EXPECT_TRUE(std::all_of(ctx.buffer + 1, ctx.buffer + 64, [](uint8_t x) { return x == 0; }));
  }
}

// Two and three updates split at every offset of a message of several blocks.
TEST(Streebog, SplitAtEveryOffset) {
  // 200 bytes are three full blocks and 8 more, so the splits fall before, on and after every
  // block boundary.
  const Bytes msg = Pattern(200, 2);
  for (uint32_t size : {32u, 64u}) {
    // nettle's result on the whole message is the reference for every split.
    const Bytes expect = NettleStreebog(size, msg);
    for (size_t k = 0; k <= msg.size(); ++k) {
      ASSERT_EQ(Pieces(size, msg, {k}), expect) << "split at " << k;
      // The second split adds a 65-byte piece, which crosses a block boundary whenever enough
      // bytes remain.
      ASSERT_EQ(Pieces(size, msg, {k, 65}), expect) << "split at " << k << " and " << k + 65;
    }
  }
}

TEST(Streebog, RandomSplitsAgainstNettle) {
  // A fixed seed makes every failure reproducible, and the iteration and length are printed with
  // it.
  std::mt19937 rng(20120101);
  for (int iter = 0; iter < 300; ++iter) {
    const uint32_t size = (iter & 1) ? 64 : 32;
    // Message lengths run from 0 to 2999, and the digest size alternates by iteration.
    const Bytes msg = Pattern(rng() % 3000, static_cast<uint32_t>(rng()));
    std::vector<size_t> pieces;
    for (size_t total = 0; total < msg.size();) {
      // Most pieces are under 70 bytes and one in four is up to 299. Zero-length pieces occur too.
      const size_t p = (rng() % 4 == 0) ? rng() % 300 : rng() % 70;
      pieces.push_back(p);
      total += p;
    }
    ASSERT_EQ(ToHex(Pieces(size, msg, pieces)), ToHex(NettleStreebog(size, msg)))
        << "iteration " << iter << " length " << msg.size();
  }
}

// A context copied as plain memory mid-stream finishes to the same value as the original.
TEST(Streebog, ContextIsAFlatRecord) {
  const Bytes msg = Pattern(300, 3);
  GOSTR3411_2012_CTX a, b;
  ASSERT_EQ(GOSTR3411_2012_512_Init(&a), 0);
  ASSERT_EQ(GOSTR3411_2012_512_Update(&a, msg.data(), 150), 0);
  // After 150 bytes, two blocks plus 22 buffered bytes, the whole context is copied byte for byte.
  // Both copies then take the same last 150 bytes.
  std::memcpy(&b, &a, sizeof(a));
  ASSERT_EQ(GOSTR3411_2012_512_Update(&a, msg.data() + 150, 150), 0);
  ASSERT_EQ(GOSTR3411_2012_512_Update(&b, msg.data() + 150, 150), 0);
  uint8_t da[64], db[64];
  ASSERT_EQ(GOSTR3411_2012_512_Final(&a, da), 0);
  ASSERT_EQ(GOSTR3411_2012_512_Final(&b, db), 0);
  EXPECT_EQ(ToHex(da, 64), ToHex(db, 64));
  // The result also matches nettle on the whole message.
  EXPECT_EQ(ToHex(da, 64), ToHex(NettleStreebog(64, msg)));
}

// The 512-bit counter N and the sum Sigma carry across words and wrap modulo 2^512. A real
// message cannot reach 2^64 bits, so both hashes start from the same injected state (nettle keeps
// the same three vectors in its public context) and must agree after further blocks.
TEST(Streebog, CounterAndSumCarries) {
  constexpr uint64_t kOnes = ~uint64_t{0};
  struct Case {
    const char *name;
    uint64_t n[8], sigma[8];
  };
  const Case cases[] = {
      {"N carries into word 1", {kOnes - 511, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"N carries through all words and wraps",
       {kOnes - 511, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes},
       {}},
      {"N partial carry", {kOnes - 100, kOnes, 7, 0, 0, 0, 0, 1}, {}},
      {"Sigma all ones wraps", {}, {kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes}},
      {"both near the top",
       {kOnes - 1000, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes},
       {kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes, kOnes - 1}},
  };
  const Bytes h0 = Pattern(64, 4);
  for (const auto &c : cases) {
    // Lengths 0 and 10 leave all the work to Final. The other lengths compress blocks in Update
    // first and then a final partial or empty block.
    for (size_t len : {0u, 10u, 64u, 64u * 3 + 10, 64u * 40 + 63}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(len) + " bytes");
      // Block-aligned lengths use all-0xff bytes, which add the largest words into Sigma. Other
      // lengths use a pattern, so the final partial block is padded.
      const Bytes msg = len % 64 == 0 ? Bytes(len, 0xff) : Pattern(len, 5);
      for (uint32_t size : {32u, 64u}) {
        GOSTR3411_2012_CTX ours;
        ASSERT_EQ(GOSTR3411_2012_Init(&ours, size), 0);
        streebog512_ctx peer;
        if (size == 32)
          streebog256_init(&peer);
        else
          streebog512_init(&peer);
        // Both hashes get the same h, N and Sigma after their own Init, which has already fixed
        // the digest size.
        std::memcpy(ours.h, h0.data(), 64);
        std::memcpy(peer.state, h0.data(), 64);
        std::memcpy(ours.N, c.n, 64);
        std::memcpy(peer.count, c.n, 64);
        std::memcpy(ours.Sigma, c.sigma, 64);
        std::memcpy(peer.sigma, c.sigma, 64);

        ASSERT_EQ(GOSTR3411_2012_Update(&ours, msg.data(), static_cast<uint32_t>(len)), 0);
        // nettle's update takes the length before the data pointer.
        streebog512_update(&peer, len, msg.data());
        Bytes a(size), b(size);
        ASSERT_EQ(GOSTR3411_2012_Final(&ours, a.data()), 0);
        if (size == 32)
          streebog256_digest(&peer, 32, b.data());
        else
          streebog512_digest(&peer, 64, b.data());
        EXPECT_EQ(ToHex(a), ToHex(b)) << "digest size " << size;
      }
    }
  }

  // One full block from 2^512 - 512 bits brings N back to zero.
  GOSTR3411_2012_CTX ctx;
  ASSERT_EQ(GOSTR3411_2012_Init(&ctx, 64), 0);
  // This sets N to 2^512 - 512 bits.
  ctx.N[0] = kOnes - 511;
  for (int i = 1; i < 8; ++i) ctx.N[i] = kOnes;
  const Bytes block(64, 0xff);
  // Adding 512 gives 2^512, which wraps to zero in every word. Sigma, which was zero after Init,
  // becomes the block, all ones.
  ASSERT_EQ(GOSTR3411_2012_Update(&ctx, block.data(), 64), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ctx.N[i], 0u) << "word " << i;
  // Sigma = 2^512 - 1; a second block of ones gives 2^513 - 2 mod 2^512 = 2^512 - 2.
  ASSERT_EQ(GOSTR3411_2012_Update(&ctx, block.data(), 64), 0);
  EXPECT_EQ(ctx.Sigma[0], kOnes - 1);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(ctx.Sigma[i], kOnes) << "word " << i;
}

// Every argument error returns its code and leaves the context as it was.
TEST(Streebog, ArgumentErrors) {
  uint8_t data[100] = {1, 2, 3};
  uint8_t out[64];
  GOSTR3411_2012_CTX c256, c512;
  ASSERT_EQ(GOSTR3411_2012_256_Init(&c256), 0);
  ASSERT_EQ(GOSTR3411_2012_512_Init(&c512), 0);
  // Data is buffered first so the snapshots hold nontrivial state: 10 bytes in c256, and a full
  // block plus 6 bytes in c512.
  ASSERT_EQ(GOSTR3411_2012_Update(&c256, data, 10), 0);
  ASSERT_EQ(GOSTR3411_2012_Update(&c512, data, 70), 0);
  GOSTR3411_2012_CTX s256 = c256, s512 = c512;

  struct Case {
    const char *call;
    int32_t got, want;
  };
  // Every call runs while the array is built, in order, on the same two contexts.
  const Case cases[] = {
      {"Init null ctx", GOSTR3411_2012_Init(nullptr, 32), -1},
      {"Init size 48", GOSTR3411_2012_Init(&c256, 48), -1},
      {"Init size 0", GOSTR3411_2012_Init(&c256, 0), -1},
      {"Init size 256", GOSTR3411_2012_Init(&c512, 256), -1},
      {"256_Init null", GOSTR3411_2012_256_Init(nullptr), -1},
      {"512_Init null", GOSTR3411_2012_512_Init(nullptr), -1},
      {"Update null ctx", GOSTR3411_2012_Update(nullptr, data, 1), -1},
      {"Update null data", GOSTR3411_2012_Update(&c256, nullptr, 1), -1},
      {"256_Update null ctx", GOSTR3411_2012_256_Update(nullptr, data, 1), -1},
      {"512_Update null ctx", GOSTR3411_2012_512_Update(nullptr, data, 1), -1},
      {"256_Update on 512", GOSTR3411_2012_256_Update(&c512, data, 1), -2},
      {"512_Update on 256", GOSTR3411_2012_512_Update(&c256, data, 1), -2},
      {"256_Update on 512, null data", GOSTR3411_2012_256_Update(&c512, nullptr, 1), -2},
      {"256_Update null data", GOSTR3411_2012_256_Update(&c256, nullptr, 1), -1},
      {"Final null ctx", GOSTR3411_2012_Final(nullptr, out), -1},
      {"Final null digest", GOSTR3411_2012_Final(&c256, nullptr), -1},
      {"256_Final null ctx", GOSTR3411_2012_256_Final(nullptr, out), -1},
      {"512_Final null ctx", GOSTR3411_2012_512_Final(nullptr, out), -1},
      {"256_Final on 512", GOSTR3411_2012_256_Final(&c512, out), -2},
      {"512_Final on 256", GOSTR3411_2012_512_Final(&c256, out), -2},
      {"512_Final null digest", GOSTR3411_2012_512_Final(&c512, nullptr), -1},
      {"Transform size 48", GOSTR3411_2012_Transform(48, data, 1, out), -1},
      {"Transform size 0, null data", GOSTR3411_2012_Transform(0, nullptr, 1, out), -1},
      {"Transform null data", GOSTR3411_2012_Transform(32, nullptr, 1, out), -1},
      {"Transform null digest", GOSTR3411_2012_Transform(64, data, 1, nullptr), -1},
      {"256_Transform null data", GOSTR3411_2012_256_Transform(nullptr, 5, out), -1},
      {"512_Transform null digest", GOSTR3411_2012_512_Transform(data, 5, nullptr), -1},
      {"Update length 0, null data", GOSTR3411_2012_Update(&c256, nullptr, 0), 0},
      {"256_Update length 0, null data", GOSTR3411_2012_256_Update(&c256, nullptr, 0), 0},
  };
  // A size mismatch reports -2 ahead of a null data pointer. A null data pointer with length 0 is
  // accepted and returns 0.
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.call;
  // The snapshots show that no call in the table changed either context, including the zero-length
  // updates that succeed.
  EXPECT_EQ(std::memcmp(&c256, &s256, sizeof(c256)), 0);
  EXPECT_EQ(std::memcmp(&c512, &s512, sizeof(c512)), 0);

  // The generic functions accept either size.
  ASSERT_EQ(GOSTR3411_2012_Update(&c256, data + 10, 90), 0);
  ASSERT_EQ(GOSTR3411_2012_Final(&c256, out), 0);
  EXPECT_EQ(ToHex(out, 32), ToHex(NettleStreebog(32, Bytes(data, data + 100))));
}

// A context whose buffer count was never set up is refused instead of overrunning the buffer.
TEST(Streebog, CorruptedContextIsRefused) {
  uint8_t data[64] = {}, out[64];
  GOSTR3411_2012_CTX ctx;
  ASSERT_EQ(GOSTR3411_2012_512_Init(&ctx), 0);
  // A count of 64 is out of range, since a full block is never kept buffered.
  ctx.buffer_len = 64;
  const GOSTR3411_2012_CTX saved = ctx;
  EXPECT_EQ(GOSTR3411_2012_Update(&ctx, data, 1), -1);
  EXPECT_EQ(GOSTR3411_2012_Final(&ctx, out), -1);
  // The refused calls leave the context exactly as it was, byte for byte.
  EXPECT_EQ(std::memcmp(&ctx, &saved, sizeof(ctx)), 0);
  ASSERT_EQ(GOSTR3411_2012_512_Init(&ctx), 0);
  // A digest size other than 32 or 64 is refused by Final as well.
  ctx.digest_size = 1000;
  EXPECT_EQ(GOSTR3411_2012_Final(&ctx, out), -1);
}

// A finished context refuses Update (even of nothing) and a second Final until Init, for both
// sizes, rather than hashing on from the finished state.
TEST(Streebog, FinishedContextRefused) {
  const Bytes msg = Pattern(70, 5);
  for (uint32_t size : {32u, 64u}) {
    GOSTR3411_2012_CTX ctx;
    uint8_t out[64], again[64];
    ASSERT_EQ(GOSTR3411_2012_Init(&ctx, size), 0);
    ASSERT_EQ(GOSTR3411_2012_Update(&ctx, msg.data(), 70), 0);
    ASSERT_EQ(GOSTR3411_2012_Final(&ctx, out), 0);
    // After Final both updates fail, even the empty one, and so does a second Final. Only Init
    // makes the context usable again.
    EXPECT_EQ(GOSTR3411_2012_Update(&ctx, msg.data(), 1), -1);
    EXPECT_EQ(GOSTR3411_2012_Update(&ctx, nullptr, 0), -1);
    EXPECT_EQ(GOSTR3411_2012_Final(&ctx, again), -1);
    ASSERT_EQ(GOSTR3411_2012_Init(&ctx, size), 0);
    ASSERT_EQ(GOSTR3411_2012_Update(&ctx, msg.data(), 70), 0);
    ASSERT_EQ(GOSTR3411_2012_Final(&ctx, again), 0);
    // The digest after the fresh Init matches the first one.
    EXPECT_EQ(ToHex(out, size), ToHex(again, size));
  }
}

// Each failure writes one line "<file>:<line> <function>. <text>" to the diagnostic stream when
// it is set, and nothing when it is not.
TEST(Streebog, DiagnosticLines) {
  uint8_t data[8] = {}, out[64];
  GOSTR3411_2012_CTX c512;
  ASSERT_EQ(GOSTR3411_2012_512_Init(&c512), 0);

  struct Case {
    const char *function, *text;
    // Lambdas without captures convert to this pointer type, so each case carries its own failing
    // call behind one common signature.
    int32_t (*call)(GOSTR3411_2012_CTX *, uint8_t *, uint8_t *);
  };
  const Case cases[] = {
      {"GOSTR3411_2012_Init", "NULL context pointer\n",
       [](GOSTR3411_2012_CTX *, uint8_t *, uint8_t *) { return GOSTR3411_2012_Init(nullptr, 32); }},
      {"GOSTR3411_2012_Init", "Illegal digest size 48\n",
       [](GOSTR3411_2012_CTX *c, uint8_t *, uint8_t *) { return GOSTR3411_2012_Init(c, 48); }},
      {"GOSTR3411_2012_Update", "NULL context pointer\n",
       [](GOSTR3411_2012_CTX *, uint8_t *d, uint8_t *) {
         return GOSTR3411_2012_Update(nullptr, d, 1);
       }},
      {"GOSTR3411_2012_Update", "NULL data pointer for data_len > 0\n",
       [](GOSTR3411_2012_CTX *c, uint8_t *, uint8_t *) {
         return GOSTR3411_2012_Update(c, nullptr, 1);
       }},
      {"GOSTR3411_2012_Final", "NULL context pointer\n",
       [](GOSTR3411_2012_CTX *, uint8_t *, uint8_t *o) {
         return GOSTR3411_2012_Final(nullptr, o);
       }},
      {"GOSTR3411_2012_Final", "NULL digest pointer\n",
       [](GOSTR3411_2012_CTX *c, uint8_t *, uint8_t *) {
         return GOSTR3411_2012_Final(c, nullptr);
       }},
      {"GOSTR3411_2012_256_Update", "Illegal digest size in context: 64\n",
       [](GOSTR3411_2012_CTX *c, uint8_t *d, uint8_t *) {
         return GOSTR3411_2012_256_Update(c, d, 1);
       }},
      {"GOSTR3411_2012_256_Final", "Illegal digest size in context: 64\n",
       [](GOSTR3411_2012_CTX *c, uint8_t *, uint8_t *o) { return GOSTR3411_2012_256_Final(c, o); }},
      {"GOSTR3411_2012_512_Update", "NULL context pointer\n",
       [](GOSTR3411_2012_CTX *, uint8_t *d, uint8_t *) {
         return GOSTR3411_2012_512_Update(nullptr, d, 1);
       }},
      {"GOSTR3411_2012_Transform", "Invalid digest size 48\n",
       [](GOSTR3411_2012_CTX *, uint8_t *d, uint8_t *o) {
         return GOSTR3411_2012_Transform(48, d, 1, o);
       }},
      {"GOSTR3411_2012_Transform", "NULL data pointer for data_len > 0\n",
       [](GOSTR3411_2012_CTX *, uint8_t *, uint8_t *o) {
         return GOSTR3411_2012_Transform(32, nullptr, 1, o);
       }},
      {"GOSTR3411_2012_Transform", "NULL digest pointer\n",
       [](GOSTR3411_2012_CTX *, uint8_t *d, uint8_t *) {
         return GOSTR3411_2012_Transform(64, d, 1, nullptr);
       }},
  };
  // mccflog is shared global state, so it is saved here and restored after the cases.
  FILE *saved = mccflog;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.function) + ": " + c.text);
    // With the stream null the call must still fail.
    mccflog = nullptr;
    EXPECT_NE(c.call(&c512, data, out), 0);  // stream off: nothing is written anywhere
    Diagnostics diag;
    // The call is repeated while diag exists, and its Rewound stream is read back from the start.
    EXPECT_NE(c.call(&c512, data, out), 0);
    FILE *log = diag.Rewound();
    ASSERT_NE(log, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), log), nullptr) << "no diagnostic line";
    char extra[8];
    // A second read must find nothing, so each failure writes exactly one line.
    EXPECT_EQ(std::fgets(extra, sizeof(extra), log), nullptr) << "more than one line";
    const std::string got(line), tail = std::string(c.function) + ". " + c.text;
    EXPECT_NE(got.find("streebog.cc:"), std::string::npos) << got;
    ASSERT_GE(got.size(), tail.size()) << got;
    // The line must contain the source file name followed by a colon, and it must end with the
    // function name, a period and the text, newline included.
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
  }
  mccflog = saved;
}

// Every compression variant against the portable one on random vectors and on the shapes the
// hash produces (N = 0 in the last two steps, all-zero and all-one words). The hash itself runs
// on whichever variant the CPU allows; the vector and nettle tests above cover that one.
TEST(Streebog, CompressionVariantsAgree) {
  using vorn::streebog::CompressFn;
  struct Variant {
    const char *name;
    CompressFn fn;
    bool usable;
  };
  const Variant variants[] = {
      {"gfni", vorn::streebog::CompressGfni, vorn::streebog::GfniUsable()},
  };
  // The hash's active variant is the portable one, or the GFNI one only when the CPU can run it.
  const CompressFn active = vorn::streebog::ActiveCompress();
  EXPECT_TRUE(active == vorn::streebog::CompressPortable ||
              (active == vorn::streebog::CompressGfni && vorn::streebog::GfniUsable()));
  // With the vector paths switched off, the hash (and so every case above) runs the portable one.
  if (vorn::cpu::portable_forced()) {
    EXPECT_FALSE(vorn::streebog::GfniUsable());
    EXPECT_EQ(active, vorn::streebog::CompressPortable);
  }

  std::mt19937_64 rng(20121);
  // Each case is 24 words: h in words 0 to 7, N in words 8 to 15 and the message block in words 16
  // to 23.
  std::vector<std::array<uint64_t, 24>> cases;
  // All zeros and all ones are the first two cases.
  cases.push_back({});
  std::array<uint64_t, 24> ones;
  ones.fill(~uint64_t{0});
  cases.push_back(ones);
  for (int i = 0; i < 2000; ++i) {
    std::array<uint64_t, 24> c;
    for (auto &w : c) w = rng();
    // Every fourth case has N = 0, the shape of the last two compression steps.
    if (i % 4 == 0) std::fill(c.begin() + 8, c.begin() + 16, 0);  // N = 0
    // Every seventh case zeroes one word among words 3 to 7.
    if (i % 7 == 0) c[3 + (i % 5)] = 0;
    cases.push_back(c);
  }

  for (const Variant &v : variants) {
    if (!v.usable) {
      // A variant the CPU cannot run is reported and skipped, not failed.
      std::printf("compression variant %s not supported on this CPU, not checked\n", v.name);
      continue;
    }
    SCOPED_TRACE(v.name);
    for (const auto &c : cases) {
      uint64_t want[8], got[8];
      std::copy(c.begin(), c.begin() + 8, want);
      std::copy(c.begin(), c.begin() + 8, got);
      // Both start from the same h, update it in place and must produce the same result.
      vorn::streebog::CompressPortable(want, c.data() + 8, c.data() + 16);
      v.fn(got, c.data() + 8, c.data() + 16);
      ASSERT_TRUE(std::equal(want, want + 8, got));
    }
    // Chained over many blocks, as Update runs it.
    uint64_t h1[8] = {}, h2[8] = {}, n[8] = {};
    for (int i = 0; i < 300; ++i) {
      uint64_t m[8];
      for (auto &w : m) w = rng();
      vorn::streebog::CompressPortable(h1, n, m);
      v.fn(h2, n, m);
      // n grows by 512 per block, as the counter does in Update, so each step sees a different N
      // and any difference carries forward into h.
      n[0] += 512;
    }
    EXPECT_TRUE(std::equal(h1, h1 + 8, h2));
  }
}

}  // namespace
