/*
 * Builds PKCS#11 test tokens and the helpers that inspect them. TestToken copies the test module
 * to a path of its own and keeps three files beside it: the ".conf" description, rewritten in full
 * from conf_ after every builder call; the ".log" of calls, which calls, count and open_sessions
 * read back; and ".control", which control writes. HostSession loads a module by path, initialises
 * it, opens one session and logs in, and undoes these steps in its destructor. masked_sha256 and
 * memory_holds search this process's writable memory for a digest, comparing only masked bytes.
 */
#include "token_env.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tokens {

// Joins the fixture directory compiled in as TOKEN_FIXTURES with name; whether the file exists is
// not checked.
std::string tfx(const std::string &name) { return std::string(TOKEN_FIXTURES) + "/" + name; }

std::string sha1_of(const std::string &cert) {
  // Reads the fixture "<cert>.sha1" and strips trailing newlines and spaces, so the id compares
  // equal to text that has no line end.
  std::string s = vorn_test::read_file(tfx(cert + ".sha1"));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TestToken::TestToken() : dir_("vorn-token-") {
  // Every token is a module file of its own, so that each has its own state in the process.
  static std::atomic<int> serial{0};
  // The counter is shared by every TestToken in the process, so no two tokens get the same file
  // name and each module copy has a path of its own.
  module_ = dir_.file("token" + std::to_string(serial++) + ".so");
  // With default options copy_file throws if the destination already exists; the serial keeps
  // names unique.
  std::filesystem::copy_file(VTOKEN, module_);
  // An empty description is written at once, so the file exists even before any slot is added.
  vorn_test::write_file(module_ + ".conf", "");
}

TestToken &TestToken::slot(unsigned long id, const std::string &label, const std::string &serial,
                           const std::string &pin) {
  // Lines build up in conf_ in call order, and objects added later follow this slot line. Fields
  // are joined by single spaces with no quoting.
  conf_ += "slot " + std::to_string(id) + " " + label + " " + serial + " " + pin + "\n";
  // The whole description is rewritten rather than appended, so the file always equals conf_.
  vorn_test::write_file(module_ + ".conf", conf_);
  return *this;
}

TestToken &TestToken::uninitialised_slot(unsigned long id) {
  conf_ += "slot " + std::to_string(id) + " Spare 0000 0000 uninitialised\n";
  vorn_test::write_file(module_ + ".conf", conf_);
  return *this;
}

TestToken &TestToken::cert(const std::string &name, const std::string &id_hex) {
  // For example, cert("gost256", "a1") adds the line "cert a1 <fixtures>/gost256.der".
  return cert_file(tfx(name + ".der"), id_hex);
}

TestToken &TestToken::cert_file(const std::string &der_path, const std::string &id_hex) {
  conf_ += "cert " + id_hex + " " + der_path + "\n";
  vorn_test::write_file(module_ + ".conf", conf_);
  return *this;
}

TestToken &TestToken::key(const std::string &name, const std::string &id_hex,
                          const std::string &public_hex) {
  // The fixture "<name>.line" holds four space-separated fields: kind, curve, private hex and
  // public hex.
  std::string line = vorn_test::read_file(tfx(name + ".line"));
  // With public_hex given, the fourth field is replaced and the first three are re-read and joined
  // again, so the public-key object no longer matches the private key.
  if (!public_hex.empty()) {
    std::istringstream in(line);
    std::string kind, curve, priv;
    in >> kind >> curve >> priv;
    line = kind + " " + curve + " " + priv + " " + public_hex;
  }
  // The fixture name is also the label of the objects.
  return key_values(line, id_hex, name);
}

TestToken &TestToken::key_values(const std::string &line, const std::string &id_hex,
                                 const std::string &label) {
  std::istringstream in(line);
  std::string kind, curve, priv, pub;
  in >> kind >> curve >> priv >> pub;
  // Fields are reordered, with the id after kind and the label last. For example, id "a1" and
  // label "gost256" give "key 256 a1 <curve> <priv> <pub> gost256".
  conf_ += "key " + kind + " " + id_hex + " " + curve + " " + priv + " " + pub + " " + label + "\n";
  vorn_test::write_file(module_ + ".conf", conf_);
  return *this;
}

std::vector<std::string> TestToken::calls() const {
  std::vector<std::string> out;
  // The log is read again on every call, one line per module call, in order.
  std::istringstream in(vorn_test::read_file(module_ + ".log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int TestToken::count(const std::string &prefix) const {
  int n = 0;
  // rfind(prefix, 0) only tests position 0, so this counts lines that begin with prefix; an empty
  // prefix counts every line.
  for (const std::string &l : calls())
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

int TestToken::open_sessions() const {
  int open = 0;
  for (const std::string &l : calls()) {
    // Only calls that returned CKR_OK count, because the line must end in "-> 0x0". A failed
    // C_OpenSession adds no session.
    bool ok = l.size() > 6 && l.compare(l.size() - 6, 6, "-> 0x0") == 0;
    if (!ok) continue;
    if (l.rfind("C_OpenSession ", 0) == 0) ++open;
    if (l.rfind("C_CloseSession ", 0) == 0) --open;
    // A successful C_Finalize resets the count, so order matters: open, open, finalize, open gives
    // 1.
    if (l.rfind("C_Finalize ", 0) == 0) open = 0;
  }
  return open;
}

void TestToken::control(const std::string &text) const {
  // Replaces the whole ".control" file with text; the tests write one instruction per line, such
  // as "C_Sign 0x30".
  vorn_test::write_file(module_ + ".control", text);
}

// After this, open_sessions no longer sees sessions opened before the log was cleared.
void TestToken::clear_log() const { vorn_test::write_file(module_ + ".log", ""); }

HostSession::HostSession(const std::string &module, unsigned long slot, const std::string &pin) {
  handle_ = dlopen(module.c_str(), RTLD_NOW);
  auto get_list = handle_
                      ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"))
                      : nullptr;
  // Any failure here leaves funcs_ null, so the destructor makes no PKCS#11 call and sign returns
  // CKR_SESSION_HANDLE_INVALID.
  if (get_list == nullptr || get_list(&funcs_) != CKR_OK || funcs_ == nullptr) {
    funcs_ = nullptr;
    return;
  }
  // The result is kept but not checked; only a CKR_OK result is later matched by C_Finalize.
  init_rv_ = funcs_->C_Initialize(nullptr);
  // When no session opens, login_rv_ keeps CKR_GENERAL_ERROR.
  if (funcs_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_) != CKR_OK)
    return;
  // The PIN is passed by pointer and length with no terminator. The const_cast is needed only
  // because the PKCS#11 signature takes a non-const pointer.
  login_rv_ = funcs_->C_Login(session_, CKU_USER,
                              reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())),
                              pin.size());
}

HostSession::~HostSession() {
  // Teardown mirrors setup. The session is closed, then C_Finalize runs only if this object's
  // C_Initialize succeeded.
  if (funcs_ != nullptr) {
    if (session_ != 0) funcs_->C_CloseSession(session_);
    if (init_rv_ == CKR_OK) funcs_->C_Finalize(nullptr);
  }
  if (handle_ != nullptr) dlclose(handle_);
}

CK_RV HostSession::sign(const std::string &id_hex) const {
  // Without a module or session this fails at once, without calling the token.
  if (funcs_ == nullptr || session_ == 0) return CKR_SESSION_HANDLE_INVALID;
  std::vector<unsigned char> id;
  // Decodes hex pairs to bytes, and an odd trailing digit is dropped: "a1b" gives {0xa1}.
  for (size_t i = 0; i + 1 < id_hex.size(); i += 2)
    id.push_back(static_cast<unsigned char>(std::stoul(id_hex.substr(i, 2), nullptr, 16)));
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), id.size()}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  CK_RV rv = funcs_->C_FindObjectsInit(session_, tmpl, 2);
  if (rv != CKR_OK) return rv;
  // Only the first matching object is fetched.
  rv = funcs_->C_FindObjects(session_, &key, 1, &found);
  // The search is finished after every successful C_FindObjectsInit, even when C_FindObjects
  // failed; that failure is returned afterwards.
  funcs_->C_FindObjectsFinal(session_);
  if (rv != CKR_OK) return rv;
  // A private key is seen only while the token is logged in.
  if (found == 0) return CKR_USER_NOT_LOGGED_IN;
  CK_MECHANISM mech{CKM_GOSTR3410, nullptr, 0};
  if ((rv = funcs_->C_SignInit(session_, &mech, key)) != CKR_OK) return rv;
  // A fixed 32-byte digest with the first four bytes set and the rest zero.
  unsigned char digest[32] = {1, 2, 3, 4};
  unsigned char sig[64];
  CK_ULONG len = sizeof sig;
  rv = funcs_->C_Sign(session_, digest, sizeof digest, sig, &len);
  // A successful call whose length is not 64 becomes CKR_SIGNATURE_LEN_RANGE, so CKR_OK means a
  // full 64-byte signature.
  return rv == CKR_OK && len != sizeof sig ? CKR_SIGNATURE_LEN_RANGE : rv;
}

std::vector<unsigned char> masked_sha256(const std::string &text) {
  std::string hex;
  // sha256sum prints 64 hex digits and then the input's name. The loop stops at 32 bytes, so that
  // trailer is never parsed.
  vorn_test::run("printf %s '" + text + "' | sha256sum", &hex);
  std::vector<unsigned char> out;
  // Each pair is masked as soon as it is converted, so the vector never holds the raw digest.
  // Shorter output gives fewer bytes, and no output gives an empty vector.
  for (size_t i = 0; i + 1 < hex.size() && out.size() < 32; i += 2)
    out.push_back(
        static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16) ^ kMemoryMask));
  return out;
}

bool memory_holds(const std::vector<unsigned char> &masked) {
  // An empty pattern never matches.
  if (masked.empty()) return false;
  const size_t n = masked.size();
  int fd = open("/proc/self/mem", O_RDONLY);
  if (fd < 0) return false;
  // One 1 MiB read window is reused for every mapping.
  std::vector<unsigned char> chunk(1 << 20);
  std::ifstream maps("/proc/self/maps");
  bool found = false;
  // Each maps line is "start-end perms offset dev inode [path]"; anonymous mappings have no path,
  // which leaves path empty.
  for (std::string line; !found && std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode, path;
    in >> range >> perms >> offset >> dev >> inode >> path;
    // Only mappings that are both readable and writable are searched.
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (path == "[stack]" || path == "[vvar]" || path == "[vsyscall]") continue;
    const unsigned long start = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
    const unsigned long end = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
    // Reservations of terabytes (a sanitizer's shadow) hold nothing written by the program.
    if (end - start > (1UL << 32)) continue;
    // With a 32-byte pattern and a full 1 MiB read at start, the next read begins at start +
    // 1048576 - 31.
    for (unsigned long at = start; !found && at < end;) {
      const size_t want = std::min<unsigned long>(chunk.size(), end - at);
      const ssize_t got = pread(fd, chunk.data(), want, static_cast<off_t>(at));
      // A read shorter than the pattern, including 0 or -1, ends the search of this mapping.
      if (got < static_cast<ssize_t>(n)) break;
      const unsigned char *p = chunk.data();
      // last is the final position at which a whole pattern still fits in the bytes read.
      const unsigned char *last = p + got - n;
      while (!found && p <= last) {
        // memchr looks for the next place the first byte could start. The length last - p + 1
        // keeps a match from starting past last.
        p = static_cast<const unsigned char *>(
            std::memchr(p, masked[0] ^ kMemoryMask, last - p + 1));
        if (p == nullptr) break;
        // Memory bytes are masked for the comparison, so the full pattern is never formed in clear
        // here.
        size_t k = 1;
        while (k < n && (p[k] ^ kMemoryMask) == masked[k]) ++k;
        found = k == n;
        ++p;
      }
      // Windows overlap by n - 1 bytes, so that a copy across their border is seen.
      at += static_cast<unsigned long>(got) - (n - 1);
      // A short read means the mapping ended early, so no further window is tried.
      if (static_cast<size_t>(got) < want) break;
    }
  }
  close(fd);
  // The window is zeroed because it may hold a clear copy of the digest it found.
  std::fill(chunk.begin(), chunk.end(), 0);
  return found;
}

}  // namespace tokens
