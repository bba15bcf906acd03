#include "tests/engines/engine_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <nettle/streebog.h>
#include <sys/wait.h>

#include "toolkit/toolkit.h"

namespace vorn_test {

void StartToolkit() {
  static std::once_flag once;
  std::call_once(once, [] {
    setenv("VEYSSL_CONF", "/nonexistent/veyssl-test.cnf", 1);
    vey_add_all_algorithms_noconf();
  });
}

Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<std::map<std::string, std::string>> ReadVectors(const std::string &file) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/tests/vectors/" + file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::vector<std::map<std::string, std::string>> records;
  std::map<std::string, std::string> current;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      if (line.find_first_not_of(" \t\r") == std::string::npos && !current.empty()) {
        records.push_back(current);
        current.clear();
      }
      continue;
    }
    current[line.substr(0, eq)] = line.substr(eq + 3);
  }
  if (!current.empty()) records.push_back(current);
  return records;
}

Bytes NettleStreebog(size_t size, const uint8_t *msg, size_t len) {
  streebog512_ctx c;
  Bytes out(size);
  if (size == 32) {
    streebog256_init(&c);
    streebog256_update(&c, len, msg);
    streebog256_digest(&c, 32, out.data());
  } else {
    streebog512_init(&c);
    streebog512_update(&c, len, msg);
    streebog512_digest(&c, 64, out.data());
  }
  return out;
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

TempDir::TempDir() {
  char pattern[] = "/tmp/vorn-engines-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempDir::Write(const std::string &name, const std::string &data) const {
  std::ofstream(Path(name), std::ios::binary) << data;
}

std::string OpensslEngineConfig(const TempDir &dir) {
#if defined(__SANITIZE_ADDRESS__)
  (void)dir;
  return "";
#else
  dir.Write("engine.cnf", "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
                          "gost = gost\n[gost]\ndynamic_path = " VORN_BINARY_DIR
                          "/libvornssf.so\ndefault_algorithms = ALL\n");
  return dir.Path("engine.cnf");
#endif
}

}  // namespace vorn_test
