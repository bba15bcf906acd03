// Certificate validity and revocation against real loopback servers: CRLs over HTTP (Python),
// LDAP (slapd) and file URLs, made at test time with the openssl command (RSA) and GnuTLS
// certtool (GOST R 34.10-2012 and 2001).
#include "ssf/revocation/revocation.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/test_pki.h"
#include "toolkit/toolkit.h"

namespace {

using namespace vorn_test;
namespace fs = std::filesystem;

// Deleters that let unique_ptr release OpenSSL objects with their own free functions; each of
// these accepts null.
struct X509Free {
  void operator()(X509 *p) const { X509_free(p); }
};
struct CrlFree {
  void operator()(X509_CRL *p) const { X509_CRL_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE *p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX *p) const { X509_STORE_CTX_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using CrlPtr = std::unique_ptr<X509_CRL, CrlFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxFree>;

// The list entries are strdup copies, so they are released with free.
void free_text(void *p) { std::free(p); }
struct ListFree {
  void operator()(list_t *p) const { list_destroy(p, free_text); }
};
using ListPtr = std::unique_ptr<list_t, ListFree>;

// A protocol list as the configuration gives it: names separated by blanks.
ListPtr protocols(const std::string &text) {
  // Splits on single blanks; "http ldap" gives {"http", "ldap"}. Because the loop runs while start
  // <= size, an empty text gives one empty name, and two blanks in a row leave an empty name
  // between them.
  ListPtr list(list_create());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    list_push(list.get(), list_node_create(strdup(text.substr(start, end - start).c_str())));
    start = end + 1;
  }
  return list;
}

// Gives null when the file is missing or holds no PEM certificate.
X509Ptr load_cert(const std::string &path) {
  BIO *bio = BIO_new_file(path.c_str(), "r");
  X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return X509Ptr(x);
}

// Reads a DER CRL; null on a missing or unparsable file.
CrlPtr load_crl(const std::string &der) {
  BIO *bio = BIO_new_file(der.c_str(), "rb");
  X509_CRL *crl = bio ? d2i_X509_CRL_bio(bio, nullptr) : nullptr;
  BIO_free(bio);
  return CrlPtr(crl);
}

// Everything the tests share: servers, CAs, certificates and CRLs. Built once per process.
struct World {
  TempDir tmp{"vorn-revocation-"};
  // docs is the web server's document root. ca_file is the PEM bundle of trusted CAs that SetUp
  // puts into CA_FILE.
  std::string docs, trace, ca_file;
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<LdapServer> ldap;
  std::unique_ptr<TestPki> pki, gost256, gost512, gost2001;
  // The impostor has the same name as ca but another key. other and the impostor are not in
  // ca_file.
  TestCa ca, ca2, impostor, other, g256, g512, g2001;
  // Every issued certificate, keyed by case id; GOST ones are keyed "<prefix>_<id>".
  std::map<std::string, IssuedCert> certs;
  std::string ldap_url;
  // Empty when the whole world was built. SetUp asserts on it, so one setup failure fails every
  // fixture test with the same message.
  std::string failure;

  // A heap singleton built on first use, so WorldEnvironment::TearDown can delete it after the
  // last test and reset the pointer.
  static World &get() {
    World *&world = instance();
    if (world == nullptr) {
      world = new World;
      world->build();
    }
    return *world;
  }
  // Returns a reference to the pointer, so TearDown can both delete the world and set the pointer
  // back to null.
  static World *&instance() {
    static World *world = nullptr;
    return world;
  }

  // Starts the HTTP server, then slapd. It stops at the first one that does not start, leaving the
  // PKI unbuilt and the reason in failure.
  void build() {
    docs = tmp.path() + "/docs";
    fs::create_directories(docs);
    fs::create_directories(tmp.path() + "/pki");
    fs::create_directories(tmp.path() + "/ldap");
    trace = tmp.path() + "/trace.log";
    set_log(trace.c_str(), "Vorn-SSF", 0);
    debug_mode = true;
    // The same 5-second default the fixture restores before every test.
    timeout = 5;
    http = std::make_unique<HttpServer>(docs, tmp.path() + "/requests.log");
    if (!http->running()) {
      failure = "the CRL web server did not start";
      return;
    }
    ldap = std::make_unique<LdapServer>(tmp.path() + "/ldap");
    if (!ldap->running()) {
      failure = "slapd did not start: " + ldap->error();
      return;
    }
    ldap_url = ldap->url("VornTestCA");
    // GOST keys and signatures come from our engine, as in the provider.
    vey_add_all_algorithms_noconf();
    pki = std::make_unique<TestPki>(tmp.path() + "/pki", KeyType::kRsa,
                                    std::string(VORN_BINARY_DIR) + "/test-keys");
    const time_t now = std::time(nullptr);
    // The base URL of the document root; each CRL URL below appends a file name and sometimes a
    // query the server acts on.
    const std::string u = http->url("");
    ca = pki->make_ca("ca", "Vorn Test CA");
    // ca2 carries its own distribution point, while by_ca2 and revoked_by_ca2 carry none. Their
    // only way to a CRL is the issuer's point.
    ca2 = pki->make_ca("ca2", "Vorn Test CA 2", {}, {u + "ca2.crl"});
    impostor = pki->make_ca("impostor", "Vorn Test CA");
    other = pki->make_ca("other", "Vorn Other CA");

    // not_before and not_after of 0 are passed through unchanged; only the expired and future rows
    // give real dates.
    struct Plan {
      const char *id;
      const TestCa *issuer;
      std::vector<std::string> cdp;
      time_t not_before, not_after;
    };
    // Each row names a certificate whose distribution points lead to one CRL file or one server
    // behaviour. The query strings ask the web server for a delay, a redirect, a loop, an endless
    // stream or garbage.
    const std::vector<Plan> plans = {
        {"valid", &ca, {u + "ca.crl"}, 0, 0},
        {"expired", &ca, {u + "ca.crl"}, now - 10 * 86400, now - 86400},
        {"future", &ca, {u + "ca.crl"}, now + 86400, now + 30 * 86400},
        {"revoked", &ca, {u + "ca.crl"}, 0, 0},
        {"delta_ok", &ca, {u + "with-delta.crl"}, 0, 0},
        {"delta_revoked", &ca, {u + "with-delta.crl"}, 0, 0},
        {"delta_bad", &ca, {u + "with-bad-delta.crl"}, 0, 0},
        {"delta_missing", &ca, {u + "with-missing-delta.crl"}, 0, 0},
        {"delta_as_base", &ca, {u + "delta-only.crl"}, 0, 0},
        {"scope_ca_only", &ca, {u + "ca-certs-only.crl"}, 0, 0},
        {"scope_some_reasons", &ca, {u + "some-reasons.crl"}, 0, 0},
        {"scope_user_only", &ca, {u + "user-certs-only.crl"}, 0, 0},
        {"wrong_key", &ca, {u + "wrongkey.crl"}, 0, 0},
        {"wrong_key_akid", &ca, {u + "wrongkey-akid.crl"}, 0, 0},
        {"stale", &ca, {u + "stale.crl"}, 0, 0},
        {"early", &ca, {u + "early.crl"}, 0, 0},
        {"other_issuer", &ca, {u + "other.crl"}, 0, 0},
        {"unreachable", &ca, {"http://127.0.0.1:1/ca.crl"}, 0, 0},
        {"missing", &ca, {u + "missing.crl"}, 0, 0},
        {"garbage", &ca, {u + "ca.crl?garbage=1"}, 0, 0},
        {"pem", &ca, {u + "ca.crl.pem"}, 0, 0},
        {"b64", &ca, {u + "ca.crl.b64"}, 0, 0},
        {"b64_nolf", &ca, {u + "ca.crl.b64nolf"}, 0, 0},
        {"ldap", &ca, {ldap_url}, 0, 0},
        {"ldap_revoked", &ca, {ldap_url}, 0, 0},
        {"redirect", &ca, {u + "moved.crl?redirect=" + u + "ca.crl"}, 0, 0},
        {"redirect_ldap", &ca, {u + "moved.crl?redirect=" + ldap_url}, 0, 0},
        {"redirect_file", &ca, {u + "moved.crl?redirect=file://" + docs + "/ca.crl"}, 0, 0},
        {"redirect_loop", &ca, {u + "loop.crl?loop=1"}, 0, 0},
        {"oversize",
         &ca,
         {u + "big.crl?stream=" + std::to_string(kMaxCrlAnswerBytes + 65536)},
         0,
         0},
        {"slow", &ca, {u + "ca.crl?delay=3"}, 0, 0},
        // Answers only well after the bound a download keeps when "common:timeout" is 0.
        {"silent",
         &ca,
         {u + "ca.crl?delay=" + std::to_string(kTransferFallbackTimeout + 15)},
         0,
         0},
        {"file_cdp", &ca, {"file://" + docs + "/ca.crl"}, 0, 0},
        {"forwarded", &ca, {"crl.vorn.test/ca.crl"}, 0, 0},
        {"no_cdp", &ca, {}, 0, 0},
        {"by_ca2", &ca2, {}, 0, 0},
        {"revoked_by_ca2", &ca2, {}, 0, 0},
        {"both", &ca, {u + "ca.crl", ldap_url}, 0, 0},
        {"timing_slow", &ca, {u + "c_slow.crl?delay=1.1"}, 0, 0},
        {"timing_fast", &ca, {u + "b_fast.crl"}, 0, 0},
        {"timing_fail", &ca, {u + "a_fail.crl"}, 0, 0},
        {"timing_all",
         &ca,
         {u + "c_slow.crl?delay=1.1", u + "a_fail.crl", u + "b_fast.crl", u + "d_never.crl"},
         0,
         0},
    };
    // Each subject is "Vorn <id>", so each certificate is distinct even when rows share a CRL.
    for (const Plan &p : plans) {
      certs[p.id] =
          pki->issue(*p.issuer, {std::string("Vorn ") + p.id, p.cdp, p.not_before, p.not_after});
    }
    const std::string d = docs + "/";
    // Makes a CRL signed by `by` and copies it into the document root under `name`, replacing an
    // older copy.
    auto crl = [&](const TestCa &by, CrlRequest request, const std::string &name) {
      fs::copy_file(pki->make_crl(by, request, name), d + name,
                    fs::copy_options::overwrite_existing);
    };
    // The same ca.crl revokes both revoked and ldap_revoked; it is also stored in slapd, which is
    // why LdapRevoked gives 0.
    crl(ca, {.revoked = {certs["revoked"].serial, certs["ldap_revoked"].serial}}, "ca.crl");
    // The base CRL's freshest-CRL extension points at delta.crl, which alone lists delta_revoked.
    crl(ca, {.freshest = {u + "delta.crl"}}, "with-delta.crl");
    crl(ca, {.revoked = {certs["delta_revoked"].serial}, .delta = true}, "delta.crl");
    crl(ca, {.freshest = {u + "bad-delta.crl"}}, "with-bad-delta.crl");
    // The delta is signed by the impostor and has no authority key identifier, which gives
    // DeltaSignedByWrongKey its -1.
    crl(impostor, {.delta = true, .authority_key_id = false}, "bad-delta.crl");
    // no-delta.crl is never written, so the delta named here cannot be downloaded.
    crl(ca, {.freshest = {u + "no-delta.crl"}}, "with-missing-delta.crl");
    // A delta CRL at a full CRL's distribution point lists only the latest changes.
    crl(ca, {.delta = true}, "delta-only.crl");
    // CRLs whose issuing distribution point limits what they cover.
    auto scoped = [&](const std::string &limit, const std::string &name) {
      // Each scoped CRL has a critical issuing distribution point that names its own URL, plus one
      // restriction line.
      crl(ca,
          {.extensions = {"issuingDistributionPoint = critical, @idp", "[idp]",
                          "fullname = URI:" + u + name, limit}},
          name);
    };
    scoped("onlyCA = TRUE", "ca-certs-only.crl");
    scoped("onlysomereasons = keyCompromise", "some-reasons.crl");
    scoped("onlyuser = TRUE", "user-certs-only.crl");
    // Both CRLs are signed by the impostor. The first has no authority key identifier (decision
    // 0); the second carries the impostor's (decision -1).
    crl(impostor, {.authority_key_id = false}, "wrongkey.crl");
    crl(impostor, {}, "wrongkey-akid.crl");
    // stale expired yesterday. early begins tomorrow and runs until a week after that.
    crl(ca, {.last_update = now - 10 * 86400, .next_update = now - 86400}, "stale.crl");
    crl(ca, {.last_update = now + 86400, .next_update = now + 8 * 86400}, "early.crl");
    crl(other, {}, "other.crl");
    crl(ca2, {.revoked = {certs["revoked_by_ca2"].serial}}, "ca2.crl");
    // Copies of ca.crl for the timing cases. a_fail.crl is never written, so a request for it
    // fails.
    for (const char *name : {"c_slow.crl", "b_fast.crl", "d_never.crl"})
      fs::copy_file(d + "ca.crl", d + name);
    // The same CRL as PEM, as bare Base64 and as bare Base64 without its last line feed.
    run_command("/usr/bin/openssl crl -inform DER -in '" + d + "ca.crl' -out '" + d + "ca.crl.pem'",
                pki->log());
    run_command("/usr/bin/openssl base64 -in '" + d + "ca.crl' -out '" + d + "ca.crl.b64'",
                pki->log());
    std::string b64 = read_file(d + "ca.crl.b64");
    // Drops the final line feed that openssl base64 writes.
    b64.pop_back();
    write_text(d + "ca.crl.b64nolf", b64);
    if (!ldap->put_crl("VornTestCA", d + "ca.crl")) failure = "cannot store the CRL in slapd";
    build_gost();
    // Only ca, ca2 and the three GOST CAs are trusted.
    ca_file = tmp.path() + "/cas.pem";
    write_text(ca_file, read_file(ca.cert) + read_file(ca2.cert) + read_file(g256.cert) +
                            read_file(g512.cert) + read_file(g2001.cert));
    // A later failure overwrites an earlier one, so only the last failing step is reported.
    if (!pki->ok()) failure = "openssl failed, see " + pki->log();
    for (const TestPki *p : {gost256.get(), gost512.get(), gost2001.get()})
      if (!p->ok()) failure = "certtool failed, see " + p->log();
  }

  // GOST CAs made by certtool, one PKI per key type: certificates "<prefix>_<case>" and their CRLs
  // "<prefix>*.crl" on the web server; the 512-bit CA's CRL also in slapd.
  void build_gost() {
    const std::string u = http->url("");
    const std::string keys = std::string(VORN_BINARY_DIR) + "/test-keys";
    // Each key type gets its own directory and TestPki, with its own log.
    auto pki_of = [&](KeyType type, const std::string &sub) {
      fs::create_directories(tmp.path() + "/" + sub);
      return std::make_unique<TestPki>(tmp.path() + "/" + sub, type, keys);
    };
    gost256 = pki_of(KeyType::kGost2012_256, "gost256");
    gost512 = pki_of(KeyType::kGost2012_512, "gost512");
    gost2001 = pki_of(KeyType::kGost2001, "gost2001");
    g256 = gost256->make_ca("g256", "Vorn GOST 2012-256 CA");
    g512 = gost512->make_ca("g512", "Vorn GOST 2012-512 CA");
    g2001 = gost2001->make_ca("g2001", "Vorn GOST 2001 CA");
    const std::string gost_ldap = ldap->url("VornGost512CA");
    const time_t now = std::time(nullptr);
    auto copy = [&](const std::string &from, const std::string &name) {
      fs::copy_file(from, docs + "/" + name, fs::copy_options::overwrite_existing);
    };
    // The 256-bit and 512-bit CAs get the same set of cases, with names prefixed "g256" or "g512".
    for (auto [p, ca, prefix] : {std::tuple{gost256.get(), &g256, std::string("g256")},
                                 std::tuple{gost512.get(), &g512, std::string("g512")}}) {
      auto issue = [&](const std::string &id, const std::string &cdp) {
        certs[prefix + "_" + id] = p->issue(*ca, {"Vorn " + prefix + " " + id, {cdp}});
      };
      issue("valid", u + prefix + ".crl");
      issue("revoked", u + prefix + ".crl");
      issue("wrong_key", u + prefix + "-wrongkey.crl");
      issue("wrong_key_akid", u + prefix + "-impostor.crl");
      issue("stale", u + prefix + "-stale.crl");
      issue("ldap", gost_ldap);
      issue("ldap_revoked", gost_ldap);
      // This CRL revokes both revoked and ldap_revoked; for g512 it is also stored in slapd.
      copy(p->make_crl(*ca,
                       {.revoked = {certs[prefix + "_revoked"].serial,
                                    certs[prefix + "_ldap_revoked"].serial}},
                       prefix + ".crl"),
           prefix + ".crl");
      // The CA's name and key identifier, another key's signature.
      const std::string other_key = p->make_key(prefix + "-impostor");
      // Keeps the CA's identity and certificate but signs with another key, so the signature does
      // not verify under the CA.
      copy(p->make_crl({ca->id, ca->name, other_key, ca->cert}, {}, prefix + "-wrongkey.crl"),
           prefix + "-wrongkey.crl");
      // A CA of the same name with a key of its own.
      const TestCa impostor_ca = p->make_ca(prefix + "-impostor", ca->name, other_key);
      copy(p->make_crl(impostor_ca, {}, prefix + "-impostor.crl"), prefix + "-impostor.crl");
      copy(p->make_crl(*ca, {.last_update = now - 10 * 86400, .next_update = now - 86400},
                       prefix + "-stale.crl"),
           prefix + "-stale.crl");
    }
    if (!ldap->put_crl("VornGost512CA", docs + "/g512.crl"))
      failure = "cannot store the GOST CRL in slapd";
    // GOST R 34.10-2001 CRLs are refused when issued after the cut-off at the start of 2020.
    certs["g2001_recent"] = gost2001->issue(g2001, {"Vorn g2001 recent", {u + "g2001.crl"}});
    certs["g2001_old"] = gost2001->issue(g2001, {"Vorn g2001 old", {u + "g2001-2019.crl"}});
    copy(gost2001->make_crl(g2001, {}, "g2001.crl"), "g2001.crl");
    copy(gost2001->make_crl(g2001, {.last_update = gost2001_cutoff() - 30 * 86400},
                            "g2001-2019.crl"),
         "g2001-2019.crl");
  }

  // 2020-01-01 00:00:00 local time.
  static time_t gost2001_cutoff() {
    // Zeroed fields give January (tm_mon 0), midnight. tm_isdst -1 lets mktime decide daylight
    // saving for the date.
    struct tm t = {};
    t.tm_year = 2020 - 1900;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }
};

// Stops the servers and removes the files after the last test.
class WorldEnvironment : public ::testing::Environment {
 public:
  // Copies the trace first, since deleting the world deletes its directory with it.
  void TearDown() override {
    // VORN_KEEP_TRACE=<path> keeps a copy of the trace file for reading.
    if (const char *keep = std::getenv("VORN_KEEP_TRACE"); keep && World::instance())
      write_text(keep, read_file(World::instance()->trace));
    delete World::instance();
    World::instance() = nullptr;
  }
};
// Registered during static initialisation, so gtest runs TearDown after the last test. gtest owns
// the environment object.
const ::testing::Environment *const kWorldEnvironment =
    ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

class Revocation : public ::testing::Test {
 protected:
  // Every fixture test stops here if building the world failed.
  void SetUp() override {
    World &w = World::get();
    ASSERT_TRUE(w.failure.empty()) << w.failure;
    // One strdup copy lives for the whole process. CA_FILE is pointed back at it each time,
    // because some tests point it elsewhere.
    static char *ca_file = nullptr;
    if (ca_file == nullptr) ca_file = strdup(w.ca_file.c_str());
    CA_FILE = ca_file;
    timeout = 5;
    // Clears forwarding rules, which ForwardingAddsTheSecondUrl points at its own stack array.
    cdp_rules = nullptr;
    cdp_rules_count = 0;
  }
  World &world() { return World::get(); }
  // at() throws for an unknown id instead of creating an empty entry.
  X509Ptr cert(const std::string &id) { return load_cert(world().certs.at(id).pem); }
  std::string trace() { return read_file(world().trace); }
};

// chain and crl switch the chain check and the CRL check. expected is 1 for accepted, 0 for
// refused, and -1 when no decision could be made. timeout_seconds is written to the global before
// the row runs.
struct Case {
  const char *name;
  const char *cert;
  const char *protocols;
  int chain, crl;
  int expected;
  int timeout_seconds = 5;
};

// PeriodValid gives 1 with both checks off, so the validity dates are judged on their own.
// CrlSignedByWrongKey gives 0 while CrlKeyIdOfAnotherKey gives -1: a CRL whose key identifier
// names no trusted CA decides nothing. SlowerThanTimeout uses a 1-second time-out against a
// 3-second delay.
const Case kCases[] = {
    // Validity period only.
    {"PeriodValid", "valid", "http", 0, 0, 1},
    {"PeriodExpired", "expired", "http", 0, 0, 0},
    {"PeriodNotYetValid", "future", "http", 0, 0, 0},
    // A CRL check alone still honours the validity period.
    {"CrlOnlyExpired", "expired", "http", 0, 1, 0},
    {"CrlOnlyNotYetValid", "future", "http", 0, 1, 0},
    {"CrlOnlyValid", "valid", "http", 0, 1, 1},
    // Chain and CRL.
    {"Valid", "valid", "http", 1, 1, 1},
    {"Expired", "expired", "http", 1, 1, 0},
    {"NotYetValid", "future", "http", 1, 1, 0},
    {"Revoked", "revoked", "http", 1, 1, 0},
    {"DeltaNotRevoked", "delta_ok", "http", 1, 1, 1},
    {"RevokedInDelta", "delta_revoked", "http", 1, 1, 0},
    {"DeltaSignedByWrongKey", "delta_bad", "http", 1, 1, -1},
    {"DeltaUnreachable", "delta_missing", "http", 1, 1, -1},
    {"DeltaCrlServedAsTheFullCrl", "delta_as_base", "http", 1, 1, -1},
    // A CRL limited to CA certificates or to some reasons says nothing final about the rest.
    {"CrlOfCaCertificatesOnly", "scope_ca_only", "http", 1, 1, -1},
    {"CrlOfSomeReasonsOnly", "scope_some_reasons", "http", 1, 1, -1},
    {"CrlOfUserCertificatesOnly", "scope_user_only", "http", 1, 1, 1},
    {"CrlSignedByWrongKey", "wrong_key", "http", 1, 1, 0},
    {"CrlKeyIdOfAnotherKey", "wrong_key_akid", "http", 1, 1, -1},
    {"CrlOutOfDate", "stale", "http", 1, 1, 0},
    {"CrlNotYetValid", "early", "http", 1, 1, 0},
    {"CrlOfAnotherIssuer", "other_issuer", "http", 1, 1, -1},
    {"Unreachable", "unreachable", "http", 1, 1, -1},
    {"NotFound", "missing", "http", 1, 1, -1},
    {"Garbage", "garbage", "http", 1, 1, -1},
    {"PemFileRefused", "pem", "http", 1, 1, -1},
    {"Base64", "b64", "http", 1, 1, 1},
    {"Base64WithoutLastLineFeed", "b64_nolf", "http", 1, 1, 1},
    {"Ldap", "ldap", "ldap", 1, 1, 1},
    {"LdapRevoked", "ldap_revoked", "ldap", 1, 1, 0},
    {"LdapSchemeNotListed", "ldap", "http", 1, 1, -1},
    {"Redirect", "redirect", "http", 1, 1, 1},
    {"RedirectToLdap", "redirect_ldap", "http ldap", 1, 1, 1},
    {"RedirectToUnlistedLdap", "redirect_ldap", "http", 1, 1, -1},
    {"RedirectToFileRefused", "redirect_file", "http file", 1, 1, -1},
    {"RedirectLoop", "redirect_loop", "http", 1, 1, -1},
    {"AnswerOverSizeCap", "oversize", "http", 1, 1, -1},
    {"SlowerThanTimeout", "slow", "http", 1, 1, -1, 1},
    {"FileUrl", "file_cdp", "file", 1, 1, 1},
    {"FileUrlNotListed", "file_cdp", "http ldap", 1, 1, -1},
    {"NoDistributionPoint", "no_cdp", "http", 1, 1, -1},
    {"IssuersDistributionPoint", "by_ca2", "http", 1, 1, 1},
    {"RevokedAtIssuersDistributionPoint", "revoked_by_ca2", "http", 1, 1, 0},
    {"SchemelessPointWithoutRule", "forwarded", "http", 1, 1, -1},
    // GOST R 34.10-2012 CAs, 256- and 512-bit keys.
    {"Gost256Valid", "g256_valid", "http", 1, 1, 1},
    {"Gost256Revoked", "g256_revoked", "http", 1, 1, 0},
    {"Gost256CrlSignedByWrongKey", "g256_wrong_key", "http", 1, 1, 0},
    {"Gost256CrlKeyIdOfAnotherKey", "g256_wrong_key_akid", "http", 1, 1, -1},
    {"Gost256CrlOutOfDate", "g256_stale", "http", 1, 1, 0},
    {"Gost512Valid", "g512_valid", "http", 1, 1, 1},
    {"Gost512Revoked", "g512_revoked", "http", 1, 1, 0},
    {"Gost512CrlSignedByWrongKey", "g512_wrong_key", "http", 1, 1, 0},
    {"Gost512CrlKeyIdOfAnotherKey", "g512_wrong_key_akid", "http", 1, 1, -1},
    {"Gost512CrlOutOfDate", "g512_stale", "http", 1, 1, 0},
    {"Gost512Ldap", "g512_ldap", "ldap", 1, 1, 1},
    {"Gost512LdapRevoked", "g512_ldap_revoked", "ldap", 1, 1, 0},
    // GOST R 34.10-2001: certificates still verify, CRLs issued after the cut-off do not.
    {"Gost2001CrlBeforeCutOff", "g2001_old", "http", 1, 1, 1},
    {"Gost2001CrlAfterCutOff", "g2001_recent", "http", 1, 1, -1},
};

// Each row: a certificate, the protocols, the checks asked, and the decision.
TEST_F(Revocation, DecisionTable) {
  // Distribution point timings persist across rows and tests, so later rows run with what earlier
  // ones measured.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    timeout = c.timeout_seconds;
    X509Ptr x = cert(c.cert);
    ASSERT_TRUE(x);
    ListPtr list = protocols(c.protocols);
    EXPECT_EQ(verify_certificate(x.get(), c.crl, c.chain, list.get(), nullptr), c.expected);
    // A non-zero error means a code path left OpenSSL errors behind; the queue is cleared so the
    // next row starts empty.
    EXPECT_EQ(ERR_peek_error(), 0u) << "a decision leaves nothing on the error queue";
    ERR_clear_error();
  }
}

// "common:timeout" of 0 (or any value that reads as 0) still bounds a download: a distribution
// point that does not answer fails the check after the fallback bound.
TEST_F(Revocation, ZeroTimeoutStillBoundsASilentServer) {
  // The silent point delays by the fallback plus 15 seconds. Finishing between fallback-1 and
  // fallback+5 seconds shows the fallback bound ended the download, not the server.
  timeout = 0;
  X509Ptr x = cert("silent");
  ASSERT_TRUE(x);
  ListPtr list = protocols("http");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(verify_certificate(x.get(), 1, 1, list.get(), nullptr), -1);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(kTransferFallbackTimeout + 5));
  EXPECT_GE(took, std::chrono::seconds(kTransferFallbackTimeout - 1));
  EXPECT_NE(trace().find("InstallCRLFromServer() : timeout 0 is not positive, bounding the "
                         "download to " +
                         std::to_string(kTransferFallbackTimeout) + " sec"),
            std::string::npos);
  ERR_clear_error();
}

TEST_F(Revocation, RequestsCarryTheUserAgent) {
  X509Ptr x = cert("valid");
  ListPtr list = protocols("http");
  ASSERT_EQ(verify_certificate(x.get(), 1, 1, list.get(), nullptr), 1);
  auto requests = world().http->requests();
  ASSERT_FALSE(requests.empty());
  // Requests are logged as method, path and User-Agent; ca.crl is the only point of the valid
  // certificate.
  EXPECT_EQ(requests.back(), "GET /ca.crl libcurl-agent/1.0");
}

TEST_F(Revocation, IsCertificateValidUsesTheConfiguredProtocols) {
  X509Ptr x = cert("ldap");
  ListPtr list = protocols("ldap");
  // IsCertificateValid reads the global proto_list instead of taking a list. It is saved here and
  // restored at the end.
  list_t *saved = proto_list;
  proto_list = list.get();
  STACK_OF(X509) *chain = nullptr;
  EXPECT_EQ(IsCertificateValid(x.get(), 1, 1, &chain), 1);
  ASSERT_NE(chain, nullptr);
  // Two entries: the certificate and ca, its issuer.
  EXPECT_EQ(sk_X509_num(chain), 2);
  sk_X509_pop_free(chain, X509_free);
  proto_list = nullptr;
  EXPECT_EQ(IsCertificateValid(x.get(), 1, 1, nullptr), -1) << "no protocol list, no download";
  proto_list = saved;
}

TEST_F(Revocation, DecisionOverASuppliedStore) {
  // The store holds only ca, so by_ca2 fails the chain check with 0 even though ca2 is in ca_file.
  StorePtr store(X509_STORE_new());
  X509Ptr ca = load_cert(world().ca.cert);
  X509_STORE_add_cert(store.get(), ca.get());
  ListPtr list = protocols("http");
  struct Row {
    const char *cert;
    int crl, chain, expected;
  };
  // A revoked certificate passes when the CRL check is off, and an expired one fails even with the
  // chain check off.
  for (const Row &r : {Row{"valid", 1, 1, 1}, Row{"revoked", 1, 1, 0}, Row{"revoked", 0, 1, 1},
                       Row{"expired", 1, 0, 0}, Row{"future", 0, 0, 0}, Row{"valid", 0, 0, 1},
                       Row{"by_ca2", 0, 1, 0}, Row{"unreachable", 1, 1, -1}}) {
    SCOPED_TRACE(std::string(r.cert) + " crl " + std::to_string(r.crl) + " chain " +
                 std::to_string(r.chain));
    X509Ptr x = cert(r.cert);
    EXPECT_EQ(verify_certificate_store(store.get(), x.get(), r.crl, r.chain, list.get()),
              r.expected);
  }
  // A null store gives -1.
  EXPECT_EQ(verify_certificate_store(nullptr, cert("valid").get(), 0, 1, list.get()), -1);
  ERR_clear_error();
}

TEST_F(Revocation, ChainOutputAlsoOnFailure) {
  X509Ptr x = cert("expired");
  STACK_OF(X509) *chain = nullptr;
  // A failed decision still hands out the chain it built; the caller frees it.
  EXPECT_EQ(verify_certificate(x.get(), 0, 1, nullptr, &chain), 0);
  ASSERT_NE(chain, nullptr);
  sk_X509_pop_free(chain, X509_free);
}

TEST_F(Revocation, HandsOutTheCrlsUsed) {
  X509Ptr x = cert("delta_ok");
  ListPtr list = protocols("http");
  StorePtr store(X509_STORE_new());
  X509Ptr ca = load_cert(world().ca.cert);
  X509_STORE_add_cert(store.get(), ca.get());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), x.get(), nullptr), 1);
  X509_CRL *base = nullptr, *delta = nullptr;
  // Both CRLs used are handed to the caller, who then owns and frees them.
  ASSERT_EQ(check_for_revocation(x.get(), ctx.get(), list.get(), &base, &delta), 1);
  CrlPtr base_owner(base), delta_owner(delta);
  ASSERT_TRUE(base && delta);
  // The base carries the freshest-CRL extension and the delta carries the delta CRL indicator.
  EXPECT_NE(X509_CRL_get_ext_by_NID(base, NID_freshest_crl, -1), -1);
  EXPECT_NE(X509_CRL_get_ext_by_NID(delta, NID_delta_crl, -1), -1);

  X509Ptr r = cert("delta_revoked");
  StoreCtxPtr ctx2(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(ctx2.get(), store.get(), r.get(), nullptr), 1);
  // A revoked certificate: the verified CRLs that list it are handed out too, so that callers
  // tell revoked from unknown.
  base = delta = reinterpret_cast<X509_CRL *>(1);
  EXPECT_EQ(check_for_revocation(r.get(), ctx2.get(), list.get(), &base, &delta), 0);
  CrlPtr revoked_base(base), revoked_delta(delta);
  EXPECT_NE(base, nullptr);
  EXPECT_NE(delta, nullptr);

  // A CRL that cannot be trusted (no CA in the store) hands out nothing.
  StorePtr empty(X509_STORE_new());
  StoreCtxPtr ctx3(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(ctx3.get(), empty.get(), x.get(), nullptr), 1);
  // The non-null sentinels show that the outputs are written back as null on this path.
  base = delta = reinterpret_cast<X509_CRL *>(1);
  EXPECT_NE(check_for_revocation(x.get(), ctx3.get(), list.get(), &base, &delta), 1);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(delta, nullptr);
}

// Untried points sort by URL; measured points come first, fastest first; a point that fails goes
// back behind them; every check uses the times the earlier ones measured.
TEST_F(Revocation, TimingListOrdersCandidates) {
  ListPtr list = protocols("http");
  const std::string u = world().http->url("");
  auto check = [&](const char *id) {
    X509Ptr x = cert(id);
    return verify_certificate(x.get(), 1, 1, list.get(), nullptr);
  };
  // Each logged line is "GET <path> <agent>", so the path runs from offset 4 to the next blank.
  auto requested_since = [&](size_t from) {
    auto all = world().http->requests();
    std::vector<std::string> paths;
    for (size_t i = from; i < all.size(); ++i)
      paths.push_back(all[i].substr(4, all[i].find(' ', 4) - 4));
    return paths;
  };
  ASSERT_EQ(check("timing_slow"), 1);
  ASSERT_EQ(check("timing_fast"), 1);
  ASSERT_EQ(check("timing_fail"), -1);
  // The three single-point checks leave one entry per URL: c_slow measured over 1 second, b_fast
  // measured faster, a_fail marked -1.
  CDP_LIST_ENTRY *slow = CDP_LIST_get_entry((u + "c_slow.crl?delay=1.1").c_str());
  CDP_LIST_ENTRY *fast = CDP_LIST_get_entry((u + "b_fast.crl").c_str());
  CDP_LIST_ENTRY *failed = CDP_LIST_get_entry((u + "a_fail.crl").c_str());
  EXPECT_GE(slow->time, 1);
  EXPECT_GE(fast->time, 0);
  EXPECT_LE(fast->time, slow->time);
  EXPECT_EQ(failed->time, -1);

  size_t mark = world().http->requests().size();
  // timing_all lists four points, but only b_fast was fetched. The fastest measured point is tried
  // first, and the first CRL obtained ends the search.
  ASSERT_EQ(check("timing_all"), 1);
  EXPECT_EQ(requested_since(mark), std::vector<std::string>{"/b_fast.crl"});

  // The fastest point fails: the next one by time answers, and the failed one moves back.
  fs::rename(world().docs + "/b_fast.crl", world().docs + "/b_fast.crl.off");
  mark = world().http->requests().size();
  ASSERT_EQ(check("timing_all"), 1);
  EXPECT_EQ(requested_since(mark),
            (std::vector<std::string>{"/b_fast.crl", "/c_slow.crl?delay=1.1"}));
  fs::rename(world().docs + "/b_fast.crl.off", world().docs + "/b_fast.crl");
  EXPECT_EQ(fast->time, -1);

  CDP_LIST_ENTRY *never = CDP_LIST_get_entry((u + "d_never.crl").c_str());
  EXPECT_EQ(never->time, -1);
  list_t *candidates = list_create();
  // After sorting, slow is the only measured entry left, so it comes first. The -1 entries follow
  // in URL order: a_fail, b_fast, d_never.
  for (CDP_LIST_ENTRY *e : {never, fast, failed, slow}) list_push(candidates, list_node_create(e));
  CDP_LIST_sort(candidates);
  std::vector<CDP_LIST_ENTRY *> order;
  for (list_node *n = list_first_it(candidates); n; n = list_next_it(n))
    order.push_back(static_cast<CDP_LIST_ENTRY *>(list_get_element(n)));
  list_destroy(candidates, nullptr);
  EXPECT_EQ(order, (std::vector<CDP_LIST_ENTRY *>{slow, failed, fast, never}));
}

TEST(CdpOrder, FastestFirstFailedAndUntriedLastTiesByUrl) {
  // Each entry is built as {url, time}; the strings are only borrowed.
  CDP_LIST_ENTRY three{const_cast<char *>("http://z/three"), 3};
  CDP_LIST_ENTRY one{const_cast<char *>("http://y/one"), 1};
  CDP_LIST_ENTRY never{const_cast<char *>("http://a/never"), -1};
  CDP_LIST_ENTRY failed{const_cast<char *>("http://b/failed"), -1};
  CDP_LIST_ENTRY also_one{const_cast<char *>("http://x/one"), 1};
  list_t *list = list_create();
  for (CDP_LIST_ENTRY *e : {&never, &three, &failed, &one, &also_one})
    list_push(list, list_node_create(e));
  // Measured times ascend and ties go by URL (x/one before y/one). Every -1 entry comes after all
  // measured ones, in URL order (a/never before b/failed).
  CDP_LIST_sort(list);
  std::vector<CDP_LIST_ENTRY *> order;
  for (list_node *n = list_first_it(list); n; n = list_next_it(n))
    order.push_back(static_cast<CDP_LIST_ENTRY *>(list_get_element(n)));
  list_destroy(list, nullptr);
  EXPECT_EQ(order, (std::vector<CDP_LIST_ENTRY *>{&also_one, &one, &three, &never, &failed}));
  EXPECT_LT(CDP_LIST_ENTRY_cmp(&one, &three), 0);
  EXPECT_GT(CDP_LIST_ENTRY_cmp(&never, &three), 0);
  EXPECT_LT(CDP_LIST_ENTRY_cmp(&three, &never), 0);
}

TEST(CdpList, OneEntryPerUrlInFirstSeenOrder) {
  // An entry is created on first sight with time -1. Later lookups of the same bytes return the
  // same pointer.
  CDP_LIST_ENTRY *a = CDP_LIST_get_entry("http://list.test/a");
  CDP_LIST_ENTRY *b = CDP_LIST_get_entry("http://list.test/b");
  EXPECT_EQ(CDP_LIST_get_entry("http://list.test/a"), a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->time, -1);
  EXPECT_EQ(CDP_LIST_get_entry("http://list.test/A") == a, false) << "URLs compare byte for byte";
}

// The protocol order outranks the timings: LDAP first when listed first.
TEST_F(Revocation, ProtocolOrderBeforeTimes) {
  X509Ptr x = cert("both");
  ListPtr http_only = protocols("http");
  // The HTTP-only call measures the HTTP point first, so a time for it exists before the
  // LDAP-first call.
  ASSERT_EQ(verify_certificate(x.get(), 1, 1, http_only.get(), nullptr), 1);
  ASSERT_GE(CDP_LIST_get_entry(world().http->url("ca.crl").c_str())->time, 0);
  size_t mark = world().http->requests().size();
  ListPtr ldap_first = protocols("ldap http");
  ASSERT_EQ(verify_certificate(x.get(), 1, 1, ldap_first.get(), nullptr), 1);
  // With "ldap http", the LDAP point is tried first although only the HTTP point had a measured
  // time, and it answers.
  EXPECT_EQ(world().http->requests().size(), mark) << "the LDAP point answered first";
  EXPECT_GE(CDP_LIST_get_entry(world().ldap_url.c_str())->time, 0);
}

TEST_F(Revocation, ForwardingAddsTheSecondUrl) {
  X509Ptr x = cert("forwarded");
  ListPtr list = protocols("http");
  const std::string target = world().http->url("ca.crl");
  // The unrelated first rule makes the lookup search past a non-matching rule. A URL no rule names
  // comes back unchanged.
  cdp_rule rules[] = {
      {const_cast<char *>("crl.vorn.test/other.crl"), const_cast<char *>("x")},
      {const_cast<char *>("crl.vorn.test/ca.crl"), const_cast<char *>(target.c_str())}};
  // The rules live on this function's stack, so they are cleared at the end and again in SetUp.
  cdp_rules = rules;
  cdp_rules_count = 2;
  EXPECT_STREQ(getEffectiveCDPUrl("crl.vorn.test/ca.crl"), target.c_str());
  EXPECT_STREQ(getEffectiveCDPUrl("http://elsewhere/"), "http://elsewhere/");
  size_t mark = world().http->requests().size();
  EXPECT_EQ(verify_certificate(x.get(), 1, 1, list.get(), nullptr), 1);
  auto requests = world().http->requests();
  // Exactly one HTTP request, for the forwarded target; the schemeless original is never fetched
  // itself.
  ASSERT_EQ(requests.size(), mark + 1);
  EXPECT_EQ(requests.back(), "GET /ca.crl libcurl-agent/1.0");
  EXPECT_NE(trace().find("'crl.vorn.test/ca.crl' -> '" + target + "'"), std::string::npos);
  cdp_rules = nullptr;
  cdp_rules_count = 0;
}

TEST_F(Revocation, SuppliedCrls) {
  X509Ptr valid = cert("valid"), revoked = cert("revoked"), by_ca2 = cert("by_ca2");
  CrlPtr crl = load_crl(world().docs + "/ca.crl");
  CrlPtr stale = load_crl(world().docs + "/stale.crl");
  ASSERT_TRUE(crl && stale);
  StorePtr store(X509_STORE_new());
  X509Ptr ca = load_cert(world().ca.cert);
  X509_STORE_add_cert(store.get(), ca.get());
  // The stacks only borrow the CRLs. sk_X509_CRL_free releases the stack, while the CrlPtr owners
  // free the CRLs.
  STACK_OF(X509_CRL) *crls = sk_X509_CRL_new_null();
  sk_X509_CRL_push(crls, crl.get());
  // The last argument is the moment to judge at; the rows with 0 behave as the present, while +30
  // days and -1 day fall outside the CRL's dates.
  EXPECT_EQ(check_revoked_crl(valid.get(), crls, store.get(), 0), 1);
  EXPECT_EQ(check_revoked_crl(revoked.get(), crls, store.get(), 0), 0);
  EXPECT_EQ(check_revoked_crl(by_ca2.get(), crls, store.get(), 0), 0) << "no CRL of its issuer";
  EXPECT_EQ(check_revoked_crl(valid.get(), crls, store.get(), std::time(nullptr) + 30 * 86400), 0)
      << "past nextUpdate";
  EXPECT_EQ(check_revoked_crl(valid.get(), crls, store.get(), std::time(nullptr) - 86400), 0)
      << "before lastUpdate";
  sk_X509_CRL_push(crls, stale.get());
  EXPECT_EQ(check_revoked_crl(valid.get(), crls, store.get(), 0), 0) << "every CRL must be valid";
  EXPECT_EQ(check_revoked_crl(nullptr, crls, store.get(), 0), 0);
  EXPECT_EQ(check_revoked_crl(valid.get(), nullptr, store.get(), 0), 0);
  sk_X509_CRL_free(crls);
  // A delta CRL alone lacks everything revoked before its base: no decision from it.
  CrlPtr delta = load_crl(world().docs + "/delta-only.crl");
  ASSERT_TRUE(delta);
  STACK_OF(X509_CRL) *only_delta = sk_X509_CRL_new_null();
  sk_X509_CRL_push(only_delta, delta.get());
  // The delta alone gives 0. Once the base is added, valid passes and revoked still fails.
  EXPECT_EQ(check_revoked_crl(revoked.get(), only_delta, store.get(), 0), 0);
  sk_X509_CRL_push(only_delta, crl.get());
  EXPECT_EQ(check_revoked_crl(valid.get(), only_delta, store.get(), 0), 1);
  EXPECT_EQ(check_revoked_crl(revoked.get(), only_delta, store.get(), 0), 0);
  sk_X509_CRL_free(only_delta);
  // Nor does a CRL of CA certificates only, for an end-entity certificate.
  CrlPtr ca_only = load_crl(world().docs + "/ca-certs-only.crl");
  ASSERT_TRUE(ca_only);
  STACK_OF(X509_CRL) *scoped = sk_X509_CRL_new_null();
  sk_X509_CRL_push(scoped, ca_only.get());
  // Even the revoked certificate is not judged from a CRL limited to CA certificates; the answer
  // is 0.
  EXPECT_EQ(check_revoked_crl(revoked.get(), scoped, store.get(), 0), 0);
  sk_X509_CRL_free(scoped);
  ERR_clear_error();
}

// GOST CRLs handed in by the caller, each judged under its own CA.
TEST_F(Revocation, SuppliedGostCrls) {
  for (const char *prefix : {"g256", "g512"}) {
    SCOPED_TRACE(prefix);
    const std::string p = prefix;
    const TestCa &issuer = p == "g256" ? world().g256 : world().g512;
    X509Ptr ca = load_cert(issuer.cert);
    X509Ptr valid = cert(p + "_valid"), revoked = cert(p + "_revoked");
    CrlPtr crl = load_crl(world().docs + "/" + p + ".crl");
    CrlPtr forged = load_crl(world().docs + "/" + p + "-wrongkey.crl");
    ASSERT_TRUE(ca && valid && revoked && crl && forged);
    StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), ca.get());
    STACK_OF(X509_CRL) *crls = sk_X509_CRL_new_null();
    sk_X509_CRL_push(crls, crl.get());
    // The genuine CRL decides both ways. Adding the forged CRL turns valid into 0, because every
    // CRL in the stack must verify.
    EXPECT_EQ(check_revoked_crl(valid.get(), crls, store.get(), 0), 1);
    EXPECT_EQ(check_revoked_crl(revoked.get(), crls, store.get(), 0), 0);
    sk_X509_CRL_push(crls, forged.get());
    EXPECT_EQ(check_revoked_crl(valid.get(), crls, store.get(), 0), 0) << "a forged CRL";
    sk_X509_CRL_free(crls);
  }
  ERR_clear_error();
}

// A CRL signed with GOST R 34.10-2001 is trusted only when it was issued before 2020.
TEST_F(Revocation, Gost2001CrlCutOff) {
  X509Ptr ca = load_cert(world().g2001.cert);
  CrlPtr recent = load_crl(world().docs + "/g2001.crl");
  CrlPtr old = load_crl(world().docs + "/g2001-2019.crl");
  ASSERT_TRUE(ca && recent && old);
  const X509_ALGOR *alg = nullptr;
  X509_CRL_get0_signature(recent.get(), nullptr, &alg);
  const ASN1_OBJECT *object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, alg);
  char oid[64] = "";
  // Reads the CRL's signature algorithm as dotted OID text and compares it with the algorithm
  // certtool is expected to use.
  OBJ_obj2txt(oid, sizeof oid, object, 1);
  EXPECT_STREQ(oid, "1.2.643.2.2.3") << "certtool signs with GOST R 34.11-94";
  StorePtr store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), ca.get());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  // A context without a target certificate; verify_crl uses it only to find the CRL's issuer in
  // the store.
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr), 1);
  // Both CRLs carry a valid GOST R 34.10-2001 signature, and only the date relative to the cut-off
  // separates 1 from -1.
  EXPECT_EQ(verify_crl(old.get(), ctx.get(), 0), 1);
  EXPECT_EQ(verify_crl(recent.get(), ctx.get(), 0), -1);
  const std::string log = trace();
  EXPECT_NE(log.find("check_crl_gost2001() 1 : Gost R 34.10-2001 expired"), std::string::npos);
  EXPECT_NE(log.find("verify_crl() 9 : Gost R 34.10-2001 not allowed for CRLs"), std::string::npos);
  // An out-of-date list is refused for its dates first, whatever its key.
  EXPECT_EQ(verify_crl(recent.get(), ctx.get(), std::time(nullptr) + 30 * 86400), 0);
  ERR_clear_error();
}

// The 2012-256 CA's CRL re-signed with a 512-bit key (certtool refuses to make one): the signature
// algorithm does not fit the CA's key, so no signature check is possible and nothing is decided.
TEST_F(Revocation, GostCrlSignedWithAnotherKeyType) {
  X509Ptr ca = load_cert(world().g256.cert);
  CrlPtr crl = load_crl(world().docs + "/g256.crl");
  BIO *bio = BIO_new_file(world().g512.key.c_str(), "r");
  EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  ASSERT_TRUE(ca && crl && key) << "the engine reads certtool's 512-bit key";
  const EVP_MD *md = EVP_get_digestbyname("md_gost12_512");
  ASSERT_NE(md, nullptr);
  // Re-signing overwrites the signature and algorithm of the g256 CRL in memory; the file is not
  // changed.
  ASSERT_GT(X509_CRL_sign(crl.get(), key, md), 0);
  EVP_PKEY_free(key);
  StorePtr store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), ca.get());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr), 1);
  // The algorithm does not fit the CA's 256-bit key, so X509_CRL_verify fails and verify_crl gives
  // -1.
  EXPECT_EQ(verify_crl(crl.get(), ctx.get(), 0), -1);
  EXPECT_NE(trace().find("verify_crl() 3 : X509_CRL_verify() failed"), std::string::npos);
  ERR_clear_error();
}

TEST_F(Revocation, CrlIssuerInTheStore) {
  StorePtr store(X509_STORE_new());
  X509Ptr impostor = load_cert(world().impostor.cert);
  X509Ptr ca = load_cert(world().ca.cert);
  X509Ptr ca2 = load_cert(world().ca2.cert);
  // The impostor has the same name but another key; the CRL's key identifier picks the right CA.
  X509_STORE_add_cert(store.get(), impostor.get());
  X509_STORE_add_cert(store.get(), ca2.get());
  X509_STORE_add_cert(store.get(), ca.get());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr), 1);
  CrlPtr crl = load_crl(world().docs + "/ca.crl");
  X509_OBJECT *obj = X509_OBJECT_new();
  ASSERT_EQ(X509_STORE_get_ca_cert_for_crl(ctx.get(), crl.get(), obj), 1);
  EXPECT_EQ(X509_cmp(X509_OBJECT_get0_X509(obj), ca.get()), 0);
  X509_OBJECT_free(obj);
  EXPECT_EQ(verify_crl(crl.get(), ctx.get(), 0), 1);

  CrlPtr other = load_crl(world().docs + "/other.crl");
  obj = X509_OBJECT_new();
  // other.crl's issuer is not in the store, so lookup and verification both give -1.
  EXPECT_EQ(X509_STORE_get_ca_cert_for_crl(ctx.get(), other.get(), obj), -1);
  X509_OBJECT_free(obj);
  EXPECT_EQ(verify_crl(other.get(), ctx.get(), 0), -1);
  ERR_clear_error();
}

// A CRL that says nothing about when the next one comes is not relied on.
TEST_F(Revocation, CrlWithoutNextUpdate) {
  X509Ptr ca = load_cert(world().ca.cert);
  BIO *bio = BIO_new_file(world().ca.key.c_str(), "r");
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  StorePtr store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), ca.get());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr), 1);
  auto make = [&](bool with_next) {
    CrlPtr crl(X509_CRL_new());
    // Version value 1 makes a v2 CRL; the version field is zero-based.
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.get()));
    ASN1_TIME *last = ASN1_TIME_set(nullptr, std::time(nullptr) - 3600);
    ASN1_TIME *next = ASN1_TIME_set(nullptr, std::time(nullptr) + 3600);
    X509_CRL_set1_lastUpdate(crl.get(), last);
    if (with_next) X509_CRL_set1_nextUpdate(crl.get(), next);
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    X509_CRL_sign(crl.get(), key, EVP_sha256());
    return crl;
  };
  EXPECT_EQ(verify_crl(make(true).get(), ctx.get(), 0), 1);
  // The same CRL without nextUpdate verifies its signature but gives 0.
  EXPECT_EQ(verify_crl(make(false).get(), ctx.get(), 0), 0);
  EVP_PKEY_free(key);
}

TEST_F(Revocation, CaFileUrlKeepsItsAbsolutePath) {
  // A decoy below the working directory at the path with its leading slash removed holds the
  // impostor CA; the configured file holds the real one.
  TempDir cwd("vorn-cwd-");
  // world().ca_file is absolute; dropping its first character gives the same path read relative to
  // the working directory.
  const std::string relative = world().ca_file.substr(1);
  fs::create_directories(fs::path(cwd.path()) / fs::path(relative).parent_path());
  write_text(cwd.path() + "/" + relative, read_file(world().impostor.cert));
  const fs::path saved = fs::current_path();
  fs::current_path(cwd.path());
  std::string url = "file://" + world().ca_file;
  // CA_FILE points into url, which lives to the end of the test; the next SetUp points it back.
  CA_FILE = url.data();
  X509Ptr valid = cert("valid");
  // Result 1 shows the configured file was read: the decoy holds only the impostor CA, whose key
  // did not sign valid.
  EXPECT_EQ(verify_certificate(valid.get(), 0, 1, nullptr, nullptr), 1);
  fs::current_path(saved);
}

TEST_F(Revocation, CaFileMissingOrUnreadable) {
  X509Ptr valid = cert("valid");
  std::string missing = world().tmp.path() + "/no-such-file.pem";
  CA_FILE = missing.data();
  // A named file that is missing gives -1, while no CA file at all gives an empty store and a
  // plain 0.
  EXPECT_EQ(verify_certificate(valid.get(), 0, 1, nullptr, nullptr), -1);
  CA_FILE = nullptr;
  EXPECT_EQ(verify_certificate(valid.get(), 0, 1, nullptr, nullptr), 0) << "empty store";
  ERR_clear_error();
}

TEST_F(Revocation, UnparsableConfigurationRefusesCertificates) {
  // Start-up found the file but could not parse it (the decision itself is made and tested in
  // start-up): every certificate decision refuses, with or without a store of the caller's.
  X509Ptr valid = cert("valid");
  // Every global changed here is restored before the end, so later tests see readable settings.
  const char *saved_path = configuration_path;
  const std::string path = world().tmp.path() + "/vorn-ssf-server.cfg";
  configuration_path = path.c_str();
  configuration_error_line = 4;
  configuration_unparsable = true;
  EXPECT_EQ(IsCertificateValid(valid.get(), 0, 0, nullptr), -1);
  EXPECT_EQ(IsCertificateValid(valid.get(), 1, 1, nullptr), -1);
  StorePtr store(X509_STORE_new());
  ListPtr list = protocols("http");
  EXPECT_EQ(verify_certificate_store(store.get(), valid.get(), 0, 0, list.get()), -1);
  EXPECT_NE(trace().find("verify_certificate() 0 : configuration file '" + path +
                         "' cannot be parsed (line 4): certificate refused"),
            std::string::npos);
  EXPECT_NE(trace().find("verify_certificate_store() 0 : configuration file"), std::string::npos);
  std::string reported;
  long line = 0;
  // Reports the path and line that start-up stored.
  EXPECT_TRUE(configuration_unreadable(&reported, &line));
  EXPECT_EQ(reported, path);
  EXPECT_EQ(line, 4);
  // Readable settings let the checks run as configured.
  configuration_unparsable = false;
  configuration_error_line = 0;
  configuration_path = saved_path;
  EXPECT_FALSE(configuration_unreadable(&reported, &line));
  EXPECT_EQ(IsCertificateValid(valid.get(), 0, 0, nullptr), 1);
}

TEST_F(Revocation, DownloadCrlOfOneUrl) {
  // HTTP and LDAP serve the same ca.crl, so the two downloads compare equal.
  CrlPtr crl(download_crl(world().http->url("ca.crl").c_str()));
  EXPECT_TRUE(crl);
  CrlPtr ldap(download_crl(world().ldap_url.c_str()));
  EXPECT_TRUE(ldap);
  EXPECT_EQ(X509_CRL_cmp(crl.get(), ldap.get()), 0);
  EXPECT_FALSE(CrlPtr(download_crl(world().http->url("missing.crl").c_str())));
  unsigned char *answer = nullptr;
  int length = 0;
  // A 404 is an answer (empty here); it just holds no CRL.
  EXPECT_EQ(InstallCRLFromServer(world().http->url("missing.crl").c_str(), &answer, &length), 0);
  EXPECT_EQ(length, 0);
  std::free(answer);
  answer = nullptr;
  // The LDAP answer is returned as raw DER: it starts with the SEQUENCE tag and has exactly the
  // file's size.
  EXPECT_EQ(InstallCRLFromServer(world().ldap_url.c_str(), &answer, &length), 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer[0], 0x30);
  EXPECT_EQ(static_cast<size_t>(length), fs::file_size(world().docs + "/ca.crl"));
  std::free(answer);
}

TEST(LdapAnswer, RawAndBase64Values) {
  const std::string der = std::string("\x30\x03\x02\x01\x05", 5);
  // A plain attribute value is taken raw up to the line end, here five DER bytes.
  const std::string raw = "DN: cn=x\n\tcertificateRevocationList: " + der + "\n\n";
  unsigned char *out = nullptr;
  size_t n = 0;
  ASSERT_TRUE(crl_from_ldap_answer(reinterpret_cast<const unsigned char *>(raw.data()), raw.size(),
                                   &out, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), der);
  std::free(out);
  // An LDIF ";binary::" value is Base64 and must decode to the same five bytes.
  const std::string ldif =
      "DN: cn=CRLList,dc=x\n\tcertificateRevocationList;binary:: MAMCAQU=\n\n\n";
  ASSERT_TRUE(crl_from_ldap_answer(reinterpret_cast<const unsigned char *>(ldif.data()),
                                   ldif.size(), &out, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), der);
  std::free(out);
  // A continuation line starting with one blank is joined to the value before decoding, and the
  // next attribute ends it.
  const std::string folded =
      "DN: cn=x\n\tcertificateRevocationList;binary:: MAM\n CAQU=\n\tother: x\n\n";
  ASSERT_TRUE(crl_from_ldap_answer(reinterpret_cast<const unsigned char *>(folded.data()),
                                   folded.size(), &out, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), der);
  std::free(out);
  // Refused: an entry without the attribute, a value that is not Base64, and an empty value.
  for (const char *bad : {"DN: cn=x\n\n", "DN: x\n\tcertificateRevocationList:: M@@=\n",
                          "DN: x\n\tcertificateRevocationList:: \n"}) {
    EXPECT_FALSE(crl_from_ldap_answer(reinterpret_cast<const unsigned char *>(bad),
                                      std::strlen(bad), &out, &n))
        << bad;
  }
}

TEST(Base64, SkipsWhiteSpaceAndRefusesOtherText) {
  unsigned char *out = nullptr;
  size_t n = 0;
  // Line feeds and CR LF between quanta are skipped: "TWFu" and "TWE=" give "ManMa".
  const char text[] = "TWFu\nTWE=\r\n";
  ASSERT_TRUE(
      crl_base64_decode(reinterpret_cast<const unsigned char *>(text), sizeof text - 1, &out, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "ManMa");
  std::free(out);
  // Refused: an incomplete quantum, padding before data, PEM armour, and empty input.
  for (const char *bad : {"TWF", "TW=u", "-----BEGIN", ""}) {
    EXPECT_FALSE(
        crl_base64_decode(reinterpret_cast<const unsigned char *>(bad), std::strlen(bad), &out, &n))
        << bad;
  }
}

TEST(WriteMemory, AppendsAndStopsAtTheCap) {
  crl_download_buffer buffer{nullptr, 0, false};
  char bytes[] = "abc";
  // The byte count is size times nmemb, so 1×3 and 3×1 both append three bytes; the buffer is kept
  // NUL-terminated.
  EXPECT_EQ(WriteMemoryCallback(bytes, 1, 3, &buffer), 3u);
  EXPECT_EQ(WriteMemoryCallback(bytes, 3, 1, &buffer), 3u);
  ASSERT_EQ(buffer.length, 6u);
  EXPECT_STREQ(reinterpret_cast<char *>(buffer.data), "abcabc");
  // A chunk that would pass kMaxCrlAnswerBytes returns 0, which tells the transfer to stop, and
  // sets overflow.
  EXPECT_EQ(WriteMemoryCallback(bytes, 1, kMaxCrlAnswerBytes, &buffer), 0u);
  EXPECT_TRUE(buffer.overflow);
  // SIZE_MAX × 2 overflows the product, and that chunk is also refused with 0.
  EXPECT_EQ(WriteMemoryCallback(bytes, SIZE_MAX, 2, &buffer), 0u);
  std::free(buffer.data);
}

TEST_F(Revocation, PrintName) {
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Vorn, \xd0\x91"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Test"), -1, -1, 0);
  char buffer[1024];
  // The fields come out in reverse order, CN first, and the comma and UTF-8 bytes inside the value
  // are kept unescaped.
  int n = print_X509_NAME(buffer, name);
  EXPECT_STREQ(buffer, "CN=Test, O=Vorn, \xd0\x91");
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
  const std::string unit(60, 'x');
  // 30 units of 60 characters exceed the 1024-byte buffer, so the output is cut at 1023 characters
  // plus NUL, and that count is returned.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char *>(unit.c_str()), -1,
                                         -1, 0),
              1);
  }
  EXPECT_EQ(print_X509_NAME(buffer, name), 1023);
  EXPECT_EQ(std::strlen(buffer), 1023u);
  X509_NAME_free(name);
}

TEST_F(Revocation, VerifySignature) {
  const std::string data_path = world().tmp.path() + "/data.txt";
  const std::string sig_path = world().tmp.path() + "/data.sig";
  write_text(data_path, "signed text");
  // Signs with the end-entity key behind valid, using SHA-1.
  ASSERT_EQ(run_command("/usr/bin/openssl dgst -sha1 -sign '" + world().pki->end_entity_key() +
                            "' -out '" + sig_path + "' '" + data_path + "'",
                        world().pki->log()),
            0);
  std::string sig = read_file(sig_path);
  std::string data = "signed text";
  X509Ptr x = cert("valid");
  auto u = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
  // 0 for a matching signature; changing one byte of data gives -1 and leaves no error on the
  // OpenSSL queue.
  EXPECT_EQ(verify_signature(x.get(), u(data), data.size(), u(sig), sig.size()), 0);
  data[0] = 'S';
  EXPECT_EQ(verify_signature(x.get(), u(data), data.size(), u(sig), sig.size()), -1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
