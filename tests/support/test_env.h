// Process set-up and scratch space shared by test programs: the toolkit started once without a
// configuration file, shell commands with their output, and temporary directories.
#ifndef VORN_TESTS_SUPPORT_TEST_ENV_H
#define VORN_TESTS_SUPPORT_TEST_ENV_H

#include <string>

#include "tests/support/temp_dir.h"

namespace vorn_test {

// Starts the toolkit once per process, with no toolkit configuration file.
void StartToolkit();

// Runs a shell command and returns what it wrote to stdout; |status| gets its exit status.
std::string RunCommand(const std::string &command, int *status);

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_TEST_ENV_H
