// The Kuznyechik and Magma cipher and MAC records of the "gost" engine as the toolkit sees them:
// by name, against the standard's examples and the core, with their controls and parameters; and
// against GnuTLS's CTR-ACPKM (within its first section) and OMAC as an independent peer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "core/gost3413.h"
#include "engines/gost/gost3412_methods.h"
#include "engines/gost/gost_engine.h"
#include "tests/engines/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using vorn_test::Bytes;
using vorn_test::FromHex;
using vorn_test::ToHex;

class Gost3412Records : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn_test::StartToolkit(); }
};

struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX *ctx;
};

// Key-less init, an IV-length override when |iv| is longer or shorter than the record's IV, then
// the keyed init; |pieces| are the update lengths. Empty result when a step fails.
Bytes Crypt(const EVP_CIPHER *cipher, int enc, const Bytes &key, const Bytes &iv, const Bytes &in,
            std::vector<size_t> pieces = {}) {
  CipherCtx c;
  if (pieces.empty()) pieces = {in.size()};
  // A key-less init comes first so that the length control below acts on a context already bound
  // to the record, before any key or IV is taken.
  if (EVP_CipherInit_ex(c.ctx, cipher, nullptr, nullptr, nullptr, enc) != 1) return {};
  // Only when the IV's length differs from the record's does this send MCC_CTRL_SET_KEY carrying
  // that length. The Controls test shows this control decides which register lengths the keyed
  // init then accepts.
  if (!iv.empty() && static_cast<int>(iv.size()) != EVP_CIPHER_get_iv_length(cipher) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, MCC_CTRL_SET_KEY, static_cast<int>(iv.size()), nullptr) != 1)
    return {};
  if (EVP_CipherInit_ex(c.ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                        enc) != 1)
    return {};
  // The output is sized to the input and written at the running offset |at|, so the lengths
  // reported by the updates are not used. This relies on each piece producing exactly its own
  // bytes.
  Bytes out(in.size());
  size_t at = 0;
  // The pieces are meant to sum to in.size(). For example, {1, 7, 92} covers 100 bytes, with cuts
  // that fall inside blocks.
  for (size_t p : pieces) {
    int len = 0;
    if (EVP_CipherUpdate(c.ctx, out.data() + at, &len, in.data() + at, static_cast<int>(p)) != 1)
      return {};
    at += p;
  }
  int fin = 0;
  // Final must add nothing (fin == 0). A block record left with a partial block fails here, so the
  // caller gets an empty result rather than a short one.
  if (EVP_CipherFinal_ex(c.ctx, out.data() + at, &fin) != 1 || fin != 0) return {};
  return out;
}

// The cipher word is the text before the first space and the mode is the rest. For "magma ctr",
// find gives 5, so the cipher is "magma" and the mode is "ctr". Any cipher word other than
// "kuznyechik" becomes "magma".
std::string Name(const std::string &section) {
  // "kuznyechik cbc" -> "kuznechik-cbc", "magma ctr" -> "magma-ctr"
  std::string cipher = section.substr(0, section.find(' '));
  std::string mode = section.substr(section.find(' ') + 1);
  return (cipher == "kuznyechik" ? "kuznechik" : "magma") + std::string("-") + mode;
}

TEST_F(Gost3412Records, StandardExamplesByName) {
  int seen = 0;
  for (const auto &r : vectors::Read("gost-r-34.13-2015-modes.vec")) {
    // Records without a Section, and the MAC sections, are skipped. MacDigests checks the MAC
    // sections.
    if (!r.count("Section") || r.at("Section").find("mac") != std::string::npos) continue;
    const std::string name = Name(r.at("Section"));
    const EVP_CIPHER *cipher = EVP_get_cipherbyname(name.c_str());
    ASSERT_NE(cipher, nullptr) << name;
    Bytes key = FromHex(r.at("key")), pt = FromHex(r.at("pt")), ct = FromHex(r.at("ct"));
    // ECB records carry no IV. The empty IV makes Crypt pass nullptr and skip the length control.
    Bytes iv = r.count("iv") ? FromHex(r.at("iv")) : Bytes();
    EXPECT_EQ(ToHex(Crypt(cipher, 1, key, iv, pt)), ToHex(ct)) << name;
    EXPECT_EQ(ToHex(Crypt(cipher, 0, key, iv, ct)), ToHex(pt)) << name;
    ++seen;
  }
  // The count guards against a vector file that silently yields fewer cipher records.
  EXPECT_EQ(seen, 10);
  // The toolkit's own names reach the same records.
  EXPECT_EQ(EVP_get_cipherbyname("kuznyechik-ctr"), EVP_get_cipherbyname("kuznechik-ctr"));
  EXPECT_EQ(EVP_get_cipherbyname("magma-cbc"), mcc_magma_cbc());
  EXPECT_EQ(EVP_get_cipherbyname("kuznechik-ofb"), mcc_kuznechik_ofb());
}

// The openssl command reaches the records by name through the dynamic engine: the standard's
// counter-mode and ECB examples (the IVs there fit the command's IV option).
TEST_F(Gost3412Records, OpensslCommand) {
  vorn_test::TempDir dir;
  const std::string config = vorn_test::OpensslEngineConfig(dir);
  int seen = 0;
  for (const auto &r : vectors::Read("gost-r-34.13-2015-modes.vec")) {
    const std::string section = r.count("Section") ? r.at("Section") : "";
    // Only the counter-mode and ECB sections are run, since their IVs fit the command's -iv
    // option. The count at the end expects four of them.
    if (section.find("ctr") == std::string::npos && section.find("ecb") == std::string::npos)
      continue;
    const Bytes pt = FromHex(r.at("pt"));
    dir.Write("pt", std::string(pt.begin(), pt.end()));
    std::string command = vorn_test::OpensslCommand(config) + " enc -" + Name(section) +
                          " -nopad -K " + r.at("key") + " -in " + dir.file("pt") + " -out " +
                          dir.file("ct");
    if (r.count("iv")) command += " -iv " + r.at("iv");
    int status = 0;
    // Standard error is merged into the captured text, so a failing command explains itself in the
    // assertion message.
    const std::string text = vorn_test::RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << section << ": " << text;
    std::ifstream in(dir.file("ct"), std::ios::binary);
    const std::string ct((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file's ciphertext is compared with the record's hex text as it stands, so ToHex must
    // produce the same letters the vector file uses.
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t *>(ct.data()), ct.size()), r.at("ct"))
        << section;
    ++seen;
  }
  EXPECT_EQ(seen, 4);
}

TEST_F(Gost3412Records, SplitsAndChaining) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes data(100);
  // The values 7 * i + 1 are taken mod 256 by the cast, so no byte repeats within the first 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(7 * i + 1);
  for (const EVP_CIPHER *c : {mcc_kuznechik_ctr(), mcc_kuznechik_ofb(), mcc_kuznechik_cfb(),
                              mcc_magma_ctr(), mcc_magma_ofb(), mcc_magma_cfb()}) {
    // The IV has the record's own length, so Crypt never sends the length control here.
    const Bytes iv(EVP_CIPHER_get_iv_length(c), 0x5C);
    const Bytes whole = Crypt(c, 1, key, iv, data);
    ASSERT_EQ(whole.size(), data.size());
    // Pieces 1 + 7 + 92 = 100 and, when decrypting, 50 + 3 + 47 = 100. Both split mid-block, so
    // the stream modes must carry their keystream position across updates.
    EXPECT_EQ(Crypt(c, 1, key, iv, data, {1, 7, 92}), whole) << EVP_CIPHER_get0_name(c);
    EXPECT_EQ(Crypt(c, 0, key, iv, whole, {50, 3, 47}), data) << EVP_CIPHER_get0_name(c);
  }
  // CBC carries its register from one update to the next; ECB and CBC refuse partial blocks.
  for (const EVP_CIPHER *c :
       {mcc_kuznechik_cbc(), mcc_magma_cbc(), mcc_kuznechik_ecb(), mcc_magma_ecb()}) {
    // The block size is chosen by NID: 8 for the Magma records and 16 for Kuznyechik. For example,
    // Magma CBC gives n = 8, so the blocks are 32 bytes.
    const size_t n = EVP_CIPHER_get_nid(c) == EVP_CIPHER_get_nid(mcc_magma_cbc()) ||
                             EVP_CIPHER_get_nid(c) == EVP_CIPHER_get_nid(mcc_magma_ecb())
                         ? 8
                         : 16;
    const Bytes iv(EVP_CIPHER_get_iv_length(c), 0x11);
    const Bytes blocks(data.begin(), data.begin() + 4 * n);
    const Bytes once = Crypt(c, 1, key, iv, blocks);
    EXPECT_EQ(Crypt(c, 1, key, iv, blocks, {n, n, 2 * n}), once) << EVP_CIPHER_get0_name(c);
    EXPECT_EQ(Crypt(c, 0, key, iv, once, {n, 3 * n}), blocks) << EVP_CIPHER_get0_name(c);
    // The pieces n + 1 and 3n - 1 still total 4n, but neither is whole. The record refuses, and
    // Crypt's failure path returns empty.
    EXPECT_TRUE(Crypt(c, 1, key, iv, blocks, {n + 1, 3 * n - 1}).empty());
  }
}

TEST_F(Gost3412Records, Controls) {
  const Bytes key(32, 0x42);
  // IV length 24 is no Kuznyechik CBC register; 32 is, and is kept beyond the toolkit's 16 bytes.
  {
    CipherCtx c;
    ASSERT_EQ(EVP_CipherInit_ex(c.ctx, mcc_kuznechik_cbc(), nullptr, nullptr, nullptr, 1), 1);
    // The 24-byte length control itself is accepted. The refusal only comes at the keyed init on
    // the next line.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, MCC_CTRL_SET_KEY, 24, nullptr), 1);
    const Bytes iv(24, 1);
    EXPECT_EQ(EVP_CipherInit_ex(c.ctx, nullptr, nullptr, key.data(), iv.data(), 1), 0);
  }
  // After a refused init (here a register of 24 bytes) or a key-less one, updates fail instead of
  // running under the earlier key and IV.
  for (bool keyless : {false, true}) {
    CipherCtx c;
    const Bytes iv(16, 1), block(16, 2);
    // A first, good keyed init and one update establish a key and IV that a later, broken init
    // must not leave usable.
    ASSERT_EQ(EVP_CipherInit_ex(c.ctx, mcc_kuznechik_cbc(), nullptr, key.data(), iv.data(), 1), 1);
    Bytes out(16);
    int len = 0;
    ASSERT_EQ(EVP_CipherUpdate(c.ctx, out.data(), &len, block.data(), 16), 1);
    if (keyless) {
      ASSERT_EQ(EVP_CipherInit_ex(c.ctx, nullptr, nullptr, nullptr, iv.data(), 1), 1);
    } else {
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, MCC_CTRL_SET_KEY, 24, nullptr), 1);
      const Bytes iv24(24, 1);
      ASSERT_EQ(EVP_CipherInit_ex(c.ctx, nullptr, nullptr, key.data(), iv24.data(), 1), 0);
    }
    EXPECT_EQ(EVP_CipherUpdate(c.ctx, out.data(), &len, block.data(), 16), 0) << keyless;
  }
  const Bytes iv32(32, 3), data(32, 9);
  // A 32-byte IV goes through Crypt's length control, because the record's own IV length is 16.
  const Bytes with32 = Crypt(mcc_kuznechik_cbc(), 1, key, iv32, data);
  ASSERT_EQ(with32.size(), 32u);
  MccKuznyechikCbcCtx core;
  Bytes expected(32);
  // The core CBC is given all 32 IV bytes. Equal output shows that the record keeps the full
  // register rather than cutting it to 16 bytes.
  ASSERT_EQ(mcc_kuznyechik_cbc_init(&core, 1, key.data(), iv32.data(), 32), 0);
  ASSERT_EQ(mcc_kuznyechik_cbc_update(&core, data.data(), expected.data(), 32), 0);
  EXPECT_EQ(with32, expected);

  struct Case {
    const EVP_CIPHER *cipher;
    int cmd, arg;
    int expected;
  };
  // For Kuznyechik CTR the length control takes 16 but not 15 or 33. For Magma OFB it takes 8 and
  // 32 but not 7. Control 0x1001 on Magma OFB and an unknown command on ECB are refused.
  const Case cases[] = {
      {mcc_kuznechik_ctr(), MCC_CTRL_SET_KEY, 15, 0},
      {mcc_kuznechik_ctr(), MCC_CTRL_SET_KEY, 33, 0},
      {mcc_kuznechik_ctr(), MCC_CTRL_SET_KEY, 16, 1},
      {mcc_magma_ofb(), MCC_CTRL_SET_KEY, 7, 0},
      {mcc_magma_ofb(), MCC_CTRL_SET_KEY, 8, 1},
      {mcc_magma_ofb(), MCC_CTRL_SET_KEY, 32, 1},
      {mcc_magma_ofb(), 0x1001, 0, 0},
      {mcc_kuznechik_ecb(), 12345, 0, 0},
  };
  for (const auto &t : cases) {
    CipherCtx c;
    // Each case gets a fresh, key-less context, so no earlier control affects the result.
    ASSERT_EQ(EVP_CipherInit_ex(c.ctx, t.cipher, nullptr, nullptr, nullptr, 1), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, t.cmd, t.arg, nullptr), t.expected)
        << EVP_CIPHER_get0_name(t.cipher) << " " << t.cmd << " " << t.arg;
  }
  CipherCtx c;
  ASSERT_EQ(EVP_CipherInit_ex(c.ctx, mcc_magma_ctr(), nullptr, nullptr, nullptr, 1), 1);
  // The buffer starts zeroed, so a rand_key that wrote nothing fails the inequality below.
  uint8_t random_key[32] = {};
  EXPECT_EQ(EVP_CIPHER_CTX_rand_key(c.ctx, random_key), 1);
  EXPECT_NE(Bytes(random_key, random_key + 32), Bytes(32, 0));
  int prf = 0;
  // The PRF control writes an int NID through the pointer. With a null pointer, two lines below,
  // it fails instead of writing.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_PBE_PRF_NID, 0, &prf), 1);
  EXPECT_EQ(prf, OBJ_txt2nid("1.2.643.7.1.1.4.2"));
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_PBE_PRF_NID, 0, nullptr), 0);
}

// No record has an identifier of its own: the writer refuses rather than write one that names
// another algorithm, and the reader refuses the published CTR-ACPKM identifiers and bad input,
// leaving the IV as it was.
TEST_F(Gost3412Records, Asn1Parameters) {
  // The 8-byte IV is the Kuznyechik CTR record's IV length, and 40 data bytes span more than two
  // 16-byte blocks.
  const Bytes key(32, 0x24), iv(8, 0x66), data(40, 0x01);
  CipherCtx c;
  ASSERT_EQ(EVP_CipherInit_ex(c.ctx, mcc_kuznechik_ctr(), nullptr, key.data(), iv.data(), 1), 1);
  ASN1_TYPE *type = ASN1_TYPE_new();
  // Writing must fail and leave the type unset; ASN1_TYPE_get gives 0 for a type that was never
  // set.
  EXPECT_LE(EVP_CIPHER_param_to_asn1(c.ctx, type), 0);
  EXPECT_EQ(ASN1_TYPE_get(type), 0);
  ASN1_TYPE_free(type);

  // The helper wraps raw DER as a SEQUENCE-typed ASN1_TYPE, the form the reader receives as
  // parameters.
  auto sequence = [](const Bytes &der) {
    ASN1_TYPE *t = ASN1_TYPE_new();
    ASN1_STRING *s = ASN1_STRING_new();
    ASN1_STRING_set(s, der.data(), static_cast<int>(der.size()));
    ASN1_TYPE_set(t, V_ASN1_SEQUENCE, s);
    return t;
  };
  // SEQUENCE { OCTET STRING (8 bytes), 1.2.643.7.1.1.5.2.1 }: kuznyechik-ctr-acpkm; then the
  // same with 1.2.643.7.1.1.5.2.3.
  const Bytes acpkm = FromHex(
      "3015"
      "0408aaaaaaaaaaaaaaaa"
      "0609"
      "2a8503070101050201");
  const Bytes acpkm_fixed = FromHex(
      "3015"
      "0408aaaaaaaaaaaaaaaa"
      "0609"
      "2a8503070101050203");
  // Here the outer length is 0x10 = 16: a 4-byte OCTET STRING (6 bytes) and an 8-byte OID (10
  // bytes).
  const Bytes wrong_iv = FromHex(
      "3010"
      "0404aaaaaaaa"
      "0608"
      "2a85030701010502");
  const Bytes garbage = FromHex("3003020101");
  for (const Bytes &der : {acpkm, acpkm_fixed, wrong_iv, garbage}) {
    ASN1_TYPE *t = sequence(der);
    EXPECT_LE(EVP_CIPHER_asn1_to_param(c.ctx, t), 0) << ToHex(der);
    ASN1_TYPE_free(t);
  }
  // An OCTET STRING where a SEQUENCE is expected is refused as well.
  ASN1_TYPE *octets = ASN1_TYPE_new();
  ASN1_TYPE_set(octets, V_ASN1_OCTET_STRING, ASN1_OCTET_STRING_new());
  EXPECT_LE(EVP_CIPHER_asn1_to_param(c.ctx, octets), 0);
  ASN1_TYPE_free(octets);
  // The IV is still the one of the init.
  ASSERT_EQ(EVP_CipherInit_ex(c.ctx, nullptr, nullptr, key.data(), nullptr, 1), 1);
  Bytes out(data.size());
  int len = 0;
  ASSERT_EQ(EVP_CipherUpdate(c.ctx, out.data(), &len, data.data(), static_cast<int>(data.size())),
            1);
  EXPECT_EQ(out, Crypt(mcc_kuznechik_ctr(), 1, key, iv, data));
}

// This returns empty on any failing step. |ok| is chained, so after one failure the remaining
// updates are skipped, and a missing key surfaces when Final fails.
Bytes Mac(const EVP_MD *md, const Bytes *key, const Bytes &data, std::vector<size_t> pieces = {}) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  Bytes out;
  if (pieces.empty()) pieces = {data.size()};
  bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  // The key is always sent as 32 bytes after init. The const_cast is needed only because the
  // control takes a non-const pointer.
  if (ok && key != nullptr)
    ok = EVP_MD_CTX_ctrl(ctx, MCC_CTRL_SET_KEY, 32, const_cast<uint8_t *>(key->data())) == 1;
  size_t at = 0;
  for (size_t p : pieces) {
    ok = ok && EVP_DigestUpdate(ctx, data.data() + at, p) == 1;
    at += p;
  }
  unsigned len = 0;
  uint8_t buf[EVP_MAX_MD_SIZE];
  if (ok && EVP_DigestFinal_ex(ctx, buf, &len) == 1) out.assign(buf, buf + len);
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST_F(Gost3412Records, MacDigests) {
  int seen = 0;
  for (const auto &r : vectors::Read("gost-r-34.13-2015-modes.vec")) {
    if (!r.count("Section") || r.at("Section").find("mac") == std::string::npos) continue;
    // Only the exact section "kuznyechik mac" selects Kuznyechik. Every other MAC section is taken
    // as Magma.
    const bool kuz = r.at("Section") == "kuznyechik mac";
    const EVP_MD *md = EVP_get_digestbyname(kuz ? "kuznechik-mac" : "magma-mac");
    ASSERT_NE(md, nullptr);
    // The record's digest sizes are 8 bytes for Kuznyechik and 4 for Magma, and the vector MACs
    // are compared at these lengths.
    EXPECT_EQ(EVP_MD_get_size(md), kuz ? 8 : 4);
    const Bytes key = FromHex(r.at("key")), pt = FromHex(r.at("pt"));
    EXPECT_EQ(ToHex(Mac(md, &key, pt)), r.at("mac"));
    // The pieces 1 + 2 + 29 + (size - 32) need a message of at least 32 bytes. The cuts fall
    // inside blocks.
    EXPECT_EQ(ToHex(Mac(md, &key, pt, {1, 2, 29, pt.size() - 32})), r.at("mac"));
    // No key, no MAC.
    EXPECT_TRUE(Mac(md, nullptr, pt).empty());
    // Even empty input gives no MAC without a key, so Final does not just skip a key check when no
    // data came.
    EXPECT_TRUE(Mac(md, nullptr, {}).empty());
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(EVP_get_digestbyname("kuznyechik-mac"), mcc_kuznechik_mac_md());

  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(ctx, mcc_magma_mac_md(), nullptr), 1);
  int key_len = 0;
  // Control 0x1003 reports the key length through an int pointer.
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, 0x1003, 0, &key_len), 1);
  EXPECT_EQ(key_len, 32);
  Bytes key(32, 0x10);
  // A 16-byte key is refused, and so is 0x1001 with no pointer. Neither failure prevents the good
  // 32-byte key that follows.
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, MCC_CTRL_SET_KEY, 16, key.data()), 0);
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, 0x1001, 0, nullptr), 0);
  ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, MCC_CTRL_SET_KEY, 32, key.data()), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
  // The copy taken after "abc" must carry both the key and the buffered data: the original and the
  // copy each finish to the core's MAC.
  EVP_MD_CTX *copy = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, ctx), 1);
  uint8_t a[4], b[4], core[4];
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, a, nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(copy, b, nullptr), 1);
  ASSERT_EQ(mcc_magma_mac(key.data(), 4, reinterpret_cast<const uint8_t *>("abc"), 3, core), 0);
  EXPECT_EQ(Bytes(a, a + 4), Bytes(core, core + 4));
  EXPECT_EQ(Bytes(b, b + 4), Bytes(core, core + 4));
  EVP_MD_CTX_free(copy);
  EVP_MD_CTX_free(ctx);
}

// GnuTLS: CTR-ACPKM equals plain CTR within its first section, and its OMAC is the full-length
// MAC whose prefix the records give.
TEST_F(Gost3412Records, AgreeWithGnutls) {
  // GnuTLS is initialised here and deinitialised at the end, around both peers.
  ASSERT_EQ(gnutls_global_init(), 0);
  Bytes key(32), data(1000);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 5);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  struct Peer {
    gnutls_cipher_algorithm_t cipher;
    gnutls_mac_algorithm_t mac;
    const EVP_CIPHER *ours;
    const EVP_MD *our_mac;
  };
  for (const Peer &p : {Peer{GNUTLS_CIPHER_KUZNYECHIK_CTR_ACPKM, GNUTLS_MAC_KUZNYECHIK_OMAC,
                             mcc_kuznechik_ctr(), mcc_kuznechik_mac_md()},
                        Peer{GNUTLS_CIPHER_MAGMA_CTR_ACPKM, GNUTLS_MAC_MAGMA_OMAC, mcc_magma_ctr(),
                             mcc_magma_mac_md()}}) {
    // GnuTLS takes the whole initial counter block: our IV followed by zeros.
    const int iv_len = EVP_CIPHER_get_iv_length(p.ours);
    // GnuTLS wants a full block of initial counter, which is twice the record's IV. For Kuznyechik
    // that is 16 = 2 × 8.
    const int block = gnutls_cipher_get_iv_size(p.cipher);
    ASSERT_EQ(block, 2 * iv_len);
    Bytes iv(iv_len), counter(block, 0);
    // Our IV and the counter's first half hold the same bytes, 0xA0, 0xA1, and so on. The
    // counter's second half stays zero.
    for (int i = 0; i < iv_len; ++i) counter[i] = iv[i] = static_cast<uint8_t>(0xA0 + i);
    gnutls_datum_t k = {key.data(), 32}, v = {counter.data(), static_cast<unsigned>(block)};
    gnutls_cipher_hd_t h;
    ASSERT_EQ(gnutls_cipher_init(&h, p.cipher, &k, &v), 0);
    Bytes theirs(data.size());
    ASSERT_EQ(gnutls_cipher_encrypt2(h, data.data(), data.size(), theirs.data(), theirs.size()), 0);
    gnutls_cipher_deinit(h);
    // The split 333 + 667 = 1000 also checks that counter state carries across updates against the
    // peer.
    EXPECT_EQ(ToHex(Crypt(p.ours, 1, key, iv, data, {333, 667})), ToHex(theirs));

    // The lengths cover an empty message, one byte, one Kuznyechik block, a block plus one byte,
    // and a long run.
    for (size_t len : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{1000}}) {
      const Bytes msg(data.begin(), data.begin() + len);
      uint8_t tag[64];
      ASSERT_EQ(gnutls_hmac_fast(p.mac, key.data(), 32, msg.data(), len, tag), 0);
      const Bytes ours = Mac(p.our_mac, &key, msg);
      ASSERT_FALSE(ours.empty());
      // Only the first ours.size() bytes of GnuTLS's tag are compared: 8 for Kuznyechik and 4 for
      // Magma.
      EXPECT_EQ(ToHex(ours), ToHex(tag, ours.size())) << len;
    }
  }
  gnutls_global_deinit();
}

}  // namespace
