// Lazy start-up: configuration file, trace-file choice, settings with their defaults, the
// protocol-list parser, the server setters and the registered object identifiers. Each test case
// runs in its own process (ctest).
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/revocation/revocation.h"
#include "ssf/ssf.h"
#include "ssf/verify/internal.h"
#include "ssf_testing.h"

using vorn_test::contains;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (library_is_inited || get_log_file() != nullptr)
      GTEST_SKIP() << "needs a process of its own (run via ctest)";
  }
  // Writes the configuration with the trace file in the test directory, then starts.
  void start(const std::string &body, bool log_here = true) {
    std::string cfg = body;
    if (log_here) cfg = "[common]\nlog_dir = " + dir.path() + "\n" + cfg;
    write_file(dir.file("vorn-ssf-server.cfg"), cfg);
    setenv("DIR_LIBRARY", dir.path().c_str(), 1);
    ASSERT_EQ(init_lib(), 0);
  }
  std::string trace() const { return read_file(dir.file("vorn-ssf-server.log")); }

  TempDir dir;
};

std::vector<std::string> texts(const list_t *l) {
  std::vector<std::string> v;
  for (list_node *n = list_first_it(l); n; n = list_next_it(n))
    v.emplace_back(static_cast<const char *>(list_get_element(n)));
  return v;
}

std::vector<std::string> proto_texts() { return texts(proto_list); }

// A self-signed P-256 certificate valid from now on for a day.
std::unique_ptr<X509, decltype(&X509_free)> fresh_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  X509_set_version(x.get(), 2);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Start-up"), -1, -1, 0);
  X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key.get());
  X509_sign(x.get(), key.get(), EVP_sha256());
  return x;
}

TEST_F(Startup, WithoutDirLibraryUsesDefaults) {
  unsetenv("DIR_LIBRARY");
  ASSERT_EQ(init_lib(), 0);
  EXPECT_TRUE(library_is_inited);
  EXPECT_STREQ(get_log_file(), "/tmp/vorn-ssf-server.log");
  const std::string t = read_file("/tmp/vorn-ssf-server.log");
  EXPECT_TRUE(contains(t, "'DIR_LIBRARY' environment variable not found"));
  EXPECT_TRUE(contains(t, "config_dir = '<NULL>'"));
  EXPECT_TRUE(contains(t, "init_lib() : NCONF_load() failed, errline = 0"));
  EXPECT_EQ(timeout, 30);
  EXPECT_EQ(max_tsp_ocsp_diff, 60);
  EXPECT_STREQ(server_encoding, "UTF-8");
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The defaults check the validity period only.
  std::string path;
  long line = 0;
  EXPECT_FALSE(configuration_unreadable(&path, &line));
  auto cert = fresh_certificate();
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), 1);
}

TEST_F(Startup, MissingConfigurationFile) {
  setenv("DIR_LIBRARY", dir.path().c_str(), 1);
  ASSERT_EQ(init_lib(), 0);
  EXPECT_STREQ(get_log_file(), "/tmp/vorn-ssf-server.log");
  EXPECT_TRUE(contains(read_file("/tmp/vorn-ssf-server.log"),
                       "stat( '" + dir.path() +
                           "/vorn-ssf-server.cfg' ) failed, errno = 2 (No "
                           "such file or directory)"));
  EXPECT_EQ(timeout, 30);
  // The host pointed at a file the provider cannot read: nothing is trusted.
  std::string path;
  long line = -1;
  EXPECT_TRUE(configuration_unreadable(&path, &line));
  EXPECT_EQ(path, dir.file("vorn-ssf-server.cfg"));
  EXPECT_EQ(line, 0);
  auto cert = fresh_certificate();
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), -1);
  EXPECT_EQ(GetCertificateTrustedStatus(cert.get(), nullptr, -1), SSF_RES_UNKNOWN_SIGNER);
  const std::string t = read_file("/tmp/vorn-ssf-server.log");
  EXPECT_TRUE(contains(t, "init_lib() : configuration file '" + path +
                              "' cannot be read: every certificate will be refused"));
  EXPECT_TRUE(contains(t, "verify_certificate() 0 : configuration file '" + path +
                              "' cannot be read: certificate refused"));
  // Creating the file later changes nothing until the next process.
  write_file(path, "[common]\nlog_dir = " + dir.path() + "\n");
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), -1);
}

// A value too long for the path buffers is a directory the provider cannot read from, not an
// unset variable.
TEST_F(Startup, DirLibraryTooLongRefusesEveryCertificate) {
  const std::string value = dir.path() + std::string(1100, '/');
  setenv("DIR_LIBRARY", value.c_str(), 1);
  ASSERT_EQ(init_lib(), 0);
  EXPECT_STREQ(get_log_file(), "/tmp/vorn-ssf-server.log");
  std::string path;
  long line = 0;
  EXPECT_TRUE(configuration_unreadable(&path, &line));
  auto cert = fresh_certificate();
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), -1);
  const std::string t = read_file("/tmp/vorn-ssf-server.log");
  EXPECT_TRUE(contains(t, "'DIR_LIBRARY' is too long: " + std::to_string(value.size()) +
                              " characters, at most 1023"));
  EXPECT_TRUE(contains(t, "' cannot be read: every certificate will be refused"));
}

TEST_F(Startup, EmptyConfigurationKeepsEveryDefault) {
  start("");
  EXPECT_EQ(std::string(get_log_file()), dir.path() + "/vorn-ssf-server.log");
  EXPECT_FALSE(check_chain);
  EXPECT_FALSE(check_crl);
  EXPECT_EQ(CA_FILE, nullptr);
  EXPECT_EQ(proto_list, nullptr);
  EXPECT_EQ(tsp_server, nullptr);
  EXPECT_EQ(tsp_server_2012, nullptr);
  EXPECT_EQ(ocsp_server, nullptr);
  EXPECT_FALSE(use_profile_timestamp);
  EXPECT_EQ(default_password, nullptr);
  EXPECT_STREQ(server_encoding, "UTF-8");
  EXPECT_STREQ(local_encoding, "UTF-8");
  EXPECT_FALSE(debug_mode);
  EXPECT_EQ(default_verify_name, nullptr);
  EXPECT_EQ(max_tsp_ocsp_diff, 60);
  EXPECT_EQ(proxy_url, nullptr);
  EXPECT_EQ(proxy_login_pwd, nullptr);
  EXPECT_EQ(hok_urls, nullptr);
  EXPECT_FALSE(verify_use_sha1_id);
  EXPECT_EQ(max_ocsp_age, 0);
  EXPECT_FALSE(use_profile_password_encryption);
  EXPECT_EQ(timeout, 30);
  EXPECT_EQ(cdp_rules_count, 0u);
  const std::string t = trace();
  for (const char *line : {
           "init_lib(): Revision info: 'Revision number: 685 Repository URL: ssf/trunk'",
           "init_lib(): Version info: 'Vorn-SSF Server Linux Version 1.15.0.685; Used Russian",
           "config_file = '",
           "init_lib(): VEYSSL revision info: 'Revision number: ",
           "init_lib(): libiconv revision info: 'Revision number: 31, Repository URL: "
           "libiconv_cmake/trunk'",
           "init_lib(): curl revision info: 'Revision number: 32, Repository URL: "
           "curl/branches/7.18.1'",
           "SSF_register_additional_OIDS() : g_nNID_id_smime_aa_ets_SigCertV2 = ",
           "init_lib() 5 : 'common:cert_check_options' parameter not found",
           "init_lib() 6 : Certificate check options :",
           "init_lib() : \tEnd certificate validity",
           "init_lib() 9 : 'cades:tsp_server' parameter not found, default TSP server will be used",
           "init_lib() 9.1 : 'cades:tsp_server_2012' parameter not found",
           "init_lib() : use_profile_timestamp is 'off'",
           "init_lib() : default_password NOT used",
           "init_lib() : local encoding is 'UTF-8'",
           "init_lib() : server_encoding is 'UTF-8'",
           "init_lib() 18 : 'common:debug_mode' parameter not found",
           "init_lib() : default_verify_name is NOT USED",
           "init_lib() : max_tsp_ocsp_diff = 60",
           "init_lib() : proxy is NOT USED",
           "init_lib() : proxy_login_pwd is NOT USED",
           "init_lib() 34 : 'common:verify_use_sha1_id' parameter not found",
           "init_lib() 35 : 'cades:max_ocsp_age' parameter not found",
           "init_lib() 37 : 'common:timeout' parameter not found",
           "init_lib() : timeout is 30",
           "init_lib() : no CDP forwarding rules",
       })
    EXPECT_TRUE(contains(t, line)) << line;
  EXPECT_FALSE(contains(t, "verify_use_sha1_id is"));
  EXPECT_FALSE(contains(t, "max_ocsp_age ="));
  // A look-up that found nothing leaves no error behind.
  EXPECT_EQ(ERR_peek_error(), 0u);

  // Once started, nothing is read or written again.
  const size_t size = t.size();
  EXPECT_EQ(init_lib(), 0);
  EXPECT_EQ(trace().size(), size);
}

TEST_F(Startup, EveryKeyIsRead) {
  start(
      "write_log = yes\n"
      "cert_check_options = xcheck_chainx,check_crl\n"
      "ca_file = /etc/ca.pem\n"
      "crl_protocols = http  ldap\n"
      "use_profile_timestamp = yes\n"
      "default_password = 12345678\n"
      "server_encoding = CP1251\n"
      "use_heapdump = yes\n"
      "debug_mode = yes\n"
      "default_verify_name = Verifier\n"
      "password_caching = yes\n"
      "verify_use_signing_time = yes\n"
      "verify_use_sha1_id = yes\n"
      "use_profile_password_encryption = yes\n"
      "timeout = 45abc\n"
      "[cades]\n"
      "tsp_server = http://tsp.example/tsp\n"
      "tsp_server_2012 = http://tsp.example/tsp2012\n"
      "ocsp_server = http://ocsp.example\n"
      "max_tsp_ocsp_diff =  120\n"
      "disable_ocsp_issuer_check = yes\n"
      "disable_cades_crl_using = Yes\n"
      "max_ocsp_age = x7\n"
      "[proxy]\n"
      "proxy_url = http://proxy:3128\n"
      "proxy_login_pwd = user:secret\n"
      "[hok]\n"
      "hok_urls = https://a/,https://b/\n"
      "hok_login = login\n"
      "hok_password = pw%d\n"
      "[cdp_forwarding]\n"
      "ca.example/a.crl = http://mirror/a.crl\n"
      "ca.example/b = http://mirror/b.crl\n");
  EXPECT_TRUE(check_chain);
  EXPECT_TRUE(check_crl);
  EXPECT_STREQ(CA_FILE, "/etc/ca.pem");
  EXPECT_EQ(proto_texts(), (std::vector<std::string>{"http", "ldap"}));  // no empty protocol
  EXPECT_STREQ(tsp_server, "http://tsp.example/tsp");
  EXPECT_STREQ(tsp_server_2012, "http://tsp.example/tsp2012");
  EXPECT_STREQ(ocsp_server, "http://ocsp.example");
  EXPECT_TRUE(use_profile_timestamp);
  EXPECT_STREQ(default_password, "12345678");
  EXPECT_STREQ(server_encoding, "CP1251");
  EXPECT_TRUE(use_heapdump);
  EXPECT_TRUE(debug_mode);
  EXPECT_STREQ(default_verify_name, "Verifier");
  EXPECT_EQ(max_tsp_ocsp_diff, 120);
  EXPECT_TRUE(password_caching);
  EXPECT_STREQ(proxy_url, "http://proxy:3128");
  EXPECT_STREQ(proxy_login_pwd, "user:secret");
  EXPECT_TRUE(disable_ocsp_issuer_check);
  EXPECT_TRUE(verify_use_signing_time);
  EXPECT_FALSE(disable_cades_crl_using);  // only the exact lower-case "yes"
  EXPECT_STREQ(hok_urls, "https://a/,https://b/");
  EXPECT_STREQ(hok_login, "login");
  EXPECT_STREQ(hok_password, "pw%d");
  EXPECT_TRUE(verify_use_sha1_id);
  EXPECT_EQ(max_ocsp_age, 0);  // no leading digits
  EXPECT_TRUE(use_profile_password_encryption);
  EXPECT_EQ(timeout, 45);  // digits up to the first letter
  ASSERT_EQ(cdp_rules_count, 2u);
  EXPECT_STREQ(cdp_rules[0].name, "ca.example/a.crl");
  EXPECT_STREQ(cdp_rules[1].value, "http://mirror/b.crl");
  const std::string t = trace();
  for (const char *line : {
           "init_lib() : \tCertificate chain validity",
           "init_lib() : \tCRL validity",
           "init_lib() : CA file = '/etc/ca.pem'",
           "init_lib(): supported CRL protocols:",
           "init_lib(): \t1)\t'http'",
           "init_lib(): \t2)\t'ldap'",
           "init_lib() : TSP server: 'http://tsp.example/tsp'",
           "init_lib() : TSP 2012 server: 'http://tsp.example/tsp2012'",
           "init_lib() : OCSP server: 'http://ocsp.example'",
           "init_lib() : default_password used",
           "init_lib() : debug_mode is 'on'",
           "init_lib() : 'proxy:proxy_url' is 'http://proxy:3128'",
           "init_lib() : proxy_login_pwd is used",
           "init_lib() : hok_password is used",
           "init_lib() : verify_use_sha1_id is 'on'",
           "init_lib() : max_ocsp_age = 0",
           "init_lib() : disable_cades_crl_using is 'off'",
           "init_lib() : timeout is 45",
           "init_lib() : CDP [00] 'ca.example/a.crl' -> 'http://mirror/a.crl'",
           "init_lib() : CDP [01] 'ca.example/b' -> 'http://mirror/b.crl'",
       })
    EXPECT_TRUE(contains(t, line)) << line;
  // Neither password reaches the trace file.
  EXPECT_FALSE(contains(t, "user:secret"));
  EXPECT_FALSE(contains(t, "pw%d"));
  EXPECT_FALSE(contains(t, "init_lib(): \t3)"));
}

TEST_F(Startup, PasswordsInUrlsNeverReachTheTrace) {
  start(
      "debug_mode = yes\n"
      "[cades]\n"
      "tsp_server = http://tuser:tsp-pass-1@tsp.example/tsp\n"
      "tsp_server_2012 = https://tsp2-pass-2@tsp.example:8443/x?y=z@w\n"
      "ocsp_server = http://ou:ocsp-pass-3@ocsp.example\n"
      "[proxy]\n"
      "proxy_url = http://pu:proxy-pass-4@proxy:3128\n"
      "[hok]\n"
      "hok_urls = https://h1:hok-pass-5@a/,https://b/,https://h3:hok-pass-6@c/p\n");
  // The settings keep what was configured; only the trace hides it.
  EXPECT_STREQ(proxy_url, "http://pu:proxy-pass-4@proxy:3128");
  const std::string t = trace();
  for (const char *secret :
       {"tsp-pass-1", "tsp2-pass-2", "ocsp-pass-3", "proxy-pass-4", "hok-pass-5", "hok-pass-6"})
    EXPECT_FALSE(contains(t, secret)) << secret;
  for (const char *line : {
           "init_lib() : TSP server: 'http://***@tsp.example/tsp'",
           "init_lib() : TSP 2012 server: 'https://***@tsp.example:8443/x?y=z@w'",
           "init_lib() : OCSP server: 'http://***@ocsp.example'",
           "init_lib() : 'proxy:proxy_url' is 'http://***@proxy:3128'",
           "init_lib() : hok_urls is 'https://***@a/,https://b/,https://***@c/p'",
       })
    EXPECT_TRUE(contains(t, line)) << line;
  set_tsp_server("http://u:later-pass@tsp.example");
  EXPECT_FALSE(contains(trace(), "later-pass"));
  EXPECT_TRUE(contains(trace(), "set_tsp_server() : tsp_server is now 'http://***@tsp.example'"));
}

TEST_F(Startup, CrlProtocolsNeedCheckCrl) {
  start("cert_check_options = check_chain\ncrl_protocols = http\n");
  EXPECT_TRUE(check_chain);
  EXPECT_FALSE(check_crl);
  EXPECT_EQ(proto_list, nullptr);
}

TEST_F(Startup, WriteLogOtherThanYesSwitchesTheTraceOff) {
  start("[common]\nwrite_log = Yes\nlog_dir = " + dir.path() + "\n", false);
  EXPECT_EQ(get_log_file(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("vorn-ssf-server.log")));
  EXPECT_TRUE(library_is_inited);
}

TEST_F(Startup, LogDirWithTrailingSlashGivesDoubleSlash) {
  start("[common]\nlog_dir = " + dir.path() + "/\n", false);
  EXPECT_EQ(std::string(get_log_file()), dir.path() + "//vorn-ssf-server.log");
  EXPECT_TRUE(std::filesystem::exists(dir.file("vorn-ssf-server.log")));
}

TEST_F(Startup, ServerModeAddsTheProcessId) {
  start("server_mode = yes\n");
  char suffix[32];
  snprintf(suffix, sizeof suffix, "_%.8x", static_cast<unsigned>(getpid()));
  EXPECT_EQ(std::string(get_log_file()), dir.path() + "/vorn-ssf-server.log" + suffix);
}

TEST_F(Startup, DefaultSectionAnswersForEverySection) {
  start("timeout = 12\nmax_ocsp_age = 300\n", false);
  EXPECT_EQ(timeout, 12);
  EXPECT_EQ(max_ocsp_age, 300);
  EXPECT_STREQ(get_log_file(), "/tmp//vorn-ssf-server.log");
}

TEST_F(Startup, ObjectIdentifiersAreRegisteredOnce) {
  start("");
  EXPECT_EQ(g_nNID_id_smime_aa_ets_SigCertV2, OBJ_txt2nid("1.2.840.113549.1.9.16.2.47"));
  EXPECT_NE(g_nNID_id_smime_aa_ets_SigCertV2, NID_undef);
  ASSERT_NE(g_nNID_id_smime_aa_ets_ArchTsV2, NID_undef);
  EXPECT_EQ(g_nNID_id_smime_aa_ets_ArchTsV2, OBJ_txt2nid("1.2.840.113549.1.9.16.2.48"));
  EXPECT_STREQ(OBJ_nid2sn(g_nNID_id_smime_aa_ets_ArchTsV2), "id-smime-aa-ets-archiveTimestampV2");
  const int a = g_nNID_id_smime_aa_ets_SigCertV2, b = g_nNID_id_smime_aa_ets_ArchTsV2;
  EXPECT_EQ(SSF_register_additional_OIDS(), 0);
  EXPECT_EQ(g_nNID_id_smime_aa_ets_SigCertV2, a);
  EXPECT_EQ(g_nNID_id_smime_aa_ets_ArchTsV2, b);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The checks as start-up configured them; the file is never judged again.
TEST_F(Startup, UnparsableConfigurationRefusesForTheWholeProcess) {
  // A forwarding rule whose name holds ':' stops the parser at line 5.
  start(
      "cert_check_options = check_chain check_crl\n"
      "[cdp_forwarding]\nhttp://crl.example/a.crl = http://127.0.0.1/a.crl\n");
  EXPECT_FALSE(check_crl) << "every key reads as absent";
  std::string path;
  long line = 0;
  EXPECT_TRUE(configuration_unreadable(&path, &line));
  EXPECT_EQ(path, dir.file("vorn-ssf-server.cfg"));
  EXPECT_EQ(line, 5);
  // The trace file falls back to the default: its directory could not be read either.
  ASSERT_NE(get_log_file(), nullptr);
  EXPECT_TRUE(contains(read_file(get_log_file()),
                       "init_lib() : configuration file '" + path +
                           "' cannot be parsed (line 5): every certificate will be "
                           "refused"));
  auto cert = fresh_certificate();
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), -1);
  EXPECT_EQ(GetCertificateTrustedStatus(cert.get(), nullptr, -1), SSF_RES_UNKNOWN_SIGNER);
  // Repairing the file does not switch the checks off behind the provider's back.
  write_file(path, "[common]\nlog_dir = " + dir.path() + "\n");
  EXPECT_TRUE(configuration_unreadable(&path, &line));
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), -1);
}

TEST_F(Startup, ConfigurationBrokenAfterStartUpChangesNothing) {
  start("");
  std::string path;
  long line = 0;
  EXPECT_FALSE(configuration_unreadable(&path, &line));
  auto cert = fresh_certificate();
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), 1);
  write_file(dir.file("vorn-ssf-server.cfg"), "[cdp_forwarding]\nhttp://x = y\n");
  EXPECT_FALSE(configuration_unreadable(&path, &line));
  EXPECT_EQ(IsCertificateValid(cert.get(), 0, 0, nullptr), 1);
  EXPECT_FALSE(contains(trace(), "cannot be parsed"));
}

TEST(ConfigReader, KeysSectionsAndLimits) {
  TempDir dir;
  const std::string f = dir.file("x.cfg");
  write_file(f, "top = 1\n[s]\nk = v\nlong = " + std::string(2000, 'a') + "\n");
  EXPECT_STREQ(mor_get_parameter(f.c_str(), "s:k"), "v");
  EXPECT_STREQ(mor_get_parameter(f.c_str(), "top"), "1");
  EXPECT_STREQ(mor_get_parameter(f.c_str(), "s:top"), "1");
  EXPECT_STREQ(mor_get_parameter(f.c_str(), "other:top"), "1");
  EXPECT_EQ(std::string(mor_get_parameter(f.c_str(), "s:long")).size(), 1023u);
  ERR_clear_error();
  EXPECT_EQ(mor_get_parameter(f.c_str(), "s:missing"), nullptr);
  EXPECT_EQ(mor_get_parameter(dir.file("none.cfg").c_str(), "s:k"), nullptr);
  EXPECT_EQ(mor_get_parameter(nullptr, "s:k"), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  unsetenv("DIR_LIBRARY");
  EXPECT_EQ(mor_get_config_dir(), nullptr);
  setenv("DIR_LIBRARY", "/some/dir", 1);
  EXPECT_STREQ(mor_get_config_dir(), "/some/dir");
  setenv("DIR_LIBRARY", ("/tmp" + std::string(1020, '/')).c_str(), 1);
  EXPECT_EQ(mor_get_config_dir(), nullptr);  // too long for the path buffers
  EXPECT_STREQ(mor_get_default_log_dir(), "/tmp/");
  EXPECT_STREQ(get_default_log_file(), "/tmp/vorn-ssf-server.log");
}

TEST(ParseProtocols, BlanksSeparateAndNoNameIsEmpty) {
  struct Case {
    const char *text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"http", {"http"}},
      {"http ldap", {"http", "ldap"}},
      {"http  ldap", {"http", "ldap"}},
      {"", {}},
      {"   ", {}},
      {" http ", {"http"}},
      {"ldap http https", {"ldap", "http", "https"}},
      {"http ldap file", {"http", "ldap", "file"}},
  };
  for (const Case &c : cases) {
    list_t *l = list_create();
    EXPECT_EQ(ParseProtocols(l, c.text), static_cast<int>(c.tokens.size())) << c.text;
    EXPECT_EQ(texts(l), c.tokens) << '"' << c.text << '"';
    list_destroy(l, free);
  }
  list_t *l = list_create();
  EXPECT_EQ(ParseProtocols(nullptr, "http"), -1);
  EXPECT_EQ(ParseProtocols(l, nullptr), -1);
  // Appends after what the list already holds.
  ParseProtocols(l, "a");
  ParseProtocols(l, "b c");
  EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "c"}));
  list_destroy(l, free);
}

TEST(ServerSetters, ReplaceTheConfiguredAddress) {
  set_tsp_server("http://tsp");
  EXPECT_STREQ(tsp_server, "http://tsp");
  set_ocsp_server("http://ocsp");
  EXPECT_STREQ(ocsp_server, "http://ocsp");
  set_tsp_server(nullptr);
  set_ocsp_server(nullptr);
}

}  // namespace
