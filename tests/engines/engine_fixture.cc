/*
 * Helpers shared by the engine tests: a parser for the key/value vector files under the source
 * tree, nettle's hash as an independent reference to check the toolkit against, and builders for
 * an openssl configuration file and command line that load this build's engine, the configuration
 * path returned being what OpensslCommand takes as its argument.
 */
#include "tests/engines/engine_fixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nettle/streebog.h>

#include "tests/support/child_env.h"

namespace vorn_test {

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
      // Only a blank line closes a record, and only a non-empty one, so several blank lines in a
      // row add no empty record.
      if (line.find_first_not_of(" \t\r") == std::string::npos && !current.empty()) {
        records.push_back(current);
        current.clear();
      }
      continue;
    }
    // A repeated key keeps its last value, and the value keeps everything after the first " = ", a
    // trailing carriage return included.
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

std::string OpensslEngineConfig(const TempDir &dir) {
  dir.Write("engine.cnf",
            "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
            "gost = gost\n[gost]\ndynamic_path = " VORN_BINARY_DIR
            "/libvornssf.so\ndefault_algorithms = ALL\n");
  return dir.file("engine.cnf");
}

std::string OpensslCommand(const std::string &config) {
  return ShellAssignments(ChildEnvironment(true)) +
         (config.empty() ? "" : "OPENSSL_CONF=" + config + " ") + "openssl";
}

}  // namespace vorn_test
