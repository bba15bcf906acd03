// The keyed generator: seeding from a caller's seed and the time, the seed and power-up tests,
// re-keying from the generator's own output every 2048 bytes, and the request interface.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "prng/internal.h"
#include "prng/mprng.h"

extern "C" {

// Zero at start, so every hook is off. When set, os_random takes the place of getrandom, tamper
// can change each candidate seed and each power-up sample before its test, and fail_alloc makes
// the power-up buffer come back null.
MprngTestHooks mprng_test_hooks;

}  // extern "C"

namespace {

// Null means the real clock. Any other value makes mprng_reproducible true, and then
// mprng_rng_change mixes no operating-system bytes into a new key.
MPRNG_TIME_SOURCE g_time_source;  // read and written atomically

// Counts the set bits of the low byte, two bits and then four at a time. Example: 0xFF gives 0xAA,
// then 0x44, then 0x48 & 0x0F, which is 8.
inline uint32_t Ones(uint32_t byte) {
  byte = byte - ((byte >> 1) & 0x55);
  byte = (byte & 0x33) + ((byte >> 2) & 0x33);
  return (byte + (byte >> 4)) & 0x0F;
}

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
inline uint32_t LoadLe(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void KeyFromSeed(MPRNG_CTX *ctx, const uint8_t *seed) {
  // The key is the eight words in seed bytes 8 to 39. Bytes 0 to 7 go to the counter instead, in
  // mprng_rng_init_iv_by_time.
  for (int i = 0; i < 8; ++i) ctx->key[i] = LoadLe(seed + 8 + 4 * i);
}

// Ones, and changes between neighbouring bits (each byte from its least significant bit,
// after an imaginary 0 bit).
void CountOnesAndChanges(const uint8_t *data, uint32_t length, uint32_t *ones, uint32_t *changes) {
  // Starting `previous` at 0 is the imaginary bit before the first byte. Example: 0x01 gives
  // shifted 0x02 and 0x01 ^ 0x02 = 0x03, so two changes: 0 to 1 at bit 0, and 1 to 0 at bit 1.
  uint32_t o = 0, c = 0, previous = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t b = data[i];
    o += Ones(b);
    // Bit j differs from bit j-1, with bit -1 being the last bit of the previous byte.
    uint32_t shifted = (b << 1 | previous) & 0xFF;
    c += Ones(b ^ shifted);
    previous = b >> 7;
  }
  *ones = o;
  *changes = c;
}

}  // namespace

extern "C" {

void mprng_wipe(void *p, size_t n) {
  // explicit_bzero is not dropped as a dead store, so wiped secrets really are cleared. A null
  // pointer or zero length does nothing.
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

int mprng_os_random(uint8_t *buffer, size_t n) {
  // A set hook answers in place of the operating system entirely, including its return value.
  if (mprng_test_hooks.os_random != nullptr) return mprng_test_hooks.os_random(buffer, n);
  size_t done = 0;
  while (done < n) {
    // getrandom may return fewer bytes than asked, so the loop continues from `done`. EINTR is
    // retried, and any other error gives -1. Success is 0, not 1.
    ssize_t got = getrandom(buffer + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(got);
  }
  return 0;
}

int mprng_reproducible(void) {
  // The acquire load pairs with the release store in MPRNG_set_time_source.
  return __atomic_load_n(&g_time_source, __ATOMIC_ACQUIRE) != nullptr;
}

VORN_EXPORT void MPRNG_set_time_source(MPRNG_TIME_SOURCE source) {
  __atomic_store_n(&g_time_source, source, __ATOMIC_RELEASE);
}

VORN_EXPORT int32_t make_little_test(const uint8_t *data, uint32_t length) {
  if (data == nullptr || length == 0) return MPRNG_ERR_ARGS;
  uint32_t ones, changes;
  CountOnesAndChanges(data, length, &ones, &changes);
  // The bounds are fixed whatever `length` is. mprng_rng_make_new_seed always passes 32 bytes.
  if (ones < 100 || ones > 156) return MPRNG_ERR_ONES;
  if (changes < 100 || changes > 156) return MPRNG_ERR_CHANGES;
  // Zero runs, each byte from its most significant bit; a run counts once a one bit ends it.
  uint32_t run = 0, longest = 0;
  for (uint32_t i = 0; i < length; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      if ((data[i] >> bit) & 1) {
        if (run > longest) longest = run;
        run = 0;
      } else {
        ++run;
      }
    }
  // A zero run that reaches the end of the data is never compared, so it cannot fail this test.
  if (longest >= 25) return MPRNG_ERR_ZERO_RUN;
  return MPRNG_OK;
}

VORN_EXPORT int32_t make_big_test(const uint8_t *data, uint32_t length) {
  if (data == nullptr || length == 0) return MPRNG_ERR_ARGS;
  uint32_t ones, changes;
  CountOnesAndChanges(data, length, &ones, &changes);
  if (ones < 407792 || ones > 411408) return MPRNG_ERR_ONES;
  if (changes < 407792 || changes > 411407) return MPRNG_ERR_CHANGES;
  uint64_t differences = 0;
  // Counts differing bits between each byte and the next. The 64-bit sum cannot overflow for any
  // 32-bit length.
  for (uint32_t i = 0; i + 1 < length; ++i) differences += Ones(data[i] ^ data[i + 1]);
  if (differences < 407788 || differences > 411404) return MPRNG_ERR_DIFFERENCES;
  return MPRNG_OK;
}

// The counter: two values of libc's rand sequence seeded with seconds xor microseconds, mixed
// with seed bytes 0-7. The sequence runs on a private state (glibc's random_r, the algorithm of
// rand), so the process-wide rand of the host is left alone.
VORN_EXPORT void mprng_rng_init_iv_by_time(MPRNG_CTX *ctx, const MPRNG_SEED seed) {
  if (ctx == nullptr || seed == nullptr) return;
  uint32_t seconds = 0, microseconds = 0;
  MPRNG_TIME_SOURCE source = __atomic_load_n(&g_time_source, __ATOMIC_ACQUIRE);
  if (source != nullptr)
    source(&seconds, &microseconds);
  else
    cross_gettimeofday(&seconds, &microseconds);
  char state[128];
  struct random_data data;
  memset(&data, 0, sizeof data);
  int32_t r0 = 0, r1 = 0;
  // The 128-byte state is local and wiped afterwards. The same seconds and microseconds always
  // give the same r0 and r1.
  initstate_r(seconds ^ microseconds, state, sizeof state, &data);
  random_r(&data, &r0);
  random_r(&data, &r1);
  // Seed bytes 0 to 7 are mixed in, so two contexts started in the same microsecond still differ
  // when their seeds differ.
  ctx->counter[0] = static_cast<uint32_t>(r0) ^ LoadLe(seed);
  ctx->counter[1] = static_cast<uint32_t>(r1) ^ LoadLe(seed + 4);
  mprng_wipe(state, sizeof state);
  mprng_wipe(&data, sizeof data);
}

VORN_EXPORT void mprng_rng_init_iv(MPRNG_CTX *ctx, const MPRNG_SEED seed) {
  mprng_rng_init_iv_by_time(ctx, seed);
}

VORN_EXPORT int32_t mprng_rng_gamm(MPRNG_CTX *ctx, uint8_t *buffer, uint32_t length) {
  if (ctx == nullptr || buffer == nullptr || length == 0) return MPRNG_ERR_ARGS;
  int32_t rc = MPRNG_Gost_Gamm_rng_m(buffer, length, ctx->table, ctx->counter, ctx->key,
                                     static_cast<uint8_t>(ctx->mode));
  if (rc != MPRNG_OK) return rc;
  // Saturates at zero. Example: a budget of 100 and a length of 300 leave 0, not a wrapped value.
  ctx->budget = length >= ctx->budget ? 0 : ctx->budget - length;
  // Mode 1 makes MPRNG_Gost_Gamm_rng_m encipher the counter once before the first block after
  // keying. Mode 3 skips that step, and its bit 2 still allows a partial last block.
  if (ctx->mode == 1) ctx->mode = 3;
  return MPRNG_OK;
}

VORN_EXPORT int32_t mprng_rng_make_new_seed(MPRNG_CTX *ctx, MPRNG_SEED seed) {
  if (ctx == nullptr || seed == nullptr) return MPRNG_ERR_ARGS;
  uint8_t candidate[MPRNG_SEED_BYTES];
  // Each attempt is new output under the current key and uses up budget. Only bytes 8 to 39 are
  // tested, since those bytes become the next key.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int32_t rc = mprng_rng_gamm(ctx, candidate, sizeof candidate);
    if (rc != MPRNG_OK) {
      mprng_wipe(candidate, sizeof candidate);
      return rc;
    }
    if (mprng_test_hooks.tamper != nullptr)
      mprng_test_hooks.tamper(MPRNG_STAGE_SEED, candidate, sizeof candidate);
    if (make_little_test(candidate + 8, 32) == MPRNG_OK) {
      memcpy(seed, candidate, sizeof candidate);
      mprng_wipe(candidate, sizeof candidate);
      return MPRNG_OK;
    }
  }
  mprng_wipe(candidate, sizeof candidate);
  return MPRNG_ERR_SEED_TEST;
}

VORN_EXPORT int32_t mprng_rng_change(MPRNG_CTX *ctx) {
  if (ctx == nullptr) return MPRNG_ERR_ARGS;
  // Fresh operating-system bytes go into every key, so that the stream never rests on the
  // generator's own output and the time alone.
  MPRNG_SEED seed;
  memcpy(seed, ctx->next_seed, sizeof seed);
  if (!mprng_reproducible()) {
    MPRNG_SEED fresh;
    if (mprng_os_random(fresh, sizeof fresh) != 0) {
      mprng_wipe(seed, sizeof seed);
      return MPRNG_ERR_OS_RANDOM;
    }
    // A failure above returns before any part of the context is changed.
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] ^= fresh[i];
    mprng_wipe(fresh, sizeof fresh);
  }
  mprng_rng_init_iv_by_time(ctx, seed);
  // Must come before the first draw under the new key, so that the fresh counter is enciphered
  // once.
  ctx->mode = 1;
  ctx->budget = MPRNG_KEY_BUDGET;
  KeyFromSeed(ctx, seed);
  mprng_wipe(seed, sizeof seed);
  // The next seed is drawn under the new key at once, and its bytes count against the new budget.
  return mprng_rng_make_new_seed(ctx, ctx->next_seed);
}

VORN_EXPORT int32_t MPRNG_get_random_bytes(MPRNG_CTX *ctx, uint8_t *buffer, uint32_t length) {
  if (ctx == nullptr || buffer == nullptr || length == 0 || length > MPRNG_MAX_REQUEST)
    return MPRNG_ERR_ARGS;
  if (!ctx->initialized) return MPRNG_ERR_NOT_INIT;
  uint32_t done = 0;
  int32_t rc;
  // Spends whatever budget is left and then re-keys, until the rest of the request fits. Example:
  // budget 100 and length 300 give 100 bytes, a re-key, then the remaining 200 bytes if the new
  // budget covers them. A budget of 0 skips straight to the re-key.
  while (ctx->budget < length - done) {
    uint32_t part = ctx->budget;
    if (part != 0) {
      if ((rc = mprng_rng_gamm(ctx, buffer + done, part)) != MPRNG_OK) return rc;
      done += part;
    }
    if ((rc = mprng_rng_change(ctx)) != MPRNG_OK) return rc;
  }
  if ((rc = mprng_rng_gamm(ctx, buffer + done, length - done)) != MPRNG_OK) return rc;
  // Re-keys as soon as the budget runs out, so the next request starts under a fresh key.
  if (ctx->budget == 0) return mprng_rng_change(ctx);
  return MPRNG_OK;
}

VORN_EXPORT int32_t MPRNG_init_ex(MPRNG_CTX *ctx, const TZ_TABLE *table, const MPRNG_SEED seed,
                                  MPRNG_SEED next_seed) {
  if (ctx == nullptr || table == nullptr || seed == nullptr) return MPRNG_ERR_ARGS;
  ctx->table = table;
  ctx->initialized = 0;
  memset(ctx->key, 0, sizeof ctx->key);
  memset(ctx->counter, 0, sizeof ctx->counter);
  memset(ctx->next_seed, 0, sizeof ctx->next_seed);
  ctx->budget = MPRNG_KEY_BUDGET;
  ctx->mode = 1;
  mprng_rng_init_iv_by_time(ctx, seed);
  KeyFromSeed(ctx, seed);
  int32_t rc = mprng_rng_make_new_seed(ctx, ctx->next_seed);
  if (rc != MPRNG_OK) return rc;
  // Set before the power-up draw, because MPRNG_get_random_bytes refuses an uninitialised context.
  // Every failure path below clears it again.
  ctx->initialized = 1;
  uint8_t *buffer =
      mprng_test_hooks.fail_alloc ? nullptr : static_cast<uint8_t *>(malloc(MPRNG_POWER_UP_BYTES));
  if (buffer == nullptr) {
    ctx->initialized = 0;
    return MPRNG_ERR_NO_MEMORY;
  }
  rc = MPRNG_ERR_POWER_UP;
  // Up to three samples. A draw error stops at once and returns its own code. Three failed tests
  // return MPRNG_ERR_POWER_UP.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int32_t drawn = MPRNG_get_random_bytes(ctx, buffer, MPRNG_POWER_UP_BYTES);
    if (drawn != MPRNG_OK) {
      rc = drawn;
      break;
    }
    if (mprng_test_hooks.tamper != nullptr)
      mprng_test_hooks.tamper(MPRNG_STAGE_POWER_UP, buffer, MPRNG_POWER_UP_BYTES);
    if (make_big_test(buffer, MPRNG_POWER_UP_BYTES) == MPRNG_OK) {
      mprng_wipe(buffer, MPRNG_POWER_UP_BYTES);
      free(buffer);
      // The caller's next seed is drawn only after the power-up test has passed.
      if (next_seed != nullptr && (rc = mprng_rng_make_new_seed(ctx, next_seed)) != MPRNG_OK) {
        ctx->initialized = 0;
        return rc;
      }
      return MPRNG_OK;
    }
  }
  mprng_wipe(buffer, MPRNG_POWER_UP_BYTES);
  free(buffer);
  ctx->initialized = 0;
  return rc;
}

VORN_EXPORT int32_t MPRNG_init(MPRNG_CTX *ctx, const MPRNG_SEED seed, MPRNG_SEED next_seed) {
  return MPRNG_init_ex(ctx, &MPRNG_TZ_28147_89[5], seed, next_seed);
}

}  // extern "C"
