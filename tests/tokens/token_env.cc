#include "token_env.h"

#include <atomic>
#include <filesystem>
#include <sstream>

namespace tokens {

std::string tfx(const std::string &name) { return std::string(TOKEN_FIXTURES) + "/" + name; }

std::string sha1_of(const std::string &cert) {
  std::string s = vorn_test::read_file(tfx(cert + ".sha1"));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TestToken::TestToken() : dir_("vorn-token-") {
  // Every token is a module file of its own, so that each has its own state in the process.
  static std::atomic<int> serial{0};
  module_ = dir_.file("token" + std::to_string(serial++) + ".so");
  std::filesystem::copy_file(VTOKEN, module_);
  vorn_test::write_file(module_ + ".conf", "");
}

TestToken &TestToken::slot(unsigned long id, const std::string &label, const std::string &serial,
                           const std::string &pin) {
  conf_ += "slot " + std::to_string(id) + " " + label + " " + serial + " " + pin + "\n";
  vorn_test::write_file(module_ + ".conf", conf_);
  return *this;
}

TestToken &TestToken::cert(const std::string &name, const std::string &id_hex) {
  conf_ += "cert " + id_hex + " " + tfx(name + ".der") + "\n";
  vorn_test::write_file(module_ + ".conf", conf_);
  return *this;
}

TestToken &TestToken::key(const std::string &name, const std::string &id_hex, const std::string &public_hex) {
  std::string line = vorn_test::read_file(tfx(name + ".line"));
  std::istringstream in(line);
  std::string kind, curve, priv, pub;
  in >> kind >> curve >> priv >> pub;
  if (!public_hex.empty()) pub = public_hex;
  conf_ += "key " + kind + " " + id_hex + " " + curve + " " + priv + " " + pub + " " + name + "\n";
  vorn_test::write_file(module_ + ".conf", conf_);
  return *this;
}

std::vector<std::string> TestToken::calls() const {
  std::vector<std::string> out;
  std::istringstream in(vorn_test::read_file(module_ + ".log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int TestToken::count(const std::string &prefix) const {
  int n = 0;
  for (const std::string &l : calls())
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

int TestToken::open_sessions() const {
  int open = 0;
  for (const std::string &l : calls()) {
    bool ok = l.size() > 6 && l.compare(l.size() - 6, 6, "-> 0x0") == 0;
    if (!ok) continue;
    if (l.rfind("C_OpenSession ", 0) == 0) ++open;
    if (l.rfind("C_CloseSession ", 0) == 0) --open;
    if (l.rfind("C_Finalize ", 0) == 0) open = 0;
  }
  return open;
}

void TestToken::control(const std::string &text) const {
  vorn_test::write_file(module_ + ".control", text);
}

void TestToken::clear_log() const { vorn_test::write_file(module_ + ".log", ""); }

}  // namespace tokens
