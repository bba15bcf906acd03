// Process set-up and scratch space shared by test programs: the toolkit started once without a
// configuration file, shell commands with their output, and temporary directories.
#ifndef VORN_TESTS_SUPPORT_TEST_ENV_H
#define VORN_TESTS_SUPPORT_TEST_ENV_H

#include <string>

namespace vorn_test {

// Starts the toolkit once per process, with no toolkit configuration file.
void StartToolkit();

// Runs a shell command and returns what it wrote to stdout; |status| gets its exit status.
std::string RunCommand(const std::string &command, int *status);

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void Write(const std::string &name, const std::string &data) const;

 private:
  std::string dir_;
};

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_TEST_ENV_H
