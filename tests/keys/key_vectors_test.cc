// The published GOST R 34.10 example keys: decoded from PKCS#8 and SubjectPublicKeyInfo, they give
// the printed public key, verify the printed signature and sign afresh.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "tests/keys/der.h"
#include "tests/keys/keys_env.h"

namespace keystest {
namespace {

struct Vector {
  std::string name;
  std::map<std::string, std::string> fields;
  // Decodes the field's hex and reverses the bytes, so a value printed most significant byte first
  // comes out little-endian: "0102" gives {0x02, 0x01}. fields.at throws std::out_of_range when
  // the vector has no such field.
  std::vector<unsigned char> le(const std::string &key) const {
    std::vector<unsigned char> v = from_hex(fields.at(key));
    std::reverse(v.begin(), v.end());
    return v;
  }
  std::vector<unsigned char> be(const std::string &key) const { return from_hex(fields.at(key)); }
};

// Blank lines and lines starting with '#' are skipped. A line starting with '[' opens a new Vector
// named by its text without the first and last characters. Each "name = value" line lands in the
// latest vector, and a repeated name keeps the last value. Such lines before any section, and any
// other line, are dropped. A file that cannot be opened yields no vectors.
std::vector<Vector> load_vectors(const std::string &path) {
  std::ifstream in(path);
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      out.push_back(Vector{line.substr(1, line.size() - 2), {}});
      continue;
    }
    size_t eq = line.find(" = ");
    if (eq != std::string::npos && !out.empty())
      out.back().fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

class KeyVectors : public ::testing::TestWithParam<Vector> {
 protected:
  void SetUp() override { start_toolkit(); }
};

// Both private-key encodings must decode to the same record: the key type and parameter set named
// by the OIDs, the private key stored little-endian, and the public key as X || Y with each
// coordinate little-endian.
TEST_P(KeyVectors, PrivateKeyFormsGiveThePublishedPublicKey) {
  const Vector &v = GetParam();
  std::vector<unsigned char> d_le = v.le("d");
  std::vector<unsigned char> pub = v.le("qx");
  std::vector<unsigned char> qy = v.le("qy");
  // The expected public key is qx || qy, each reversed to little-endian, the layout of
  // record->pub_key.
  pub.insert(pub.end(), qy.begin(), qy.end());
  const std::string key_oid = v.fields.at("key");
  const std::string params_oid = v.fields.at("params");

  // The legacy form (OCTET STRING of the little-endian key) and the INTEGER form.
  std::vector<std::vector<unsigned char>> forms = {der::octet_string(d_le),
                                                   der::integer(v.be("d"))};
  for (const auto &form : forms) {
    // Each form is wrapped in a PKCS#8 structure with the key's OID and its parameters built from
    // the parameter-set OID, then parsed as DER before the toolkit turns it into a key.
    std::vector<unsigned char> p8 = der::pkcs8(key_oid, der::key_params(params_oid), form);
    const unsigned char *p = p8.data();
    P8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(p8.size())));
    ASSERT_TRUE(info);
    PkeyPtr key(EVP_PKCS82PKEY(info.get()));
    ASSERT_TRUE(key) << drain_errors();
    MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), nid(key_oid.c_str()));
    EXPECT_EQ(static_cast<int>(record->param_nid), nid(params_oid.c_str()));
    // Bytes are compared as hex strings so that a failure prints readable values.
    EXPECT_EQ(to_hex(record->priv_key, record->priv_key_len), to_hex(d_le.data(), d_le.size()));
    EXPECT_EQ(to_hex(record->pub_key, record->pub_key_len), to_hex(pub.data(), pub.size()));
  }
}

// A public key built from the printed point must verify the printed signature and reject it after
// one flipped bit. The key decoded from PKCS#8 must sign afresh, with a signature that verifies,
// and both keys must compare equal.
TEST_P(KeyVectors, PublishedSignatureVerifiesAndFreshOnesToo) {
  const Vector &v = GetParam();
  std::vector<unsigned char> pub = v.le("qx");
  std::vector<unsigned char> qy = v.le("qy");
  pub.insert(pub.end(), qy.begin(), qy.end());
  std::vector<unsigned char> spki =
      der::spki(v.fields.at("key"), der::key_params(v.fields.at("params")), pub);
  const unsigned char *p = spki.data();
  PkeyPtr pubkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  ASSERT_TRUE(pubkey) << drain_errors();

  // The digest travels as the little-endian octets of e, the signature as s || r.
  std::vector<unsigned char> digest = v.le("e");
  std::vector<unsigned char> sig = v.be("s");
  std::vector<unsigned char> r = v.be("r");
  sig.insert(sig.end(), r.begin(), r.end());
  PkeyCtxPtr vctx(EVP_PKEY_CTX_new(pubkey.get(), nullptr));
  ASSERT_TRUE(vctx);
  ASSERT_EQ(EVP_PKEY_verify_init(vctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_verify(vctx.get(), sig.data(), sig.size(), digest.data(), digest.size()), 1);
  // Flips the low bit of the middle byte, which is the first byte of r when s and r have equal
  // length.
  sig[sig.size() / 2] ^= 1;
  EXPECT_NE(EVP_PKEY_verify(vctx.get(), sig.data(), sig.size(), digest.data(), digest.size()), 1);

  std::vector<unsigned char> p8 = der::pkcs8(
      v.fields.at("key"), der::key_params(v.fields.at("params")), der::octet_string(v.le("d")));
  p = p8.data();
  P8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(p8.size())));
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  ASSERT_TRUE(key);
  PkeyCtxPtr sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(sctx.get()), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_sign(sctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
  // The test expects a signature exactly as long as the X || Y public key.
  ASSERT_EQ(len, pub.size());
  std::vector<unsigned char> fresh(len);
  ASSERT_EQ(EVP_PKEY_sign(sctx.get(), fresh.data(), &len, digest.data(), digest.size()), 1);
  EXPECT_EQ(EVP_PKEY_verify(vctx.get(), fresh.data(), fresh.size(), digest.data(), digest.size()),
            1);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), pubkey.get()), 1);
}

// The vectors file is read while the suite is registered, before any test runs. Each test is named
// after its section title with every non-alphanumeric character replaced by '_', since test names
// take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Published, KeyVectors,
                         ::testing::ValuesIn(load_vectors(std::string(VORN_SOURCE_DIR) +
                                                          "/tests/vectors/gost3410_keys.txt")),
                         [](const ::testing::TestParamInfo<Vector> &info) {
                           std::string n;
                           for (char c : info.param.name)
                             n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
}  // namespace keystest
