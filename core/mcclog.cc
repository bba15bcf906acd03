// The core's diagnostic stream.

#include "core/mcclog.h"
#include "core/internal.h"

#include <cstring>

extern "C" {

VORN_EXPORT FILE *mccflog = nullptr;

VORN_EXPORT int32_t mcc_set_log_file(const char *path) {
  // stderr is never closed, since this code did not open it.
  if (mccflog && mccflog != stderr) fclose(mccflog);
  mccflog = nullptr;
  if (!path) return 0;
  if (strcmp(path, "stderr") == 0) {
    mccflog = stderr;
    return 0;
  }
  // On failure the stream stays null and diagnostics remain off.
  mccflog = fopen(path, "ab");
  return mccflog != nullptr ? 0 : -1;
}

}  // extern "C"

namespace vorn::core {

void mcc_log(const char *line) {
  if (!mccflog) return;
  fputs(line, mccflog);
  // Flushes each line so the file is current even if the process ends abruptly.
  fflush(mccflog);
}

}  // namespace vorn::core
