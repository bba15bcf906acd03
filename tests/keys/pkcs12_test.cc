// PKCS#12 containers with GOST keys: certtool's containers open, the TC 26 MAC and the standard
// MAC are both accepted, passwords and friendly names are UTF-8.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "tests/keys/keys_env.h"
#include "toolkit/pbes2.h"
#include "toolkit/pkcs12_gost.h"

namespace keystest {
namespace {

// The password of the fixture containers and of every container made here; its Cyrillic letters
// take several bytes each in UTF-8, so each use also exercises the UTF-8 to BMPString conversion
// checked in Utf8PasswordsBecomeBmpStrings.
constexpr const char *kPassword = "пароль-1";

// Each test starts the toolkit first; start_toolkit acts once per process, so calling it in every
// SetUp repeats nothing.
class Pkcs12 : public ::testing::Test {
 protected:
  void SetUp() override { start_toolkit(); }
};

// Loads a DER container from disk; d2i_PKCS12 advances the local pointer, and a file that does not
// parse gives a null pointer, which the callers check with ASSERT_TRUE.
Pkcs12Ptr read_p12(const std::string &path) {
  std::vector<unsigned char> der = read_file(path);
  const unsigned char *p = der.data();
  return Pkcs12Ptr(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
}

// The result of parse: key and cert own what the parser handed back, others counts the extra
// certificates, and ok is true only when the parser returned exactly 1.
struct Parsed {
  PkeyPtr key;
  X509Ptr cert;
  int others = 0;
  bool ok = false;
};

// The key and certificate go into owners even when parsing fails, so anything the parser left
// behind is freed; the stack of extra certificates is counted, then freed with its entries.
Parsed parse(PKCS12 *p12, const char *password) {
  Parsed out;
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  STACK_OF(X509) *ca = nullptr;
  out.ok = vey_PKCS12_parse(p12, password, &key, &cert, &ca) == 1;
  out.key.reset(key);
  out.cert.reset(cert);
  out.others = ca ? sk_X509_num(ca) : 0;
  sk_X509_pop_free(ca, X509_free);
  return out;
}

TEST_F(Pkcs12, OpensCerttoolContainers) {
  // Each name has three fixtures: the certtool container, its key in PEM and its certificate in
  // PEM.
  for (const char *name : {"gost256", "gost512", "gost2001", "gost256b", "gost2001xa"}) {
    SCOPED_TRACE(name);
    Pkcs12Ptr p12 = read_p12(fixture(std::string(name) + ".p12"));
    ASSERT_TRUE(p12);
    Parsed parsed = parse(p12.get(), kPassword);
    ASSERT_TRUE(parsed.ok) << drain_errors();
    ASSERT_TRUE(parsed.key && parsed.cert);
    EXPECT_EQ(parsed.others, 0);
    // The parsed key must match the certificate's public key before it is compared with the PEM
    // key.
    EXPECT_EQ(X509_check_private_key(parsed.cert.get(), parsed.key.get()), 1);
    PkeyPtr expected_key = read_private_key(fixture(std::string(name) + ".key.pem"));
    EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), expected_key.get()), 1);
    X509Ptr expected = read_cert(fixture(std::string(name) + ".cert.pem"));
    EXPECT_EQ(X509_cmp(parsed.cert.get(), expected.get()), 0);
    int alias_len = 0;
    // The friendly name is not zero-terminated, so it is built from pointer and length; for
    // gost512 the expected text is "signer gost512".
    const unsigned char *alias = X509_alias_get0(parsed.cert.get(), &alias_len);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(alias), alias_len),
              std::string("signer ") + name);
  }
  // A wrong password or none: refused by the MAC.
  Pkcs12Ptr p12 = read_p12(fixture("gost512.p12"));
  // A different password of the same length fails the MAC check, so parse reports failure instead
  // of returning a key.
  EXPECT_FALSE(parse(p12.get(), "пароль-2").ok);
  EXPECT_FALSE(parse(p12.get(), nullptr).ok);
  // The refusals leave errors on the thread's queue; clearing them keeps them out of the
  // drain_errors output of later assertions.
  ERR_clear_error();
}

// certtool's GOST MAC is the TC 26 one: PBKDF2 with GOST R 34.11-2012 512-bit, which we reproduce.
TEST_F(Pkcs12, ReproducesCerttoolsTc26Mac) {
#ifdef __SANITIZE_ADDRESS__
  // certtool iterates 600000 times; the same code runs under the sanitizers in WritesTheTc26Mac.
  GTEST_SKIP() << "too slow under AddressSanitizer";
#endif
  Pkcs12Ptr p12 = read_p12(fixture("gost256-tc26mac.p12"));
  ASSERT_TRUE(p12);
  const ASN1_OCTET_STRING *stored = nullptr;
  const X509_ALGOR *macalg = nullptr;
  PKCS12_get0_mac(&stored, &macalg, nullptr, nullptr, p12.get());
  const ASN1_OBJECT *macoid = nullptr;
  X509_ALGOR_get0(&macoid, nullptr, nullptr, macalg);
  // The MAC algorithm must be the 512-bit GOST R 34.11-2012 digest named above; nid() gives 0 for
  // an unknown identifier, which would fail this check.
  EXPECT_EQ(OBJ_obj2nid(macoid), nid("1.2.643.7.1.1.2.3"));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int maclen = 0;
  // The TC 26 MAC is recomputed from the container and the password alone; 64 bytes are expected,
  // the size of a 512-bit digest.
  ASSERT_EQ(PKCS12_gen_mac_tc26_v1(p12.get(), kPassword, -1, mac, &maclen), 1) << drain_errors();
  ASSERT_EQ(maclen, 64u);
  // Both sides go through to_hex so that a mismatch prints as readable hex.
  EXPECT_EQ(to_hex(mac, maclen), to_hex(ASN1_STRING_get0_data(stored), ASN1_STRING_length(stored)));
}

// A container we make with the TC 26 MAC over GOST R 34.11-2012 512-bit: a 64-byte MAC, a 32-byte
// salt, reproduced only by the TC 26 method, and accepted by certtool.
TEST_F(Pkcs12, WritesTheTc26Mac) {
  PkeyPtr key = read_private_key(fixture("gost256.key.pem"));
  X509Ptr cert = read_cert(fixture("gost256.cert.pem"));
  ASSERT_TRUE(key && cert);
  // A MAC iteration count of -1 makes PKCS12_create add no MAC, so the one set next is the only
  // MAC; "Ключ" becomes the certificate's friendly name.
  Pkcs12Ptr p12(PKCS12_create(kPassword, "Ключ", key.get(), cert.get(), nullptr, 0, 0, 0, -1, 0));
  ASSERT_TRUE(p12) << drain_errors();
  const EVP_MD *md = EVP_get_digestbynid(nid("1.2.643.7.1.1.2.3"));
  ASSERT_NE(md, nullptr);
  // A null salt of length 0 leaves the salt to vey_PKCS12_set_mac, and the checks below expect it
  // to choose 32 bytes; the MAC uses 2000 iterations of the 512-bit digest.
  ASSERT_EQ(vey_PKCS12_set_mac(p12.get(), kPassword, -1, nullptr, 0, 2000, md), 1)
      << drain_errors();

  const ASN1_OCTET_STRING *mac = nullptr, *salt = nullptr;
  PKCS12_get0_mac(&mac, nullptr, &salt, nullptr, p12.get());
  // 64 bytes is the output of the 512-bit digest, so a MAC of any other length would mean another
  // digest was used.
  EXPECT_EQ(ASN1_STRING_length(mac), 64);
  EXPECT_EQ(ASN1_STRING_length(salt), 32);
  EXPECT_EQ(vey_PKCS12_verify_mac(p12.get(), kPassword, -1), 1);
  // The toolkit's own check (TC 26 for GOST digests) agrees.
  EXPECT_EQ(PKCS12_verify_mac(p12.get(), kPassword, -1), 1);
  // A wrong password yields 0; the error it queues is cleared on the next line.
  EXPECT_EQ(vey_PKCS12_verify_mac(p12.get(), "пароль-2", -1), 0);
  ERR_clear_error();

  Parsed parsed = parse(p12.get(), kPassword);
  ASSERT_TRUE(parsed.ok) << drain_errors();
  EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), key.get()), 1);
  int alias_len = 0;
  const unsigned char *alias = X509_alias_get0(parsed.cert.get(), &alias_len);
  // The UTF-8 friendly name comes back byte for byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(alias), alias_len), "Ключ");

  unsigned char *der = nullptr;
  // i2d_PKCS12 allocates der; it is freed right after the copy is written to disk.
  int der_len = i2d_PKCS12(p12.get(), &der);
  ASSERT_GT(der_len, 0);
  std::string path = temp_dir() + "/ours.p12";
  write_file(path, {der, der + der_len});
  OPENSSL_free(der);
  std::string output;
  // certtool must open the written file with the right password (exit 0) and fail with exit 1 on a
  // wrong one; output is reused for both runs and shown when either check fails.
  EXPECT_EQ(run(std::string(CERTTOOL) + " --p12-info --inder --password '" + kPassword +
                    "' --infile " + path,
                &output),
            0)
      << output;
  EXPECT_EQ(run(std::string(CERTTOOL) + " --p12-info --inder --password 'wrong' --infile " + path,
                &output),
            1)
      << output;
}

// The standard MAC with a GOST digest (as older writers make it) is tried first and accepted; the
// toolkit's own check knows only the TC 26 MAC for GOST digests.
TEST_F(Pkcs12, StandardMacWithAGostDigest) {
  PkeyPtr key = read_private_key(fixture("gost512.key.pem"));
  X509Ptr cert = read_cert(fixture("gost512.cert.pem"));
  Pkcs12Ptr p12(PKCS12_create(kPassword, nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, -1, 0));
  ASSERT_TRUE(p12);
  const EVP_MD *md = EVP_get_digestbynid(nid("1.2.643.7.1.1.2.2"));
  // This switch makes the toolkit write the standard MAC for a GOST digest.
  setenv("LEGACY_GOST_PKCS12", "1", 1);
  // The variable is set only around this call and removed at once, so no other test sees the
  // legacy behaviour; a single iteration is enough for the checks.
  int set = PKCS12_set_mac(p12.get(), kPassword, -1, nullptr, 0, 1, md);
  unsetenv("LEGACY_GOST_PKCS12");
  ASSERT_EQ(set, 1) << drain_errors();
  // The mark lets the errors of the toolkit's expected refusal be dropped without clearing
  // anything queued before it.
  ERR_set_mark();
  EXPECT_NE(PKCS12_verify_mac(p12.get(), kPassword, -1), 1);
  ERR_pop_to_mark();
  // vey_PKCS12_verify_mac accepts the standard form with the right password and rejects a wrong
  // one with 0.
  EXPECT_EQ(vey_PKCS12_verify_mac(p12.get(), kPassword, -1), 1);
  EXPECT_EQ(vey_PKCS12_verify_mac(p12.get(), "wrong", -1), 0);
  Parsed parsed = parse(p12.get(), kPassword);
  ASSERT_TRUE(parsed.ok) << drain_errors();
  EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), key.get()), 1);
  ERR_clear_error();
}

// vey_PKCS12_set_mac with a null digest is expected to fall back to SHA-1 and to choose a 32-byte
// salt.
TEST_F(Pkcs12, DefaultMacIsSha1WithA32ByteSalt) {
  PkeyPtr key = read_private_key(fixture("gost256.key.pem"));
  X509Ptr cert = read_cert(fixture("gost256.cert.pem"));
  Pkcs12Ptr p12(PKCS12_create(kPassword, nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, -1, 0));
  ASSERT_TRUE(p12);
  ASSERT_EQ(vey_PKCS12_set_mac(p12.get(), kPassword, -1, nullptr, 0, 1, nullptr), 1)
      << drain_errors();
  const ASN1_OCTET_STRING *mac = nullptr, *salt = nullptr;
  const X509_ALGOR *macalg = nullptr;
  PKCS12_get0_mac(&mac, &macalg, &salt, nullptr, p12.get());
  const ASN1_OBJECT *macoid = nullptr;
  X509_ALGOR_get0(&macoid, nullptr, nullptr, macalg);
  EXPECT_EQ(OBJ_obj2nid(macoid), NID_sha1);
  EXPECT_EQ(ASN1_STRING_length(salt), 32);
  EXPECT_EQ(vey_PKCS12_verify_mac(p12.get(), kPassword, -1), 1);
}

// A UTF-8 password becomes a BMPString: two big-endian bytes a character, then 00 00.
TEST_F(Pkcs12, Utf8PasswordsBecomeBmpStrings) {
  const char *utf8 = "Пи";
  // The BMPString the test expects for utf8, terminator included; the two derivations below can
  // only agree if the UTF-8 call produces exactly these bytes.
  const unsigned char bmp[] = {0x04, 0x1f, 0x04, 0x38, 0x00, 0x00};
  const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char from_utf8[32], from_bmp[32];
  const EVP_MD *md = EVP_sha256();
  // Both calls use the same salt, ID 3 (MAC key material in PKCS#12 key derivation), one iteration
  // and 32 bytes of SHA-256; only the password encoding differs.
  ASSERT_EQ(PKCS12_key_gen_utf8(utf8, static_cast<int>(std::strlen(utf8)),
                                const_cast<unsigned char *>(salt), 8, 3, 1, 32, from_utf8, md),
            1);
  ASSERT_EQ(PKCS12_key_gen_uni(const_cast<unsigned char *>(bmp), sizeof bmp,
                               const_cast<unsigned char *>(salt), 8, 3, 1, 32, from_bmp, md),
            1);
  EXPECT_EQ(to_hex(from_utf8, 32), to_hex(from_bmp, 32));
}

TEST_F(Pkcs12, RefusesContainersWithoutMacOrWithBrokenOnes) {
  Pkcs12Ptr p12 = read_p12(fixture("gost256.p12"));
  ASSERT_TRUE(p12);
  const ASN1_OCTET_STRING *mac = nullptr;
  PKCS12_get0_mac(&mac, nullptr, nullptr, nullptr, p12.get());
  // The getter hands out a const pointer; casting it away lets the test flip the low bit of the
  // first MAC byte in memory.
  ASN1_OCTET_STRING *writable = const_cast<ASN1_OCTET_STRING *>(mac);
  writable->data[0] ^= 1;
  EXPECT_EQ(vey_PKCS12_verify_mac(p12.get(), kPassword, -1), 0);
  // parse checks the MAC as well and fails on the changed one.
  EXPECT_FALSE(parse(p12.get(), kPassword).ok);
  ERR_clear_error();

  PkeyPtr key = read_private_key(fixture("gost256.key.pem"));
  X509Ptr cert = read_cert(fixture("gost256.cert.pem"));
  // Created with -1 MAC iterations, this container carries no MAC, which vey_PKCS12_verify_mac
  // treats as a failure; a null container also gives 0.
  Pkcs12Ptr bare(PKCS12_create(kPassword, nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, -1, 0));
  EXPECT_EQ(vey_PKCS12_verify_mac(bare.get(), kPassword, -1), 0);
  EXPECT_EQ(vey_PKCS12_verify_mac(nullptr, kPassword, -1), 0);
  ERR_clear_error();
}

// Our PBKDF2 against the toolkit's over the edges of HMAC's key handling (empty, one block,
// longer than a block and hashed), of the salt and of the output (partial and several blocks),
// and RFC 7914's PBKDF2-HMAC-SHA-256 example.
TEST_F(Pkcs12, Pbkdf2AgreesWithTheToolkit) {
  // For SHA-1 and SHA-256 the HMAC block is 64 bytes, so block64 is used as it is and block65 is
  // hashed first; for SHA-512 the block is 128 bytes, which the 200-byte password exceeds.
  const std::string block64(64, 'k'), block65(65, 'k'), long_password(200, 'q');
  const std::vector<std::string> passwords = {"", "p", block64, block65, long_password, kPassword};
  // An empty, an 8-byte and a 64-byte salt.
  const std::vector<std::string> salts = {"", "saltsalt", std::string(64, 's')};
  for (int md_nid : {NID_sha1, NID_sha256, NID_sha512}) {
    const EVP_MD *md = EVP_get_digestbynid(md_nid);
    ASSERT_NE(md, nullptr);
    for (const std::string &password : passwords) {
      for (const std::string &salt : salts) {
        for (uint64_t iterations : {1, 2, 1000}) {
          // The output lengths cross block edges: with SHA-1 (20 bytes) 16 is a partial block, 20
          // exactly one block and 33 one block plus 13 bytes; with SHA-512 (64 bytes) 100 is one
          // block plus 36 bytes.
          for (size_t length : {16, 20, 33, 64, 100}) {
            // The trace names every parameter so that a failing case can be found among the 3 x 6
            // x 3 x 3 x 5 = 810 combinations.
            SCOPED_TRACE(std::string(OBJ_nid2sn(md_nid)) + " password " +
                         std::to_string(password.size()) + " salt " + std::to_string(salt.size()) +
                         " c " + std::to_string(iterations) + " out " + std::to_string(length));
            std::vector<unsigned char> ours(length), theirs(length);
            const auto *pw = reinterpret_cast<const unsigned char *>(password.data());
            const auto *sa = reinterpret_cast<const unsigned char *>(salt.data());
            // Ours takes the digest as a NID and the sizes as size_t; the toolkit's takes an
            // EVP_MD and ints, hence the casts in the next call.
            ASSERT_TRUE(vey_pbkdf2_hmac(md_nid, pw, password.size(), sa, salt.size(), iterations,
                                        ours.data(), length));
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), sa,
                                        static_cast<int>(salt.size()), static_cast<int>(iterations),
                                        md, static_cast<int>(length), theirs.data()),
                      1);
            EXPECT_EQ(ours, theirs);
          }
        }
      }
    }
  }
  std::vector<unsigned char> out(64);
  ASSERT_TRUE(vey_pbkdf2_hmac(NID_sha256, reinterpret_cast<const unsigned char *>("passwd"), 6,
                              reinterpret_cast<const unsigned char *>("salt"), 4, 1, out.data(),
                              out.size()));
  // For this fixed input the 64 expected bytes are two SHA-256 blocks of output from a single
  // iteration.
  EXPECT_EQ(to_hex(out.data(), out.size()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  // MD5 is expected to be refused; the output buffer is left unchecked after the refusal.
  EXPECT_FALSE(vey_pbkdf2_hmac(NID_md5, out.data(), 1, out.data(), 1, 1, out.data(), 16));
}

// Keys and containers the openssl command encrypts under PBES2: the combinations we derive
// ourselves (AES-CBC with HMAC-SHA-1/256/512) and those left to the toolkit (another cipher,
// another PRF) open to the same key; a wrong password opens nothing.
TEST_F(Pkcs12, Pbes2KeysAndContainersOfTheOpensslCommand) {
  // Builds the reference material once: a P-256 key, its unencrypted PKCS#8 DER for comparison and
  // a self-signed certificate valid for one day.
  const std::string dir = temp_dir() + "/pbes2";
  ASSERT_EQ(run("mkdir -p '" + dir + "' && cd '" + dir +
                "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem"
                " && openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out k.der"
                " && openssl req -x509 -new -key k.pem -subj /CN=pbes2 -days 1 -out c.pem"),
            0);
  const std::vector<unsigned char> plain = read_file(dir + "/k.der");
  struct Case {
    const char *cipher, *prf;
    int handled;  // 1 derived here, -1 left to the toolkit
  };
  // The first three pairs are derived here; triple DES and HMAC-SHA-384 fall outside that set and
  // are expected to go to the toolkit.
  for (const Case &c :
       {Case{"aes-128-cbc", "hmacWithSHA1", 1}, Case{"aes-192-cbc", "hmacWithSHA256", 1},
        Case{"aes-256-cbc", "hmacWithSHA512", 1}, Case{"des-ede3-cbc", "hmacWithSHA256", -1},
        Case{"aes-256-cbc", "hmacWithSHA384", -1}}) {
    SCOPED_TRACE(std::string(c.cipher) + " " + c.prf);
    const std::string out = dir + "/" + c.cipher + "-" + c.prf + ".der";
    // Encrypts the key under PBES2 with 2048 iterations and the password "secret", written as DER.
    ASSERT_EQ(run(std::string("openssl pkcs8 -topk8 -in '") + dir + "/k.pem' -v2 " + c.cipher +
                  " -v2prf " + c.prf + " -iter 2048 -passout pass:secret -outform DER -out '" +
                  out + "'"),
              0);
    std::vector<unsigned char> der = read_file(out);
    const unsigned char *p = der.data();
    // The encrypted PKCS#8 structure parses as X509_SIG: its algorithm holds the PBES2 parameters
    // and its octet string the ciphertext.
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(
        d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())), X509_SIG_free);
    ASSERT_TRUE(sig);
    const X509_ALGOR *alg = nullptr;
    const ASN1_OCTET_STRING *data = nullptr;
    X509_SIG_get0(sig.get(), &alg, &data);
    unsigned char *raw = nullptr;
    int raw_len = 0;
    // The return value shows which path ran, 1 when decrypted here and -1 when left to the
    // toolkit; 6 is the length of "secret".
    EXPECT_EQ(vey_pbes2_decrypt(alg, "secret", 6, ASN1_STRING_get0_data(data),
                                ASN1_STRING_length(data), &raw, &raw_len),
              c.handled);
    // The plaintext key is wiped as it is freed.
    OPENSSL_clear_free(raw, static_cast<size_t>(raw_len));
    // vey_decrypt_item must give the same key on both paths; re-encoding it must reproduce the
    // reference DER byte for byte.
    auto *p8 = static_cast<PKCS8_PRIV_KEY_INFO *>(
        vey_decrypt_item(alg, data, "secret", 6, ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO)));
    ASSERT_NE(p8, nullptr) << drain_errors();
    unsigned char *back = nullptr;
    int back_len = i2d_PKCS8_PRIV_KEY_INFO(p8, &back);
    EXPECT_EQ(std::vector<unsigned char>(back, back + back_len), plain);
    OPENSSL_free(back);
    PKCS8_PRIV_KEY_INFO_free(p8);
    // A password of the same length that differs in one letter gives no key.
    EXPECT_EQ(vey_decrypt_item(alg, data, "secreT", 6, ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO)),
              nullptr);
    ERR_clear_error();
  }
  // A container with the key and certificate bags under different PBES2 ciphers and a SHA-512 MAC.
  ASSERT_EQ(run("cd '" + dir +
                "' && openssl pkcs12 -export -inkey k.pem -in c.pem -passout"
                " pass:secret -keypbe aes-256-cbc -certpbe aes-128-cbc -macalg sha512"
                " -out c.p12"),
            0);
  // Different ciphers for the key and certificate bags and a SHA-512 MAC are all handled within
  // one parse.
  Pkcs12Ptr p12 = read_p12(dir + "/c.p12");
  ASSERT_TRUE(p12);
  Parsed parsed = parse(p12.get(), "secret");
  ASSERT_TRUE(parsed.ok) << drain_errors();
  PkeyPtr expected = read_private_key(dir + "/k.pem");
  EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), expected.get()), 1);
  X509Ptr cert = read_cert(dir + "/c.pem");
  EXPECT_EQ(X509_cmp(parsed.cert.get(), cert.get()), 0);
  EXPECT_FALSE(parse(p12.get(), "secreT").ok);
  ERR_clear_error();
}

}  // namespace
}  // namespace keystest
