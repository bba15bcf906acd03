// RSA keys on softhsm2: a key pair made and a certificate stored with OpenSC's pkcs11-tool sign
// through a "token=" profile, and `openssl cms -verify` accepts the signature.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ssf_env.h"
#include "token_env.h"

namespace tokens {
namespace {

const std::string kDoc = "RSA on a token\n";

bool sh(const std::string &cmd, std::string *out = nullptr) {
  std::string text;
  int rc = vorn_test::run(cmd + " 2>&1", &text);
  if (out) *out = text;
  if (rc != 0) ADD_FAILURE() << cmd << "\n" << text;
  return rc == 0;
}

TEST(SoftHsm, RsaKeyMadeByPkcs11ToolSignsAndOpensslVerifies) {
  if (std::string(SOFTHSM2_MODULE).empty() || std::string(PKCS11_TOOL).empty())
    GTEST_SKIP() << "softhsm2 or pkcs11-tool is not installed";
  vorn_test::TempDir dir("vorn-softhsm-");
  vorn_test::write_file(dir.file("softhsm2.conf"), "directories.tokendir = " + dir.file("tokens") +
                                                       "\nobjectstore.backend = file\nlog.level = ERROR\n");
  std::filesystem::create_directory(dir.file("tokens"));
  setenv("SOFTHSM2_CONF", dir.file("softhsm2.conf").c_str(), 1);
  const std::string tool = std::string(PKCS11_TOOL) + " --module " + SOFTHSM2_MODULE;
  ASSERT_TRUE(sh(std::string(SOFTHSM2_UTIL) + " --init-token --free --label vorn --pin 1234 --so-pin 5678"));
  ASSERT_TRUE(sh(tool + " --login --pin 1234 --keypairgen --key-type rsa:2048 --id 4142 --label signer"));
  ASSERT_TRUE(sh(tool + " --read-object --type pubkey --id 4142 -o " + dir.file("pub.der")));
  ASSERT_TRUE(sh("openssl pkey -pubin -inform DER -in " + dir.file("pub.der") + " -out " + dir.file("pub.pem")));
  ASSERT_TRUE(sh("openssl req -new -key " + tfx("ca.key") + " -subj '/C=RU/CN=Token Signer' -out " + dir.file("req.pem")));
  ASSERT_TRUE(sh("openssl x509 -req -in " + dir.file("req.pem") + " -CA " + tfx("ca.pem") + " -CAkey " +
                 tfx("ca.key") + " -force_pubkey " + dir.file("pub.pem") +
                 " -set_serial 77 -days 3650 -outform DER -out " + dir.file("cert.der")));
  ASSERT_TRUE(sh(tool + " --login --pin 1234 --write-object " + dir.file("cert.der") +
                 " --type cert --id 4142 --label signer"));
  std::string fp;
  ASSERT_TRUE(sh("openssl x509 -inform DER -in " + dir.file("cert.der") + " -noout -fingerprint -sha1", &fp));
  std::string id;
  for (char c : fp.substr(fp.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) id += static_cast<char>(std::tolower(c));

  vorn_test::provider_config_dir("");
  const auto &a = vorn_test::loaded_ssf_api();
  const std::string profile = std::string("token=") + SOFTHSM2_MODULE;
  for (const std::string pin : {"1234", "0000"}) {
    SCOPED_TRACE(pin);
    SigRcpSsfInformationList list = nullptr;
    SigRcpSsfInformation *rec = nullptr;
    ASSERT_EQ(a.NEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, profile.data(),
                                 static_cast<uint32_t>(profile.size()), pin.data(), 4, SSF_RES_INITIAL, &rec),
              0);
    ASSERT_EQ(a.INSSigRcpSsfInfo(rec, &list), 0);
    std::string input = vorn_test::encode_pkcs7(a, kDoc);
    unsigned char *out = nullptr;
    int32_t outL = 0;
    int rc = a.Sign("CADES_BES", 9, "SHA1", 4, 1, 0, reinterpret_cast<const unsigned char *>(input.data()),
                    static_cast<int32_t>(input.size()), list, &out, &outL);
    std::string der = vorn_test::take_octets(a, out, outL);
    uint32_t result = rec->uResult;
    a.DELSigRcpSsfInfoList(&list);
    if (pin == "0000") {
      // The record tells the reason of the last slot tried: softhsm's spare slot holds an
      // uninitialised token, on which no session opens.
      EXPECT_EQ(rc, 5);
      EXPECT_EQ(result, 24u);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(result, 0u);
    vorn_test::write_file(dir.file("sig.der"), der);
    std::string text;
    EXPECT_TRUE(sh("openssl cms -verify -binary -inform DER -in " + dir.file("sig.der") + " -CAfile " +
                       tfx("ca.pem") + " -out " + dir.file("content.txt"),
                   &text));
    EXPECT_EQ(vorn_test::read_file(dir.file("content.txt")), kDoc);
  }
}

}  // namespace
}  // namespace tokens
