/*
 * Builds a throwaway PKI in one directory by writing configuration or template files and running
 * openssl for RSA keys or certtool for the GOST key types as shell commands. Every command goes
 * through TestPki::run, which can shift the clock with faketime and clears ok_ on any failure, so
 * a test can check one flag after building everything. Each CA keeps its own index, serial and
 * crlnumber files named after its id. The certtool path also records each certificate it issues in
 * issued_, so crl_with_certtool can list revoked certificates by serial. Keys can be shared across
 * test processes through a cache directory.
 */
#include "tests/support/test_pki.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback_servers.h"

namespace vorn_test {
namespace {

// Absolute paths, so the commands run the same whatever PATH holds.
const char kOpenssl[] = "/usr/bin/openssl";

const char kCerttool[] = "/usr/bin/certtool";

// The command that writes a new key of the type to the file named after it.
std::string key_command(KeyType type) {
  // Each command ends with its output option, and the caller appends the quoted key path. An enum
  // value outside these cases yields an empty command, which then fails in run.
  switch (type) {
    case KeyType::kRsa:
      return std::string(kOpenssl) + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out";
    case KeyType::kGost2012_256:
      return std::string(kCerttool) +
             " --generate-privkey --key-type gost12-256 --no-text --outfile";
    case KeyType::kGost2012_512:
      return std::string(kCerttool) +
             " --generate-privkey --key-type gost12-512 --no-text --outfile";
    case KeyType::kGost2001:
      return std::string(kCerttool) + " --generate-privkey --key-type gost01 --no-text --outfile";
  }
  return {};
}

// The digest openssl signs with; certtool picks the GOST digest that belongs to the key.
std::string digest(KeyType type) {
  // The name goes into default_md of the CA configuration and, after a dash, onto the openssl req
  // command in make_ca.
  switch (type) {
    case KeyType::kRsa:
      return "sha256";
    case KeyType::kGost2012_256:
      return "md_gost12_256";
    case KeyType::kGost2012_512:
      return "md_gost12_512";
    case KeyType::kGost2001:
      return "md_gost94";
  }
  return {};
}

// certtool's template time text, in UTC.
std::string certtool_time(time_t t) {
  // The quotes are part of the result because the template lines take the time as a quoted string.
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "\"%Y-%m-%d %H:%M:%S UTC\"", &tm);
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Extension-file lines that put each URI into a distribution point of its own.
std::string dist_points(const std::string &extension, const std::string &prefix,
                        const std::vector<std::string> &uris, std::string *sections) {
  // With URIs a and b and prefix dp, the line is "crlDistributionPoints = dp0, dp1". sections gets
  // [dp0] with fullname = @dp0_names, then [dp0_names] with URI.0 = a, and the same for dp1; the
  // caller appends sections after its own lines. With no URIs there is no line and no sections.
  if (uris.empty()) return {};
  std::string line = extension + " = ";
  for (size_t i = 0; i < uris.size(); ++i) {
    const std::string dp = prefix + std::to_string(i);
    line += (i ? ", " : "") + dp;
    *sections += "[" + dp + "]\nfullname = @" + dp + "_names\n";
    *sections += "[" + dp + "_names]\nURI.0 = " + uris[i] + "\n";
  }
  return line + "\n";
}

}  // namespace

// Fifteen characters with a four-digit year, the form openssl ca takes for its start, end and CRL
// update times; make_crl drops the first two characters for its index file.
std::string openssl_time(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
  return text;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns the stream state, which the callers here ignore; a failed write shows up when the
// command reading the file fails in run.
bool write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

TestPki::TestPki(std::string dir, KeyType type, std::string key_cache)
    : dir_(std::move(dir)), type_(type), key_cache_(std::move(key_cache)) {
  // Every command run sends its output to this log, named after the tool that writes it.
  log_ = dir_ + (gost() ? "/certtool.log" : "/openssl.log");
  // Made first, so the key exists for the request below and as certtool's default key in
  // issue_with_certtool.
  ee_key_ = make_key("end-entity");
  if (gost()) return;  // certtool certifies the key itself
  // One request serves every end-entity certificate: openssl ca puts in the subject it is given.
  csr_ = dir_ + "/end-entity.csr";
  write_text(dir_ + "/req.cnf",
             "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = request\n");
  // The subject CN=request is replaced by -subj when openssl ca signs, which is why one request
  // serves every certificate built from this key.
  run(std::string(kOpenssl) + " req -new -config '" + dir_ + "/req.cnf' -key '" + ee_key_ +
      "' -out '" + csr_ + "'");
}

bool TestPki::run(const std::string &command) {
  // A non-empty clock_ runs the command under faketime in UTC, so the times openssl and certtool
  // stamp follow that clock.
  const std::string shifted =
      clock_.empty() ? command : "TZ=UTC /usr/bin/faketime -f '" + clock_ + "' " + command;
  if (run_command(shifted, log_) == 0) return true;
  // Any nonzero result clears ok_, and nothing in this file sets it back, so one failed step marks
  // the whole PKI failed.
  ok_ = false;
  return false;
}

std::string TestPki::make_key(const std::string &id) {
  // Without a cache, every call generates a fresh key under dir_.
  if (key_cache_.empty()) {
    const std::string path = dir_ + "/" + id + ".key";
    run(key_command(type_) + " '" + path + "'");
    return path;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(key_cache_, ec);
  // The numeric key type keeps one id from sharing keys across key types; type 1 with id root
  // gives 1-root.key.
  const std::string cached =
      key_cache_ + "/" + std::to_string(static_cast<int>(type_)) + "-" + id + ".key";
  const std::string path = dir_ + "/" + id + ".key";
  if (!fs::exists(cached)) {
    // Parallel test processes may race here: the first key linked into place wins.
    if (!run(key_command(type_) + " '" + path + "'")) return path;
    // The key is copied under a name unique to this process and then hard-linked. link fails when
    // cached already exists, so only one complete key is ever published, and every process removes
    // its own copy.
    const std::string aside = cached + ".tmp" + std::to_string(getpid());
    fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
    if (!ec) link(aside.c_str(), cached.c_str());
    fs::remove(aside, ec);
  }
  // Every user works on a private copy of the winner.
  fs::copy_file(cached, path, fs::copy_options::overwrite_existing, ec);
  return path;
}

std::string TestPki::write_ca_config(const TestCa &ca, const std::string &database,
                                     const std::string &extra) {
  // config_count_ makes each name unique, as in root-0.cnf then root-1.cnf, so no call overwrites
  // a configuration that another command names.
  const std::string path = dir_ + "/" + ca.id + "-" + std::to_string(config_count_++) + ".cnf";
  // policy_any requires only a commonName, and unique_subject = no lets one CA issue several
  // certificates with the same CN. The [req] section with prompt = no lets openssl req use the
  // same file without asking. extra is appended last so its own sections follow.
  write_text(path,
             "[ca]\ndefault_ca = ca_default\n"
             "[ca_default]\n"
             "database = " +
                 database +
                 "\n"
                 "new_certs_dir = " +
                 dir_ +
                 "\n"
                 "serial = " +
                 dir_ + "/" + ca.id +
                 ".serial\n"
                 "crlnumber = " +
                 dir_ + "/" + ca.id +
                 ".crlnumber\n"
                 "default_md = " +
                 digest(type_) +
                 "\n"
                 "policy = policy_any\n"
                 "unique_subject = no\n"
                 "email_in_dn = no\n"
                 "[policy_any]\ncommonName = supplied\n"
                 "[req]\ndistinguished_name = req_dn\nprompt = no\n[req_dn]\nCN = unused\n" +
                 extra);
  return path;
}

TestCa TestPki::make_ca(const std::string &id, const std::string &name, const std::string &key,
                        const std::vector<std::string> &cdp) {
  // An empty key argument makes a new key named after the id; the certificate goes to <id>.pem.
  TestCa ca{id, name, key.empty() ? make_key(id) : key, dir_ + "/" + id + ".pem"};
  write_text(dir_ + "/" + id + ".index", "");
  // Root CAs start numbering at hex 1000, and make_intermediate starts at 2000 instead.
  write_text(dir_ + "/" + id + ".serial", "1000\n");
  write_text(dir_ + "/" + id + ".crlnumber", "01\n");
  if (gost()) {
    // certtool self-signs with serial 1 and 60 days of validity, with one crl_dist_points line per
    // URI.
    std::string tmpl = "cn = \"" + name + "\"\nserial = 1\nexpiration_days = 60\n" +
                       "ca\ncert_signing_key\ncrl_signing_key\n";
    for (const std::string &uri : cdp) tmpl += "crl_dist_points = \"" + uri + "\"\n";
    write_text(dir_ + "/" + id + ".tmpl", tmpl);
    run(std::string(kCerttool) + " --generate-self-signed --load-privkey '" + ca.key +
        "' --template '" + dir_ + "/" + id + ".tmpl' --no-text --outfile '" + ca.cert + "'");
    return ca;
  }
  std::string sections;
  // v3_ca is the section named by -extensions below; the distribution-point sections follow its
  // lines.
  std::string ext =
      "[v3_ca]\nbasicConstraints = critical,CA:true\n"
      "keyUsage = critical,keyCertSign,cRLSign\n"
      "subjectKeyIdentifier = hash\n" +
      dist_points("crlDistributionPoints", "cadp", cdp, &sections) + sections;
  const std::string config = write_ca_config(ca, dir_ + "/" + id + ".index", ext);
  run(std::string(kOpenssl) + " req -new -x509 -config '" + config + "' -extensions v3_ca -key '" +
      ca.key + "' -subj '/CN=" + name + "' -days 60 -" + digest(type_) + " -out '" + ca.cert + "'");
  return ca;
}

IssuedCert TestPki::issue(const TestCa &ca, const CertRequest &request) {
  return issue_cert(ca, request, false);
}

TestCa TestPki::make_intermediate(const TestCa &parent, const std::string &id,
                                  const std::string &name, const std::vector<std::string> &cdp) {
  // The certificate field starts empty and takes the PEM path that issue_cert returns.
  TestCa ca{id, name, make_key(id), {}};
  write_text(dir_ + "/" + id + ".index", "");
  write_text(dir_ + "/" + id + ".serial", "2000\n");
  write_text(dir_ + "/" + id + ".crlnumber", "01\n");
  CertRequest request{name, cdp, std::time(nullptr) - 5 * 86400};
  // The request carries the intermediate's own key, so its certificate certifies that key instead
  // of the shared end-entity key.
  request.key = ca.key;
  ca.cert = issue_cert(parent, request, true).pem;
  return ca;
}

std::vector<std::string> TestPki::tsa_extensions() const {
  // Extension lines for a time-stamping certificate, in template syntax for certtool or
  // extension-file syntax for openssl, meant for a request's extensions, where they are appended
  // verbatim.
  if (gost()) return {"add_critical_extension = \"2.5.29.37 0x300a06082b06010505070308\""};
  return {"extendedKeyUsage = critical,timeStamping", "keyUsage = critical,digitalSignature"};
}

std::vector<std::string> TestPki::ocsp_responder_extensions() const {
  if (gost()) return {"ocsp_signing_key", "add_extension = \"1.3.6.1.5.5.7.48.1.5 0x0500\""};
  return {"extendedKeyUsage = OCSPSigning", "noCheck = ignored",
          "keyUsage = critical,digitalSignature"};
}

IssuedCert TestPki::issue_cert(const TestCa &ca, const CertRequest &request, bool is_ca) {
  const time_t now = std::time(nullptr);
  // A zero time takes its default: valid from one day back to thirty days ahead.
  const time_t not_before = request.not_before ? request.not_before : now - 86400;
  const time_t not_after = request.not_after ? request.not_after : now + 30 * 86400;
  std::string stem = request.cn;
  // Characters that are not alphanumeric become underscores, so CN "TSA 1" gives TSA_1.pem.
  for (char &c : stem)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  const std::string pem = dir_ + "/" + stem + ".pem";
  if (gost()) return issue_with_certtool(ca, request, pem, is_ca);
  std::string sections;
  // [ee] is the section that -extensions ee names. A CA certificate gets CA:true and certificate
  // and CRL signing usage, others CA:false.
  std::string ext = is_ca ? "[ee]\nbasicConstraints = critical,CA:true\n"
                            "keyUsage = critical,keyCertSign,cRLSign\n"
                          : "[ee]\nbasicConstraints = CA:false\n";
  ext += "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
  if (!request.ocsp.empty()) {
    ext += "authorityInfoAccess = ";
    // Several OCSP URIs are joined with commas into one authorityInfoAccess line.
    for (size_t i = 0; i < request.ocsp.size(); ++i)
      ext += (i ? "," : "") + std::string("OCSP;URI:") + request.ocsp[i];
    ext += "\n";
  }
  for (const std::string &line : request.extensions) ext += line + "\n";
  ext += dist_points("crlDistributionPoints", "dp", request.cdp, &sections) + sections;
  const std::string config = write_ca_config(ca, dir_ + "/" + ca.id + ".index", ext);
  // The shared end-entity request serves unless the request brings its own key, which then gets a
  // request of its own next to the PEM.
  std::string csr = csr_;
  if (!request.key.empty()) {
    csr = pem + ".csr";
    run(std::string(kOpenssl) + " req -new -config '" + dir_ + "/req.cnf' -key '" + request.key +
        "' -out '" + csr + "'");
  }
  // The serial file holds the number the next certificate gets.
  std::string serial = read_file(dir_ + "/" + ca.id + ".serial");
  while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\r')) serial.pop_back();
  // The serial was read before this command advances the file, so the returned serial is the one
  // this certificate got. -extfile names the same configuration, and -subj replaces the request's
  // subject.
  run(std::string(kOpenssl) + " ca -batch -notext -config '" + config + "' -extfile '" + config +
      "' -extensions ee -cert '" + ca.cert + "' -keyfile '" + ca.key + "' -startdate " +
      openssl_time(not_before) + " -enddate " + openssl_time(not_after) +
      " -subj '/CN=" + request.cn + "' -in '" + csr + "' -out '" + pem + "'");
  return {pem, serial};
}

std::string TestPki::make_crl(const TestCa &ca, const CrlRequest &request,
                              const std::string &file) {
  if (gost()) return crl_with_certtool(ca, request, file);
  const time_t now = std::time(nullptr);
  // Defaults: last update an hour back, next update a week ahead.
  const time_t last = request.last_update ? request.last_update : now - 3600;
  const time_t next = request.next_update ? request.next_update : now + 7 * 86400;
  // The CRL lists exactly the requested serials: a database of its own.
  const std::string database = dir_ + "/" + file + ".index";
  std::string index;
  for (const std::string &serial : request.revoked) {
    // One index entry per serial, tab separated: status R, an expiry a day ahead, a revocation two
    // hours back, the serial, unknown as the file name, and a fixed subject.
    index += "R\t" + openssl_time(now + 86400).substr(2) + "\t" +
             openssl_time(now - 7200).substr(2) + "\t" + serial + "\tunknown\t/CN=revoked\n";
  }
  write_text(database, index);
  std::string sections;
  std::string ext = "[crl_ext]\n";
  // delta adds a critical extension given as raw DER bytes.
  if (request.authority_key_id) ext += "authorityKeyIdentifier = keyid:always\n";
  if (request.delta) ext += "2.5.29.27 = critical,DER:02:01:01\n";
  // Extra lines before the first "[name]" belong to crl_ext; the rest are sections of their own.
  for (const std::string &line : request.extensions) {
    // Once a line starting with [ is seen, every later line goes into sections, so a caller can
    // follow crl_ext lines with whole sections of its own.
    if (line.starts_with("[") || !sections.empty())
      sections += line + "\n";
    else
      ext += line + "\n";
  }
  ext += dist_points("freshestCRL", "fdp", request.freshest, &sections) + sections;
  const std::string config = write_ca_config(ca, database, ext);
  const std::string pem = dir_ + "/" + file + ".pem";
  const std::string der = dir_ + "/" + file;
  run(std::string(kOpenssl) + " ca -gencrl -batch -config '" + config +
      "' -crlexts crl_ext -cert '" + ca.cert + "' -keyfile '" + ca.key + "' -crl_lastupdate " +
      openssl_time(last) + " -crl_nextupdate " + openssl_time(next) + " -out '" + pem + "'");
  // openssl ca writes PEM, and this converts it to DER; the returned path is the DER file, named
  // exactly file, with no extension.
  run(std::string(kOpenssl) + " crl -in '" + pem + "' -outform DER -out '" + der + "'");
  return der;
}

std::string TestPki::next_serial(const TestCa &ca) {
  const std::string path = dir_ + "/" + ca.id + ".serial";
  const std::string serial = trimmed(read_file(path));
  char next[32];
  // The serial is hex: "1000" becomes "1001" on disk, and "1000", the number the caller's
  // certificate takes, is returned. stoul throws when the file is empty or not hex.
  std::snprintf(next, sizeof next, "%lX\n", std::stoul(serial, nullptr, 16) + 1);
  write_text(path, next);
  return serial;
}

IssuedCert TestPki::issue_with_certtool(const TestCa &ca, const CertRequest &request,
                                        const std::string &pem, bool is_ca) {
  const time_t now = std::time(nullptr);
  const time_t not_before = request.not_before ? request.not_before : now - 86400;
  const time_t not_after = request.not_after ? request.not_after : now + 30 * 86400;
  const std::string serial = next_serial(ca);
  // The template takes the serial in decimal, so hex 1000 is written as 4096. CA certificates get
  // certificate and CRL signing, others signing_key.
  std::string tmpl = "cn = \"" + request.cn +
                     "\"\nserial = " + std::to_string(std::stoul(serial, nullptr, 16)) +
                     "\nactivation_date = " + certtool_time(not_before) +
                     "\nexpiration_date = " + certtool_time(not_after) +
                     (is_ca ? "\nca\ncert_signing_key\ncrl_signing_key\n" : "\nsigning_key\n");
  for (const std::string &uri : request.cdp) tmpl += "crl_dist_points = \"" + uri + "\"\n";
  for (const std::string &uri : request.ocsp) tmpl += "ocsp_uri = \"" + uri + "\"\n";
  for (const std::string &line : request.extensions) tmpl += line + "\n";
  const std::string path = pem + ".tmpl";
  write_text(path, tmpl);
  // The end-entity key unless the request names another.
  const std::string &key = request.key.empty() ? ee_key_ : request.key;
  run(std::string(kCerttool) + " --generate-certificate --load-privkey '" + key +
      "' --load-ca-privkey '" + ca.key + "' --load-ca-certificate '" + ca.cert + "' --template '" +
      path + "' --no-text --outfile '" + pem + "'");
  // Keyed by CA id and hex serial, such as root:1000, the form in which crl_with_certtool looks up
  // revoked serials.
  issued_[ca.id + ":" + serial] = pem;
  return {pem, serial};
}

std::string TestPki::crl_with_certtool(const TestCa &ca, const CrlRequest &request,
                                       const std::string &file) {
  // certtool CRLs get none of these here, so requesting them, or turning authority_key_id off,
  // logs the reason and marks the PKI failed; a CRL is still made without them.
  if (!request.freshest.empty() || request.delta || !request.authority_key_id ||
      !request.extensions.empty()) {
    std::ofstream(log_, std::ios::app)
        << "certtool CRLs carry no further extensions: " << file << "\n";
    ok_ = false;
  }
  const time_t now = std::time(nullptr);
  const time_t last = request.last_update ? request.last_update : now - 3600;
  const time_t next = request.next_update ? request.next_update : now + 7 * 86400;
  // certtool lists the certificates it is given.
  std::string revoked;
  for (const std::string &serial : request.revoked) {
    auto it = issued_.find(ca.id + ":" + serial);
    // An unknown serial is logged, marks failure and is left out; the PEM texts of the rest are
    // concatenated into one file for --load-certificate.
    if (it == issued_.end()) {
      std::ofstream(log_, std::ios::app) << "no certificate " << serial << " to revoke\n";
      ok_ = false;
      continue;
    }
    revoked += read_file(it->second);
  }
  const std::string der = dir_ + "/" + file;
  const std::string tmpl = der + ".tmpl";
  // The CRL number comes from the shared config_count_, so it rises over every CRL and
  // configuration file this PKI makes.
  write_text(tmpl, "crl_number = " + std::to_string(++config_count_) +
                       "\ncrl_this_update_date = " + certtool_time(last) +
                       "\ncrl_next_update_date = " + certtool_time(next) + "\n");
  std::string command = std::string(kCerttool) + " --generate-crl --load-ca-privkey '" + ca.key +
                        "' --load-ca-certificate '" + ca.cert + "' --template '" + tmpl + "'";
  if (!revoked.empty()) {
    write_text(der + ".revoked.pem", revoked);
    command += " --load-certificate '" + der + ".revoked.pem'";
  }
  // Written directly as DER, the same form make_crl returns on the openssl path.
  run(command + " --outder --outfile '" + der + "'");
  return der;
}

}  // namespace vorn_test
