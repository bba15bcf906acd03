// Key transport and agreement of GOST R 34.10 keys through the toolkit's key interface: content
// keys wrapped for certtool-made certificates of every key type and unwrapped with their private
// keys, the parameter set and UKM each type writes, damaged and misdirected transports, and the
// raw derivation.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/core.h"
#include "engines/gost/gost_ber.h"
#include "engines/gost/gost_engine.h"
#include "engines/gost/gost_key_transport.h"
#include "tests/keys/keys_env.h"

namespace keystest {
namespace {

using Bytes = std::vector<unsigned char>;

class KeyTransport : public ::testing::Test {
 protected:
  void SetUp() override { start_toolkit(); }
};

PkeyPtr cert_key(const std::string &name) {
  X509Ptr cert = read_cert(fixture(name + ".cert.pem"));
  return cert ? PkeyPtr(X509_get_pubkey(cert.get())) : nullptr;
}

// EVP_PKEY_encrypt with a size query first (the written length must equal it). Empty on failure.
Bytes wrap(EVP_PKEY *recipient, const Bytes &cek, const Bytes &ukm = {}) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(recipient, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return {};
  if (!ukm.empty() &&
      EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_ENCRYPT, EVP_PKEY_CTRL_SET_IV,
                        static_cast<int>(ukm.size()), const_cast<unsigned char *>(ukm.data())) != 1)
    return {};
  size_t size = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, cek.data(), cek.size()) != 1) return {};
  Bytes out(size);
  size_t len = size;
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, cek.data(), cek.size()) != 1) return {};
  EXPECT_EQ(len, size);
  out.resize(len);
  return out;
}

// EVP_PKEY_decrypt; empty on failure.
Bytes unwrap(EVP_PKEY *key, const Bytes &blob) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return {};
  size_t len = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, blob.data(), blob.size()) != 1) return {};
  Bytes out(len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, blob.data(), blob.size()) != 1) return {};
  out.resize(len);
  return out;
}

struct Fields {
  Bytes cipher, ukm, pub, alg;
};

Fields fields(const Bytes &blob) {
  const uint8_t *p[8];
  uint32_t n[8];
  Fields f;
  if (ber_decode_GostR3410_KeyTransport(blob.data(), static_cast<uint32_t>(blob.size()), &p[0],
                                        &n[0], &p[1], &n[1], &p[2], &n[2], &p[3], &n[3], &p[4],
                                        &n[4], &p[5], &n[5], &p[6], &n[6], &p[7], &n[7]) != 1)
    return f;
  f.cipher.assign(p[2], p[2] + n[2]);
  f.alg.assign(p[3], p[3] + n[3]);
  f.pub.assign(p[6], p[6] + n[6]);
  f.ukm.assign(p[7], p[7] + n[7]);
  return f;
}

const Bytes kCryptoProA = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01};
const Bytes kParamZ = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};

// Every key type round trips; 2001 recipients get CryptoPro-A, 2012 recipients param-Z, and the
// random UKM is 8 bytes (16 for 512-bit recipients).
TEST_F(KeyTransport, RoundTripForEveryKeyType) {
  struct {
    const char *name;
    const Bytes *cipher;
    size_t ukm, pub;
  } cases[] = {{"gost2001", &kCryptoProA, 8, 64},
               {"gost2001xa", &kCryptoProA, 8, 64},
               {"gost256", &kParamZ, 8, 64},
               {"gost256b", &kParamZ, 8, 64},
               {"gost512", &kParamZ, 16, 128}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    PkeyPtr pub = cert_key(c.name),
            priv = read_private_key(fixture(std::string(c.name) + ".key.pem"));
    ASSERT_TRUE(pub && priv);
    Bytes cek(32);
    RAND_bytes(cek.data(), 32);
    const Bytes blob = wrap(pub.get(), cek);
    ASSERT_FALSE(blob.empty()) << drain_errors();
    const Fields f = fields(blob);
    EXPECT_EQ(f.cipher, *c.cipher);
    EXPECT_EQ(f.ukm.size(), c.ukm);
    EXPECT_EQ(f.pub.size(), c.pub);
    EXPECT_EQ(unwrap(priv.get(), blob), cek);
    // A UKM chosen by the caller is used as it is.
    const Bytes ukm(16, 0x5A);
    const Bytes blob2 = wrap(pub.get(), cek, ukm);
    EXPECT_EQ(fields(blob2).ukm, ukm);
    EXPECT_EQ(unwrap(priv.get(), blob2), cek);
  }
}

// Refusals: a UKM of 12 bytes, a content key that is not 32 bytes, a flipped bit in the MAC or the
// encrypted key, another recipient's key, and garbage.
TEST_F(KeyTransport, Refusals) {
  PkeyPtr pub = cert_key("gost256"), priv = read_private_key(fixture("gost256.key.pem"));
  PkeyPtr other = read_private_key(fixture("gost256b.key.pem"));
  ASSERT_TRUE(pub && priv && other);
  const Bytes cek(32, 0x33);
  EXPECT_TRUE(wrap(pub.get(), cek, Bytes(12, 1)).empty());
  EXPECT_TRUE(wrap(pub.get(), Bytes(31, 1)).empty());
  const Bytes blob = wrap(pub.get(), cek);
  ASSERT_FALSE(blob.empty());
  // The encrypted key is at offset 7 (30 81 xx 30 28 04 20), the MAC follows it after 04 04.
  Bytes bad_key = blob, bad_mac = blob;
  bad_key[7 + 5] ^= 0x01;
  bad_mac[7 + 32 + 2 + 1] ^= 0x80;
  EXPECT_TRUE(unwrap(priv.get(), bad_key).empty());
  EXPECT_TRUE(unwrap(priv.get(), bad_mac).empty());
  EXPECT_TRUE(unwrap(other.get(), blob).empty());
  EXPECT_TRUE(unwrap(priv.get(), Bytes(blob.begin(), blob.begin() + 40)).empty());
  EXPECT_TRUE(unwrap(priv.get(), Bytes{0x30, 0x03, 0x02, 0x01, 0x00}).empty());
  EXPECT_EQ(unwrap(priv.get(), blob), cek);
  drain_errors();
}

// A new key of the type of |like| on the curve set |set| (a letter or a dotted identifier).
PkeyPtr new_key(EVP_PKEY *like, const char *set) {
  PkeyCtxPtr gen(EVP_PKEY_CTX_new_id(EVP_PKEY_get_base_id(like), nullptr));
  EVP_PKEY *k = nullptr;
  if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 ||
      EVP_PKEY_CTX_ctrl_str(gen.get(), "paramset", set) != 1 || EVP_PKEY_keygen(gen.get(), &k) != 1)
    return nullptr;
  return PkeyPtr(k);
}

// A key transport whose ephemeral key lies on another registered curve than the recipient's key
// never gets to the agreement: the recipient's private key is used on its own curve only. A key
// whose set names the same curve by another identifier (certtool's TC 26 paramSetB for
// CryptoPro-A) is no other curve: it gets to the agreement, and being another key fails the MAC.
TEST_F(KeyTransport, EphemeralKeyOnAnotherCurveIsRefusedBeforeAgreement) {
  PkeyPtr pub = cert_key("gost256"), same_curve = read_private_key(fixture("gost256b.key.pem"));
  ASSERT_TRUE(pub && same_curve);
  PkeyPtr other = new_key(same_curve.get(), "C");
  ASSERT_TRUE(other);
  const Bytes blob = wrap(pub.get(), Bytes(32, 0x33));
  ASSERT_FALSE(blob.empty());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(unwrap(other.get(), blob).empty());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the ephemeral key is not on the recipient's curve"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("Key unwrapping failed"), std::string::npos) << err;
  EXPECT_EQ(err.find("Wrong MAC"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(unwrap(same_curve.get(), blob).empty());
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("the ephemeral key is not on the recipient's curve"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Wrong MAC"), std::string::npos) << err;
  drain_errors();
}

// Raw agreement with a peer key whose set names the own key's curve by another identifier: both
// sides derive the same bytes; a peer on another curve is refused when it is set.
TEST_F(KeyTransport, DeriveWithAPeerNamingTheCurveOtherwise) {
  struct {
    const char *own, *peer;
    bool agrees;
  } cases[] = {{"gost256", "1.2.643.2.2.36.0", true},     // CryptoPro-A and XchA
               {"gost256", "1.2.643.7.1.2.1.1.2", true},  // CryptoPro-A and TC 26 paramSetB
               {"gost2001", "XA", true},
               {"gost256b", "A", true},
               {"gost256", "B", false},
               {"gost256", "XB", false},
               {"gost2001", "C", false}};
  const Bytes ukm = {1, 2, 3, 4, 5, 6, 7, 8};
  auto derive = [&ukm](EVP_PKEY *own, EVP_PKEY *peer) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
    Bytes out(32);
    size_t len = out.size();
    const bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, 8,
                                      const_cast<unsigned char *>(ukm.data())) == 1 &&
                    EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1 &&
                    EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1 && len == 32;
    return ok ? out : Bytes{};
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.own) + " with a peer on " + c.peer);
    PkeyPtr own = read_private_key(fixture(std::string(c.own) + ".key.pem"));
    ASSERT_TRUE(own);
    PkeyPtr peer = new_key(own.get(), c.peer);
    ASSERT_TRUE(peer);
    const Bytes ab = derive(own.get(), peer.get()), ba = derive(peer.get(), own.get());
    EXPECT_EQ(ab.size(), c.agrees ? 32u : 0u);
    EXPECT_EQ(ab, ba);
  }
  drain_errors();
}

// Raw agreement: both sides derive the same 32 bytes with the UKM; a zero UKM is refused.
TEST_F(KeyTransport, DeriveAgrees) {
  for (const char *pair : {"gost256", "gost512", "gost2001"}) {
    SCOPED_TRACE(pair);
    PkeyPtr a = read_private_key(fixture(std::string(pair) + ".key.pem"));
    ASSERT_TRUE(a);
    // A second key of the same type and curve, made by the engine.
    PkeyCtxPtr gen(EVP_PKEY_CTX_new(a.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
    EVP_PKEY *bk = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &bk), 1);
    PkeyPtr b(bk);
    auto derive = [](EVP_PKEY *own, EVP_PKEY *peer, const Bytes &ukm) {
      PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
      Bytes out;
      if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return out;
      if (EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, static_cast<int>(ukm.size()),
                            const_cast<unsigned char *>(ukm.data())) != 1)
        return out;
      if (EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) return out;
      size_t len = 0;
      if (EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) return out;
      out.resize(len);
      if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) out.clear();
      return out;
    };
    const Bytes ukm = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes ab = derive(a.get(), b.get(), ukm), ba = derive(b.get(), a.get(), ukm);
    ASSERT_EQ(ab.size(), 32u) << drain_errors();
    EXPECT_EQ(ab, ba);
    EXPECT_TRUE(derive(a.get(), b.get(), Bytes(16, 0)).empty());
  }
  drain_errors();
}

// The public key of |key| replaced by |pub| (X || Y little-endian) in its encoding, decoded again:
// a peer key as it would come from outside.
PkeyPtr with_public(EVP_PKEY *key, const Bytes &pub) {
  const MC_GOST2012_KEYPAIR *r = mcc_get0_keypair(key);
  unsigned char *der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  Bytes spki(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  auto at = std::search(spki.begin(), spki.end(), r->pub_key, r->pub_key + r->pub_key_len);
  if (at == spki.end() || pub.size() != r->pub_key_len) return nullptr;
  std::copy(pub.begin(), pub.end(), at);
  const unsigned char *p = spki.data();
  return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

// A key that is no valid point of the curve never meets a private key: a point off the curve and
// the point at infinity are refused by the derivation of every key type as peer keys, and as
// recipients of a key transport (whose ephemeral private key they would meet).
TEST_F(KeyTransport, AgreementRefusesKeysThatFailTheCheck) {
  for (const char *name : {"gost256", "gost512", "gost2001"}) {
    SCOPED_TRACE(name);
    PkeyPtr own = read_private_key(fixture(std::string(name) + ".key.pem"));
    PkeyPtr cert = cert_key(name);
    ASSERT_TRUE(own && cert);
    const MC_GOST2012_KEYPAIR *r = mcc_get0_keypair(cert.get());
    Bytes off(r->pub_key, r->pub_key + r->pub_key_len);
    off.back() ^= 0x01;
    const Bytes ukm = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto derive = [&](EVP_PKEY *peer) {
      PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
      size_t len = 32;
      Bytes out(32);
      const bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                      EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, 16,
                                        const_cast<unsigned char *>(ukm.data())) == 1 &&
                      EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1 &&
                      EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1;
      return ok ? out : Bytes{};
    };
    EXPECT_EQ(derive(cert.get()).size(), 32u) << drain_errors();
    for (const Bytes &bad : {off, Bytes(r->pub_key_len, 0)}) {
      PkeyPtr peer = with_public(cert.get(), bad);
      ASSERT_TRUE(peer);
      EXPECT_TRUE(derive(peer.get()).empty());
      EXPECT_TRUE(wrap(peer.get(), Bytes(32, 0x33)).empty());
    }
  }
  drain_errors();
}

// A transport without an ephemeral key: the sender's static key, set as the context's peer key,
// is agreed with instead. Built here from the core's primitives with the GOST R 34.11-2012 KDF.
TEST_F(KeyTransport, StaticSenderKey) {
  PkeyPtr recipient = read_private_key(fixture("gost256.key.pem"));
  ASSERT_TRUE(recipient);
  PkeyCtxPtr gen(EVP_PKEY_CTX_new(recipient.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
  EVP_PKEY *sk = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &sk), 1);
  PkeyPtr sender(sk);
  const MC_GOST2012_KEYPAIR *r = mcc_get0_keypair(recipient.get());
  const MC_GOST2012_KEYPAIR *s = mcc_get0_keypair(sender.get());
  uint8_t der[16];
  const size_t der_len = gost_paramset_der(static_cast<int>(r->param_nid), der);
  const EccPar *par = nullptr;
  ASSERT_EQ(GOSTR3410_2012_256_FindParByDerOid(der, static_cast<uint32_t>(der_len), &par) == 0 ||
                GOSTR3410_2001_FindParByDerOid(der, static_cast<uint32_t>(der_len), &par) == 0,
            true);
  MpNumber d[EC_DIGITS];
  EpPoint Q;
  ASSERT_EQ(GOSTR3410_2012_256_LoadPrivateKeyValue(s->priv_key, d), 0);
  ASSERT_EQ(GOSTR3410_2012_256_LoadPublicKeyValue(r->pub_key, &Q), 0);
  const uint8_t ukm[8] = {9, 8, 7, 6, 5, 4, 3, 2}, label[4] = {0x26, 0xBD, 0xB8, 0x78};
  uint8_t agreed[32], kek[32], cek[32], enc[32];
  RAND_bytes(cek, 32);
  ASSERT_EQ(GOSTR3410_2012_256_VKO_256(par, ukm, 8, d, &Q, agreed), 0);
  ASSERT_EQ(GOSTR3411_2012_256_KDF(agreed, 32, label, 4, ukm, 8, kek), 0);
  GOST28147_89_PAR *z = nullptr;
  ASSERT_EQ(GOST28147_89_FindParByDerOid(kParamZ.data(), 11, &z), 0);
  Gost28147Ctx ctx;
  std::memset(&ctx, 0, sizeof ctx);
  MccBlob in{32, cek}, out{32, enc}, none{0, nullptr};
  ASSERT_EQ(
      GOST28147_89_Init(&ctx, 1, z->sbox, GOST28147_MODE_ECB, 0, z->key_meshing, 0, nullptr, kek),
      0);
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in, &out), 0);
  ASSERT_EQ(GOST28147_89_Final(&ctx), 0);
  std::memset(&ctx, 0, sizeof ctx);
  ASSERT_EQ(GOST28147_89_Init(&ctx, 1, z->sbox, GOST28147_MODE_MAC, 0, z->key_meshing, 0, ukm, kek),
            0);
  ASSERT_EQ(GOST28147_89_Update(&ctx, &in, &none), 0);
  ASSERT_EQ(GOST28147_89_Final(&ctx), 0);
  uint8_t *ek = nullptr, *tp = nullptr, *kt = nullptr;
  uint32_t ek_len = 0, tp_len = 0, kt_len = 0;
  ASSERT_EQ(ber_encode_Gost28147_89_EncryptedKey(0, &ek, &ek_len, enc, 32,
                                                 reinterpret_cast<uint8_t *>(ctx.mac), 4),
            1);
  ASSERT_EQ(ber_encode_GostR3410_TransportParameters(0, &tp, &tp_len, kParamZ.data(), 11, nullptr,
                                                     0, ukm, 8),
            1);
  ASSERT_EQ(ber_encode_GostR3410_KeyTransport(0, &kt, &kt_len, ek, ek_len, tp, tp_len), 1);
  const Bytes blob(kt, kt + kt_len);
  std::free(ek);
  std::free(tp);
  std::free(kt);
  // Without a peer key the transport cannot be opened; with the sender's key it can.
  EXPECT_TRUE(unwrap(recipient.get(), blob).empty());
  PkeyCtxPtr dctx(EVP_PKEY_CTX_new(recipient.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decrypt_init(dctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(dctx.get(), sender.get()), 1) << drain_errors();
  Bytes got(32);
  size_t len = 32;
  ASSERT_EQ(EVP_PKEY_decrypt(dctx.get(), got.data(), &len, blob.data(), blob.size()), 1)
      << drain_errors();
  EXPECT_EQ(got, Bytes(cek, cek + 32));
  drain_errors();
}

// PKCS#7 enveloping on the stock toolkit: one envelope for three recipients of different key
// types (one RecipientInfo each), opened by each of them byte for byte, CR/LF and NUL included.
TEST_F(KeyTransport, Pkcs7EnvelopeForSeveralRecipients) {
  const char *names[] = {"gost256", "gost512", "gost2001"};
  STACK_OF(X509) *certs = sk_X509_new_null();
  std::vector<X509Ptr> owned;
  for (const char *n : names) {
    owned.push_back(read_cert(fixture(std::string(n) + ".cert.pem")));
    ASSERT_TRUE(owned.back());
    sk_X509_push(certs, owned.back().get());
  }
  static const char kText[] = "line one\r\nline two\n\0\0tail\r";
  const std::string content(kText, sizeof kText - 1);
  BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  Pkcs7Ptr p7(PKCS7_encrypt(certs, in.get(), EVP_gost28147(), PKCS7_BINARY));
  sk_X509_free(certs);
  ASSERT_TRUE(p7) << drain_errors();
  EXPECT_EQ(sk_PKCS7_RECIP_INFO_num(p7->d.enveloped->recipientinfo), 3);
  // Through DER and back, as a host would store it.
  unsigned char *der = nullptr;
  const int der_len = i2d_PKCS7(p7.get(), &der);
  ASSERT_GT(der_len, 0);
  const unsigned char *q = der;
  Pkcs7Ptr back(d2i_PKCS7(nullptr, &q, der_len));
  OPENSSL_free(der);
  ASSERT_TRUE(back);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    PkeyPtr key = read_private_key(fixture(std::string(names[i]) + ".key.pem"));
    BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PKCS7_decrypt(back.get(), key.get(), owned[i].get(), out.get(), 0), 1)
        << drain_errors();
    char *data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    EXPECT_EQ(std::string(data, static_cast<size_t>(n)), content);
  }
  // A key that no RecipientInfo names does not open it.
  PkeyPtr stranger = read_private_key(fixture("gost256b.key.pem"));
  X509Ptr stranger_cert = read_cert(fixture("gost256b.cert.pem"));
  BioPtr out(BIO_new(BIO_s_mem()));
  EXPECT_NE(PKCS7_decrypt(back.get(), stranger.get(), stranger_cert.get(), out.get(), 0), 1);
  drain_errors();
}

}  // namespace
}  // namespace keystest
