/*
 * Implements the helpers declared in test_env.h: a one-time toolkit start whose configuration
 * variable points at a path that does not exist, a popen runner that returns stdout, and a
 * fork-based watchdog that polls its child.
 */
#include "tests/support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "toolkit/toolkit.h"

namespace vorn_test {

void StartToolkit() {
  static std::once_flag once;
  // call_once makes repeated or concurrent calls initialise once; the variable is set first so the
  // toolkit reads no configuration.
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

int RunWithWatchdog(int seconds, const std::function<int()> &call) {
  // Flushed before fork so buffered output is not written by both processes. The child leaves
  // through _exit with only the low 8 bits of its result, so 256 becomes 0.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int rc = call();
    std::fflush(nullptr);
    _exit(rc & 0xff);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vorn_test
