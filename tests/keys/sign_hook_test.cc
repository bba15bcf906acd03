// A signer of its own for one GOST key (gost_key_set_sign_hook): the key method's sign operation
// hands that key's calls to it, and every other key of the type signs as before through the
// unchanged method object.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "engines/gost/gost_keys.h"
#include "tests/keys/keys_env.h"
#include "tests/support/engine_methods.h"

namespace keystest {
namespace {

// A signer elsewhere: counts its calls and signs with a software key, or fails as told.
struct Signer {
  EVP_PKEY *key = nullptr;
  int calls = 0;
  int size_queries = 0;
  int result = 1;  // what a failing signer answers when not 1
};

int sign_elsewhere(void *context, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                   size_t tbslen) {
  auto *s = static_cast<Signer *>(context);
  ++s->calls;
  if (sig == nullptr) ++s->size_queries;
  if (s->result != 1) return s->result;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(s->key, nullptr));
  return ctx && EVP_PKEY_sign_init(ctx.get()) == 1
             ? EVP_PKEY_sign(ctx.get(), sig, siglen, tbs, tbslen)
             : 0;
}

// A key of the certificate's public key alone, as a token key's key object is made.
PkeyPtr public_copy(const std::string &cert_name) {
  X509Ptr cert = read_cert(fixture(cert_name));
  if (!cert) return nullptr;
  unsigned char *der = nullptr;
  int len = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &der);
  const unsigned char *p = der;
  PkeyPtr key(len > 0 ? d2i_PUBKEY(nullptr, &p, len) : nullptr);
  OPENSSL_free(der);
  return key;
}

using vorn::test::SignFn;

// 1 when `key` signs a digest of `digest_len` bytes and `verifier` accepts it; the length first.
int sign_and_verify(EVP_PKEY *key, EVP_PKEY *verifier, size_t digest_len, size_t *sig_len) {
  unsigned char digest[64], sig[128];
  for (size_t i = 0; i < sizeof digest; ++i) digest[i] = static_cast<unsigned char>(i + 1);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  *sig_len = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, sig_len, digest, digest_len) != 1)
    return 0;
  size_t len = sizeof sig;
  if (EVP_PKEY_sign(ctx.get(), sig, &len, digest, digest_len) != 1) return 0;
  PkeyCtxPtr v(EVP_PKEY_CTX_new(verifier, nullptr));
  return v && EVP_PKEY_verify_init(v.get()) == 1 &&
         EVP_PKEY_verify(v.get(), sig, len, digest, digest_len) == 1;
}

TEST(GostSignHook, OneKeySignsThroughItsHookAndNoOtherKeyDoes) {
  start_toolkit();
  struct Case {
    const char *name;
    size_t size;
  };
  for (const Case &c : {Case{"gost256", 64}, Case{"gost512", 128}, Case{"gost2001", 64}}) {
    SCOPED_TRACE(c.name);
    PkeyPtr elsewhere = read_private_key(fixture(std::string(c.name) + ".key.pem"));
    PkeyPtr hooked = public_copy(std::string(c.name) + ".cert.pem");
    PkeyPtr other = public_copy(std::string(c.name) + ".cert.pem");
    ASSERT_TRUE(elsewhere && hooked && other);
    const int type = EVP_PKEY_get_base_id(hooked.get());
    const SignFn before = vorn::test::method_sign(type);
    ASSERT_NE(before, nullptr);

    Signer signer{elsewhere.get()};
    ASSERT_EQ(gost_key_set_sign_hook(hooked.get(), sign_elsewhere, &signer), 1);
    EXPECT_EQ(vorn::test::method_sign(type),
              before);  // the method shared by the type is left as it was
    size_t len = 0;
    // The signature made elsewhere is the key's: it verifies with the certificate's key.
    EXPECT_EQ(sign_and_verify(hooked.get(), other.get(), c.size / 2, &len), 1);
    EXPECT_EQ(len, c.size);
    EXPECT_EQ(signer.calls, 2);  // the size query and the signature
    EXPECT_EQ(signer.size_queries, 1);

    // A failure of the signer is the operation's.
    signer.result = -1;
    EXPECT_EQ(sign_and_verify(hooked.get(), other.get(), c.size / 2, &len), 0);

    // A key of the same type without a hook has no private key to sign with; one with a private
    // key signs with it and never reaches the hook.
    const int calls = signer.calls;
    EXPECT_EQ(sign_and_verify(other.get(), other.get(), c.size / 2, &len), 0);
    EXPECT_EQ(sign_and_verify(elsewhere.get(), other.get(), c.size / 2, &len), 1);
    EXPECT_EQ(signer.calls, calls);

    // Taken back, the key signs with what its record holds: nothing.
    ASSERT_EQ(gost_key_set_sign_hook(hooked.get(), nullptr, &signer), 1);
    EXPECT_EQ(mcc_get0_keypair(hooked.get())->sign_context, nullptr);
    EXPECT_EQ(sign_and_verify(hooked.get(), other.get(), c.size / 2, &len), 0);
    EXPECT_EQ(signer.calls, calls);
    EXPECT_EQ(vorn::test::method_sign(type), before);
    drain_errors();
  }
}

// Only a GOST key without a private key takes a hook: a key that holds its private key, a key of
// another type and no key at all are refused, and keep signing as they did.
TEST(GostSignHook, RefusedForKeysThatSignThemselves) {
  start_toolkit();
  PkeyPtr own = read_private_key(fixture("gost256.key.pem"));
  PkeyPtr verifier = public_copy("gost256.cert.pem");
  ASSERT_TRUE(own && verifier);
  PkeyCtxPtr rsa_ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY *rsa = nullptr;
  ASSERT_TRUE(rsa_ctx && EVP_PKEY_keygen_init(rsa_ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(rsa_ctx.get(), 1024) == 1 &&
              EVP_PKEY_keygen(rsa_ctx.get(), &rsa) == 1);
  PkeyPtr rsa_key(rsa);
  Signer signer{own.get()};
  EXPECT_EQ(gost_key_set_sign_hook(own.get(), sign_elsewhere, &signer), 0);
  EXPECT_EQ(gost_key_set_sign_hook(rsa_key.get(), sign_elsewhere, &signer), 0);
  EXPECT_EQ(gost_key_set_sign_hook(nullptr, sign_elsewhere, &signer), 0);
  size_t len = 0;
  EXPECT_EQ(sign_and_verify(own.get(), verifier.get(), 32, &len), 1);
  EXPECT_EQ(signer.calls, 0);
  EXPECT_EQ(mcc_get0_keypair(own.get())->sign_hook, nullptr);
}

}  // namespace
}  // namespace keystest
