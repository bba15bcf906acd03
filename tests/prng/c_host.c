/* A C program that links libmprng alone, as a host of the generator library would: the
 * known-answer stream of tests/vectors/mprng_kat.txt, table lookups, the statuses a host sees,
 * and two generators seeded alike that still differ. Exits 0 when every check holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "prng/mprng.h"

/* Every failed CHECK adds one here, and main's exit status depends on it. */
static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* The fixed seconds and microseconds make the known-answer stream reproducible against the vector
   file. */
static void fixed_time(uint32_t *s, uint32_t *us) {
  *s = 1700000000u;
  *us = 123456u;
}

static void to_hex(const uint8_t *b, size_t n, char *out) {
  for (size_t i = 0; i < n; ++i) sprintf(out + 2 * i, "%02x", b[i]);
}

/* The value of the |nth| line "key = value" (0-based) of the vector file, or "" when absent. */
static void kat_value(const char *key, int nth, char *out, size_t size) {
  char line[512];
  size_t klen = strlen(key);
  out[0] = 0;
  FILE *f = fopen(VORN_SOURCE_DIR "/tests/vectors/mprng_kat.txt", "r");
  if (f == NULL) return;
  while (fgets(line, sizeof line, f) != NULL) {
    /* Because of short-circuiting, nth counts down only on lines that match "key = ", so nth = 1
       takes the second matching line. */
    if (strncmp(line, key, klen) == 0 && strncmp(line + klen, " = ", 3) == 0 && nth-- == 0) {
      snprintf(out, size, "%s", line + klen + 3);
      /* Cuts the value at its line ending. */
      out[strcspn(out, "\r\n")] = 0;
      break;
    }
  }
  fclose(f);
}

static void known_answer(int with_next_seed) {
  /* These requests add up to 4045 bytes, which fits in the 4096-byte stream; only the first 64
     bytes are compared. */
  static const uint32_t requests[] = {4, 4, 13, 8, 2008, 1, 2007};
  MPRNG_SEED seed, next;
  MPRNG_CTX ctx;
  uint8_t stream[4096];
  size_t done = 0;
  char hex[256], expected[256];
  for (int i = 0; i < MPRNG_SEED_BYTES; ++i) seed[i] = (uint8_t)(0x11 * i + 3);
  memset(&ctx, 0, sizeof ctx);
  MPRNG_set_time_source(fixed_time);
  /* With with_next_seed set, `next` receives the next seed; otherwise NULL is passed. */
  CHECK(MPRNG_init(&ctx, seed, with_next_seed ? next : NULL) == 0);
  for (size_t i = 0; i < sizeof requests / sizeof requests[0]; ++i) {
    CHECK(MPRNG_get_random_bytes(&ctx, stream + done, requests[i]) == 0);
    done += requests[i];
  }
  /* The default time source is restored so that the generators in main do not use the fixed time. */
  MPRNG_set_time_source(NULL);
  to_hex(stream, 64, hex);
  /* with_next_seed also selects the line: the first First64 line without a next seed, the second
     with one. */
  kat_value("First64", with_next_seed, expected, sizeof expected);
  CHECK(strcmp(hex, expected) == 0);
  if (with_next_seed) {
    to_hex(next, MPRNG_SEED_BYTES, hex);
    kat_value("Next", 0, expected, sizeof expected);
    CHECK(strcmp(hex, expected) == 0);
  }
}

int main(void) {
  known_answer(0);
  known_answer(1);

  CHECK(MPRNG_TZ_by_name("tz_z") == &MPRNG_TZ_28147_89[5]);
  CHECK(MPRNG_TZ_by_id(0) == &MPRNG_TZ_28147_89[0]);
  CHECK(MPRNG_TZ_28147_89[4].w[TZ_TABLE_READY] == 1);

  MPRNG_CTX a, b;
  MPRNG_SEED seed;
  uint8_t x[32], y[32];
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  memset(seed, 0, sizeof seed);
  /* A zero-filled context that was never initialised is refused with MPRNG_ERR_NOT_INIT. */
  CHECK(MPRNG_get_random_bytes(&a, x, sizeof x) == MPRNG_ERR_NOT_INIT);
  CHECK(MPRNG_init(&a, seed, NULL) == 0);
  CHECK(MPRNG_init(&b, seed, NULL) == 0);
  /* A request for zero bytes is refused with MPRNG_ERR_ARGS. */
  CHECK(MPRNG_get_random_bytes(&a, x, 0) == MPRNG_ERR_ARGS);
  CHECK(MPRNG_get_random_bytes(&a, x, sizeof x) == 0);
  CHECK(MPRNG_get_random_bytes(&b, y, sizeof y) == 0);
  /* Both contexts were given the same seed, yet their outputs must differ. */
  CHECK(memcmp(x, y, sizeof x) != 0);
  /* A zero second argument is refused in the same way. */
  CHECK(make_little_test(x, 0) == MPRNG_ERR_ARGS);

  if (failures == 0) puts("libmprng host: all checks passed");
  return failures == 0 ? 0 : 1;
}
