// Capture of the core's diagnostic stream: while an object lives, the lines the core writes go to
// a temporary file that the test reads back.
#ifndef VORN_TESTS_CORE_DIAG_CAPTURE_H
#define VORN_TESTS_CORE_DIAG_CAPTURE_H

#include <cstdio>
#include <string>

#include "core/mcclog.h"

namespace diag_capture {

class Diagnostics {
 public:
  Diagnostics() : saved_(mccflog), file_(std::tmpfile()) { mccflog = file_; }
  ~Diagnostics() {
    mccflog = saved_;
    if (file_ != nullptr) std::fclose(file_);
  }
  Diagnostics(const Diagnostics &) = delete;
  Diagnostics &operator=(const Diagnostics &) = delete;

  // The capture file rewound to its first line (null when no file could be made).
  FILE *Rewound() {
    if (file_ != nullptr) {
      std::fflush(file_);
      std::rewind(file_);
    }
    return file_;
  }

  // Everything written so far.
  std::string Text() {
    std::string s;
    FILE *f = Rewound();
    if (f == nullptr) return s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }

 private:
  FILE *saved_;
  FILE *file_;
};

}  // namespace diag_capture

#endif  // VORN_TESTS_CORE_DIAG_CAPTURE_H
