// Runs a program as a child process and collects its exit status and both output streams.
#ifndef VORN_TESTS_TOOL_RUN_PROGRAM_H
#define VORN_TESTS_TOOL_RUN_PROGRAM_H

#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs path with args (argv[0] is path) and the environment variables env added to this
// process's environment. Output goes through files in scratch_dir.
ProgramResult run_program(const std::string &path, const std::vector<std::string> &args,
                          const std::vector<std::pair<std::string, std::string>> &env,
                          const std::string &scratch_dir);

// Runs path with args as a host started from a terminal would run: a new pseudo-terminal is its
// controlling terminal and its standard input, output and error. Nobody types anything; a
// program still running after timeout_s seconds is killed (status -1). out is all the terminal
// showed, err stays empty.
ProgramResult run_on_terminal(const std::string &path, const std::vector<std::string> &args,
                              const std::vector<std::pair<std::string, std::string>> &env,
                              int timeout_s);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool file_exists(const std::string &path);

// A fresh directory under the system's temporary directory, removed with its files at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

#endif  // VORN_TESTS_TOOL_RUN_PROGRAM_H
