// signprobe -verify against the real provider: openssl-made signatures checked end to end through
// the command line, with the records the tool prints and the content it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

// The provider library is loaded from the build tree by -library.
const std::string kProvider = std::string(VORN_BINARY_DIR) + "/libvornssf.so";
std::string fx(const std::string &name) { return std::string(VERIFY_FIXTURES) + "/" + name; }

class SignprobeVerify : public testing::Test {
 protected:
  // The configuration sits in the scratch directory and sends logs there. verify points
  // DIR_LIBRARY at the same directory, so the tool reads this file.
  void SetUp() override {
    write_file(dir_.path() + "/vorn-ssf-server.cfg", "[common]\nlog_dir = " + dir_.path() + "\n");
  }
  ProgramResult verify(const std::string &signature, const std::string &pab,
                       std::vector<std::string> extra = {}) {
    // Output goes to out() in PKCS7 format with password none. A row's extra options come after
    // these arguments.
    std::vector<std::string> args = {"-library",  kProvider, "-verify",  "-pab",    fx(pab),
                                     "-password", "none",    "-in_file", signature, "-out_file",
                                     out(),       "-format", "PKCS7"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(SIGNPROBE, args, {{"DIR_LIBRARY", dir_.path()}}, dir_.path());
  }
  std::string out() const { return dir_.path() + "/content.out"; }
  ScratchDir dir_;
};

TEST_F(SignprobeVerify, Table) {
  const std::string tampered = dir_.path() + "/tampered.der";
  std::string der = read_file(fx("att1.der"));
  // Only the lowest bit of the last byte is flipped. The row expects this to be reported as an
  // invalid signature (27).
  der[der.size() - 1] = static_cast<char>(der[der.size() - 1] ^ 1);
  write_file(tampered, der);
  const std::string garbage = dir_.path() + "/garbage.der";
  write_file(garbage, "no signature here");
  struct Row {
    std::string signature;
    std::string pab;
    std::vector<std::string> extra;
    int status;
    // An empty record matches any output, because find("") returns 0.
    std::string record;  // a line the record print must hold
  };
  const Row rows[] = {
      {fx("att1.der"), "pab_ca", {"-inc_certs"}, 0, "Result: Signature is valid (0)"},
      {fx("det2.der"),
       "pab_ca",
       {"-inc_certs", "-content_file", fx("content.txt")},
       0,
       "ID: CN=Signer Two, O=Vorn Test, C=RU"},
      {fx("att1.der"), "pab_ca", {}, 5, "Result: Certificate not found (26)"},
      {fx("att1.der"), "pab_full", {}, 0, "serialNumber=20 03"},
      {fx("sig_stranger.der"), "pab_ca", {"-inc_certs"}, 5, "Result: Unknown signer (22)"},
      {fx("sig_expired.der"),
       "pab_ca",
       {"-inc_certs"},
       5,
       "Result: Signer's certificate expired (100)"},
      {tampered, "pab_ca", {"-inc_certs"}, 5, "Result: Signature is invalid (27)"},
      {fx("det1.der"),
       "pab_ca",
       {"-inc_certs", "-content_file", fx("other.txt")},
       5,
       "Result: Signature is invalid (27)"},
      {garbage, "pab_ca", {"-inc_certs"}, 12, ""},
      {fx("att1.der"), "no_such_book", {"-inc_certs"}, 7, ""},
  };
  for (const Row &row : rows) {
    // The output file is removed before each row so that the content check reads only what this
    // row wrote.
    std::remove(out().c_str());
    ProgramResult r = verify(row.signature, row.pab, row.extra);
    EXPECT_EQ(r.status, row.status) << row.signature << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(row.record), std::string::npos) << row.signature << "\n" << r.out;
    // A row that succeeds must write the signed content. For detached signatures this is the file
    // given by -content_file.
    if (row.status == 0) {
      EXPECT_NE(r.out.find("SUCCESS"), std::string::npos);
      EXPECT_EQ(read_file(out()), read_file(fx("content.txt")));
    } else {
      EXPECT_NE(r.err.find("FAILED"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
