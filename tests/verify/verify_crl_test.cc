// Trust decisions with CRL checking: signer certificates whose distribution point is served by the
// loopback CRL web server, signatures made by `openssl smime` with the test PKI's keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/revocation/revocation.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/test_pki.h"
#include "verify_env.h"

namespace verify_test {
namespace {

namespace fs = std::filesystem;

// The protocol list's strings come from strdup, so list_destroy gets a callback that calls free.
void free_text(void *p) { std::free(p); }

// One World serves every test. It holds a CA in the pab directory, an HTTP server over docs, and a
// signature for each of four certificates. The first problem found is recorded in failure and ends
// the build, and tests then skip.
struct World {
  vorn_test::TempDir tmp{"vorn-verify-crl-"};
  std::string docs, pab, failure;
  std::unique_ptr<vorn_test::HttpServer> http;
  std::unique_ptr<vorn_test::TestPki> pki;
  std::map<std::string, std::string> signatures;  // certificate id -> DER signature

  World() {
    docs = tmp.path() + "/docs";
    pab = tmp.path() + "/pab";
    fs::create_directories(docs);
    fs::create_directories(pab);
    fs::create_directories(tmp.path() + "/pki");
    http = std::make_unique<vorn_test::HttpServer>(docs, tmp.path() + "/requests.log");
    if (!http->running()) {
      failure = "the CRL web server did not start";
      return;
    }
    pki = std::make_unique<vorn_test::TestPki>(tmp.path() + "/pki", vorn_test::KeyType::kRsa,
                                               std::string(VORN_BINARY_DIR) + "/test-keys");
    vorn_test::TestCa ca = pki->make_ca("ca", "Vorn Verify CRL CA");
    fs::copy_file(ca.cert, pab + "/ca.pem");
    const std::string u = http->url("");
    std::map<std::string, vorn_test::IssuedCert> certs;
    // The four signer certificates differ only in their distribution point. good and revoked share
    // ca.crl, unreachable names port 1 on the loopback address, and stale names a CRL that has
    // expired.
    for (const auto &[id, cdp] : std::vector<std::pair<std::string, std::string>>{
             {"good", u + "ca.crl"},
             {"revoked", u + "ca.crl"},
             {"unreachable", "http://127.0.0.1:1/ca.crl"},
             {"stale", u + "stale.crl"}}) {
      certs[id] = pki->issue(ca, {"Vorn " + id, {cdp}});
      std::string out = tmp.path() + "/" + id + ".der";
      std::string content = tmp.path() + "/content.txt";
      // The same content file is rewritten for each signature, so all four signatures cover the
      // same text.
      vorn_test::write_text(content, signed_text());
      if (vorn_test::run_command("openssl smime -sign -binary -nodetach -outform DER -in " +
                                 content + " -signer " + certs[id].pem + " -inkey " +
                                 pki->end_entity_key() + " -out " + out) != 0) {
        failure = "openssl smime failed for " + id;
        return;
      }
      signatures[id] = vorn_test::read_file(out);
    }
    // The CRLs are made after the certificates, so the revoked serial is known. The stale CRL was
    // last updated 10 days ago, and its next update passed one day ago (86400 seconds per day).
    const time_t now = std::time(nullptr);
    fs::copy_file(pki->make_crl(ca, {.revoked = {certs["revoked"].serial}}, "ca.crl"),
                  docs + "/ca.crl");
    fs::copy_file(pki->make_crl(ca, {.last_update = now - 10 * 86400, .next_update = now - 86400},
                                "stale.crl"),
                  docs + "/stale.crl");
    // The PKI status is checked once, at the end, so it also covers the two make_crl calls.
    if (!pki->ok()) failure = "test PKI: " + pki->log();
  }
};

// A reference to the pointer is returned so that the environment can both delete the World and
// reset the pointer.
World *&world_instance() {
  static World *w = nullptr;
  return w;
}

// The World is created lazily, at its first use by a test.
World &world() {
  if (world_instance() == nullptr) world_instance() = new World;
  return *world_instance();
}

// Stops the server and removes the files before the process ends.
class WorldEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete world_instance();
    world_instance() = nullptr;
  }
};
// Registering during static initialisation makes TearDown run once, after all tests have finished.
const ::testing::Environment *const kWorldEnvironment =
    ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

class CrlTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    configure();
    init_lib();
  }
  // CRL checking is turned on with a 5-second timeout and an http-only protocol list. The previous
  // list is saved first so that TearDown can restore it before freeing this one.
  void SetUp() override {
    if (!world().failure.empty()) GTEST_SKIP() << world().failure;
    check_crl = true;
    timeout = 5;
    protocols = list_create();
    list_push(protocols, list_node_create(strdup("http")));
    saved = proto_list;
    proto_list = protocols;
  }
  void TearDown() override {
    check_crl = false;
    proto_list = saved;
    if (protocols != nullptr) list_destroy(protocols, free_text);
  }
  list_t *protocols = nullptr;
  list_t *saved = nullptr;
};

TEST_F(CrlTrust, RevocationDecidesTheRecord) {
  struct Case {
    const char *id;
    int rc;
    uint32_t result;
  };
  // The revoked, unreachable and stale cases all expect rc 5 and result 22. Only good gives 0 for
  // both.
  for (const Case &c : {Case{"good", 0, 0}, Case{"revoked", 5, 22}, Case{"unreachable", 5, 22},
                        Case{"stale", 5, 22}}) {
    Call call;
    call.signed_data = world().signatures[c.id];
    call.pab = world().pab;
    Result r = verify(linked_api(), call);
    EXPECT_EQ(r.rc, c.rc) << c.id;
    EXPECT_EQ(r.results(), std::vector<uint32_t>{c.result}) << c.id;
  }
  // The trace must show all three outcomes: revoked, a failed revocation check, and not revoked.
  std::string log = trace();
  EXPECT_NE(log.find("certificate has been revoked"), std::string::npos);
  EXPECT_NE(log.find("check_for_revocation() failed"), std::string::npos);
  EXPECT_NE(log.find("certificate has not been revoked"), std::string::npos);
}

TEST_F(CrlTrust, WithoutCrlCheckingTheRevokedSignerIsTrusted) {
  // This overrides the true set by SetUp, and TearDown resets it to false as well.
  check_crl = false;
  Call call;
  call.signed_data = world().signatures["revoked"];
  call.pab = world().pab;
  EXPECT_EQ(verify(linked_api(), call).results(), std::vector<uint32_t>{0});
}

// A configuration that cannot be parsed (a forwarding rule whose name holds ':') reads as no
// settings at all, CRL checking included: verification must then trust nobody, as signing does.
class UnreadableConfiguration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The forwarding key holds ':', which makes the whole file unparseable, so the check_crl
    // option in it is never applied.
    configure(
        "cert_check_options = check_crl\ncrl_protocols = http\n"
        "[cdp_forwarding]\nhttp://crl.example/ca.crl = http://127.0.0.1/ca.crl\n");
    init_lib();
  }
  void SetUp() override {
    if (!world().failure.empty()) GTEST_SKIP() << world().failure;
    std::string path;
    long line = 0;
    // This reports only when this process's configuration failed to parse. Another suite
    // configuring first in the same process leads to a skip.
    if (!configuration_unreadable(&path, &line))
      GTEST_SKIP() << "needs a process of its own (run via ctest)";
  }
};

TEST_F(UnreadableConfiguration, NoSignerIsTrusted) {
  // The check_crl setting was lost along with the rest of the file.
  EXPECT_FALSE(check_crl);
  for (const char *id : {"revoked", "good"}) {
    Call call;
    call.signed_data = world().signatures[id];
    call.pab = world().pab;
    Result r = verify(linked_api(), call);
    EXPECT_EQ(r.rc, 5) << id;
    EXPECT_EQ(r.results(), std::vector<uint32_t>{22}) << id;
  }
  // The trace goes to the default file: its directory could not be read either.
  ASSERT_NE(get_log_file(), nullptr);
  // The message names the configuration file by its full path under the directory returned by
  // configure().
  EXPECT_NE(vorn_test::read_file(get_log_file())
                .find("GetCertificateTrustedStatus() 0 : configuration file '" + configure() +
                      "/vorn-ssf-server.cfg' cannot be parsed"),
            std::string::npos);
}

}  // namespace
}  // namespace verify_test
