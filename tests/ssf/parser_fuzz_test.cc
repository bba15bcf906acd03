// Bounded random-mutation runs over the parsers that read outside input: the SSF encode, decode
// and digest entry points, the CRL download answer decoders, the address-book reader and the DER
// readers of the CAdES and ESS types. Each run is seeded and short; VORN_FUZZ_ROUNDS=<n> makes a
// longer one by hand. Under the ASan build any out-of-bounds access or leak fails the test.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ssf/address_book/address_book.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/config/config.h"
#include "ssf/revocation/revocation.h"
#include "ssf/ssf.h"
#include "ssf_testing.h"
#include "toolkit/ess.h"

using vorn_test::TempDir;
using vorn_test::write_file;

namespace {

using Bytes = std::vector<unsigned char>;

// Drives each parser through one shared loop: run feeds every seed unchanged, then count more
// inputs, where every eighth is fresh random bytes and the rest are mutations of a randomly picked
// seed, all drawn from one mt19937 seeded per test so a failing run repeats exactly. Seeds come
// from the library's own encoders, from OpenSSL-built certificates and CRLs, or from fixed text.
// The ParserFuzz fixture starts the provider once, before the entry-point and address-book tests;
// the revocation and CAdES tests call their functions without it. rounds gives the environment
// value through atoi when set, so a non-numeric value yields 0 and only the seeds run.
int rounds(int normal) {
  if (const char *env = std::getenv("VORN_FUZZ_ROUNDS")) return std::atoi(env);
  return normal;
}

// One mutation of a seed: flipped, set, inserted or removed bytes, a cut or a repeated piece.
Bytes mutate(const Bytes &seed, std::mt19937 &rng) {
  Bytes b = seed;
  // Between one and four stacked edits per call, so a mutant can differ from its seed in several
  // places.
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    size_t n = b.size();
    switch (rng() % 7) {
      case 0:
        // Flips exactly one bit of one byte.
        if (n) b[rng() % n] ^= static_cast<unsigned char>(1u << (rng() % 8));
        break;
      case 1:
        if (n) b[rng() % n] = static_cast<unsigned char>(rng());
        break;
      case 2: {
        static const unsigned char kInteresting[] = {0x00, 0x7f, 0x80, 0x81, 0x82,
                                                     0x84, 0xff, 0x30, 0x04, 0xa0};
        if (n) b[rng() % n] = kInteresting[rng() % sizeof kInteresting];
        break;
      }
      case 3:
        // The position ranges over 0..n inclusive, so a byte can be appended at the end; on an
        // empty buffer it goes in at 0.
        b.insert(b.begin() + static_cast<long>(n ? rng() % (n + 1) : 0),
                 static_cast<unsigned char>(rng()));
        break;
      case 4:
        if (n) b.erase(b.begin() + static_cast<long>(rng() % n));
        break;
      case 5:
        // The new size is always below n, so at least one byte is cut; with n = 10 it is 0 to 9.
        if (n) b.resize(rng() % n);
        break;
      case 6:
        if (n > 2) {
          // from is below n and len runs from 1 to min(n - from, 64), so the piece stays inside b;
          // with n = 10 and from = 8, len is 1 or 2.
          size_t from = rng() % n, len = 1 + rng() % std::min<size_t>(n - from, 64);
          // Copied out first because vector::insert must not be given a range from the same vector
          // it inserts into.
          Bytes piece(b.begin() + static_cast<long>(from),
                      b.begin() + static_cast<long>(from + len));
          b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), piece.begin(),
                   piece.end());
        }
        break;
    }
  }
  return b;
}

Bytes random_bytes(std::mt19937 &rng, size_t max) {
  // The length runs from 0 to max inclusive, so empty inputs are produced too.
  Bytes b(rng() % (max + 1));
  for (auto &c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Runs `target` over mutations of every seed and over random inputs.
void run(const std::vector<Bytes> &seeds, int count, unsigned seed,
         const std::function<void(const Bytes &)> &target) {
  std::mt19937 rng(seed);
  // Seeds go through unchanged first, so the valid forms are always covered whatever the round
  // count.
  for (const Bytes &s : seeds) target(s);
  for (int i = 0; i < count; ++i) {
    // i = 0, 8, 16 and so on take random bytes; the other seven of every eight take mutants.
    if (i % 8 == 0)
      target(random_bytes(rng, 256));
    else
      target(mutate(seeds[rng() % seeds.size()], rng));
  }
}

// The provider starts once with its trace file switched off.
class ParserFuzz : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated once and never deleted, so the directory and its config outlive SetUpTestSuite.
    static TempDir *dir = new TempDir;
    write_file(dir->file("vorn-ssf-server.cfg"), "[common]\nwrite_log = no\n");
    // DIR_LIBRARY must point at the config before init_lib runs, or the switch-off of the trace
    // file is not seen.
    setenv("DIR_LIBRARY", dir->path().c_str(), 1);
    init_lib();
  }
};

// The result is copied out before SsfDELSsfOctetstring releases the library-owned buffer.
Bytes der_of_pkcs7(const Bytes &content) {
  unsigned char *out = nullptr;
  int32_t outL = 0;
  EXPECT_EQ(
      SsfEncode("PKCS7", 5, content.data(), static_cast<int32_t>(content.size()), &out, &outL),
      SSF_API_OK);
  Bytes der(out, out + outL);
  SsfDELSsfOctetstring(&out, &outL);
  return der;
}

Bytes digested(const Bytes &content, const char *hash, int detached) {
  // Digests the PKCS7 wrapping of the content, not the bare bytes; detached is passed through
  // unchanged.
  Bytes wrapped = der_of_pkcs7(content);
  unsigned char *out = nullptr;
  int32_t outL = 0;
  EXPECT_EQ(SsfDigest("PKCS7", 5, detached, wrapped.data(), static_cast<int32_t>(wrapped.size()),
                      hash, static_cast<int32_t>(std::strlen(hash)), &out, &outL),
            SSF_API_OK);
  Bytes der(out, out + outL);
  SsfDELSsfOctetstring(&out, &outL);
  return der;
}

// A small self-signed certificate (P-256) as DER; `crl` receives an empty CRL of it.
Bytes self_signed_cert(X509_CRL **crl = nullptr) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  // Version value 2 marks an X.509 v3 certificate.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Fuzz"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  // The CRL is signed with the same key and names the certificate's subject as issuer; the caller
  // owns it.
  if (crl != nullptr) {
    *crl = X509_CRL_new();
    X509_CRL_set_issuer_name(*crl, X509_get_subject_name(x));
    ASN1_TIME *t = ASN1_TIME_set(nullptr, 1577836800);
    X509_CRL_set1_lastUpdate(*crl, t);
    ASN1_TIME_free(t);
    X509_CRL_sign(*crl, key, EVP_sha256());
  }
  unsigned char *der = nullptr;
  int n = i2d_X509(x, &der);
  // A failed i2d_X509 (n <= 0) gives an empty vector rather than a bad range.
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST_F(ParserFuzz, EncodeDecodeDigestEntryPoints) {
  const Bytes content = text("fuzzed content");
  std::vector<Bytes> seeds = {der_of_pkcs7(content),       digested(content, "SHA1", 0),
                              digested(content, "MD5", 1), self_signed_cert(),
                              text("MIIBfuzzBase64=="),    text("AAAA\nBBBB\n====")};
  run(seeds, rounds(1500), 1, [](const Bytes &in) {
    const int32_t n = static_cast<int32_t>(in.size());
    // An empty input is handed over as a null pointer with length 0, so that case is tried as
    // well.
    const unsigned char *p = in.empty() ? nullptr : in.data();
    unsigned char *out = nullptr;
    int32_t outL = 0;
    for (const char *format : {"PKCS7", "BASE64"}) {
      const int32_t fl = static_cast<int32_t>(std::strlen(format));
      // On failure out must stay null, so the failure path never hands back a buffer.
      if (SsfDecode(format, fl, p, n, &out, &outL) == SSF_API_OK) {
        EXPECT_TRUE(out != nullptr && outL > 0);
      } else {
        EXPECT_EQ(out, nullptr);
      }
      // Released after each call whatever the result, so out is reset before the next format.
      SsfDELSsfOctetstring(&out, &outL);
      if (SsfEncode(format, fl, p, n, &out, &outL) == SSF_API_OK) {
        EXPECT_GT(outL, 0);
      }
      SsfDELSsfOctetstring(&out, &outL);
    }
    for (int detached : {0, 1}) {
      if (SsfDigest("PKCS7", 5, detached, p, n, "SHA1", 4, &out, &outL) == SSF_API_OK) {
        EXPECT_GT(outL, 0);
      }
      SsfDELSsfOctetstring(&out, &outL);
    }
  });
}

TEST(ParserFuzzRevocation, CrlAnswerDecoders) {
  std::vector<Bytes> seeds = {
      text("dn: cn=CA\n\tcertificateRevocationList;binary:: MIIB\n AAAA\n\n"),
      text("dn: cn=CA\n\tcertificateRevocationList;binary: \x30\x03\x02\x01\x01\n\n"),
      text("certificateRevocationList: x\n\n"),
      text("List:: "),
      text("List: "),
      text("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"),
      text("AA==\n"),
      text("A===")};
  run(seeds, rounds(20000), 2, [](const Bytes &in) {
    unsigned char *out = nullptr;
    size_t outL = 0;
    // Each input goes to both decoders, the LDAP answer reader first.
    if (crl_from_ldap_answer(in.data(), in.size(), &out, &outL)) {
      ASSERT_NE(out, nullptr);
      // The answer buffer must carry a terminating zero one byte past outL.
      EXPECT_EQ(out[outL], 0);
      std::free(out);
    }
    // Reset after the free so the second decoder starts from a null pointer, not a freed one.
    out = nullptr;
    if (crl_base64_decode(in.data(), in.size(), &out, &outL)) {
      ASSERT_NE(out, nullptr);
      // Base64 shrinks its input, so the decoded length can never exceed the input length.
      EXPECT_LE(outL, in.size());
      std::free(out);
    }
  });
}

TEST_F(ParserFuzz, AddressBookReader) {
  TempDir dir;
  const Bytes der = self_signed_cert();
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  {
    unsigned char b64[4096];
    // EVP_EncodeBlock writes one unbroken Base64 line; 4096 bytes easily holds a small P-256
    // certificate.
    int n = EVP_EncodeBlock(b64, der.data(), static_cast<int>(der.size()));
    std::string line(reinterpret_cast<char *>(b64), static_cast<size_t>(n));
    // Split into 64-character lines as PEM bodies are laid out.
    for (size_t i = 0; i < line.size(); i += 64) pem += line.substr(i, 64) + "\n";
  }
  // Taken before the END line is added, so bare has neither header nor trailer.
  std::string bare = pem.substr(std::strlen("-----BEGIN CERTIFICATE-----\n"));
  pem += "-----END CERTIFICATE-----\n";
  std::vector<Bytes> seeds = {der, text(pem), text(bare)};
  const std::string file = dir.file("cert");
  // Every input overwrites the same single file, so the directory never holds more than one
  // certificate.
  run(seeds, rounds(300), 3, [&](const Bytes &in) {
    write_file(file, std::string(in.begin(), in.end()));
    STACK_OF(X509) *certs = load_certs_from_pab(dir.path().c_str());
    // The reader must return a stack even when the file yields nothing.
    ASSERT_NE(certs, nullptr);
    EXPECT_LE(sk_X509_num(certs), 1);
    sk_X509_pop_free(certs, X509_free);
  });
}

// A DER reader and writer of one ASN.1 type: what is read is written back without fault.
template <typename T>
void round_trip(const Bytes &in, T *(*d2i)(T **, const unsigned char **, long),
                int (*i2d)(const T *, unsigned char **), void (*free_fn)(T *)) {
  // Reads with d2i; an input it refuses is simply skipped.
  const unsigned char *p = in.data();
  T *value = d2i(nullptr, &p, static_cast<long>(in.size()));
  if (value == nullptr) return;
  // The read pointer must not have moved past the end of the input.
  EXPECT_LE(p, in.data() + in.size());
  unsigned char *der = nullptr;
  int n = i2d(value, &der);
  // Whatever was accepted must encode again to a non-empty DER.
  EXPECT_GT(n, 0);
  OPENSSL_free(der);
  free_fn(value);
}

// Encodes value and then frees it, so the caller gives up ownership; a failed encode gives an
// empty vector.
template <typename T>
Bytes der_of(T *value, int (*i2d)(const T *, unsigned char **), void (*free_fn)(T *)) {
  unsigned char *der = nullptr;
  int n = i2d(value, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  free_fn(value);
  return out;
}

TEST(ParserFuzzCades, DerReadersOfTheCadesAndEssTypes) {
  // Seeds: a filled record of each kind.
  X509_CRL *crl = nullptr;
  Bytes cert_der = self_signed_cert(&crl);
  const unsigned char *p = cert_der.data();
  X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  ASSERT_NE(cert, nullptr);
  std::vector<Bytes> seeds;
  seeds.push_back(der_of(PKCS7_make_SigCertV2_attribute(cert, EVP_sha256()), i2d_ESSCERTIDV2,
                         ESSCERTIDV2_free));
  seeds.push_back(der_of(PKCS7_make_otherSigCert_attribute(cert, EVP_sha1()), i2d_OTHERSIGCERT,
                         OTHERSIGCERT_free));
  {
    COMPLETE_REVOCATION_REFS *refs = COMPLETE_REVOCATION_REFS_new();
    refs->crlOcspRefs->crlids = CRL_LIST_ID_new();
    CRL_VALIDATED_ID *id = CRL_VALIDATED_ID_new();
    X509_ALGOR_set_md(id->crlHash->hashAlgorithm, EVP_sha256());
    ASN1_OCTET_STRING_set(id->crlHash->hashValue, reinterpret_cast<const unsigned char *>("h"), 1);
    id->crlIdentifier = CRL_IDENTIFIER_new();
    X509_NAME_set(&id->crlIdentifier->crlIssuer, X509_get_subject_name(cert));
    ASN1_UTCTIME_set(id->crlIdentifier->crlIssuedTime, 1577836800);
    id->crlIdentifier->crlNumber = ASN1_INTEGER_new();
    ASN1_INTEGER_set(id->crlIdentifier->crlNumber, 5);
    // One CRL_VALIDATED_ID filled with hash, issuer, issue time and number, so the seed covers
    // every optional part.
    sk_CRL_VALIDATED_ID_push(refs->crlOcspRefs->crlids->crls, id);
    seeds.push_back(der_of(refs, i2d_COMPLETE_REVOCATION_REFS, COMPLETE_REVOCATION_REFS_free));
  }
  {
    REVOCATION_VALUES *values = REVOCATION_VALUES_new();
    values->crlVals = sk_X509_CRL_new_null();
    sk_X509_CRL_push(values->crlVals, crl);
    seeds.push_back(der_of(values, i2d_REVOCATION_VALUES, REVOCATION_VALUES_free));
  }
  X509_free(cert);
  // An empty seed means der_of's encode failed, so the run would start from nothing useful.
  for (size_t i = 0; i < seeds.size(); ++i) ASSERT_FALSE(seeds[i].empty()) << i;
  // Every input is fed to all seven readers, so a seed of one type also tries the others on
  // foreign data.
  run(seeds, rounds(4000), 4, [](const Bytes &in) {
    round_trip(in, d2i_COMPLETE_REVOCATION_REFS, i2d_COMPLETE_REVOCATION_REFS,
               COMPLETE_REVOCATION_REFS_free);
    round_trip(in, d2i_REVOCATION_VALUES, i2d_REVOCATION_VALUES, REVOCATION_VALUES_free);
    round_trip(in, d2i_CRL_LIST_ID, i2d_CRL_LIST_ID, CRL_LIST_ID_free);
    round_trip(in, d2i_OCSP_LIST_ID, i2d_OCSP_LIST_ID, OCSP_LIST_ID_free);
    round_trip(in, d2i_CRL_VALIDATED_ID, i2d_CRL_VALIDATED_ID, CRL_VALIDATED_ID_free);
    round_trip(in, d2i_ESSCERTIDV2, i2d_ESSCERTIDV2, ESSCERTIDV2_free);
    round_trip(in, d2i_OTHERSIGCERT, i2d_OTHERSIGCERT, OTHERSIGCERT_free);
  });
}

}  // namespace
