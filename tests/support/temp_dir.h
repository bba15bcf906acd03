// Scratch directories for tests: one class, used by every test program.
#ifndef VORN_TESTS_SUPPORT_TEMP_DIR_H
#define VORN_TESTS_SUPPORT_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vorn_test {

// A fresh directory under the system's temporary directory, named `prefix` plus six random
// characters, removed with its contents by the destructor. Throws std::runtime_error when the
// directory cannot be made, so no test ever writes relative to the working directory.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "vorn-test-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
    fs_path_ = path_;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fs_path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  const std::filesystem::path &fs_path() const { return fs_path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Writes `data` to `name` inside the directory, replacing what was there.
  void Write(const std::string &name, const std::string &data) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << data;
  }

 private:
  std::string path_;
  std::filesystem::path fs_path_;
};

}  // namespace vorn_test

#endif  // VORN_TESTS_SUPPORT_TEMP_DIR_H
