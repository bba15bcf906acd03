// The token layer against a token that lies: the test token (tests/support/test_token.c) in its
// fuzz mode takes its answers from the input, so that attribute values and their lengths, counts
// of slots and objects, signature lengths, token labels and the failures of any call are the
// fuzzer's. Driven through the provider's "token=" profiles (SsfSign, SsfDevelope) and the
// "pkcs11" engine (enumeration, keys loaded by id or certificate, signing, key transports, keys
// generated on the token). Input: one option byte, then the token's answers. Option bits 0-2 pick
// the work:
//   0 SsfSign with the 2012-256 key (the certificate named by its SHA-1 id)
//   1 SsfSign with the 2012-512 key (the certificate named by its subject)
//   2 SsfDevelope of an envelope for the 2012-256 certificate
//   3 the engine's ENUM_TOKENS and ENUM_KEYS, then SHOW_TOKENS and SHOW_KEYS
//   4 the engine's LOAD_CERTS (certificates with a key, then all), then SHOW_CERTS
//   5 the engine's key of CKA_ID a1: a signature and the opening of a key transport
//   6 a 2012-256 key pair generated on the token through the engine, and a signature with it
//   7 the engine's key of the 2012-512 certificate (given as PEM): a signature
// Bits 3-4 pick the PIN: the right one (0 and 3), a wrong one (1), none (2). After every input no
// session of the token may be open, without the right PIN nothing is signed, opened or loaded,
// with a wrong one nothing generated, and a signature handed out verifies.
#include <dlfcn.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/owner.h"
#include "engines/gost/gost_keys.h"
#include "engines/pkcs11/pkcs11_engine.h"
#include "ssf/names/names.h"
#include "ssf/sign/credentials.h"
#include "ssf/ssf.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using FuzzInput = void (*)(const unsigned char *, size_t);
using OpenSessions = int (*)();
FuzzInput g_fuzz_input = nullptr;
OpenSessions g_open_sessions = nullptr;

constexpr char kPin[] = "1234";
constexpr char kWrongPin[] = "4321";
// The PIN of an input: kPin, kWrongPin or none.
const char *g_pin = kPin;
bool right_pin() { return g_pin == kPin; }

ENGINE *g_engine = nullptr;
std::string g_module, g_profile, g_pab;
std::string g_id256, g_name512, g_pem512;
std::string g_document, g_envelope;
std::vector<unsigned char> g_transport;

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A "key" line of the token's description from the fixture's raw values (NAME.line).
std::string key_line(const std::string &name, const std::string &id) {
  std::istringstream in(read_text(vorn_fuzz::fixture(name + ".line")));
  std::string kind, curve, priv, pub;
  in >> kind >> curve >> priv >> pub;
  if (pub.empty()) vorn_fuzz::fail("token key fixture missing");
  return "key " + kind + " " + id + " " + curve + " " + priv + " " + pub + " " + name + "\n";
}

SigRcpSsfInformation *record(const std::string &id) {
  SigRcpSsfInformation *r = nullptr;
  if (SsfNEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, g_profile.data(),
                          static_cast<uint32_t>(g_profile.size()), g_pin,
                          g_pin != nullptr ? static_cast<uint32_t>(std::strlen(g_pin)) : 0,
                          SSF_RES_INITIAL, &r) != 0)
    vorn_fuzz::fail("cannot make a record");
  return r;
}

void sign(const std::string &id, const char *hash) {
  SigRcpSsfInformationList list = nullptr;
  SigRcpSsfInformation *r = record(id);
  if (SsfINSSigRcpSsfInfo(r, &list) != 0) vorn_fuzz::fail("cannot make a list");
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const int rc = SsfSign("PKCS7", 5, hash, static_cast<int32_t>(std::strlen(hash)), 1, 0,
                         reinterpret_cast<const unsigned char *>(g_document.data()),
                         static_cast<int32_t>(g_document.size()), list, &out, &outL);
  if (rc == SSF_API_OK) {
    vorn_fuzz::check(right_pin(), "signed without the right PIN");
    vorn_fuzz::check(out != nullptr && outL > 0 && r->uResult == SSF_RES_VALID,
                     "signed without a valid record");
    SigRcpSsfInformationList results = nullptr;
    unsigned char *content = nullptr;
    int32_t contentL = 0;
    const int verified =
        SsfVerify("PKCS7", 5, 1, out, outL, nullptr, 0, g_pab.data(),
                  static_cast<int32_t>(g_pab.size()), nullptr, 0, &results, &content, &contentL);
    vorn_fuzz::check(verified == SSF_API_OK, "a token signature does not verify");
    vorn_fuzz::release(content, contentL);
    SsfDELSigRcpSsfInfoList(&results);
  } else {
    vorn_fuzz::check(rc == SSF_API_SIGNER_ERRORS, "signer failure with another code");
    vorn_fuzz::check(out == nullptr, "output on failure");
    vorn_fuzz::check(r->uResult != SSF_RES_VALID && r->uResult != SSF_RES_INITIAL,
                     "failure without a record result");
  }
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfoList(&list);
}

void develope() {
  SigRcpSsfInformation *r = record(g_id256);
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const int rc = SsfDevelope("PKCS7", 5, reinterpret_cast<const unsigned char *>(g_envelope.data()),
                             static_cast<int32_t>(g_envelope.size()), r, &out, &outL);
  if (rc == SSF_API_OK) {
    vorn_fuzz::check(right_pin(), "opened without the right PIN");
    vorn_fuzz::check(out != nullptr && std::string(reinterpret_cast<char *>(out),
                                                   static_cast<size_t>(outL)) == g_document,
                     "opened into other content");
  } else {
    vorn_fuzz::check(out == nullptr, "output on failure");
  }
  vorn_fuzz::release(out, outL);
  SsfDELSigRcpSsfInfo(&r);
}

void free_strings(STACK_OF(OPENSSL_STRING) *sk) {
  sk_OPENSSL_STRING_pop_free(sk, [](char *s) { OPENSSL_free(s); });
}

void enumerate() {
  for (int cmd : {PKCS11_CMD_ENUM_TOKENS, PKCS11_CMD_ENUM_KEYS}) {
    STACK_OF(OPENSSL_STRING) *list = nullptr;
    if (ENGINE_ctrl(g_engine, cmd, 0, &list, nullptr) == 1) {
      vorn_fuzz::check(list != nullptr && sk_OPENSSL_STRING_num(list) % 3 == 0,
                       "enumeration not in threes");
      for (int i = 0; i < sk_OPENSSL_STRING_num(list); ++i)
        vorn_fuzz::check(sk_OPENSSL_STRING_value(list, i) != nullptr, "enumeration with a hole");
    }
    free_strings(list);
  }
  // The same lists printed.
  ENGINE_ctrl_cmd(g_engine, "SHOW_TOKENS", 0, nullptr, nullptr, 0);
  ENGINE_ctrl_cmd(g_engine, "SHOW_KEYS", 0, nullptr, nullptr, 0);
}

void load_certs() {
  for (long mode : {1L, 0L}) {
    STACK_OF(X509) *certs = nullptr;
    if (ENGINE_ctrl(g_engine, PKCS11_CMD_LOAD_CERTS, mode, &certs, nullptr) == 1)
      vorn_fuzz::check(certs != nullptr, "certificates loaded without a list");
    sk_X509_pop_free(certs, X509_free);
  }
  ENGINE_ctrl_cmd(g_engine, "SHOW_CERTS", 1, nullptr, nullptr, 0);
}

// A signature over a digest of the key's size with the key, checked with the key itself (the
// public half verifies in software).
void sign_with(EVP_PKEY *key) {
  const bool is512 = EVP_PKEY_get_base_id(key) == gost_key_nid(GOST_OBJ_KEY_2012_512);
  unsigned char digest[64];
  std::memset(digest, 0x5a, sizeof digest);
  const size_t digest_len = is512 ? 64 : 32;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  unsigned char sig[128];
  size_t sig_len = sizeof sig;
  if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
      EVP_PKEY_sign(ctx, sig, &sig_len, digest, digest_len) == 1) {
    vorn_fuzz::check(sig_len == 2 * digest_len, "a signature of another size");
    vorn_fuzz::check(EVP_PKEY_verify_init(ctx) == 1 &&
                         EVP_PKEY_verify(ctx, sig, sig_len, digest, digest_len) == 1,
                     "a token signature does not verify");
  }
  EVP_PKEY_CTX_free(ctx);
}

void login() { ENGINE_ctrl(g_engine, PKCS11_CMD_LOGIN, 0, const_cast<char *>(g_pin), nullptr); }

void engine_key(const std::string &key_id, bool decrypt) {
  login();
  EVP_PKEY *key = ENGINE_load_private_key(g_engine, key_id.c_str(), nullptr, nullptr);
  if (key == nullptr) return;
  vorn_fuzz::check(right_pin(), "a key loaded without the right PIN");
  sign_with(key);
  if (decrypt) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char out[64];
    size_t out_len = sizeof out;
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_decrypt(ctx, out, &out_len, g_transport.data(), g_transport.size()) == 1)
      vorn_fuzz::check(out_len == 32, "a content key of another size");
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
}

void generate() {
  login();
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(gost_key_nid(GOST_OBJ_KEY_2012_256), g_engine);
  EVP_PKEY *key = nullptr;
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
      EVP_PKEY_CTX_ctrl_str(ctx, "label", "fuzz") > 0 && EVP_PKEY_keygen(ctx, &key) == 1) {
    // Without a PIN the engine does not log in and leaves the refusal to the token.
    vorn_fuzz::check(g_pin != kWrongPin, "a key generated with a wrong PIN");
    sign_with(key);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vorn_fuzz::start_provider();
  // The token's description: one slot with the three GOST keys and their certificates.
  const std::string conf = vorn_fuzz::scratch() + "/token.conf";
  const std::string text =
      "slot 7 FuzzToken 0007 " + std::string(kPin) + "\n" + "cert a1 " +
      vorn_fuzz::fixture("gost256.der") + " gost256\n" + key_line("gost256", "a1") + "cert b2 " +
      vorn_fuzz::fixture("gost512.der") + " gost512\n" + key_line("gost512", "b2") + "cert c3 " +
      vorn_fuzz::fixture("gost2001.der") + " gost2001\n" + key_line("gost2001", "c3");
  vorn_fuzz::write_file(conf, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  setenv("VTOKEN_CONFIG", conf.c_str(), 1);
  unsetenv("VTOKEN_LOG");
  unsetenv("VTOKEN_CONTROL");
  g_module = VORN_VTOKEN;
  void *token = dlopen(g_module.c_str(), RTLD_NOW);
  if (token == nullptr) vorn_fuzz::fail("the test token cannot be loaded");
  g_fuzz_input = reinterpret_cast<FuzzInput>(dlsym(token, "vtoken_fuzz_input"));
  g_open_sessions = reinterpret_cast<OpenSessions>(dlsym(token, "vtoken_open_sessions"));
  if (g_fuzz_input == nullptr || g_open_sessions == nullptr)
    vorn_fuzz::fail("the test token has no fuzz mode");
  g_profile = "token=" + g_module;
  g_pab = vorn_fuzz::fixture("pab");

  // What the calls work on: a document, an envelope for the 2012-256 certificate, a key transport
  // to its key, and the ids of the certificates.
  static const char kText[] = "token document\n";
  unsigned char *out = nullptr;
  int32_t outL = 0;
  if (SsfEncode("PKCS7", 5, reinterpret_cast<const unsigned char *>(kText), sizeof kText - 1, &out,
                &outL) != SSF_API_OK)
    vorn_fuzz::fail("SsfEncode failed");
  g_document.assign(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
  SsfDELSsfOctetstring(&out, &outL);
  X509 *cert256 = vorn_fuzz::read_cert("gost256.pem");
  X509 *cert512 = vorn_fuzz::read_cert("gost512.pem");
  std::istringstream(read_text(vorn_fuzz::fixture("gost256.sha1"))) >> g_id256;
  vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert512));
  g_name512 = name ? name.get() : "";
  g_pem512 = read_text(vorn_fuzz::fixture("gost512.pem"));
  const std::string pab = vorn_fuzz::scratch() + "/token_pab";
  std::filesystem::create_directories(pab);
  std::filesystem::copy_file(vorn_fuzz::fixture("gost256.pem"), pab + "/gost256.pem",
                             std::filesystem::copy_options::overwrite_existing);
  SigRcpSsfInformationList recipients = nullptr;
  SigRcpSsfInformation *r = nullptr;
  if (SsfNEWSigRcpSsfInfo(g_id256.data(), static_cast<uint32_t>(g_id256.size()), nullptr, 0, "", 0,
                          nullptr, 0, SSF_RES_INITIAL, &r) != 0 ||
      SsfINSSigRcpSsfInfo(r, &recipients) != 0 ||
      SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13,
                  reinterpret_cast<const unsigned char *>(g_document.data()),
                  static_cast<int32_t>(g_document.size()), pab.data(),
                  static_cast<int32_t>(pab.size()), "", 0, recipients, &out, &outL) != SSF_API_OK)
    vorn_fuzz::fail("the envelope for the token cannot be made");
  g_envelope.assign(reinterpret_cast<char *>(out), static_cast<size_t>(outL));
  SsfDELSsfOctetstring(&out, &outL);
  SsfDELSigRcpSsfInfoList(&recipients);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert256), nullptr);
  unsigned char key[32];
  size_t size = 0;
  if (ctx == nullptr || RAND_bytes(key, sizeof key) != 1 || EVP_PKEY_encrypt_init(ctx) != 1 ||
      EVP_PKEY_encrypt(ctx, nullptr, &size, key, sizeof key) != 1)
    vorn_fuzz::fail("the key transport cannot be made");
  g_transport.resize(size);
  if (EVP_PKEY_encrypt(ctx, g_transport.data(), &size, key, sizeof key) != 1)
    vorn_fuzz::fail("the key transport cannot be made");
  g_transport.resize(size);
  EVP_PKEY_CTX_free(ctx);
  X509_free(cert256);
  X509_free(cert512);

  g_engine = ENGINE_by_id("pkcs11");
  if (g_engine == nullptr || ENGINE_init(g_engine) != 1 ||
      ENGINE_ctrl_cmd_string(g_engine, "ATTACH_API", g_module.c_str(), 0) != 1)
    vorn_fuzz::fail("the pkcs11 engine cannot be set up");
  ERR_clear_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const char *const kPins[] = {kPin, kWrongPin, nullptr, kPin};
  g_pin = kPins[(data[0] >> 3) & 3];
  g_fuzz_input(data + 1, size - 1);
  switch (data[0] & 7) {
    case 0:
      sign(g_id256, "GOST-R-34.11-12-256");
      break;
    case 1:
      sign(g_name512, "GOST-R-34.11-12-512");
      break;
    case 2:
      develope();
      break;
    case 3:
      enumerate();
      break;
    case 4:
      load_certs();
      break;
    case 5:
      engine_key("ID:a1", true);
      break;
    case 6:
      generate();
      break;
    default:
      engine_key(g_pem512, false);
      break;
  }
  vorn_fuzz::check(g_open_sessions() == 0, "a session of the token left open");
  g_fuzz_input(nullptr, 0);
  ERR_clear_error();  // what the calls left on the queue would count as growth of the heap
  return 0;
}
