// Process set-up and scratch space shared by test programs: the toolkit started once without a
// configuration file, shell commands with their output, calls under a watchdog, and temporary
// directories.
#ifndef VORN_TESTS_SUPPORT_TEST_ENV_H
#define VORN_TESTS_SUPPORT_TEST_ENV_H

#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace vorn_test {

// Starts the toolkit once per process, with no toolkit configuration file.
void StartToolkit();

// Runs a shell command and returns what it wrote to stdout; |status| gets its exit status.
std::string RunCommand(const std::string &command, int *status);

// Runs |call| in a child process and waits at most |seconds| for it: the call's result (0 to
// 255), or -1 when the child died or did not finish in time (it is then killed). A call that
// blocks thus fails its test instead of hanging it.
int RunWithWatchdog(int seconds, const std::function<int()> &call);

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_TEST_ENV_H
