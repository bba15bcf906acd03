// Bad input, as a table: truncated and garbled keys and certificates, keys of the wrong length,
// private keys outside 0 < d < q, unknown parameter sets, signatures and digests of the wrong size.
// Each is refused with an error on the toolkit's queue; the ASan build checks there is no leak.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/core.h"
#include "tests/keys/der.h"
#include "tests/keys/keys_env.h"

namespace keystest {
namespace {

using der::Bytes;

// The key algorithm identifiers for 256- and 512-bit keys and one parameter set of each size; the
// cases pair them wrongly to build mismatches such as a 512-bit key on a 256-bit set.
constexpr const char *kKey256 = "1.2.643.7.1.1.1.1";
constexpr const char *kKey512 = "1.2.643.7.1.1.1.2";
constexpr const char *kSetA = "1.2.643.2.2.35.1";
constexpr const char *kSet512A = "1.2.643.7.1.2.1.2.1";

// Key parameters naming set A plus a second identifier; the cases use it wherever the parameters
// should pass, so that the refusal comes from the other fault put in.
Bytes params_a() { return der::key_params(kSetA, "1.2.643.7.1.1.2.2"); }

// q of CryptoPro A, little-endian, from the core's table.
Bytes order_a_le() {
  // Finds the set by its DER identifier in the core's table; par is used without a check, so set A
  // must be present there.
  const EccPar *par = nullptr;
  Bytes oid = der::oid(kSetA);
  GOSTR3410_2012_256_FindParByDerOid(oid.data(), static_cast<uint32_t>(oid.size()), &par);
  // mpConvToOctets writes q as 32 big-endian bytes; reversing them gives the little-endian order
  // the private key OCTET STRING carries, so byte 0 is the least significant and the "equal to q"
  // case encodes exactly q.
  Bytes be(32);
  mpConvToOctets(par->q, EC_DIGITS, be.data(), 32);
  return Bytes(be.rbegin(), be.rend());
}

// Re-encodes the fixture key as DER PKCS#8 so that cases can cut or patch its bytes; the buffer
// i2d allocates is copied into Bytes and then freed.
Bytes certtool_key_der() {
  BioPtr bio(BIO_new_file(fixture("gost256.key.pem").c_str(), "r"));
  P8Ptr p8(PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, nullptr, nullptr));
  unsigned char *der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// The fixture certificate as DER, copied out of the buffer i2d_X509 allocates, for the truncation
// and byte-replacement cases.
Bytes certtool_cert_der() {
  X509Ptr cert = read_cert(fixture("gost256.cert.pem"));
  unsigned char *der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// The raw public key bytes as the key record holds them; the SPKI cases shorten, extend or double
// this valid value so that only its length is wrong.
Bytes valid_pub_256() {
  PkeyPtr key = read_private_key(fixture("gost256.key.pem"));
  const MC_GOST2012_KEYPAIR *record = mcc_get0_keypair(key.get());
  return Bytes(record->pub_key, record->pub_key + record->pub_key_len);
}

// Returns an empty result when from is absent, and the test's ASSERT_FALSE(in.empty()) then fails
// that case rather than testing unpatched bytes. Lengths of enclosing TLVs are not adjusted, so a
// caller whose replacement changes size must patch them.
Bytes replace_first(Bytes in, const Bytes &from, const Bytes &to) {
  auto it = std::search(in.begin(), in.end(), from.begin(), from.end());
  if (it == in.end()) return {};
  size_t at = static_cast<size_t>(it - in.begin());
  in.erase(in.begin() + at, in.begin() + at + from.size());
  in.insert(in.begin() + at, to.begin(), to.end());
  return in;
}

// Picks which decoder decodes() uses for a case's bytes.
enum class Kind { kPkcs8, kSpki, kCert };

struct Case {
  const char *name;
  Kind kind;
  std::function<Bytes()> make;
};

// Decodes the input the way the toolkit's users do; true when a key came out of it.
bool decodes(Kind kind, const Bytes &in) {
  // d2i advances p past what it read, so p is a local copy and the Bytes stay untouched.
  const unsigned char *p = in.data();
  long len = static_cast<long>(in.size());
  switch (kind) {
    case Kind::kPkcs8: {
      P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len));
      if (!p8) return false;
      // A PKCS#8 envelope can parse while its key is bad, so the key must also convert to an
      // EVP_PKEY before it counts as decoded.
      PkeyPtr key(EVP_PKCS82PKEY(p8.get()));
      return key != nullptr;
    }
    case Kind::kSpki: {
      PkeyPtr key(d2i_PUBKEY(nullptr, &p, len));
      return key != nullptr;
    }
    case Kind::kCert: {
      X509Ptr cert(d2i_X509(nullptr, &p, len));
      // A certificate can parse without yielding a public key, so both are required.
      return cert && X509_get0_pubkey(cert.get()) != nullptr;
    }
  }
  // Reached only for a Kind value outside the three enumerators.
  return false;
}

const Case kCases[] = {
    {"truncated private key", Kind::kPkcs8,
     [] {
       Bytes b = certtool_key_der();
       // Dropping the last byte leaves the outer SEQUENCE claiming one more byte than follows.
       b.pop_back();
       return b;
     }},
    {"half a private key", Kind::kPkcs8,
     [] {
       Bytes b = certtool_key_der();
       b.resize(b.size() / 2);
       return b;
     }},
    {"garbled parameter set", Kind::kPkcs8,
     [] {
       return replace_first(certtool_key_der(), der::oid(kSetA), der::oid("1.2.643.2.2.35.9"));
     }},
    {"private key zero", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, params_a(), der::octet_string(Bytes(32, 0))); }},
    {"private key equal to q", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, params_a(), der::octet_string(order_a_le())); }},
    {"private key above q", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, params_a(), der::octet_string(Bytes(32, 0xff))); }},
    {"private INTEGER zero", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, params_a(), der::tlv(0x02, {0})); }},
    {"private INTEGER negative", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, params_a(), der::tlv(0x02, {0xff})); }},
    {"private INTEGER too long", Kind::kPkcs8,
     [] {
       Bytes big(33, 0x11);
       return der::pkcs8(kKey256, params_a(), der::integer(big));
     }},
    {"private key of 33 bytes", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, params_a(), der::octet_string(Bytes(33, 1))); }},
    {"private OCTET STRING length lies", Kind::kPkcs8,
     [] {
       Bytes c = der::octet_string(Bytes(32, 1));
       // 0x7f claims 127 content bytes where only 32 follow, so the inner length overruns the
       // encoding.
       c[1] = 0x7f;
       return der::pkcs8(kKey256, params_a(), c);
     }},
    {"masked key giving zero", Kind::kPkcs8,
     [] {
       // 64 bytes placed as the key content without an OCTET STRING around them, all zero but byte
       // 32.
       Bytes am(64, 0);
       am[32] = 1;
       return der::pkcs8(kKey256, params_a(), am);
     }},
    {"unrecognised private key form", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, params_a(), der::tlv(0x05, {})); }},
    {"512-bit key on a 256-bit set", Kind::kPkcs8,
     [] { return der::pkcs8(kKey512, der::key_params(kSetA), der::octet_string(Bytes(64, 1))); }},
    {"256-bit key on a 512-bit set", Kind::kPkcs8,
     [] {
       return der::pkcs8(kKey256, der::key_params(kSet512A), der::octet_string(Bytes(32, 1)));
     }},
    {"unknown parameter set", Kind::kPkcs8,
     [] {
       return der::pkcs8(kKey256, der::key_params("1.2.643.2.2.35.9"),
                         der::octet_string(Bytes(32, 1)));
     }},
    {"parameters not a SEQUENCE", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, der::tlv(0x05, {}), der::octet_string(Bytes(32, 1))); }},
    {"parameters absent", Kind::kPkcs8,
     [] { return der::pkcs8(kKey256, {}, der::octet_string(Bytes(32, 1))); }},
    {"parameters hold no identifier", Kind::kPkcs8,
     [] {
       return der::pkcs8(kKey256, der::sequence(der::tlv(0x02, {1})),
                         der::octet_string(Bytes(32, 1)));
     }},
    {"parameters with trailing bytes", Kind::kPkcs8,
     [] {
       Bytes p = der::key_params(kSetA);
       // One zero byte after the parameters SEQUENCE, still inside the algorithm identifier.
       p.push_back(0);
       return der::pkcs8(kKey256, p, der::octet_string(Bytes(32, 1)));
     }},
    {"public key of 63 bytes", Kind::kSpki,
     [] {
       Bytes k = valid_pub_256();
       k.pop_back();
       return der::spki(kKey256, params_a(), k);
     }},
    {"public key of 65 bytes", Kind::kSpki,
     [] {
       Bytes k = valid_pub_256();
       k.push_back(1);
       return der::spki(kKey256, params_a(), k);
     }},
    {"512-bit public key of 64 bytes", Kind::kSpki,
     [] { return der::spki(kKey512, der::key_params(kSet512A), valid_pub_256()); }},
    {"256-bit public key of 128 bytes", Kind::kSpki,
     [] {
       Bytes k = valid_pub_256();
       k.insert(k.end(), k.begin(), k.end());
       return der::spki(kKey256, params_a(), k);
     }},
    {"public key not an OCTET STRING", Kind::kSpki,
     [] {
       // Built by hand because der::spki wraps the key: here the BIT STRING holds its unused-bits
       // byte 0 and then the bare 64 bytes.
       Bytes bits{0};
       Bytes k = valid_pub_256();
       bits.insert(bits.end(), k.begin(), k.end());
       return der::sequence(der::cat(
           {der::sequence(der::cat({der::oid(kKey256), params_a()})), der::tlv(0x03, bits)}));
     }},
    {"public key with trailing bytes", Kind::kSpki,
     [] {
       // The correct OCTET STRING inside the BIT STRING, then one extra byte after it.
       Bytes bits{0};
       Bytes inner = der::octet_string(valid_pub_256());
       bits.insert(bits.end(), inner.begin(), inner.end());
       bits.push_back(0);
       return der::sequence(der::cat(
           {der::sequence(der::cat({der::oid(kKey256), params_a()})), der::tlv(0x03, bits)}));
     }},
    {"public key on an unknown set", Kind::kSpki,
     [] { return der::spki(kKey256, der::key_params("1.2.643.2.2.35.9"), valid_pub_256()); }},
    {"truncated certificate", Kind::kCert,
     [] {
       Bytes b = certtool_cert_der();
       b.resize(b.size() - 10);
       return b;
     }},
    {"certificate with a short public key", Kind::kCert,
     [] {
       Bytes pub = valid_pub_256();
       Bytes from = der::octet_string(pub);
       Bytes to = der::octet_string(Bytes(pub.begin(), pub.end() - 1));
       // The key sits in the certificate as a BIT STRING with unused-bits byte 0 around an OCTET
       // STRING; both headers are in from and to, so their own lengths come out right.
       Bytes c = replace_first(certtool_cert_der(), der::tlv(0x03, der::cat({{0}, from})),
                               der::tlv(0x03, der::cat({{0}, to})));
       // Keep the outer lengths right: the TBS and the certificate shrink by one byte.
       c[3] -= 1;
       c[7] -= 1;
       return c;
     }},
    {"certificate with an unknown parameter set", Kind::kCert,
     [] {
       return replace_first(certtool_cert_der(), der::oid(kSetA), der::oid("1.2.643.2.2.35.9"));
     }},
};

class BadInput : public ::testing::TestWithParam<Case> {
 protected:
  // Each case starts the toolkit itself so that the decoders find the key type.
  void SetUp() override { start_toolkit(); }
};

TEST_P(BadInput, IsRefusedWithAnError) {
  Bytes in = GetParam().make();
  ASSERT_FALSE(in.empty());
  // Clearing first means ERR_peek_error below sees only what this decode put on the queue.
  ERR_clear_error();
  EXPECT_FALSE(decodes(GetParam().kind, in));
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           // Test names may hold only letters, digits and underscores, so "private
                           // key of 33 bytes" becomes "private_key_of_33_bytes".
                           std::string n;
                           for (const char *c = info.param.name; *c; ++c)
                             n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

// The well-formed originals decode, so the table's refusals come from the faults put in.
TEST(BadInputBase, OriginalsDecode) {
  start_toolkit();
  EXPECT_TRUE(decodes(Kind::kPkcs8, certtool_key_der()));
  EXPECT_TRUE(decodes(Kind::kCert, certtool_cert_der()));
  EXPECT_TRUE(decodes(Kind::kSpki, der::spki(kKey256, params_a(), valid_pub_256())));
  // Lowering the least significant byte gives q-1 (for q's low byte nonzero), the largest key
  // inside 0 < d < q, which must decode.
  Bytes below_q = order_a_le();
  below_q[0] -= 1;
  EXPECT_TRUE(decodes(Kind::kPkcs8, der::pkcs8(kKey256, params_a(), der::octet_string(below_q))));
}

// A little-endian private key without its high zero bytes (certtool writes one whenever the top
// byte is zero) is the same key as its full-length form.
TEST(BadInputBase, ShortPrivateKeyIsZeroExtended) {
  start_toolkit();
  // For len 1, full is 0x5a followed by 31 zeros and short_form is the single byte 0x5a; for 31,
  // only the top byte is zero and is dropped.
  for (size_t len : {31u, 1u}) {
    Bytes full(32, 0);
    for (size_t i = 0; i < len; ++i) full[i] = static_cast<unsigned char>(0x5a + i);
    const Bytes short_form(full.begin(), full.begin() + static_cast<long>(len));
    const Bytes in_full = der::pkcs8(kKey256, params_a(), der::octet_string(full));
    const Bytes in_short = der::pkcs8(kKey256, params_a(), der::octet_string(short_form));
    const unsigned char *p = in_full.data();
    P8Ptr p8_full(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(in_full.size())));
    p = in_short.data();
    P8Ptr p8_short(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(in_short.size())));
    ASSERT_TRUE(p8_full && p8_short);
    PkeyPtr a(EVP_PKCS82PKEY(p8_full.get()));
    PkeyPtr b(EVP_PKCS82PKEY(p8_short.get()));
    ASSERT_TRUE(a && b) << len;
    // 1 from EVP_PKEY_eq means the two decodes hold the same key.
    EXPECT_EQ(EVP_PKEY_eq(a.get(), b.get()), 1) << len;
  }
}

// Signatures and digests of the wrong size, a buffer too small, a public key off the curve.
TEST(BadSignatureInput, IsRefused) {
  start_toolkit();
  PkeyPtr key = read_private_key(fixture("gost256.key.pem"));
  ASSERT_TRUE(key);
  Bytes digest(32, 7);
  PkeyCtxPtr sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(sctx.get()), 1);
  Bytes sig(64);
  size_t len = sig.size();
  // A good 64-byte signature over the 32-byte digest; the verify checks below reuse it.
  ASSERT_EQ(EVP_PKEY_sign(sctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);

  // Each size differs from the 32 bytes the key takes; d has one spare byte so its data pointer is
  // valid even at size 0.
  for (size_t bad_digest : {0u, 31u, 48u, 64u}) {
    SCOPED_TRACE(bad_digest);
    Bytes d(bad_digest + 1, 7);
    Bytes out(64);
    size_t out_len = out.size();
    ERR_clear_error();
    EXPECT_NE(EVP_PKEY_sign(sctx.get(), out.data(), &out_len, d.data(), bad_digest), 1);
    EXPECT_NE(ERR_peek_error(), 0u);
  }
  // A buffer one byte short of the 64-byte signature, with small_len telling the signer so.
  Bytes small(63);
  size_t small_len = small.size();
  EXPECT_NE(EVP_PKEY_sign(sctx.get(), small.data(), &small_len, digest.data(), digest.size()), 1);

  PkeyCtxPtr vctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_verify_init(vctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_verify(vctx.get(), sig.data(), sig.size(), digest.data(), digest.size()), 1);
  // longer is the signature plus a zero byte, so resizing gives a prefix of the signature up to 64
  // bytes, 65 with the extra zero, and zero padding at 128.
  Bytes longer = sig;
  longer.push_back(0);
  for (size_t bad_len : {0u, 63u, 65u, 128u}) {
    SCOPED_TRACE(bad_len);
    Bytes s = longer;
    // Keeps at least one byte so the pointer passed with bad_len 0 points into a buffer.
    s.resize(std::max<size_t>(bad_len, 1));
    ERR_clear_error();
    EXPECT_NE(EVP_PKEY_verify(vctx.get(), s.data(), bad_len, digest.data(), digest.size()), 1);
    EXPECT_NE(ERR_peek_error(), 0u);
  }
  Bytes d48(48, 7);
  // The correct signature checked against a 48-byte digest, a size the 256-bit key does not take.
  EXPECT_NE(EVP_PKEY_verify(vctx.get(), sig.data(), sig.size(), d48.data(), d48.size()), 1);

  // A public key off the curve decodes (it is only bytes) but verifies nothing.
  Bytes off = valid_pub_256();
  // One bit flipped in the first byte of the point; the SPKI still decodes, and the test expects
  // the good signature to fail against it.
  off[0] ^= 1;
  Bytes spki = der::spki(kKey256, params_a(), off);
  const unsigned char *p = spki.data();
  PkeyPtr pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  ASSERT_TRUE(pub);
  PkeyCtxPtr octx(EVP_PKEY_CTX_new(pub.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_verify_init(octx.get()), 1);
  EXPECT_NE(EVP_PKEY_verify(octx.get(), sig.data(), sig.size(), digest.data(), digest.size()), 1);
  // Leaves the queue empty for the next test, since the failed calls above put errors on it.
  ERR_clear_error();
}

}  // namespace
}  // namespace keystest
