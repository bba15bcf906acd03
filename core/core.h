// The GOST crypto core: multiple-precision numbers, curve points and parameter sets, GOST R 34.10
// keys and signatures, and the core's diagnostic stream.
#ifndef VORN_CORE_CORE_H
#define VORN_CORE_CORE_H

#include "core/mp.h"
#include "core/ec.h"
#include "core/gost3410.h"
#include "core/mcclog.h"

#endif
