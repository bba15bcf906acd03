/*
 * Shared helpers for the key tests: a one-time toolkit start, fixture paths, binary file and hex
 * conversion, a per-process temporary directory, shell commands with captured output, PEM loading
 * of keys and certificates, and turning the OpenSSL error queue into text. The only state kept is
 * the once flag of start_toolkit and the temporary directory's path. The test fixtures call
 * start_toolkit in SetUp, so the toolkit's algorithms are registered before any other helper loads
 * or uses a key.
 */
#include "tests/keys/keys_env.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "toolkit/toolkit.h"

namespace keystest {

// std::call_once registers the algorithms once however many fixtures call this. The error queue is
// cleared so that startup leftovers do not show up in a later drain_errors.
void start_toolkit() {
  static std::once_flag once;
  std::call_once(once, [] {
    vey_add_all_algorithms_noconf();
    ERR_clear_error();
  });
}

// OBJ_txt2nid gives NID_undef (0) for text it does not know. The queue is cleared so that a failed
// lookup leaves no error behind.
int nid(const char *oid) {
  int n = OBJ_txt2nid(oid);
  ERR_clear_error();
  return n;
}

std::string fixture(const std::string &name) { return std::string(KEYS_FIXTURES) + "/" + name; }

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<unsigned char> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

namespace {
std::string g_temp_dir;
void remove_temp_dir() {
  std::error_code ignored;
  if (!g_temp_dir.empty()) std::filesystem::remove_all(g_temp_dir, ignored);
}
}  // namespace

// The first call creates the directory and registers its removal at exit, and later calls return
// the same path. A failed mkdtemp aborts the process.
std::string temp_dir() {
  if (g_temp_dir.empty()) {
    char pattern[] = "/tmp/vorn-keys-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_temp_dir = pattern;
    std::atexit(remove_temp_dir);
  }
  return g_temp_dir;
}

// Reads two hex digits per byte and ignores an odd trailing digit, so "0aF" gives {0x0a}. A pair
// that does not start with a hex digit makes std::stoi throw.
std::vector<unsigned char> from_hex(const std::string &hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const unsigned char *p, size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Runs the command through the shell with stderr merged into the captured text. It returns the
// exit status, or -1 when popen fails or the command did not exit normally. The text is stored
// only when output is not null.
int run(const std::string &command, std::string *output) {
  std::string full = command + " 2>&1";
  FILE *pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  std::string text;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PkeyPtr read_private_key(const std::string &path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

X509Ptr read_cert(const std::string &path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Gives nullptr when the key reports no default digest.
const EVP_MD *default_md(const EVP_PKEY *pkey) {
  int md_nid = 0;
  if (EVP_PKEY_get_default_digest_nid(const_cast<EVP_PKEY *>(pkey), &md_nid) <= 0) return nullptr;
  return EVP_get_digestbynid(md_nid);
}

// Pops every queued error, one line each, leaving the queue empty. It returns an empty string when
// there were none, so it can be streamed into failure messages.
std::string drain_errors() {
  std::string text;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    text += buf;
    text += "\n";
  }
  return text;
}

}  // namespace keystest
