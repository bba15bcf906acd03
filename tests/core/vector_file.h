// Reading of the test-vector files in tests/vectors/: records of "Name = value" lines separated by
// blank lines, '#' lines being comments, a "[name]" line starting a record whose "Section" is that
// name; and the hex helpers the runners share.
#ifndef VORN_TESTS_CORE_VECTOR_FILE_H
#define VORN_TESTS_CORE_VECTOR_FILE_H

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vectors {

using Bytes = std::vector<uint8_t>;
using Record = std::map<std::string, std::string>;

inline std::vector<Record> Read(const std::string &name) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/tests/vectors/" + name);
  std::vector<Record> records;
  Record current;
  std::string line;
  auto flush = [&] {
    if (!current.empty()) records.push_back(current);
    current.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[' && line.back() == ']') {
      flush();
      current["Section"] = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    current[key] = value;
  }
  flush();
  return records;
}

inline Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

}  // namespace vectors

#endif  // VORN_TESTS_CORE_VECTOR_FILE_H
