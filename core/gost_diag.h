// Diagnostic lines of the GOST 28147-89 and GOST R 34.11-94 code: written to the core's diagnostic
// stream only when a caller has set it. The stream is referenced weakly, so these files do not
// depend on where it is defined.
#ifndef VORN_CORE_GOST_DIAG_H
#define VORN_CORE_GOST_DIAG_H

#include <cstdarg>
#include <cstdio>

extern "C" __attribute__((weak)) FILE *mccflog;

[[gnu::format(printf, 1, 2)]] inline void mcc_diag(const char *fmt, ...) {
  if (&mccflog == nullptr || mccflog == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(mccflog, fmt, ap);
  va_end(ap);
  std::fflush(mccflog);
}

#endif  // VORN_CORE_GOST_DIAG_H
