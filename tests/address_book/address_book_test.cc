// The private address book: a directory of DER, PEM and bare Base64 certificate files made by the
// openssl command, with foreign, empty, damaged and unreadable entries beside them; and the store
// loaded from one PEM file. Checks the certificates returned and the trace entries written.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ssf/address_book/address_book.h"
#include "ssf/config/trace.h"
#include "tests/support/der_fixtures.h"

namespace {

using namespace fixtures;

// The trace file of this test process, chosen once; world-writable so that a child running as
// another user can append.
class TraceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new TempDir;
    std::string path = dir_->file("trace.log");
    ASSERT_EQ(set_log(path.c_str(), "sign-test", 0), 0);
    chmod(dir_->path().c_str(), 0777);
    chmod(path.c_str(), 0666);
  }
  void TearDown() override { delete dir_; }

 private:
  TempDir *dir_ = nullptr;
};
const auto *const kTrace = ::testing::AddGlobalTestEnvironment(new TraceEnvironment);

// What the trace file gained since construction.
class TraceWatch {
 public:
  TraceWatch() : start_(read_file(get_log_file()).size()) {}
  std::string Text() const { return read_file(get_log_file()).substr(start_); }
  bool Has(const std::string &line) const { return Text().find(line) != std::string::npos; }

 private:
  size_t start_;
};

std::string Base64Body(const std::string &pem) {
  size_t begin = pem.find('\n') + 1;
  size_t end = pem.find("-----END");
  return pem.substr(begin, end - begin);
}

// The PEM of a certificate with its Base64 in lines of `width` characters, each line ended by
// `eol`.
std::string PemLayout(const std::string &pem, size_t width, const std::string &eol,
                      const std::string &label = "CERTIFICATE") {
  std::string b64;
  for (char ch : Base64Body(pem))
    if (ch != '\n') b64 += ch;
  std::string out = "-----BEGIN " + label + "-----" + eol;
  for (size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + eol;
  return out + "-----END " + label + "-----" + eol;
}

std::vector<std::string> Subjects(STACK_OF(X509) *certs) {
  std::vector<std::string> out;
  for (int i = 0; i < sk_X509_num(certs); ++i) out.push_back(Subject(sk_X509_value(certs, i)));
  std::sort(out.begin(), out.end());
  return out;
}

// Five certificates made once: A to E.
class AddressBookTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir;
    for (char c = 'A'; c <= 'E'; ++c)
      ASSERT_TRUE(MakeCert(*certs_, std::string(1, c), std::string("/CN=Vorn PAB ") + c));
  }
  static void TearDownTestSuite() { delete certs_; }
  static std::string Pem(char c) { return read_file(certs_->file(std::string(1, c) + ".crt")); }
  static Bytes DerOf(char c) {
    return CertDer(LoadCert(certs_->file(std::string(1, c) + ".crt")).get());
  }
  static std::string Name(char c) { return std::string("/CN=Vorn PAB ") + c; }
  static TempDir *certs_;
};
TempDir *AddressBookTest::certs_ = nullptr;

void FreeCerts(STACK_OF(X509) *certs) { sk_X509_pop_free(certs, X509_free); }

TEST_F(AddressBookTest, EveryFormIsReadAndEveryOtherEntryLeftOutWithItsTraceEntry) {
  TempDir book;
  const std::string pem_b = Pem('B'), pem_c = Pem('C');
  std::string b64_d = Base64Body(Pem('D'));
  std::string b64_e = Base64Body(Pem('E'));
  while (!b64_e.empty() && b64_e.back() == '\n') b64_e.pop_back();  // no final line feed
  Bytes der_a = DerOf('A');
  Bytes bad_der = der_a;
  bad_der.resize(bad_der.size() / 2);

  struct Entry {
    const char *file;
    std::string content;
    const char *subject;  // the certificate it contributes, or null
    std::string trace;    // a trace entry it leaves, with %s for its path
  };
  const std::vector<Entry> entries = {
      {"a.der", std::string(der_a.begin(), der_a.end()), "A", ""},
      {"two.pem", pem_b + pem_c, "B", ""},  // only the first certificate counts
      {"d.txt", b64_d, "D", ""},
      {"e", b64_e, "E", ""},
      {"empty.crt", "", nullptr, "load_cert_from_file() 2 : failed to read first byte from '%s'"},
      {"notes.txt", "xyz\n", nullptr,
       "load_cert_from_file() 3 : unknown file format '%s', first byte = 0x78"},
      {"space.pem", " " + pem_b, nullptr,
       "load_cert_from_file() 3 : unknown file format '%s', first byte = 0x20"},
      {"cut.der", std::string(bad_der.begin(), bad_der.end()), nullptr,
       "load_cert_from_file() 4 : failed to load certificate from file '%s'"},
      {"junk.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", nullptr,
       "load_cert_from_file() 4 : failed to load certificate from file '%s'"},
      {"junk.b64", "MIIBzzzz\n", nullptr,
       "load_cert_from_file() 4 : failed to load certificate from file '%s'"},
      // PEM in other layouts the toolkit reads: carriage returns, other line widths, the old
      // label, text after the footer.
      {"crlf.pem", PemLayout(pem_b, 64, "\r\n"), "B", ""},
      {"wide.pem", PemLayout(pem_c, 76, "\n"), "C", ""},
      {"old.pem", PemLayout(pem_c, 64, "\n", "X509 CERTIFICATE"), "C", ""},
      {"tail.pem", pem_b + "trailing text\n", "B", ""},
      {"nofeed.pem", pem_b.substr(0, pem_b.size() - 1), "B", ""},
      // A short line followed by more Base64 and a footer of another kind.
      {"short.pem", PemLayout(pem_c, 64, "\n").insert(28, "MIIB\n"), nullptr,
       "load_cert_from_file() 4 : failed to load certificate from file '%s'"},
      {"badend.pem",
       PemLayout(pem_c, 64, "\n").substr(0, PemLayout(pem_c, 64, "\n").size() - 17) +
           "X509 CRL-----\n",
       nullptr, "load_cert_from_file() 4 : failed to load certificate from file '%s'"},
  };
  for (const Entry &e : entries) write_file(book.file(e.file), e.content);
  // A subdirectory with a certificate inside is not entered; a link to a certificate counts; a
  // dangling link fails its stat.
  fs::create_directory(book.fs_path() / "sub");
  write_file(book.file("sub/c.pem"), pem_c);
  fs::create_symlink(book.file("a.der"), book.fs_path() / "link-to-a");
  fs::create_symlink(book.file("missing"), book.fs_path() / "dangling");

  TraceWatch trace;
  STACK_OF(X509) *certs = load_certs_from_pab(book.path().c_str());
  ASSERT_NE(certs, nullptr);
  std::vector<std::string> expected = {Name('A'), Name('A'), Name('B'), Name('B'), Name('B'),
                                       Name('B'), Name('C'), Name('C'), Name('D'), Name('E')};
  EXPECT_EQ(Subjects(certs), expected);
  FreeCerts(certs);

  for (const Entry &e : entries) {
    SCOPED_TRACE(e.file);
    EXPECT_TRUE(trace.Has(std::string("load_certs_from_pab_veyssl() : '") + e.file + "'"));
    if (e.trace.empty()) continue;
    std::string line = e.trace;
    line.replace(line.find("%s"), 2, book.file(e.file));
    EXPECT_TRUE(trace.Has(line)) << line;
  }
  EXPECT_TRUE(
      trace.Has("load_certs_from_pab_veyssl() :  stat( '" + book.file("dangling") + "' ) failed"));
  EXPECT_FALSE(trace.Has("'sub'"));
  EXPECT_TRUE(trace.Has("------BEGIN VEYSSL ERRORS-----"));
  EXPECT_EQ(ERR_peek_error(), 0u);  // the queue went into the trace
}

// The book is read on every call: a file rewritten in place between two calls gives its new
// certificate, and the same bytes in two places give equal certificates.
TEST_F(AddressBookTest, RewrittenFileGivesItsNewCertificate) {
  TempDir book;
  Bytes der_a = DerOf('A');
  for (int round = 0; round < 2; ++round) {
    write_file(book.file("x.pem"), Pem('A'));
    write_file(book.file("y.der"), std::string(der_a.begin(), der_a.end()));
    STACK_OF(X509) *certs = load_certs_from_pab(book.path().c_str());
    ASSERT_NE(certs, nullptr);
    EXPECT_EQ(Subjects(certs), std::vector<std::string>({Name('A'), Name('A')}));
    FreeCerts(certs);
    for (char c : {'B', 'C'}) {
      write_file(book.file("x.pem"), Pem(c));
      Bytes der = DerOf(c);
      write_file(book.file("y.der"), std::string(der.begin(), der.end()));
      certs = load_certs_from_pab(book.path().c_str());
      ASSERT_NE(certs, nullptr);
      EXPECT_EQ(Subjects(certs), std::vector<std::string>({Name(c), Name(c)}));
      for (int i = 0; i < sk_X509_num(certs); ++i) EXPECT_EQ(CertDer(sk_X509_value(certs, i)), der);
      FreeCerts(certs);
    }
  }
}

TEST_F(AddressBookTest, EmptyDirectoryGivesAnEmptyList) {
  TempDir book;
  fs::create_directory(book.fs_path() / "only-a-folder");
  STACK_OF(X509) *certs = load_certs_from_pab(book.path().c_str());
  ASSERT_NE(certs, nullptr);
  EXPECT_EQ(sk_X509_num(certs), 0);
  FreeCerts(certs);
}

TEST_F(AddressBookTest, MissingDirectoryGivesNullAndTheSystemErrorNumber) {
  TempDir parent;
  std::string missing = parent.file("no-such-book");
  TraceWatch trace;
  EXPECT_EQ(load_certs_from_pab(missing.c_str()), nullptr);
  EXPECT_TRUE(
      trace.Has("load_certs_from_pab_veyssl() : opendir( '" + missing + "' ) failed, errno = 2"));
  EXPECT_TRUE(trace.Has("ERROR"));
  EXPECT_EQ(load_certs_from_pab(nullptr), nullptr);
  // A regular file is not a directory either.
  write_file(parent.file("plain"), Pem('A'));
  EXPECT_EQ(load_certs_from_pab(parent.file("plain").c_str()), nullptr);
  EXPECT_TRUE(trace.Has("opendir( '" + parent.file("plain") + "' ) failed, errno = 20"));
}

TEST_F(AddressBookTest, OverlongPathsAreSkipped) {
  TempDir book;
  write_file(book.file("a.pem"), Pem('A'));
  // A directory path that, with the entry names, passes 4096 characters: built from "./" pieces
  // so that it still names the same directory.
  std::string dir = book.path();
  while (dir.size() + 2 <= 4094) dir += "/.";
  TraceWatch trace;
  STACK_OF(X509) *certs = load_certs_from_pab(dir.c_str());
  ASSERT_NE(certs, nullptr);
  EXPECT_EQ(sk_X509_num(certs), 0);
  FreeCerts(certs);
  EXPECT_TRUE(trace.Has("'a.pem' is longer than 4096 characters, skipped"));
}

// Runs fn in a child process under the unprivileged user "nobody" (when this process is root),
// so that file permissions apply; the child's exit code is fn's result.
int RunUnprivileged(int (*fn)(const std::string &), const std::string &arg) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(fn(arg));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AddressBookTest, UnreadableFileIsLeftOutAndUnreadableDirectoryRefused) {
  TempDir book;
  chmod(book.path().c_str(), 0755);
  write_file(book.file("a.pem"), Pem('A'));
  write_file(book.file("secret.pem"), Pem('B'));
  chmod(book.file("a.pem").c_str(), 0644);
  chmod(book.file("secret.pem").c_str(), 0000);

  TraceWatch trace;
  int count = RunUnprivileged(
      [](const std::string &dir) {
        STACK_OF(X509) *certs = load_certs_from_pab(dir.c_str());
        int n = certs == nullptr ? 99 : sk_X509_num(certs);
        sk_X509_pop_free(certs, X509_free);
        return n;
      },
      book.path());
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(
      trace.Has("load_cert_from_file() 1 : failed to open file '" + book.file("secret.pem") + "'"));

  chmod(book.path().c_str(), 0000);
  int result = RunUnprivileged(
      [](const std::string &dir) { return load_certs_from_pab(dir.c_str()) == nullptr ? 0 : 1; },
      book.path());
  chmod(book.path().c_str(), 0755);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(trace.Has("opendir( '" + book.path() + "' ) failed, errno = 13"));
}

int CountObjects(X509_STORE *store, X509_LOOKUP_TYPE type) {
  STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
  int n = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == type) ++n;
  return n;
}

TEST_F(AddressBookTest, StoreFromOnePemFileHoldsEveryCertificateAndCrl) {
  TempDir dir;
  // A CRL issued by A, made by the openssl command.
  std::string crl = dir.file("a.crl");
  std::string conf = dir.file("ca.cnf");
  write_file(dir.file("index.txt"), "");
  write_file(conf, "[ca]\ndefault_ca=d\n[d]\ndatabase=" + dir.file("index.txt") +
                       "\ndefault_md=sha256\ndefault_crl_days=1\n");
  ASSERT_EQ(run("openssl ca -gencrl -config '" + conf + "' -cert '" + certs_->file("A.crt") +
                "' -keyfile '" + certs_->file("A.key") + "' -out '" + crl + "' >/dev/null 2>&1"),
            0);
  std::string file = dir.file("user1.pem");
  write_file(file, Pem('A') + Pem('B') + read_file(crl));

  X509_STORE *store = nullptr;
  ASSERT_EQ(LoadCertificatesFromPAB(&store, file.c_str(), static_cast<int>(file.size())), 1);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(CountObjects(store, X509_LU_X509), 2);
  EXPECT_EQ(CountObjects(store, X509_LU_CRL), 1);
  X509_STORE_free(store);

  // The length decides how much of the name counts.
  std::string longer = file + "-ignored";
  store = nullptr;
  EXPECT_EQ(LoadCertificatesFromPAB(&store, longer.c_str(), static_cast<int>(file.size())), 1);
  X509_STORE_free(store);
}

TEST_F(AddressBookTest, StoreFailuresReturnMinusOneAndLeaveTheStoreToTheCaller) {
  TempDir dir;
  std::string missing = dir.file("missing.pem");
  TraceWatch trace;
  X509_STORE *store = nullptr;
  EXPECT_EQ(LoadCertificatesFromPAB(&store, missing.c_str(), static_cast<int>(missing.size())), -1);
  EXPECT_NE(store, nullptr);  // created before the load failed; the caller frees it
  X509_STORE_free(store);
  EXPECT_TRUE(trace.Has("LoadCertificatesFromPAB() 4 : X509_LOOKUP_load_file() failed"));
  EXPECT_TRUE(trace.Has("------BEGIN VEYSSL ERRORS-----"));

  std::string garbage = dir.file("garbage.pem");
  write_file(garbage, "not a certificate\n");
  store = nullptr;
  EXPECT_EQ(LoadCertificatesFromPAB(&store, garbage.c_str(), static_cast<int>(garbage.size())), -1);
  X509_STORE_free(store);

  // Names that are absent or longer than 4096 characters are refused before anything is made.
  std::string overlong(5000, 'x');
  store = reinterpret_cast<X509_STORE *>(&trace);
  EXPECT_EQ(LoadCertificatesFromPAB(&store, overlong.c_str(), static_cast<int>(overlong.size())),
            -1);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(LoadCertificatesFromPAB(&store, nullptr, 10), -1);
  EXPECT_EQ(LoadCertificatesFromPAB(&store, "x", 0), -1);
  EXPECT_EQ(LoadCertificatesFromPAB(nullptr, "x", 1), -1);
  EXPECT_TRUE(trace.Has("LoadCertificatesFromPAB() 1 : invalid file name, length = 5000"));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
