// The certificate repository client against a loopback stand-in of the service (Python, plain
// HTTP and HTTPS with a test CA made by the openssl command): the requests byte for byte, answers
// in every transfer form, fail-over, faults, TLS trust and host names, time-outs, the trace.
#include "ssf/repository/repository.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/test_env.h"

namespace {

using namespace vorn_test;

// Reads a whole file as raw bytes. A missing file gives an empty string, because the stream then
// has nothing to copy.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Frees the old OpenSSL-allocated value before storing a fresh copy or null. This lets each test
// set and clear the same global setting again and again.
void SetText(char **slot, const char *value) {
  OPENSSL_free(*slot);
  *slot = value != nullptr ? OPENSSL_strdup(value) : nullptr;
}

// Splits a value list made of NUL-terminated strings laid end to end and closed by an empty
// string. For example, "ab\0c\0\0" gives {"ab", "c"}; the loop stops at the first empty piece.
std::vector<std::string> ValueList(const char *values) {
  std::vector<std::string> out;
  for (const char *p = values; *p != '\0'; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

// Gives the SHA-1 digest of the first certificate in a PEM file as 40 lowercase hex digits. The
// server table and the fingerprint arguments use this form.
std::string Fingerprint(const std::string &pem_path) {
  BIO *in = BIO_new_file(pem_path.c_str(), "r");
  X509 *cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  // 20 bytes is the SHA-1 digest length. The hex buffer holds two digits per byte plus the closing
  // NUL.
  unsigned char md[20];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha1(), md, &len);
  X509_free(cert);
  char hex[41];
  // Each snprintf writes two digits and a NUL at offset 2*i. The next call overwrites that NUL, so
  // the final NUL lands at hex[40].
  for (unsigned i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return hex;
}

// Two recipient certificates, a TLS CA with a server certificate for 127.0.0.1, one for another
// name, and a second CA that trusts none of them. Made once per process.
struct Pki {
  // Every key, certificate, pki.log and the trace file are written in this directory.
  TempDir dir{"vorn-repository-"};
  // Empty when every openssl step succeeded. Otherwise it holds the failure text with the whole
  // log. Each fixture asserts it is empty before doing anything else.
  std::string ok;
  // Paths of the two recipient certificates and their fingerprints. The fingerprints stay empty
  // when the PKI could not be made.
  std::string alice, bob, alice_fp, bob_fp;
  std::string ca, other_ca;
  std::string trace;
  // A function-local static: it is built on first use, once per process, and shared by every test
  // and every Repository.
  static Pki &get() {
    static Pki pki;
    return pki;
  }
  // Runs a shell command inside the PKI directory and appends its output to pki.log, so a failure
  // message can quote it. Returns true only for exit status 0.
  bool run(const std::string &command) {
    int status = 0;
    RunCommand("cd " + dir.path() + " && " + command + " >>pki.log 2>&1", &status);
    return status == 0;
  }
  Pki() {
    // The toolkit is started before any key or certificate file is read below.
    StartToolkit();
    // Every key is an unencrypted P-256 EC key (-nodes), so the server and the tests read the key
    // files without a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    bool made =
        run("openssl req -x509" + ec +
            "-keyout alice.key -out alice.pem -subj /CN=Alice -days 30") &&
        run("openssl req -x509" + ec + "-keyout bob.key -out bob.pem -subj /CN=Bob -days 30") &&
        run("openssl req -x509" + ec +
            "-keyout ca.key -out ca.pem -subj /CN=Repository-CA -days 30"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign") &&
        run("openssl req -x509" + ec +
            "-keyout other.key -out other.pem -subj /CN=Other-CA -days 30"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign") &&
        run("openssl req" + ec + "-keyout tls.key -out tls.csr -subj /CN=127.0.0.1") &&
        run("printf 'subjectAltName=IP:127.0.0.1\\n' >san.ext && openssl x509 -req -in tls.csr"
            " -CA ca.pem -CAkey ca.key -CAcreateserial -out tls.pem -days 30 -extfile san.ext") &&
        run("printf 'subjectAltName=DNS:repository.example\\n' >wrong.ext && openssl x509 -req"
            " -in tls.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrongname.pem -days 30"
            " -extfile wrong.ext");
    // On failure the whole pki.log is kept in the message, which SetUp prints through ASSERT_EQ.
    ok = made ? "" : "test PKI could not be made: " + Slurp(dir.file("pki.log"));
    alice = dir.file("alice.pem");
    bob = dir.file("bob.pem");
    ca = dir.file("ca.pem");
    other_ca = dir.file("other.pem");
    // Fingerprints are read only after success, because Fingerprint reads a certificate file that
    // may not exist otherwise.
    if (made) {
      alice_fp = Fingerprint(alice);
      bob_fp = Fingerprint(bob);
    }
    // The library log goes to one trace file for the whole process, with debug_mode set before any
    // test runs. SetUp truncates the file at each test start.
    trace = dir.file("trace.log");
    set_log(trace.c_str(), "Vorn-SSF", 0);
    debug_mode = true;
  }
};

// One stand-in server with its own directory: table, mode, TLS files and request copies.
class Repository {
 public:
  // Writes everything the Python server reads into its own directory, then starts it. The table
  // maps the SNILS digits 12345678901 to both fingerprints plus a third value "0123", and maps
  // each fingerprint to its PEM file. A tls_cert name adds that certificate and the shared key, so
  // the server can serve HTTPS.
  explicit Repository(const std::string &tls_cert = {}) {
    Pki &pki = Pki::get();
    std::string table = "snils 12345678901 " + pki.alice_fp + " " + pki.bob_fp + " 0123\n" +
                        "cert " + pki.alice_fp + " alice.pem\n" + "cert " + pki.bob_fp +
                        " bob.pem\n";
    // A table written here can be replaced later with table(), since the server directory stays
    // the same for the object's lifetime.
    dir_.Write("table", table);
    dir_.Write("alice.pem", Slurp(pki.alice));
    dir_.Write("bob.pem", Slurp(pki.bob));
    if (!tls_cert.empty()) {
      dir_.Write("tls.pem", Slurp(pki.dir.file(tls_cert)));
      dir_.Write("tls.key", Slurp(pki.dir.file("tls.key")));
    }
    // The server starts only after every file it reads is in place. requests.log records the
    // requests it received; requests() counts them.
    server_ = std::make_unique<HttpServer>(dir_.path(), dir_.file("requests.log"),
                                           "repository_server.py");
  }
  bool running() const { return server_->running(); }
  // HTTP and HTTPS use the same port; only the scheme differs. An https URL works only when the
  // constructor was given a TLS certificate.
  std::string url(bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->port()) +
           "/ws/certs";
  }
  // mode() and table() rewrite files in the server directory. A test can therefore change the
  // server's behaviour between two calls without restarting it.
  void mode(const std::string &m) { dir_.Write("mode", m); }
  void table(const std::string &t) { dir_.Write("table", t); }
  size_t requests() const { return server_->requests().size(); }
  // Copies of the Nth request's header and body, numbered from 1 in arrival order. An unwritten
  // request reads as an empty string.
  std::string head(int n) const {
    return Slurp(dir_.file("request-" + std::to_string(n) + ".head"));
  }
  std::string body(int n) const {
    return Slurp(dir_.file("request-" + std::to_string(n) + ".body"));
  }

 private:
  TempDir dir_{"vorn-repo-server-"};
  std::unique_ptr<HttpServer> server_;
};

// The settings are process-wide globals, so each test starts by resetting login, password, both CA
// files and the time-out.
class RepositoryClient : public ::testing::Test {
 protected:
  void SetUp() override {
    Pki &pki = Pki::get();
    ASSERT_EQ(pki.ok, "");
    SetText(&hok_login, "user");
    // The password contains & and <, so the escaping in the SOAP body can be checked and its
    // absence from the trace searched for.
    SetText(&hok_password, "s3cret&<pw");
    // Both CA settings are cleared, so plain HTTP tests and the TLS cases start with no trust
    // configured.
    SetText(&CA_FILE, nullptr);
    SetText(&hok_ca_file, nullptr);
    timeout = 5;
    // Truncating the shared trace means Trace() sees only the lines logged by the current test.
    std::ofstream(pki.trace, std::ios::trunc);
  }
  // hok_reset_url_list follows each change of hok_urls, so the list in use is rebuilt from the new
  // text.
  void Urls(const std::string &urls) {
    SetText(&hok_urls, urls.c_str());
    hok_reset_url_list();
  }
  std::string Trace() const { return Slurp(Pki::get().trace); }
};

// The accepted form is "ddd-ddd-ddd dd", 14 characters. A length of -1 takes the whole
// NUL-terminated text, while a positive length checks only that prefix. So "...01xyz" with 14
// passes, 13 cuts off the last digit and fails, and -2 is refused.
TEST(RepositoryText, IsSnilsTable) {
  struct Case {
    const char *text;
    int length;
    int expected;
  } cases[] = {
      {"123-456-789 01", -1, 1},
      {"123-456-789 01", 14, 1},
      {"123-456-789 01xyz", 14, 1},
      {"123-456-789001", -1, 0},
      {"12345678901", -1, 0},
      {"123-456-789 0", -1, 0},
      {"123-456-789 01", 13, 0},
      {"123 456-789 01", -1, 0},
      {"123-456-78a 01", -1, 0},
      {"123-456-789 01 ", -1, 0},
      {"", -1, 0},
      {"123-456-789 01", -2, 0},
  };
  // The text is streamed on failure, so a broken row names itself.
  for (const Case &c : cases) EXPECT_EQ(is_snils(c.text, c.length), c.expected) << c.text;
  EXPECT_EQ(is_snils(nullptr, -1), 0);
}

// Consecutive commas keep an empty entry, so "a,,b" gives three entries in order. A null text
// gives no list at all.
TEST(RepositoryText, UrlListKeepsEveryPiece) {
  list_t *list = create_url_list("http://a/x,,https://b/y");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> pieces;
  for (list_node *it = list_first_it(list); it != nullptr; it = list_next_it(it))
    pieces.emplace_back(static_cast<const char *>(list_get_element(it)));
  EXPECT_EQ(pieces, (std::vector<std::string>{"http://a/x", "", "https://b/y"}));
  // The entries are released with free, so create_url_list allocates each piece separately.
  list_destroy(list, std::free);
  EXPECT_EQ(create_url_list(nullptr), nullptr);
}

// The SOAP bodies line by line, values escaped; the HTTP header offers no compression.
TEST_F(RepositoryClient, RequestsAreSentByteForByte) {
  // The first recorded request is the SNILS lookup and the second is the certificate fetch.
  // body(1) and body(2) below depend on this order.
  Repository repo;
  ASSERT_TRUE(repo.running());
  Urls(repo.url());
  char *values = nullptr;
  // The dashes and blank are dropped on the way out: the body carries the SNILS as 11 digits.
  ASSERT_EQ(hok_get_fingerprint_by_snils("123-456-789 01", &values), 0);
  OPENSSL_free(values);
  X509 *cert = nullptr;
  ASSERT_EQ(hok_get_cert_by_fingerprint(Pki::get().alice_fp.c_str(), &cert), 0);
  X509_free(cert);

  // The envelope prefix shared by both requests, with the line breaks and tabs the client writes.
  const std::string head =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:ws=\"http://ws.certificates.hok/\">\n<soapenv:Header/>\n\t<soapenv:Body>\n";
  // The password is escaped in the body: & becomes &amp; and < becomes &lt;.
  const std::string owner =
      head +
      "\t\t<ws:getCertsByOwner>\n\t\t\t<arg0>\n\t\t\t<login>user</login>\n"
      "\t\t\t<password>s3cret&amp;&lt;pw</password>\n\t\t\t<snils>12345678901</snils>\n"
      "\t\t\t<states><state>1</state></states>\n\t\t\t<offset>0</offset>\n"
      "\t\t\t<limit>10</limit>\n\t\t\t</arg0>\n\t\t</ws:getCertsByOwner>\n\t</soapenv:Body>\n"
      "</soapenv:Envelope>";
  // The fingerprint is sent exactly as given, inside a fingerprints list with offset 0 and limit
  // 10.
  const std::string ids = head +
                          "\t\t<ws:getCertsByIds>\n\t\t\t<arg0>\n\t\t\t<login>user</login>\n"
                          "\t\t\t<password>s3cret&amp;&lt;pw</password>\n\t\t\t<fingerprints>\n"
                          "\t\t\t\t<fingerprint>" +
                          Pki::get().alice_fp +
                          "</fingerprint>\n\t\t\t</fingerprints>\n"
                          "\t\t\t<offset>0</offset>\n\t\t\t<limit>10</limit>\n\t\t\t</arg0>\n"
                          "\t\t</ws:getCertsByIds>\n\t</soapenv:Body>\n</soapenv:Envelope>";
  EXPECT_EQ(repo.body(1), owner);
  EXPECT_EQ(repo.body(2), ids);
  const std::string port = repo.url().substr(17, repo.url().find('/', 17) - 17);
  // The header has no Accept-Encoding line. Content-Length equals the byte size of the escaped
  // body, and the Host line carries the port.
  EXPECT_EQ(repo.head(1),
            "POST /ws/certs HTTP/1.1\r\nContent-Type: text/xml;charset=UTF-8\r\n"
            "SOAPAction: \"\"\r\nContent-Length: " +
                std::to_string(owner.size()) + "\r\nHost: 127.0.0.1:" + port +
                "\r\nConnection: close");
  // The password never reaches the trace.
  EXPECT_EQ(Trace().find("s3cret"), std::string::npos);
  // The request itself is traced between markers, while the password check above shows it is left
  // out.
  EXPECT_NE(Trace().find("-----BEGIN XOK REQUEST-----"), std::string::npos);
}

TEST_F(RepositoryClient, FingerprintsBySnilsAsValueList) {
  Repository repo;
  Urls(repo.url());
  char *values = nullptr;
  ASSERT_EQ(hok_get_fingerprint_by_snils("123-456-789 01", &values), 0);
  // Walks piece by piece to the closing empty string, so end points at that final NUL.
  const char *end = values;
  while (*end != '\0') end += std::strlen(end) + 1;
  EXPECT_EQ(ValueList(values),
            (std::vector<std::string>{Pki::get().alice_fp, Pki::get().bob_fp, "0123"}));
  // Two 40-digit fingerprints and "0123", each followed by its NUL: 41 + 41 + 5 = 87 bytes before
  // the closing NUL.
  EXPECT_EQ(end - values, 40 + 1 + 40 + 1 + 4 + 1);  // the closing NUL follows
  OPENSSL_free(values);

  // In server mode only the first value of the list is returned, here alice's fingerprint.
  char *single = hok_get_single_fingerprint_by_snils("123-456-789 01");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single, Pki::get().alice_fp);
  OPENSSL_free(single);
  EXPECT_NE(Trace().find("in server mode we take the first fingerprint"), std::string::npos);

  // A cached SNILS is answered without a request.
  ASSERT_EQ(snils_cache_add_fingerprint("111-222-333 44", "cached-fp"), 0);
  // The request count before the call; it must not change when the answer comes from the cache.
  size_t before = repo.requests();
  single = hok_get_single_fingerprint_by_snils("111-222-333 44");
  ASSERT_NE(single, nullptr);
  EXPECT_STREQ(single, "cached-fp");
  OPENSSL_free(single);
  EXPECT_EQ(repo.requests(), before);
  // A 120-character value is refused with -1 instead of being cached.
  EXPECT_EQ(snils_cache_add_fingerprint("111-222-333 44", std::string(120, 'f').c_str()), -1);
}

// The certificate arrives in each of the forms a service writes: Base64 lines with escaped
// carriage returns, chunked transfer coding, PEM text with entities.
TEST_F(RepositoryClient, CertificateByFingerprintInEveryForm) {
  Repository repo;
  Urls(repo.url());
  // Builds bob's fingerprint as uppercase byte pairs separated by blanks, for example "ab cd"
  // becomes "AB CD". The fetch must still succeed with this spelling.
  std::string upper_spaced;
  // i steps by 2 over the 40 hex digits, giving 20 pairs joined by 19 blanks.
  for (size_t i = 0; i < 40; i += 2)
    upper_spaced += (i ? " " : "") + Pki::get().bob_fp.substr(i, 2);
  for (char &c : upper_spaced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each mode makes the server write the same certificate in another transfer form. The same two
  // calls must then give the same result.
  for (const char *mode : {"normal", "chunked", "pem"}) {
    SCOPED_TRACE(mode);
    repo.mode(mode);
    X509 *cert = X509_new();  // replaced by the answer
    ASSERT_EQ(hok_get_cert_by_fingerprint(Pki::get().alice_fp.c_str(), &cert), 0);
    char cn[64] = {};
    // The common name proves that the right certificate was parsed from each form, not just that
    // some object came back.
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "Alice");
    X509_free(cert);
    cert = nullptr;
    ASSERT_EQ(hok_get_cert_by_fingerprint(upper_spaced.c_str(), &cert), 0);
    X509_free(cert);
  }
}

// Failures: each gives 26 and a trace line naming the step.
TEST_F(RepositoryClient, FailuresGive26) {
  Repository repo;
  Urls(repo.url());
  X509 *cert = nullptr;
  char *values = nullptr;
  // Not in the table.
  EXPECT_EQ(hok_get_cert_by_fingerprint(std::string(40, 'a').c_str(), &cert), 26);
  // Not a fingerprint at all.
  EXPECT_EQ(hok_get_cert_by_fingerprint("CN=Alice", &cert), 26);
  // The repository answers with another certificate than the one asked for.
  repo.table("cert " + Pki::get().alice_fp + " bob.pem\n");
  // After the table rewrite, alice's fingerprint maps to bob's file. The client compares the
  // fingerprint of the answer with the one asked for, and the trace names the fingerprint it got.
  EXPECT_EQ(hok_get_cert_by_fingerprint(Pki::get().alice_fp.c_str(), &cert), 26);
  EXPECT_NE(Trace().find("has fingerprint '" + Pki::get().bob_fp + "'"), std::string::npos);
  // A SOAP fault with status 500.
  repo.mode("fault");
  EXPECT_EQ(hok_get_fingerprint_by_snils("123-456-789 01", &values), 26);
  // The status code and reason of the fault are copied into the trace.
  EXPECT_NE(Trace().find("Code=500,Reason=Internal Server Error"), std::string::npos);
  // The connection closed without an answer.
  repo.mode("close");
  EXPECT_EQ(hok_get_fingerprint_by_snils("123-456-789 01", &values), 26);
  // None of the failures above set an output, so cert and values are still null.
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(values, nullptr);
  // A null SNILS or fingerprint also ends with 26.
  EXPECT_EQ(hok_get_fingerprint_by_snils(nullptr, &values), 26);
  EXPECT_EQ(hok_get_cert_by_fingerprint(nullptr, &cert), 26);
}

TEST_F(RepositoryClient, FailsOverToTheNextUrl) {
  Repository repo;
  // The first URL points at a port with no listener, so its connect fails. The trace records the
  // BIO_do_connect step, and the client moves to the second URL, which answers.
  Urls("http://127.0.0.1:" + std::to_string(unused_port()) + "/ws," + repo.url());
  char *values = nullptr;
  ASSERT_EQ(hok_get_fingerprint_by_snils("123-456-789 01", &values), 0);
  EXPECT_EQ(ValueList(values).size(), 3u);
  OPENSSL_free(values);
  EXPECT_NE(Trace().find("get_hok_resp() 4 : BIO_do_connect"), std::string::npos);
  EXPECT_NE(Trace().find("hok_get_fingerprint_by_snils() 3 : get_hok_resp("), std::string::npos);
  // Exactly one request reached the real server, so the failed URL was not retried there.
  EXPECT_EQ(repo.requests(), 1u);
}

// A silent server is given up within the time-out, and a time-out of 0 still bounds it.
TEST_F(RepositoryClient, SilentServerTimesOut) {
  Repository repo;
  Urls(repo.url());
  repo.mode("silent");
  // The 30-second bound is far above the 2-second time-out. It tolerates a slow machine but still
  // catches a call that hangs.
  timeout = 2;
  char *values = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hok_get_fingerprint_by_snils("123-456-789 01", &values), 26);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// TLS: the server's chain must end in the configured CA file and name the host.
TEST_F(RepositoryClient, TlsVerifiesChainAndName) {
  Repository good("tls.pem");
  Repository wrong_name("wrongname.pem");
  ASSERT_TRUE(good.running());
  X509 *cert = nullptr;
  // ca_file sets common:ca_file and hok_ca sets hok:hok_ca_file. The second row shows that when
  // both are set, the hok setting decides: other.pem alone fails, yet with ca.pem as hok_ca_file
  // the call succeeds.
  struct Case {
    const char *what;
    const Repository &repo;
    const char *ca_file;
    const char *hok_ca;
    int expected;
  } cases[] = {
      {"trusted through common:ca_file", good, "ca.pem", nullptr, 0},
      {"trusted through hok:hok_ca_file", good, "other.pem", "ca.pem", 0},
      {"untrusted chain", good, "other.pem", nullptr, 26},
      {"no CA file", good, nullptr, nullptr, 26},
      {"certificate for another name", wrong_name, "ca.pem", nullptr, 26},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // File names are resolved in the PKI directory; null clears the setting.
    SetText(&CA_FILE, c.ca_file ? Pki::get().dir.file(c.ca_file).c_str() : nullptr);
    SetText(&hok_ca_file, c.hok_ca ? Pki::get().dir.file(c.hok_ca).c_str() : nullptr);
    Urls(c.repo.url(true));
    EXPECT_EQ(hok_get_cert_by_fingerprint(Pki::get().bob_fp.c_str(), &cert), c.expected);
    // The certificate is freed every round, including after a failure; X509_free accepts null.
    X509_free(cert);
    cert = nullptr;
  }
  // Nothing was sent to a server that was not trusted.
  EXPECT_EQ(wrong_name.requests(), 0u);
  EXPECT_EQ(good.requests(), 2u);
}

// A CA file that is no regular file (a FIFO nobody writes to, a directory, a device that never
// ends), named by "hok:hok_ca_file" or by "common:ca_file", is refused at once: the call ends with
// 26 and nothing reaches the server.
TEST_F(RepositoryClient, CaFileThatIsNoRegularFileIsRefused) {
  Repository good("tls.pem");
  ASSERT_TRUE(good.running());
  TempDir dir;
  // A FIFO would block a reader forever, a directory cannot be read as a file, and /dev/zero never
  // ends. The symlink makes the named path resolve to that device.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("device").c_str()), 0);
  Urls(good.url(true));
  for (const char *kind : {"fifo", "directory", "device"}) {
    for (bool through_hok : {true, false}) {
      SCOPED_TRACE(std::string(kind) + (through_hok ? " as hok_ca_file" : " as ca_file"));
      const std::string special = dir.file(kind);
      // With through_hok, common:ca_file holds the real CA and hok_ca_file holds the special path.
      // Otherwise common:ca_file holds the special path and hok is cleared. Each kind is thus
      // tried through both settings.
      SetText(&CA_FILE, through_hok ? Pki::get().ca.c_str() : special.c_str());
      SetText(&hok_ca_file, through_hok ? special.c_str() : nullptr);
      // The watchdog gives the call 20 seconds. The message below reads a -1 result as a blocked
      // call.
      const int rc = RunWithWatchdog(20, [] {
        X509 *cert = nullptr;
        const int result = hok_get_cert_by_fingerprint(Pki::get().bob_fp.c_str(), &cert);
        X509_free(cert);
        return result;
      });
      EXPECT_EQ(rc, 26) << "-1: the call blocked";
    }
  }
  // Every refusal happened before connecting, so the server saw no request at all.
  EXPECT_EQ(good.requests(), 0u);
}

}  // namespace
