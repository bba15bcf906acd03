// Start-up, vector files, peers and small helpers shared by the engine tests.
#ifndef VORN_TESTS_ENGINES_ENGINE_FIXTURE_H
#define VORN_TESTS_ENGINES_ENGINE_FIXTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn_test {

using Bytes = std::vector<uint8_t>;

// Starts the toolkit once per process, with no toolkit configuration file.
void StartToolkit();

Bytes FromHex(const std::string &hex);
std::string ToHex(const uint8_t *p, size_t n);
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

// Reads the records of a vector file under tests/vectors: "Key = value" lines, records separated
// by blank lines, "#" comments.
std::vector<std::map<std::string, std::string>> ReadVectors(const std::string &file);

// nettle's GOST R 34.11-2012 of |msg| with a |size|-byte result.
Bytes NettleStreebog(size_t size, const uint8_t *msg, size_t len);

// Runs a shell command and returns its stdout; |status| gets the exit status.
std::string RunCommand(const std::string &command, int *status);

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void Write(const std::string &name, const std::string &data) const;

 private:
  std::string dir_;
};

// Writes an openssl configuration file that loads the "gost" engine from libvornssf through the
// dynamic engine, and returns its path; empty when the openssl command cannot load this build
// (an AddressSanitizer build).
std::string OpensslEngineConfig(const TempDir &dir);

}  // namespace vorn_test

#endif  // VORN_TESTS_ENGINES_ENGINE_FIXTURE_H
