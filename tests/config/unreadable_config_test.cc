// A configuration the host points at (DIR_LIBRARY set) that the provider cannot read refuses every
// certificate, as one that cannot be parsed does, with the reason in the trace; without
// DIR_LIBRARY the defaults apply and nothing is checked. Start-up runs once per process, so every
// case signs and verifies in signprobe processes of its own, with a signer the test PKI revoked.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/loopback_servers.h"
#include "tests/support/test_pki.h"

namespace {

using namespace vorn_test;
namespace fs = std::filesystem;

// Where the trace goes when the configuration names no other place.
const char kDefaultTrace[] = "/tmp/vorn-ssf-server.log";

// The id signprobe names a signer by: the SHA-1 fingerprint of its certificate, lower-case.
std::string sha1_id(const std::string &pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(pem.c_str(), "r"), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!cert || X509_digest(cert.get(), EVP_sha1(), md, &n) != 1) return {};
  std::string id;
  char hex[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    id += hex;
  }
  return id;
}

// A signer whose certificate its CA's CRL (served on 127.0.0.1) lists, the CA in an address
// book, and a signature the openssl command made with the signer's key.
struct World {
  TempDir tmp{"vorn-unreadable-config-"};
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<TestPki> pki;
  std::string ca_file, signer, key, id, pab, document, signature, failure;

  World() {
    const std::string docs = tmp.file("docs");
    pab = tmp.file("pab");
    fs::create_directories(docs);
    fs::create_directories(pab);
    fs::create_directories(tmp.file("pki"));
    http = std::make_unique<HttpServer>(docs, tmp.file("requests.log"));
    if (!http->running()) {
      failure = "the CRL web server did not start";
      return;
    }
    pki = std::make_unique<TestPki>(tmp.file("pki"), KeyType::kRsa,
                                    std::string(VORN_BINARY_DIR) + "/test-keys");
    const TestCa ca = pki->make_ca("ca", "Vorn Configuration CA");
    const IssuedCert revoked = pki->issue(ca, {"Vorn Revoked Signer", {http->url("ca.crl")}});
    fs::copy_file(pki->make_crl(ca, {.revoked = {revoked.serial}}, "ca.crl"), docs + "/ca.crl");
    ca_file = ca.cert;
    fs::copy_file(ca.cert, pab + "/ca.pem");
    signer = revoked.pem;
    key = pki->end_entity_key();
    id = sha1_id(signer);
    document = tmp.file("order.txt");
    write_text(document, "Payment order No. 17: 1000.00 RUB\n");
    signature = tmp.file("order.p7s");
    if (run_command("openssl smime -sign -binary -nodetach -outform DER -in '" + document +
                    "' -signer '" + signer + "' -inkey '" + key + "' -out '" + signature + "'") !=
        0)
      failure = "openssl smime failed";
    if (!pki->ok()) failure = "test PKI: " + pki->log();
  }

  // One signprobe run with DIR_LIBRARY set to `dir_library` (unset when empty); its exit status,
  // with standard output and error in *output.
  int probe(const std::string &dir_library, const std::string &args, std::string *output) const {
    static int runs = 0;
    const std::string log = tmp.file("probe-" + std::to_string(++runs) + ".out");
    const std::string env =
        dir_library.empty() ? "env -u DIR_LIBRARY " : "env DIR_LIBRARY='" + dir_library + "' ";
    const int status = run_command(
        env + VORN_BINARY_DIR + "/signprobe -library " + VORN_BINARY_DIR + "/libvornssf.so " + args,
        log);
    *output = read_file(log);
    return status;
  }
  int sign(const std::string &dir_library, std::string *output) const {
    return probe(dir_library,
                 "-sign -id " + id + " -profile 'certfile=" + signer + ",keyfile=" + key +
                     "' -password '' -in_file '" + document + "' -out_file '" +
                     tmp.file("signed.p7s") + "'",
                 output);
  }
  int verify(const std::string &dir_library, std::string *output) const {
    return probe(dir_library,
                 "-verify -pab '" + pab + "' -password none -inc_certs -in_file '" + signature +
                     "' -out_file '" + tmp.file("content.out") + "'",
                 output);
  }
};

// The part of a trace file written since it had `offset` bytes (all of it when it was replaced).
std::string written_since(const std::string &path, uintmax_t offset) {
  const std::string text = read_file(path);
  return offset <= text.size() ? text.substr(offset) : text;
}

uintmax_t size_of(const std::string &path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// What start-up and the two certificate decisions write when the configuration `file` is refused
// for `reason` ("cannot be read", "cannot be parsed (line N)").
std::vector<std::string> refusal_lines(const std::string &file, const std::string &reason) {
  const std::string named = "configuration file '" + file + "' " + reason;
  return {"init_lib() : " + named + ": every certificate will be refused",
          "verify_certificate() 0 : " + named + ": certificate refused",
          "GetCertificateTrustedStatus() 0 : " + named + ": certificate refused"};
}

TEST(ConfigurationRefusal, EveryCertificateIsRefused) {
  World w;
  if (!w.failure.empty()) GTEST_SKIP() << w.failure;
  struct Case {
    std::string name;
    std::string dir_library;  // what the host points at
    std::string reason;       // the line saying why the file cannot be used
    std::string refusal;      // "cannot be read" or "cannot be parsed (line N)"
  };
  const std::string cfg = "/vorn-ssf-server.cfg";
  auto dir = [&](const std::string &name) {
    fs::create_directories(w.tmp.file(name));
    return w.tmp.file(name);
  };
  std::vector<Case> cases;
  const std::string missing = dir("missing");
  cases.push_back({"missing", missing,
                   "stat( '" + missing + cfg + "' ) failed, errno = 2 (No such file or directory)",
                   "cannot be read"});
  // A typo in the directory's name: the right one exists, with a file that would be read.
  const std::string right = dir("configuration");
  write_text(right + cfg, "[common]\nlog_dir = " + right + "\n");
  const std::string typo = w.tmp.file("configuraton");
  cases.push_back({"typo", typo,
                   "stat( '" + typo + cfg + "' ) failed, errno = 2 (No such file or directory)",
                   "cannot be read"});
  const std::string dangling = dir("dangling");
  fs::create_symlink(dangling + "/moved.cfg", dangling + cfg);
  cases.push_back({"dangling symlink", dangling,
                   "stat( '" + dangling + cfg + "' ) failed, errno = 2 (No such file or directory)",
                   "cannot be read"});
  const std::string plain = w.tmp.file("plain-file");
  write_text(plain, "not a directory\n");
  cases.push_back({"not a directory", plain,
                   "stat( '" + plain + cfg + "' ) failed, errno = 20 (Not a directory)",
                   "cannot be read"});
  const std::string directory = dir("directory");
  fs::create_directories(directory + cfg);
  cases.push_back({"directory", directory, "'" + directory + cfg + "' is not a regular file",
                   "cannot be read"});
  const std::string fifo = dir("fifo");
  ASSERT_EQ(mkfifo((fifo + cfg).c_str(), 0600), 0);
  cases.push_back({"fifo", fifo, "'" + fifo + cfg + "' is not a regular file", "cannot be read"});
  // Root reads a file of mode 000, so the case only holds for other users.
  if (geteuid() != 0) {
    const std::string locked = dir("locked");
    write_text(locked + cfg, "[common]\nlog_dir = " + locked + "\n");
    chmod((locked + cfg).c_str(), 0);
    cases.push_back({"mode 000", locked,
                     "open( '" + locked + cfg + "' ) failed, errno = 13 (Permission denied)",
                     "cannot be read"});
  }
  // A '$' of an undefined variable on line 3 stops the parser; the trace directory of line 2
  // cannot be read either.
  const std::string broken = dir("broken");
  write_text(broken + cfg, "[common]\nlog_dir = " + broken + "\ndefault_password = pa$word\n");
  cases.push_back({"unparsable", broken, "", "cannot be parsed (line 3)"});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uintmax_t offset = size_of(kDefaultTrace);
    std::string out;
    EXPECT_EQ(w.sign(c.dir_library, &out), 5) << out;
    EXPECT_NE(out.find("Result: Certificate not found (26)"), std::string::npos) << out;
    EXPECT_EQ(w.verify(c.dir_library, &out), 5) << out;
    EXPECT_NE(out.find("Result: Unknown signer (22)"), std::string::npos) << out;
    const std::string trace = written_since(kDefaultTrace, offset);
    std::vector<std::string> lines = refusal_lines(c.dir_library + cfg, c.refusal);
    if (!c.reason.empty()) lines.push_back(c.reason);
    for (const std::string &line : lines) EXPECT_NE(trace.find(line), std::string::npos) << line;
  }
}

// The two sides of the refusal: no DIR_LIBRARY runs with the defaults, which check nothing, and a
// configuration that is read checks as it says.
TEST(ConfigurationRefusal, DefaultsWithoutDirLibraryChecksWhenRead) {
  World w;
  if (!w.failure.empty()) GTEST_SKIP() << w.failure;
  std::string out;
  const uintmax_t offset = size_of(kDefaultTrace);
  EXPECT_EQ(w.sign("", &out), 0) << out;
  EXPECT_NE(out.find("Result: Signature is valid (0)"), std::string::npos) << out;
  EXPECT_EQ(w.verify("", &out), 0) << out;
  EXPECT_NE(out.find("Result: Signature is valid (0)"), std::string::npos) << out;
  EXPECT_NE(
      written_since(kDefaultTrace, offset).find("'DIR_LIBRARY' environment variable not found"),
      std::string::npos);

  const std::string conf = w.tmp.file("conf");
  fs::create_directories(conf);
  write_text(conf + "/vorn-ssf-server.cfg",
             "[common]\nlog_dir = " + conf +
                 "\ncert_check_options = check_chain check_crl\nca_file = " + w.ca_file +
                 "\ncrl_protocols = http\ntimeout = 5\n");
  EXPECT_EQ(w.sign(conf, &out), 5) << out;
  EXPECT_NE(out.find("Result: Certificate not found (26)"), std::string::npos) << out;
  EXPECT_EQ(w.verify(conf, &out), 5) << out;
  EXPECT_NE(out.find("Result: Unknown signer (22)"), std::string::npos) << out;
  const std::string trace = read_file(conf + "/vorn-ssf-server.log");
  EXPECT_NE(trace.find("verify_certificate() 9 : certificate has been revoked"), std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("configuration file"), std::string::npos) << trace;
}

}  // namespace
