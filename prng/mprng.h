// The GOST 28147-89 random generator (libmprng): a keyed counter-mode (gamma) generator with
// statistical self-tests, re-keyed from its own output every 2048 bytes.
//
// The library links only libc. The provider carries the same code and exports the same names.
// Every function returning int32_t returns 0 on success and a negative status on failure (the
// MPRNG_ERR_* values below). Words of keys, counters and seeds are little-endian 32-bit words of
// their byte strings.
#ifndef VORN_PRNG_MPRNG_H
#define VORN_PRNG_MPRNG_H

#include <stdint.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Expanded GOST 28147-89 S-box, the same layout as the crypto core's: words 0-1023 are four
// sub-tables T0..T3 of 256 words with the substitution and the rotation left by 11 already
// applied, word 1024 is the ready flag (nonzero: usable).
#ifndef VORN_TZ_TABLE_DEFINED
#define VORN_TZ_TABLE_DEFINED
#define TZ_TABLE_WORDS 1025
#define TZ_TABLE_READY 1024
typedef struct TZ_TABLE {
  uint32_t w[TZ_TABLE_WORDS];
} TZ_TABLE;
#endif

// Statuses.
#define MPRNG_OK 0
#define MPRNG_ERR_ARGS (-1)          // null argument, length 0 or above MPRNG_MAX_REQUEST
#define MPRNG_ERR_NOT_INIT (-2)      // the context has not finished initialisation
#define MPRNG_ERR_PARTIAL (-5)       // a partial block where the mode does not permit one
#define MPRNG_ERR_POWER_UP (-6)      // the power-up test failed three times
#define MPRNG_ERR_SEED_TEST (-7)     // three seed candidates in a row failed the seed test
#define MPRNG_ERR_ONES (-8)          // statistical test: count of one bits out of range
#define MPRNG_ERR_CHANGES (-9)       // statistical test: count of bit changes out of range
#define MPRNG_ERR_DIFFERENCES (-10)  // power-up test: byte-to-byte differences out of range
#define MPRNG_ERR_ZERO_RUN (-11)     // seed test: a run of 25 or more zero bits
#define MPRNG_ERR_NO_MEMORY (-12)    // the power-up buffer could not be allocated
#define MPRNG_ERR_OS_RANDOM (-13)    // the operating system gave no random bytes for a re-keying

// The largest request of one call; larger lengths (such as a negative count converted to
// unsigned) are refused with MPRNG_ERR_ARGS and draw nothing.
#define MPRNG_MAX_REQUEST 0x7FFFFFFFu

// Bytes of one key's output (40 of them become the next seed) and of the power-up test.
#define MPRNG_KEY_BUDGET 2048u
#define MPRNG_POWER_UP_BYTES 102400u

// A seed: bytes 0-7 are mixed into the initial counter, bytes 8-39 are the key K0..K7.
#define MPRNG_SEED_BYTES 40
typedef uint8_t MPRNG_SEED[MPRNG_SEED_BYTES];

// A generator, allocated and owned by the caller; used by one thread at a time.
typedef struct MPRNG_CTX {
  uint8_t initialized;    // keyed and self-tested; requests are refused while 0
  const TZ_TABLE *table;  // S-box, not owned
  uint32_t key[8];        // K0..K7
  uint32_t counter[2];    // N3, N4
  uint32_t budget;        // bytes the current key may still produce
  uint32_t mode;          // gamma mode byte: 1 before the first call after keying, then 3
  MPRNG_SEED next_seed;   // drawn from the generator's own output for the next re-keying
} MPRNG_CTX;

// The six expanded tables: 0 id-Gost28147-89-TestParamSet, 1 to 4 CryptoPro-A to D, 5
// id-tc26-gost-28147-param-Z.
VORN_EXPORT extern const TZ_TABLE MPRNG_TZ_28147_89[6];

// The table of that index (only the low 8 bits count), or null with a message on standard
// error for an index above 5.
VORN_EXPORT const TZ_TABLE *MPRNG_TZ_by_id(uint32_t index);
// The table named "tz_test", "tz_a", "tz_b", "tz_c", "tz_d" or "tz_z" (exact match), or null with
// a message on standard error.
VORN_EXPORT const TZ_TABLE *MPRNG_TZ_by_name(const char *name);

// The time of day: low 32 bits of the seconds and the microseconds.
VORN_EXPORT void cross_gettimeofday(uint32_t *seconds, uint32_t *microseconds);

// Writes |count| bytes of GOST 28147-89 gamma under |key| and |table| and advances |counter|.
// |mode| 1 enciphers the counter first (first call after keying); otherwise the counter goes on,
// and bit 2 permits a partial last block. Returns 0, -1 for a null pointer or count 0, or -5 for
// a partial block that the mode does not permit (nothing written, counter unchanged).
VORN_EXPORT int32_t MPRNG_Gost_Gamm_rng_m(uint8_t *out, uint32_t count, const TZ_TABLE *table,
                                          uint32_t *counter, const uint32_t *key, uint8_t mode);

// Initialises |ctx| with the id-tc26-gost-28147-param-Z table: MPRNG_init_ex(ctx, table 5, ...).
VORN_EXPORT int32_t MPRNG_init(MPRNG_CTX *ctx, const MPRNG_SEED seed, MPRNG_SEED next_seed);
// Keys |ctx| from |seed| and the time, draws and tests its first internal seed and runs the
// power-up test on the first 102400 bytes. When |next_seed| is not null it receives a seed for the
// next initialisation. Returns 0, -1, -6, -7, -12 or a status of MPRNG_get_random_bytes.
VORN_EXPORT int32_t MPRNG_init_ex(MPRNG_CTX *ctx, const TZ_TABLE *table, const MPRNG_SEED seed,
                                  MPRNG_SEED next_seed);
// Fills |buffer| with |length| random bytes, re-keying every 2048 bytes. Returns 0, -1, -2, or
// the status of a failed re-keying (the bytes produced before it stay in the buffer).
VORN_EXPORT int32_t MPRNG_get_random_bytes(MPRNG_CTX *ctx, uint8_t *buffer, uint32_t length);

// Seed test (used on 32 bytes): 0, -1, -8, -9 or -11.
VORN_EXPORT int32_t make_little_test(const uint8_t *data, uint32_t length);
// Power-up test (used on 102400 bytes): 0, -1, -8, -9 or -10.
VORN_EXPORT int32_t make_big_test(const uint8_t *data, uint32_t length);

// Internal steps of the generator.
// Gamma with the context's key, counter, table and mode; spends |length| of the budget.
VORN_EXPORT int32_t mprng_rng_gamm(MPRNG_CTX *ctx, uint8_t *buffer, uint32_t length);
// Draws a 40-byte seed whose key part passes the seed test (three tries): 0, -1, -7 or a gamma
// status; |seed| is left untouched on failure.
VORN_EXPORT int32_t mprng_rng_make_new_seed(MPRNG_CTX *ctx, MPRNG_SEED seed);
// Sets the counter from the time and seed bytes 0-7.
VORN_EXPORT void mprng_rng_init_iv_by_time(MPRNG_CTX *ctx, const MPRNG_SEED seed);
VORN_EXPORT void mprng_rng_init_iv(MPRNG_CTX *ctx, const MPRNG_SEED seed);
// Re-keys from the context's next seed, mixed with fresh operating-system bytes, and draws a new
// next seed. Returns the status of mprng_rng_make_new_seed, or -13.
VORN_EXPORT int32_t mprng_rng_change(MPRNG_CTX *ctx);

// Sets the time source of every generator of the process (null: the system clock). With a time
// source set, generators are reproducible: a given seed and time give one stream, and re-keying
// takes no operating-system bytes. Meant for known-answer checks, never for keys in use.
typedef void (*MPRNG_TIME_SOURCE)(uint32_t *seconds, uint32_t *microseconds);
VORN_EXPORT void MPRNG_set_time_source(MPRNG_TIME_SOURCE source);

#ifdef __cplusplus
}
#endif

#endif  // VORN_PRNG_MPRNG_H
