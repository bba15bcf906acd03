// The signed attributes of SsfSign's signatures as `openssl cms -cmsout -print` shows them, for RSA
// and GOST R 34.10-2012 keys: content type, signing time and message digest in every signature,
// and for "CADES_BES" the ESS signing-certificate-v2 attribute naming the signer's certificate by
// its hash (computed again here: the openssl command for SHA-1, nettle for GOST R 34.11-2012),
// its issuer and its serial number.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "signing_env.h"
#include "tests/support/nettle_digest.h"

namespace signing {
namespace {

const std::string kDoc = "Платёжное поручение 18\n";

std::string trimmed(const std::string &s) {
  size_t a = s.find_first_not_of(" \n");
  size_t b = s.find_last_not_of(" \n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The hash of a fixture certificate's DER, as the hash writes it.
std::string cert_hash(const std::string &cert, const std::string &hash) {
  const std::string der = cert_der(cert);
  if (hash == "sha1") {
    vorn_test::TempDir dir;
    vorn_test::write_file(dir.file("cert.der"), der);
    std::string line;
    vorn_test::run("openssl dgst -sha1 -r " + dir.file("cert.der"), &line);
    std::string hex = line.substr(0, line.find(' '));
    for (auto &c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  }
  return vorn_test::hex_upper(vorn_test::nettle_digest(hash == "streebog256"
                                                           ? vorn_test::NettleGost::kStreebog256
                                                           : vorn_test::NettleGost::kStreebog512,
                                                       der));
}

// `openssl x509 -noout <option>` of a fixture certificate, without the "name=" prefix.
std::string x509_field(const std::string &cert, const std::string &option) {
  std::string text;
  vorn_test::run("openssl x509 -noout " + option + " -in " + fx(cert + ".pem"), &text);
  text = trimmed(text);
  size_t eq = text.find('=');
  return eq == std::string::npos ? text : text.substr(eq + 1);
}

// The signed attributes of the first SignerInfo as printed by the openssl command: identifier
// ("1.2.840.113549.1.9.3") to the printed value; every identifier's count in *counts.
std::map<std::string, std::string> printed_signed_attributes(const std::string &der,
                                                             std::map<std::string, int> *counts,
                                                             std::string *printed) {
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("sig.der"), der);
  vorn_test::run("openssl cms -cmsout -print -inform DER -in " + dir.file("sig.der") + " 2>&1",
                 printed);
  std::map<std::string, std::string> attrs;
  size_t from = printed->find("signedAttrs:");
  if (from == std::string::npos) return attrs;
  size_t to = printed->find("signatureAlgorithm:", from);
  const std::string section = printed->substr(from, to == std::string::npos ? to : to - from);
  const std::string marker = "object: ";
  for (size_t at = section.find(marker); at != std::string::npos;) {
    size_t next = section.find(marker, at + marker.size());
    const std::string block = section.substr(at, next == std::string::npos ? next : next - at);
    size_t open = block.find('(');
    size_t close = block.find(')', open);
    size_t eol = block.find('\n');
    if (open != std::string::npos && close != std::string::npos && close < eol) {
      const std::string oid = block.substr(open + 1, close - open - 1);
      ++(*counts)[oid];
      attrs[oid] = block.substr(eol + 1);
    }
    at = next;
  }
  return attrs;
}

// "Dec 12 14:56:29 2026 GMT" as a time.
std::time_t printed_time(const std::string &text) {
  std::tm tm{};
  if (strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &tm) == nullptr) return -1;
  return timegm(&tm);
}

struct KeyCase {
  std::string cert;
  std::string key;
  std::string hash;       // the digest of the key: signer's digest and the ESS certificate hash
  std::string hash_name;  // the name the openssl command prints for it
};

TEST(SignedAttributes, PrintedByOpensslForRsaAndGostKeys) {
  const Api &api = loaded_api();
  const std::string kContentType = "1.2.840.113549.1.9.3";
  const std::string kSigningTime = "1.2.840.113549.1.9.5";
  const std::string kMessageDigest = "1.2.840.113549.1.9.4";
  const std::string kSigningCertV2 = "1.2.840.113549.1.9.16.2.47";
  const KeyCase keys[] = {
      {"signer", "signer.key", "sha1", "sha1"},
      {"gost256", "gost256.key", "streebog256", "GOST R 34.11-2012 with 256 bit hash"},
      {"gost512", "gost512.key", "streebog512", "GOST R 34.11-2012 with 512 bit hash"},
  };
  for (const KeyCase &k : keys) {
    // The issuer's attribute values in DER order (RFC 2253 text lists them last first).
    std::vector<std::string> issuer_values;
    const std::string issuer = x509_field(k.cert, "-issuer -nameopt RFC2253") + ",";
    for (size_t start = 0, comma; (comma = issuer.find(',', start)) != std::string::npos;
         start = comma + 1) {
      const std::string rdn = issuer.substr(start, comma - start);
      issuer_values.insert(issuer_values.begin(), rdn.substr(rdn.find('=') + 1));
    }
    ASSERT_EQ(issuer_values.size(), 3u) << issuer;
    for (const std::string format : {"PKCS7", "CADES_BES"}) {
      for (const bool detached : {false, true}) {
        SCOPED_TRACE(k.cert + " " + format + (detached ? " detached" : " attached"));
        Signers signers(api);
        SigRcpSsfInformation *rec =
            signers.add(sha1_id(k.cert), pem_profile(k.cert, k.key), std::nullopt);
        const std::time_t before = std::time(nullptr);
        Output out = sign(api, format, "GOST-R-34.11-12-256", kDoc, signers.list(), true, detached);
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(rec->uResult, 0u);

        std::map<std::string, int> counts;
        std::string printed;
        const auto attrs = printed_signed_attributes(out.der, &counts, &printed);
        // Exactly these attributes, each once.
        std::map<std::string, int> expected = {
            {kContentType, 1}, {kSigningTime, 1}, {kMessageDigest, 1}};
        if (format == "CADES_BES") expected[kSigningCertV2] = 1;
        EXPECT_EQ(counts, expected) << printed;
        if (counts != expected) continue;

        EXPECT_EQ(trimmed(attrs.at(kContentType)),
                  "set:\n              OBJECT:pkcs7-data (1.2.840.113549.1.7.1)")
            << printed;

        const std::string time_text = trimmed(attrs.at(kSigningTime));
        const std::string utc = "set:\n              UTCTIME:";
        ASSERT_EQ(time_text.rfind(utc, 0), 0u) << printed;
        const std::time_t signed_at = printed_time(time_text.substr(utc.size()));
        EXPECT_GE(signed_at, before - 1) << time_text;
        EXPECT_LE(signed_at, after + 1) << time_text;

        EXPECT_NE(attrs.at(kMessageDigest).find("OCTET STRING:"), std::string::npos) << printed;

        if (format != "CADES_BES") continue;
        // ESSCertIDv2: hash algorithm and the certificate's hash, then the issuer (a directory
        // name) and the serial number.
        const std::string &ess = attrs.at(kSigningCertV2);
        EXPECT_NE(ess.find("OBJECT            :" + k.hash_name + "\n"), std::string::npos) << ess;
        const std::string hash = cert_hash(k.cert, k.hash);
        EXPECT_NE(ess.find("OCTET STRING      [HEX DUMP]:" + hash + "\n"), std::string::npos)
            << ess << "\nexpected certificate hash " << hash;
        size_t seen = ess.find("cont [ 4 ]");
        for (const std::string &value : issuer_values) {
          seen = seen == std::string::npos ? seen : ess.find(":" + value + "\n", seen);
          EXPECT_NE(seen, std::string::npos) << ess << "\nexpected issuer value " << value;
        }
        EXPECT_NE(ess.find("INTEGER           :" + x509_field(k.cert, "-serial") + "\n"),
                  std::string::npos)
            << ess;
      }
    }
  }
}

}  // namespace
}  // namespace signing
