// Test tokens for the token tests: a copy of the test module per token, with its own description,
// call log and control file beside it, and the fixtures made by certtool.
#ifndef VORN_TESTS_TOKENS_TOKEN_ENV_H
#define VORN_TESTS_TOKENS_TOKEN_ENV_H

#include <string>
#include <vector>

#include "ssf_testing.h"
#include "temp_dir.h"

namespace tokens {

// A fixture file of the token tests.
std::string tfx(const std::string &name);
// A fixture's SHA-1 id (40 lower-case digits).
std::string sha1_of(const std::string &cert);

class TestToken {
 public:
  TestToken();
  // Adds a slot; the objects added next belong to it.
  TestToken &slot(unsigned long id, const std::string &label, const std::string &serial,
                  const std::string &pin);
  // The fixture certificate `name` with CKA_ID id_hex.
  TestToken &cert(const std::string &name, const std::string &id_hex);
  // The key pair of the fixture key `name` with CKA_ID id_hex; with `public_hex`, the public-key
  // object holds that value instead of the key's own.
  TestToken &key(const std::string &name, const std::string &id_hex, const std::string &public_hex = {});
  // The module path (the description is written on every change).
  const std::string &module() const { return module_; }
  // The call log, one line per call.
  std::vector<std::string> calls() const;
  // Calls whose line begins with `prefix`.
  int count(const std::string &prefix) const;
  // Sessions opened minus sessions closed (C_Finalize closes every session).
  int open_sessions() const;
  void control(const std::string &text) const;
  void clear_log() const;

 private:
  vorn_test::TempDir dir_;
  std::string module_;
  std::string conf_;
};

}  // namespace tokens

#endif  // VORN_TESTS_TOKENS_TOKEN_ENV_H
