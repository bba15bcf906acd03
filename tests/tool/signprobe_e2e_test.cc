// signprobe end to end against the real provider: version, properties, encoding, decoding and
// digesting, with the results read back by the openssl command as an independent reader and the
// GOST digests computed again by nettle.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/nettle_digest.h"

namespace {

const std::string kProvider = std::string(VORN_BINARY_DIR) + "/libvornssf.so";

// Output of a shell command run by /bin/sh; the test's own paths contain no shell specials.
std::string shell(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

// A GOST digest computed by nettle, an independent peer, as the byte string the hash writes:
// the order in which GOST digests travel in PKCS#7 and CMS structures.
std::string nettle_digest(const std::string &hash, const std::string &data) {
  using vorn_test::NettleGost;
  const NettleGost which = hash == "GOST-R-34.11-94"       ? NettleGost::kHash94
                           : hash == "GOST-R-34.11-12-256" ? NettleGost::kStreebog256
                                                           : NettleGost::kStreebog512;
  return vorn_test::hex_upper(vorn_test::nettle_digest(which, data));
}

// Hex printed most significant byte first, turned into the byte string the hash writes.
std::string reversed_hex(const std::string &hex) {
  std::string out;
  for (size_t i = hex.size(); i >= 2; i -= 2) out += hex.substr(i - 2, 2);
  return out;
}

std::string upper(std::string s) {
  for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class SignprobeProvider : public testing::Test {
 protected:
  void SetUp() override {
    // The provider's configuration lives in the scratch folder and sends its trace file there.
    write_file(d() + "/vorn-ssf-server.cfg", "[common]\nlog_dir = " + d() + "\n");
  }

  const std::string &d() const { return dir_.path(); }

  ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-library", kProvider});
    return run_program(SIGNPROBE, args, {{"DIR_LIBRARY", d()}}, d());
  }

  ScratchDir dir_;
};

TEST_F(SignprobeProvider, Version) {
  const ProgramResult r = run({"-version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Vorn-SSF Server Linux Version 1.15.0.685; Used Russian cryptography standards: GOST R "
            "34.11-2012, GOST R 34.10-2012, GOST R 34.11-94, GOST R 34.10-2001, GOST 28147-89\n"
            "Revision number: 685 Repository URL: ssf/trunk\n"
            "SUCCESS\n");
}

TEST_F(SignprobeProvider, Properties) {
  const struct {
    const char *name;
    const char *answer;
  } cases[] = {
      {"PROPERTIES", "FORMATS;HASHALGS;ENCRALGS;SSF_POPUPS"},
      {"SSF_POPUPS", "1"},
      {"FORMATS", "PKCS7;PKCS7_CADES;CADES_BES;CADES_XLT1;PKCS7_ANY;BASE64"},
      {"HASHALGS", "GOST-R-34.11-94;GOST-R-34.11-12-256;GOST-R-34.11-12-512;MD5;SHA1"},
      {"ENCRALGS", "GOST-28147-89"},
  };
  for (const auto &c : cases) {
    const ProgramResult r = run({"-property", c.name, "-prop_param", "ignored"});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, std::string(c.answer) + "\nSUCCESS\n") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  const ProgramResult r = run({"-property", "properties"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "SsfQueryProperties() returned 3 (Input data length zero)\nFAILED\n");
}

// The provider does not know the property "SET": the option is refused and the operation runs.
TEST_F(SignprobeProvider, ContainerCertOptionRefusedOperationRuns) {
  const ProgramResult r = run({"-use_container_cert", "-property", "SSF_POPUPS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\nSUCCESS\n");
  EXPECT_EQ(r.err, "Setting USE_CONTAINER_CERT option... Failed ( rc = 3 )\n");
}

// PKCS#7 data written by -encode is read back by openssl cms; -decode returns the bytes.
TEST_F(SignprobeProvider, EncodeDecodePkcs7Data) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += static_cast<char>(i * 7);
  write_file(d() + "/in", content);
  ProgramResult r = run({"-encode", "-in_file", d() + "/in", "-out_file", d() + "/p7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "SUCCESS\n");
  EXPECT_NE(shell("openssl asn1parse -inform DER -in " + d() + "/p7").find(":pkcs7-data"),
            std::string::npos);
  shell("openssl cms -data_out -inform DER -in " + d() + "/p7 -out " + d() + "/cms_out");
  EXPECT_EQ(read_file(d() + "/cms_out"), content);

  r = run({"-decode", "-in_file", d() + "/p7", "-out_file", d() + "/back"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "SUCCESS\n");
  EXPECT_EQ(read_file(d() + "/back"), content);
}

TEST_F(SignprobeProvider, EncodeDecodeBase64) {
  const std::string content(200, 'z');
  write_file(d() + "/in", content);
  ProgramResult r =
      run({"-encode", "-format", "BASE64", "-in_file", d() + "/in", "-out_file", d() + "/b64"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shell("openssl base64 -d -in " + d() + "/b64"), content);
  r = run({"-decode", "-format", "BASE64", "-in_file", d() + "/b64", "-out_file", d() + "/back"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d() + "/back"), content);
}

// Failures of the provider come back as its code, the driver's message and FAILED.
TEST_F(SignprobeProvider, ProviderCodesBecomeExitStatus) {
  write_file(d() + "/empty", "");
  write_file(d() + "/junk", "not a PKCS#7 message");
  const struct {
    std::vector<std::string> args;
    int status;
    const char *err;
  } cases[] = {
      {{"-encode", "-in_file", d() + "/empty", "-out_file", d() + "/out"},
       3,
       "SsfEncode() failed\nFAILED\n"},
      {{"-decode", "-in_file", d() + "/junk", "-out_file", d() + "/out"},
       12,
       "SsfDecode() failed\nFAILED\n"},
      {{"-encode", "-format", "PKCS8", "-in_file", d() + "/junk", "-out_file", d() + "/out"},
       2,
       "SsfEncode() failed\nFAILED\n"},
      {{"-digest", "-hash_alg", "SHA256", "-in_file", d() + "/junk", "-out_file", d() + "/out"},
       10,
       "SsfDigest() failed\nFAILED\n"},
  };
  for (const auto &c : cases) {
    const ProgramResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_FALSE(file_exists(d() + "/out")) << c.args[0];
  }
}

// digestedData: openssl asn1parse reads the structure, the algorithm, the content (absent when
// detached) and the digest, which openssl dgst computes independently.
TEST_F(SignprobeProvider, DigestedDataReadByOpenssl) {
  const std::string content = "digest me please";
  write_file(d() + "/in", content);
  const struct {
    const char *hash;
    const char *object;
    const char *dgst;
    bool detached;
  } cases[] = {
      {"MD5", ":md5", "md5", false},
      {"SHA1", ":sha1", "sha1", false},
      {"SHA1", ":sha1", "sha1", true},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-digest",   "-hash_alg", c.hash,     "-in_file",
                                     d() + "/in", "-out_file", d() + "/dd"};
    if (c.detached) args.push_back("-detached");
    const ProgramResult r = run(args);
    ASSERT_EQ(r.status, 0) << c.hash << r.err;
    EXPECT_EQ(r.out, "SUCCESS\n");
    const std::string parsed = shell("openssl asn1parse -inform DER -in " + d() + "/dd");
    const std::string line = shell("openssl dgst -" + std::string(c.dgst) + " -r " + d() + "/in");
    const std::string digest = upper(line.substr(0, line.find(' ')));
    EXPECT_NE(parsed.find("OBJECT            :pkcs7-digestData"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(std::string("OBJECT            ") + c.object + "\n"), std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("OBJECT            :pkcs7-data"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("OCTET STRING      [HEX DUMP]:" + digest + "\n"), std::string::npos)
        << parsed << "\nexpected digest " << digest;
    EXPECT_EQ(parsed.find("OCTET STRING      :" + content) != std::string::npos, !c.detached)
        << parsed;
  }
}

// digestedData with the GOST digests of the "gost" engine. asn1parse shows the digest algorithm
// (1.2.643.2.2.9, 1.2.643.7.1.1.2.2, 1.2.643.7.1.1.2.3: by name, and as DER in the file), the
// content present or absent, and the digest, which nettle computes independently (GOST R 34.11-94
// with the CryptoPro parameter set, the engine's default). The content is the first example
// message of GOST R 34.11-2012 (RFC 6986, M1), so the 2012 digests are also pinned to the
// published values: the RFC prints them most significant byte first, while PKCS#7 carries the
// byte string the hash writes (nettle's order, and that of the other GOST CMS implementations),
// which is that text reversed.
TEST_F(SignprobeProvider, GostDigestedDataReadByOpenssl) {
  const std::string content = "012345678901234567890123456789012345678901234567890123456789012";
  write_file(d() + "/in", content);
  // M1's digests as RFC 6986 prints them.
  const std::string rfc256 = "00557BE5E584FD52A449B16B0251D05D27F94AB76CBAA6DA890B59D8EF1E159D";
  const std::string rfc512 =
      "486F64C1917879417FEF082B3381A4E211C324F074654C38823A7B76F830AD00FA1FBAE42B1285C0352F227524"
      "BC9AB16254288DD6863DCCD5B9F54A1AD0541B";
  const struct {
    const char *hash;
    const char *oid_der;    // the algorithm identifier as DER
    const char *name;       // the name stock openssl prints for it
    std::string published;  // the published digest as the hash writes it, or empty
  } cases[] = {
      {"GOST-R-34.11-94", "06062A8503020209", "GOST R 34.11-94", ""},
      {"GOST-R-34.11-12-256", "06082A85030701010202", "GOST R 34.11-2012 with 256 bit hash",
       reversed_hex(rfc256)},
      {"GOST-R-34.11-12-512", "06082A85030701010203", "GOST R 34.11-2012 with 512 bit hash",
       reversed_hex(rfc512)},
  };
  for (const auto &c : cases) {
    const std::string digest = nettle_digest(c.hash, content);
    if (!c.published.empty()) {
      EXPECT_EQ(digest, c.published) << c.hash << ": nettle's order";
    }
    for (const bool detached : {false, true}) {
      SCOPED_TRACE(std::string(c.hash) + (detached ? ", detached" : ", attached"));
      std::vector<std::string> args = {"-digest",   "-hash_alg", c.hash,     "-in_file",
                                       d() + "/in", "-out_file", d() + "/dd"};
      if (detached) args.push_back("-detached");
      const ProgramResult r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "SUCCESS\n");
      EXPECT_EQ(r.err, "");
      const std::string parsed = shell("openssl asn1parse -inform DER -in " + d() + "/dd");
      EXPECT_NE(parsed.find("OBJECT            :pkcs7-digestData"), std::string::npos) << parsed;
      EXPECT_NE(parsed.find(std::string("OBJECT            :") + c.name + "\n"), std::string::npos)
          << parsed;
      EXPECT_NE(parsed.find("OBJECT            :pkcs7-data"), std::string::npos) << parsed;
      EXPECT_NE(parsed.find("OCTET STRING      [HEX DUMP]:" + digest + "\n"), std::string::npos)
          << parsed << "\nexpected digest " << digest;
      EXPECT_EQ(parsed.find("OCTET STRING      :" + content) != std::string::npos, !detached)
          << parsed;
      const std::string der = read_file(d() + "/dd");
      EXPECT_NE(vorn_test::hex_upper(der).find(c.oid_der), std::string::npos);
    }
  }
}

// A certificate whose PEM block carries an encryption header ("Proc-Type: 4,ENCRYPTED"), met as
// an address-book entry, as a signer's certificate file and in a repository's answer: the
// provider refuses it without ever asking for a pass phrase on the host's terminal, where the
// host would wait for an answer nobody gives.
TEST_F(SignprobeProvider, EncryptedPemHeadersNeverPromptOnTheTerminal) {
  const std::string plain = d() + "/plain.pem", headed = d() + "/headed.pem";
  ASSERT_EQ(shell("cd " + d() +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj /CN=Headed"
                  " -days 30 -out plain.pem 2>/dev/null"
                  " && awk 'NR==1{print; print \"Proc-Type: 4,ENCRYPTED\";"
                  " print \"DEK-Info: DES-EDE3-CBC,0123456789ABCDEF\"; print \"\"; next}1'"
                  " plain.pem > headed.pem"
                  " && printf 'order' > doc"
                  " && openssl cms -sign -in doc -signer plain.pem -inkey key.pem -outform DER"
                  " -nodetach -out doc.p7s && mkdir pab book && cp headed.pem book/"
                  " && echo ok"),
            "ok\n");
  const std::string id =
      shell("openssl x509 -in " + plain +
            " -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr A-F a-f | tr -d '\\n'");
  vorn_test::TempDir repo_dir("vorn-repo-headed-");
  repo_dir.Write("table", "cert " + id + " headed.pem\n");
  repo_dir.Write("headed.pem", read_file(headed));
  repo_dir.Write("mode", "pem");
  vorn_test::HttpServer repository(repo_dir.path(), repo_dir.file("requests.log"),
                                   "repository_server.py");
  ASSERT_TRUE(repository.running());
  write_file(d() + "/vorn-ssf-server.cfg", "[common]\nlog_dir = " + d() + "\ntimeout = 10\n" +
                                               "[hok]\nhok_urls = " + repository.url("ws/certs") +
                                               "\nhok_login = vorn\nhok_password = s3cret\n");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"address book",
       {"-verify", "-pab", d() + "/book", "-password", "x", "-in_file", d() + "/doc.p7s",
        "-out_file", d() + "/out"},
       5},
      {"signer's certificate file",
       {"-sign", "-id", id, "-profile", "certfile=" + headed + ",keyfile=" + d() + "/key.pem",
        "-password", "x", "-in_file", d() + "/doc", "-out_file", d() + "/out"},
       5},
      {"repository answer",
       {"-encrypt", "-id", id, "-pab", d() + "/pab", "-password", "x", "-in_file", d() + "/doc",
        "-out_file", d() + "/out"},
       9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-library", kProvider};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = run_on_terminal(SIGNPROBE, args, {{"DIR_LIBRARY", d()}}, 20);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.find("pass phrase"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAILED"), std::string::npos) << r.out;
  }
  EXPECT_EQ(repository.requests().size(), 1u);
}

}  // namespace
