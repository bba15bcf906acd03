// The engine's BER codec of GOST key structures: length forms, the two writing passes, layouts
// checked by the toolkit's own DER parser, round trips through the readers, and a table of
// damaged inputs that every reader must refuse without reading past its buffer.
#include "engines/gost/gost_ber.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A writer's result in a vector, after checking that the size pass gives the same length.
template <class F>
Bytes Written(F writer) {
  // The size pass (first argument 1) only stores the encoded length in size; the writing pass (0)
  // allocates the encoding into out, which is freed here with std::free. Both passes must report
  // the same length, or a caller that sizes a buffer from the first pass would be wrong.
  uint32_t size = 0, len = 0;
  uint8_t *out = nullptr;
  EXPECT_EQ(writer(1, &out, &size), 1);
  EXPECT_EQ(out, nullptr);  // the size pass allocates nothing
  EXPECT_EQ(writer(0, &out, &len), 1);
  EXPECT_EQ(size, len);
  Bytes b(out, out + len);
  std::free(out);
  return b;
}

// Copies the first n octets of b; n must not exceed b.size().
Bytes Header(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

// True when the toolkit reads |der| as one well-formed element covering all of it.
bool ToolkitParses(const Bytes &der) {
  const unsigned char *p = der.data();
  long len;
  int tag, cls;
  // ASN1_get_object moves p past the tag and length octets and stores the content length in len;
  // it sets bit 0x80 of its result on a malformed header.
  int r = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size()));
  if (r & 0x80) return false;
  // The element covers exactly the whole input only when the header plus len content octets end at
  // the vector's end; trailing octets or a short buffer both fail here.
  return p + len == der.data() + der.size();
}

// Complete DER elements, tag 06 and length included, of 11, 10, 11 and 10 octets; the encoders
// below are given these same counts.
const Bytes kCipherZ = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};
const Bytes kAlg512 = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};
const Bytes kCurve512A = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
const Bytes kDigest512 = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};

// A complete key transport: with an ephemeral key of |pub_len| octets, or without one.
Bytes KeyTransport(uint32_t pub_len, uint32_t ukm_len, bool with_key = true) {
  // Builds the transport from the inside out: encrypted key, then the optional public key info,
  // then the transport parameters, then the outer sequence around both.
  const Bytes enc(32, 0xE1), mac{1, 2, 3, 4}, pub(pub_len, 0xAB), ukm(ukm_len, 0x55);
  Bytes ek = Written([&](int s, uint8_t **o, uint32_t *l) {
    return ber_encode_Gost28147_89_EncryptedKey(s, o, l, enc.data(), 32, mac.data(), 4);
  });
  Bytes pki;
  if (with_key)
    pki = Written([&](int s, uint8_t **o, uint32_t *l) {
      return ber_encode_PublicKeyInfo(s, o, l, kAlg512.data(), 10, kCurve512A.data(), 11,
                                      kDigest512.data(), 10, pub.data(), pub_len);
    });
  Bytes tp = Written([&](int s, uint8_t **o, uint32_t *l) {
    // Without a key, pki stays empty and the parameters writer gets a null pointer and length 0,
    // so the ephemeral key element is left out.
    return ber_encode_GostR3410_TransportParameters(
        s, o, l, kCipherZ.data(), 11, pki.empty() ? nullptr : pki.data(),
        static_cast<uint32_t>(pki.size()), ukm.data(), ukm_len);
  });
  return Written([&](int s, uint8_t **o, uint32_t *l) {
    return ber_encode_GostR3410_KeyTransport(s, o, l, ek.data(), static_cast<uint32_t>(ek.size()),
                                             tp.data(), static_cast<uint32_t>(tp.size()));
  });
}

// Receives the decoder's outputs as pointer and length pairs into the decoded buffer, so in must
// outlive any use of them.
struct Transport {
  const uint8_t *enc, *mac, *cipher, *alg, *curve, *digest, *pub, *ukm;
  uint32_t enc_len, mac_len, cipher_len, alg_len, curve_len, digest_len, pub_len, ukm_len;
};

// len is passed separately from in.size() so that a test can offer only a prefix of a valid
// encoding, as the truncation loop does.
int Decode(const Bytes &in, Transport *t, uint32_t len) {
  return ber_decode_GostR3410_KeyTransport(
      in.data(), len, &t->enc, &t->enc_len, &t->mac, &t->mac_len, &t->cipher, &t->cipher_len,
      &t->alg, &t->alg_len, &t->curve, &t->curve_len, &t->digest, &t->digest_len, &t->pub,
      &t->pub_len, &t->ukm, &t->ukm_len);
}

TEST(BerCodec, LengthForms) {
  // Each case gives a content length and the header it must get: short form up to 127, then 0x81,
  // 0x82 or 0x83 plus that many big-endian length octets, e.g. 256 gives 82 01 00.
  struct {
    uint32_t content;
    Bytes header;
  } cases[] = {{0, {0x04, 0x00}},
               {127, {0x04, 0x7F}},
               {128, {0x04, 0x81, 0x80}},
               {255, {0x04, 0x81, 0xFF}},
               {256, {0x04, 0x82, 0x01, 0x00}},
               {65535, {0x04, 0x82, 0xFF, 0xFF}},
               {65536, {0x04, 0x83, 0x01, 0x00, 0x00}}};
  for (auto &c : cases) {
    const Bytes content(c.content, 0x11);
    Bytes b = Written([&](int s, uint8_t **o, uint32_t *l) {
      return ber_encode_OCTET_STRING(s, o, l, content.data(), c.content);
    });
    EXPECT_EQ(Header(b, c.header.size()), c.header) << c.content;
    EXPECT_EQ(b.size(), c.header.size() + c.content);
    const uint8_t *got;
    uint32_t got_len, total;
    // The reader reports the content and, in total, the full element size, e.g. 65536 content
    // octets plus a 5-octet header.
    ASSERT_EQ(
        ber_decode_OCTET_STRING(b.data(), static_cast<uint32_t>(b.size()), &got, &got_len, &total),
        1);
    EXPECT_EQ(got_len, c.content);
    EXPECT_EQ(total, b.size());
  }
  // A BIT STRING counts its unused-bits octet.
  const Bytes content(127, 0x22);
  Bytes bits = Written([&](int s, uint8_t **o, uint32_t *l) {
    return ber_encode_BIT_STRING(s, o, l, 0, content.data(), 127);
  });
  // 127 content octets plus the unused-bits octet make 128, which no longer fits the short form,
  // so the length becomes 81 80 followed by the 00 unused-bits octet.
  EXPECT_EQ(Header(bits, 4), (Bytes{0x03, 0x81, 0x80, 0x00}));
  uint32_t count = 0;
  // 16777215 (0xFFFFFF) needs 0x83 plus three octets, four length octets in all; 16777216 would
  // need a fifth and is refused.
  EXPECT_EQ(len_of_len(16777215, &count), 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(len_of_len(16777216, &count), 0);
  // A content too long for four length octets is refused in both passes, leaving out alone.
  uint8_t *out = reinterpret_cast<uint8_t *>(&count);
  uint32_t len = 0;
  static const uint8_t big = 0;
  EXPECT_EQ(ber_encode_SEQUENCE(1, &out, &len, &big, 16777216), 0);
  EXPECT_EQ(ber_encode_SEQUENCE(0, &out, &len, &big, 16777216), 0);
  EXPECT_EQ(out, reinterpret_cast<uint8_t *>(&count));
}

// The layout of a 256-bit transport: 30 { 30 { 04 20 .. 04 04 .. } A0 { 06 .. A0 { 30 { 06 ..
// 30 { 06 .. 06 .. } } 03 len 00 04 40 .. } 04 08 .. } }.
TEST(BerCodec, KeyTransportLayout) {
  const Bytes kt = KeyTransport(64, 8);
  EXPECT_TRUE(ToolkitParses(kt));
  // 30 81: an outer SEQUENCE whose content is 128 to 255 octets, so its length takes one octet
  // after 0x81.
  const Bytes start = {0x30, 0x81};
  EXPECT_EQ(Header(kt, 2), start);
  // After the three-octet outer header comes the encrypted key: 0x28 = 40 = (2 + 32) for the key
  // and (2 + 4) for the MAC.
  EXPECT_EQ(Bytes(kt.begin() + 3, kt.begin() + 7), (Bytes{0x30, 0x28, 0x04, 0x20}));
  const size_t bits = kt.size() - 10 - 64 - 5;  // 03 43 00 04 40, then 64 octets and 04 08 + UKM
  // 0x43 = 67 = 1 unused-bits octet + 2 for the 04 40 header + 64 key octets.
  EXPECT_EQ(Bytes(kt.begin() + bits, kt.begin() + bits + 5), (Bytes{0x03, 0x43, 0x00, 0x04, 0x40}));
  // The 512-bit transport: 128-octet key, 16-octet UKM, size pass equal to the written length
  // (checked inside Written), and every field read back.
  for (bool with_key : {true, false}) {
    const Bytes kt512 = KeyTransport(128, 16, with_key);
    EXPECT_TRUE(ToolkitParses(kt512));
    Transport t;
    ASSERT_EQ(Decode(kt512, &t, static_cast<uint32_t>(kt512.size())), 1);
    EXPECT_EQ(t.enc_len, 32u);
    EXPECT_EQ(Bytes(t.mac, t.mac + t.mac_len), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(t.cipher, t.cipher + t.cipher_len), kCipherZ);
    EXPECT_EQ(Bytes(t.ukm, t.ukm + t.ukm_len), Bytes(16, 0x55));
    if (with_key) {
      EXPECT_EQ(Bytes(t.alg, t.alg + t.alg_len), kAlg512);
      EXPECT_EQ(Bytes(t.curve, t.curve + t.curve_len), kCurve512A);
      EXPECT_EQ(Bytes(t.digest, t.digest + t.digest_len), kDigest512);
      EXPECT_EQ(Bytes(t.pub, t.pub + t.pub_len), Bytes(128, 0xAB));
    } else {
      // Without a key, the reader leaves the key fields null or zero rather than failing.
      EXPECT_EQ(t.pub, nullptr);
      EXPECT_EQ(t.pub_len, 0u);
      EXPECT_EQ(t.alg_len, 0u);
    }
  }
}

TEST(BerCodec, PrivateKeys) {
  const Bytes priv(32, 0x42);
  Bytes pk = Written([&](int s, uint8_t **o, uint32_t *l) {
    // No digest identifier is given; the reader then finds 05 00, a NULL element, in the digest's
    // place.
    return ber_encode_GOST3410PrivateKey(s, o, l, kAlg512.data(), 10, kCurve512A.data(), 11,
                                         nullptr, 0, priv.data(), 32);
  });
  EXPECT_TRUE(ToolkitParses(pk));
  const uint8_t *alg, *params, *digest;
  uint32_t alg_len, curve_len, digest_len, key_len;
  // 64 octets holds the decoded key; the reader copies the key into this buffer instead of
  // pointing into the input.
  uint8_t key[64];
  ASSERT_EQ(
      ber_decode_GOST3410PrivateKey(pk.data(), static_cast<uint32_t>(pk.size()), &alg, &alg_len,
                                    &params, &curve_len, &digest, &digest_len, key, &key_len),
      1);
  EXPECT_EQ(Bytes(alg, alg + alg_len), kAlg512);
  EXPECT_EQ(Bytes(params, params + curve_len), kCurve512A);
  EXPECT_EQ(Bytes(digest, digest + digest_len), (Bytes{0x05, 0x00}));
  EXPECT_EQ(Bytes(key, key + key_len), priv);
  // An INTEGER key 02 21 00 || 32 octets comes back reversed.
  Bytes value(32);
  for (int i = 0; i < 32; ++i) value[i] = static_cast<uint8_t>(0x80 + i);
  Bytes integer = {0x02, 0x21, 0x00};
  integer.insert(integer.end(), value.begin(), value.end());
  // Hand-built key: version INTEGER 0, a 0x17 = 23-octet sequence holding the algorithm (10) and a
  // 30 0B sequence with the curve (11), and an OCTET STRING wrapping the INTEGER; there is no
  // digest element.
  Bytes der = {0x30, 0x00, 0x02, 0x01, 0x00, 0x30, 0x17};
  der.insert(der.end(), kAlg512.begin(), kAlg512.end());
  der.insert(der.end(), {0x30, 0x0B});
  der.insert(der.end(), kCurve512A.begin(), kCurve512A.end());
  der.insert(der.end(), {0x04, static_cast<uint8_t>(integer.size())});
  der.insert(der.end(), integer.begin(), integer.end());
  // Filled in last, once the size is known: 67 octets in all minus the 2-octet header gives 65,
  // which fits the short form.
  der[1] = static_cast<uint8_t>(der.size() - 2);
  ASSERT_EQ(
      ber_decode_GOST3410PrivateKey(der.data(), static_cast<uint32_t>(der.size()), &alg, &alg_len,
                                    &params, &curve_len, &digest, &digest_len, key, &key_len),
      1);
  ASSERT_EQ(key_len, 32u);
  // The reader drops the INTEGER's leading 00 and returns the 32 value octets in reverse order.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(key[i], value[31 - i]);
  EXPECT_EQ(digest_len, 0u);
}

TEST(BerCodec, PrivateKeyBag) {
  // iter 07 D0 is the iteration count 2000 as two content octets; kCipherZ is passed twice, as the
  // cipher of the scheme and of the data.
  const Bytes salt(16, 1), iter{0x07, 0xD0},
      prf{0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x04, 0x02}, null{0x05, 0x00}, iv(8, 9),
      data(40, 7);
  Bytes bag = Written([&](int s, uint8_t **o, uint32_t *l) {
    return ber_encode_PKCS8_PrivateKeyBag(s, o, l, salt.data(), 16, iter.data(), 2, prf.data(), 10,
                                          null.data(), 2, kCipherZ.data(), 11, iv.data(), 8,
                                          kCipherZ.data(), 11, data.data(), 40);
  });
  EXPECT_TRUE(ToolkitParses(bag));
  const uint8_t *p[8];
  uint32_t n[8];
  ASSERT_EQ(ber_decode_PKCS8_PrivateKeyBag(bag.data(), static_cast<uint32_t>(bag.size()), &p[0],
                                           &n[0], &p[1], &n[1], &p[2], &n[2], &p[3], &n[3], &p[4],
                                           &n[4], &p[5], &n[5], &p[6], &n[6], &p[7], &n[7]),
            1);
  // The reader returns both cipher identifiers before the IV, unlike the writer's argument order,
  // where the IV comes between them.
  const Bytes want[8] = {salt, iter, prf, null, kCipherZ, kCipherZ, iv, data};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Bytes(p[i], p[i] + n[i]), want[i]) << i;
}

// Damaged key transports: every truncation, and single-octet damage of the kinds that mislead a
// reader trusting the input. The readers must refuse all of them (ASan watches the bounds).
TEST(BerCodec, DamagedInputsAreRefused) {
  const Bytes good = KeyTransport(64, 8);
  Transport t;
  // Every strict prefix of a valid transport, from zero octets upward, must be refused.
  for (uint32_t len = 0; len < good.size(); ++len)
    EXPECT_EQ(Decode(good, &t, len), 0) << "truncated to " << len;
  // Each entry overwrites one octet at the given offset of the 64-octet transport built above.
  struct Damage {
    const char *what;
    size_t at;
    uint8_t value;
  } damages[] = {
      {"outer tag", 0, 0x31},
      {"outer length five octets", 1, 0x84},
      {"outer length indefinite", 1, 0x80},
      {"outer length beyond the input", 2, 0xFF},
      {"encrypted-key length beyond its sequence", 6, 0x7F},
      {"encrypted-key tag", 3, 0x04},
      {"cipher OID with a long-form length", 0x30, 0x81},
      {"parameters tag", 0x2D, 0x30},
  };
  for (const Damage &d : damages) {
    Bytes bad = good;
    ASSERT_LT(d.at, bad.size());
    bad[d.at] = d.value;
    EXPECT_EQ(Decode(bad, &t, static_cast<uint32_t>(bad.size())), 0) << d.what;
  }
  // Null input and empty input; primitive readers bounded by their length.
  EXPECT_EQ(Decode(Bytes(), &t, 0), 0);
  // The header promises 5 content octets, but only 3 follow.
  const uint8_t octets[] = {0x04, 0x05, 1, 2, 3};
  const uint8_t *c;
  uint32_t cl, total;
  EXPECT_EQ(ber_decode_OCTET_STRING(octets, sizeof octets, &c, &cl, &total), 0);
  EXPECT_EQ(ber_decode_OCTET_STRING(nullptr, 5, &c, &cl, &total), 0);
  // A BIT STRING must hold at least its unused-bits octet, so a zero length is refused.
  const uint8_t empty_bits[] = {0x03, 0x00};
  EXPECT_EQ(ber_decode_BIT_STRING(empty_bits, 2, &c, &cl, &total), 0);
  // Private keys: an INTEGER longer than 65 octets and an inner element of another type.
  Bytes pk = Written([&](int s, uint8_t **o, uint32_t *l) {
    static const uint8_t priv[32] = {1};
    return ber_encode_GOST3410PrivateKey(s, o, l, kAlg512.data(), 10, kCurve512A.data(), 11,
                                         kDigest512.data(), 10, priv, 32);
  });
  const uint8_t *alg, *params, *digest;
  uint32_t alg_len, curve_len, digest_len, key_len;
  uint8_t key[64];
  for (uint32_t len = 0; len < pk.size(); ++len)
    EXPECT_EQ(ber_decode_GOST3410PrivateKey(pk.data(), len, &alg, &alg_len, &params, &curve_len,
                                            &digest, &digest_len, key, &key_len),
              0)
        << len;
  Bytes wrong_inner = pk;
  // The last 34 octets are the inner key element: 2 header octets and 32 key octets, so this
  // rewrites its tag to another type.
  wrong_inner[wrong_inner.size() - 34] = 0x13;
  EXPECT_EQ(ber_decode_GOST3410PrivateKey(wrong_inner.data(),
                                          static_cast<uint32_t>(wrong_inner.size()), &alg, &alg_len,
                                          &params, &curve_len, &digest, &digest_len, key, &key_len),
            0);
}

}  // namespace
