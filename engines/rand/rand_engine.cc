// The "rand" engine. One generator context serves every draw of the process; each
// initialisation seeds it from the operating system, so that nothing depends on the time of day
// or on bytes a caller may know. A child process re-initialises before its first draw.
#include "engines/rand/rand_engine.h"
#include "engines/rand/internal.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "base/errors.h"
#include "base/owner.h"
#include "prng/internal.h"
#include "prng/mprng.h"

namespace {

constexpr char kEngineId[] = "rand";
constexpr char kEngineName[] = "Morvo-Soft VeySSL Internal RAND engine";

// Process-wide state; zero at start, so nothing runs at load. Guarded by g_lock.
MprngEngineState g;
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

struct Lock {
  Lock() { pthread_mutex_lock(&g_lock); }
  ~Lock() { pthread_mutex_unlock(&g_lock); }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
};

void WipeGenerator() {
  mprng_wipe(&g.ctx, sizeof g.ctx);
  mprng_wipe(g.next_seed, sizeof g.next_seed);
  g.initialized = false;
}

// Caller holds the lock.
int InitLocked() {
  WipeGenerator();
  MPRNG_SEED seed;
  int32_t rc = MPRNG_ERR_OS_RANDOM;
  if (mprng_os_random(seed, sizeof seed) == 0) {
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] ^= g.pool[i];
    rc = MPRNG_init(&g.ctx, seed, g.next_seed);
  }
  mprng_wipe(seed, sizeof seed);
  if (rc != MPRNG_OK) {
    WipeGenerator();
    VEYerr(VEY_F_MPRNG_RAND_ADD, VEY_R_FAILED_TO_INITIALIZE_PRNG);
    ERR_add_error_data(1, rc == MPRNG_ERR_OS_RANDOM ? "no operating-system random bytes"
                                                    : "generator self-test or allocation failed");
    std::fprintf(stderr, "\n######## RNG_INIT = %d\n", rc);
    return 0;
  }
  g.initialized = true;
  g.pid = getpid();
  return 1;
}

// Caller holds the lock. A generator inherited through fork() is never used again: the child
// initialises its own from the operating system.
int EnsureInitLocked() {
  if (g.initialized && g.pid == getpid()) return 1;
  return InitLocked();
}

int mprng_rand_bytes(unsigned char *buffer, int count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) {
    ERR_raise(ERR_LIB_RAND, RAND_R_ARGUMENT_OUT_OF_RANGE);
    return 0;
  }
  if (count == 0) return 1;
  int32_t rc;
  {
    Lock lock;
    if (!EnsureInitLocked()) return 0;
    rc = MPRNG_get_random_bytes(&g.ctx, buffer, static_cast<uint32_t>(count));
    // A generator whose self-test failed is not used again until a new initialisation, with
    // its power-up test, has passed.
    if (rc != MPRNG_OK) WipeGenerator();
  }
  if (rc != MPRNG_OK) {
    ERR_raise_data(ERR_LIB_RAND, RAND_R_GENERATE_ERROR, "GOST generator status %d", rc);
    return 0;
  }
  return 1;
}

int mprng_rand_pseudo_bytes(unsigned char *buffer, int count) {
  return mprng_rand_bytes(buffer, count);
}

int mprng_rand_add(const void *buffer, int count, double) {
  Lock lock;
  if (!EnsureInitLocked()) return 0;
  if (buffer == nullptr || count <= 0) return 1;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  for (int i = 0; i < count; ++i) {
    g.pool[g.pool_pos] ^= bytes[i];
    g.pool_pos = (g.pool_pos + 1) % MPRNG_SEED_BYTES;
  }
  return 1;
}

int mprng_rand_seed(const void *buffer, int count) { return mprng_rand_add(buffer, count, count); }

int mprng_rand_status() {
  Lock lock;
  return EnsureInitLocked();
}

// Wipes the generator; the next draw initialises again. The pool keeps the bytes callers added.
void mprng_rand_cleanup() {
  Lock lock;
  WipeGenerator();
  g.pool_pos = 0;
  OPENSSL_free(g.seed_path);
  g.seed_path = nullptr;
}

const RAND_METHOD rand_mprng_meth = {
    mprng_rand_seed, mprng_rand_bytes,        mprng_rand_cleanup,
    mprng_rand_add,  mprng_rand_pseudo_bytes, mprng_rand_status,
};

const ENGINE_CMD_DEFN mprng_cmds[] = {
    {MPRNG_CMD_SEED, "SEED", "MPRNG seed path and callback", ENGINE_CMD_FLAG_STRING},
    {0, nullptr, nullptr, 0},
};

int mprng_control_func(ENGINE *, int command, long, void *pointer, void (*callback)(void)) {
  switch (command) {
    case MPRNG_CMD_SEED: {
      {
        Lock lock;
        if (pointer != nullptr) {
          char *copy = OPENSSL_strdup(static_cast<const char *>(pointer));
          if (copy == nullptr) return 0;
          OPENSSL_free(g.seed_path);
          g.seed_path = copy;
        }
        if (callback != nullptr) g.seed_callback = callback;
      }
      return mprng_init();
    }
    case MPRNG_CMD_NOOP:
      return 1;
    default:
      ERR_raise(ERR_LIB_ENGINE, ENGINE_R_CTRL_COMMAND_NOT_IMPLEMENTED);
      return 0;
  }
}

int mprng_engine_nothing(ENGINE *) { return 1; }

}  // namespace

extern "C" {

const RAND_METHOD *mprng_rand_method(void) { return &rand_mprng_meth; }

}  // extern "C"

const MprngEngineState &mprng_engine_state() { return g; }

extern "C" {

int mprng_init(void) {
  Lock lock;
  return InitLocked();
}

int mprng_param_init(void) { return 1; }
int mprng_param_free(void) { return 1; }

void ENGINE_load_rand(void) {
  vorn::UniquePtr<ENGINE> e(ENGINE_new());
  if (e == nullptr) return;
  ENGINE *r = e.get();
  const char *failed = nullptr;
  if (!ENGINE_set_name(r, kEngineName))
    failed = "ENGINE_set_name failed\n";
  else if (!ENGINE_set_id(r, kEngineId))
    failed = "ENGINE_set_id failed\n";
  else if (!ENGINE_set_cmd_defns(r, mprng_cmds))
    failed = "ENGINE_set_cmd_defns failed\n";
  else if (!ENGINE_set_ctrl_function(r, mprng_control_func))
    failed = "ENGINE_set_ctrl_func failed\n";
  else if (!ENGINE_set_destroy_function(r, mprng_engine_nothing) ||
           !ENGINE_set_init_function(r, mprng_engine_nothing) ||
           !ENGINE_set_finish_function(r, mprng_engine_nothing))
    failed = "ENGINE_set_init/finish/destroy_function failed\n";
  else if (!ENGINE_set_RAND(r, &rand_mprng_meth))
    failed = "ENGINE_set_RAND failed\n";
  else if (!ENGINE_register_RAND(r))
    failed = "ENGINE_register_RAND failed\n";
  if (failed != nullptr) {
    std::fputs(failed, stderr);
    ENGINE_unregister_RAND(r);
    return;
  }
  // A failed initialisation is reported here and tried again by the first draw.
  mprng_init();
  ENGINE_add(r);
  ERR_clear_error();
}

}  // extern "C"
