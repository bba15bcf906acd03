// Diagnostic lines of the GOST 28147-89 and GOST R 34.11-94 code: written to the core's diagnostic
// stream only when a caller has set it.
#ifndef VORN_CORE_GOST_DIAG_H
#define VORN_CORE_GOST_DIAG_H

#include <cstdarg>
#include <cstdio>

#include "core/mcclog.h"

[[gnu::format(printf, 1, 2)]] inline void mcc_diag(const char *fmt, ...) {
  if (mccflog == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(mccflog, fmt, ap);
  va_end(ap);
  std::fflush(mccflog);
}

#endif  // VORN_CORE_GOST_DIAG_H
