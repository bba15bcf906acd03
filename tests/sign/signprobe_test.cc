// signprobe drives signing and co-signing of files through the built provider; certtool checks
// the files it writes.
#include <gtest/gtest.h>

#include <string>

#include "signing_env.h"

namespace signing {
namespace {

// loaded_api writes the configuration and points DIR_LIBRARY at it, and the signprobe process then
// reads it. stderr is merged into output.
int signprobe(const std::string &args, std::string *output) {
  loaded_api();  // the configuration the provider reads
  return vorn_test::run(std::string(VORN_BINARY_DIR) + "/signprobe -library " + VORN_BINARY_DIR +
                            "/libvornssf.so " + args + " 2>&1",
                        output);
}

TEST(SignprobeSigning, SignsAndCoSignsFiles) {
  vorn_test::TempDir dir;
  const std::string doc = dir.file("doc.txt");
  vorn_test::write_file(doc, "Платёжное поручение 17\n");
  std::string output;
  // The first signature is detached CAdES-BES with the certificate included.
  ASSERT_EQ(signprobe("-sign -id " + sha1_id("gost256") + " -profile " + fx("gost256.p12") +
                          " -password secret -format CADES_BES -inc_certs -detached -in_file " +
                          doc + " -out_file " + dir.file("doc.p7s"),
                      &output),
            0)
      << output;
  EXPECT_TRUE(vorn_test::contains(output, "SUCCESS")) << output;
  // Co-signing a detached signature needs the document again, which is given with -content_file.
  ASSERT_EQ(signprobe("-addsign -id " + sha1_id("gost512") + " -profile " + fx("gost512.p12") +
                          " -password secret -format CADES_BES -inc_certs -in_file " +
                          dir.file("doc.p7s") + " -content_file " + doc + " -out_file " +
                          dir.file("doc2.p7s"),
                      &output),
            0)
      << output;
  Pkcs7 p7 = decode(vorn_test::read_file(dir.file("doc2.p7s")));
  ASSERT_TRUE(p7);
  EXPECT_EQ(signer_count(p7.get()), 2);
  // certtool checks both signatures against the GOST CA, with --load-data supplying the detached
  // content.
  EXPECT_EQ(vorn_test::run(std::string(CERTTOOL) + " --p7-verify --inder --infile " +
                               dir.file("doc2.p7s") + " --load-data " + doc +
                               " --load-ca-certificate " + fx("gost_ca.pem") + " 2>&1",
                           &output),
            0)
      << output;
}

TEST(SignprobeSigning, PrintsTheRecordOfAFailedSigner) {
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("doc.txt"), "x");
  std::string output;
  // A wrong password makes signprobe exit with 5 and print the record's code 25 together with
  // FAILED.
  EXPECT_EQ(signprobe("-sign -id " + sha1_id("signer") + " -profile " + fx("signer.p12") +
                          " -password wrong -in_file " + dir.file("doc.txt") + " -out_file " +
                          dir.file("doc.p7s"),
                      &output),
            5);
  EXPECT_TRUE(vorn_test::contains(output, "Invalid password (25)")) << output;
  EXPECT_TRUE(vorn_test::contains(output, "FAILED")) << output;
}

// With password encryption on, signprobe's password is decrypted and checked by its MAC: the
// right one signs, a wrong MAC and a wrong password give "Invalid password".
TEST(SignprobeSigning, ProtectedPasswords) {
  // A separate configuration turns password encryption on. DIR_LIBRARY is set for each command, so
  // this configuration is used instead of the shared one.
  vorn_test::TempDir conf;
  vorn_test::write_file(
      conf.file("vorn-ssf-server.cfg"),
      "[common]\nlog_dir = " + conf.path() + "\nuse_profile_password_encryption = yes\n");
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("doc.txt"), "protected\n");
  auto probe = [&](const std::string &password, std::string *output) {
    return vorn_test::run("DIR_LIBRARY=" + conf.path() + " " + VORN_BINARY_DIR +
                              "/signprobe -library " + VORN_BINARY_DIR +
                              "/libvornssf.so -sign -id " + sha1_id("signer") + " -profile " +
                              fx("signer.p12") + " -password '" + password + "' -in_file " +
                              dir.file("doc.txt") + " -out_file " + dir.file("doc.p7s") + " 2>&1",
                          output);
  };
  std::string output;
  // A password protected from the right secret signs.
  EXPECT_EQ(probe(protect("secret"), &output), 0) << output;
  EXPECT_TRUE(vorn_test::contains(output, "SUCCESS")) << output;
  // The "- tamper" arguments give a protected value whose MAC does not match, which ends with 25.
  EXPECT_EQ(probe(protect("secret", "- tamper"), &output), 5) << output;
  EXPECT_TRUE(vorn_test::contains(output, "Invalid password (25)")) << output;
  // A correctly protected but wrong password also ends with 25.
  EXPECT_EQ(probe(protect("wrong"), &output), 5) << output;
  EXPECT_TRUE(vorn_test::contains(output, "Invalid password (25)")) << output;
  // The log records both outcomes: a MAC mismatch and a successful decryption.
  std::string log = vorn_test::read_file(conf.file("vorn-ssf-server.log"));
  EXPECT_TRUE(vorn_test::contains(log, "DecryptPassword() 3 : imito does not match")) << log;
  EXPECT_TRUE(vorn_test::contains(log, "password decrypted successfully")) << log;
}

}  // namespace
}  // namespace signing
