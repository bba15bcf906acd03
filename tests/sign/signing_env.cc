/*
 * Builds what the signing tests need around the provider's entry points. configure writes the
 * provider's configuration, and loaded_api does so before loading. Signers and Record create
 * signer records through NEWSigRcpSsfInfo and release them when destroyed. sign and add_sign wrap
 * raw content with encode before calling Sign or AddSign, then turn the returned octets into a
 * string. The results are checked independently: the openssl command runs on files in a temporary
 * directory, and libcrypto decodes the DER. Fixture paths and signer ids come from files kept with
 * the fixtures.
 */
#include "signing_env.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

namespace signing {

namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Returns the text unchanged for UTF-8, and an empty string when iconv cannot open the pair or
// convert the text.
std::string to_encoding(const std::string &utf8, const std::string &encoding) {
  if (encoding == "UTF-8") return utf8;
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = utf8;
  // Leaves room for four output bytes per input byte plus four, since the whole text goes through
  // one iconv call.
  std::string out(in.size() * 4 + 4, '\0');
  char *src = in.data();
  size_t src_left = in.size();
  char *dst = out.data();
  size_t dst_left = out.size();
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return {};
  // The bytes iconv wrote are the buffer size minus the space it left.
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

// The encoding line is put before the caller's lines and matches name_id's default CP1251.
const std::string &configure(const std::string &common_lines) {
  return vorn_test::provider_config_dir("server_encoding = CP1251\n" + common_lines);
}

std::string trace() { return vorn_test::read_file(configure() + "/vorn-ssf-server.log"); }

// The configuration is written before the provider is loaded, so it is in place when the provider
// reads it.
const Api &loaded_api() {
  configure();
  return vorn_test::loaded_ssf_api();
}

const Api &linked_api() { return vorn_test::linked_ssf_api(); }

std::string fx(const std::string &name) { return std::string(SIGNING_FIXTURES) + "/" + name; }

std::string sha1_id(const std::string &cert) {
  return trim(vorn_test::read_file(fx(cert + ".sha1")));
}

// Puts a blank between each pair of digits: "ab12cd" becomes "ab 12 cd", and 40 digits become 59
// characters.
std::string spaced(const std::string &sha1) {
  std::string out;
  for (size_t i = 0; i < sha1.size(); i += 2) {
    if (i > 0) out += ' ';
    out += sha1.substr(i, 2);
  }
  return out;
}

std::string name_id(const std::string &cert, const std::string &encoding) {
  return subject_id(fx(cert + ".pem"), encoding);
}

// The command prints a leading "subject=", which is cut off after trailing whitespace is trimmed.
std::string subject_id(const std::string &pem_file, const std::string &encoding) {
  std::string text;
  vorn_test::run("openssl x509 -noout -subject -nameopt utf8,sep_comma_plus_space,dn_rev -in '" +
                     pem_file + "'",
                 &text);
  text = trim(text);
  if (text.rfind("subject=", 0) == 0) text = text.substr(8);
  return to_encoding(text, encoding);
}

std::string pem_profile(const std::string &cert, const std::string &key) {
  return "certfile=" + fx(cert + ".pem") + ",keyfile=" + fx(key);
}

// The list is released only when at least one record was added.
Signers::~Signers() {
  if (list_ != nullptr) api_.DELSigRcpSsfInfoList(&list_);
}

// An empty profile is passed as null, and a nullopt password as null with length zero. Failures
// are reported with EXPECT, so add still returns the record pointer.
SigRcpSsfInformation *Signers::add(const std::string &id, const std::string &profile,
                                   const std::optional<std::string> &password) {
  SigRcpSsfInformation *rec = nullptr;
  int rc = api_.NEWSigRcpSsfInfo(
      id.data(), static_cast<uint32_t>(id.size()), nullptr, 0,
      profile.empty() ? nullptr : profile.data(), static_cast<uint32_t>(profile.size()),
      password ? password->data() : nullptr, password ? static_cast<uint32_t>(password->size()) : 0,
      SSF_RES_INITIAL, &rec);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(api_.INSSigRcpSsfInfo(rec, &list_), 0);
  return rec;
}

std::vector<uint32_t> Signers::results() const {
  std::vector<uint32_t> out;
  // Follows the next links from the head; the tests expect this order to match the order of the
  // add calls.
  for (auto *e = list_; e != nullptr; e = e->next) out.push_back(e->ptrSigRcp->uResult);
  return out;
}

// Unlike Signers::add, an empty profile is passed as its data pointer, not as null.
Record::Record(const Api &a, const std::string &id, const std::string &profile,
               const std::optional<std::string> &password)
    : api(a) {
  EXPECT_EQ(api.NEWSigRcpSsfInfo(
                id.data(), static_cast<uint32_t>(id.size()), nullptr, 0, profile.data(),
                static_cast<uint32_t>(profile.size()), password ? password->data() : nullptr,
                password ? static_cast<uint32_t>(password->size()) : 0, SSF_RES_INITIAL, &rec),
            0);
}

Record::~Record() {
  if (rec != nullptr) api.DELSigRcpSsfInfo(&rec);
}

using vorn_test::take_octets;

std::string encode(const Api &api, const std::string &content) {
  return vorn_test::encode_pkcs7(api, content);
}

// The content is wrapped as PKCS#7 data first, so Sign receives encoded input here.
Output sign(const Api &api, const std::string &format, const std::string &hash,
            const std::string &content, SigRcpSsfInformationList signers, bool inc_certs,
            bool detached) {
  std::string input = encode(api, content);
  unsigned char *out = nullptr;
  int32_t outL = 0;
  Output o;
  o.rc = api.Sign(format.data(), static_cast<int32_t>(format.size()), hash.data(),
                  static_cast<int32_t>(hash.size()), inc_certs, detached,
                  reinterpret_cast<const unsigned char *>(input.data()),
                  static_cast<int32_t>(input.size()), signers, &out, &outL);
  // A failed call must leave the output pointer null and its length 0.
  if (o.rc != 0) {
    EXPECT_TRUE(out == nullptr && outL == 0) << "output left after failure";
  }
  o.der = take_octets(api, out, outL);
  return o;
}

Output add_sign(const Api &api, const std::string &format, const std::string &hash,
                const std::string &signed_der, const std::optional<std::string> &content,
                SigRcpSsfInformation *signer, bool inc_certs) {
  // Without content, a null pointer and length 0 are passed, since `wrapped` stays empty.
  std::string wrapped = content ? encode(api, *content) : std::string();
  unsigned char *out = nullptr;
  int32_t outL = 0;
  Output o;
  o.rc = api.AddSign(format.data(), static_cast<int32_t>(format.size()), hash.data(),
                     static_cast<int32_t>(hash.size()), inc_certs,
                     reinterpret_cast<const unsigned char *>(signed_der.data()),
                     static_cast<int32_t>(signed_der.size()),
                     content ? reinterpret_cast<const unsigned char *>(wrapped.data()) : nullptr,
                     static_cast<int32_t>(wrapped.size()), signer, &out, &outL);
  if (o.rc != 0) {
    EXPECT_TRUE(out == nullptr && outL == 0) << "output left after failure";
  }
  o.der = take_octets(api, out, outL);
  return o;
}

bool openssl_verifies(const std::string &der, const std::string &content, bool detached,
                      const std::vector<std::string> &cert_files, bool smime,
                      std::string *diagnostics) {
  vorn_test::TempDir dir;
  vorn_test::write_file(dir.file("sig.der"), der);
  vorn_test::write_file(dir.file("content.bin"), content);
  // -binary keeps CRLF line ends from being rewritten, and -purpose any keeps the certificate's
  // purpose from failing the check.
  std::string command = std::string("openssl ") + (smime ? "smime" : "cms") +
                        " -verify -binary -purpose any -inform DER -in " + dir.file("sig.der") +
                        " -CAfile " + fx("ca.pem") + " -out " + dir.file("out.bin");
  // Detached signatures carry no content, so the command reads it from a file.
  if (detached) command += " -content " + dir.file("content.bin");
  for (const std::string &c : cert_files) command += " -certfile " + c;
  std::string output;
  // stderr is merged into the output, so diagnostics holds the full command and its messages.
  int rc = vorn_test::run(command + " 2>&1", &output);
  if (diagnostics != nullptr) *diagnostics = command + "\n" + output;
  // An exit code of 0 is not enough: the verified output must also equal the expected content byte
  // for byte.
  return rc == 0 && vorn_test::read_file(dir.file("out.bin")) == content;
}

// d2i_PKCS7 yields null for input that does not decode, which leaves Pkcs7 empty.
Pkcs7 decode(const std::string &der) {
  const auto *p = reinterpret_cast<const unsigned char *>(der.data());
  return Pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

int signer_count(PKCS7 *p7) { return sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)); }

// Returns -1 when the structure is not signed data, and 0 when its certificates field is absent.
int cert_count(PKCS7 *p7) {
  if (!PKCS7_type_is_signed(p7)) return -1;
  return p7->d.sign->cert ? sk_X509_num(p7->d.sign->cert) : 0;
}

std::optional<std::string> embedded_content(PKCS7 *p7) {
  // A detached signature has no inner data octets, so a missing level at either step gives
  // nullopt.
  if (!PKCS7_type_is_signed(p7) || p7->d.sign->contents == nullptr) return std::nullopt;
  ASN1_OCTET_STRING *os = p7->d.sign->contents->d.data;
  if (os == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<char *>(os->data), static_cast<size_t>(os->length));
}

// Reads the PEM fixture and re-encodes it as DER; an unreadable file gives an empty string.
std::string cert_der(const std::string &cert) {
  BIO *bio = BIO_new_file(fx(cert + ".pem").c_str(), "r");
  X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  unsigned char *der = nullptr;
  int n = x ? i2d_X509(x, &der) : 0;
  std::string out(n > 0 ? std::string(reinterpret_cast<char *>(der), static_cast<size_t>(n))
                        : std::string());
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// The password is wrapped in single quotes on the command line, and trailing newlines are removed
// from the tool's output.
std::string protect(const std::string &password, const std::string &extra) {
  std::string out;
  EXPECT_EQ(
      vorn_test::run(std::string(MAKE_PROTECTED_PASSWORD) + " '" + password + "' " + extra, &out),
      0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace signing
