// Token recipients: an envelope made for a certificate whose key is on a token opens through a
// "token=" profile, the key-encryption key derived on the token with the call log showing the
// mechanism and its parameters; the unwrap refuses wrong sizes and a wrong MAC.
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <string>

#include "engines/gost/gost_key_transport.h"
#include "ssf/sign/credentials.h"
#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"
#include "ssf_env.h"
#include "test_env.h"
#include "tests/support/gost_recipient.h"
#include "token_env.h"

namespace tokens {
namespace {

// The content sealed in every envelope; develope compares it whole, and the toolkit test looks for
// it inside the PKCS#7 data it gets back.
const std::string kDoc = "Конверт для токена\n";

// Order matters: the provider configuration directory is set before the toolkit starts, and every
// envelope built here goes through this first.
void configure() {
  vorn_test::provider_config_dir("");
  vorn_test::StartToolkit();
}

// Builds a DER PKCS7 envelope with GOST 28147-89 content encryption for the single fixture
// certificate named by cert; the recipient record carries only its SHA-1 id, with no profile or
// PIN, and tfx("pab_rcpt") is passed beside it.
std::string envelope_for(const std::string &cert) {
  configure();
  SigRcpSsfInformation *rec = nullptr;
  const std::string id = sha1_of(cert);
  // The record is added to the list right after creation, and only the list is deleted at the end.
  EXPECT_EQ(SsfNEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, nullptr, 0,
                                nullptr, 0, SSF_RES_INITIAL, &rec),
            0);
  SigRcpSsfInformationList list = nullptr;
  EXPECT_EQ(SsfINSSigRcpSsfInfo(rec, &list), 0);
  // The input is already PKCS#7 data, so opening an envelope yields a data structure around kDoc
  // rather than bare kDoc.
  const std::string input = vorn_test::encode_pkcs7(vorn_test::linked_ssf_api(), kDoc);
  const std::string pab = tfx("pab_rcpt");
  unsigned char *out = nullptr;
  int32_t outL = 0;
  // The lengths are byte counts: 5 for "PKCS7" and 13 for "GOST-28147-89".
  int rc = SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13,
                       reinterpret_cast<const unsigned char *>(input.data()),
                       static_cast<int32_t>(input.size()), pab.data(),
                       static_cast<int32_t>(pab.size()), "", 0, list, &out, &outL);
  EXPECT_EQ(rc, 0);
  SsfDELSigRcpSsfInfoList(&list);
  return vorn_test::take_octets(vorn_test::linked_ssf_api(), out, outL);
}

// One opening attempt: rc is SsfDevelope's return, result the record's uResult, and content holds
// bytes only when the output decodes as PKCS#7 data; rc starts at -1 so a result never filled in
// cannot pass as success.
struct Opened {
  int rc = -1;
  uint32_t result = 0;
  std::string content;
};

// Opens an envelope through a "token=" profile for the certificate with the SHA-1 id `id`.
Opened develope_id(const std::string &der, const std::string &id, const TestToken &t,
                   const std::string &pin) {
  // The profile points the lookup at this test token's module, and the PIN travels in the record
  // beside it.
  const std::string profile = "token=" + t.module();
  SigRcpSsfInformation *rec = nullptr;
  EXPECT_EQ(SsfNEWSigRcpSsfInfo(id.data(), static_cast<uint32_t>(id.size()), nullptr, 0,
                                profile.data(), static_cast<uint32_t>(profile.size()), pin.data(),
                                static_cast<uint32_t>(pin.size()), SSF_RES_INITIAL, &rec),
            0);
  unsigned char *out = nullptr;
  int32_t outL = 0;
  Opened o;
  o.rc = SsfDevelope("PKCS7", 5, reinterpret_cast<const unsigned char *>(der.data()),
                     static_cast<int32_t>(der.size()), rec, &out, &outL);
  // Read before the record is deleted; the tests tell apart 0, 25 (wrong PIN) and 27 (derive or
  // ephemeral-key failure) by this value.
  o.result = rec->uResult;
  SsfDELSigRcpSsfInfo(&rec);
  std::string data = vorn_test::take_octets(vorn_test::linked_ssf_api(), out, outL);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
  // Empty output skips decoding; output that fails to decode or is not PKCS#7 data leaves content
  // empty.
  PKCS7 *p7 = data.empty() ? nullptr : d2i_PKCS7(nullptr, &p, static_cast<long>(data.size()));
  if (p7 != nullptr && PKCS7_type_is_data(p7))
    o.content.assign(reinterpret_cast<const char *>(p7->d.data->data), p7->d.data->length);
  PKCS7_free(p7);
  return o;
}

// Looks the certificate up by the SHA-1 id of the named fixture certificate.
Opened develope(const std::string &der, const std::string &cert, const TestToken &t,
                const std::string &pin) {
  return develope_id(der, sha1_of(cert), t, pin);
}

// Slot 0 with PIN 1234 holds three certificate and key pairs; each certificate is matched to its
// key by the shared id argument (a1, b2, c3).
void fill(TestToken &t) {
  t.slot(0, "GOST", "0042", "1234")
      .cert("gost256", "a1")
      .key("gost256", "a1")
      .cert("gost512", "b2")
      .key("gost512", "b2")
      .cert("gost2001", "c3")
      .key("gost2001", "c3");
}

TEST(TokenRecipient, EnvelopeForTheCertificateOpensOnTheToken) {
  TestToken t;
  fill(t);
  struct Case {
    std::string cert;
    std::string derive;  // mechanism and parameter length in the call log
  };
  // The trailing space in each pattern keeps "param_len=84" from also matching a longer number
  // such as 840.
  for (const Case &c : {Case{"gost256", "mechanism=0xd4321007 param_len=84 "},
                        Case{"gost512", "mechanism=0xd4321007 param_len=156 "},
                        Case{"gost2001", "mechanism=0x1204 param_len=40 "}}) {
    SCOPED_TRACE(c.cert);
    const std::string der = envelope_for(c.cert);
    ASSERT_FALSE(der.empty());
    // The token is shared by all three cases, so the log is cleared to count only this case's
    // opening.
    t.clear_log();
    Opened o = develope(der, c.cert, t, "1234");
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.content, kDoc);
    int derives = 0, destroyed = 0;
    for (const std::string &l : t.calls()) {
      // rfind at position 0 is a prefix test, so only lines that start with the call name count.
      if (l.rfind("C_DeriveKey", 0) == 0) {
        ++derives;
        EXPECT_NE(l.find(c.derive), std::string::npos) << l;
        // The derived key's template: secret GOST 28147-89 session key, encrypt and decrypt.
        EXPECT_NE(l.find("template=0x0:0400000000000000/8,0x100:3200000000000000/8,0x1:00/"
                         "1,0x104:01/1,0x105:01/1,0x252:06"),
                  std::string::npos)
            << l;
      }
      // Only destroy calls logged as returning 0x0 are counted, so a failed destroy does not
      // satisfy the check below.
      if (l.rfind("C_DestroyObject", 0) == 0 && l.find("-> 0x0") != std::string::npos) ++destroyed;
    }
    EXPECT_EQ(derives, 1);
    EXPECT_EQ(destroyed, 1);  // the derived secret does not stay on the token
    // Every session opened for the derive must be closed again, on success as well as failure.
    EXPECT_EQ(t.open_sessions(), 0);
  }
}

TEST(TokenRecipient, DeriveFailureAndWrongPin) {
  TestToken t;
  fill(t);
  const std::string der = envelope_for("gost256");
  // C_DeriveKey is made to fail with the injected code; the envelope is refused with rc 9 and the
  // recipient result 27, and no session is left open.
  t.control("C_DeriveKey 0x70\n");
  Opened o = develope(der, "gost256", t, "1234");
  EXPECT_EQ(o.rc, 9);
  EXPECT_EQ(o.result, 27u);
  EXPECT_TRUE(o.content.empty());
  EXPECT_EQ(t.open_sessions(), 0);
  // The derived value must be 32 bytes.
  t.control("len 0x11 31 4\n");  // CKA_VALUE of secret keys
  // The log is never cleared in this test, so the single C_DestroyObject comes from this run: the
  // derive succeeded and made an object whose value was then refused for its length, and that
  // object is still destroyed.
  o = develope(der, "gost256", t, "1234");
  EXPECT_EQ(o.rc, 9);
  EXPECT_EQ(t.count("C_DestroyObject"), 1);
  // Injected faults are removed before the wrong-PIN run, so its result of 25 comes from the PIN
  // alone.
  t.control("");
  o = develope(der, "gost256", t, "0000");
  EXPECT_EQ(o.rc, 9);
  EXPECT_EQ(o.result, 25u);
  EXPECT_EQ(t.open_sessions(), 0);
}

// The key transport of a RecipientInfo, decoded.
MCC_KEY_TRANSPORT *transport_of(const std::string &der) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (p7 == nullptr) return nullptr;
  PKCS7_RECIP_INFO *ri = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0);
  const unsigned char *q = ri->enc_key->data;
  // d2i builds new objects, so kt stays valid after p7 is freed.
  MCC_KEY_TRANSPORT *kt = d2i_MCC_KEY_TRANSPORT(nullptr, &q, ri->enc_key->length);
  PKCS7_free(p7);
  return kt;
}

// Re-encodes a key transport, picking up any in-place edits; returns an empty string when encoding
// fails.
std::string encode(MCC_KEY_TRANSPORT *kt) {
  unsigned char *der = nullptr;
  int len = i2d_MCC_KEY_TRANSPORT(kt, &der);
  std::string out(reinterpret_cast<char *>(der), len > 0 ? len : 0);
  OPENSSL_free(der);
  return out;
}

// Drives TOKEN_PKEY_decrypt directly with a token-backed key and re-encoded key transports, each
// carrying exactly one fault.
TEST(TokenRecipient, UnwrapChecksSizesAndMac) {
  configure();
  TestToken t;
  fill(t);
  SigRcpSsfInformation record{};
  record.uResult = SSF_RES_INITIAL;
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
  ASSERT_EQ(ssf_load_cert_and_key_token(t.module().c_str(), "1234", sha1_of("gost256").c_str(),
                                        &record, 0, &cert, &key),
            0);
  const std::string der = envelope_for("gost256");
  // 32 bytes, the size of the content key the unwrap hands out.
  unsigned char out[32] = {};
  MCC_KEY_TRANSPORT *kt = transport_of(der);
  ASSERT_NE(kt, nullptr);
  std::string good = encode(kt);
  EXPECT_EQ(TOKEN_PKEY_decrypt(key, reinterpret_cast<const unsigned char *>(good.data()),
                               good.size(), out),
            1);
  // A changed MAC: nothing handed out.
  unsigned char zero[32] = {};
  // Zeroed first, so the memcmp below proves that a refused unwrap writes nothing.
  std::memset(out, 0, sizeof out);
  // The MAC is flipped in place inside kt, so encode sees the change; it is flipped back below so
  // later cases carry only their own fault.
  unsigned char *mac = const_cast<unsigned char *>(ASN1_STRING_get0_data(kt->key_info->imit));
  mac[0] ^= 1;
  std::string bad = encode(kt);
  EXPECT_EQ(
      TOKEN_PKEY_decrypt(key, reinterpret_cast<const unsigned char *>(bad.data()), bad.size(), out),
      0);
  EXPECT_EQ(std::memcmp(out, zero, sizeof out), 0);
  mac[0] ^= 1;
  // Sizes: UKM of 9 bytes, MAC of 5, key of 31.
  const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASN1_OCTET_STRING *ukm = kt->key_agreement_info->eph_iv;
  // Kept as a copy because ASN1_OCTET_STRING_set replaces the UKM's bytes.
  std::string saved_ukm(reinterpret_cast<const char *>(ASN1_STRING_get0_data(ukm)),
                        ASN1_STRING_length(ukm));
  // The same nine bytes serve as a 9-byte UKM here and, truncated to 5, as the MAC below.
  ASN1_OCTET_STRING_set(ukm, nine, sizeof nine);
  std::string wrong = encode(kt);
  EXPECT_EQ(TOKEN_PKEY_decrypt(key, reinterpret_cast<const unsigned char *>(wrong.data()),
                               wrong.size(), out),
            0);
  ASN1_OCTET_STRING_set(ukm, reinterpret_cast<const unsigned char *>(saved_ukm.data()),
                        static_cast<int>(saved_ukm.size()));
  // The UKM has been restored, so only the 5-byte MAC is wrong here; the MAC is left changed
  // because kt is freed afterwards.
  ASN1_OCTET_STRING_set(kt->key_info->imit, nine, 5);
  wrong = encode(kt);
  EXPECT_EQ(TOKEN_PKEY_decrypt(key, reinterpret_cast<const unsigned char *>(wrong.data()),
                               wrong.size(), out),
            0);
  // Garbage is refused.
  EXPECT_EQ(
      TOKEN_PKEY_decrypt(key, reinterpret_cast<const unsigned char *>("\x30\x03\x02\x01"), 4, out),
      0);
  MCC_KEY_TRANSPORT_free(kt);
  EVP_PKEY_free(key);
  X509_free(cert);
  // The key is freed before this check, so the unwrap paths above leave no session open.
  EXPECT_EQ(t.open_sessions(), 0);
}

// The engine's token keys open the same envelopes through the toolkit's PKCS7_decrypt.
TEST(TokenRecipient, EngineKeyOpensEnvelopeThroughTheToolkit) {
  configure();
  TestToken t;
  fill(t);
  // The engine is attached to the test token's module and logged in before any key is loaded; keys
  // are then found through the certificate PEM path.
  ENGINE *e = ENGINE_by_id("pkcs11");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_init(e), 1);
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "ATTACH_API", t.module().c_str(), 0));
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "LOGIN", "1234", 0));
  for (const std::string cert_name : {"gost256", "gost512"}) {
    SCOPED_TRACE(cert_name);
    const std::string der = envelope_for(cert_name);
    EVP_PKEY *key = ENGINE_load_private_key(e, tfx(cert_name + ".pem").c_str(), nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    // Size query without the token.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    size_t len = 0;
    // The one-byte input plays no part in the answer: the size query returns the 32-byte key
    // length.
    EXPECT_EQ(EVP_PKEY_decrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>("x"), 1),
              1);
    EXPECT_EQ(len, 32u);
    EVP_PKEY_CTX_free(ctx);
    // Wrapped in software for the token key's public key, opened on the token.
    const unsigned char content_key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    // wrapped_len goes in as the buffer size and comes out as the length written.
    unsigned char wrapped[512];
    size_t wrapped_len = sizeof wrapped;
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, wrapped, &wrapped_len, content_key, sizeof content_key), 1);
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    unsigned char opened_key[32] = {};
    size_t opened_len = sizeof opened_key;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, opened_key, &opened_len, wrapped, wrapped_len), 1);
    EXPECT_EQ(std::memcmp(opened_key, content_key, 32), 0);
    // A short output buffer is refused.
    opened_len = 31;
    EXPECT_EQ(EVP_PKEY_decrypt(ctx, opened_key, &opened_len, wrapped, wrapped_len), -1);
    EVP_PKEY_CTX_free(ctx);
    BIO *in = BIO_new_file(tfx(cert_name + ".pem").c_str(), "r");
    X509 *cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p7, nullptr);
    BIO *out = BIO_new(BIO_s_mem());
    // The toolkit's own PKCS7_decrypt, given the engine key and the certificate read from PEM,
    // finds and unwraps the recipient.
    EXPECT_EQ(PKCS7_decrypt(p7, key, cert, out, 0), 1);
    char *data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    // The envelope holds the PKCS#7 data that SsfEnvelope was given.
    std::string opened(data, static_cast<size_t>(n));
    EXPECT_NE(opened.find(kDoc), std::string::npos);
    BIO_free(out);
    PKCS7_free(p7);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // The log is never cleared here: each certificate's successful EVP_PKEY_decrypt and
  // PKCS7_decrypt destroy one object apiece, 2 × 2 = 4, so the size query and the refused short
  // buffer add none.
  EXPECT_EQ(t.count("C_DestroyObject session="), 4);
  EXPECT_EQ(t.open_sessions(), 0);
  ENGINE_finish(e);
  ENGINE_free(e);
}

// The raw ephemeral key (X || Y little-endian) of an envelope's key transport.
std::string ephemeral_key_of(const std::string &der) {
  MCC_KEY_TRANSPORT *kt = transport_of(der);
  std::string raw;
  const unsigned char *bits = nullptr;
  int bits_len = 0;
  if (kt != nullptr && kt->key_agreement_info->ephem_key != nullptr &&
      X509_PUBKEY_get0_param(nullptr, &bits, &bits_len, nullptr,
                             kt->key_agreement_info->ephem_key)) {
    ASN1_OCTET_STRING *o = d2i_ASN1_OCTET_STRING(nullptr, &bits, bits_len);
    if (o != nullptr)
      raw.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(o)), ASN1_STRING_length(o));
    ASN1_OCTET_STRING_free(o);
  }
  MCC_KEY_TRANSPORT_free(kt);
  return raw;
}

// A token agrees on whatever point it is given: an ephemeral key off the recipient's curve or at
// infinity is refused before it reaches the token, through the provider and through the engine.
TEST(TokenRecipient, EphemeralKeyThatFailsTheCheckNeverReachesTheToken) {
  TestToken t;
  fill(t);
  for (const std::string cert : {"gost256", "gost512", "gost2001"}) {
    const std::string der = envelope_for(cert);
    const std::string eph = ephemeral_key_of(der);
    ASSERT_FALSE(eph.empty());
    // The raw point is found inside the envelope DER so it can be overwritten in place.
    const size_t at = der.find(eph);
    ASSERT_NE(at, std::string::npos);
    std::string off = eph;
    // Flipping the low bit of the last byte changes only Y and leaves X as it was.
    off.back() ^= 0x01;
    // Each bad value has the same length as eph, so the replace keeps every DER length in the
    // envelope valid.
    for (const std::string &bad : {off, std::string(eph.size(), '\0')}) {
      SCOPED_TRACE(cert + (bad == off ? " off the curve" : " at infinity"));
      std::string edited = der;
      edited.replace(at, bad.size(), bad);
      t.clear_log();
      Opened o = develope(edited, cert, t, "1234");
      EXPECT_EQ(o.rc, 9);
      EXPECT_EQ(o.result, 27u);
      EXPECT_TRUE(o.content.empty());
      // The log was cleared before the opening, so zero means the token never saw a derive.
      EXPECT_EQ(t.count("C_DeriveKey"), 0);
      EXPECT_EQ(t.open_sessions(), 0);
    }
  }
  // The engine's token key: EVP_PKEY_decrypt of the edited key transport.
  ENGINE *e = ENGINE_by_id("pkcs11");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_init(e), 1);
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "ATTACH_API", t.module().c_str(), 0));
  ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "LOGIN", "1234", 0));
  EVP_PKEY *key = ENGINE_load_private_key(e, tfx("gost256.pem").c_str(), nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  const std::string der = envelope_for("gost256");
  MCC_KEY_TRANSPORT *kt = transport_of(der);
  ASSERT_NE(kt, nullptr);
  // The edit is made on the re-encoded key transport, not on the envelope, because
  // EVP_PKEY_decrypt takes the key transport bytes.
  std::string blob = encode(kt);
  MCC_KEY_TRANSPORT_free(kt);
  const std::string eph = ephemeral_key_of(der);
  const size_t at = blob.find(eph);
  ASSERT_NE(at, std::string::npos);
  blob[at + eph.size() - 1] ^= 0x01;
  // The log is not cleared, so the count after decryption is compared with this one.
  const int derives = t.count("C_DeriveKey");
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  unsigned char opened[32] = {};
  size_t opened_len = sizeof opened;
  // Either 0 or a negative return counts as refused.
  EXPECT_LE(EVP_PKEY_decrypt(ctx, opened, &opened_len,
                             reinterpret_cast<const unsigned char *>(blob.data()), blob.size()),
            0);
  EXPECT_EQ(t.count("C_DeriveKey"), derives);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  EXPECT_EQ(t.open_sessions(), 0);
  ENGINE_finish(e);
  ENGINE_free(e);
}

// The token agrees on the curve of its own key under any identifier of that curve: envelopes made
// by libgcrypt whose ephemeral key names the token key's curve by another of its identifiers open
// through a "token=" profile and through the engine's token key (EVP_PKEY_decrypt); one that names
// another curve is refused with 27 before anything reaches the token.
TEST(TokenRecipient, EphemeralKeyNamesTheTokenKeysCurveByAnyOfItsIdentifiers) {
  configure();
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("content"), kDoc);
  ENGINE *e = ENGINE_by_id("pkcs11");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_init(e), 1);
  vorn_test::CurveNameRecipients recipients(dir.path());
  for (const vorn_test::CurveNameCase &c : vorn_test::kCurveNameCases) {
    SCOPED_TRACE(vorn_test::describe(c));
    const vorn_test::GostRecipient &r = recipients.of(c);
    ASSERT_FALSE(r.cert.empty());
    // A fresh token per case keeps the derive counts of one case out of the next and holds only
    // that case's key.
    TestToken t;
    t.slot(0, "GOST", "0042", "1234")
        .cert_file(r.cert_der, "a1")
        .key_values(r.token_line, "a1", "recipient");
    std::string der;
    // run returns 0 on success and fills der with the tool's output, the envelope that is opened
    // below.
    ASSERT_EQ(vorn_test::run(std::string(GOST_OPENER) + " make-named " + r.cert + " " +
                                 dir.file("content") + " " + c.ephemeral_curve +
                                 (c.elsewhere ? " elsewhere" : "") + " cryptopro",
                             &der),
              0);
    Opened o = develope_id(der, r.sha1, t, "1234");
    EXPECT_EQ(o.rc, c.opens ? 0 : 9);
    EXPECT_EQ(o.result, c.opens ? 0u : 27u);
    EXPECT_EQ(o.content, c.opens ? kDoc : std::string());
    // One derive for an envelope that opens, none for one that is refused.
    EXPECT_EQ(t.count("C_DeriveKey"), c.opens ? 1 : 0);

    // The engine's key for the same certificate.
    ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "ATTACH_API", t.module().c_str(), 0));
    ASSERT_TRUE(ENGINE_ctrl_cmd_string(e, "LOGIN", "1234", 0));
    EVP_PKEY *key = ENGINE_load_private_key(e, r.cert.c_str(), nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    MCC_KEY_TRANSPORT *kt = transport_of(der);
    ASSERT_NE(kt, nullptr);
    const std::string blob = encode(kt);
    MCC_KEY_TRANSPORT_free(kt);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    unsigned char opened[32] = {};
    size_t opened_len = sizeof opened;
    const int rc =
        EVP_PKEY_decrypt(ctx, opened, &opened_len,
                         reinterpret_cast<const unsigned char *>(blob.data()), blob.size());
    EXPECT_EQ(rc == 1, c.opens);
    // The log holds both paths: 1 derive from the profile opening plus 1 from the engine makes 2,
    // and a refused case reaches the token by neither path.
    EXPECT_EQ(t.count("C_DeriveKey"), c.opens ? 2 : 0);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    EXPECT_EQ(t.open_sessions(), 0);
  }
  ENGINE_finish(e);
  ENGINE_free(e);
}

}  // namespace
}  // namespace tokens
