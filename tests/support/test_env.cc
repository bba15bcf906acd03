#include "tests/support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sys/wait.h>

#include "toolkit/toolkit.h"

namespace vorn_test {

void StartToolkit() {
  static std::once_flag once;
  std::call_once(once, [] {
    setenv("VEYSSL_CONF", "/nonexistent/veyssl-test.cnf", 1);
    vey_add_all_algorithms_noconf();
  });
}

std::string RunCommand(const std::string &command, int *status) {
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int rc = pclose(pipe);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

}  // namespace vorn_test
