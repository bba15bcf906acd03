// GOST keys made by GnuTLS certtool sign through the provider, and certtool verifies what we make.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>
#include <vector>

#include "signing_env.h"
#include "toolkit/ess.h"

namespace signing {
namespace {

// The document is UTF-8 Cyrillic text, so the signed content is multibyte and not plain ASCII.
const std::string kDoc = "Документ для подписи ГОСТ\n";

// `certtool --p7-verify` of a DER signature against the GOST CA.
bool certtool_verifies(const std::string &der, const std::string &content, bool detached,
                       std::string *diagnostics) {
  // Signature and content go to files in a temporary directory that exists only for this call.
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("sig.der"), der);
  vorn_test::write_file(dir.file("content.bin"), content);
  std::string command = std::string(CERTTOOL) + " --p7-verify --inder --infile " +
                        dir.file("sig.der") + " --load-ca-certificate " + fx("gost_ca.pem");
  // Only a detached signature needs its content passed separately; an attached one carries it.
  if (detached) command += " --load-data " + dir.file("content.bin");
  std::string output;
  int rc = vorn_test::run(command + " 2>&1", &output);
  *diagnostics = command + "\n" + output;
  return rc == 0;
}

// Each case pairs a fixture certificate with the OID of the digest its key implies; the signer
// info and the ESS hash are both checked against it.
struct GostCase {
  std::string cert;
  std::string digest_oid;
};

TEST(GostSigning, CertToolVerifiesEveryFormAndContainer) {
  const Api &api = loaded_api();
  // The loops give 16 combinations per run; the skip below leaves the PKCS#12 container only for
  // attached CAdES-BES, so 5 runs per key and 10 in all.
  for (const GostCase &k :
       {GostCase{"gost256", "1.2.643.7.1.1.2.2"}, GostCase{"gost512", "1.2.643.7.1.1.2.3"}}) {
    for (const std::string format : {"PKCS7", "CADES_BES"}) {
      for (bool p12 : {false, true}) {
        for (bool detached : {false, true}) {
          // Containers open slowly (certtool's key derivation): one case each is enough.
          if (p12 && (detached || format == "PKCS7")) continue;
          SCOPED_TRACE(k.cert + " " + format + (p12 ? " PKCS#12" : " PEM") +
                       (detached ? " detached" : " attached"));
          Signers signers(api);
          // PEM profiles are found by subject name and need no password; containers are found by
          // SHA-1 fingerprint with "secret", so both id forms meet GOST keys.
          SigRcpSsfInformation *rec =
              p12 ? signers.add(sha1_id(k.cert), fx(k.cert + ".p12"), "secret")
                  : signers.add(name_id(k.cert), pem_profile(k.cert, k.cert + ".key"),
                                std::nullopt);
          // The hash name only has to be known: the digest follows the key.
          Output out =
              sign(api, format, "GOST-R-34.11-12-512", kDoc, signers.list(), true, detached);
          ASSERT_EQ(out.rc, 0);
          EXPECT_EQ(rec->uResult, 0u);
          Pkcs7 p7 = decode(out.der);
          ASSERT_TRUE(p7);
          PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
          // The digest must follow the key, not the requested name: gost256 was asked for
          // GOST-R-34.11-12-512 but must carry 1.2.643.7.1.1.2.2.
          EXPECT_EQ(OBJ_obj2nid(si->digest_alg->algorithm), OBJ_txt2nid(k.digest_oid.c_str()));
          // This is the ESS signing-certificate-v2 attribute, decoded below as an ESSCERTIDV2.
          ASN1_TYPE *ess =
              PKCS7_get_signed_attribute(si, OBJ_txt2nid("1.2.840.113549.1.9.16.2.47"));
          // CAdES-BES must carry the attribute and plain PKCS7 must not.
          EXPECT_EQ(ess != nullptr, format == "CADES_BES");
          if (ess != nullptr) {
            // d2i advances the pointer it is given, so a local copy of the attribute's data
            // pointer is passed.
            const unsigned char *p = ess->value.sequence->data;
            ESSCERTIDV2 *v = d2i_ESSCERTIDV2(nullptr, &p, ess->value.sequence->length);
            ASSERT_NE(v, nullptr);
            // The certificate hash in the first entry must use the key's digest as well.
            EXPECT_EQ(OBJ_obj2nid(sk_CERTIDV2_value(v->Certs, 0)->hashAlgorithm->algorithm),
                      OBJ_txt2nid(k.digest_oid.c_str()));
            ESSCERTIDV2_free(v);
          }
          std::string diag;
          EXPECT_TRUE(certtool_verifies(out.der, kDoc, detached, &diag)) << diag;
        }
      }
    }
  }
}

// Two signers of different key types go into one signature, then a third is added by co-signing,
// so three signer infos are expected.
TEST(GostSigning, GostAndRsaSignersTogetherAndCoSigning) {
  const Api &api = loaded_api();
  Signers signers(api);
  signers.add(sha1_id("gost256"), fx("gost256.p12"), "secret");
  signers.add(sha1_id("signer"), fx("signer.p12"), "secret");
  Output out = sign(api, "CADES_BES", "SHA1", kDoc, signers.list());
  ASSERT_EQ(out.rc, 0);
  Record rec(api, sha1_id("gost512"), fx("gost512.p12"), "secret");
  Output co = add_sign(api, "CADES_BES", "SHA1", out.der, std::nullopt, rec.rec);
  ASSERT_EQ(co.rc, 0);
  Pkcs7 p7 = decode(co.der);
  ASSERT_TRUE(p7);
  EXPECT_EQ(signer_count(p7.get()), 3);
  // certtool checks every signer, the GOST ones and the RSA one.
  vorn_test::TempDir dir;
  // certtool gets one CA file holding both the GOST and the RSA roots so that every signer's chain
  // can be built.
  vorn_test::write_file(dir.file("ca.pem"), vorn_test::read_file(fx("gost_ca.pem")) +
                                                vorn_test::read_file(fx("ca.pem")));
  // Each call overwrites the same sig.der, so the intact and the altered signature are checked in
  // turn.
  auto certtool = [&](const std::string &der, std::string *output) {
    vorn_test::write_file(dir.file("sig.der"), der);
    return vorn_test::run(std::string(CERTTOOL) + " --p7-verify --inder --infile " +
                              dir.file("sig.der") + " --load-ca-certificate " + dir.file("ca.pem") +
                              " 2>&1",
                          output);
  };
  std::string output;
  EXPECT_EQ(certtool(co.der, &output), 0) << output;
  // The same with one bit of the co-signer's signature flipped is refused.
  PKCS7_SIGNER_INFO *last = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 2);
  // One bit of its signature value flipped must make certtool refuse the file, although the other
  // two signers stay intact.
  last->enc_digest->data[5] ^= 1;
  unsigned char *der = nullptr;
  int n = i2d_PKCS7(p7.get(), &der);
  ASSERT_GT(n, 0);
  std::string broken(reinterpret_cast<char *>(der), static_cast<size_t>(n));
  // i2d_PKCS7 allocated the buffer; it is freed once its bytes are in broken.
  OPENSSL_free(der);
  EXPECT_NE(certtool(broken, &output), 0) << output;
}

// The right, a wrong and a missing password are tried on the encrypted PKCS#8 key; only "secret"
// signs, and the other two give 5 with result 24.
TEST(GostSigning, EncryptedPkcs8KeyNeedsItsPassword) {
  const Api &api = loaded_api();
  for (const std::optional<std::string> &password :
       {std::optional<std::string>("secret"), std::optional<std::string>("wrong"),
        std::optional<std::string>()}) {
    Signers signers(api);
    SigRcpSsfInformation *rec =
        signers.add(sha1_id("gost512"), pem_profile("gost512", "gost512_enc.key"), password);
    // The signature is detached, so certtool is handed the content separately below.
    Output out = sign(api, "PKCS7", "SHA1", kDoc, signers.list(), true, true);
    bool right = password && *password == "secret";
    EXPECT_EQ(out.rc, right ? 0 : 5);
    EXPECT_EQ(rec->uResult, right ? 0u : 24u);
    if (right) {
      std::string diag;
      EXPECT_TRUE(certtool_verifies(out.der, kDoc, true, &diag)) << diag;
    }
  }
}

// Containers of the 2012 keys by MAC (make_fixtures.sh): each opens with its password, signs, and
// certtool accepts the signature; a wrong password or a changed MAC value gives "Invalid password".
TEST(GostSigning, ContainersOpenWithEveryMac) {
  const Api &api = loaded_api();
  std::vector<std::string> macs = {
      "std-streebog256", "std-streebog512", "tc26-streebog256", "tc26-streebog512", "sha1",
      "sha256"};
#ifndef __SANITIZE_ADDRESS__
  // certtool derives its MAC key with 600000 PBKDF2 iterations: too slow under the sanitizers,
  // where our own TC 26 containers (2048 iterations) run the same code.
  macs.push_back("certtool-tc26");
#endif
  // Every MAC variant is tried with both key sizes.
  for (const std::string cert : {"gost256", "gost512"}) {
    for (const std::string &mac : macs) {
      SCOPED_TRACE(cert + " " + mac);
      const std::string profile = fx(cert + "_mac_" + mac + ".p12");
      Signers signers(api);
      SigRcpSsfInformation *rec = signers.add(sha1_id(cert), profile, "secret");
      Output out = sign(api, "PKCS7", "GOST-R-34.11-12-256", kDoc, signers.list());
      ASSERT_EQ(out.rc, 0);
      EXPECT_EQ(rec->uResult, 0u);
      std::string diag;
      EXPECT_TRUE(certtool_verifies(out.der, kDoc, false, &diag)) << diag;
      // A wrong password runs both MACs: certtool's 600000 iterations twice is too slow here.
      if (mac == "certtool-tc26") continue;

      // "Secret" differs from the right password only in case and must still give 25.
      Signers wrong(api);
      SigRcpSsfInformation *bad = wrong.add(sha1_id(cert), profile, "Secret");
      EXPECT_EQ(sign(api, "PKCS7", "GOST-R-34.11-12-256", kDoc, wrong.list()).rc, 5);
      EXPECT_EQ(bad->uResult, 25u);
    }
    // These containers get the right password, but their MAC value has one bit flipped, so they
    // too end with 25.
    for (const std::string tampered : {"std-streebog256_tampered", "tc26-streebog512_tampered"}) {
      SCOPED_TRACE(cert + " " + tampered);
      Signers signers(api);
      SigRcpSsfInformation *rec =
          signers.add(sha1_id(cert), fx(cert + "_mac_" + tampered + ".p12"), "secret");
      EXPECT_EQ(sign(api, "PKCS7", "GOST-R-34.11-12-256", kDoc, signers.list()).rc, 5);
      EXPECT_EQ(rec->uResult, 25u);
    }
  }
  // The trace must show that container parsing is where these failures were reported.
  EXPECT_TRUE(
      vorn_test::contains(trace(), "ssf_load_cert_and_key_p12() 3 : PKCS12_parse() failed"));
}

// GOST R 34.10-2001 keys are past their end of use: the record gets 27, no signature is made.
TEST(GostSigning, Gost2001KeysAreRefused) {
  const Api &api = loaded_api();
  Signers signers(api);
  signers.add(sha1_id("gost2001"), fx("gost2001.p12"), "secret");
  signers.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  EXPECT_EQ(sign(api, "PKCS7", "GOST-R-34.11-94", kDoc, signers.list()).rc, 5);
  // Results come in the order the records were added: 27 for the 2001 key and 28 for gost256,
  // which does not get 0 even though it could sign alone; the whole call returns 5.
  EXPECT_EQ(signers.results(), (std::vector<uint32_t>{27, 28}));
  EXPECT_TRUE(vorn_test::contains(trace(), "ssf_sign_data() 9 : GOST R 34.11-2001 not allowed"));
  // This record is built before the first signature and used only for co-signing it.
  Record rec(api, sha1_id("gost2001"), pem_profile("gost2001", "gost2001.key"), std::nullopt);
  Signers first(api);
  first.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  Output out = sign(api, "PKCS7", "SHA1", kDoc, first.list());
  ASSERT_EQ(out.rc, 0);
  // Adding a 2001 key as co-signer is refused in the same way, even though the hash asked for is
  // SHA1.
  EXPECT_EQ(add_sign(api, "PKCS7", "SHA1", out.der, std::nullopt, rec.rec).rc, 5);
  EXPECT_EQ(rec.rec->uResult, 27u);
}

}  // namespace
}  // namespace signing
