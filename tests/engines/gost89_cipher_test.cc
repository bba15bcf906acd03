// GOST 28147-89 ciphers and MAC of the "gost" engine as the toolkit sees them: names and
// identifiers, every record against the core and libgcrypt, the parameter set chosen by control,
// by the engine setting and by ASN.1 parameters, the control table, whole-block records, the MAC
// digest and its controls, and PKCS#7 enveloping with "gost89".
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "base/owner.h"
#include "core/gost_params.h"
#include "engines/gost/gost_engine.h"
#include "engines/gost/internal.h"
#include "tests/engines/engine_fixture.h"
#include "tests/support/test_env.h"

namespace {

using vorn_test::Bytes;
using vorn_test::ToHex;

int Nid(const char *name) { return OBJ_txt2nid(name); }

Bytes Random(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The registered set of |nid|.
GOST28147_89_PAR *ParOf(int nid) {
  GOST28147_89_PAR *par = nullptr;
  const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
  uint8_t der[16] = {6, static_cast<uint8_t>(OBJ_length(obj))};
  std::memcpy(der + 2, OBJ_get0_data(obj), OBJ_length(obj));
  EXPECT_EQ(GOST28147_89_FindParByDerOid(der, der[1] + 2u, &par), 0);
  return par;
}

// The core's stream over |in| under the registered set |nid|.
Bytes Core(int nid, uint32_t mode, bool encrypt, const Bytes &key, const Bytes *iv,
           const Bytes &in) {
  GOST28147_89_PAR *par = ParOf(nid);
  Gost28147Ctx ctx;
  EXPECT_EQ(GOST28147_89_Init(&ctx, encrypt, par->sbox, mode, 0, par->key_meshing, 0,
                              iv ? iv->data() : nullptr, key.data()),
            0);
  Bytes out(in.size());
  MccBlob bin = {static_cast<uint32_t>(in.size()), const_cast<uint8_t *>(in.data())};
  MccBlob bout = {static_cast<uint32_t>(out.size()), out.data()};
  EXPECT_EQ(GOST28147_89_Update(&ctx, &bin, &bout), 0);
  return out;
}

// The toolkit's cipher over |in| in pieces of |piece| bytes; empty on failure.
Bytes Toolkit(const EVP_CIPHER *cipher, bool encrypt, const Bytes &key, const Bytes *iv,
              const Bytes &in, size_t piece = 1000, int nid = 0) {
  vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv ? iv->data() : nullptr,
                        encrypt) != 1)
    return {};
  if (nid != 0 && EVP_CIPHER_CTX_ctrl(ctx.get(), MCC_CTRL_SET_PARAMSET, nid, nullptr) != 1)
    return {};
  Bytes out(in.size() + 16);
  int total = 0;
  for (size_t off = 0; off < in.size(); off += piece) {
    int n = static_cast<int>(std::min(piece, in.size() - off)), len = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data() + total, &len, in.data() + off, n) != 1) return {};
    total += len;
  }
  int len = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &len) != 1) return {};
  out.resize(total + len);
  return out;
}

Bytes Gcry(int mode, const char *oid, bool mesh, const Bytes &key, const Bytes &iv,
           const Bytes &in) {
  gcry_cipher_hd_t h;
  EXPECT_EQ(
      gcry_cipher_open(&h, mesh ? GCRY_CIPHER_GOST28147_MESH : GCRY_CIPHER_GOST28147, mode, 0), 0u);
  gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(oid), 0);
  gcry_cipher_setkey(h, key.data(), 32);
  gcry_cipher_setiv(h, iv.data(), 8);
  Bytes out(in.size());
  EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size()), 0u);
  gcry_cipher_close(h);
  return out;
}

Bytes GcryCfb(const char *oid, bool mesh, const Bytes &key, const Bytes &iv, const Bytes &in) {
  return Gcry(GCRY_CIPHER_MODE_CFB, oid, mesh, key, iv, in);
}

// Equal byte strings, or where they part.
::testing::AssertionResult Same(const Bytes &a, const Bytes &b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure()
         << "lengths " << a.size() << " and " << b.size() << ", first difference at " << i;
}

class Gost89CipherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vorn_test::StartToolkit();
    gcry_check_version(nullptr);
  }
};

TEST_F(Gost89CipherTest, ByNameAndIdentifier) {
  struct {
    const char *sn;
    const EVP_CIPHER *record;
    int block;
  } rows[] = {{"gost89", EVP_gost28147(), 1},
              {"gost89-cnt", EVP_gost28147_cnt(), 1},
              {"gost89-cbc", EVP_gost28147_cbc(), 8},
              {"gost89-cbcstrict", EVP_gost28147_cbcstrict(), 8},
              {"gost89-ecb", EVP_gost28147_ecb(), 8}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.sn);
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(EVP_get_cipherbyname(r.sn), r.record);
    EXPECT_EQ(EVP_CIPHER_get_key_length(r.record), 32);
    EXPECT_EQ(EVP_CIPHER_get_iv_length(r.record), 8);
    EXPECT_EQ(EVP_CIPHER_get_block_size(r.record), r.block);
  }
  EXPECT_EQ(EVP_get_cipherbyname("GOST 28147-89"), EVP_gost28147());
  vorn::UniquePtr<ASN1_OBJECT> obj(OBJ_txt2obj("1.2.643.2.2.21", 1));
  EXPECT_EQ(EVP_get_cipherbyobj(obj.get()), EVP_gost28147());
  ASSERT_NE(EVP_gostimito(), nullptr);
  EXPECT_EQ(EVP_get_digestbyname("gost-mac"), EVP_gostimito());
  vorn::UniquePtr<ASN1_OBJECT> mac_obj(OBJ_txt2obj("1.2.643.2.2.22", 1));
  EXPECT_EQ(EVP_get_digestbyobj(mac_obj.get()), EVP_gostimito());
  EXPECT_EQ(EVP_MD_get_size(EVP_gostimito()), 4);
}

// Every record equals the core under the engine default (param-Z, with key meshing), in pieces
// that cross the meshing boundaries; "gost89" also equals libgcrypt's CFB.
TEST_F(Gost89CipherTest, RecordsAgreeWithTheCoreAndLibgcrypt) {
  std::mt19937 rng(813);
  Bytes key = Random(rng, 32), iv = Random(rng, 8), text = Random(rng, 3001);
  Bytes blocks(text.begin(), text.begin() + 3000);
  const int z = Nid("id-tc26-gost-28147-param-Z");
  struct {
    const EVP_CIPHER *cipher;
    uint32_t mode;
    bool whole;
  } rows[] = {{EVP_gost28147(), 2, false},
              {EVP_gost28147_cnt(), 3, false},
              {EVP_gost28147_cbc(), 4, true},
              {EVP_gost28147_cbcstrict(), 6, true},
              {EVP_gost28147_ecb(), 1, true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.mode);
    const Bytes &in = r.whole ? blocks : text;
    const Bytes *use_iv = r.mode == 1 ? nullptr : &iv;
    Bytes expected = Core(z, r.mode, true, key, use_iv, in);
    for (size_t piece : {size_t{3000}, size_t{1000}, size_t{333}, size_t{1}}) {
      Bytes enc = Toolkit(r.cipher, true, key, &iv, in, piece);
      EXPECT_TRUE(Same(enc, expected)) << piece;
      EXPECT_TRUE(Same(Toolkit(r.cipher, false, key, &iv, enc, piece), in)) << piece;
    }
  }
  EXPECT_TRUE(Same(Toolkit(EVP_gost28147(), true, key, &iv, text),
                   GcryCfb("1.2.643.7.1.2.5.1.1", true, key, iv, text)));
}

// The set comes from control 0x1001, else from the engine's PARAMS_GOST28147 setting; a set that
// is not registered fails instead of falling back to the default.
TEST_F(Gost89CipherTest, ParameterSetByControlAndBySetting) {
  std::mt19937 rng(824);
  Bytes key = Random(rng, 32), iv = Random(rng, 8), text = Random(rng, 2048 + 5);
  const struct {
    const char *name;
    const char *sbox;
    bool mesh;
  } sets[] = {{"id-Gost28147-89-CryptoPro-A-ParamSet", "1.2.643.2.2.31.1", true},
              {"id-Gost28147-89-CryptoPro-D-ParamSet", "1.2.643.2.2.31.4", true},
              {"1.2.643.2.2.31.9", "1.2.643.2.2.31.4", false},
              {"id-Gost28147-89-TestParamSet", "1.2.643.2.2.31.0", false}};
  ENGINE *e = ENGINE_by_id("gost");
  ASSERT_NE(e, nullptr);
  for (const auto &s : sets) {
    SCOPED_TRACE(s.name);
    Bytes expected = GcryCfb(s.sbox, s.mesh, key, iv, text);
    EXPECT_TRUE(Same(Toolkit(EVP_gost28147(), true, key, &iv, text, 1000, Nid(s.name)), expected));
    ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "PARAMS_GOST28147", s.name, 0), 1);
    EXPECT_TRUE(Same(Toolkit(EVP_gost28147(), true, key, &iv, text), expected));
    ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "PARAMS_GOST28147", "id-tc26-gost-28147-param-Z", 0), 1);
  }
  // sha256 names no GOST 28147-89 set: the control fails, and so does a keyed init under it.
  EXPECT_TRUE(Toolkit(EVP_gost28147(), true, key, &iv, text, 1000, Nid("sha256")).empty());
  ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "PARAMS_GOST28147", "sha256", 0), 1);
  EXPECT_TRUE(Toolkit(EVP_gost28147(), true, key, &iv, text).empty());
  ASSERT_EQ(ENGINE_ctrl_cmd_string(e, "PARAMS_GOST28147", "id-tc26-gost-28147-param-Z", 0), 1);
  ENGINE_free(e);
}

// The parameters written name the IV and the set; read back into a key-less context they select
// both for the keyed init that follows. IVs of the wrong length and other shapes are refused.
TEST_F(Gost89CipherTest, Asn1Parameters) {
  std::mt19937 rng(21);
  Bytes key = Random(rng, 32), iv = Random(rng, 8), text = Random(rng, 100);
  const int a = Nid("id-Gost28147-89-CryptoPro-A-ParamSet");
  vorn::UniquePtr<EVP_CIPHER_CTX> enc(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_EncryptInit_ex(enc.get(), EVP_gost28147(), nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(enc.get(), MCC_CTRL_SET_PARAMSET, a, nullptr), 1);
  ASN1_TYPE *type = ASN1_TYPE_new();
  ASSERT_EQ(EVP_CIPHER_param_to_asn1(enc.get(), type), 1);
  ASSERT_EQ(ASN1_TYPE_get(type), V_ASN1_SEQUENCE);
  const unsigned char *p = type->value.sequence->data;
  MCC_CIPHER_PARAMS *params = d2i_MCC_CIPHER_PARAMS(nullptr, &p, type->value.sequence->length);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(ToHex(ASN1_STRING_get0_data(params->iv), 8), ToHex(iv));
  EXPECT_EQ(OBJ_obj2nid(params->enc_param_set), a);
  MCC_CIPHER_PARAMS_free(params);
  Bytes cipher(text.size());
  int len = 0;
  ASSERT_EQ(EVP_EncryptUpdate(enc.get(), cipher.data(), &len, text.data(), 100), 1);
  EXPECT_EQ(ToHex(cipher), ToHex(GcryCfb("1.2.643.2.2.31.1", true, key, iv, text)));

  vorn::UniquePtr<EVP_CIPHER_CTX> dec(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_DecryptInit_ex(dec.get(), EVP_gost28147(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_asn1_to_param(dec.get(), type), 1);
  ASSERT_EQ(EVP_DecryptInit_ex(dec.get(), nullptr, nullptr, key.data(), nullptr), 1);
  Bytes plain(100);
  ASSERT_EQ(EVP_DecryptUpdate(dec.get(), plain.data(), &len, cipher.data(), 100), 1);
  EXPECT_EQ(ToHex(plain), ToHex(text));
  ASN1_TYPE_free(type);

  // IV of 7 and 9 bytes; sets the registry does not hold, never read as the default set: an
  // identifier nobody registered and one the toolkit knows that names no GOST 28147-89 set (the
  // GOST R 34.11-94 CryptoPro set); a SEQUENCE of something else, and no SEQUENCE at all.
  const uint8_t long_iv[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct {
    int iv_len;
    const char *set;
  } refused[] = {{7, "1.2.643.2.2.31.1"},
                 {9, "1.2.643.2.2.31.1"},
                 {8, "1.2.643.7.1.2.5.1.125"},
                 {8, "1.2.643.2.2.30.1"}};
  for (const auto &r : refused) {
    SCOPED_TRACE(std::to_string(r.iv_len) + " " + r.set);
    MCC_CIPHER_PARAMS *bad = MCC_CIPHER_PARAMS_new();
    ASN1_OCTET_STRING_set(bad->iv, long_iv, r.iv_len);
    ASN1_OBJECT_free(bad->enc_param_set);
    bad->enc_param_set = OBJ_txt2obj(r.set, 1);
    unsigned char *der = nullptr;
    int der_len = i2d_MCC_CIPHER_PARAMS(bad, &der);
    MCC_CIPHER_PARAMS_free(bad);
    ASN1_STRING *seq = ASN1_STRING_new();
    ASN1_STRING_set0(seq, der, der_len);
    ASN1_TYPE *t = ASN1_TYPE_new();
    ASN1_TYPE_set(t, V_ASN1_SEQUENCE, seq);
    EXPECT_LE(EVP_CIPHER_asn1_to_param(dec.get(), t), 0);
    ASN1_TYPE_free(t);
  }
  // The refused parameters left the context as the good ones made it: set A and their IV.
  ASSERT_EQ(EVP_DecryptInit_ex(dec.get(), nullptr, nullptr, key.data(), nullptr), 1);
  ASSERT_EQ(EVP_DecryptUpdate(dec.get(), plain.data(), &len, cipher.data(), 100), 1);
  EXPECT_EQ(ToHex(plain), ToHex(text));
  static const unsigned char kNotParams[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  ASN1_STRING *seq = ASN1_STRING_new();
  ASN1_STRING_set(seq, kNotParams, sizeof kNotParams);
  ASN1_TYPE *t = ASN1_TYPE_new();
  ASN1_TYPE_set(t, V_ASN1_SEQUENCE, seq);
  EXPECT_LE(EVP_CIPHER_asn1_to_param(dec.get(), t), 0);
  ASN1_TYPE_set(t, V_ASN1_NULL, nullptr);
  EXPECT_LE(EVP_CIPHER_asn1_to_param(dec.get(), t), 0);
  ASN1_TYPE_free(t);
}

// The control commands of each record, one row per case.
TEST_F(Gost89CipherTest, ControlTable) {
  Bytes key(32, 0x11), iv(8, 0x22);
  struct Row {
    const char *what;
    const EVP_CIPHER *cipher;
    int cmd, arg;
    bool with_ptr;
    int result;
    int reported;  // what 0x1003 gives afterwards, -1 to skip
  } rows[] = {
      {"random key", EVP_gost28147(), EVP_CTRL_RAND_KEY, 0, true, 1, -1},
      {"PBE PRF", EVP_gost28147(), EVP_CTRL_PBE_PRF_NID, 0, true, 1, -1},
      {"PBE PRF null", EVP_gost28147(), EVP_CTRL_PBE_PRF_NID, 0, false, 0, -1},
      {"set mode CNT", EVP_gost28147(), MCC_CTRL_SET_MODE, 4, false, 1, 4},
      {"set mode CFB", EVP_gost28147(), MCC_CTRL_SET_MODE, 3, false, 1, 3},
      {"set mode CBC", EVP_gost28147(), MCC_CTRL_SET_MODE, 2, false, 1, 2},
      {"set mode ECB", EVP_gost28147(), MCC_CTRL_SET_MODE, 1, false, 1, 1},
      {"set mode 5", EVP_gost28147(), MCC_CTRL_SET_MODE, 5, false, 0, 3},
      {"get mode null", EVP_gost28147(), MCC_CTRL_GET_MODE, 0, false, 0, -1},
      {"set set", EVP_gost28147(), MCC_CTRL_SET_PARAMSET, 0, false, 1, -1},
      {"unknown", EVP_gost28147(), 0x1004, 0, false, -1, -1},
      {"cnt random key", EVP_gost28147_cnt(), EVP_CTRL_RAND_KEY, 0, true, 1, -1},
      {"cnt set set", EVP_gost28147_cnt(), MCC_CTRL_SET_PARAMSET, 0, false, 1, -1},
      {"cnt mode", EVP_gost28147_cnt(), MCC_CTRL_SET_MODE, 3, false, -1, -1},
      {"cbc PBE PRF", EVP_gost28147_cbc(), EVP_CTRL_PBE_PRF_NID, 0, true, 1, -1},
      {"cbc get mode", EVP_gost28147_cbc(), MCC_CTRL_GET_MODE, 0, true, -1, -1},
      {"strict set set", EVP_gost28147_cbcstrict(), MCC_CTRL_SET_PARAMSET, 0, false, 1, -1},
      {"ecb unknown", EVP_gost28147_ecb(), MCC_CTRL_SET_MODE, 1, false, -1, -1},
  };
  const int a = Nid("id-Gost28147-89-CryptoPro-A-ParamSet");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), r.cipher, nullptr, key.data(), iv.data()), 1);
    unsigned char buf[32] = {};
    int arg = r.cmd == MCC_CTRL_SET_PARAMSET ? a : r.arg;
    // EVP_CIPHER_CTX_ctrl folds -1 into 0 for some commands: call the record's control itself.
    auto ctrl = EVP_CIPHER_meth_get_ctrl(r.cipher);
    EXPECT_EQ(ctrl(ctx.get(), r.cmd, arg, r.with_ptr ? buf : nullptr), r.result);
    if (r.cmd == EVP_CTRL_RAND_KEY) {
      EXPECT_NE(ToHex(buf, 32), std::string(64, '0'));
    }
    if (r.cmd == EVP_CTRL_PBE_PRF_NID && r.result == 1) {
      int nid;
      std::memcpy(&nid, buf, sizeof nid);
      EXPECT_EQ(nid, Nid("1.2.643.7.1.1.4.2"));
    }
    if (r.reported >= 0) {
      int mode = 0;
      ASSERT_EQ(ctrl(ctx.get(), MCC_CTRL_GET_MODE, 0, &mode), 1);
      EXPECT_EQ(mode, r.reported);
    }
  }
  // After 0x1002 the context runs the new mode with the same key and IV.
  Bytes text(40, 0x5A);
  vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_gost28147(), nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), MCC_CTRL_SET_MODE, 4, nullptr), 1);
  Bytes out(40);
  int len = 0;
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, text.data(), 40), 1);
  EXPECT_EQ(ToHex(out), ToHex(Core(Nid("id-tc26-gost-28147-param-Z"), 3, true, key, &iv, text)));
}

// The openssl command, with the engine loaded from the library through its configuration or
// with -engine, encrypts as libgcrypt does (param-Z; CryptoPro key meshing in gamma with feedback)
// and decrypts back, strict CBC included; the record is listed by both loaders.
TEST_F(Gost89CipherTest, OpensslCommandAgreesWithLibgcrypt) {
  vorn_test::TempDir dir;
  std::string config = vorn_test::OpensslEngineConfig(dir);
  int status = -1;
  std::string out = vorn_test::RunCommand(
      vorn_test::OpensslCommand(config) + " list -cipher-algorithms 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("gost89-cbcstrict"), std::string::npos) << out;
  const std::string engine = " -engine " VORN_BINARY_DIR "/libvornssf.so";
  out = vorn_test::RunCommand(vorn_test::OpensslCommand() + " enc" + engine + " -ciphers 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("-gost89-cbcstrict"), std::string::npos) << out;

  std::mt19937 rng(3000);
  Bytes key = Random(rng, 32), iv = Random(rng, 8), text = Random(rng, 3000);
  // Under 1024 bytes no key meshing happens: strict CBC is then plain CBC, as libgcrypt runs it.
  const Bytes blocks(text.begin(), text.begin() + 1016);
  struct {
    const char *loader, *cipher, *extra;
    Bytes plain, want;
  } cases[] = {
      {"configuration", "gost89", "", text, GcryCfb("1.2.643.7.1.2.5.1.1", true, key, iv, text)},
      {"configuration", "gost89-cbcstrict", " -nopad", blocks,
       Gcry(GCRY_CIPHER_MODE_CBC, "1.2.643.7.1.2.5.1.1", false, key, iv, blocks)},
      {"-engine", "gost89", "", text, GcryCfb("1.2.643.7.1.2.5.1.1", true, key, iv, text)},
      {"-engine", "gost89-cbcstrict", " -nopad", blocks,
       Gcry(GCRY_CIPHER_MODE_CBC, "1.2.643.7.1.2.5.1.1", false, key, iv, blocks)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.loader) + " " + c.cipher);
    dir.Write("plain.bin", std::string(c.plain.begin(), c.plain.end()));
    const std::string command =
        (c.loader == std::string("-engine") ? vorn_test::OpensslCommand() + " enc" + engine
                                            : vorn_test::OpensslCommand(config) + " enc") +
        " -" + c.cipher + c.extra + " -K " + ToHex(key) + " -iv " + ToHex(iv);
    out = vorn_test::RunCommand(
        command + " -in " + dir.file("plain.bin") + " -out " + dir.file("enc.bin") + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::string enc = vorn_test::RunCommand("cat " + dir.file("enc.bin"), &status);
    EXPECT_TRUE(Same(Bytes(enc.begin(), enc.end()), c.want));
    out = vorn_test::RunCommand(
        command + " -d -in " + dir.file("enc.bin") + " -out " + dir.file("dec.bin") + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::string dec = vorn_test::RunCommand("cat " + dir.file("dec.bin"), &status);
    EXPECT_TRUE(Same(Bytes(dec.begin(), dec.end()), c.plain));
  }
}

// Simple replacement and CBC take whole blocks: a partial tail makes the final call fail, and no
// length is reported for bytes that were never written.
TEST_F(Gost89CipherTest, WholeBlockRecords) {
  Bytes key(32, 0x33), iv(8, 0x44), text(20, 0x55);
  for (const EVP_CIPHER *cipher : {EVP_gost28147_ecb(), EVP_gost28147_cbc()}) {
    vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()), 1);
    Bytes out(32);
    int len = -1;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, text.data(), 12), 1);
    EXPECT_EQ(len, 8);
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out.data() + 8, &len, text.data() + 12, 8), 1);
    EXPECT_EQ(len, 8);
    int fin = -1;
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + 16, &fin), 0);
    EXPECT_LE(fin, 0);
  }
}

// Lengths beyond the core's 32-bit counts are refused before anything is written.
TEST_F(Gost89CipherTest, RefusesLengthsBeyond32Bits) {
  Bytes key(32, 1), iv(8, 2);
  vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_gost28147(), nullptr, key.data(), iv.data()), 1);
  auto do_cipher = EVP_CIPHER_meth_get_do_cipher(EVP_gost28147());
  uint8_t in[16] = {}, out[16];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(do_cipher(ctx.get(), out, in, (size_t{1} << 32) + 8), 0);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(do_cipher(ctx.get(), out, in, 8), 1);
}

Bytes Mac(const EVP_MD *md, const Bytes *key, int nid, const Bytes &data, bool *ok) {
  vorn::UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  *ok = false;
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
  if (nid != 0 && EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_SET_PARAMSET, nid, nullptr) != 1) return {};
  if (key != nullptr &&
      EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_SET_KEY, 32, const_cast<uint8_t *>(key->data())) != 1)
    return {};
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
  if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) return {};
  Bytes out(4);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return {};
  *ok = len == 4;
  return out;
}

TEST_F(Gost89CipherTest, MacDigest) {
  std::mt19937 rng(815);
  Bytes key = Random(rng, 32), data = Random(rng, 2500);
  const int z = Nid("id-tc26-gost-28147-param-Z"), a = Nid("id-Gost28147-89-CryptoPro-A-ParamSet");
  auto core_mac = [&](int nid) {
    GOST28147_89_PAR *par = ParOf(nid);
    Gost28147Ctx ctx;
    GOST28147_89_Init(&ctx, 1, par->sbox, 5, 0, par->key_meshing, 0, nullptr, key.data());
    MccBlob in = {static_cast<uint32_t>(data.size()), data.data()};
    GOST28147_89_Update(&ctx, &in, nullptr);
    GOST28147_89_Final(&ctx);
    return ToHex(reinterpret_cast<uint8_t *>(ctx.mac), 4);
  };
  bool ok = false;
  for (const EVP_MD *md : {EVP_gostimito(), EVP_get_digestbyname("gost-mac")}) {
    EXPECT_EQ(ToHex(Mac(md, &key, 0, data, &ok)), core_mac(z));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ToHex(Mac(md, &key, z, data, &ok)), core_mac(z));
    EXPECT_EQ(ToHex(Mac(md, &key, a, data, &ok)), core_mac(a));
    EXPECT_TRUE(ok);
  }
  // Without a key there is no MAC, never one under a zero key.
  Mac(EVP_gostimito(), nullptr, 0, data, &ok);
  EXPECT_FALSE(ok);
  // A set that is not registered fails.
  Mac(EVP_gostimito(), &key, Nid("sha256"), data, &ok);
  EXPECT_FALSE(ok);

  vorn::UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_gostimito(), nullptr), 1);
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_SET_KEY, 16, key.data()), 0);
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_SET_KEY, 32, nullptr), 0);
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_SET_MODE, 0, nullptr), 0);
  uint8_t mac_iv[8] = {};
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_SET_MODE, 0, mac_iv), 0);  // no key context
  int key_len = 0;
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_GET_MODE, 0, &key_len), 1);
  EXPECT_EQ(key_len, 32);
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_GET_MODE, 0, nullptr), 0);
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx.get(), 0x7777, 0, nullptr), 0);
  // A copied context carries the key and continues the same MAC.
  ASSERT_EQ(EVP_MD_CTX_ctrl(ctx.get(), MCC_CTRL_SET_KEY, 32, key.data()), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx.get(), data.data(), 1000), 1);
  vorn::UniquePtr<EVP_MD_CTX> copy(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy.get(), ctx.get()), 1);
  ASSERT_EQ(EVP_DigestUpdate(copy.get(), data.data() + 1000, 1500), 1);
  uint8_t out[4];
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(copy.get(), out, &len), 1);
  EXPECT_EQ(ToHex(out, 4), core_mac(z));
}

// PKCS#7 enveloping with "gost89": the content key travels to an RSA recipient (the toolkit's
// own key transport), the content is encrypted by the engine's cipher with its parameters in the
// algorithm identifier, and decrypts back.
TEST_F(Gost89CipherTest, Pkcs7EncryptsWithGost89) {
  vorn::UniquePtr<EVP_PKEY> key(EVP_RSA_gen(2048));
  ASSERT_NE(key, nullptr);
  vorn::UniquePtr<X509> cert(X509_new());
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("rcpt"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  std::string text(5000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  vorn::UniquePtr<BIO> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  STACK_OF(X509) *rcpts = sk_X509_new_null();
  sk_X509_push(rcpts, cert.get());
  vorn::UniquePtr<PKCS7> p7(PKCS7_encrypt(rcpts, in.get(), EVP_gost28147(), PKCS7_BINARY));
  sk_X509_free(rcpts);
  ASSERT_NE(p7, nullptr);
  X509_ALGOR *alg = p7->d.enveloped->enc_data->algorithm;
  EXPECT_EQ(OBJ_obj2nid(alg->algorithm), Nid("gost89"));
  ASSERT_EQ(ASN1_TYPE_get(alg->parameter), V_ASN1_SEQUENCE);
  const unsigned char *p = alg->parameter->value.sequence->data;
  MCC_CIPHER_PARAMS *params =
      d2i_MCC_CIPHER_PARAMS(nullptr, &p, alg->parameter->value.sequence->length);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(ASN1_STRING_length(params->iv), 8);
  EXPECT_EQ(OBJ_obj2nid(params->enc_param_set), Nid("id-tc26-gost-28147-param-Z"));
  MCC_CIPHER_PARAMS_free(params);
  EXPECT_EQ(ASN1_STRING_length(p7->d.enveloped->enc_data->enc_data), 5000);

  vorn::UniquePtr<BIO> out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PKCS7_decrypt(p7.get(), key.get(), cert.get(), out.get(), 0), 1);
  char *data = nullptr;
  long len = BIO_get_mem_data(out.get(), &data);
  EXPECT_EQ(std::string(data, static_cast<size_t>(len)), text);
}

}  // namespace
