// The toolkit configuration file and the once-per-process start-up. Tests that start the toolkit
// with their own environment run in a child process of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>

#include "engines/gost/gost_engine.h"
#include "tests/toolkit/toolkit_fixture.h"
#include "toolkit/toolkit.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // The threadsafe style runs each death test in a freshly started copy of the test binary, so the
  // child begins with no toolkit start-up from the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Each test gets its own directory; files go in with Write, and file() gives their paths.
  vorn_test::TempDir dir_;
};

// StartWithConfigs checks each setting here: the veyTestObject name must resolve, and the gost
// engine must end up with the named parameter set and the MASKED key format.
constexpr char kToolkitConfig[] = R"(openssl_conf = vey_init
[vey_init]
oid_section = vey_oids
engines = vey_engines
[vey_oids]
veyTestObject = 1.3.6.1.4.1.55555.1
[vey_engines]
gost = vey_gost
[vey_gost]
PARAMS_GOST28147 = id-Gost28147-89-CryptoPro-A-ParamSet
PK_FORMAT = MASKED
)";

// If this file were read, sysTestObject would become a known name and the child would exit with
// code 2.
constexpr char kSystemConfig[] = R"(openssl_conf = sys_init
[sys_init]
oid_section = sys_oids
[sys_oids]
sysTestObject = 1.3.6.1.4.1.55555.2
)";

TEST_F(ConfigTest, DefaultFileWithoutVariable) {
  // The pointer from getenv may not stay valid after unsetenv or setenv, so the value is copied
  // into keep first and restored from that copy.
  const char *saved = std::getenv("VEYSSL_CONF");
  std::string keep = saved != nullptr ? saved : "";
  unsetenv("VEYSSL_CONF");
  // The caller owns the returned string and frees it with OPENSSL_free. With VEYSSL_CONF unset,
  // the built-in path is expected.
  char *file = vey_CONF_get1_default_config_file();
  EXPECT_STREQ(file, "/etc/morvo-soft/veyssl/veyssl.cnf");
  OPENSSL_free(file);
  setenv("VEYSSL_CONF", "/some/where/else.cnf", 1);
  file = vey_CONF_get1_default_config_file();
  EXPECT_STREQ(file, "/some/where/else.cnf");
  OPENSSL_free(file);
  if (saved != nullptr)
    setenv("VEYSSL_CONF", keep.c_str(), 1);
  else
    unsetenv("VEYSSL_CONF");
}

// Exit codes of the child: 0 when everything held, otherwise the number of the failed check.
int StartWithConfigs(const std::string &toolkit, const std::string &system) {
  // Both variables are set before any start-up call, because the configuration is read while the
  // toolkit and libcrypto start.
  setenv("VEYSSL_CONF", toolkit.c_str(), 1);
  setenv("OPENSSL_CONF", system.c_str(), 1);
  vey_add_all_algorithms_noconf();
  OPENSSL_load_builtin_modules();
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  // Each failed check returns its own code (1, 2 or 3) straight away. Codes 4 and 5 are only
  // recorded, so if both fail the child exits with 5.
  if (OBJ_sn2nid("veyTestObject") == NID_undef) return 1;
  if (OBJ_sn2nid("sysTestObject") != NID_undef) return 2;
  // ENGINE_by_id hands back a reference that ENGINE_free releases.
  ENGINE *e = ENGINE_by_id("gost");
  if (e == nullptr) return 3;
  MCC2012_ENGINE_CTX *settings = mcc_engine_settings(e);
  int rc = 0;
  if (settings->gost28147_nid != static_cast<uint32_t>(OBJ_txt2nid("1.2.643.2.2.31.1"))) rc = 4;
  if (settings->pk_format != MCC_PK_FORMAT_MASKED) rc = 5;
  ENGINE_free(e);
  return rc;
}

TEST_F(ConfigTest, ToolkitFileIsLoadedAndSystemFileIsNot) {
  dir_.Write("veyssl.cnf", kToolkitConfig);
  dir_.Write("openssl.cnf", kSystemConfig);
  // std::exit carries the child's result out as the exit code that ExitedWithCode(0) inspects.
  EXPECT_EXIT(std::exit(StartWithConfigs(dir_.file("veyssl.cnf"), dir_.file("openssl.cnf"))),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(ConfigTest, BrokenFileIsReportedAndStartUpGoesOn) {
  // The section header is unterminated and the value empty. The child must still find the gost
  // engine and its digest with no error queued, and stderr must contain the "not applied" report.
  dir_.Write("veyssl.cnf", "[vey_init\nopenssl_conf = \n");
  std::string file = dir_.file("veyssl.cnf");
  EXPECT_EXIT(
      {
        setenv("VEYSSL_CONF", file.c_str(), 1);
        vey_add_all_algorithms_noconf();
        ENGINE *e = ENGINE_by_id("gost");
        bool ok = e != nullptr && EVP_get_digestbyname("md_gost12_256") != nullptr &&
                  ERR_peek_error() == 0;
        ENGINE_free(e);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "VeySSL configuration file .* not applied");
}

TEST_F(ConfigTest, MissingFileIsNoError) {
  // Nothing is written to this path, so the file does not exist.
  std::string file = dir_.file("absent.cnf");
  EXPECT_EXIT(
      {
        setenv("VEYSSL_CONF", file.c_str(), 1);
        vey_add_all_algorithms_noconf();
        std::exit(ERR_peek_error() == 0 && OBJ_sn2nid("gost89-cbcstrict") != NID_undef ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

int CountEngines() {
  int count = 0;
  // ENGINE_get_next drops the reference on the engine it is given, so no reference is left once
  // the loop reaches nullptr.
  for (ENGINE *e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) ++count;
  return count;
}

// Start-up and engine loading are repeated. The engine count, the gost engine, its settings and
// the engine serving the digest must all stay the same.
TEST_F(ConfigTest, EnginesLoadOncePerProcess) {
  std::string file = dir_.file("absent.cnf");
  EXPECT_EXIT(
      {
        setenv("VEYSSL_CONF", file.c_str(), 1);
        vey_add_all_algorithms_noconf();
        int count = CountEngines();
        ENGINE *first = ENGINE_by_id("gost");
        MCC2012_ENGINE_CTX *settings = mcc_engine_settings(first);
        vey_load_builtin_engines();
        vey_add_all_algorithms_noconf();
        ENGINE_load_gost();  // a second "gost" engine is refused by the engine list
        ENGINE *again = ENGINE_by_id("gost");
        // The refused second engine has left the digest table: the listed one still serves.
        ENGINE *serving = ENGINE_get_digest_engine(OBJ_sn2nid("md_gost12_256"));
        unsigned char md[32];
        bool ok = count >= 2 && CountEngines() == count && again == first &&
                  mcc_engine_settings(again) == settings && serving == first &&
                  EVP_Digest("", 0, md, nullptr, EVP_gosthash_2012_256(), nullptr) == 1;
        ENGINE_finish(serving);
        ENGINE_free(first);
        ENGINE_free(again);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
