// The "rand" engine: the GOST 28147-89 generator of libmprng as the toolkit's random method, one
// process-wide generator seeded from the operating system.
#ifndef VORN_ENGINES_RAND_RAND_ENGINE_H
#define VORN_ENGINES_RAND_RAND_ENGINE_H

#include <openssl/types.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Control command "SEED" (a string: the seed path, kept but not read) re-initialises the
// generator; command 201 does nothing and answers 1.
#define MPRNG_CMD_SEED 200
#define MPRNG_CMD_NOOP 201

// Creates the "rand" engine, initialises the generator and adds the engine to the toolkit's
// engine list. A failing step writes its message and leaves no engine behind.
VORN_EXPORT void ENGINE_load_rand(void);

// Initialises the generator from fresh operating-system bytes mixed with the seed pool. Returns 1,
// or 0 with an error on the toolkit's queue (the generator then refuses draws until a later
// initialisation succeeds).
VORN_EXPORT int mprng_init(void);

// Return 1 and do nothing.
VORN_EXPORT int mprng_param_init(void);
VORN_EXPORT int mprng_param_free(void);

// The engine's random method (the one ENGINE_load_rand gives the engine).
const RAND_METHOD *mprng_rand_method(void);

#ifdef __cplusplus
}
#endif

#endif  // VORN_ENGINES_RAND_RAND_ENGINE_H
