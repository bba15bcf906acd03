// Security profiles through SsfSign: every profile form, password and id form, and the signer
// checks, each with the call's code and the record's result.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "signing_env.h"

namespace signing {
namespace {

// One signing attempt: the signer id, the profile text, an optional password (absent means none is
// passed), and the expected call code and record result.
struct ProfileCase {
  std::string what;
  std::string id;
  std::string profile;
  std::optional<std::string> password;
  int rc;
  uint32_t result;
};

// Each row signs "profile case" in PKCS7 with SHA1 for one signer. Rows are grouped by the result
// they end in.
TEST(SigningProfiles, EveryFormAndFailureGetsItsCode) {
  const Api &api = loaded_api();
  const std::string sha1 = sha1_id("signer");
  const std::string name = name_id("signer");
  const std::string pem = pem_profile("signer");
  const std::string p12 = fx("signer.p12");
  // The "no password" value used by every row that passes none.
  const std::optional<std::string> none;
  const std::vector<ProfileCase> cases = {
      // Forms that load.
      {"certfile and keyfile", sha1, pem, none, 0, 0},
      {"certificate and key in one file", sha1, "certfile=" + fx("signer_both.pem"), none, 0, 0},
      {"trusted-certificate PEM", sha1, "certfile=" + fx("signer_trusted.pem") + ",keyfile=" +
       fx("signer.key"), none, 0, 0},
      {"encrypted PEM key", sha1, pem_profile("signer", "signer_enc.key"), "secret", 0, 0},
      {"PKCS#12", sha1, p12, "secret", 0, 0},
      {"PKCS#12 with empty password, none given", sha1, fx("signer_nopass.p12"), none, 0, 0},
      {"id with blanks", spaced(sha1), p12, "secret", 0, 0},
      {"id as subject name", name, p12, "secret", 0, 0},
      {"private-key usage period now", name_id("pkup_ok"), pem_profile("pkup_ok"), none, 0, 0},
      {"cyrillic subject in the server encoding", name_id("cyrillic"),
       pem_profile("cyrillic"), none, 0, 0},
      // Not found: 23.
      {"no profile", sha1, "", none, 5, 23},
      {"PKCS#12 file missing", sha1, fx("missing.p12"), "secret", 5, 23},
      {"very long path", sha1, fx(std::string(20000, 'p')), "secret", 5, 23},
      // Not usable: 24.
      {"certificate file missing", sha1, pem_profile("missing"), none, 5, 24},
      {"key file missing", sha1, pem_profile("signer", "missing.key"), none, 5, 24},
      {"wrong PEM pass phrase", sha1, pem_profile("signer", "signer_enc.key"), "wrong", 5, 24},
      {"PEM pass phrase missing", sha1, pem_profile("signer", "signer_enc.key"), none, 5, 24},
      {"key of another certificate", sha1, pem_profile("signer", "other.key"), none, 5, 24},
      {"truncated PKCS#12", sha1, fx("truncated.p12"), "secret", 5, 24},
      {"not a PKCS#12 file", sha1, fx("garbage.p12"), "secret", 5, 24},
      {"token module", sha1, "token=" + fx("missing.so"), "1234", 5, 23},
      // Invalid password: 25.
      {"wrong PKCS#12 password", sha1, p12, "wrong", 5, 25},
      {"PKCS#12 password missing", sha1, p12, none, 5, 25},
      {"very long password", sha1, p12, std::string(5000, 'w'), 5, 25},
      {"PKCS#12 without a key", sha1, fx("certonly.p12"), "secret", 5, 25},
      // Unknown signer: 22.
      {"upper-case fingerprint", [&] {
         // Fingerprints compare case-sensitively, so the upper-cased form of a good SHA-1 id names
         // no signer and gives 22.
         std::string up = sha1;
         for (char &c : up) c = static_cast<char>(toupper(c));
         return up;
       }(), p12, "secret", 5, 22},
      {"fingerprint of another certificate", sha1_id("second"), p12, "secret", 5, 22},
      {"subject name with a trailing blank", name + " ", p12, "secret", 5, 22},
      {"cyrillic subject in UTF-8", name_id("cyrillic", "UTF-8"), pem_profile("cyrillic"), none,
       5, 22},
      {"private-key usage period over", name_id("pkup_expired"), pem_profile("pkup_expired"),
       none, 5, 22},
      {"private-key usage period ahead", name_id("pkup_future"), pem_profile("pkup_future"),
       none, 5, 22},
      // Certificate not valid: 26.
      {"expired certificate", sha1_id("expired"), fx("expired.p12"), "secret", 5, 26},
      {"certificate not yet valid", name_id("future"), pem_profile("future"), none, 5, 26},
  };
  // A new Signers for every row, so no record or list carries over between cases.
  for (const ProfileCase &c : cases) {
    Signers signers(api);
    // add returns the record inside the list; sign writes its uResult, which is read after the
    // call.
    SigRcpSsfInformation *rec = signers.add(c.id, c.profile, c.password);
    Output out = sign(api, "PKCS7", "SHA1", "profile case", signers.list());
    EXPECT_EQ(out.rc, c.rc) << c.what;
    EXPECT_EQ(rec->uResult, c.result) << c.what;
    // Only rows that succeed are checked further, by openssl verifying the attached output.
    if (c.rc == 0) {
      std::string diag;
      EXPECT_TRUE(openssl_verifies(out.der, "profile case", false, {}, false, &diag))
          << c.what << "\n" << diag;
    }
  }
}

// A PKCS#12 password failure leaves two trace entries: the inner loader's at the PKCS12_parse
// call, and the signing worker's at the loader call.
TEST(SigningProfiles, FailuresAreTraced) {
  const Api &api = loaded_api();
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), std::string("wrong"));
  EXPECT_EQ(sign(api, "PKCS7", "SHA1", "x", signers.list()).rc, 5);
  std::string log = trace();
  // The entry texts are matched exactly, including the step numbers, so renumbering the trace
  // points breaks this test.
  EXPECT_TRUE(vorn_test::contains(log, "ssf_load_cert_and_key_p12() 3 : PKCS12_parse() failed"));
  EXPECT_TRUE(vorn_test::contains(log, "ssf_sign_data() 8.2 : ssf_load_cert_and_key() failed"));
}

}  // namespace
}  // namespace signing
