// Slots, and logins with a checked PIN and the sessions that rely on them: a login this code makes
// keeps a verifier of its PIN for as long as one of its sessions is open, and ends with the last of
// them.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/pkcs11/internal.h"

namespace {

// PIN verifiers: PBKDF2-HMAC-SHA256 of the PIN under a salt of the login's own, then HMAC-SHA256
// under a key drawn once per process. Without the process key a verifier cannot be tested against
// guesses at all, and with it every guess still costs the iterations.
constexpr int kPinIterations = 50000;
constexpr size_t kSaltLength = 16;
constexpr size_t kVerifierLength = 32;

// A login this code made on a slot: the verifier of its PIN and the sessions of this code that
// rely on it. The login ends with the last of them, and the verifier with it.
struct Login {
  PKCS11_MODULE *module;
  CK_SLOT_ID slot;
  unsigned char salt[kSaltLength];
  unsigned char verifier[kVerifierLength];
  std::vector<CK_SESSION_HANDLE> sessions;

  ~Login() {
    OPENSSL_cleanse(salt, sizeof salt);
    OPENSSL_cleanse(verifier, sizeof verifier);
  }
};

// Created on first use, never freed.
std::vector<Login *> &logins() {
  static auto *list = new std::vector<Login *>();
  return *list;
}

void drop_login(size_t index) {
  auto &l = logins();
  delete l[index];
  l.erase(l.begin() + static_cast<long>(index));
}

Login *login_of(PKCS11_MODULE *module, CK_SLOT_ID slot) {
  for (Login *l : logins())
    if (l->module == module && l->slot == slot) return l;
  return nullptr;
}

// The process key of the verifiers, drawn on first use; null when no random bytes can be had.
const unsigned char *process_key() {
  static unsigned char key[32];
  static bool ready = false;
  if (!ready) ready = RAND_bytes(key, sizeof key) == 1;
  return ready ? key : nullptr;
}

bool pin_verifier(const char *pin, const unsigned char salt[kSaltLength],
                  unsigned char out[kVerifierLength]) {
  const unsigned char *key = process_key();
  if (key == nullptr) return false;
  unsigned char stretched[kVerifierLength];
  unsigned int out_len = 0;
  bool ok = PKCS5_PBKDF2_HMAC(pin, static_cast<int>(std::strlen(pin)), salt, kSaltLength,
                              kPinIterations, EVP_sha256(), sizeof stretched, stretched) == 1 &&
            HMAC(EVP_sha256(), key, 32, stretched, sizeof stretched, out, &out_len) != nullptr &&
            out_len == kVerifierLength;
  OPENSSL_cleanse(stretched, sizeof stretched);
  return ok;
}

}  // namespace

CK_RV p11_slot_list(PKCS11_MODULE *module, std::vector<CK_SLOT_ID> *slots) {
  slots->assign(kP11MaxSlots, 0);
  CK_ULONG count = kP11MaxSlots;
  CK_RV rv = module->funcs->C_GetSlotList(CK_TRUE, slots->data(), &count);
  slots->resize(rv == CKR_OK ? (count < kP11MaxSlots ? count : kP11MaxSlots) : 0);
  return rv;
}

void p11_forget_logins(PKCS11_MODULE *module) {
  auto &l = logins();
  for (size_t i = 0; i < l.size();) {
    if (l[i]->module == module)
      drop_login(i);
    else
      ++i;
  }
}

CK_RV p11_login(PKCS11_MODULE *module, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                const char *pin) {
  if (module == nullptr || pin == nullptr) return CKR_ARGUMENTS_BAD;
  CK_FUNCTION_LIST *f = module->funcs;
  auto *pin_bytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin));
  CK_RV rv = f->C_Login(session, CKU_USER, pin_bytes, std::strlen(pin));
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    Login *mine = login_of(module, slot);
    // Logged in by someone else in the process (the host): that login is theirs to end, and the
    // token being logged in is all this code can know.
    if (mine == nullptr) return CKR_OK;
    // This code's own login: the PIN must be the one it logged in with.
    unsigned char check[kVerifierLength];
    bool same = pin_verifier(pin, mine->salt, check) &&
                CRYPTO_memcmp(check, mine->verifier, sizeof check) == 0;
    OPENSSL_cleanse(check, sizeof check);
    if (!same) return CKR_PIN_INCORRECT;
    mine->sessions.push_back(session);
    return CKR_OK;
  }
  if (rv != CKR_OK) return rv;
  // A record of an earlier login of this slot whose sessions went without this code closing them
  // describes nothing any more.
  auto &list = logins();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->module == module && list[i]->slot == slot) {
      drop_login(i);
      break;
    }
  }
  auto *l = new Login{module, slot, {}, {}, {session}};
  if (RAND_bytes(l->salt, sizeof l->salt) != 1 || !pin_verifier(pin, l->salt, l->verifier)) {
    // A login whose PIN could not be checked later is not kept.
    delete l;
    f->C_Logout(session);
    return CKR_FUNCTION_FAILED;
  }
  list.push_back(l);
  return CKR_OK;
}

void p11_close_session(PKCS11_MODULE *module, CK_SESSION_HANDLE session, int logout) {
  if (module == nullptr) return;
  auto &list = logins();
  for (size_t i = 0; i < list.size(); ++i) {
    auto &sessions = list[i]->sessions;
    auto it = std::find(sessions.begin(), sessions.end(), session);
    if (list[i]->module != module || it == sessions.end()) continue;
    sessions.erase(it);
    if (sessions.empty()) {
      if (logout) module->funcs->C_Logout(session);
      drop_login(i);
    }
    break;
  }
  module->funcs->C_CloseSession(session);
}

int p11_login_count(void) { return static_cast<int>(logins().size()); }
