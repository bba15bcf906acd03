// SsfEncode, SsfDecode and SsfDigest through the loaded provider, with the openssl command as an
// independent reader of what the provider writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "ssf_testing.h"

using vorn_test::contains;
using vorn_test::Provider;
using vorn_test::read_file;
using vorn_test::run;
using vorn_test::TempDir;
using vorn_test::write_file;

namespace {

class SsfData : public ::testing::Test {
 protected:
  // The provider starts once per process (and stays loaded): its configuration and trace file
  // live in one directory of the process, whichever test runs first.
  static const std::string &config_dir() {
    static TempDir *config = [] {
      auto *d = new TempDir;
      write_file(d->file("vorn-ssf-server.cfg"), "[common]\nlog_dir = " + d->path() + "\n");
      return d;
    }();
    return config->path();
  }
  void SetUp() override {
    setenv("DIR_LIBRARY", config_dir().c_str(), 1);
    ASSERT_TRUE(ssf.load()) << dlerror();
  }

  // Calls an encode-like entry point; returns the code and puts the output into *out.
  int encode(const std::string &format, const std::string &in, std::string *out) {
    unsigned char *o = nullptr;
    int32_t l = 0;
    int rc = ssf.Encode(format.data(), format.size(),
                        reinterpret_cast<const unsigned char *>(in.data()), in.size(), &o, &l);
    return take(rc, o, l, out);
  }
  int decode(const std::string &format, const std::string &in, std::string *out) {
    unsigned char *o = nullptr;
    int32_t l = 0;
    int rc = ssf.Decode(format.data(), format.size(),
                        reinterpret_cast<const unsigned char *>(in.data()), in.size(), &o, &l);
    return take(rc, o, l, out);
  }
  int digest(const std::string &format, const std::string &hash, bool detached,
             const std::string &in, std::string *out) {
    unsigned char *o = nullptr;
    int32_t l = 0;
    int rc = ssf.Digest(format.data(), format.size(), detached ? 0x100 | 1 : 0x100,
                        reinterpret_cast<const unsigned char *>(in.data()), in.size(), hash.data(),
                        hash.size(), &o, &l);
    return take(rc, o, l, out);
  }
  int take(int rc, unsigned char *o, int32_t l, std::string *out) {
    if (rc != 0) {
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(l, 0);
    }
    out->assign(reinterpret_cast<char *>(o), o ? l : 0);
    ssf.DELSsfOctetstring(&o, &l);
    return rc;
  }
  std::string trace() const { return read_file(config_dir() + "/vorn-ssf-server.log"); }

  TempDir dir;
  Provider ssf;
};

const std::string kAbcData(
    "\x30\x12\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x05\x04\x03"
    "abc",
    20);

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(SsfData, EncodeWrapsAsDataAndDecodeUnwraps) {
  std::string der, twice, back;
  ASSERT_EQ(encode("PKCS7", "abc", &der), 0);
  EXPECT_EQ(der, kAbcData);
  // Data is wrapped again, not passed through.
  ASSERT_EQ(encode("CADES_XLT1", der, &twice), 0);
  EXPECT_NE(twice, der);
  ASSERT_EQ(decode("PKCS7_ANY", twice, &back), 0);
  EXPECT_EQ(back, der);
  ASSERT_EQ(decode("PKCS7", back, &back), 0);
  EXPECT_EQ(back, "abc");
}

TEST_F(SsfData, SignedDataPassesThroughBothWays) {
  // A signedData message made by the openssl command with a throw-away RSA key.
  const std::string d = dir.path();
  ASSERT_EQ(run("cd " + d +
                " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out "
                "c.pem -subj /CN=t -days 1 >/dev/null 2>&1 && printf hello > m.txt && openssl "
                "smime -sign -in m.txt -signer c.pem -inkey k.pem -outform DER -nodetach -out "
                "s.der >/dev/null 2>&1"),
            0);
  const std::string signed_der = read_file(dir.file("s.der"));
  ASSERT_FALSE(signed_der.empty());
  std::string out;
  ASSERT_EQ(encode("PKCS7", signed_der, &out), 0);
  EXPECT_EQ(out, signed_der);
  ASSERT_EQ(decode("PKCS7", signed_der, &out), 0);
  EXPECT_EQ(out, signed_der);
}

TEST_F(SsfData, DecodeRefusals) {
  std::string out, digested;
  ASSERT_EQ(digest("PKCS7", "SHA1", false, kAbcData, &digested), 0);
  EXPECT_EQ(decode("PKCS7", digested, &out), 12);
  // Data with empty content: the copy of nothing fails as a memory failure.
  EXPECT_EQ(decode("PKCS7",
                   std::string("\x30\x0f\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01"
                               "\xa0\x02\x04\x00",
                               17),
                   &out),
            4);
  // Data without content octets at all is not read through.
  EXPECT_EQ(decode("PKCS7", std::string("\x30\x0b\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 13),
                   &out),
            12);
  // Garbage of every length: 12, no crash, no leak.
  for (unsigned seed = 0; seed < 200; ++seed) {
    std::string junk = random_bytes(1 + seed % 97, seed);
    if (seed % 3 == 0) junk[0] = '\x30';
    int rc = decode("PKCS7", junk, &out);
    EXPECT_TRUE(rc == 12 || rc == 0) << seed;  // a random string may happen to be valid DER
    EXPECT_EQ(digest("PKCS7", "MD5", false, junk, &out) == 0, rc == 0) << seed;
  }
  // Truncations of real DER.
  for (size_t n = 1; n < kAbcData.size(); ++n)
    EXPECT_EQ(decode("PKCS7", kAbcData.substr(0, n), &out), 12) << n;
  EXPECT_TRUE(contains(trace(), "decode_data() 1 : d2i_PKCS7() failed"));
}

TEST_F(SsfData, Base64EncodesInLinesAndDecodes) {
  std::string out;
  ASSERT_EQ(encode("BASE64", "abc", &out), 0);
  EXPECT_EQ(out, "YWJj\n");
  for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 1000u, 4096u}) {
    const std::string data = random_bytes(n, static_cast<unsigned>(n));
    std::string text, back;
    ASSERT_EQ(encode("BASE64", data, &text), 0) << n;
    // Lines of 64 characters, each ended by a line feed.
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      ASSERT_NE(nl, std::string::npos);
      EXPECT_LE(nl - pos, 64u);
      if (nl + 1 < text.size()) {
        EXPECT_EQ(nl - pos, 64u);
      }
      pos = nl + 1;
    }
    ASSERT_EQ(decode("BASE64", text, &back), 0) << n;
    EXPECT_EQ(back, data) << n;
    // The last line without its line feed still decodes.
    ASSERT_EQ(decode("BASE64", text.substr(0, text.size() - 1), &back), 0) << n;
    EXPECT_EQ(back, data) << n;
  }
  ASSERT_EQ(decode("BASE64", "YWJj", &out), 0);
  EXPECT_EQ(out, "abc");
  // Text from the openssl command decodes to the same bytes.
  write_file(dir.file("in.bin"), random_bytes(333, 7));
  ASSERT_EQ(run("openssl base64 -in " + dir.file("in.bin") + " -out " + dir.file("in.b64")), 0);
  ASSERT_EQ(decode("BASE64", read_file(dir.file("in.b64")), &out), 0);
  EXPECT_EQ(out, read_file(dir.file("in.bin")));
}

TEST_F(SsfData, Base64RefusesWhatIsNotBase64) {
  std::string out;
  for (std::string bad : {"!!!!", "YWJj!", "YW=j", "YWJ", "Y", "ab$d\n", "YWJj\nY\n"})
    EXPECT_EQ(decode("BASE64", bad, &out), 12) << bad;
  // Valid text that holds no bytes: nothing to return, a memory failure.
  EXPECT_EQ(decode("BASE64", "\n", &out), 4);
  EXPECT_TRUE(contains(trace(), "base64_decode() : base64_enc_dec( 0 ) failed"));
}

TEST_F(SsfData, DigestedDataReadsBackWithOpenssl) {
  const std::string content = "The quick brown fox jumps over the lazy dog";
  std::string data;
  ASSERT_EQ(encode("PKCS7", content, &data), 0);
  write_file(dir.file("content.txt"), content);
  struct Case {
    const char *hash;
    const char *oid_name;
  } cases[] = {{"MD5", "md5"}, {"SHA1", "sha1"}};
  for (const Case &c : cases) {
    for (bool detached : {false, true}) {
      std::string out;
      ASSERT_EQ(digest("PKCS7", c.hash, detached, data, &out), 0);
      const std::string f = dir.file("d.der");
      write_file(f, out);
      std::string parsed;
      ASSERT_EQ(run("openssl asn1parse -inform DER -in " + f, &parsed), 0);
      EXPECT_TRUE(contains(parsed, "pkcs7-digestData")) << parsed;
      EXPECT_TRUE(contains(parsed, c.oid_name)) << parsed;
      EXPECT_EQ(contains(parsed, "OCTET STRING      [HEX DUMP]:54686520"), false);
      std::string verified;
      std::string cmd = "openssl cms -digest_verify -inform DER -in " + f;
      if (detached) cmd += " -content " + dir.file("content.txt");
      ASSERT_EQ(run(cmd + " 2>/dev/null", &verified), 0) << c.hash << " detached=" << detached;
      if (!detached) {
        EXPECT_EQ(verified, content);
      }
      // Detached: the inner content info carries the data type only.
      size_t explicit_tags = 0;
      for (size_t at = parsed.find("cont [ 0 ]"); at != std::string::npos;
           at = parsed.find("cont [ 0 ]", at + 1))
        ++explicit_tags;
      EXPECT_EQ(explicit_tags, detached ? 1u : 2u) << parsed;
    }
  }
}

TEST_F(SsfData, DigestFollowsFormatsAndRefusals) {
  std::string data, out;
  ASSERT_EQ(encode("PKCS7", "abc", &data), 0);
  // Every accepted format gives digested data, BASE64 included.
  ASSERT_EQ(digest("BASE64", "MD5", false, data, &out), 0);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x30);
  EXPECT_EQ(digest("PKCS7", "SHA1", false, "not pkcs7", &out), 12);
  // The GOST digests are the provider's own.
  for (const char *hash : {"GOST-R-34.11-94", "GOST-R-34.11-12-256", "GOST-R-34.11-12-512"}) {
    EXPECT_EQ(digest("PKCS7", hash, true, data, &out), 0) << hash;
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x30) << hash;
  }
  // A name no digest answers to.
  EXPECT_EQ(digest("PKCS7", "SHA3", false, data, &out), 10);
}

}  // namespace
