// Helpers shared inside the generator library and with the "rand" engine that carries it.
#ifndef VORN_PRNG_INTERNAL_H
#define VORN_PRNG_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Overwrites |n| bytes at |p| in a way the compiler keeps.
void mprng_wipe(void *p, size_t n);

// Fills |buffer| with |n| bytes from the operating system (getrandom(2)); 0 on success, -1 when
// the system gives none.
int mprng_os_random(uint8_t *buffer, size_t n);

// 1 when a caller's time source makes the generators reproducible (no operating-system bytes).
int mprng_reproducible(void);

// Points where tests can step in. All null or 0 in normal operation.
enum { MPRNG_STAGE_SEED = 1, MPRNG_STAGE_POWER_UP = 2 };
typedef struct MprngTestHooks {
  // Replaces getrandom(2); returns 0 on success.
  int (*os_random)(uint8_t *buffer, size_t n);
  // Sees, and may change, a seed candidate (40 bytes) before its seed test or the power-up
  // buffer before the power-up test.
  void (*tamper)(int stage, uint8_t *buffer, uint32_t length);
  // Nonzero: the power-up buffer cannot be allocated.
  int fail_alloc;
} MprngTestHooks;
extern MprngTestHooks mprng_test_hooks;

#ifdef __cplusplus
}
#endif

#endif  // VORN_PRNG_INTERNAL_H
