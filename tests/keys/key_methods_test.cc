// Key generation, parameter strings, contexts, PKCS#8 forms, printing and the key identifier of
// GOST R 34.10 keys through the toolkit's generic key interfaces.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_keys_internal.h"
#include "tests/keys/der.h"
#include "tests/keys/keys_env.h"

namespace keystest {
namespace {

// Dotted key-type identifiers, turned into NIDs through nid() wherever they are used.
constexpr const char *kKey2001 = "1.2.643.2.2.19";
constexpr const char *kKey256 = "1.2.643.7.1.1.1.1";
constexpr const char *kKey512 = "1.2.643.7.1.1.1.2";

class KeyMethods : public ::testing::Test {
 protected:
  void SetUp() override { start_toolkit(); }
};

// Returns null at the first step that fails and leaves the toolkit errors queued, so callers can
// print them with drain_errors.
PkeyPtr generate(const char *key_oid, const char *paramset) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(nid(key_oid), nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return nullptr;
  if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", paramset) != 1) return nullptr;
  EVP_PKEY *key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) != 1) return nullptr;
  return PkeyPtr(key);
}

// The parameter set a "paramset" string selects on a key type, or null when it is refused.
struct ParamsetCase {
  const char *key;
  const char *value;
  const char *expected;  // dotted identifier, or null for a refusal
};

// Each identifier (the three key types and three others) must get both its key method and its
// ASN.1 method from the engine with id "gost". Each lookup takes a reference that ENGINE_finish
// releases.
TEST_F(KeyMethods, ServedByTheGostEngine) {
  for (const char *oid :
       {kKey2001, kKey256, kKey512, "1.2.643.2.2.98", "1.2.643.7.1.1.6.1", "1.2.643.7.1.1.6.2"}) {
    SCOPED_TRACE(oid);
    ENGINE *e = ENGINE_get_pkey_meth_engine(nid(oid));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ENGINE_get_id(e), "gost");
    ENGINE_finish(e);
    e = ENGINE_get_pkey_asn1_meth_engine(nid(oid));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ENGINE_get_id(e), "gost");
    ENGINE_finish(e);
  }
}

// Keys under the agreement identifiers are the signature key types of the same size.
TEST_F(KeyMethods, AgreementIdentifiersFoldOntoKeyTypes) {
  // The generated 256-bit key's raw public bytes are put into a SubjectPublicKeyInfo under
  // 1.2.643.7.1.1.6.1. Decoding it must give the kKey256 type and a key equal to the original.
  PkeyPtr key = generate(kKey256, "A");
  MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
  std::vector<unsigned char> pub(record->pub_key, record->pub_key + record->pub_key_len);
  std::vector<unsigned char> spki =
      der::spki("1.2.643.7.1.1.6.1", der::key_params("1.2.643.2.2.35.1", "1.2.643.7.1.1.2.2"), pub);
  const unsigned char *p = spki.data();
  PkeyPtr agreement(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  ASSERT_TRUE(agreement) << drain_errors();
  EXPECT_EQ(EVP_PKEY_get_base_id(agreement.get()), nid(kKey256));
  EXPECT_EQ(EVP_PKEY_eq(agreement.get(), key.get()), 1);
}

// Each case runs a paramgen context with one "paramset" string. The table shows that a set of the
// other key size is refused, and that "TCA" is accepted while "tca" is not.
TEST_F(KeyMethods, ParamsetStrings) {
  const ParamsetCase cases[] = {
      {kKey2001, "A", "1.2.643.2.2.35.1"},
      {kKey2001, "0", "1.2.643.2.2.35.0"},
      {kKey2001, "xb", "1.2.643.2.2.36.1"},
      {kKey2001, "XA", "1.2.643.2.2.36.0"},
      {kKey2001, "Xz", nullptr},
      {kKey2001, "D", nullptr},
      {kKey256, "TCA", "1.2.643.7.1.2.1.1.1"},
      {kKey256, "TCD", "1.2.643.7.1.2.1.1.4"},
      {kKey256, "tca", nullptr},  // not a TC 26 letter: looked up by name and unknown
      {kKey256, "b", "1.2.643.2.2.35.2"},
      {kKey256, "id-GostR3410-2001-CryptoPro-C-ParamSet", "1.2.643.2.2.35.3"},
      {kKey256, "id-tc26-gost-3410-2012-512-paramSetA", nullptr},  // a 512-bit set
      {kKey512, "C", "1.2.643.7.1.2.1.2.3"},
      {kKey512, "a", "1.2.643.7.1.2.1.2.1"},
      {kKey512, "id-tc26-gost-3410-2012-512-paramSetB", "1.2.643.7.1.2.1.2.2"},
      {kKey512, "1.2.643.2.2.35.1", nullptr},  // a 256-bit set
      {kKey512, "XA", nullptr},
  };
  for (const ParamsetCase &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(nid(c.key), nullptr));
    ASSERT_TRUE(ctx);
    ASSERT_EQ(EVP_PKEY_paramgen_init(ctx.get()), 1);
    int rc = EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", c.value);
    // A refused string skips paramgen altogether; only the rejection is checked.
    if (c.expected == nullptr) {
      EXPECT_NE(rc, 1);
      continue;
    }
    ASSERT_EQ(rc, 1);
    EVP_PKEY *params = nullptr;
    ASSERT_EQ(EVP_PKEY_paramgen(ctx.get(), &params), 1);
    // owner frees the generated parameters at the end of each iteration.
    PkeyPtr owner(params);
    EXPECT_EQ(static_cast<int>(mcc_get0_keypair(params)->param_nid), nid(c.expected));
  }
  ERR_clear_error();
}

// With no "paramset" given, paramgen must fail and leave params null.
TEST_F(KeyMethods, ParamgenWithoutAnySetFails) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(nid(kKey256), nullptr));
  ASSERT_EQ(EVP_PKEY_paramgen_init(ctx.get()), 1);
  EVP_PKEY *params = nullptr;
  EXPECT_NE(EVP_PKEY_paramgen(ctx.get(), &params), 1);
  EXPECT_EQ(params, nullptr);
  ERR_clear_error();
}

// For each generated key this test checks the sizes, a PEM private key round trip, a
// SubjectPublicKeyInfo round trip, and a raw sign verified with the public half alone.
TEST_F(KeyMethods, GeneratedKeysRoundTripThroughPkcs8AndSign) {
  const std::pair<const char *, const char *> kinds[] = {
      {kKey2001, "A"}, {kKey256, "TCA"}, {kKey256, "B"}, {kKey512, "A"}, {kKey512, "C"}};
  for (const auto &[key_oid, set] : kinds) {
    SCOPED_TRACE(std::string(key_oid) + " " + set);
    PkeyPtr key = generate(key_oid, set);
    ASSERT_TRUE(key) << drain_errors();
    MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->priv_key_present, 1u);
    EXPECT_EQ(EVP_PKEY_get_size(key.get()), static_cast<int>(record->pub_key_len));
    // A 128-byte public key means 1024 bits and 256 security bits; otherwise 512 and 128.
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), record->pub_key_len == 128 ? 1024 : 512);
    EXPECT_EQ(EVP_PKEY_get_security_bits(key.get()), record->pub_key_len == 128 ? 256 : 128);

    // PKCS#8 out and back: the legacy form, the same key.
    BioPtr mem(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_PrivateKey(mem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
              1);
    PkeyPtr back(PEM_read_bio_PrivateKey(mem.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(back) << drain_errors();
    EXPECT_EQ(EVP_PKEY_eq(key.get(), back.get()), 1);
    // In the legacy form the PKCS#8 private key content is an OCTET STRING with a one-byte length.
    // A 32-byte key therefore gives 34 bytes starting 04 20.
    P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
    const unsigned char *content = nullptr;
    int content_len = 0;
    ASSERT_EQ(PKCS8_pkey_get0(nullptr, &content, &content_len, nullptr, p8.get()), 1);
    ASSERT_EQ(content_len, static_cast<int>(2 + record->priv_key_len));
    EXPECT_EQ(content[0], 0x04);
    EXPECT_EQ(content[1], record->priv_key_len);

    // Public key out and back through SubjectPublicKeyInfo.
    unsigned char *spki = nullptr;
    int spki_len = i2d_PUBKEY(key.get(), &spki);
    ASSERT_GT(spki_len, 0);
    const unsigned char *p = spki;
    PkeyPtr pub(d2i_PUBKEY(nullptr, &p, spki_len));
    OPENSSL_free(spki);
    ASSERT_TRUE(pub);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), pub.get()), 1);
    EXPECT_EQ(EVP_PKEY_parameters_eq(key.get(), pub.get()), 1);

    // The digest is as long as the private key and filled with 0x5a. The signature buffer is sized
    // to the public key length.
    std::vector<unsigned char> digest(record->priv_key_len, 0x5a);
    PkeyCtxPtr sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(sctx.get()), 1);
    std::vector<unsigned char> sig(record->pub_key_len);
    size_t siglen = sig.size();
    ASSERT_EQ(EVP_PKEY_sign(sctx.get(), sig.data(), &siglen, digest.data(), digest.size()), 1);
    // Verification uses pub, which was decoded from the public key encoding and so holds no
    // private key.
    PkeyCtxPtr vctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(vctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_verify(vctx.get(), sig.data(), siglen, digest.data(), digest.size()), 1);
  }
}

// Checks whether the public key parameters name a digest after the curve, per key type and set.
TEST_F(KeyMethods, KeyParametersNameTheDigestOnlyForTheUsualSets) {
  struct Case {
    const char *key, *set;
    bool digest;
  } cases[] = {{kKey256, "A", true}, {kKey256, "TCA", true}, {kKey256, "TCB", false},
               {kKey512, "A", true}, {kKey512, "0", false},  {kKey2001, "A", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.set);
    PkeyPtr key = generate(c.key, c.set);
    ASSERT_TRUE(key);
    X509_PUBKEY *xpub = nullptr;
    ASSERT_EQ(X509_PUBKEY_set(&xpub, key.get()), 1);
    X509_ALGOR *alg = nullptr;
    ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, xpub), 1);
    int ptype = 0;
    const void *pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    ASSERT_EQ(ptype, V_ASN1_SEQUENCE);
    const ASN1_STRING *params = static_cast<const ASN1_STRING *>(pval);
    const unsigned char *p = ASN1_STRING_get0_data(params);
    // SEQUENCE header, then one object identifier or two.
    size_t first = 2 + p[3];
    // p[0] and p[1] are the SEQUENCE header and p[3] is the curve OID's length, so first is the
    // size of that OID's TLV. Anything beyond 2 + first bytes is the digest OID. This assumes
    // short-form lengths.
    EXPECT_EQ(static_cast<size_t>(ASN1_STRING_length(params)) > 2 + first, c.digest);
    X509_PUBKEY_free(xpub);
  }
}

// curve_mask writes 2 * size bytes of masked key. Both the bare bytes and the same bytes inside an
// OCTET STRING must decode back to the original private key.
TEST_F(KeyMethods, MaskedPrivateKeysDecodeToTheSameKey) {
  for (const auto &[key_oid, set] : {std::pair{kKey256, "A"}, std::pair{kKey512, "B"}}) {
    SCOPED_TRACE(key_oid);
    PkeyPtr key = generate(key_oid, set);
    ASSERT_TRUE(key);
    MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
    size_t size = record->priv_key_len;
    uint8_t der_oid[16];
    // Writes the DER of the key's parameter-set OID into the 16-byte buffer and returns its
    // length.
    size_t der_len = gost_paramset_der(static_cast<int>(record->param_nid), der_oid);
    std::vector<unsigned char> masked(2 * size);
    ASSERT_EQ(gostkeys::curve_mask(der_oid, der_len, size, record->priv_key, masked.data()), 1);
    EXPECT_NE(std::memcmp(masked.data(), record->priv_key, size), 0);
    // OBJ_obj2txt returns the text length, and resize trims the string to it.
    std::string set_oid(64, '\0');
    set_oid.resize(
        OBJ_obj2txt(set_oid.data(), 64, OBJ_nid2obj(static_cast<int>(record->param_nid)), 1));
    // Bare a || m, and a || m inside an OCTET STRING.
    for (const auto &content : {masked, der::octet_string(masked)}) {
      // The parameters hold only the curve OID.
      std::vector<unsigned char> p8 = der::pkcs8(key_oid, der::key_params(set_oid), content);
      const unsigned char *p = p8.data();
      P8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(p8.size())));
      PkeyPtr back(EVP_PKCS82PKEY(info.get()));
      ASSERT_TRUE(back) << drain_errors();
      EXPECT_EQ(to_hex(mcc_get0_priv_key(back.get()), size), to_hex(record->priv_key, size));
      EXPECT_EQ(EVP_PKEY_eq(key.get(), back.get()), 1);
    }
  }
}

// Switches the engine's PK_FORMAT to MASKED and exports two keys. It restores LEGACY before any
// assertion, so a failure cannot leave later tests producing masked output.
TEST_F(KeyMethods, MaskedFormFollowsTheEngineSetting) {
  ENGINE *e = ENGINE_by_id("gost");
  if (e == nullptr || mcc_engine_settings(e) == nullptr) {
    ENGINE_free(e);
    GTEST_SKIP() << "no gost engine settings";
  }
  ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "PK_FORMAT", "MASKED", 0), 1);
  PkeyPtr key = generate(kKey256, "A");
  PkeyPtr test_set = generate(kKey256, "0");
  P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
  // A key on set "0" has no masked form, so this conversion must return null.
  P8Ptr refused(EVP_PKEY2PKCS8(test_set.get()));
  ENGINE_ctrl_cmd_string(e, "PK_FORMAT", "LEGACY", 0);
  ENGINE_free(e);
  ASSERT_TRUE(p8);
  const unsigned char *content = nullptr;
  int content_len = 0;
  ASSERT_EQ(PKCS8_pkey_get0(nullptr, &content, &content_len, nullptr, p8.get()), 1);
  // For a 256-bit key the masked content is 64 bytes with no OCTET STRING around it.
  EXPECT_EQ(content_len, 64);
  PkeyPtr back(EVP_PKCS82PKEY(p8.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), back.get()), 1);
  // The test sets have no masked form.
  EXPECT_FALSE(refused);
  ERR_clear_error();
}

// A key decoded from its public encoding can answer the signature-size query (128 bytes for the
// 512-bit type), but the real sign call must fail.
TEST_F(KeyMethods, SignatureSizeQueryNeedsNoPrivateKey) {
  PkeyPtr key = generate(kKey512, "A");
  unsigned char *spki = nullptr;
  int spki_len = i2d_PUBKEY(key.get(), &spki);
  const unsigned char *p = spki;
  PkeyPtr pub(d2i_PUBKEY(nullptr, &p, spki_len));
  OPENSSL_free(spki);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  size_t len = 0;
  unsigned char digest[64] = {1};
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest, sizeof digest), 1);
  EXPECT_EQ(len, 128u);
  // Without the private key there is nothing to sign with.
  std::vector<unsigned char> sig(len);
  EXPECT_NE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, sizeof digest), 1);
  ERR_clear_error();
}

// Sets a UKM through EVP_PKEY_CTRL_SET_IV and stores 824 through MCC_CTRL_SET_KEY. After
// EVP_PKEY_CTX_dup the copy has no UKM but keeps the other fields, and the original keeps its 8
// UKM bytes.
TEST_F(KeyMethods, CopiedContextHasNoUkmAndKeepsTheRest) {
  PkeyPtr key = generate(kKey256, "A");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  unsigned char ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, sizeof ukm, ukm), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, MCC_CTRL_SET_KEY, 824, nullptr), 1);
  auto *data = static_cast<MCC_PKEY_DATA *>(EVP_PKEY_CTX_get_data(ctx.get()));
  ASSERT_EQ(data->ukm_len, 8u);
  PkeyCtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_TRUE(copy);
  auto *copied = static_cast<MCC_PKEY_DATA *>(EVP_PKEY_CTX_get_data(copy.get()));
  EXPECT_EQ(copied->ukm, nullptr);
  EXPECT_EQ(copied->ukm_len, 0u);
  EXPECT_EQ(copied->cipher_param_nid, 824u);
  EXPECT_EQ(copied->param_nid, data->param_nid);
  EXPECT_EQ(data->ukm_len, 8u);
  EXPECT_EQ(std::memcmp(data->ukm, ukm, 8), 0);
}

// A return of 2 from EVP_PKEY_get_default_digest_nid marks the digest as mandatory. Each key type
// must report its listed digest.
TEST_F(KeyMethods, DefaultDigestIsMandatory) {
  const std::pair<const char *, const char *> kinds[] = {
      {kKey2001, "1.2.643.2.2.9"}, {kKey256, "1.2.643.7.1.1.2.2"}, {kKey512, "1.2.643.7.1.1.2.3"}};
  for (const auto &[key_oid, md_oid] : kinds) {
    PkeyPtr key = generate(key_oid, key_oid == kKey512 ? "A" : "A");
    ASSERT_TRUE(key);
    int md_nid = 0;
    EXPECT_EQ(EVP_PKEY_get_default_digest_nid(key.get(), &md_nid), 2);
    EXPECT_EQ(md_nid, nid(md_oid));
  }
}

// key_id is the SHA-1 of the public key wrapped as a DER OCTET STRING. A 64-byte key gives 04 40
// plus 64 bytes (66 in all); a 128-byte key gives 04 81 80 plus 128 bytes (131).
TEST_F(KeyMethods, KeyIdentifierHashesTheOctetStringOfThePublicKey) {
  for (const char *key_oid : {kKey256, kKey512}) {
    PkeyPtr key = generate(key_oid, "A");
    MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
    std::vector<unsigned char> input =
        der::octet_string({record->pub_key, record->pub_key + record->pub_key_len});
    EXPECT_EQ(input.size(), record->pub_key_len == 64 ? 66u : 131u);
    unsigned char expected[20];
    SHA1(input.data(), input.size(), expected);
    EXPECT_EQ(to_hex(record->key_id, 20), to_hex(expected, 20));
  }
}

// Printing uses indent 2: headings sit at two spaces and values at six.
TEST_F(KeyMethods, PrintsParametersAndKeys) {
  PkeyPtr key = generate(kKey256, "A");
  MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
  BioPtr mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(EVP_PKEY_print_private(mem.get(), key.get(), 2, nullptr), 1);
  char *text = nullptr;
  long len = BIO_get_mem_data(mem.get(), &text);
  std::string out(text, static_cast<size_t>(len));
  EXPECT_NE(out.find("  Key algorithm: \n      GOST R 34.10-2012 with 256 bit modulus\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("      sign_params: id-GostR3410-2001-CryptoPro-A-ParamSet\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("      hash_params: GOST R 34.11-2012 with 256 bit hash\n"), std::string::npos)
      << out;
  char first[8];
  std::snprintf(first, sizeof first, "%02x:", record->priv_key[0]);
  EXPECT_NE(out.find(std::string("  Private key: \n      ") + first), std::string::npos) << out;
  EXPECT_NE(out.find("  Public key: \n      "), std::string::npos) << out;
  // Sixteen bytes a line, every byte followed by a colon.
  size_t line = out.find("  Public key: \n") + 15;
  std::string dump_line = out.substr(line, out.find('\n', line) - line);
  EXPECT_EQ(dump_line.size(), 6u + 16 * 3);
}

// A key record generated directly is handed to an EVP_PKEY by EVP_PKEY_assign_GOST3410.
// mcc_get0_keypair must then return that same record.
TEST_F(KeyMethods, RecordsMadeDirectlyAndUnknownSetsRefused) {
  MC_GOST2012_KEYPAIR *record = GOST3410_generate_key(nid(kKey512), nid("1.2.643.7.1.2.1.2.2"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->priv_key_present, 1u);
  EXPECT_EQ(record->pub_key_len, 128u);
  PkeyPtr key(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_assign_GOST3410(key.get(), record), 1);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), nid(kKey512));
  EXPECT_EQ(mcc_get0_keypair(key.get()), record);

  // A parameter set the curves do not have is an error, never another curve.
  EXPECT_EQ(GOST3410_generate_key(nid(kKey512), nid("1.2.643.2.2.35.1")), nullptr);
  EXPECT_EQ(GOST3410_generate_key(nid(kKey256), NID_sha256), nullptr);
  // The copy gets a parameter NID that is not a curve and a zeroed public key. Computing the
  // public key, signing and filling parameters must all return 0, and the copied private key is
  // wiped afterwards.
  MC_GOST2012_KEYPAIR copy = *record;
  copy.param_nid = NID_sha256;
  std::memset(copy.pub_key, 0, sizeof copy.pub_key);
  EXPECT_EQ(mcc_gost2012_compute_public_wrapper(nullptr, &copy), 0);
  unsigned char digest[64] = {1}, sig[128];
  EXPECT_EQ(mcc_gost2012_do_sign(digest, 64, sig, &copy), 0);
  EXPECT_EQ(fill_GOST2012_params(&copy, nid(kKey512), nid("1.2.643.2.2.35.1")), 0);
  EXPECT_EQ(fill_GOST2012_params(&copy, NID_sha256, nid("1.2.643.7.1.2.1.2.1")), 0);
  OPENSSL_cleanse(&copy, sizeof copy);
}

// The engine's method object is the one every key context of that type runs: a sign operation
// set on it (as a toolkit user may do through EVP_PKEY_meth_set_sign) serves every such key.
// Token keys do not need this: they sign through their own per-key hook.
int g_replaced_calls = 0;
// Counts its calls and, when given a buffer, fills *siglen bytes with 0xab, so the test can tell
// it ran instead of the engine's sign.
int replaced_sign(EVP_PKEY_CTX *, unsigned char *sig, size_t *siglen, const unsigned char *,
                  size_t) {
  ++g_replaced_calls;
  if (sig != nullptr) std::memset(sig, 0xab, *siglen);
  return 1;
}

// Swaps the sign function on the engine's shared method, signs once, and restores the saved
// function before any assertion, so other tests still run the real sign.
TEST_F(KeyMethods, SignOperationCanBeReplacedOnTheEngineMethod) {
  PkeyPtr key = generate(kKey256, "A");
  ENGINE *e = ENGINE_get_pkey_meth_engine(nid(kKey256));
  ASSERT_NE(e, nullptr);
  auto *pmeth = const_cast<EVP_PKEY_METHOD *>(ENGINE_get_pkey_meth(e, nid(kKey256)));
  ASSERT_NE(pmeth, nullptr);
  int (*saved_init)(EVP_PKEY_CTX *) = nullptr;
  int (*saved)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t) = nullptr;
  EVP_PKEY_meth_get_sign(pmeth, &saved_init, &saved);
  ASSERT_NE(saved, nullptr);
  EVP_PKEY_meth_set_sign(pmeth, saved_init, replaced_sign);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  unsigned char digest[32] = {1};
  unsigned char sig[64];
  size_t len = sizeof sig;
  bool ok = EVP_PKEY_sign_init(ctx.get()) == 1 &&
            EVP_PKEY_sign(ctx.get(), sig, &len, digest, sizeof digest) == 1;
  EVP_PKEY_meth_set_sign(pmeth, saved_init, saved);
  ENGINE_finish(e);
  EXPECT_TRUE(ok);
  EXPECT_EQ(g_replaced_calls, 1);
  EXPECT_EQ(sig[0], 0xab);
}

}  // namespace
}  // namespace keystest
