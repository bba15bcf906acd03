// Test tokens for the token tests: a copy of the test module per token, with its own description,
// call log and control file beside it, and the fixtures made by certtool.
#ifndef VORN_TESTS_TOKENS_TOKEN_ENV_H
#define VORN_TESTS_TOKENS_TOKEN_ENV_H

#include <string>
#include <vector>

#include "engines/pkcs11/cryptoki.h"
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
  // Adds a slot with an uninitialised token, as the spare slot a software token keeps: listed
  // with the others, but no session opens on it (CKR_TOKEN_NOT_RECOGNIZED).
  TestToken &uninitialised_slot(unsigned long id);
  // The fixture certificate `name` with CKA_ID id_hex.
  TestToken &cert(const std::string &name, const std::string &id_hex);
  // The DER certificate of the file `der_path` with CKA_ID id_hex.
  TestToken &cert_file(const std::string &der_path, const std::string &id_hex);
  // The key pair of the fixture key `name` with CKA_ID id_hex; with `public_hex`, the public-key
  // object holds that value instead of the key's own.
  TestToken &key(const std::string &name, const std::string &id_hex,
                 const std::string &public_hex = {});
  // A key pair given by its values ("<2001|256|512> <curve DER hex> <private hex> <public hex>")
  // with CKA_ID id_hex and the label.
  TestToken &key_values(const std::string &line, const std::string &id_hex,
                        const std::string &label);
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

// A host program that uses a token module itself, in this process: it loads the module by path
// (so it shares the loaded module, and the module's login state, with the provider and the
// engine), initialises it first, opens a session on the slot and logs in with the PIN.
class HostSession {
 public:
  HostSession(const std::string &module, unsigned long slot, const std::string &pin);
  ~HostSession();
  HostSession(const HostSession &) = delete;
  HostSession &operator=(const HostSession &) = delete;
  CK_RV login_result() const { return login_rv_; }
  // Signs a digest on the host's own session with the private key of CKA_ID id_hex (a 256-bit
  // GOST key): CKR_OK when the token made a 64-byte signature.
  CK_RV sign(const std::string &id_hex) const;

 private:
  void *handle_ = nullptr;
  CK_FUNCTION_LIST *funcs_ = nullptr;
  CK_SESSION_HANDLE session_ = 0;
  CK_RV init_rv_ = CKR_GENERAL_ERROR;
  CK_RV login_rv_ = CKR_GENERAL_ERROR;
};

// SHA-256 of text with every byte XORed with kMemoryMask. The digest is made by another program,
// so that this process never holds it in the clear.
constexpr unsigned char kMemoryMask = 0xa5;
std::vector<unsigned char> masked_sha256(const std::string &text);
// Whether the bytes masked ^ kMemoryMask lie anywhere in the process's writable memory (heap,
// anonymous mappings, the data of every loaded library; not the main thread's stack).
bool memory_holds(const std::vector<unsigned char> &masked);

}  // namespace tokens

#endif  // VORN_TESTS_TOKENS_TOKEN_ENV_H
