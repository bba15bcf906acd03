#include "tests/support/child_env.h"

namespace vorn_test {

Environment ChildEnvironment(bool loads_build, const std::string &frozen_at) {
  // The runtime's path comes from the compiler at configure time; empty in a plain build.
  const std::string runtime = loads_build ? VORN_SANITIZER_RUNTIME : "";
  std::string preload = runtime;
  Environment env;
  if (!frozen_at.empty()) {
    // libfaketime is preloaded directly (faketime's wrapper hangs with the sanitizer runtime
    // preloaded), after the runtime, which comes first. A time without "@" stands still.
    preload += (preload.empty() ? "" : " ") + std::string(VORN_LIBFAKETIME);
    env.push_back({"FAKETIME", frozen_at});
    env.push_back({"TZ", "UTC"});
  }
  if (!preload.empty()) env.push_back({"LD_PRELOAD", preload});
  if (!runtime.empty()) {
    // libfaketime's first clock reading allocates: the runtime's allocator must not read the
    // clock while it holds its lock (it does so to time its returns of memory to the system).
    env.push_back({"ASAN_OPTIONS", frozen_at.empty()
                                       ? "detect_leaks=0"
                                       : "detect_leaks=0:allocator_release_to_os_interval_ms=-1"});
  }
  return env;
}

bool HoldsSanitizerReport(const std::string &output) {
  // AddressSanitizer's "ERROR: AddressSanitizer: ...", UBSan's "file:line:column: runtime error:".
  return output.find("Sanitizer") != std::string::npos ||
         output.find("runtime error:") != std::string::npos;
}

std::string ShellAssignments(const Environment &env) {
  std::string out;
  for (const auto &[name, value] : env) out += name + "='" + value + "' ";
  return out;
}

}  // namespace vorn_test
