// The GOST crypto core: multiple-precision numbers, curve points and parameter sets, GOST R 34.10
// keys and signatures, GOST 28147-89 and its parameter registry, the GOST R 34.11-94 and
// GOST R 34.11-2012 hashes, the keyed functions and key agreement on them, the GOST R 34.12-2015
// ciphers with their GOST R 34.13-2015 modes and MAC, and the core's diagnostic stream.
#ifndef VORN_CORE_CORE_H
#define VORN_CORE_CORE_H

#include "core/ec.h"
#include "core/gost28147.h"
#include "core/gost3410.h"
#include "core/gost3411_94.h"
#include "core/gost3412.h"
#include "core/gost3413.h"
#include "core/gost_kdf.h"
#include "core/gost_params.h"
#include "core/mcclog.h"
#include "core/mp.h"
#include "core/streebog.h"
#include "core/vko.h"

#endif
