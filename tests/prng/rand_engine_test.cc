// The "rand" engine as the toolkit's random method: start-up, controls, the seed pool, cleanup
// and lazy re-initialisation, fork, failing draws, and which of the toolkit's draws reach it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/owner.h"
#include "engines/rand/internal.h"
#include "engines/rand/rand_engine.h"
#include "prng/internal.h"
#include "prng/mprng.h"
#include "toolkit/toolkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts every call to the system-bytes hooks; SetUp zeroes it, so a test can tell whether an
// action fetched fresh system bytes (none on a repeated start-up, some on "SEED").
int g_os_calls = 0;
// Keeps the hook's convention of 0 for success and -1 for failure; getentropy itself fails on
// requests over 256 bytes.
int CountingOs(uint8_t *b, size_t n) {
  ++g_os_calls;
  return getentropy(b, n) == 0 ? 0 : -1;  // n is at most 40 here
}
// Gives identical bytes on every call (0xA5, 0xA4, 0xA7, … by index), so together with FixedTime
// two initialisations from the same pool yield the same generator.
int ConstantOs(uint8_t *b, size_t n) {
  ++g_os_calls;
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(0xA5 ^ i);
  return 0;
}
void FixedTime(uint32_t *s, uint32_t *us) {
  *s = 1234567890u;
  *us = 1u;
}
// Zeroes each seed candidate so the seed test rejects all of them; initialisation then reports -7,
// as the last test expects on stderr.
void SpoilSeeds(int stage, uint8_t *b, uint32_t n) {
  if (stage == MPRNG_STAGE_SEED) std::memset(b, 0, n);
}

// Draws through whatever random method the toolkit currently uses; on failure the zero-filled
// buffer is returned after the expectation records the error.
Bytes Draw(int n) {
  Bytes b(n);
  EXPECT_EQ(RAND_bytes(b.data(), n), 1);
  return b;
}

class RandEngine : public ::testing::Test {
 protected:
  // The hooks are reset before os_random is set, because assigning a fresh MprngTestHooks clears
  // every member, including any tamper hook a previous test left behind.
  void SetUp() override {
    vey_add_all_algorithms_noconf();
    engine_ = ENGINE_by_id("rand");
    ASSERT_NE(engine_, nullptr);
    g_os_calls = 0;
    mprng_test_hooks = MprngTestHooks{};
    mprng_test_hooks.os_random = CountingOs;
    ERR_clear_error();
  }
  // Hooks and time source are cleared before mprng_init runs, so the generator left for the next
  // test is not built under this test's tamper, constant bytes or fixed time.
  void TearDown() override {
    mprng_test_hooks = MprngTestHooks{};
    MPRNG_set_time_source(nullptr);
    EXPECT_EQ(mprng_init(), 1);
    ENGINE_free(engine_);
    ERR_clear_error();
  }
  // Every later initialisation gives the same generator: fixed time and fixed system bytes.
  static void Reproducible() {
    MPRNG_set_time_source(FixedTime);
    mprng_test_hooks.os_random = ConstantOs;
  }
  // Returns 1 when the engine re-initialised and 0 when initialisation failed; the path is only
  // stored, as the Controls test checks.
  int Seed() { return ENGINE_ctrl_cmd_string(engine_, "SEED", "/var/lib/seed", 0); }
  // The engine's next-seed buffer changes at every initialisation and at nothing else.
  static Bytes NextSeed() {
    const MprngEngineState &s = mprng_engine_state();
    return Bytes(s.next_seed, s.next_seed + MPRNG_SEED_BYTES);
  }
  ENGINE *engine_ = nullptr;
};

// No system bytes are fetched by the repeated start-up, so the engine was not initialised a second
// time.
TEST_F(RandEngine, StartUpMakesItTheRandomMethod) {
  EXPECT_EQ(RAND_get_rand_method(), mprng_rand_method());
  EXPECT_STREQ(ENGINE_get_name(engine_), "Morvo-Soft VeySSL Internal RAND engine");
  EXPECT_TRUE(mprng_engine_state().initialized);
  EXPECT_EQ(mprng_engine_state().pid, getpid());
  // A second start-up loads nothing again.
  vey_load_builtin_engines();
  EXPECT_EQ(g_os_calls, 0);

  uint32_t budget = mprng_engine_state().ctx.budget;
  uint8_t none = 0x5A;
  // A zero-length request succeeds without touching the buffer or spending any of the budget.
  EXPECT_EQ(RAND_bytes(&none, 0), 1);
  EXPECT_EQ(none, 0x5A);
  EXPECT_EQ(mprng_engine_state().ctx.budget, budget);
  Bytes a(32, 0), b(32, 0);
  EXPECT_EQ(RAND_bytes(a.data(), 32), 1);
  EXPECT_EQ(RAND_priv_bytes(b.data(), 32), 1);
  EXPECT_NE(a, Bytes(32, 0));
  EXPECT_NE(a, b);
  EXPECT_EQ(RAND_status(), 1);
  // Negative lengths fail with 0, both through RAND_bytes and through the method's own bytes
  // function, and leave an error on the queue.
  EXPECT_EQ(RAND_bytes(a.data(), -1), 0);
  EXPECT_EQ(mprng_rand_method()->bytes(a.data(), -5), 0);
  EXPECT_NE(ERR_peek_last_error(), 0u);
}

TEST_F(RandEngine, Controls) {
  // "SEED" keeps the path and re-initialises from fresh system bytes.
  Bytes before = NextSeed();
  EXPECT_EQ(Seed(), 1);
  EXPECT_STREQ(mprng_engine_state().seed_path, "/var/lib/seed");
  EXPECT_GT(g_os_calls, 0);
  Bytes after = NextSeed();
  EXPECT_NE(after, before);
  // The numeric control with no argument also re-initialises and keeps the earlier path.
  EXPECT_EQ(ENGINE_ctrl(engine_, MPRNG_CMD_SEED, 0, nullptr, nullptr), 1);
  EXPECT_NE(NextSeed(), after);
  EXPECT_STREQ(mprng_engine_state().seed_path, "/var/lib/seed");
  after = NextSeed();
  EXPECT_EQ(ENGINE_ctrl(engine_, MPRNG_CMD_NOOP, 0, nullptr, nullptr), 1);
  EXPECT_EQ(NextSeed(), after);
  // Unknown commands fail with an error.
  for (int command : {202, 119, 1000, -3}) {
    ERR_clear_error();
    EXPECT_EQ(ENGINE_ctrl(engine_, command, 0, nullptr, nullptr), 0) << command;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ENGINE_R_CTRL_COMMAND_NOT_IMPLEMENTED)
        << command;
  }
  EXPECT_EQ(ENGINE_ctrl_cmd_string(engine_, "NO_SUCH", "x", 0), 0);
  EXPECT_EQ(mprng_param_init(), 1);
  EXPECT_EQ(mprng_param_free(), 1);
}

TEST_F(RandEngine, AddedBytesChangeOnlyThePool) {
  Reproducible();
  ASSERT_EQ(Seed(), 1);
  Bytes first = Draw(64);
  ASSERT_EQ(Seed(), 1);
  Bytes pool(mprng_engine_state().pool, mprng_engine_state().pool + MPRNG_SEED_BYTES);
  uint32_t position = mprng_engine_state().pool_pos;
  // 45 bytes, more than the pool holds, so the position wraps: for a 40-byte pool at position 38
  // it moves to (38 + 45) % 40 = 3.
  const uint8_t added[45] = {1, 2, 3};
  RAND_add(added, sizeof added, 10.0);
  EXPECT_EQ(mprng_engine_state().pool_pos, (position + 45) % MPRNG_SEED_BYTES);
  EXPECT_NE(Bytes(mprng_engine_state().pool, mprng_engine_state().pool + 40), pool);
  // Matches because the pool is only read at initialisation; the running generator ignores
  // RAND_add.
  EXPECT_EQ(Draw(64), first);  // the generator runs on as initialised
  // A negative or zero length is ignored: the pool position does not move.
  RAND_seed(added, -1);
  RAND_add(added, 0, 0);
  EXPECT_EQ(mprng_engine_state().pool_pos, (position + 45) % MPRNG_SEED_BYTES);
  ASSERT_EQ(Seed(), 1);  // the next initialisation reads the pool
  EXPECT_NE(Draw(64), first);
}

TEST_F(RandEngine, CleanupWipesTheGeneratorAndTheNextDrawInitialisesAgain) {
  Draw(16);
  ASSERT_EQ(Seed(), 1);
  RAND_get_rand_method()->cleanup();
  const MprngEngineState &s = mprng_engine_state();
  EXPECT_FALSE(s.initialized);
  EXPECT_EQ(s.seed_path, nullptr);
  EXPECT_EQ(s.pool_pos, 0u);
  // The whole context is compared byte by byte to zero, not just its flag.
  const auto *ctx = reinterpret_cast<const uint8_t *>(&s.ctx);
  EXPECT_EQ(Bytes(ctx, ctx + sizeof s.ctx), Bytes(sizeof s.ctx, 0));
  EXPECT_EQ(Bytes(s.next_seed, s.next_seed + 40), Bytes(40, 0));
  // The draw after cleanup initialises lazily, so no explicit "SEED" is needed.
  Draw(16);
  EXPECT_TRUE(s.initialized);
  EXPECT_NE(NextSeed(), Bytes(40, 0));
}

TEST_F(RandEngine, ParentAndChildNeverShareBytes) {
  Draw(8);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // After fork both processes hold the same generator state; the test requires the child's first
  // 32 bytes to differ from the parent's.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint8_t b[32];
    int ok = RAND_bytes(b, sizeof b);
    ssize_t written = ok == 1 ? write(pipe_fds[1], b, sizeof b) : -1;
    // _exit skips the exit handlers and the test framework's shutdown in the child; status 0 only
    // if all 32 bytes were drawn and written.
    _exit(written == static_cast<ssize_t>(sizeof b) ? 0 : 1);
  }
  close(pipe_fds[1]);
  Bytes parent = Draw(32);
  Bytes from_child(32);
  ASSERT_EQ(read(pipe_fds[0], from_child.data(), 32), 32);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(parent, from_child);
  // The parent's recorded pid is unchanged by the child's draw.
  EXPECT_EQ(mprng_engine_state().pid, getpid());
}

TEST_F(RandEngine, ThreadsShareTheGeneratorWithoutSharingBytes) {
  constexpr int kThreads = 4, kDraws = 300;
  std::vector<std::vector<Bytes>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) {
        Bytes b(32);
        // A failed draw is not stored, so the size check below also catches failures.
        if (RAND_bytes(b.data(), 32) == 1) drawn[t].push_back(b);
      }
    });
  for (auto &th : threads) th.join();
  std::set<Bytes> all;
  for (const auto &d : drawn) {
    EXPECT_EQ(d.size(), static_cast<size_t>(kDraws));
    all.insert(d.begin(), d.end());
  }
  // 4 × 300 = 1200 distinct blocks: any two threads handed the same bytes would shrink the set.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kDraws));
}

// --- which draws of the toolkit reach the generator ---------------------------------------------

vorn::UniquePtr<EVP_PKEY> GostKey() {
  // Key generation for the GOST 2012 256-bit OID with parameter set "A"; any failing step leaves
  // key null and an empty pointer is returned.
  vorn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(OBJ_txt2nid("1.2.643.7.1.1.1.1"), nullptr));
  EVP_PKEY *key = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
      EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", "A") == 1)
    EVP_PKEY_keygen(ctx.get(), &key);
  return vorn::UniquePtr<EVP_PKEY>(key);
}

Bytes GostSign(EVP_PKEY *key) {
  vorn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  Bytes digest(32, 0x5A), sig(64);
  size_t len = sig.size();
  // An empty result stands for failure; the signature is returned at the buffer's full 64 bytes.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1)
    return {};
  return sig;
}

// A P-256 key made by the default provider of |libctx|, as its DER private key.
Bytes ProviderEcKey(OSSL_LIB_CTX *libctx = nullptr) {
  // A null libctx means the default library context.
  vorn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(libctx, "EC", nullptr));
  EVP_PKEY *key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    return {};
  // Owns the key so it is freed after serialising; a non-positive length gives an empty result.
  vorn::UniquePtr<EVP_PKEY> owner(key);
  unsigned char *der = nullptr;
  int len = i2d_PrivateKey(key, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// A self-signed RSA certificate and its key.
struct RsaRecipient {
  vorn::UniquePtr<EVP_PKEY> key;
  vorn::UniquePtr<X509> cert;
};
RsaRecipient MakeRsaRecipient() {
  RsaRecipient r;
  r.key.reset(EVP_RSA_gen(2048));
  r.cert.reset(X509_new());
  X509 *c = r.cert.get();
  // Value 2 marks an X.509 v3 certificate, valid for one hour from now and issued by itself.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("recipient"), -1, -1, 0);
  X509_set_issuer_name(c, X509_get_subject_name(c));
  X509_set_pubkey(c, r.key.get());
  X509_sign(c, r.key.get(), EVP_sha256());
  return r;
}

// PKCS#7 enveloped data for |r| (content key, IV and RSA padding are random), as DER.
Bytes Envelope(const RsaRecipient &r) {
  STACK_OF(X509) *certs = sk_X509_new_null();
  sk_X509_push(certs, r.cert.get());
  vorn::UniquePtr<BIO> in(BIO_new_mem_buf("content", 7));
  vorn::UniquePtr<PKCS7> p7(PKCS7_encrypt(certs, in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
  // sk_X509_free frees only the stack; the certificate stays owned by the recipient.
  sk_X509_free(certs);
  if (!p7) return {};
  unsigned char *der = nullptr;
  int len = i2d_PKCS7(p7.get(), &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// With a reproducible generator every random draw repeats after a re-initialisation: so the
// GOST engine's key generation and nonces, the default provider's key generation and PKCS#7
// content keys, IVs and padding all come from it.
TEST_F(RandEngine, ToolkitDrawsComeFromTheGenerator) {
  // These two keys are made before Reproducible, so they come from ordinary randomness.
  vorn::UniquePtr<EVP_PKEY> gost = GostKey();
  ASSERT_TRUE(gost);
  RsaRecipient recipient = MakeRsaRecipient();
  ASSERT_TRUE(recipient.cert);
  Reproducible();
  struct Draw {
    const char *what;
    std::function<Bytes()> run;
  } draws[] = {
      {"GOST key generation",
       [] {
         vorn::UniquePtr<EVP_PKEY> k = GostKey();
         unsigned char *der = nullptr;
         int len = k ? i2d_PrivateKey(k.get(), &der) : 0;
         Bytes out(der, der + (len > 0 ? len : 0));
         OPENSSL_free(der);
         return out;
       }},
      {"GOST signature nonce", [&] { return GostSign(gost.get()); }},
      {"default provider EC key generation", [] { return ProviderEcKey(); }},
      {"EC key generation in a library context of its own",
       [] {
         OSSL_LIB_CTX *libctx = OSSL_LIB_CTX_new();
         Bytes key = ProviderEcKey(libctx);
         OSSL_LIB_CTX_free(libctx);
         return key;
       }},
      {"PKCS#7 content key, IV and key transport", [&] { return Envelope(recipient); }},
  };
  for (const auto &d : draws) {
    SCOPED_TRACE(d.what);
    // Each case runs three times: after "SEED", again without it, and after another "SEED"; the
    // first and third must match and the second must differ, proving the output depends only on
    // the generator's state.
    ASSERT_EQ(Seed(), 1);
    Bytes first = d.run();
    ASSERT_FALSE(first.empty());
    Bytes again = d.run();  // the generator has moved on
    ASSERT_EQ(Seed(), 1);
    EXPECT_EQ(d.run(), first);
    EXPECT_NE(again, first);
  }
}

// A generator that cannot initialise makes every draw fail, and the operations that need one
// fail with their own errors; the process keeps running.
TEST_F(RandEngine, FailingGeneratorFailsTheDrawsNotTheProcess) {
  vorn::UniquePtr<EVP_PKEY> gost = GostKey();
  ASSERT_TRUE(gost);
  RsaRecipient recipient = MakeRsaRecipient();
  mprng_test_hooks.tamper = SpoilSeeds;
  testing::internal::CaptureStderr();
  // Every seed candidate fails, so "SEED" returns 0, prints the status and leaves the engine
  // uninitialised with the toolkit's PRNG-initialisation reason.
  EXPECT_EQ(Seed(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n######## RNG_INIT = -7\n");
  EXPECT_FALSE(mprng_engine_state().initialized);
  unsigned long err = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(err), vey_ERR_lib());
  EXPECT_EQ(ERR_GET_REASON(err), VEY_R_FAILED_TO_INITIALIZE_PRNG);

  testing::internal::CaptureStderr();
  uint8_t b[16];
  // While uninitialised, every draw fails with 0 and each operation needing randomness returns its
  // own empty or null result.
  EXPECT_EQ(RAND_bytes(b, sizeof b), 0);
  EXPECT_EQ(RAND_priv_bytes(b, sizeof b), 0);
  EXPECT_EQ(RAND_status(), 0);
  EXPECT_FALSE(GostKey());
  EXPECT_TRUE(GostSign(gost.get()).empty());
  EXPECT_TRUE(ProviderEcKey().empty());
  EXPECT_TRUE(Envelope(recipient).empty());
  testing::internal::GetCapturedStderr();

  // A re-keying that fails in the middle of a draw.
  mprng_test_hooks.tamper = nullptr;
  // With the hook cleared, the next draw re-initialises lazily and succeeds.
  ASSERT_EQ(RAND_bytes(b, sizeof b), 1);  // lazy initialisation succeeds again
  mprng_test_hooks.tamper = SpoilSeeds;
  // 4096 bytes is more than one key's 2048-byte budget, so a re-keying must happen mid-draw, and
  // the spoiled seed candidates make it fail.
  Bytes big(4096);
  ERR_clear_error();
  EXPECT_EQ(RAND_bytes(big.data(), 4096), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RAND_R_GENERATE_ERROR);
  // The generator is not trusted again before a new initialisation passes its tests.
  EXPECT_FALSE(mprng_engine_state().initialized);
  testing::internal::CaptureStderr();
  // Still spoiled, this draw's attempt to re-initialise fails too; its stderr output is captured
  // and discarded.
  EXPECT_EQ(RAND_bytes(b, sizeof b), 0);
  testing::internal::GetCapturedStderr();
  mprng_test_hooks.tamper = nullptr;
  EXPECT_EQ(RAND_bytes(b, sizeof b), 1);
}

}  // namespace
