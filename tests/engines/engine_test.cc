// The "gost" engine object: identity, binding, settings record, control commands and their
// messages, parameter-set tables and the dynamic-loading entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "engines/gost/gost3412_methods.h"
#include "engines/gost/internal.h"
#include "tests/engines/engine_fixture.h"

// The engine library's dynamic-loading entry points, declared here so DynamicEntries can call them
// without the dynamic loader.
extern "C" int bind_engine(ENGINE *e, const char *id, const dynamic_fns *fns);
extern "C" unsigned long v_check(unsigned long version);

namespace {

int Nid(const char *name) { return OBJ_txt2nid(name); }

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn_test::StartToolkit(); }
  // A bound engine of its own, so that commands leave the loaded engine alone.
  void SetUp() override {
    // ENGINE_new gives an engine with no id; binding with a null id fills it and attaches the
    // settings record that the tests read directly.
    engine_ = ENGINE_new();
    ASSERT_EQ(bind_mcc_2012(engine_, nullptr), 1);
    settings_ = mcc_engine_settings(engine_);
    ASSERT_NE(settings_, nullptr);
  }
  void TearDown() override {
    mcc_engine_unregister(engine_);
    ENGINE_free(engine_);
  }

  // Runs a command and returns its result and what it wrote to stderr.
  std::pair<int, std::string> Command(int number, const char *arg) {
    testing::internal::CaptureStderr();
    // i is 0 and the argument travels in p, which ENGINE_ctrl declares non-const; commands report
    // refusals as text on stderr, which the tests compare exactly.
    int rc = ENGINE_ctrl(engine_, number, 0, const_cast<char *>(arg), nullptr);
    return {rc, testing::internal::GetCapturedStderr()};
  }

  ENGINE *engine_ = nullptr;
  MCC2012_ENGINE_CTX *settings_ = nullptr;
};

// A plain TEST, so it starts the toolkit itself; it checks the engine loaded at start-up, not a
// fresh binding.
TEST(GostEngineLoaded, IdentityAndDigests) {
  vorn_test::StartToolkit();
  ENGINE *e = ENGINE_by_id("gost");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(ENGINE_get_name(e), "Morvo-Soft VeySSL Internal GOST engine");
  for (const char *digest : {"md_gost94", "md_gost12_256", "md_gost12_512"}) {
    // ENGINE_get_digest_engine returns a functional reference, released with ENGINE_finish, while
    // ENGINE_by_id's structural one goes with ENGINE_free.
    ENGINE *functional = ENGINE_get_digest_engine(Nid(digest));
    EXPECT_EQ(functional, e) << digest << " is served by the engine";
    ENGINE_finish(functional);
  }
  ENGINE_free(e);
}

TEST_F(EngineTest, DefaultSettings) {
  // The default set's bytes sit at the start of the 16-byte field and the rest must be zero, as
  // the whole field is compared.
  static const uint8_t param_z[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07,
                                    0x01, 0x02, 0x05, 0x01, 0x01};
  uint8_t expected[16] = {};
  std::memcpy(expected, param_z, sizeof param_z);
  EXPECT_EQ(std::memcmp(settings_->gost28147_oid, expected, 16), 0);
  EXPECT_EQ(gost28147_default_oid_len, sizeof param_z);
  EXPECT_EQ(settings_->gost28147_nid, static_cast<uint32_t>(Nid("id-tc26-gost-28147-param-Z")));
  EXPECT_EQ(settings_->pbe_prf_nid, static_cast<uint32_t>(Nid("1.2.643.7.1.1.4.2")));
  EXPECT_EQ(settings_->gost2001_paramset, 0u);
  EXPECT_EQ(settings_->gost2012_256_paramset, 0u);
  EXPECT_EQ(settings_->gost2012_512_paramset, 0u);
  EXPECT_EQ(settings_->pk_format, static_cast<uint32_t>(MCC_PK_FORMAT_LEGACY));
  // Pins the record at 44 bytes: the 16-byte identifier field plus 28 bytes of 32-bit fields.
  EXPECT_EQ(sizeof(MCC2012_ENGINE_CTX), 16u + 7 * 4);
}

TEST_F(EngineTest, CommandTable) {
  struct {
    int number;
    const char *name, *description;
  } commands[] = {
      {200, "PARAMS_GOST28147", "GOST 28147 CryptoPro param set"},
      {201, "PBE_PRF_HMAC", "PBE PRF HMAC OID"},
      {202, "PARAMS_GOST2001", "GOST R 34.10-2001 key parameter set"},
      {203, "PARAMS_GOST2012_256", "GOST R 34.10-2012 (256 bit) key parameter set"},
      {204, "PARAMS_GOST2012_512", "GOST R 34.10-2012 (512 bit) key parameter set"},
      {205, "PK_FORMAT", "Private key format param"},
  };
  // Walks the command list with GET_FIRST and GET_NEXT, so the table's order must match the
  // engine's; each command is also found by name and must take a string argument.
  int number = ENGINE_ctrl(engine_, ENGINE_CTRL_GET_FIRST_CMD_TYPE, 0, nullptr, nullptr);
  for (const auto &c : commands) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(
        ENGINE_ctrl(engine_, ENGINE_CTRL_GET_CMD_FROM_NAME, 0, const_cast<char *>(c.name), nullptr),
        c.number);
    char text[128] = "";
    ENGINE_ctrl(engine_, ENGINE_CTRL_GET_DESC_FROM_CMD, number, text, nullptr);
    EXPECT_STREQ(text, c.description);
    EXPECT_EQ(ENGINE_ctrl(engine_, ENGINE_CTRL_GET_CMD_FLAGS, number, nullptr, nullptr),
              ENGINE_CMD_FLAG_STRING);
    number = ENGINE_ctrl(engine_, ENGINE_CTRL_GET_NEXT_CMD_TYPE, number, nullptr, nullptr);
  }
  // After the sixth command GET_NEXT must give zero or less, so an added command fails here.
  EXPECT_LE(number, 0) << "six commands";
}

TEST_F(EngineTest, UnknownAndReservedCommands) {
  // Each of these numbers gives the same 119, yet 206 with no argument succeeds.
  for (int number : {207, 199, 1000, 0x1001}) EXPECT_EQ(Command(number, "x").first, 119) << number;
  EXPECT_EQ(Command(206, nullptr).first, 1);
  // An engine never bound has no settings attached, so the control function called directly fails
  // with 0 and writes the shown message.
  ENGINE *bare = ENGINE_new();
  testing::internal::CaptureStderr();
  EXPECT_EQ(mcc_control_func(bare, 200, 0, nullptr, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ENGINE_get_ex_data failed\n");
  ENGINE_free(bare);
}

TEST_F(EngineTest, ParamsGost28147) {
  int param_z = Nid("id-tc26-gost-28147-param-Z");
  int crypto_pro_a = Nid("1.2.643.2.2.31.1");
  // A successful change returns the NID held before, not 1, and writes nothing to stderr.
  auto [rc, err] = Command(200, "id-Gost28147-89-CryptoPro-A-ParamSet");
  EXPECT_EQ(rc, param_z) << "the set held before";
  EXPECT_EQ(err, "");
  EXPECT_EQ(settings_->gost28147_nid, static_cast<uint32_t>(crypto_pro_a));
  const uint8_t expected[16] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01};
  EXPECT_EQ(std::memcmp(settings_->gost28147_oid, expected, 16), 0);
  EXPECT_EQ(Command(200, nullptr).first, crypto_pro_a);

  // Through the toolkit's command interface, by dotted identifier.
  EXPECT_EQ(ENGINE_ctrl_cmd_string(engine_, "PARAMS_GOST28147", "1.2.643.7.1.2.5.1.1", 0), 1);
  EXPECT_EQ(settings_->gost28147_nid, static_cast<uint32_t>(param_z));
}

TEST_F(EngineTest, ParamsGost28147RefusalsChangeNothing) {
  // 17 content bytes: three more than the settings field holds.
  if (OBJ_sn2nid("veyLongTestOid") == NID_undef) {
    ASSERT_NE(
        OBJ_create("1.2.643.100.113.1.2.3.4.5.6.7.8.9.10.11", "veyLongTestOid", "veyLongTestOid"),
        NID_undef);
  }
  // A snapshot of the whole record; each refusal must leave it byte for byte unchanged.
  MCC2012_ENGINE_CTX before = *settings_;
  struct {
    const char *arg, *message;
  } cases[] = {
      {"no-such-set", "Invalid PARAMS_GOST28147: no-such-set\n"},
      // An object without identifier, and one too long for the 14 free bytes.
      {"gost89-cnt", "Can't build ASN1_OBJECT from PARAMS_GOST28147: gost89-cnt\n"},
      {"veyLongTestOid", "Can't build ASN1_OBJECT from PARAMS_GOST28147: veyLongTestOid\n"},
  };
  for (const auto &c : cases) {
    auto [rc, err] = Command(200, c.arg);
    EXPECT_EQ(rc, 0) << c.arg;
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(std::memcmp(settings_, &before, sizeof before), 0) << c.arg;
  }
  // These refusals speak only through stderr: the error queue stays empty.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(EngineTest, PbePrfHmac) {
  // Three refusals with distinct messages: no argument, an unknown name, and a known one that is
  // not accepted.
  EXPECT_EQ(Command(201, nullptr),
            std::make_pair(0, std::string("Can't build PBE_PRF_HMAC ASN1_OBJECT from NULL\n")));
  EXPECT_EQ(Command(201, "nonsense"),
            std::make_pair(0, std::string("Invalid PBE_PRF_HMAC: nonsense\n")));
  EXPECT_EQ(Command(201, "hmacWithSHA256"),
            std::make_pair(0, std::string("Unsupported PBE_PRF_HMAC: hmacWithSHA256\n")));
  EXPECT_EQ(Command(201, "id-HMACGostR3411-94").first, 1);
  EXPECT_EQ(settings_->pbe_prf_nid, static_cast<uint32_t>(Nid("id-HMACGostR3411-94")));
  // Given by name, the set is stored as the same NID that the dotted form in the defaults check
  // resolves to.
  EXPECT_EQ(Command(201, "id-tc26-hmac-gost-3411-2012-512").first, 1);
  EXPECT_EQ(settings_->pbe_prf_nid, static_cast<uint32_t>(Nid("1.2.643.7.1.1.4.2")));
}

TEST_F(EngineTest, CurveParameterSetCommands) {
  struct {
    int command;
    const char *arg;
    int rc;
    const char *message;
    uint32_t MCC2012_ENGINE_CTX::*field;
  } cases[] = {
      {202, nullptr, 1, "", &MCC2012_ENGINE_CTX::gost2001_paramset},
      {202, "id-GostR3410-2001-CryptoPro-XchB-ParamSet", 1, "",
       &MCC2012_ENGINE_CTX::gost2001_paramset},
      {202, "bogus", 0, "Unknown PARAMS_GOST2001/2012_256: bogus\n", nullptr},
      {203, "id-tc26-gost-3410-2012-256-paramSetA", 0,
       "Unsupported PARAMS_GOST2001/2012_256: id-tc26-gost-3410-2012-256-paramSetA\n", nullptr},
      {203, "1.2.643.2.2.35.1", 1, "", &MCC2012_ENGINE_CTX::gost2012_256_paramset},
      {204, "id-tc26-gost-3410-2012-512-paramSetB", 1, "",
       &MCC2012_ENGINE_CTX::gost2012_512_paramset},
      {204, "id-tc26-gost-3410-2012-512-paramSetC", 0,
       "Unsupported PARAMS_GOST2012_512: id-tc26-gost-3410-2012-512-paramSetC\n", nullptr},
      {204, "bogus", 0, "Unknown PARAMS_GOST2012_512: bogus\n", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg != nullptr ? c.arg : "(null)");
    auto [rc, err] = Command(c.command, c.arg);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(err, c.message);
    // With a null argument the field is not checked, since there is no name to compare with.
    if (c.field != nullptr && c.arg != nullptr) {
      // The field holds the argument's NID, whether the argument is a name or a dotted identifier.
      EXPECT_EQ(settings_->*c.field, static_cast<uint32_t>(Nid(c.arg)));
    }
  }
}

TEST_F(EngineTest, PkFormat) {
  // The argument must match exactly: lower case and a trailing space are refused; a null one
  // succeeds and keeps the format held.
  EXPECT_EQ(Command(205, "masked"),
            std::make_pair(0, std::string("Unsupported PK_FORMAT: 'masked'\n")));
  EXPECT_EQ(Command(205, "MASKED ").first, 0);
  EXPECT_EQ(Command(205, "MASKED").first, 1);
  EXPECT_EQ(settings_->pk_format, static_cast<uint32_t>(MCC_PK_FORMAT_MASKED));
  EXPECT_EQ(Command(205, nullptr).first, 1);
  EXPECT_EQ(settings_->pk_format, static_cast<uint32_t>(MCC_PK_FORMAT_MASKED));
  EXPECT_EQ(Command(205, "LEGACY").first, 1);
  EXPECT_EQ(settings_->pk_format, static_cast<uint32_t>(MCC_PK_FORMAT_LEGACY));
}

TEST_F(EngineTest, BindingWithAnotherIdLeavesTheEngineAlone) {
  ENGINE *e = ENGINE_new();
  // An id other than the engine's own is refused before anything is set: no id, no settings.
  EXPECT_EQ(bind_mcc_2012(e, "pkcs11"), 0);
  EXPECT_EQ(ENGINE_get_id(e), nullptr);
  EXPECT_EQ(mcc_engine_settings(e), nullptr);
  ENGINE_free(e);
}

TEST_F(EngineTest, InitFinishAndDestroy) {
  EXPECT_EQ(ENGINE_init(engine_), 1);
  EXPECT_EQ(ENGINE_finish(engine_), 1);
  ENGINE *bare = ENGINE_new();
  ENGINE_set_id(bare, "bare");
  // The bound engine's init function, given an engine without its settings, must fail with the
  // message rather than proceed.
  ASSERT_EQ(ENGINE_set_init_function(bare, ENGINE_get_init_function(engine_)), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENGINE_init(bare), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ENGINE_get_ex_data failed\n");
  ENGINE_free(bare);
  // Drops any error the failed init queued, so it does not reach the empty-queue check of a later
  // test.
  ERR_clear_error();
}

TEST_F(EngineTest, Selectors) {
  const int *nids = nullptr;
  // Selector convention: a null out-pointer lists the NIDs and returns their count; otherwise the
  // NID is looked up, and the result is written with 1, or null with 0.
  int count = mcc_digests(engine_, nullptr, &nids, 0);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(nids[0], Nid("md_gost94"));
  EXPECT_EQ(nids[1], Nid("md_gost12_256"));
  EXPECT_EQ(nids[2], Nid("md_gost12_512"));
  EXPECT_EQ(nids[3], Nid("gost-mac"));
  EXPECT_EQ(nids[4], Nid("kuznyechik-mac"));
  EXPECT_EQ(nids[5], Nid("magma-mac"));
  // Seeded with a non-null value so the test sees the miss write null.
  const EVP_MD *md = reinterpret_cast<const EVP_MD *>(1);
  EXPECT_EQ(mcc_digests(engine_, &md, nullptr, Nid("sha256")), 0);
  EXPECT_EQ(md, nullptr);
  EXPECT_EQ(mcc_digests(engine_, &md, nullptr, Nid("md_gost12_512")), 1);
  EXPECT_EQ(md, EVP_gosthash_2012_512());

  // Ciphers: GOST 28147-89 in its five modes, then the five modes of Kuznyechik and of Magma.
  count = mcc_ciphers(engine_, nullptr, &nids, 0);
  ASSERT_EQ(count, 15);
  const char *names[] = {"gost89", "gost89-cnt", "gost89-cbc", "gost89-cbcstrict", "gost89-ecb"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nids[i], Nid(names[i])) << names[i];
  EXPECT_EQ(nids[5], Nid("kuznyechik-ecb"));
  EXPECT_EQ(nids[14], Nid("magma-cfb"));
  const EVP_CIPHER *cipher = reinterpret_cast<const EVP_CIPHER *>(1);
  EXPECT_EQ(mcc_ciphers(engine_, &cipher, nullptr, Nid("aes-128-cbc")), 0);
  EXPECT_EQ(cipher, nullptr);
  EXPECT_EQ(mcc_ciphers(engine_, &cipher, nullptr, Nid("gost89")), 1);
  EXPECT_EQ(cipher, EVP_gost28147());
  EXPECT_EQ(mcc_ciphers(engine_, &cipher, nullptr, Nid("magma-ctr")), 1);
  EXPECT_EQ(cipher, mcc_magma_ctr());
}

TEST_F(EngineTest, ParameterSetTables) {
  // The result is the entry's position, or -1 for an absent NID or a null table.
  EXPECT_EQ(find_param_index_by_nid(Gost3410_2012_256_paramset, Nid("1.2.643.2.2.35.0")), 0);
  EXPECT_EQ(find_param_index_by_nid(Gost3410_2012_256_paramset, Nid("1.2.643.2.2.36.1")), 5);
  EXPECT_EQ(find_param_index_by_nid(Gost3410_2012_256_paramset,
                                    Nid("id-tc26-gost-3410-2012-256-paramSetD")),
            9);
  EXPECT_EQ(find_param_index_by_nid(Gost3410_2012_512_paramset,
                                    Nid("id-tc26-gost-3410-2012-512-paramSetC")),
            3);
  EXPECT_EQ(find_param_index_by_nid(Gost28147_paramset, Nid("id-tc26-gost-28147-param-Z")), 5);
  EXPECT_EQ(find_param_index_by_nid(Gost28147_paramset, Nid("sha256")), -1);
  EXPECT_EQ(find_param_index_by_nid(nullptr, 1), -1);
  const MCC_PARAMSET empty[] = {{0, nullptr, {}}};
  // Even a search for NID 0 misses a table holding only the terminating entry, so the terminator
  // itself is never matched.
  EXPECT_EQ(find_param_index_by_nid(empty, 0), -1);
  const uint8_t xchb[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01};
  EXPECT_EQ(std::memcmp(Gost3410_2012_256_paramset[5].der, xchb, sizeof xchb), 0);
  // Entry 10 has NID 0: it ends the 256-bit table after entries 0 to 9.
  EXPECT_EQ(Gost3410_2012_256_paramset[10].nid, 0u);
}

TEST_F(EngineTest, DynamicEntries) {
  // The version check returns the version it accepts and 0 for the other value tried.
  EXPECT_EQ(v_check(OSSL_DYNAMIC_VERSION), static_cast<unsigned long>(OSSL_DYNAMIC_VERSION));
  EXPECT_EQ(v_check(0x20000), 0u);
  dynamic_fns fns = {};
  // static_state comes from the running library, as a loader in this process would pass it; the
  // other fields stay zero.
  fns.static_state = ENGINE_get_static_state();
  ENGINE *e = ENGINE_new();
  // Like bind_mcc_2012, the entry refuses a foreign id and binds as gost when given none.
  EXPECT_EQ(bind_engine(e, "pkcs11", &fns), 0);
  EXPECT_EQ(bind_engine(e, nullptr, &fns), 1);
  EXPECT_STREQ(ENGINE_get_id(e), "gost");
  mcc_engine_unregister(e);
  ENGINE_free(e);
}

}  // namespace
