// Start-up shared by the toolkit tests, and small helpers they need.
#ifndef VORN_TESTS_TOOLKIT_TOOLKIT_FIXTURE_H
#define VORN_TESTS_TOOLKIT_TOOLKIT_FIXTURE_H

#include <string>

namespace vorn_test {

// Starts the toolkit once per process, with no toolkit configuration file.
void StartToolkit();

// Runs a shell command and returns what it wrote to stdout; |status| gets its exit status.
std::string RunCommand(const std::string &command, int *status);

// A file in a fresh temporary directory that is removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void Write(const std::string &name, const std::string &text) const;

 private:
  std::string dir_;
};

}  // namespace vorn_test

#endif  // VORN_TESTS_TOOLKIT_TOOLKIT_FIXTURE_H
