/*
 * Builds the shared world for the CAdES evidence tests. CadesWorld::get() makes one process-wide
 * instance on first use, and that instance owns a temp directory, a trace log and a loopback web
 * server. pki() builds each of the RSA and GOST PKIs lazily. Building one issues every certificate
 * from a plan table, publishes the CRLs (and a corrupted copy) under the server's document
 * directory, writes the OCSP index and time-stamp configuration, and stores a maker per responder
 * name that renders its JSON description for a chosen frozen instant. set_responders merges
 * changes into the current map and republishes responders.json, which the server reads at each
 * request. CadesTest::SetUp picks a PKI, resets responders and CAdES settings, and records the
 * openssl log size so TearDown scans only that test's output.
 */
#include "tests/cades/cades_env.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/pkcs7/pkcs7.h"
#include "tests/support/child_env.h"
#include "toolkit/toolkit.h"

namespace vorn_test {
namespace fs = std::filesystem;

namespace {

// Quotes a string as JSON, escaping only '"' and '\\'; for example a"b becomes "a\"b" with the
// outer quotes added.
std::string json_text(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string json_list(const std::vector<std::string> &items) {
  std::string out = "[";
  // The separator goes before every item but the first, and an empty list yields "[]".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json_text(items[i]);
  return out + "]";
}

// Formats t in UTC as "YYYY-MM-DD HH:MM:SS" (0 gives "1970-01-01 00:00:00"), the form handed to
// ChildEnvironment as a frozen clock.
std::string frozen(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// The environment of a responder's openssl: the engine configuration (GOST) with what the
// command needs to load the engine, and the clock frozen at `at` when it is set.
std::string env_json(const std::string &engine_conf, time_t at) {
  // An `at` of 0 passes an empty clock, so the responder's openssl runs on the real time.
  Environment env = ChildEnvironment(!engine_conf.empty(), at != 0 ? frozen(at) : "");
  // Inserted at the front, so OPENSSL_CONF is the first key of the JSON object.
  if (!engine_conf.empty()) env.insert(env.begin(), {"OPENSSL_CONF", engine_conf});
  std::string out = "{";
  for (size_t i = 0; i < env.size(); ++i)
    out += (i ? ", " : "") + json_text(env[i].first) + ": " + json_text(env[i].second);
  return out + "}";
}

// A missing or unreadable file counts as size 0, so a mark taken before the log exists makes
// text_since return the whole file later.
size_t size_of(const std::string &file) {
  std::error_code ec;
  auto n = fs::file_size(file, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

// A file's text from byte `mark` on.
std::string text_since(const std::string &file, size_t mark) {
  std::string all = read_file(file);
  // A mark at or past the end, for example after the file was truncated, gives an empty string
  // instead of letting substr throw.
  return mark < all.size() ? all.substr(mark) : std::string();
}

// Overwrites an existing target; filesystem errors come back as false rather than as an exception.
bool copy(const std::string &from, const std::string &to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace

// Null when the file cannot be opened or holds no PEM certificate; the caller frees the result.
X509 *load_pem_cert(const std::string &path) {
  BIO *bio = BIO_new_file(path.c_str(), "r");
  X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return x;
}

// Null when the file cannot be opened or holds no PEM private key; the caller frees the result.
EVP_PKEY *load_pem_key(const std::string &path) {
  BIO *bio = BIO_new_file(path.c_str(), "r");
  EVP_PKEY *k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return k;
}

// The caller owns the store; it is null only when allocation fails.
X509_STORE *store_from(const std::string &pem) {
  X509_STORE *store = X509_STORE_new();
  if (store != nullptr) X509_STORE_load_file(store, pem.c_str());
  return store;
}

// PKCS7_PARTIAL defers signing so that a signer with the chosen digest can be added. PKCS7_final
// then hashes `in` and signs, and DETACHED leaves the content out of the structure. Any failed
// step frees the partial object and returns null.
PKCS7 *sign_data(X509 *cert, EVP_PKEY *key, const EVP_MD *md, const std::string &data) {
  // The memory BIO reads the string in place, so `data` must stay alive until the BIO is freed
  // below.
  BIO *in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  PKCS7 *p7 = PKCS7_sign(nullptr, nullptr, nullptr, in,
                         PKCS7_PARTIAL | PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOSMIMECAP);
  if (p7 == nullptr || PKCS7_sign_add_signer(p7, cert, key, md, PKCS7_BINARY) == nullptr ||
      !PKCS7_final(p7, in, PKCS7_BINARY | PKCS7_DETACHED)) {
    PKCS7_free(p7);
    p7 = nullptr;
  }
  BIO_free(in);
  return p7;
}

// Passing null makes OpenSSL allocate a new object, which the caller owns.
ASN1_GENERALIZEDTIME *generalized(time_t t) { return ASN1_GENERALIZEDTIME_set(nullptr, t); }

// gtest uses this to name each parameter value in test names and failure output.
void PrintTo(const PkiParam &p, std::ostream *os) { *os << p.name; }

void CadesTest::SetUp() {
  CadesWorld &w = CadesWorld::get();
  p_ = w.pki(GetParam().gost);
  // A fatal failure in SetUp skips the test body, so nothing below runs with a null p_.
  if (p_ == nullptr) FAIL() << w.failure();
  // Discards responder changes a previous test made through set_responders.
  w.reset_responders();
  use_pki(*p_);
  // The CAdES globals go back to a quiet-network baseline so one test's settings cannot leak into
  // the next.
  proxy_url = nullptr;
  proxy_login_pwd = nullptr;
  timeout = 5;
  max_tsp_ocsp_diff = 60;
  max_ocsp_age = 5;
  disable_cades_crl_using = false;
  disable_ocsp_issuer_check = false;
  verify_use_signing_time = 0;
  // Stale errors on OpenSSL's queue would otherwise be blamed on this test's calls.
  ERR_clear_error();
  openssl_log_mark_ = w.openssl_log_size();
}

void CadesTest::TearDown() {
  // Only what the server's openssl wrote after SetUp's mark is scanned, so earlier tests' reports
  // are not charged here.
  const std::string log = world().openssl_log_since(openssl_log_mark_);
  if (HoldsSanitizerReport(log)) ADD_FAILURE() << "the server's openssl reported:\n" << log;
}

bool CadesTest::openssl(const std::string &args, std::string *output) {
  // Each call overwrites this one file, which captures both stdout and stderr.
  const std::string out = world().docs() + "/openssl-check.txt";
  // For GOST, the shell assignments prefix the command so that only this openssl process sees them
  // and loads the engine.
  std::string env = p_->engine_conf.empty() ? ""
                                            : ShellAssignments(ChildEnvironment(true)) +
                                                  "OPENSSL_CONF='" + p_->engine_conf + "' ";
  int rc = run_command(env + "/usr/bin/openssl " + args + " >'" + out + "' 2>&1");
  if (output != nullptr) *output = read_file(out);
  return rc == 0;
}

// Decodes the DER of the unsigned revocationValues attribute. It returns null when the attribute
// is absent or fails to decode.
vorn::UniquePtr<REVOCATION_VALUES> revocation_values_of(PKCS7_SIGNER_INFO *si) {
  const ASN1_STRING *der = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_revocationValues);
  if (der == nullptr) return nullptr;
  const unsigned char *p = der->data;
  // d2i advances the local copy `p`, leaving the attribute's data pointer untouched.
  return vorn::UniquePtr<REVOCATION_VALUES>(d2i_REVOCATION_VALUES(nullptr, &p, der->length));
}

void use_pki(const CadesPki &p) {
  // Each global is freed before it is replaced, so calling this on every SetUp does not leak.
  OPENSSL_free(CA_FILE);
  // The configured CA file holds the intermediate CA and the root.
  CA_FILE = OPENSSL_strdup(p.chain.c_str());
  OPENSSL_free(tsp_server);
  OPENSSL_free(tsp_server_2012);
  // The GOST PKI's tsp_server points at "tsa_g94", a responder built on the same section as
  // "tsa_g". tsp_server_2012 is set only for GOST and is null otherwise.
  tsp_server = OPENSSL_strdup(CadesWorld::get().url(p.gost ? "tsa_g94" : "tsa").c_str());
  tsp_server_2012 = p.gost ? OPENSSL_strdup(CadesWorld::get().url("tsa_g").c_str()) : nullptr;
}

CadesWorld &CadesWorld::get() {
  // Destroyed at exit, which stops the web server.
  static CadesWorld world;
  // build() runs once, after construction. Its failures are kept in failure_ rather than thrown,
  // and pki() reports them.
  static bool built = false;
  if (!built) {
    built = true;
    world.build();
  }
  return world;
}

void CadesWorld::build() {
  // The docs directory must exist before the server serves it and before ts.cnf is written into
  // it.
  docs_ = tmp_.path() + "/docs";
  fs::create_directories(docs_);
  trace_ = tmp_.path() + "/trace.log";
  set_log(trace_.c_str(), "Vorn-SSF", 0);
  debug_mode = true;
  timeout = 5;
  max_ocsp_age = 5;  // openssl may write thisUpdate a second before producedAt
  vey_add_all_algorithms_noconf();
  SSF_register_additional_OIDS();
  // The server serves docs_ and logs each request line to requests.log, which posts() reads back.
  http_ = std::make_unique<HttpServer>(docs_, tmp_.path() + "/requests.log");
  if (!http_->running()) failure_ = "the web server did not start";
  ts_config_ = docs_ + "/ts.cnf";
  // Starts empty; every build_pki appends its own time-stamp sections, so both PKIs share one
  // file.
  write_text(ts_config_, "");
}

size_t CadesWorld::trace_size() const { return size_of(trace_); }

std::string CadesWorld::trace_since(size_t mark) const { return text_since(trace_, mark); }

size_t CadesWorld::openssl_log_size() const { return size_of(docs_ + "/openssl.log"); }

std::string CadesWorld::openssl_log_since(size_t mark) const {
  return text_since(docs_ + "/openssl.log", mark);
}

// A line matches when it begins "POST /name " or contains "/name libcurl". The trailing space
// matters: for "tsa", "POST /tsa_v2 ..." does not match.
std::vector<std::string> CadesWorld::posts(const std::string &name) const {
  std::vector<std::string> out;
  for (const std::string &line : http_->requests())
    if (line.rfind("POST /" + name + " ", 0) == 0 ||
        line.find("/" + name + " libcurl") != std::string::npos)
      out.push_back(line);
  return out;
}

// A nonzero frozen_at renders the stored maker at that instant. Zero returns the default rendered
// at build time. Unknown names give an empty string.
std::string CadesWorld::responder(const std::string &name, time_t frozen_at) const {
  if (frozen_at != 0) {
    auto it = responders_.find(name);
    return it == responders_.end() ? std::string() : it->second(frozen_at);
  }
  auto it = defaults_.find(name);
  return it == defaults_.end() ? std::string() : it->second;
}

void CadesWorld::set_responders(const std::map<std::string, std::string> &changes) {
  // Changes are merged over the current state, and an empty map just republishes it. Each spec is
  // inserted raw, so it must already be JSON.
  for (const auto &[name, spec] : changes) current_[name] = spec;
  std::string json = "{";
  bool first = true;
  for (const auto &[name, spec] : current_) {
    json += (first ? "" : ",\n") + json_text(name) + ": " + spec;
    first = false;
  }
  // Writing to a temporary file and renaming it replaces responders.json in one step, so the
  // server never reads a half-written description.
  write_text(docs_ + "/responders.json.tmp", json + "}\n");
  fs::rename(docs_ + "/responders.json.tmp", docs_ + "/responders.json");
}

void CadesWorld::reset_responders() {
  current_ = defaults_;
  set_responders({});
}

CadesPki *CadesWorld::pki(bool gost) {
  std::unique_ptr<CadesPki> &slot = gost ? gost_ : rsa_;
  // After any failure, from the server or from either PKI, every later call returns null.
  if (!failure_.empty()) return nullptr;
  if (!slot) {
    slot = std::make_unique<CadesPki>();
    slot->gost = gost;
    if (!build_pki(*slot)) {
      failure_ = "the " + std::string(gost ? "GOST" : "RSA") + " PKI could not be made: see " +
                 slot->pki->log();
      return nullptr;
    }
    // A newly built PKI adds names to defaults_, so the published file is rebuilt from all
    // defaults. This also discards any changes a test had made.
    current_ = defaults_;
    set_responders({});
  }
  return slot.get();
}

bool CadesWorld::build_pki(CadesPki &p) {
  const std::string kind = p.gost ? "gost" : "rsa";
  const std::string dir = tmp_.path() + "/" + kind;
  fs::create_directories(dir);
  p.pki = std::make_unique<TestPki>(dir, p.gost ? KeyType::kGost2012_256 : KeyType::kRsa,
                                    std::string(VORN_BINARY_DIR) + "/test-keys");
  // GOST R 34.11-2012 256-bit for the GOST PKI, SHA-1 for RSA.
  p.md = p.gost ? SSF_EVP_gosthash_2012_256() : EVP_sha1();
  p.tsa = p.gost ? "tsa_g" : "tsa";
  p.ocsp = p.gost ? "ocsp_g" : "ocsp";
  const time_t now = std::time(nullptr);
  // A URL prefix; responder and CRL names are appended to it, for example u + "ocsp".
  const std::string u = url("");
  TestPki &pki = *p.pki;
  // The CAs began days ago, so that tokens of the past can be checked against them.
  pki.set_clock("-6d");
  p.root = pki.make_ca("root", "Vorn CAdES " + kind + " Root");
  p.foreign_root = pki.make_ca("foreign", "Vorn CAdES " + kind + " Foreign Root");
  // The intermediate is issued on the real clock, after the root's back-dated one.
  pki.set_clock("");
  p.sub = pki.make_intermediate(p.root, "sub", "Vorn CAdES " + kind + " Sub CA",
                                {u + kind + "-root.crl"});

  // A not_before/not_after of 0 leaves validity to TestPki. own_key false makes the certificate
  // share the PKI's end-entity key. Only tsa_old sets times: from now-4d to now-1d, so it is
  // expired now but valid at now-2d, its responder's own clock.
  struct Plan {
    std::string role;
    const TestCa *ca;
    std::vector<std::string> ocsp, cdp, extensions;
    bool own_key;
    time_t not_before, not_after;
  };
  const std::string ocsp_url = u + p.ocsp;
  const std::string sub_crl = u + kind + "-sub.crl";
  const std::string root_crl_url = u + kind + "-root.crl";
  std::vector<Plan> plans = {
      {"tsa", &p.sub, {}, {sub_crl}, pki.tsa_extensions(), true, 0, 0},
      {"tsa_root", &p.root, {}, {root_crl_url}, pki.tsa_extensions(), true, 0, 0},
      {"tsa_old", &p.sub, {}, {sub_crl}, pki.tsa_extensions(), true, now - 4 * 86400, now - 86400},
      {"tsa_foreign", &p.foreign_root, {}, {}, pki.tsa_extensions(), true, 0, 0},
      // Listed in the intermediate's CRL.
      {"tsa_revoked", &p.sub, {}, {sub_crl}, pki.tsa_extensions(), true, 0, 0},
      // Neither a distribution point nor an OCSP address: it names no revocation source.
      {"tsa_nocdp", &p.sub, {}, {}, pki.tsa_extensions(), true, 0, 0},
      // Authorities whose status comes from the OCSP responder (revoked in its database), from
      // both sources, from a responder whose answers carry a broken signature, and from a CRL
      // whose signature is broken.
      {"tsa_ocsp", &p.sub, {ocsp_url}, {}, pki.tsa_extensions(), true, 0, 0},
      {"tsa_ocsp_revoked", &p.sub, {ocsp_url}, {}, pki.tsa_extensions(), true, 0, 0},
      {"tsa_both", &p.sub, {ocsp_url}, {sub_crl}, pki.tsa_extensions(), true, 0, 0},
      {"tsa_ocsp_badsig", &p.sub, {ocsp_url + "_badsig"}, {}, pki.tsa_extensions(), true, 0, 0},
      {"tsa_badcrl", &p.sub, {}, {u + kind + "-badsig-sub.crl"}, pki.tsa_extensions(), true, 0, 0},
      // Directly under the root with an OCSP address only, and the root's responder.
      {"tsa_root_ocsp", &p.root, {ocsp_url + "_root"}, {}, pki.tsa_extensions(), true, 0, 0},
      {"ocsp_root", &p.root, {}, {}, pki.ocsp_responder_extensions(), true, 0, 0},
      {"ocsp", &p.sub, {}, {}, pki.ocsp_responder_extensions(), true, 0, 0},
      {"ocsp_plain", &p.sub, {}, {}, {}, true, 0, 0},
      {"signer", &p.sub, {ocsp_url}, {sub_crl}, {}, false, 0, 0},
      {"signer2", &p.sub, {ocsp_url}, {sub_crl}, {}, false, 0, 0},
      {"revoked", &p.sub, {ocsp_url}, {sub_crl}, {}, false, 0, 0},
      {"unknown", &p.sub, {ocsp_url}, {sub_crl}, {}, false, 0, 0},
      {"two_urls", &p.sub, {"http://127.0.0.1:1/ocsp", ocsp_url}, {}, {}, false, 0, 0},
      {"crl_signer", &p.sub, {}, {sub_crl}, {}, false, 0, 0},
      {"crl_revoked", &p.sub, {}, {sub_crl}, {}, false, 0, 0},
  };
  // Hand-encodes the extension as DER: SEQUENCE (30, length 11 hex) holding [1] (81, length 0F
  // hex) followed by the 15 bytes of the time text.
  if (!p.gost) {
    // A responder whose private-key usage period ended yesterday (2.5.29.16, notAfter [1]).
    const std::string end = openssl_time(now - 86400);
    // Each byte of the time text becomes ":XX", appended after the fixed DER header bytes.
    std::string hex;
    for (unsigned char c : end) {
      char b[4];
      std::snprintf(b, sizeof b, ":%02X", c);
      hex += b;
    }
    std::vector<std::string> ext = pki.ocsp_responder_extensions();
    ext.push_back("2.5.29.16 = DER:30:11:81:0F" + hex);
    plans.push_back({"ocsp_pkup", &p.sub, {}, {}, ext, true, 0, 0});
  }
  // Every role also gets a "<role>_key" entry in certs, holding only a key file path. That is why
  // the index loop skips "_key" names.
  for (const Plan &plan : plans) {
    CertRequest request{"Vorn CAdES " + kind + " " + plan.role, plan.cdp, plan.not_before,
                        plan.not_after};
    request.ocsp = plan.ocsp;
    request.extensions = plan.extensions;
    if (plan.own_key) request.key = pki.make_key(plan.role);
    p.certs[plan.role] = pki.issue(*plan.ca, request);
    p.certs[plan.role + "_key"] = {request.key.empty() ? pki.end_entity_key() : request.key, ""};
  }
  // CRLs: the root's (clears the intermediate) and the intermediate's (lists crl_revoked and
  // tsa_revoked).
  std::string root_crl = pki.make_crl(p.root, {}, kind + "-root.crl");
  std::string sub_crl_file = pki.make_crl(
      p.sub, {{p.certs["crl_revoked"].serial, p.certs["tsa_revoked"].serial}}, kind + "-sub.crl");
  // The CRLs are copied into docs so the server answers at the URLs written into the certificates.
  if (!copy(root_crl, docs_ + "/" + kind + "-root.crl") ||
      !copy(sub_crl_file, docs_ + "/" + kind + "-sub.crl"))
    return false;
  // The intermediate's CRL with the last bit of its signature flipped.
  std::string broken_crl = read_file(sub_crl_file);
  // An empty CRL file stops the build before the index is written.
  if (broken_crl.empty()) return false;
  broken_crl.back() = static_cast<char>(broken_crl.back() ^ 0x01);
  write_text(docs_ + "/" + kind + "-badsig-sub.crl", broken_crl);
  p.chain = dir + "/chain.pem";
  // Intermediate first, then root; the same file becomes CA_FILE and the TSAs' certs.
  write_text(p.chain, read_file(p.sub.cert) + read_file(p.root.cert));
  // The responder's database: every certificate of the intermediate but "unknown", and the root's
  // responder and OCSP-only authority; "revoked" and "tsa_ocsp_revoked" as revoked.
  p.index = dir + "/ocsp.index";
  std::string index;
  // Writes lines in the openssl ca index format: status, expiry, revocation time, serial, file,
  // subject. The map is sorted, so lines come in role order.
  for (const auto &[role, cert] : p.certs) {
    if (role.ends_with("_key") || role == "unknown" || role == "tsa_root" || role == "tsa_foreign")
      continue;
    const bool revoked = role == "revoked" || role == "tsa_ocsp_revoked";
    const std::string state = revoked ? "R" : "V";
    // substr(2) drops the century, turning the 15-character GeneralizedTime into the 13-character
    // UTCTime the index uses.
    const std::string revoked_at = revoked ? openssl_time(now - 7200).substr(2) : "";
    index += state + "\t301231000000Z\t" + revoked_at + "\t" + cert.serial +
             "\tunknown\t/CN=" + role + "\n";
  }
  write_text(p.index, index);

  // Time-stamp authorities of this PKI.
  std::string cnf = read_file(ts_config_);
  // Each section gets its own serial file starting at 01. ess_cert_id_alg selects the hash of the
  // ESS certificate identifier: sha1 for most sections, sha256 for _v2.
  auto section = [&](const std::string &name, const std::string &role, const std::string &certs,
                     const std::string &digests, const std::string &ess) {
    write_text(dir + "/" + name + ".serial", "01\n");
    cnf += "[" + name + "]\nserial = " + dir + "/" + name +
           ".serial\nsigner_cert = " + p.certs[role].pem +
           "\nsigner_key = " + p.certs[role + "_key"].pem + "\ncerts = " + certs +
           "\nsigner_digest = " + (p.gost ? "md_gost12_256" : "sha256") +
           "\ndefault_policy = 1.2.3.4.1\ndigests = " + digests + "\naccuracy = secs:1\n" +
           "ess_cert_id_chain = no\ness_cert_id_alg = " + ess + "\n";
  };
  const std::string all_digests =
      p.gost ? "md_gost12_256, md_gost12_512, md_gost94, sha1, sha256" : "sha1, sha256";
  section(kind + "_tsa", "tsa", p.chain, all_digests, "sha1");
  section(kind + "_tsa_v2", "tsa", p.chain, all_digests, "sha256");
  // Allows only one digest (sha256 for RSA), so a request whose imprint uses any other digest is
  // refused.
  section(kind + "_tsa_narrow", "tsa", p.chain, p.gost ? "md_gost12_512" : "sha256", "sha1");
  section(kind + "_tsa_root", "tsa_root", p.root.cert, all_digests, "sha1");
  section(kind + "_tsa_old", "tsa_old", p.chain, all_digests, "sha1");
  section(kind + "_tsa_foreign", "tsa_foreign", p.foreign_root.cert, all_digests, "sha1");
  section(kind + "_tsa_revoked", "tsa_revoked", p.chain, all_digests, "sha1");
  section(kind + "_tsa_nocdp", "tsa_nocdp", p.chain, all_digests, "sha1");
  for (const char *role :
       {"tsa_ocsp", "tsa_ocsp_revoked", "tsa_both", "tsa_ocsp_badsig", "tsa_badcrl"})
    section(kind + "_" + role, role, p.chain, all_digests, "sha1");
  section(kind + "_tsa_root_ocsp", "tsa_root_ocsp", p.root.cert, all_digests, "sha1");
  write_text(ts_config_, cnf);

  if (p.gost) {
    p.engine_conf = dir + "/engine.cnf";
    write_text(p.engine_conf,
               "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
               "gost = gost\n[gost]\ndynamic_path = " VORN_BINARY_DIR
               "/libvornssf.so\ndefault_algorithms = ALL\n");
  }
  // Each responder is made for a frozen instant (0: its own clock, `own_clock`).
  auto made = [conf = p.engine_conf](const std::string &kind, const std::vector<std::string> &args,
                                     const std::string &extra, time_t own_clock) {
    const std::string head = "{\"kind\": " + json_text(kind) + ", \"env\": ";
    const std::string tail = ", \"args\": " + json_list(args) + extra + "}";
    return [=](time_t at) { return head + env_json(conf, at != 0 ? at : own_clock) + tail; };
  };
  auto tsp = [&](const std::string &section_name, time_t own_clock = 0) {
    return made("tsp", {"-config", ts_config_, "-section", section_name}, {}, own_clock);
  };
  auto ocsp = [&](const std::string &responder, std::vector<std::string> more,
                  const std::string &ca = {}, const std::string &extra = {}) {
    // The CA defaults to the intermediate. -nmin 10 gives each answer a nextUpdate ten minutes
    // after thisUpdate.
    std::vector<std::string> args = {"-index",   p.index,
                                     "-CA",      ca.empty() ? p.sub.cert : ca,
                                     "-rsigner", p.certs[responder].pem,
                                     "-rkey",    p.certs[responder + "_key"].pem,
                                     "-nmin",    "10"};
    args.insert(args.end(), more.begin(), more.end());
    return made("ocsp", args, extra, 0);
  };
  const std::string t = p.gost ? "tsa_g" : "tsa";
  responders_[t] = tsp(kind + "_tsa");
  responders_[t + "_v2"] = tsp(kind + "_tsa_v2");
  responders_[t + "_narrow"] = tsp(kind + "_tsa_narrow");
  responders_[t + "_root"] = tsp(kind + "_tsa_root");
  // Frozen two days back, the only instant inside tsa_old's validity window.
  responders_[t + "_old"] = tsp(kind + "_tsa_old", now - 2 * 86400);
  responders_[t + "_foreign"] = tsp(kind + "_tsa_foreign");
  responders_[t + "_revoked"] = tsp(kind + "_tsa_revoked");
  responders_[t + "_nocdp"] = tsp(kind + "_tsa_nocdp");
  for (const char *variant :
       {"_ocsp", "_ocsp_revoked", "_both", "_ocsp_badsig", "_badcrl", "_root_ocsp"})
    responders_[t + variant] = tsp(kind + "_tsa" + variant);
  if (p.gost) responders_["tsa_g94"] = tsp(kind + "_tsa");
  responders_[p.ocsp] = ocsp("ocsp", {});
  responders_[p.ocsp + "_keyid"] = ocsp("ocsp", {"-resp_key_id"});
  responders_[p.ocsp + "_nocerts"] = ocsp("ocsp", {"-resp_no_certs"});
  responders_[p.ocsp + "_plain"] = ocsp("ocsp_plain", {});
  responders_[p.ocsp + "_rother"] = ocsp("ocsp", {"-rother", p.certs["ocsp_plain"].pem});
  if (!p.gost) responders_[p.ocsp + "_pkup"] = ocsp("ocsp_pkup", {});
  // The extra fragment is appended inside the JSON object after "args".
  responders_[p.ocsp + "_badsig"] = ocsp("ocsp", {}, {}, ", \"mode\": \"badsig\"");
  responders_[p.ocsp + "_root"] = ocsp("ocsp_root", {}, p.root.cert);
  // Defaults are rendered with 0, so each responder uses its own clock. RSA and GOST names never
  // collide (tsa vs tsa_g, ocsp vs ocsp_g), so re-rendering after the second PKI keeps both sets.
  for (const auto &[name, maker] : responders_) defaults_[name] = maker(0);
  // Reports whether every TestPki step succeeded; earlier results of make_ca and issue are not
  // checked individually.
  return pki.ok();
}

}  // namespace vorn_test
