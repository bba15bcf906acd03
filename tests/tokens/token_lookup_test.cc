// The token layer's look-up (p11_find_key), which the engine's loader and the provider's profiles
// both map to their own lines and codes: what it tells at each step, whether the token holds what
// the key is asked for by, and that a failure leaves no session open.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "engines/pkcs11/token.h"
#include "test_env.h"
#include "token_env.h"

namespace tokens {
namespace {

// A certificate is the fixture's when its DER encoding is the fixture's.
bool is_fixture(X509 *cert, const std::string &name) {
  // With a null output pointer, i2d_X509 allocates the buffer that OPENSSL_free releases. A failed
  // encoding gives len <= 0 and counts as no match.
  unsigned char *der = nullptr;
  const int len = i2d_X509(cert, &der);
  const bool same =
      len > 0 && std::string(reinterpret_cast<char *>(der), static_cast<size_t>(len)) ==
                     vorn_test::read_file(tfx(name + ".der"));
  OPENSSL_free(der);
  return same;
}

// One failure report: the step, the PKCS#11 result and the call field. The defaulted == lets whole
// vectors of reports be compared.
struct Told {
  P11FindStep step;
  CK_RV rv;
  int call;
  bool operator==(const Told &) const = default;
};

TEST(TokenLookup, EachStepIsToldWithItsResultAndWhetherTheTokenHoldsTheKey) {
  vorn_test::StartToolkit();
  using S = P11FindStep;
  // Each case sets the token's control text, what the key is asked for by, and the PIN. It expects
  // a return value, a value for found.held and the exact sequence of reports.
  struct Case {
    const char *name;
    const char *control;
    const char *certificate;        // the fixture asked for; null: by CKA_ID
    std::vector<unsigned char> id;  // without a certificate
    bool public_key;
    const char *pin;
    bool found;
    bool held;
    std::vector<Told> told;
  };
  // A case with a failing call reports that call's result. For example, control "C_FindObjects
  // 0x30" is reported as kCertificateSearch with rv 0x30. The token holds two certificates, so a
  // step that fails for each certificate is reported twice, followed by one kNoCertificate.
  const Case cases[] = {
      {"by certificate", "", "gost256", {}, false, "1234", true, true, {}},
      {"by id, with its public key", "", nullptr, {0xa1}, true, "1234", true, true, {}},
      {"no session opens",
       "C_OpenSession 0xb1\n",
       "gost256",
       {},
       false,
       "1234",
       false,
       false,
       {{S::kOpenSession, 0xb1, 0}}},
      {"certificate search: C_FindObjects",
       "C_FindObjects 0x30\n",
       "gost256",
       {},
       false,
       "1234",
       false,
       false,
       {{S::kCertificateSearch, 0x30, 1}}},
      {"certificate search: C_FindObjectsFinal",
       "C_FindObjectsFinal 0x5\n",
       "gost256",
       {},
       false,
       "1234",
       false,
       false,
       {{S::kCertificateSearch, 0x5, 2}}},
      {"unreadable certificates are passed over",
       "C_GetAttributeValue 0x5\n",
       "gost256",
       {},
       false,
       "1234",
       false,
       false,
       {{S::kCertificateRead, 0x5, 0},
        {S::kCertificateRead, 0x5, 0},
        {S::kNoCertificate, CKR_OK, 0}}},
      {"undecodable certificates are passed over",
       "len 0x11 5\n",
       "gost256",
       {},
       false,
       "1234",
       false,
       false,
       {{S::kCertificateDecode, CKR_OK, 0},
        {S::kCertificateDecode, CKR_OK, 0},
        {S::kNoCertificate, CKR_OK, 0}}},
      {"no certificate matches",
       "",
       "gost2001",
       {},
       false,
       "1234",
       false,
       false,
       {{S::kNoCertificate, CKR_OK, 0}}},
      {"CKA_ID of 21 bytes",
       "len 0x102 21\n",
       "gost256",
       {},
       false,
       "1234",
       false,
       true,
       {{S::kReadId, CKR_ATTRIBUTE_VALUE_INVALID, 0}}},
      {"certificate without a public key",
       "",
       "other256",
       {},
       true,
       "1234",
       false,
       true,
       {{S::kNoPublicKey, CKR_OK, 0}}},
      {"id without a public key",
       "",
       nullptr,
       {0xff, 0xee},
       true,
       "1234",
       false,
       false,
       {{S::kNoPublicKey, CKR_OK, 0}}},
      {"no PIN", "", "gost256", {}, false, nullptr, false, true, {{S::kNoPin, CKR_OK, 0}}},
      {"wrong PIN",
       "",
       "gost256",
       {},
       false,
       "0000",
       false,
       true,
       {{S::kLogin, CKR_PIN_INCORRECT, 0}}},
      {"private-key search: C_FindObjectsInit",
       "C_FindObjectsInit 0x5\n",
       nullptr,
       {0xa1},
       false,
       "1234",
       false,
       false,
       {{S::kPrivateKeySearch, 0x5, 0}}},
      {"certificate without a private key",
       "",
       "other256",
       {},
       false,
       "1234",
       false,
       true,
       {{S::kNoPrivateKey, CKR_OK, 0}}},
  };
  // A fresh TestToken for each case gives it its own module copy, log and state.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestToken t;
    // Slot 5 holds gost256 with its key pair under CKA_ID a1, and other256 under c3 with no key,
    // which the cases without a private or public key rely on. By-id cases ask for a1 or for ff
    // ee, which is absent.
    t.slot(5, "Lookup", "0042", "1234")
        .cert("gost256", "a1")
        .key("gost256", "a1")
        .cert("other256", "c3");
    // The control file is written before the module is acquired, so it applies from the first
    // call.
    t.control(c.control);
    int stage = 0;
    CK_RV load_rv = CKR_OK;
    PKCS11_MODULE *module = p11_module_acquire(t.module().c_str(), &stage, &load_rv);
    ASSERT_NE(module, nullptr);
    std::vector<Told> told;
    // id points into the case's vector, which is empty when asking by certificate; report appends
    // each failure to told in order.
    P11FindRequest request{.id = c.id.data(),
                           .id_len = static_cast<CK_ULONG>(c.id.size()),
                           .public_key = c.public_key,
                           .pin = c.pin,
                           .report = [&](const P11FindFailure &f) {
                             told.push_back({f.step, f.rv, f.call});
                           }};
    // Cases without a certificate leave matches unset.
    if (c.certificate != nullptr)
      request.matches = [&c](X509 *cert) { return is_fixture(cert, c.certificate); };
    P11Found found;
    EXPECT_EQ(p11_find_key(module, 5, request, &found), c.found);
    EXPECT_EQ(found.held, c.held);
    // Comparing whole vectors checks both the count and the order of reports; a success must
    // report nothing.
    EXPECT_TRUE(told == c.told) << told.size() << " steps told";
    // On success the id read back is a1 whether the key was asked for by certificate or by id. A
    // public-key handle is present only when one was asked for.
    if (c.found) {
      EXPECT_EQ(found.certificate != nullptr, c.certificate != nullptr);
      EXPECT_EQ(std::vector<unsigned char>(found.id, found.id + found.id_len),
                std::vector<unsigned char>{0xa1});
      EXPECT_NE(found.private_key, CK_INVALID_HANDLE);
      EXPECT_EQ(found.public_key != CK_INVALID_HANDLE, c.public_key);
      // A found key keeps its session open for the caller, so the test closes it before the final
      // count.
      EXPECT_EQ(t.open_sessions(), 1);
      p11_close_session(module, found.session, 1);
    } else {
      // A failed lookup must return no session and no certificate.
      EXPECT_EQ(found.session, CK_INVALID_HANDLE);
      EXPECT_EQ(found.certificate, nullptr);
    }
    // No login without a PIN; every session closed.
    if (c.pin == nullptr) {
      EXPECT_EQ(t.count("C_Login"), 0);
    }
    // Counted from the log of successful calls, so every session the lookup opened must be closed
    // by now.
    EXPECT_EQ(t.open_sessions(), 0);
    p11_module_release(module);
  }
}

}  // namespace
}  // namespace tokens
