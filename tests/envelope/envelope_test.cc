// SsfEnvelope and SsfDevelope with RSA and GOST recipients from an address book: byte-exact round
// trips, several recipients in one envelope, the recipient table (unknown, refused and invalid
// ids, exact matching, certificates that fail the checks), opening by the wrong recipient and of
// data that is not an envelope, envelopes whose ephemeral key probes the recipient's private key
// or whose content parameter set nobody registered, and signprobe -encrypt / -decrypt. Envelopes
// are the bytes the toolkit's own PKCS7_encrypt writes for the same random draws; results too
// long for a 32-bit length are refused before they are made.
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/owner.h"
#include "engines/gost/gost_engine.h"
#include "signing_env.h"
#include "ssf/config/config.h"
#include "ssf/repository/repository.h"
#include "ssf/ssf.h"
#include "temp_dir.h"
#include "tests/support/gost_recipient.h"
#include "tests/support/loopback_servers.h"

namespace signing {
namespace {

// The linked-in entry points (the provider reads the configuration of configure()).
struct Envelope {
  int rc = -1;
  std::string der;
};

Envelope envelope(const std::string &content, const std::string &pab,
                  SigRcpSsfInformationList recipients) {
  const Api &api = linked_api();
  const std::string input = encode(api, content);
  Envelope e;
  unsigned char *out = reinterpret_cast<unsigned char *>(1);
  int32_t outL = 0;
  e.rc = SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13,
                     reinterpret_cast<const unsigned char *>(input.data()),
                     static_cast<int32_t>(input.size()), pab.data(),
                     static_cast<int32_t>(pab.size()), "", 0, recipients, &out, &outL);
  if (out != nullptr && out != reinterpret_cast<unsigned char *>(1))
    e.der = vorn_test::take_octets(api, out, outL);
  else
    EXPECT_EQ(out, nullptr);
  return e;
}

// Opens an envelope for a recipient record; on success the content of the PKCS#7 data.
Envelope develope(const std::string &der, SigRcpSsfInformation *record) {
  const Api &api = linked_api();
  unsigned char *out = nullptr;
  int32_t outL = 0;
  Envelope e;
  e.rc = SsfDevelope("PKCS7", 5, reinterpret_cast<const unsigned char *>(der.data()),
                     static_cast<int32_t>(der.size()), record, &out, &outL);
  if (out == nullptr) return e;
  const std::string data = vorn_test::take_octets(api, out, outL);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(data.size()));
  EXPECT_NE(p7, nullptr);
  if (p7 != nullptr && PKCS7_type_is_data(p7))
    e.der.assign(reinterpret_cast<const char *>(p7->d.data->data), p7->d.data->length);
  PKCS7_free(p7);
  return e;
}

// An address book holding copies of the named fixture certificates.
std::string address_book(vorn_test::TempDir &dir, const std::vector<std::string> &certs) {
  const std::string pab = dir.file("pab");
  vorn_test::run("mkdir -p " + pab);
  for (const std::string &c : certs)
    vorn_test::write_file(pab + "/" + c + ".pem", vorn_test::read_file(fx(c + ".pem")));
  return pab;
}

// The serial numbers of an envelope's RecipientInfos, in encoding order.
std::vector<std::string> recipient_serials(const std::string &der) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  std::vector<std::string> out;
  if (p7 == nullptr || !PKCS7_type_is_enveloped(p7)) {
    PKCS7_free(p7);
    return out;
  }
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(p7->d.enveloped->recipientinfo); ++i) {
    const ASN1_INTEGER *s =
        sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, i)->issuer_and_serial->serial;
    out.emplace_back(reinterpret_cast<const char *>(s->data), s->length);
  }
  PKCS7_free(p7);
  return out;
}

std::string serial_of(const std::string &cert) {
  const std::string pem = vorn_test::read_file(fx(cert + ".pem"));
  BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  const ASN1_INTEGER *s = X509_get0_serialNumber(x);
  std::string out(reinterpret_cast<const char *>(s->data), s->length);
  X509_free(x);
  return out;
}

// Every draw of the process's random source comes from one repeatable stream while an instance
// lives; restart() begins it again, so that the same steps draw the same bytes. The provider's
// generator is put back afterwards.
class RepeatableRandom {
 public:
  RepeatableRandom() {
    restart();
    RAND_set_rand_method(&kMethod);
  }
  ~RepeatableRandom() {
    if (ENGINE *e = ENGINE_by_id("rand")) {
      RAND_set_rand_engine(e);
      ENGINE_free(e);
    }
  }
  RepeatableRandom(const RepeatableRandom &) = delete;
  RepeatableRandom &operator=(const RepeatableRandom &) = delete;
  static void restart() { state_ = 0x9e3779b97f4a7c15u; }

 private:
  static int bytes(unsigned char *out, int n) {
    for (int i = 0; i < n; ++i) {  // splitmix64, one byte of each step
      uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
      out[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
    return 1;
  }
  static int seed(const void *, int) { return 1; }
  static int add(const void *, int, double) { return 1; }
  static int status() { return 1; }
  static inline uint64_t state_ = 0;
  static constexpr RAND_METHOD kMethod = {seed, bytes, nullptr, add, bytes, status};
};

// The envelope the toolkit's PKCS7_encrypt makes of `content` for the named fixture
// certificates, in their order, with GOST 28147-89 and PKCS7_BINARY, as DER.
std::string toolkit_envelope(const std::vector<std::string> &recipients,
                             const std::string &content) {
  STACK_OF(X509) *certs = sk_X509_new_null();
  for (const std::string &name : recipients) {
    const std::string pem = vorn_test::read_file(fx(name + ".pem"));
    BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    EXPECT_NE(x, nullptr) << name;
    if (x != nullptr) sk_X509_push(certs, x);
  }
  BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  PKCS7 *p7 = PKCS7_encrypt(certs, in, EVP_gost28147(), PKCS7_BINARY);
  EXPECT_NE(p7, nullptr);
  unsigned char *der = nullptr;
  const int n = p7 != nullptr ? i2d_PKCS7(p7, &der) : -1;
  std::string out(n > 0 ? std::string(reinterpret_cast<char *>(der), static_cast<size_t>(n)) : "");
  OPENSSL_free(der);
  PKCS7_free(p7);
  BIO_free(in);
  sk_X509_pop_free(certs, X509_free);
  return out;
}

constexpr char kHead[] = "Счёт 17\r\nline two\n\0\0binary\r";
const std::string kContent = std::string(kHead, sizeof kHead - 1) + std::string(5000, 'x');

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override { configure(); }
};

// One recipient of each key type: the envelope opens with the recipient's key, byte for byte.
TEST_F(EnvelopeTest, RoundTripForEveryKeyType) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"signer", "gost256", "gost512", "gost2001"});
  struct {
    const char *cert, *key;
  } cases[] = {{"signer", "signer.key"},
               {"gost256", "gost256.key"},
               {"gost512", "gost512.key"},
               {"gost2001", "gost2001.key"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.cert);
    Signers recipients(linked_api());
    recipients.add(sha1_id(c.cert), "", std::nullopt);
    const Envelope env = envelope(kContent, pab, recipients.list());
    ASSERT_EQ(env.rc, 0) << trace();
    EXPECT_EQ(recipients.results(), std::vector<uint32_t>{0});
    EXPECT_EQ(recipient_serials(env.der), std::vector<std::string>{serial_of(c.cert)});
    Record rec(linked_api(), sha1_id(c.cert), pem_profile(c.cert, c.key), std::nullopt);
    const Envelope opened = develope(env.der, rec.rec);
    ASSERT_EQ(opened.rc, 0) << trace();
    EXPECT_EQ(rec.rec->uResult, 0u);
    EXPECT_TRUE(opened.der == kContent);
  }
}

// Several recipients, named by either id form: one RecipientInfo each (found by serial, not by
// position), and every one of them opens the envelope.
TEST_F(EnvelopeTest, SeveralRecipients) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"signer", "gost256", "gost512", "second"});
  Signers recipients(linked_api());
  recipients.add(sha1_id("gost256"), "", std::nullopt);
  recipients.add(spaced(sha1_id("signer")), "", std::nullopt);
  recipients.add(name_id("gost512"), "", std::nullopt);
  const Envelope env = envelope(kContent, pab, recipients.list());
  ASSERT_EQ(env.rc, 0) << trace();
  EXPECT_EQ(recipients.results(), (std::vector<uint32_t>{0, 0, 0}));
  std::vector<std::string> serials = recipient_serials(env.der);
  ASSERT_EQ(serials.size(), 3u);
  for (const char *c : {"gost256", "signer", "gost512"})
    EXPECT_NE(std::find(serials.begin(), serials.end(), serial_of(c)), serials.end()) << c;
  for (const char *c : {"gost256", "signer", "gost512"}) {
    Record rec(linked_api(), sha1_id(c),
               pem_profile(c, std::string(c == std::string("signer") ? "signer" : c) + ".key"),
               std::nullopt);
    const Envelope opened = develope(env.der, rec.rec);
    EXPECT_EQ(opened.rc, 0) << c;
    EXPECT_TRUE(opened.der == kContent) << c;
  }
  // A recipient that is not in the envelope: code 9 and uResult 27.
  Record stranger(linked_api(), sha1_id("second"), pem_profile("second", "other.key"),
                  std::nullopt);
  EXPECT_EQ(develope(env.der, stranger.rec).rc, 9);
  EXPECT_EQ(stranger.rec->uResult, 27u);
}

// The recipient table: every record gets its result, and one failure makes no envelope.
TEST_F(EnvelopeTest, RecipientTable) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"signer", "gost256", "expired"});
  struct Case {
    const char *what;
    std::vector<std::string> ids;
    int rc;
    std::vector<uint32_t> results;
  } cases[] = {
      {"one good, one not in the address book",
       {sha1_id("gost256"), sha1_id("second")},
       9,
       {0, 26}},
      {"an id that is neither SHA-1 nor a name", {"not an id"}, 9, {22}},
      {"a SNILS without a repository", {"123-456-789 01"}, 9, {26}},
      {"a certificate outside its validity period", {sha1_id("expired")}, 9, {22}},
      {"the beginning of a subject text is no match", {"C=RU"}, 9, {26}},
      {"a single letter is no match", {"C"}, 9, {26}},
      {"an id longer than 1023 characters", {std::string(1024, 'a')}, 9, {22}},
      {"the subject text in full", {name_id("signer")}, 0, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Signers recipients(linked_api());
    for (const std::string &id : c.ids) recipients.add(id, "", std::nullopt);
    const Envelope env = envelope(kContent, pab, recipients.list());
    EXPECT_EQ(env.rc, c.rc);
    EXPECT_EQ(recipients.results(), c.results);
    EXPECT_EQ(env.der.empty(), c.rc != 0);
  }
  // Address book and input failures.
  Signers one(linked_api());
  one.add(sha1_id("signer"), "", std::nullopt);
  EXPECT_EQ(envelope(kContent, dir.file("no-such-dir"), one.list()).rc, 7);
  unsigned char *out = nullptr;
  int32_t outL = 0;
  const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
  EXPECT_EQ(SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13, garbage, sizeof garbage, pab.data(),
                        static_cast<int32_t>(pab.size()), "", 0, one.list(), &out, &outL),
            12);
  EXPECT_EQ(out, nullptr);
}

// Subject texts are compared whole: "CN=Ivanov" does not select "CN=Ivanova".
TEST_F(EnvelopeTest, SubjectTextsMatchExactly) {
  vorn_test::TempDir dir;
  const std::string pab = dir.file("pab");
  vorn_test::run("mkdir -p " + pab);
  std::string output;
  ASSERT_EQ(
      vorn_test::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir.file("k.pem") +
                         " -subj /CN=Ivanova -days 30 -out " + pab + "/ivanova.pem 2>&1",
                     &output),
      0)
      << output;
  Signers wrong(linked_api());
  wrong.add("CN=Ivanov", "", std::nullopt);
  EXPECT_EQ(envelope(kContent, pab, wrong.list()).rc, 9);
  EXPECT_EQ(wrong.results(), std::vector<uint32_t>{26});
  Signers right(linked_api());
  right.add("CN=Ivanova", "", std::nullopt);
  EXPECT_EQ(envelope(kContent, pab, right.list()).rc, 0);
  EXPECT_EQ(right.results(), std::vector<uint32_t>{0});
  // A recipient whose key type cannot carry a content key: resolved, but no envelope (13).
  ASSERT_EQ(vorn_test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                           "-keyout " +
                               dir.file("ec.key") + " -subj /CN=Elliptic -days 30 -out " + pab +
                               "/ec.pem 2>&1",
                           &output),
            0)
      << output;
  Signers ec(linked_api());
  ec.add("CN=Elliptic", "", std::nullopt);
  EXPECT_EQ(envelope(kContent, pab, ec.list()).rc, 13);
  EXPECT_EQ(ec.results(), std::vector<uint32_t>{0});
}

// Two address-book certificates with the same subject text: the more recently issued one is
// used, whatever the files' names or the directory's order.
TEST_F(EnvelopeTest, SameSubjectChoiceIsIndependentOfDirectoryOrder) {
  vorn_test::TempDir dir;
  std::string output;
  for (const char *when : {"2023-01-01", "2024-06-01"}) {
    ASSERT_EQ(vorn_test::run(std::string("faketime '") + when + " 12:00:00' openssl req -x509 " +
                                 "-newkey rsa:2048 -nodes -keyout " + dir.file("k.pem") +
                                 " -subj /CN=Twin -days 7300 -out " + dir.file(when) + " 2>&1",
                             &output),
              0)
        << output;
  }
  auto serial = [](const std::string &pem) {
    BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    const ASN1_INTEGER *s = X509_get0_serialNumber(x);
    std::string out(reinterpret_cast<const char *>(s->data), s->length);
    X509_free(x);
    return out;
  };
  const std::string older = vorn_test::read_file(dir.file("2023-01-01"));
  const std::string newer = vorn_test::read_file(dir.file("2024-06-01"));
  for (int layout = 0; layout < 2; ++layout) {
    const std::string pab = dir.file("pab" + std::to_string(layout));
    vorn_test::run("mkdir -p " + pab);
    vorn_test::write_file(pab + "/a.pem", layout ? older : newer);
    vorn_test::write_file(pab + "/z.pem", layout ? newer : older);
    Signers recipients(linked_api());
    recipients.add("CN=Twin", "", std::nullopt);
    const Envelope env = envelope("x", pab, recipients.list());
    ASSERT_EQ(env.rc, 0) << trace();
    EXPECT_EQ(recipient_serials(env.der), std::vector<std::string>{serial(newer)}) << layout;
  }
}

// Recipients from the certificate repository (a loopback stand-in of the service): a SNILS whose
// fingerprint names an address-book certificate, a fingerprint the address book lacks (the
// certificate comes from the repository), and a SNILS the repository does not know.
TEST_F(EnvelopeTest, RecipientsFromTheRepository) {
  vorn_test::TempDir dir, served;
  const std::string pab = address_book(dir, {"gost512"});
  vorn_test::write_file(served.file("gost256.pem"), vorn_test::read_file(fx("gost256.pem")));
  vorn_test::write_file(served.file("table"), "snils 12345678901 " + sha1_id("gost512") +
                                                  "\ncert " + sha1_id("gost256") +
                                                  " gost256.pem\n");
  vorn_test::HttpServer server(served.path(), served.file("requests.log"), "repository_server.py");
  ASSERT_TRUE(server.running());
  envelope("x", pab, nullptr);  // the provider has read its configuration
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ws/certs";
  OPENSSL_free(hok_urls);
  hok_urls = OPENSSL_strdup(url.c_str());
  hok_reset_url_list();
  Signers recipients(linked_api());
  recipients.add("123-456-789 01", "", std::nullopt);
  recipients.add(sha1_id("gost256"), "", std::nullopt);
  const Envelope env = envelope(kContent, pab, recipients.list());
  EXPECT_EQ(env.rc, 0) << trace();
  EXPECT_EQ(recipients.results(), (std::vector<uint32_t>{0, 0}));
  Record rec(linked_api(), sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  EXPECT_TRUE(develope(env.der, rec.rec).der == kContent);
  Signers unknown(linked_api());
  unknown.add("111-222-333 44", "", std::nullopt);
  EXPECT_EQ(envelope(kContent, pab, unknown.list()).rc, 9);
  EXPECT_EQ(unknown.results(), std::vector<uint32_t>{26});
  OPENSSL_free(hok_urls);
  hok_urls = nullptr;
  hok_reset_url_list();
}

// Opening things that are not an envelope for this key.
TEST_F(EnvelopeTest, DevelopeRefusals) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"gost256"});
  Signers recipients(linked_api());
  recipients.add(sha1_id("gost256"), "", std::nullopt);
  const Envelope env = envelope("secret", pab, recipients.list());
  ASSERT_EQ(env.rc, 0);
  Record rec(linked_api(), sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  // signedData: wrong format.
  Signers signer(linked_api());
  signer.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  const Output s =
      sign(linked_api(), "PKCS7", "GOST-R-34.11-12-256", "data", signer.list(), true, false);
  ASSERT_EQ(s.rc, 0) << trace();
  EXPECT_EQ(develope(s.der, rec.rec).rc, 2);
  // Garbage and a truncated envelope: not decodable.
  EXPECT_EQ(develope("garbage", rec.rec).rc, 12);
  EXPECT_EQ(develope(env.der.substr(0, env.der.size() / 2), rec.rec).rc, 12);
  // A damaged encrypted key: the key transport's MAC fails.
  std::string damaged = env.der;
  const size_t at = damaged.find(std::string("\x04\x20", 2));
  ASSERT_NE(at, std::string::npos);
  damaged[at + 5] ^= 0x01;
  rec.rec->uResult = 28;
  EXPECT_EQ(develope(damaged, rec.rec).rc, 9);
  EXPECT_EQ(rec.rec->uResult, 27u);
  // The right recipient still opens the original.
  EXPECT_EQ(develope(env.der, rec.rec).der, "secret");
}

// For the same random draws an envelope is, byte for byte, what the toolkit's PKCS7_encrypt
// writes: for every key type, several recipients, contents on both sides of each DER length
// step (also where the outer lengths step) and a signed document enveloped whole. Opening it
// gives exactly what SsfEncode makes of the content (the signed document as it is).
TEST_F(EnvelopeTest, EnvelopesAreTheToolkitsBytes) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"signer", "gost256", "gost512", "gost2001"});
  Signers signer(linked_api());
  signer.add(sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  const Output signed_doc =
      sign(linked_api(), "PKCS7", "GOST-R-34.11-12-256", kContent, signer.list(), true, false);
  ASSERT_EQ(signed_doc.rc, 0) << trace();
  struct Case {
    std::vector<std::string> recipients;
    std::string content;
    bool whole;  // the content is the input itself, not wrapped as data first
  };
  std::vector<Case> cases = {
      {{"gost512"}, kContent, false},      {{"gost2001"}, kContent, false},
      {{"signer"}, kContent, false},       {{"gost256", "signer", "gost512"}, kContent, false},
      {{"gost512"}, signed_doc.der, true},
  };
  for (size_t size : {1u, 127u, 128u, 255u, 256u, 1100u, 65535u, 65536u, 1u << 24})
    cases.push_back({{"gost256"}, std::string(size, 'c'), false});
  for (size_t size = 64880; size <= 65536; size += 41)  // the outer lengths pass 65535 here
    cases.push_back({{"gost256"}, std::string(size, 'o'), false});
  RepeatableRandom random;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recipients.front() + ", " + std::to_string(c.recipients.size()) +
                 " recipient(s), " + std::to_string(c.content.size()) + " bytes");
    const std::string input = c.whole ? c.content : encode(linked_api(), c.content);
    Signers recipients(linked_api());
    for (const std::string &r : c.recipients) recipients.add(sha1_id(r), "", std::nullopt);
    unsigned char *out = nullptr;
    int32_t outL = 0;
    RepeatableRandom::restart();
    ASSERT_EQ(SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13,
                          reinterpret_cast<const unsigned char *>(input.data()),
                          static_cast<int32_t>(input.size()), pab.data(),
                          static_cast<int32_t>(pab.size()), "", 0, recipients.list(), &out, &outL),
              0)
        << trace();
    const std::string ours = vorn_test::take_octets(linked_api(), out, outL);
    RepeatableRandom::restart();
    const std::string theirs = toolkit_envelope(c.recipients, c.content);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);

    const std::string &first = c.recipients.front();
    Record rec(linked_api(), sha1_id(first), pem_profile(first, first + ".key"), std::nullopt);
    unsigned char *opened = nullptr;
    int32_t openedL = 0;
    ASSERT_EQ(SsfDevelope("PKCS7", 5, reinterpret_cast<const unsigned char *>(ours.data()),
                          static_cast<int32_t>(ours.size()), rec.rec, &opened, &openedL),
              0)
        << trace();
    EXPECT_TRUE(vorn_test::take_octets(linked_api(), opened, openedL) ==
                (c.whole ? c.content : input));
  }
}

// Envelopes of the toolkit with a block cipher (AES-256-CBC for an RSA recipient) open too, in
// DER and in the streamed indefinite-length form, whether or not taking off the padding shortens
// the length's encoding.
TEST_F(EnvelopeTest, BlockCipherEnvelopesOpen) {
  const std::string pem = vorn_test::read_file(fx("signer.pem"));
  BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509 *cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(cert, nullptr);
  STACK_OF(X509) *certs = sk_X509_new_null();
  sk_X509_push(certs, cert);
  for (size_t size : {0u, 1u, 15u, 16u, 120u, 127u, 65530u, 65536u}) {
    const std::string content(size, 'p');
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (streamed ? " streamed" : " DER"));
      const int flags = PKCS7_BINARY | (streamed ? PKCS7_STREAM : 0);
      BIO *in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
      PKCS7 *p7 = PKCS7_encrypt(certs, in, EVP_aes_256_cbc(), flags);
      ASSERT_NE(p7, nullptr);
      BIO *sink = BIO_new(BIO_s_mem());
      if (streamed) {
        BIO *again = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        EXPECT_EQ(i2d_PKCS7_bio_stream(sink, p7, again, flags), 1);
        BIO_free(again);
      } else {
        EXPECT_EQ(i2d_PKCS7_bio(sink, p7), 1);
      }
      char *data = nullptr;
      const long n = BIO_get_mem_data(sink, &data);
      const std::string der(data, static_cast<size_t>(n));
      BIO_free(sink);
      BIO_free(in);
      PKCS7_free(p7);
      Record rec(linked_api(), sha1_id("signer"), pem_profile("signer", "signer.key"),
                 std::nullopt);
      unsigned char *out = nullptr;
      int32_t outL = 0;
      ASSERT_EQ(SsfDevelope("PKCS7", 5, reinterpret_cast<const unsigned char *>(der.data()),
                            static_cast<int32_t>(der.size()), rec.rec, &out, &outL),
                0)
          << trace();
      EXPECT_EQ(rec.rec->uResult, 0u);
      // Empty content comes back as data with an empty octet string.
      static const std::string kEmptyData(
          "\x30\x0f\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x02\x04\x00", 17);
      const std::string expected = content.empty() ? kEmptyData : encode(linked_api(), content);
      EXPECT_TRUE(vorn_test::take_octets(linked_api(), out, outL) == expected);
    }
  }
  sk_X509_pop_free(certs, X509_free);
}

// A result that a 32-bit length cannot carry is refused as a memory failure (4) before it is
// made, never as undecodable input: the input is a mapping of almost 2 GiB that nothing reads
// past its headers, PKCS#7 data for SsfEnvelope and SsfDigest, plain bytes for Base64.
TEST_F(EnvelopeTest, ResultsPastA32BitLengthAreRefused) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"gost256"});
  const size_t size = INT32_MAX;
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *bytes = static_cast<unsigned char *>(map);
  // SEQUENCE { data OID, [0] { OCTET STRING } } with four-octet lengths, the content filling the
  // rest of the mapping.
  static const unsigned char kOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                       0xf7, 0x0d, 0x01, 0x07, 0x01};
  const size_t content = size - 6 - sizeof kOid - 6 - 6;
  unsigned char *w = bytes;
  auto header = [&w](unsigned char identifier, size_t length) {
    *w++ = identifier;
    *w++ = 0x84;
    for (int i = 3; i >= 0; --i) *w++ = static_cast<unsigned char>(length >> (8 * i));
  };
  header(0x30, sizeof kOid + 6 + 6 + content);
  std::memcpy(w, kOid, sizeof kOid);
  w += sizeof kOid;
  header(0xa0, 6 + content);
  header(0x04, content);
  const int32_t length = static_cast<int32_t>(size);

  Signers recipients(linked_api());
  recipients.add(sha1_id("gost256"), "", std::nullopt);
  unsigned char *out = reinterpret_cast<unsigned char *>(1);
  int32_t outL = 1;
  EXPECT_EQ(SsfEnvelope("PKCS7", 5, "GOST-28147-89", 13, bytes, length, pab.data(),
                        static_cast<int32_t>(pab.size()), "", 0, recipients.list(), &out, &outL),
            4);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outL, 0);
  EXPECT_EQ(recipients.results(), std::vector<uint32_t>{0});
  EXPECT_NE(trace().find("envelope_data() : a result of "), std::string::npos);

  out = reinterpret_cast<unsigned char *>(1);
  EXPECT_EQ(SsfDigest("PKCS7", 5, 0, bytes, length, "MD5", 3, &out, &outL), 4);
  EXPECT_EQ(out, nullptr);

  // Base64 text is 4/3 of its bytes and more: 1.7 GB of input is too much.
  out = reinterpret_cast<unsigned char *>(1);
  EXPECT_EQ(SsfEncode("BASE64", 6, bytes, 1700000000, &out, &outL), 4);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(trace().find("base64_enc_dec() : 2302083335 bytes of text do not fit a 32-bit length"),
            std::string::npos);
  munmap(map, size);
}

// signprobe -encrypt and -decrypt drive the built provider end to end.
TEST_F(EnvelopeTest, Signprobe) {
  loaded_api();
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"gost512"});
  vorn_test::write_file(dir.file("doc.bin"), kContent);
  const std::string probe =
      std::string(VORN_BINARY_DIR) + "/signprobe -library " + VORN_BINARY_DIR + "/libvornssf.so ";
  std::string output;
  ASSERT_EQ(vorn_test::run(probe + "-encrypt -id " + sha1_id("gost512") + " -pab " + pab +
                               " -password x -in_file " + dir.file("doc.bin") + " -out_file " +
                               dir.file("doc.p7e") + " 2>&1",
                           &output),
            0)
      << output;
  EXPECT_NE(output.find("SUCCESS"), std::string::npos) << output;
  ASSERT_EQ(vorn_test::run(probe + "-decrypt -id " + sha1_id("gost512") + " -profile " +
                               fx("gost512.p12") + " -password secret -in_file " +
                               dir.file("doc.p7e") + " -out_file " + dir.file("doc.out") + " 2>&1",
                           &output),
            0)
      << output;
  EXPECT_TRUE(vorn_test::read_file(dir.file("doc.out")) == kContent);
}

// Interoperation with an opener and maker that share no code with the provider: our envelopes
// open there byte for byte, and its envelopes (either key diversification) open here.
TEST_F(EnvelopeTest, IndependentOpenerAndMaker) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"gost256", "gost512", "gost2001"});
  const std::string content = kContent + std::string(3000, '\r');  // past the key-meshing point
  vorn_test::write_file(dir.file("content"), content);
  for (const char *c : {"gost256", "gost512", "gost2001"}) {
    SCOPED_TRACE(c);
    Signers recipients(linked_api());
    recipients.add(sha1_id(c), "", std::nullopt);
    const Envelope env = envelope(content, pab, recipients.list());
    ASSERT_EQ(env.rc, 0) << trace();
    vorn_test::write_file(dir.file("ours.p7e"), env.der);
    std::string opened;
    ASSERT_EQ(vorn_test::run(std::string(GOST_OPENER) + " open " + dir.file("ours.p7e") + " " +
                                 fx(std::string(c) + ".pem") + " " + fx(std::string(c) + ".key"),
                             &opened),
              0)
        << opened;
    EXPECT_TRUE(opened == content);
    for (const char *kdf : {"", " cryptopro"}) {
      std::string theirs;
      ASSERT_EQ(vorn_test::run(std::string(GOST_OPENER) + " make " + fx(std::string(c) + ".pem") +
                                   " " + dir.file("content") + kdf,
                               &theirs),
                0);
      Record rec(linked_api(), sha1_id(c), pem_profile(c, std::string(c) + ".key"), std::nullopt);
      const Envelope back = develope(theirs, rec.rec);
      EXPECT_EQ(back.rc, 0) << kdf << trace();
      EXPECT_TRUE(back.der == content) << kdf;
    }
  }
}

// The number of times a line occurs in the trace file.
size_t trace_count(const std::string &line) {
  const std::string text = trace();
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// An ephemeral key of order 3 on another curve (same a and p, another b), made with plain
// integers, and the key transport wrapped for each of the three points a recipient could agree
// on with it (libgcrypt, no provider code). A recipient that agreed without checking the point
// would open the envelope of exactly one guess, telling the sender its private key modulo 3; a
// genuine ephemeral key, wrapped the same way, shows that the envelopes are sound otherwise.
TEST_F(EnvelopeTest, EphemeralKeyOffTheCurveIsRefused) {
  vorn_test::TempDir dir;
  const std::string content = "content under probe";
  vorn_test::write_file(dir.file("content"), content);
  struct {
    const char *cert, *curve;
  } cases[] = {{"gost256", "1.2.643.2.2.35.1"},
               {"gost512", "1.2.643.7.1.2.1.2.1"},
               {"gost2001", "1.2.643.2.2.35.1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cert);
    std::string lines;
    ASSERT_EQ(vorn_test::run("/usr/bin/python3 " + std::string(VORN_SOURCE_DIR) +
                                 "/tests/envelope/small_order_point.py " + c.curve + " " +
                                 fx(std::string(c.cert) + ".key") + " 3",
                             &lines),
              0)
        << lines;
    // "ukm HEX", "ephemeral HEX", "guess G HEX", "right G", "control EPHEMERAL AGREED".
    std::map<std::string, std::string> v;
    std::istringstream in(lines);
    for (std::string word, first; in >> word >> first;) {
      if (word == "guess") {
        in >> v["guess " + first];
        continue;
      }
      v[word] = first;
      if (word == "control") in >> v["control agreed"];
    }
    const std::string right = v["right"];
    ASSERT_TRUE(right == "1" || right == "2") << lines;
    auto make = [&](const std::string &ephemeral, const std::string &agreed) {
      std::string der;
      EXPECT_EQ(vorn_test::run(std::string(GOST_OPENER) + " make-raw " +
                                   fx(std::string(c.cert) + ".pem") + " " + dir.file("content") +
                                   " " + ephemeral + " " + agreed + " " + v["ukm"],
                               &der),
                0);
      return der;
    };
    // The control: a genuine ephemeral key and the point the recipient agrees on with it.
    Record rec(linked_api(), sha1_id(c.cert), pem_profile(c.cert, std::string(c.cert) + ".key"),
               std::nullopt);
    const Envelope opened = develope(make(v["control"], v["control agreed"]), rec.rec);
    ASSERT_EQ(opened.rc, 0) << trace();
    EXPECT_TRUE(opened.der == content);
    for (const char *guess : {"0", "1", "2"}) {
      SCOPED_TRACE(std::string("guess ") + guess + (right == guess ? " (the right one)" : ""));
      const size_t failures = trace_count("my_PKCS7_decrypt() failed");
      rec.rec->uResult = 28;
      const std::string der = make(v["ephemeral"], v[std::string("guess ") + guess]);
      const Envelope probe = develope(der, rec.rec);
      EXPECT_EQ(probe.rc, 9);
      EXPECT_EQ(rec.rec->uResult, 27u);
      EXPECT_TRUE(probe.der.empty());
      EXPECT_EQ(trace_count("my_PKCS7_decrypt() failed"), failures + 1);
    }
  }
}

// The content key of an envelope's first RecipientInfo, opened by EVP_PKEY_decrypt with the
// private key of `key_file`; empty when refused. `err` gets what the key method wrote to stderr.
std::string open_first_transport(const std::string &der, const std::string &key_file,
                                 std::string *err) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
  vorn::UniquePtr<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  vorn::UniquePtr<BIO> in(BIO_new_file(key_file.c_str(), "r"));
  vorn::UniquePtr<EVP_PKEY> key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr)
                                   : nullptr);
  if (!p7 || !PKCS7_type_is_enveloped(p7.get()) || !key) return {};
  const ASN1_OCTET_STRING *enc =
      sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0)->enc_key;
  vorn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::string out(32, '\0');
  size_t len = out.size();
  testing::internal::CaptureStderr();
  const bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
                  EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                                   enc->data, static_cast<size_t>(enc->length)) == 1;
  *err = testing::internal::GetCapturedStderr();
  return ok && len == 32 ? out : std::string();
}

// An ephemeral key agrees on the recipient's curve under any identifier of that curve: envelopes
// made by libgcrypt whose ephemeral key names the recipient's curve by another of its identifiers
// open through SsfDevelope and EVP_PKEY_decrypt alike; one that names another curve, whether its
// point lies on the recipient's curve or on the named one, is refused with 27 before any
// agreement.
TEST_F(EnvelopeTest, EphemeralKeyNamesTheRecipientsCurveByAnyOfItsIdentifiers) {
  vorn_test::TempDir dir;
  const std::string content = "content for a curve of many names";
  vorn_test::write_file(dir.file("content"), content);
  vorn_test::CurveNameRecipients recipients(dir.path());
  for (const vorn_test::CurveNameCase &c : vorn_test::kCurveNameCases) {
    SCOPED_TRACE(vorn_test::describe(c));
    const vorn_test::GostRecipient &r = recipients.of(c);
    ASSERT_FALSE(r.cert.empty());
    std::string der;
    ASSERT_EQ(vorn_test::run(std::string(GOST_OPENER) + " make-named " + r.cert + " " +
                                 dir.file("content") + " " + c.ephemeral_curve +
                                 (c.elsewhere ? " elsewhere" : ""),
                             &der),
              0);
    Record rec(linked_api(), r.sha1, "certfile=" + r.cert + ",keyfile=" + r.key, std::nullopt);
    const Envelope opened = develope(der, rec.rec);
    EXPECT_EQ(opened.rc, c.opens ? 0 : 9) << trace();
    EXPECT_EQ(rec.rec->uResult, c.opens ? 0u : 27u);
    EXPECT_EQ(opened.der, c.opens ? content : std::string());
    std::string err;
    const std::string key = open_first_transport(der, r.key, &err);
    EXPECT_EQ(key.size(), c.opens ? 32u : 0u) << err;
    EXPECT_EQ(err.find("the ephemeral key is not on the recipient's curve") != std::string::npos,
              !c.opens)
        << err;
  }
}

// The content-encryption parameter set of an envelope must be one the registry holds: an
// identifier nobody registered is refused, never read as the default set Z.
TEST_F(EnvelopeTest, UnregisteredContentParameterSetIsRefused) {
  vorn_test::TempDir dir;
  const std::string pab = address_book(dir, {"gost256"});
  Signers recipients(linked_api());
  recipients.add(sha1_id("gost256"), "", std::nullopt);
  const Envelope env = envelope(kContent, pab, recipients.list());
  ASSERT_EQ(env.rc, 0) << trace();
  // The content's parameters SEQUENCE { IV, set } follow the cipher identifier 1.2.643.2.2.21;
  // the set is id-tc26-gost-28147-param-Z, whose last arc 01 becomes 7D: 1.2.643.7.1.2.5.1.125.
  const std::string cipher("\x06\x06\x2A\x85\x03\x02\x02\x15", 8);
  const std::string z("\x06\x09\x2A\x85\x03\x07\x01\x02\x05\x01\x01", 11);
  const size_t alg = env.der.find(cipher);
  ASSERT_NE(alg, std::string::npos);
  const size_t set = env.der.find(z, alg);
  ASSERT_EQ(set, alg + cipher.size() + 2 + 10);  // 30 15, then 04 08 and the IV
  std::string edited = env.der;
  edited[set + 10] = 0x7D;
  Record rec(linked_api(), sha1_id("gost256"), pem_profile("gost256", "gost256.key"), std::nullopt);
  const size_t failures = trace_count("my_PKCS7_decrypt() failed");
  const Envelope refused = develope(edited, rec.rec);
  EXPECT_EQ(refused.rc, 9);
  EXPECT_EQ(rec.rec->uResult, 27u);
  EXPECT_TRUE(refused.der.empty());
  EXPECT_EQ(trace_count("my_PKCS7_decrypt() failed"), failures + 1);
  const Envelope opened = develope(env.der, rec.rec);
  EXPECT_EQ(opened.rc, 0);
  EXPECT_EQ(rec.rec->uResult, 0u);
  EXPECT_TRUE(opened.der == kContent);
}

}  // namespace
}  // namespace signing
