// "token=<module>" profiles: signers whose keys live on a PKCS#11 token, checked by certtool and
// SsfVerify, with the token's call log showing the mechanisms and that every session is closed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ssf_env.h"
#include "token_env.h"

namespace tokens {
namespace {

const std::string kDoc = "Документ, подписанный на токене\n";
const std::string kPin = "1234";

const vorn_test::SsfApi &api() {
  vorn_test::provider_config_dir("ca_file = " + tfx("gost_ca.pem") + "\n");
  return vorn_test::loaded_ssf_api();
}

struct Signer {
  std::string id;
  std::string profile;
  std::optional<std::string> pin;
};

struct Outcome {
  int rc = -1;
  std::string der;
  std::vector<uint32_t> results;
};

Outcome sign(const std::vector<Signer> &signers, const std::string &format = "CADES_BES") {
  const auto &a = api();
  SigRcpSsfInformationList list = nullptr;
  for (const Signer &s : signers) {
    SigRcpSsfInformation *rec = nullptr;
    EXPECT_EQ(a.NEWSigRcpSsfInfo(
                  s.id.data(), static_cast<uint32_t>(s.id.size()), nullptr, 0, s.profile.data(),
                  static_cast<uint32_t>(s.profile.size()), s.pin ? s.pin->data() : nullptr,
                  s.pin ? static_cast<uint32_t>(s.pin->size()) : 0, SSF_RES_INITIAL, &rec),
              0);
    EXPECT_EQ(a.INSSigRcpSsfInfo(rec, &list), 0);
  }
  std::string input = vorn_test::encode_pkcs7(a, kDoc);
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const std::string hash = "GOST-R-34.11-12-256";
  Outcome o;
  o.rc = a.Sign(format.data(), static_cast<int32_t>(format.size()), hash.data(),
                static_cast<int32_t>(hash.size()), 1, 0,
                reinterpret_cast<const unsigned char *>(input.data()),
                static_cast<int32_t>(input.size()), list, &out, &outL);
  o.der = vorn_test::take_octets(a, out, outL);
  // The list is in insertion order reversed or not: read it by record order of `signers`.
  for (auto *e = list; e != nullptr; e = e->next) o.results.push_back(e->ptrSigRcp->uResult);
  a.DELSigRcpSsfInfoList(&list);
  return o;
}

bool certtool_verifies(const std::string &der, std::string *diag) {
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("sig.der"), der);
  std::string out;
  std::string cmd = std::string(CERTTOOL) + " --p7-verify --inder --infile " + dir.file("sig.der") +
                    " --load-ca-certificate " + tfx("gost_ca.pem") + " 2>&1";
  int rc = vorn_test::run(cmd, &out);
  *diag = cmd + "\n" + out;
  return rc == 0;
}

// SsfVerify of an attached signature: the call's code and each signer's result.
std::pair<int, std::vector<uint32_t>> ssf_verify(const std::string &der) {
  const auto &a = api();
  SigRcpSsfInformationList list = nullptr;
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const std::string format = "CADES_BES";
  const std::string pab = tfx("pab");
  int rc = a.Verify(format.data(), static_cast<int32_t>(format.size()), 1,
                    reinterpret_cast<const unsigned char *>(der.data()),
                    static_cast<int32_t>(der.size()), nullptr, 0, pab.data(),
                    static_cast<int32_t>(pab.size()), "unused", 6, &list, &out, &outL);
  std::string content = vorn_test::take_octets(a, out, outL);
  std::vector<uint32_t> results;
  for (auto *e = list; e != nullptr; e = e->next) results.push_back(e->ptrSigRcp->uResult);
  a.DELSigRcpSsfInfoList(&list);
  if (rc == 0) {
    EXPECT_EQ(content, vorn_test::encode_pkcs7(a, kDoc));
  }
  return {rc, results};
}

std::string profile(const TestToken &t) { return "token=" + t.module(); }

std::string file_profile(const std::string &name) {
  return "certfile=" + tfx(name + ".pem") + ",keyfile=" + tfx(name + ".key");
}

// A token with the three GOST signers on one slot.
void fill_gost(TestToken &t) {
  t.slot(0, "GOST", "0042", kPin)
      .cert("gost256", "a1")
      .key("gost256", "a1")
      .cert("gost512", "b2")
      .key("gost512", "b2")
      .cert("gost2001", "c3")
      .key("gost2001", "c3");
}

TEST(TokenSigning, Gost2012KeysSignOnTheTokenAndVerify) {
  TestToken t;
  fill_gost(t);
  struct Case {
    std::string cert;
    std::string mechanism;
  };
  for (const Case &c :
       {Case{"gost256", "mechanism=0x1201 "}, Case{"gost512", "mechanism=0xd4321006 "}}) {
    for (const std::string format : {"PKCS7", "CADES_BES"}) {
      SCOPED_TRACE(c.cert + " " + format);
      t.clear_log();
      Outcome o = sign({{sha1_of(c.cert), profile(t), kPin}}, format);
      ASSERT_EQ(o.rc, 0);
      EXPECT_EQ(o.results, std::vector<uint32_t>{0});
      std::string diag;
      EXPECT_TRUE(certtool_verifies(o.der, &diag)) << diag;
      if (format == "CADES_BES") {
        auto [rc, results] = ssf_verify(o.der);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(results, std::vector<uint32_t>{0});
      }
      // The toolkit's size query never reaches the token: one C_SignInit, one C_Sign.
      EXPECT_EQ(t.count("C_SignInit session="), 1);
      EXPECT_EQ(t.count("C_Sign session="), 1);
      bool mech_seen = false;
      for (const std::string &l : t.calls())
        if (l.rfind("C_SignInit", 0) == 0)
          mech_seen = l.find(c.mechanism + "param_len=0") != std::string::npos;
      EXPECT_TRUE(mech_seen);
      EXPECT_EQ(t.open_sessions(), 0);
      EXPECT_EQ(t.count("C_Logout"), 0);
      EXPECT_EQ(t.count("C_Finalize"), 0);  // the module stays initialised
    }
  }
}

TEST(TokenSigning, TokenAndFileSignersInOneCallBothSign) {
  TestToken t;
  fill_gost(t);
  // A token key of the same type as the file key: the file key keeps signing in software.
  Outcome o = sign({{sha1_of("gost256"), profile(t), kPin},
                    {sha1_of("other256"), file_profile("other256"), std::nullopt}});
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.results, (std::vector<uint32_t>{0, 0}));
  std::string diag;
  EXPECT_TRUE(certtool_verifies(o.der, &diag)) << diag;
  auto [rc, results] = ssf_verify(o.der);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(results, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(t.count("C_Sign session="), 1);
  // Later calls with file keys only do not touch the token.
  t.clear_log();
  Outcome later = sign({{sha1_of("gost256"), file_profile("gost256"), std::nullopt}});
  ASSERT_EQ(later.rc, 0);
  EXPECT_TRUE(certtool_verifies(later.der, &diag)) << diag;
  EXPECT_TRUE(t.calls().empty());
}

TEST(TokenSigning, CertificateOnALaterSlotAndManyCertificates) {
  // Slot ids above 2^31 are plain unsigned numbers; the certificate is on the second slot.
  TestToken t;
  t.slot(0, "First", "0001", kPin).cert("other256", "01").key("other256", "01");
  t.slot(0x80000001UL, "Second", "0002", kPin).cert("gost256", "a1").key("gost256", "a1");
  Outcome o = sign({{sha1_of("gost256"), profile(t), kPin}});
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.results, std::vector<uint32_t>{0});
  EXPECT_EQ(t.count("C_OpenSession slot=2147483649 "), 1);
  EXPECT_EQ(t.open_sessions(), 0);

  // The wanted certificate among many: found when among the first 256 objects, not after.
  for (int before : {1, 300}) {
    SCOPED_TRACE(before);
    TestToken many;
    many.slot(3, "Many", "0003", kPin);
    for (int i = 0; i < before; ++i) many.cert("other256", "01");
    many.cert("gost512", "b2").key("gost512", "b2");
    Outcome m = sign({{sha1_of("gost512"), profile(many), kPin}});
    if (before == 1) {
      EXPECT_EQ(m.rc, 0);
      EXPECT_EQ(m.results, std::vector<uint32_t>{0});
    } else {
      EXPECT_EQ(m.rc, 5);
      EXPECT_EQ(m.results, std::vector<uint32_t>{26});
    }
    EXPECT_EQ(many.open_sessions(), 0);
  }
}

// A slot that holds the certificate gives the record its reason; other slots tried before or after
// it (as a software token's spare slot) do not turn a wrong PIN into "certificate not found" or
// into "profile not usable". Without such a slot, a token searched in vain gives "not found",
// whatever uninitialised tokens, on which no session opens, are listed beside it; only when no
// token could be searched at all does their failure stand.
TEST(TokenSigning, TheSlotHoldingTheCertificateGivesTheReason) {
  struct Case {
    const char *name;
    // One letter a slot, in the order listed: H holds the certificate and its key, h the
    // certificate alone, E another certificate, U an uninitialised token.
    std::string slots;
    std::string pin;
    uint32_t result;
  };
  const Case cases[] = {
      {"wrong PIN, empty slot after", "HE", "4321", 25},
      {"wrong PIN, empty slot before", "EH", "4321", 25},
      {"key missing, empty slot after", "hE", kPin, 24},
      {"wrong PIN, uninitialised slot after", "HU", "4321", 25},
      {"wrong PIN, uninitialised slot before", "UH", "4321", 25},
      {"key missing, uninitialised slot after", "hU", kPin, 24},
      {"held after an uninitialised slot", "UH", kPin, 0},
      {"not held, uninitialised slot after", "EU", kPin, 26},
      {"not held, uninitialised slot before", "UE", kPin, 26},
      {"not held, uninitialised slots around", "UEU", kPin, 26},
      {"not held, two tokens and an uninitialised one", "EUE", kPin, 26},
      {"no token that can be searched", "U", kPin, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestToken t;
    unsigned long id = 0;
    for (char kind : c.slots) {
      ++id;
      if (kind == 'U') {
        t.uninitialised_slot(id);
        continue;
      }
      t.slot(id, "Slot" + std::to_string(id), "000" + std::to_string(id), kPin);
      if (kind == 'E') t.cert("other256", "01");
      if (kind == 'H' || kind == 'h') t.cert("gost256", "a1");
      if (kind == 'H') t.key("gost256", "a1");
    }
    Outcome o = sign({{sha1_of("gost256"), profile(t), c.pin}});
    EXPECT_EQ(o.rc, c.result == 0 ? 0 : 5);
    EXPECT_EQ(o.results, std::vector<uint32_t>{c.result});
    EXPECT_EQ(t.open_sessions(), 0);
  }
}

struct FailureCase {
  std::string name;
  std::string control;  // the token's control file
  bool module_missing = false;
  bool no_entry = false;
  bool key_missing = false;
  bool no_slots = false;
  std::optional<std::string> pin = kPin;
  uint32_t result;
};

TEST(TokenSigning, FailureTable) {
  const std::vector<FailureCase> cases = {
      {"no module", "", true, false, false, false, kPin, 23},
      {"module without entry point", "", false, true, false, false, kPin, 24},
      {"C_GetFunctionList fails", "C_GetFunctionList 0x6\n", false, false, false, false, kPin, 24},
      {"C_Initialize fails", "C_Initialize 0x5\n", false, false, false, false, kPin, 24},
      {"C_GetSlotList fails", "C_GetSlotList 0x30\n", false, false, false, false, kPin, 24},
      {"no token", "", false, false, false, true, kPin, 23},
      {"C_OpenSession fails", "C_OpenSession 0xb1\n", false, false, false, false, kPin, 24},
      {"certificate search fails", "C_FindObjectsInit 0x5\n", false, false, false, false, kPin, 24},
      {"certificate value unreadable", "C_GetAttributeValue 0x5\n", false, false, false, false,
       kPin, 26},
      {"certificate value of unavailable length", "len 0x11 -1\n", false, false, false, false, kPin,
       26},
      {"CKA_ID longer than 20 bytes", "len 0x102 21\n", false, false, false, false, kPin, 24},
      {"wrong PIN", "", false, false, false, false, std::string("4321"), 25},
      {"no PIN", "", false, false, false, false, std::nullopt, 25},
      {"login refused", "C_Login 0xa4\n", false, false, false, false, kPin, 25},
      {"key missing", "", false, false, true, false, kPin, 24},
      {"key search fails", "C_FindObjects 0x30\n", false, false, false, false, kPin, 24},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    TestToken t;
    if (!c.no_slots) {
      t.slot(0, "GOST", "0042", kPin).cert("gost256", "a1");
      if (!c.key_missing) t.key("gost256", "a1");
    }
    t.control(c.control);
    std::string module = c.module_missing ? t.module() + ".absent"
                         : c.no_entry     ? std::string(VTOKEN_NOENTRY)
                                          : t.module();
    Outcome o;
    o = sign({{sha1_of("gost256"), "token=" + module, c.pin}});
    EXPECT_EQ(o.rc, 5);
    EXPECT_EQ(o.results, std::vector<uint32_t>{c.result});
    EXPECT_TRUE(o.der.empty());
    EXPECT_EQ(t.open_sessions(), 0);
    if (!c.pin) {
      EXPECT_EQ(t.count("C_Login"), 0);
    }
    // A failed binding finalises a module this code initialised.
    if (!c.module_missing && !c.no_entry && c.control.rfind("C_GetFunctionList", 0) != 0 &&
        c.control.rfind("C_Initialize", 0) != 0) {
      EXPECT_EQ(t.count("C_Finalize -> 0x0"), 1);
    }
  }
}

TEST(TokenSigning, SigningFailureOnTheToken) {
  TestToken t;
  fill_gost(t);
  for (const std::string control : {"C_Sign 0x30\n", "C_SignInit 0x70\n", "wrong-signature\n"}) {
    SCOPED_TRACE(control);
    t.control(control);
    Outcome o = sign({{sha1_of("gost256"), profile(t), kPin}});
    EXPECT_EQ(o.rc, 5);
    EXPECT_EQ(o.results, std::vector<uint32_t>{27});
    EXPECT_TRUE(o.der.empty());
    EXPECT_EQ(t.open_sessions(), 0);
  }
}

// A binding that failed finalised the module; the next binding initialises it again.
TEST(TokenSigning, BindingAfterAFailedOne) {
  TestToken t;
  fill_gost(t);
  Outcome failed = sign({{sha1_of("gost256"), profile(t), std::string("0000")}});
  EXPECT_EQ(failed.results, std::vector<uint32_t>{25});
  EXPECT_EQ(t.count("C_Finalize -> 0x0"), 1);
  Outcome o = sign({{sha1_of("gost256"), profile(t), kPin}});
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.results, std::vector<uint32_t>{0});
  EXPECT_EQ(t.count("C_Initialize args=(nil) -> 0x0"), 2);
  EXPECT_EQ(t.open_sessions(), 0);
}

// A module that another party initialised binds normally and is never finalised by the provider.
TEST(TokenSigning, ModuleInitialisedElsewhere) {
  TestToken t;
  fill_gost(t);
  t.control("C_Initialize 0x191\n");
  Outcome o = sign({{sha1_of("gost512"), profile(t), kPin}});
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.results, std::vector<uint32_t>{0});
  Outcome failed = sign({{sha1_of("gost512"), profile(t), std::string("0000")}});
  EXPECT_EQ(failed.results, std::vector<uint32_t>{25});
  EXPECT_EQ(t.count("C_Finalize"), 0);
  EXPECT_EQ(t.open_sessions(), 0);
}

TEST(TokenSigning, PinIsCheckedOnATokenAlreadyLoggedIn) {
  TestToken t;
  fill_gost(t);
  // The first record logs the token in and keeps its session for the call; the second names the
  // same token with a wrong PIN, which the token itself would not look at.
  Outcome o = sign({{sha1_of("gost256"), profile(t), kPin},
                    {sha1_of("gost512"), profile(t), std::string("9999")}});
  EXPECT_EQ(o.rc, 5);
  EXPECT_EQ(o.results, (std::vector<uint32_t>{0, 25}));
  EXPECT_EQ(t.count("C_Login session=2 user=1 pin_len=4 -> 0x100"), 1);
  // The first key's session was not ended by the failure.
  EXPECT_EQ(t.count("C_Finalize"), 0);
  EXPECT_EQ(t.count("C_Logout"), 0);
  EXPECT_EQ(t.open_sessions(), 0);

  // With the right PIN twice both sign.
  t.clear_log();
  Outcome both =
      sign({{sha1_of("gost256"), profile(t), kPin}, {sha1_of("gost512"), profile(t), kPin}});
  ASSERT_EQ(both.rc, 0);
  EXPECT_EQ(both.results, (std::vector<uint32_t>{0, 0}));
  std::string diag;
  EXPECT_TRUE(certtool_verifies(both.der, &diag)) << diag;
  EXPECT_EQ(t.open_sessions(), 0);
}

// A token the host program logged in itself: the provider's binding takes the login as it finds it,
// whatever PIN its record holds, and never ends it; the host's session keeps signing.
TEST(TokenSigning, HostLoginIsLeftAsItIs) {
  TestToken t;
  fill_gost(t);
  HostSession host(t.module(), 0, kPin);
  ASSERT_EQ(host.login_result(), CKR_OK);
  for (const std::string pin : {"9999", "1234"}) {
    SCOPED_TRACE(pin);
    t.clear_log();
    Outcome o = sign({{sha1_of("gost256"), profile(t), pin}});
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.results, std::vector<uint32_t>{0});
    std::string diag;
    EXPECT_TRUE(certtool_verifies(o.der, &diag)) << diag;
    EXPECT_EQ(t.count("C_Login session=2 user=1 pin_len=4 -> 0x100"), 1);
    EXPECT_EQ(t.count("C_Logout"), 0);
    EXPECT_EQ(t.count("C_Finalize"), 0);
    EXPECT_EQ(host.sign("a1"), CKR_OK);
  }
}

// The provider keeps nothing from which a PIN comes back at once: after a call whose second record
// had its PIN checked against the first record's login, no plain SHA-256 of the PIN lies anywhere
// in the process's memory.
TEST(TokenSigning, PinLeavesNoPlainDigestInMemory) {
  const std::string pin = "58273914";
  const std::vector<unsigned char> digest = masked_sha256(pin);
  ASSERT_EQ(digest.size(), 32u);
  TestToken t;
  t.slot(0, "GOST", "0042", pin)
      .cert("gost256", "a1")
      .key("gost256", "a1")
      .cert("gost512", "b2")
      .key("gost512", "b2");
  Outcome o = sign({{sha1_of("gost256"), profile(t), pin}, {sha1_of("gost512"), profile(t), pin}});
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.results, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(t.count("C_Login session=2 user=1 pin_len=8 -> 0x100"), 1);
  EXPECT_FALSE(memory_holds(digest));
}

}  // namespace
}  // namespace tokens
