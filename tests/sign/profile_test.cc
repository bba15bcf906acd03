// Security profiles through SsfSign: every profile form, password and id form, and the signer
// checks, each with the call's code and the record's result.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "derivation_count.h"
#include "signing_env.h"

namespace signing {
namespace {

struct ProfileCase {
  std::string what;
  std::string id;
  std::string profile;
  std::optional<std::string> password;
  int rc;
  uint32_t result;
};

// Signs `content` once per case, with the case's record as the only signer: the call's code and
// the record's result are the case's, and a signature `checked` picks verifies with the openssl
// command.
void expect_cases(const Api &api, const std::vector<ProfileCase> &cases, const std::string &content,
                  const std::function<bool(const ProfileCase &)> &checked) {
  for (const ProfileCase &c : cases) {
    Signers signers(api);
    SigRcpSsfInformation *rec = signers.add(c.id, c.profile, c.password);
    Output out = sign(api, "PKCS7", "SHA1", content, signers.list());
    EXPECT_EQ(out.rc, c.rc) << c.what;
    EXPECT_EQ(rec->uResult, c.result) << c.what;
    if (checked(c)) {
      std::string diag;
      EXPECT_TRUE(openssl_verifies(out.der, content, false, {}, false, &diag)) << c.what << "\n"
                                                                               << diag;
    }
  }
}

TEST(SigningProfiles, EveryFormAndFailureGetsItsCode) {
  const Api &api = loaded_api();
  const std::string sha1 = sha1_id("signer");
  const std::string name = name_id("signer");
  const std::string pem = pem_profile("signer");
  const std::string p12 = fx("signer.p12");
  const std::optional<std::string> none;
  const std::vector<ProfileCase> cases = {
      // Forms that load.
      {"certfile and keyfile", sha1, pem, none, 0, 0},
      {"certificate and key in one file", sha1, "certfile=" + fx("signer_both.pem"), none, 0, 0},
      {"trusted-certificate PEM", sha1,
       "certfile=" + fx("signer_trusted.pem") + ",keyfile=" + fx("signer.key"), none, 0, 0},
      {"encrypted PEM key", sha1, pem_profile("signer", "signer_enc.key"), "secret", 0, 0},
      {"PKCS#12", sha1, p12, "secret", 0, 0},
      {"PKCS#12 with empty password, none given", sha1, fx("signer_nopass.p12"), none, 0, 0},
      {"id with blanks", spaced(sha1), p12, "secret", 0, 0},
      {"id as subject name", name, p12, "secret", 0, 0},
      {"private-key usage period now", name_id("pkup_ok"), pem_profile("pkup_ok"), none, 0, 0},
      {"cyrillic subject in the server encoding", name_id("cyrillic"), pem_profile("cyrillic"),
       none, 0, 0},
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
      {"upper-case fingerprint",
       [&] {
         std::string up = sha1;
         for (char &c : up) c = static_cast<char>(toupper(c));
         return up;
       }(),
       p12, "secret", 5, 22},
      {"fingerprint of another certificate", sha1_id("second"), p12, "secret", 5, 22},
      {"subject name with a trailing blank", name + " ", p12, "secret", 5, 22},
      {"cyrillic subject in UTF-8", name_id("cyrillic", "UTF-8"), pem_profile("cyrillic"), none, 5,
       22},
      {"private-key usage period over", name_id("pkup_expired"), pem_profile("pkup_expired"), none,
       5, 22},
      {"private-key usage period ahead", name_id("pkup_future"), pem_profile("pkup_future"), none,
       5, 22},
      // Certificate not valid: 26.
      {"expired certificate", sha1_id("expired"), fx("expired.p12"), "secret", 5, 26},
      {"certificate not yet valid", name_id("future"), pem_profile("future"), none, 5, 26},
  };
  expect_cases(api, cases, "profile case", [](const ProfileCase &c) { return c.rc == 0; });
}

// PKCS#12 files as their writers make them: `openssl pkcs12 -export` with -legacy (RC2-40
// certificate bags, the default of older toolkits) and without (PBES2 with AES), certtool with its
// default and with RC2-40 (also around a GOST key), and each of them with an empty password. The
// right password opens each (none given for an empty one), a wrong one is an invalid password
// (25), and a file that cannot be read for another reason is unusable (24).
TEST(SigningProfiles, Pkcs12FilesOfEveryWriter) {
  const Api &api = loaded_api();
  vorn_test::TempDir dir;
  auto made = [&](const std::string &name, const std::string &command) {
    std::string output;
    EXPECT_EQ(vorn_test::run(command + " 2>&1", &output), 0) << name << "\n" << output;
    return dir.file(name);
  };
  auto by_openssl = [&](const std::string &name, const std::string &options) {
    return made(name, "openssl pkcs12 -export " + options + " -in " + fx("signer.pem") +
                          " -inkey " + fx("signer.key") + " -passout pass:secret -out " +
                          dir.file(name));
  };
  auto by_certtool = [&](const std::string &name, const std::string &signer,
                         const std::string &options,
                         const std::string &password = "--password secret") {
    return made(name, std::string(CERTTOOL) + " --to-p12 " + options + " --load-privkey " +
                          fx(signer + ".key") + " --load-certificate " + fx(signer + ".pem") +
                          " --p12-name " + signer + " " + password + " --outder --outfile " +
                          dir.file(name));
  };
  const std::string legacy = by_openssl("legacy.p12", "-legacy");
  const std::string aes = by_openssl("aes.p12", "");
  const std::string certtool = by_certtool("certtool.p12", "signer", "");
  const std::string certtool_rc2 =
      by_certtool("certtool_rc2.p12", "signer", "--pkcs-cipher rc2-40");
  const std::string gost_rc2 = by_certtool("gost_rc2.p12", "gost256", "--pkcs-cipher rc2-40");
  // Empty passwords: "" (the BMPString 00 00) by openssl and certtool --empty-password, no
  // password at all by certtool --null-password.
  const std::string openssl_empty =
      made("openssl_empty.p12", "openssl pkcs12 -export -in " + fx("signer.pem") + " -inkey " +
                                    fx("signer.key") + " -passout pass: -out " +
                                    dir.file("openssl_empty.p12"));
  const std::string certtool_empty =
      by_certtool("certtool_empty.p12", "signer", "", "--empty-password");
  const std::string certtool_null =
      by_certtool("certtool_null.p12", "signer", "", "--null-password");
  const std::string gost_empty =
      by_certtool("gost_empty.p12", "gost256", "--hash streebog-256", "--empty-password");
  // The legacy file cut in half, and with its outer SEQUENCE tag turned into a SET.
  std::string bytes = vorn_test::read_file(legacy);
  ASSERT_GT(bytes.size(), 100u);
  vorn_test::write_file(dir.file("truncated.p12"), bytes.substr(0, bytes.size() / 2));
  bytes[0] = 0x31;
  vorn_test::write_file(dir.file("garbled.p12"), bytes);

  const std::string rsa = sha1_id("signer");
  const std::string gost = sha1_id("gost256");
  const std::vector<ProfileCase> cases = {
      {"openssl -legacy", rsa, legacy, "secret", 0, 0},
      {"openssl -legacy, wrong password", rsa, legacy, "wrong", 5, 25},
      {"openssl, AES", rsa, aes, "secret", 0, 0},
      {"openssl, AES, wrong password", rsa, aes, "wrong", 5, 25},
      {"certtool", rsa, certtool, "secret", 0, 0},
      {"certtool, wrong password", rsa, certtool, "wrong", 5, 25},
      {"certtool, RC2-40", rsa, certtool_rc2, "secret", 0, 0},
      {"certtool, RC2-40, wrong password", rsa, certtool_rc2, "wrong", 5, 25},
      {"certtool, RC2-40, GOST key", gost, gost_rc2, "secret", 0, 0},
      {"certtool, RC2-40, GOST key, wrong password", gost, gost_rc2, "wrong", 5, 25},
      {"openssl, empty password", rsa, openssl_empty, std::nullopt, 0, 0},
      {"openssl, empty password, a password given", rsa, openssl_empty, "wrong", 5, 25},
      {"certtool, empty password", rsa, certtool_empty, std::nullopt, 0, 0},
      {"certtool, no password", rsa, certtool_null, std::nullopt, 0, 0},
      {"certtool, no password, a password given", rsa, certtool_null, "wrong", 5, 25},
      {"certtool, GOST key, empty password", gost, gost_empty, std::nullopt, 0, 0},
      {"legacy file truncated", rsa, dir.file("truncated.p12"), "secret", 5, 24},
      {"legacy file garbled", rsa, dir.file("garbled.p12"), "secret", 5, 24},
  };
  expect_cases(api, cases, "container case",
               [&](const ProfileCase &c) { return c.rc == 0 && c.id == rsa; });
}

TEST(SigningProfiles, FailuresAreTraced) {
  const Api &api = loaded_api();
  Signers signers(api);
  signers.add(sha1_id("signer"), fx("signer.p12"), std::string("wrong"));
  EXPECT_EQ(sign(api, "PKCS7", "SHA1", "x", signers.list()).rc, 5);
  std::string log = trace();
  EXPECT_TRUE(vorn_test::contains(log, "ssf_load_cert_and_key_p12() 3 : PKCS12_parse() failed"));
  EXPECT_TRUE(vorn_test::contains(log, "ssf_sign_data() 8.2 : ssf_load_cert_and_key() failed"));
}

// Containers and keys whose parameters claim another iteration count than they were made with
// (making them with the claimed count would itself take hours).
class HostileCounts {
 public:
  HostileCounts() {
    BIO *in = BIO_new_file(fx("signer.key").c_str(), "r");
    key_ = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = BIO_new_file(fx("signer.pem").c_str(), "r");
    cert_ = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
  }
  ~HostileCounts() {
    EVP_PKEY_free(key_);
    X509_free(cert_);
  }
  bool ok() const { return key_ != nullptr && cert_ != nullptr; }

  // PBES2 (AES-256-CBC) with PBKDF2 of `iter`, or with scrypt when n > 0.
  static X509_ALGOR *pbes2(uint64_t iter, uint64_t n = 0, uint64_t r = 8, uint64_t p = 1) {
    static unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (n > 0) return PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 8, nullptr, n, r, p);
    return PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), static_cast<int>(iter), salt, 8, nullptr,
                             NID_hmacWithSHA256);
  }
  // Gives `alg` the parameters of `claimed` (freed).
  static void claim(X509_ALGOR *alg, X509_ALGOR *claimed) {
    if (claimed == nullptr) return;
    ASN1_TYPE_free(alg->parameter);
    alg->parameter = claimed->parameter;
    claimed->parameter = nullptr;
    X509_ALGOR_free(claimed);
  }
  // The key encrypted under `password` with `scheme` (by default PBES2 with 2048 PBKDF2
  // iterations), then claiming `claimed`.
  X509_SIG *encrypted_key(X509_ALGOR *claimed, X509_ALGOR *scheme = nullptr,
                          const std::string &password = "secret") const {
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key_);
    X509_SIG *sig = PKCS8_set0_pbe(password.data(), static_cast<int>(password.size()), p8,
                                   scheme != nullptr ? scheme : pbes2(2048));
    PKCS8_PRIV_KEY_INFO_free(p8);
    X509_ALGOR *alg = nullptr;
    X509_SIG_getm(sig, &alg, nullptr);
    claim(alg, claimed);
    return sig;
  }
  std::string pem_key(X509_ALGOR *claimed, X509_ALGOR *scheme = nullptr) const {
    X509_SIG *sig = encrypted_key(claimed, scheme);
    BIO *out = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8(out, sig);
    X509_SIG_free(sig);
    return take(out);
  }
  // The DER of encrypted_key().
  std::string key_der(X509_ALGOR *claimed, const std::string &password = "secret") const {
    X509_SIG *sig = encrypted_key(claimed, nullptr, password);
    unsigned char *der = nullptr;
    int n = i2d_X509_SIG(sig, &der);
    X509_SIG_free(sig);
    std::string s(reinterpret_cast<char *>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    return s;
  }
  // An encrypted key (DER) as a PEM block whose body is encrypted once more under "secret" with
  // a "Proc-Type: 4,ENCRYPTED" header, as the toolkit's PEM writer does for any object.
  static std::string pem_under_header(const std::string &der) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
    X509_SIG *sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
    BIO *out = BIO_new(BIO_s_mem());
    unsigned char pass[] = "secret";
    PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void *>(i2d_X509_SIG), PEM_STRING_PKCS8, out, sig,
                       EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
    X509_SIG_free(sig);
    return take(out);
  }
  // A container with a valid MAC (unless the MAC's count is claimed): the certificate in an
  // encrypted safe, the key in a shrouded bag.
  std::string p12(X509_ALGOR *key_claim, X509_ALGOR *safe_claim, long mac_claim = 0) const {
    STACK_OF(PKCS12_SAFEBAG) *key_bags = sk_PKCS12_SAFEBAG_new_null();
    sk_PKCS12_SAFEBAG_push(key_bags, PKCS12_SAFEBAG_create0_pkcs8(encrypted_key(key_claim)));
    STACK_OF(PKCS12_SAFEBAG) *cert_bags = sk_PKCS12_SAFEBAG_new_null();
    sk_PKCS12_SAFEBAG_push(cert_bags, PKCS12_SAFEBAG_create_cert(cert_));
    PKCS7 *cert_safe =
        PKCS12_pack_p7encdata(NID_aes_256_cbc, "secret", -1, nullptr, 0, 2048, cert_bags);
    claim(cert_safe->d.encrypted->enc_data->algorithm, safe_claim);
    STACK_OF(PKCS7) *safes = sk_PKCS7_new_null();
    sk_PKCS7_push(safes, cert_safe);
    sk_PKCS7_push(safes, PKCS12_pack_p7data(key_bags));
    PKCS12 *p12 = PKCS12_init(NID_pkcs7_data);
    PKCS12_pack_authsafes(p12, safes);
    PKCS12_set_mac(p12, "secret", -1, nullptr, 0, 2048, EVP_sha256());
    if (mac_claim != 0) {
      const ASN1_INTEGER *iter = nullptr;
      PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
      ASN1_INTEGER_set(const_cast<ASN1_INTEGER *>(iter), mac_claim);
    }
    BIO *out = BIO_new(BIO_s_mem());
    i2d_PKCS12_bio(out, p12);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(key_bags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(cert_bags, PKCS12_SAFEBAG_free);
    return take(out);
  }
  // A container under the empty password as `openssl pkcs12 -export -passout pass:` writes it
  // (the MAC over the password "", bags not encrypted), with a MAC of `mac_iter` iterations,
  // then claiming `mac_claim` when that is not 0.
  std::string empty_password_p12(int mac_iter, long mac_claim = 0) const {
    PKCS12 *p12 = PKCS12_create("", nullptr, key_, cert_, nullptr, -1, -1, 0, mac_iter, 0);
    if (p12 != nullptr && mac_claim != 0) {
      const ASN1_INTEGER *iter = nullptr;
      PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
      ASN1_INTEGER_set(const_cast<ASN1_INTEGER *>(iter), mac_claim);
    }
    BIO *out = BIO_new(BIO_s_mem());
    if (p12 != nullptr) i2d_PKCS12_bio(out, p12);
    PKCS12_free(p12);
    return take(out);
  }

 private:
  static std::string take(BIO *bio) {
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n > 0 ? n : 0));
    BIO_free(bio);
    return s;
  }
  EVP_PKEY *key_ = nullptr;
  X509 *cert_ = nullptr;
};

// A container or key asking for hours of key derivation is refused at once as unusable (24);
// counts as high as certtool and openssl write still load.
TEST(SigningProfiles, HostileIterationCountsAreRefused) {
  const Api &api = loaded_api();
  HostileCounts make;
  ASSERT_TRUE(make.ok());
  vorn_test::TempDir dir;
  const std::string sha1 = sha1_id("signer");
  const long kHuge = 2147483647;
  struct Case {
    std::string what, file;
    bool p12;
    int rc;
    uint32_t result;
  };
  auto file = [&](const std::string &name, const std::string &bytes) {
    vorn_test::write_file(dir.file(name), bytes);
    return dir.file(name);
  };
  const std::vector<Case> cases = {
      {"container as made", file("plain.p12", make.p12(nullptr, nullptr)), true, 0, 0},
      // Claimed, not used to encrypt: under the right password (the MAC matches) the bag decrypts
      // to nothing usable, so the container is unusable rather than the password wrong.
      {"key bag of a million iterations",
       file("million.p12", make.p12(make.pbes2(1000000), nullptr)), true, 5, 24},
      {"MAC count", file("mac.p12", make.p12(nullptr, nullptr, kHuge)), true, 5, 24},
      {"key bag count", file("bag.p12", make.p12(make.pbes2(kHuge), nullptr)), true, 5, 24},
      {"encrypted safe count", file("safe.p12", make.p12(nullptr, make.pbes2(kHuge))), true, 5, 24},
      {"scrypt cost", file("scrypt.p12", make.p12(make.pbes2(0, 16384, 8, 1000), nullptr)), true, 5,
       24},
      {"PEM key as made", file("plain.key", make.pem_key(nullptr)), false, 0, 0},
      {"PEM key count", file("huge.key", make.pem_key(make.pbes2(kHuge))), false, 5, 24},
      {"PEM key scrypt cost", file("scrypt.key", make.pem_key(make.pbes2(0, 16384, 8, 2000))),
       false, 5, 24},
  };
  for (const Case &c : cases) {
    Signers signers(api);
    SigRcpSsfInformation *rec =
        signers.add(sha1, c.p12 ? c.file : "certfile=" + fx("signer.pem") + ",keyfile=" + c.file,
                    std::string("secret"));
    Output out = sign(api, "PKCS7", "SHA1", "x", signers.list());
    EXPECT_EQ(out.rc, c.rc) << c.what;
    EXPECT_EQ(rec->uResult, c.result) << c.what;
  }
  EXPECT_TRUE(vorn_test::contains(trace(), "iteration count too large"));
}

// A PEM block as the toolkit's writer lays it out, with body lines of `width` characters, every
// line ended by `eol`.
std::string pem_block(const std::string &name, const std::string &der, size_t width = 64,
                      const std::string &eol = "\n") {
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64.data()),
                          reinterpret_cast<const unsigned char *>(der.data()),
                          static_cast<int>(der.size()));
  b64.resize(static_cast<size_t>(n));
  std::string text = "-----BEGIN " + name + "-----" + eol;
  for (size_t i = 0; i < b64.size(); i += width) text += b64.substr(i, width) + eol;
  return text + "-----END " + name + "-----" + eol;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Signs once with the fixture signer's certificate and `key_file`: the call's code, the record's
// result, the wall time and the key derivations libcrypto ran.
struct KeyLoad {
  int rc;
  uint32_t result;
  double seconds;
  long derivations;
};
KeyLoad sign_with_key(const Api &api, const std::string &cert, const std::string &key_file,
                      const std::optional<std::string> &password) {
  Signers signers(api);
  SigRcpSsfInformation *rec = signers.add(
      sha1_id(cert), "certfile=" + fx(cert + ".pem") + ",keyfile=" + key_file, password);
  const long before = key_derivations();
  const auto start = std::chrono::steady_clock::now();
  Output out = sign(api, "PKCS7", "SHA1", "x", signers.list());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {out.rc, rec->uResult, took.count(), key_derivations() - before};
}

// The cap holds wherever the toolkit's PEM reader would find a key: every framing it accepts (a
// byte-order mark, CRLF, long lines, blocks it passes over, a "Proc-Type" header around the
// block). A key as made loads in each framing; the same framing of a key claiming 2^31-1
// iterations (which took minutes) is refused as unusable (24) before any derivation runs.
TEST(SigningProfiles, KeyDerivationCapHoldsInEveryPemFraming) {
  const Api &api = loaded_api();
  HostileCounts make;
  ASSERT_TRUE(make.ok());
  vorn_test::TempDir dir;
  const std::string good = make.key_der(nullptr);
  const std::string hostile = make.key_der(make.pbes2(2147483647));
  const std::string enc = "ENCRYPTED PRIVATE KEY";
  const std::string undecodable("\x30\x03\x02\x01\x00", 5);
  struct Framing {
    std::string what;
    std::function<std::string(const std::string &der)> frame;
  };
  const std::vector<Framing> framings = {
      {"as written", [&](const std::string &der) { return pem_block(enc, der); }},
      {"UTF-8 byte-order mark",
       [&](const std::string &der) { return "\xEF\xBB\xBF" + pem_block(enc, der); }},
      {"CRLF line ends", [&](const std::string &der) { return pem_block(enc, der, 64, "\r\n"); }},
      {"body on one line", [&](const std::string &der) { return pem_block(enc, der, 100000); }},
      {"line of 300 characters before",
       [&](const std::string &der) { return std::string(300, 'x') + "\n" + pem_block(enc, der); }},
      // The toolkit reads lines in pieces of 254 characters: the BEGIN line is the next piece.
      {"BEGIN after 254 characters on its line",
       [&](const std::string &der) { return std::string(254, 'x') + pem_block(enc, der); }},
      {"blanks after the markers",
       [&](const std::string &der) {
         return replace_all(pem_block(enc, der), "-----\n", "-----   \n");
       }},
      {"attributes and a certificate before",
       [&](const std::string &der) {
         return "Bag Attributes\n    localKeyID: 01 02\n" + vorn_test::read_file(fx("signer.pem")) +
                "Key Attributes: <No Attributes>\n" + pem_block(enc, der);
       }},
      {"undecodable encrypted block before",
       [&](const std::string &der) { return pem_block(enc, undecodable) + pem_block(enc, der); }},
      {"unreadable block before",
       [&](const std::string &der) {
         return "-----BEGIN " + enc + "-----\n!!!!\n-----END " + enc + "-----\n" +
                pem_block(enc, der);
       }},
      {"undecodable traditional block before",
       [&](const std::string &der) {
         return pem_block("RSA PRIVATE KEY", undecodable) + pem_block(enc, der);
       }},
      {"under a Proc-Type header", &HostileCounts::pem_under_header},
  };
  int index = 0;
  for (const Framing &f : framings) {
    SCOPED_TRACE(f.what);
    const std::string name = "key" + std::to_string(index++);
    vorn_test::write_file(dir.file(name + ".good"), f.frame(good));
    vorn_test::write_file(dir.file(name + ".hostile"), f.frame(hostile));
    KeyLoad loaded = sign_with_key(api, "signer", dir.file(name + ".good"), "secret");
    EXPECT_EQ(loaded.rc, 0);
    EXPECT_EQ(loaded.result, 0u);
    KeyLoad refused = sign_with_key(api, "signer", dir.file(name + ".hostile"), "secret");
    EXPECT_EQ(refused.rc, 5);
    EXPECT_EQ(refused.result, 24u);
    EXPECT_LT(refused.seconds, 5.0);
    EXPECT_EQ(refused.derivations, 0);
  }
  // Files in which the hostile key is not the one the reader takes, or not a key block it knows.
  const std::vector<std::pair<std::string, std::string>> refused_files = {
      {"a key under another pass phrase before",
       pem_block(enc, make.key_der(nullptr, "other")) + pem_block(enc, hostile)},
      {"the hostile key under another block name", pem_block("ANY PRIVATE KEY", hostile)},
      {"the hostile key as a traditional key", pem_block("RSA PRIVATE KEY", hostile)},
  };
  for (const auto &[what, text] : refused_files) {
    SCOPED_TRACE(what);
    vorn_test::write_file(dir.file("other.key"), text);
    KeyLoad refused = sign_with_key(api, "signer", dir.file("other.key"), "secret");
    EXPECT_EQ(refused.rc, 5);
    EXPECT_EQ(refused.result, 24u);
    EXPECT_LT(refused.seconds, 5.0);
    EXPECT_EQ(refused.derivations, 0);
  }
  EXPECT_TRUE(vorn_test::contains(trace(), "iteration count too large"));
}

// A wrong pass phrase costs the key derivations of the right one: the key file is decrypted once,
// never again by another reader. The schemes here are those whose derivations libcrypto runs
// (so that each is counted); at the cap the one derivation is all a wrong pass phrase costs.
TEST(SigningProfiles, WrongPassPhraseCostsOneDecryption) {
  const Api &api = loaded_api();
  HostileCounts make;
  ASSERT_TRUE(make.ok());
  vorn_test::TempDir dir;
  static unsigned char salt[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  struct Scheme {
    std::string what, cert, key_file;
  };
  auto file = [&](const std::string &name, const std::string &bytes) {
    vorn_test::write_file(dir.file(name), bytes);
    return dir.file(name);
  };
  const std::vector<Scheme> schemes = {
      {"PBES2, PBKDF2 with HMAC-SHA-256, DES-EDE3-CBC", "signer",
       file("des3.key", make.pem_key(nullptr, PKCS5_pbe2_set_iv(EVP_des_ede3_cbc(), 2048, salt, 8,
                                                                nullptr, NID_hmacWithSHA256)))},
      {"PBES2, scrypt, AES-256-CBC", "signer",
       file("scrypt.key", make.pem_key(nullptr, PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 8,
                                                                      nullptr, 1024, 8, 1)))},
      {"PKCS#12 PBE with SHA-1 and 3-key triple DES", "signer",
       file("pkcs12pbe.key",
            make.pem_key(nullptr,
                         PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, salt, 8)))},
  };
  for (const Scheme &s : schemes) {
    SCOPED_TRACE(s.what);
    KeyLoad right = sign_with_key(api, s.cert, s.key_file, "secret");
    EXPECT_EQ(right.rc, 0);
    EXPECT_EQ(right.result, 0u);
    EXPECT_GE(right.derivations, 1);
    KeyLoad wrong = sign_with_key(api, s.cert, s.key_file, "wrong");
    EXPECT_EQ(wrong.rc, 5);
    EXPECT_EQ(wrong.result, 24u);
    EXPECT_EQ(wrong.derivations, right.derivations);
  }
  // Made with 2048 iterations and claiming 2^24, the cap itself: whatever the pass phrase, the
  // one derivation at the cap gives a wrong key.
  const std::string at_cap =
      file("cap.key",
           make.pem_key(
               PKCS5_pbe2_set_iv(EVP_des_ede3_cbc(), 1 << 24, salt, 8, nullptr, NID_hmacWithSHA256),
               PKCS5_pbe2_set_iv(EVP_des_ede3_cbc(), 2048, salt, 8, nullptr, NID_hmacWithSHA256)));
  KeyLoad wrong = sign_with_key(api, "signer", at_cap, "secret");
  EXPECT_EQ(wrong.rc, 5);
  EXPECT_EQ(wrong.result, 24u);
  EXPECT_EQ(wrong.derivations, 1);
}

// An empty password stands for both forms writers use, "" (the BMPString 00 00, as openssl and
// certtool --empty-password write it) and no password at all (certtool --null-password). Every
// check of the MAC is paid from the one budget of the open, the common form first: at the cap a
// container of that form opens after one check, and one that matches neither is refused (24)
// after one check.
TEST(SigningProfiles, EmptyPasswordContainerAtTheCapChecksItsMacOnce) {
  const Api &api = loaded_api();
  HostileCounts make;
  ASSERT_TRUE(make.ok());
  vorn_test::TempDir dir;
  const int kCap = 1 << 24;
  struct Case {
    std::string what, bytes;
    int rc;
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {"MAC at the cap", make.empty_password_p12(kCap), 0, 0},
      {"MAC claiming the cap", make.empty_password_p12(2048, kCap), 5, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vorn_test::write_file(dir.file("cap.p12"), c.bytes);
    Signers signers(api);
    SigRcpSsfInformation *rec = signers.add(sha1_id("signer"), dir.file("cap.p12"), std::nullopt);
    const long before = key_derivations();
    Output out = sign(api, "PKCS7", "SHA1", "x", signers.list());
    EXPECT_EQ(out.rc, c.rc);
    EXPECT_EQ(rec->uResult, c.result);
    EXPECT_EQ(key_derivations() - before, 1);
  }
}

}  // namespace
}  // namespace signing
