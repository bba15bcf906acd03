// The environment of child processes that load this build's code, such as the openssl command
// with libvornssf.so as its engine. A sanitizer build's libraries need the sanitizer runtime,
// which such a program does not link: it is preloaded for it (the program's own leaks at exit are
// not ours, so leak reports stay off for the child; the test programs keep theirs). A plain build
// needs nothing. A child may also run with a frozen clock (libfaketime).
#ifndef VORN_TESTS_SUPPORT_CHILD_ENV_H
#define VORN_TESTS_SUPPORT_CHILD_ENV_H

#include <string>
#include <utility>
#include <vector>

namespace vorn_test {

// Environment variables as name and value, in order.
using Environment = std::vector<std::pair<std::string, std::string>>;

// What a child needs: `loads_build` when it loads code of this build, `frozen_at` (UTC,
// "YYYY-MM-DD hh:mm:ss"; empty for the real clock) to run it at that frozen instant.
Environment ChildEnvironment(bool loads_build, const std::string &frozen_at = {});

// Whether a child's output holds a sanitizer's report. Such a child ends with a failure status,
// which a test that expects a refusal would take for one: it checks the output too.
bool HoldsSanitizerReport(const std::string &output);

// The variables as shell assignments to put before a command ("NAME='value' ..."; empty when
// there are none).
std::string ShellAssignments(const Environment &env);

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_CHILD_ENV_H
