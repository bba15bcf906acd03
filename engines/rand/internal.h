// The "rand" engine's process-wide state, for the engine and its tests.
#ifndef VORN_ENGINES_RAND_INTERNAL_H
#define VORN_ENGINES_RAND_INTERNAL_H

#include <sys/types.h>

#include "prng/mprng.h"

struct MprngEngineState {
  MPRNG_CTX ctx;
  MPRNG_SEED pool;       // bytes given to add and seed, folded in by exclusive-or
  uint32_t pool_pos;     // where the next added byte goes
  MPRNG_SEED next_seed;  // the generator's next seed from the last initialisation
  bool initialized;
  pid_t pid;        // process that initialised the generator
  char *seed_path;  // string of the "SEED" command, kept but not read
  void (*seed_callback)(void);
};

// The state itself; read it only while no other thread draws.
const MprngEngineState &mprng_engine_state();

#endif  // VORN_ENGINES_RAND_INTERNAL_H
