// The crypto core's diagnostic stream. It is off (null) until a caller sets it.
#ifndef VORN_CORE_MCCLOG_H
#define VORN_CORE_MCCLOG_H

#include <stdint.h>
#include <stdio.h>

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

VORN_EXPORT extern FILE *mccflog;

// Sets the diagnostic stream: null switches it off, "stderr" selects standard error, any other path
// is opened for appending. A stream opened by an earlier call is closed first. Returns 0, or -1
// when the file cannot be opened (the diagnostics then stay off).
VORN_EXPORT int32_t mcc_set_log_file(const char *path);

#ifdef __cplusplus
}
#endif

#endif
