// The generator against an independent model on libgcrypt (known-answer stream, re-keying across
// the 2048-byte boundaries, the mixing of system bytes), its tables, its gamma routine, its
// statistical tests and their failure statuses.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/gost28147.h"
#include "prng/internal.h"
#include "prng/mprng.h"
#include "tests/core/vector_file.h"
#include "tests/prng/gcrypt_model.h"

namespace prngtest {
namespace {

constexpr uint32_t kSeconds = 1700000000u, kMicroseconds = 123456u;
void FixedTime(uint32_t *s, uint32_t *us) {
  *s = kSeconds;
  *us = kMicroseconds;
}

Bytes CountingSeed() {
  Bytes s(MPRNG_SEED_BYTES);
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x11 * i + 3);
  return s;
}

// Hooks and the time source are process-wide: each test starts and ends without them.
class Generator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gcry_check_version(nullptr); }
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    MPRNG_set_time_source(nullptr);
    mprng_test_hooks = MprngTestHooks{};
  }
  MPRNG_CTX ctx_{};
};

// --- tables and lookups ---------------------------------------------------------------------

TEST_F(Generator, TablesAgreeWithLibgcryptAndTheCore) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kSboxOids[i]);
    ASSERT_EQ(MPRNG_TZ_by_id(i), &MPRNG_TZ_28147_89[i]);
    EXPECT_EQ(MPRNG_TZ_28147_89[i].w[TZ_TABLE_READY], 1u);
    // A first gamma call under each table against libgcrypt's cipher with that S-box.
    uint32_t key[8], counter[2] = {0x01234567u, 0x89abcdefu};
    uint8_t key_bytes[32];
    for (int k = 0; k < 32; ++k) key_bytes[k] = uint8_t(7 * k + i);
    for (int k = 0; k < 8; ++k) key[k] = Le(key_bytes + 4 * k);
    Model model(kSboxOids[i], 0, 0);
    model.SetKey(key_bytes);
    model.SetCounter(counter[0], counter[1]);
    Bytes expected = model.Gamma(24);
    Bytes got(24);
    ASSERT_EQ(MPRNG_Gost_Gamm_rng_m(got.data(), 24, &MPRNG_TZ_28147_89[i], counter, key, 1), 0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(counter[0], model.n3());
    EXPECT_EQ(counter[1], model.n4());
  }
  // The generator carries its own copy of the core's tables, byte for byte.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(std::memcmp(&MPRNG_TZ_28147_89[i], &TZ_28147_89[i], sizeof(TZ_TABLE)), 0) << i;
}

TEST_F(Generator, TableLookups) {
  EXPECT_EQ(MPRNG_TZ_by_name("tz_z"), MPRNG_TZ_by_id(5));
  EXPECT_EQ(MPRNG_TZ_by_name("tz_test"), &MPRNG_TZ_28147_89[0]);
  EXPECT_EQ(MPRNG_TZ_by_name("tz_d"), &MPRNG_TZ_28147_89[4]);
  EXPECT_EQ(MPRNG_TZ_by_id(261), &MPRNG_TZ_28147_89[5]);  // only the low 8 bits count
  struct Case {
    const char *name;
    const char *message;
  } names[] = {{"tz_Z", "MPRNG_TZ_by_name: unsupported name tz_Z\n"},
               {"tz_z ", "MPRNG_TZ_by_name: unsupported name tz_z \n"},
               {"", "MPRNG_TZ_by_name: unsupported name \n"},
               {nullptr, "MPRNG_TZ_by_name: NULL name\n"}};
  for (const Case &c : names) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MPRNG_TZ_by_name(c.name), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  for (uint32_t id : {6u, 255u}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MPRNG_TZ_by_id(id), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MPRNG_TZ_by_id: index out of range\n");
  }
}

// --- the gamma routine ------------------------------------------------------------------------

TEST_F(Generator, GammaRoutine) {
  const TZ_TABLE *z = MPRNG_TZ_by_id(5);
  uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[16];
  uint32_t counter[2] = {0, 0};
  EXPECT_EQ(MPRNG_Gost_Gamm_rng_m(nullptr, 8, z, counter, key, 3), -1);
  EXPECT_EQ(MPRNG_Gost_Gamm_rng_m(out, 8, nullptr, counter, key, 3), -1);
  EXPECT_EQ(MPRNG_Gost_Gamm_rng_m(out, 8, z, nullptr, key, 3), -1);
  EXPECT_EQ(MPRNG_Gost_Gamm_rng_m(out, 8, z, counter, nullptr, 3), -1);
  EXPECT_EQ(MPRNG_Gost_Gamm_rng_m(out, 0, z, counter, key, 3), -1);

  // The counter steps by (0x01010101, 0x01010104), N4 modulo 2^32 - 1.
  struct Step {
    uint32_t n4, next;
  } steps[] = {{0xFEFEFEFCu, 0x00000001u}, {0xFEFEFEFBu, 0xFFFFFFFFu}, {0, 0x01010104u}};
  for (const Step &s : steps) {
    counter[0] = 0xFFFFFFFFu;
    counter[1] = s.n4;
    ASSERT_EQ(MPRNG_Gost_Gamm_rng_m(out, 8, z, counter, key, 3), 0);
    EXPECT_EQ(counter[0], 0x01010100u);
    EXPECT_EQ(counter[1], s.next) << std::hex << s.n4;
  }

  // 13 bytes in mode 3: one block and 5 bytes of the next, the counter moved twice; mode 0 may
  // not end in a partial block and leaves output and counter alone.
  uint8_t key_bytes[32];
  for (int k = 0; k < 8; ++k) PutLe(key[k], key_bytes + 4 * k);
  Model model(kSboxOids[5], 0, 0);
  model.SetKey(key_bytes);
  model.SetCounter(0x10, 0x20);
  model.Gamma(0);  // past the first-call encipherment: the model continues like mode 3
  model.SetCounter(0x10, 0x20);
  Bytes expected = model.Gamma(16);
  counter[0] = 0x10;
  counter[1] = 0x20;
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(MPRNG_Gost_Gamm_rng_m(out, 13, z, counter, key, 3), 0);
  EXPECT_EQ(Bytes(out, out + 13), Bytes(expected.begin(), expected.begin() + 13));
  EXPECT_EQ(out[13], 0xEE);
  EXPECT_EQ(counter[0], model.n3());
  EXPECT_EQ(counter[1], model.n4());
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(MPRNG_Gost_Gamm_rng_m(out, 13, z, counter, key, 0), -5);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(counter[0], model.n3());
}

// --- statistical tests --------------------------------------------------------------------------

TEST_F(Generator, SeedTestStatuses) {
  struct Case {
    const char *what;
    Bytes data;
    int32_t status;
  } cases[] = {
      {"all zeros", Bytes(32, 0x00), -8},
      {"all ones", Bytes(32, 0xFF), -8},
      {"0x55: a change at every bit", Bytes(32, 0x55), -9},
      {"0x0F: few changes", Bytes(32, 0x0F), -9},
      {"0x33: balanced, passes", Bytes(32, 0x33), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(make_little_test(c.data.data(), 32), c.status) << c.what;
  // Balanced ones and changes but a run of 25 zero bits (from bit 7 of byte 4 into byte 7).
  Bytes run(32, 0x33);
  ASSERT_EQ(make_little_test(run.data(), 32), 0);
  Bytes with_run = run;
  with_run[4] = 0x80;  // run starts after this one bit
  with_run[5] = 0x00;
  with_run[6] = 0x00;
  with_run[7] = 0x01;  // 7 + 8 + 8 + 7 = 30 zeros ended by the one bit
  EXPECT_EQ(make_little_test(with_run.data(), 32), -11);
  // A run still open at the end is not counted.
  Bytes open_run = run;
  open_run[28] = 0x80;
  open_run[29] = open_run[30] = open_run[31] = 0;
  EXPECT_EQ(make_little_test(open_run.data(), 32), 0);
  EXPECT_EQ(make_little_test(nullptr, 32), -1);
  EXPECT_EQ(make_little_test(run.data(), 0), -1);
}

TEST_F(Generator, PowerUpTestStatuses) {
  Bytes aa(MPRNG_POWER_UP_BYTES, 0xAA), x33(MPRNG_POWER_UP_BYTES, 0x33),
      zeros(MPRNG_POWER_UP_BYTES, 0);
  EXPECT_EQ(make_big_test(zeros.data(), MPRNG_POWER_UP_BYTES), -8);
  EXPECT_EQ(make_big_test(aa.data(), MPRNG_POWER_UP_BYTES), -9);
  EXPECT_EQ(make_big_test(x33.data(), MPRNG_POWER_UP_BYTES), -10);
  EXPECT_EQ(make_big_test(nullptr, 1), -1);
  EXPECT_EQ(make_big_test(aa.data(), 0), -1);
  Bytes random(MPRNG_POWER_UP_BYTES);
  gcry_randomize(random.data(), random.size(), GCRY_STRONG_RANDOM);
  EXPECT_EQ(make_big_test(random.data(), MPRNG_POWER_UP_BYTES), 0);
}

// --- the known-answer stream --------------------------------------------------------------------

// Requests that cross key boundaries in every way: partial blocks, a request ending exactly at
// the budget, requests larger than a key's output.
const uint32_t kRequests[] = {4, 4, 13, 8, 2008, 1, 2007, 3000, 5000, 16, 4096};

Bytes Draw(MPRNG_CTX *ctx, Model *model, bool *same) {
  Bytes all;
  *same = true;
  for (uint32_t n : kRequests) {
    Bytes got(n);
    EXPECT_EQ(MPRNG_get_random_bytes(ctx, got.data(), n), 0);
    Bytes expected = model->Get(n);
    if (got != expected) *same = false;
    EXPECT_EQ(ctx->budget, model->budget()) << n;
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

TEST_F(Generator, KnownAnswerStreamAgreesWithLibgcryptModel) {
  MPRNG_set_time_source(FixedTime);
  Bytes seed = CountingSeed();
  for (bool with_next_seed : {false, true}) {
    SCOPED_TRACE(with_next_seed ? "with next seed" : "without next seed");
    Model model(kSboxOids[5], kSeconds, kMicroseconds);
    Bytes expected_next = model.Init(seed, with_next_seed);
    MPRNG_SEED next{};
    ASSERT_EQ(MPRNG_init(&ctx_, seed.data(), with_next_seed ? next : nullptr), 0);
    EXPECT_EQ(ctx_.initialized, 1);
    if (with_next_seed) {
      EXPECT_EQ(Bytes(next, next + 40), expected_next);
      EXPECT_EQ(ctx_.budget, 0u);  // the first request re-keys first
    } else {
      EXPECT_EQ(ctx_.budget, 8u);  // the rest of the last power-up key
    }
    bool same = false;
    Bytes stream = Draw(&ctx_, &model, &same);
    EXPECT_TRUE(same);
    // The recorded stream, which the C host checks too.
    auto records = vectors::Read("mprng_kat.txt");
    ASSERT_EQ(records.size(), 2u);
    for (const auto &r : records) {
      if (r.at("NextSeed") != (with_next_seed ? "yes" : "no")) continue;
      Bytes head = vectors::FromHex(r.at("First64"));
      EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 64), head);
      if (with_next_seed) EXPECT_EQ(vectors::ToHex(Bytes(next, next + 40)), r.at("Next"));
    }
  }
}

TEST_F(Generator, TwoShortRequestsTakeTheHeadsOfTwoBlocks) {
  MPRNG_set_time_source(FixedTime);
  Bytes seed = CountingSeed();
  ASSERT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), 0);
  MPRNG_CTX copy = ctx_;
  uint8_t a[4], b[4], whole[16];
  ASSERT_EQ(MPRNG_get_random_bytes(&ctx_, a, 4), 0);
  ASSERT_EQ(MPRNG_get_random_bytes(&ctx_, b, 4), 0);
  // The same key once more: 8 bytes left, then a re-keying; the copy gives them in one go.
  ASSERT_EQ(MPRNG_get_random_bytes(&copy, whole, 8), 0);
  EXPECT_EQ(std::memcmp(a, whole, 4), 0);
  EXPECT_NE(std::memcmp(b, whole + 4, 4), 0);
}

TEST_F(Generator, OtherTablesFollowTheSameModel) {
  MPRNG_set_time_source(FixedTime);
  Bytes seed = CountingSeed();
  for (int t : {0, 4}) {
    SCOPED_TRACE(kSboxOids[t]);
    Model model(kSboxOids[t], kSeconds, kMicroseconds);
    model.Init(seed, false);
    ASSERT_EQ(MPRNG_init_ex(&ctx_, MPRNG_TZ_by_id(t), seed.data(), nullptr), 0);
    Bytes got(3000);
    ASSERT_EQ(MPRNG_get_random_bytes(&ctx_, got.data(), 3000), 0);
    EXPECT_EQ(got, model.Get(3000));
  }
}

// Without a caller's time source every re-keying mixes in fresh system bytes.
uint8_t g_os_pattern = 0;
int PatternOs(uint8_t *b, size_t n) {
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(g_os_pattern + 29 * i);
  return 0;
}
int FailingOs(uint8_t *, size_t) { return -1; }

TEST_F(Generator, ReKeyingMixesSystemBytes) {
  Bytes seed = CountingSeed();
  g_os_pattern = 0x40;
  mprng_test_hooks.os_random = PatternOs;
  Bytes os(40);
  PatternOs(os.data(), os.size());
  MPRNG_set_time_source(FixedTime);
  ASSERT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), 0);
  MPRNG_CTX reproducible = ctx_;
  MPRNG_set_time_source(nullptr);
  // Re-key copies of one state with and without a caller's time source: the new key is the next
  // seed's key part, mixed with the system bytes unless the caller asked for reproducibility.
  MPRNG_CTX mixed = reproducible;
  ASSERT_EQ(mprng_rng_change(&mixed), 0);
  uint32_t expected_key[8];
  for (int k = 0; k < 8; ++k)
    expected_key[k] = Le(reproducible.next_seed + 8 + 4 * k) ^ Le(os.data() + 8 + 4 * k);
  EXPECT_EQ(std::memcmp(mixed.key, expected_key, sizeof expected_key), 0);
  MPRNG_set_time_source(FixedTime);
  MPRNG_CTX plain = reproducible;
  ASSERT_EQ(mprng_rng_change(&plain), 0);
  EXPECT_EQ(std::memcmp(plain.key, reproducible.next_seed + 8, 32), 0);
  // With the system giving nothing a re-keying fails; what was drawn before stays.
  MPRNG_set_time_source(nullptr);
  mprng_test_hooks.os_random = FailingOs;
  uint8_t buf[20];
  std::memset(buf, 0, sizeof buf);
  MPRNG_CTX failing = reproducible;  // 8 bytes left under the current key
  EXPECT_EQ(MPRNG_get_random_bytes(&failing, buf, sizeof buf), MPRNG_ERR_OS_RANDOM);
  EXPECT_NE(Bytes(buf, buf + 8), Bytes(8, 0));
  EXPECT_EQ(Bytes(buf + 8, buf + 20), Bytes(12, 0));
  EXPECT_EQ(failing.initialized, 1);
}

TEST_F(Generator, SeedsWithTheSameSeedDifferWithoutACallersTimeSource) {
  Bytes seed = CountingSeed();
  MPRNG_CTX other{};
  ASSERT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), 0);
  ASSERT_EQ(MPRNG_init(&other, seed.data(), nullptr), 0);
  uint8_t a[64], b[64];
  ASSERT_EQ(MPRNG_get_random_bytes(&ctx_, a, 64), 0);
  ASSERT_EQ(MPRNG_get_random_bytes(&other, b, 64), 0);
  EXPECT_NE(std::memcmp(a, b, 64), 0);
}

TEST_F(Generator, HostRandSequenceIsLeftAlone) {
  srand(4242);
  int first = rand(), second = rand();
  srand(4242);
  EXPECT_EQ(rand(), first);
  Bytes seed = CountingSeed();
  ASSERT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), 0);
  EXPECT_EQ(rand(), second);
}

// --- arguments and failure statuses -----------------------------------------------------------

TEST_F(Generator, ArgumentsAndUninitialisedContext) {
  Bytes seed = CountingSeed();
  uint8_t buf[8];
  EXPECT_EQ(MPRNG_init(nullptr, seed.data(), nullptr), -1);
  EXPECT_EQ(MPRNG_init(&ctx_, nullptr, nullptr), -1);
  EXPECT_EQ(MPRNG_init_ex(&ctx_, nullptr, seed.data(), nullptr), -1);
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, buf, 8), -2);
  ASSERT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), 0);
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, buf, 0), -1);
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, nullptr, 8), -1);
  EXPECT_EQ(MPRNG_get_random_bytes(nullptr, buf, 8), -1);
  // A negative count converted to unsigned draws nothing.
  uint32_t budget = ctx_.budget;
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, buf, static_cast<uint32_t>(-1)), -1);
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, buf, MPRNG_MAX_REQUEST + 1u), -1);
  EXPECT_EQ(ctx_.budget, budget);
  EXPECT_EQ(mprng_rng_gamm(&ctx_, buf, 0), -1);
  EXPECT_EQ(mprng_rng_make_new_seed(&ctx_, nullptr), -1);
  EXPECT_EQ(mprng_rng_change(nullptr), -1);
}

// Tamper hooks: spoil every seed candidate, or the power-up buffer a number of times.
int g_spoil_power_up = 0;
void SpoilSeeds(int stage, uint8_t *b, uint32_t n) {
  if (stage == MPRNG_STAGE_SEED) std::memset(b, 0, n);
}
void SpoilPowerUp(int stage, uint8_t *b, uint32_t n) {
  if (stage == MPRNG_STAGE_POWER_UP && g_spoil_power_up > 0) {
    --g_spoil_power_up;
    std::memset(b, 0xAA, n);
  }
}

TEST_F(Generator, SelfTestFailuresGiveTheirStatuses) {
  Bytes seed = CountingSeed();
  mprng_test_hooks.tamper = SpoilSeeds;
  EXPECT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), MPRNG_ERR_SEED_TEST);
  EXPECT_EQ(ctx_.initialized, 0);

  mprng_test_hooks.tamper = SpoilPowerUp;
  g_spoil_power_up = 3;
  EXPECT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), MPRNG_ERR_POWER_UP);
  EXPECT_EQ(ctx_.initialized, 0);
  uint8_t buf[8];
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, buf, 8), -2);
  g_spoil_power_up = 2;  // the third attempt passes
  EXPECT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), 0);
  EXPECT_EQ(ctx_.initialized, 1);

  mprng_test_hooks.tamper = nullptr;
  mprng_test_hooks.fail_alloc = 1;
  EXPECT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), MPRNG_ERR_NO_MEMORY);
  EXPECT_EQ(ctx_.initialized, 0);
}

TEST_F(Generator, FailedReKeyingKeepsTheContextAndTheOldNextSeed) {
  // A known stream: 8 bytes are left under the last power-up key (a seed candidate that fails
  // its test now and then would move that point in a stream of its own).
  MPRNG_set_time_source(FixedTime);
  Bytes seed = CountingSeed();
  ASSERT_EQ(MPRNG_init(&ctx_, seed.data(), nullptr), 0);
  ASSERT_EQ(ctx_.budget, 8u);
  Bytes old_next(ctx_.next_seed, ctx_.next_seed + 40);
  mprng_test_hooks.tamper = SpoilSeeds;
  uint8_t buf[16];
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, buf, 16), MPRNG_ERR_SEED_TEST);
  EXPECT_EQ(ctx_.initialized, 1);
  EXPECT_EQ(Bytes(ctx_.next_seed, ctx_.next_seed + 40), old_next);
  EXPECT_EQ(ctx_.budget, 2048u - 3 * 40);  // the new key spent three candidates
  mprng_test_hooks.tamper = nullptr;
  EXPECT_EQ(MPRNG_get_random_bytes(&ctx_, buf, 16), 0);
}

}  // namespace
}  // namespace prngtest
