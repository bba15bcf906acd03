// Certificate decisions: validity period, chain against the configured CA file, and revocation
// through the CRLs of the certificate's distribution points (and their delta CRLs).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/owner.h"
#include "base/regular_file.h"
#include "ssf/config/config.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/revocation/revocation.h"

namespace {

// The toolkit's text for the most recent error of the thread's queue (left on the queue).
std::string toolkit_error_text() {
  // Peeking keeps the error on the queue, so later calls such as print_veyssl_errors still see it;
  // 0 means the queue is empty.
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "no error";
  char text[256];
  // ERR_error_string_n cuts the text to fit the 256-byte buffer and always ends it with a NUL.
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// The file name inside a "common:ca_file" value: a "file:///" URL gives its absolute path.
std::string ca_file_path(const char *value) {
  static const char kFileUrl[] = "file:///";
  if (std::strncmp(value, kFileUrl, sizeof kFileUrl - 1) == 0) return value + 7;
  return value;
}

// Loads the CA file into the lookup as PEM, else as DER. True on success.
bool add_file(X509_LOOKUP *lookup, const std::string &path) {
  // A positive result means the file was loaded; the function returns on the first format that
  // loads, so a DER file costs one failed PEM attempt and its logged error.
  if (vey_X509_LOOKUP_load_file(lookup, path.c_str(), X509_FILETYPE_PEM) > 0) return true;
  log_err("%s() 1 : X509_LOOKUP_load_file( '%s', PEM ) failed: %s", "add_file", path.c_str(),
          toolkit_error_text().c_str());
  // The PEM failure is cleared so that the error text logged after the DER attempt belongs to that
  // attempt only.
  ERR_clear_error();
  log_write("%s() : file format is not PEM: trying ASN1", "add_file");
  if (vey_X509_LOOKUP_load_file(lookup, path.c_str(), X509_FILETYPE_ASN1) > 0) return true;
  log_err("%s() 2 : X509_LOOKUP_load_file( '%s', ASN1 ) failed: %s", "add_file", path.c_str(),
          toolkit_error_text().c_str());
  return false;
}

// A store holding the certificates of the configured CA file (empty when none is configured).
X509_STORE *setup_store() {
  // The smart pointer frees the store on every early return; release() hands ownership to the
  // caller only on the two successful paths.
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store) {
    log_err("X509_STORE_new() failed: %s", toolkit_error_text().c_str());
    return nullptr;
  }
  dbg("Adding file lookup to x509_store");
  X509_LOOKUP *lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_file());
  if (lookup == nullptr) {
    log_err("X509_STORE_add_lookup(file) failed: %s", toolkit_error_text().c_str());
    return nullptr;
  }
  // With no CA file the store is returned without any certificate, so a later chain check over it
  // finds no trust anchor and fails.
  if (CA_FILE == nullptr) {
    log_write("%s() : 'ca_file' parameter not specified", "setup_store");
    return store.release();
  }
  const std::string path = ca_file_path(CA_FILE);
  dbg("Adding file '%s' to CACERT checks", path.c_str());
  // A CA file that loads in neither format makes the whole store unusable, so the caller gets null
  // rather than a store without it.
  if (!add_file(lookup, path)) {
    dbg("setup_store() error: '%s'", toolkit_error_text().c_str());
    return nullptr;
  }
  return store.release();
}

// Compares the validity period with the current time; `as_errors` writes the outcomes as error
// entries instead of trace lines.
int check_validity_period(X509 *cert, const char *function, bool as_errors) {
  // The same format strings serve both outputs; each takes the function name as its only argument.
  auto say = [&](const char *format) {
    if (as_errors)
      log_err(format, function);
    else
      log_write(format, function);
  };
  // X509_cmp_time against null compares with the current time: 0 means the field could not be
  // read, a positive value that notBefore lies in the future. The result is -1 for an unreadable
  // field, 0 outside the period and 1 inside it.
  int c = X509_cmp_time(X509_get0_notBefore(cert), nullptr);
  if (c == 0) {
    say("%s() 1 : there is error in 'notBefore' field");
    return -1;
  }
  if (c > 0) {
    say("%s() 2 : certificate is not valid yet");
    return 0;
  }
  // Here a negative value means notAfter has already passed: a certificate that ended yesterday
  // gives -1 and so the result 0.
  c = X509_cmp_time(X509_get0_notAfter(cert), nullptr);
  if (c == 0) {
    say("%s() 3 : there is error in 'notAfter' field");
    return -1;
  }
  if (c < 0) {
    say("%s() 4 : certificate expired");
    return 0;
  }
  return 1;
}

// Linear scan of the revoked entries comparing serial numbers; a CRL without entries gives a null
// stack, whose count is -1, so the answer is false.
bool serial_listed(X509_CRL *crl, const ASN1_INTEGER *serial) {
  STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl);
  for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
    if (ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i)),
                         serial) == 0)
      return true;
  }
  return false;
}

// A URI general name as text; empty for other names or names holding a NUL byte.
std::string uri_of(const GENERAL_NAME *name) {
  // Only URI names give text; directory or other general names give an empty string, which callers
  // skip.
  if (name == nullptr || name->type != GEN_URI) return {};
  const ASN1_IA5STRING *uri = name->d.uniformResourceIdentifier;
  std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri)),
                   static_cast<size_t>(ASN1_STRING_length(uri)));
  // A URI with an embedded NUL would be cut short when passed on as a C string, so it is dropped
  // rather than fetched under a shorter name.
  if (text.find('\0') != std::string::npos) return {};
  return text;
}

// Duplicates are found by pointer, so two URLs yielding the same entry are tried once; the result
// is true also for such a duplicate and false only when the entry is null or cannot be added.
bool push_entry(list_t *candidates, CDP_LIST_ENTRY *entry) {
  if (entry == nullptr) return false;
  for (list_node *n = list_first_it(candidates); n != nullptr; n = list_next_it(n)) {
    if (list_get_element(n) == entry) return true;  // tried once per check
  }
  list_node *node = list_node_create(entry);
  return node != nullptr && list_push(candidates, node) == 1;
}

// The candidate list of the distribution points: every URI of their full names, each followed by
// its forwarded URL when a rule changes it.
void add_candidates(list_t *candidates, STACK_OF(DIST_POINT) *points) {
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    DIST_POINT *point = sk_DIST_POINT_value(points, i);
    // Only distribution points given by full name (type 0) are used; points naming the CRL
    // relative to the issuer are skipped.
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    GENERAL_NAMES *names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      const std::string url = uri_of(sk_GENERAL_NAME_value(names, j));
      if (url.empty()) continue;
      log_write("%s() : found CDP '%s'", "check_for_revocation", url.c_str());
      // The entry for the URL as written is pushed first, so a forwarded URL follows its original
      // in the list before sorting.
      push_entry(candidates, CDP_LIST_get_entry(url.c_str()));
      const char *forwarded = getEffectiveCDPUrl(url.c_str());
      // Null means no rule applies; a rule that returns the same URL adds nothing.
      if (forwarded != nullptr && url != forwarded) {
        log_write("%s() : '%s' -> '%s'", "check_for_revocation", url.c_str(), forwarded);
        push_entry(candidates, CDP_LIST_get_entry(forwarded));
      }
    }
  }
}

// The delta CRL's candidates: the URIs of the freshest-CRL extension in order, unforwarded.
void add_delta_candidates(list_t *candidates, STACK_OF(DIST_POINT) *points) {
  // Unlike the base list, these candidates are neither forwarded nor sorted, so they are tried in
  // the order of the extension.
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    log_write("%s() : processing delta crl dist point #%d", "check_for_revocation", i);
    DIST_POINT *point = sk_DIST_POINT_value(points, i);
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    GENERAL_NAMES *names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      log_write("%s() : process delta crl dist points name #%d", "check_for_revocation", j);
      const std::string url = uri_of(sk_GENERAL_NAME_value(names, j));
      if (url.empty()) continue;
      log_write("%s() : Delta CRL DP '%s'", "check_for_revocation", url.c_str());
      push_entry(candidates, CDP_LIST_get_entry(url.c_str()));
    }
  }
}

std::string name_text(X509_NAME *name) {
  // print_X509_NAME writes at most 1023 characters and a NUL, so the 1024-byte buffer always holds
  // its output.
  char buffer[1024];
  print_X509_NAME(buffer, name);
  return buffer;
}

// Whether the CRL's issuing distribution point lets it speak for the certificate: a CRL of CA
// certificates only, of user or attribute certificates only, or of some revocation reasons only
// is silent about everything else, so its not listing a serial number proves nothing.
bool crl_covers(X509_CRL *crl, X509 *cert) {
  // The toolkit leaves critical at -1 only when the extension is absent; any other value with a
  // null result means it is present but could not be decoded, or occurs more than once.
  int critical = -1;
  vorn::UniquePtr<ISSUING_DIST_POINT> idp(static_cast<ISSUING_DIST_POINT *>(
      X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical, nullptr)));
  if (!idp) return critical == -1;  // absent: the full list; unreadable: not relied on
  // X509_check_ca is non-zero for any certificate that may act as a CA, so the onlyCA and onlyuser
  // limits are judged on that answer.
  const bool is_ca = X509_check_ca(cert) != 0;
  // A reason-limited or attribute-only CRL is refused for every certificate, since neither can
  // show that a certificate is not revoked.
  if (idp->onlysomereasons != nullptr || idp->onlyattr > 0) return false;
  if (idp->onlyCA > 0 && !is_ca) return false;
  if (idp->onlyuser > 0 && is_ca) return false;
  return true;
}

// Refuses GOST R 34.10-2001 CRLs issued after the cut-off. True when the CRL may be used.
bool check_crl_gost2001(X509_CRL *crl) {
  // Reads the OID of the CRL's signature algorithm; the flag 1 makes OBJ_obj2txt give dotted
  // digits, never a name.
  const X509_ALGOR *alg = nullptr;
  X509_CRL_get0_signature(crl, nullptr, &alg);
  const ASN1_OBJECT *oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  char text[80];
  // An algorithm that cannot be read is not taken for this one, so the CRL passes this test.
  if (oid == nullptr || OBJ_obj2txt(text, sizeof text, oid, 1) <= 0) return true;
  if (std::strcmp(text, "1.2.643.2.2.3") != 0) return true;
  time_t cutoff = get_gost2001_exp_time();
  // The CRL is refused when its lastUpdate is later than the cut-off time; one issued on or before
  // it stays usable.
  if (X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &cutoff) > 0) {
    log_err("%s() 1 : Gost R 34.10-2001 expired", "check_crl_gost2001");
    return false;
  }
  return true;
}

// The decision over a store: chain, then revocation. `chain` receives the built chain.
struct Messages {
  // Format strings for decide's outcomes; ctx_failed, invalid and revocation_failed take the
  // function name and an error text, the others the function name alone, except valid when printed
  // through dbg.
  const char *ctx_failed, *invalid, *valid, *revocation_failed, *revoked, *not_revoked;
};

// Returns -1 when the context cannot be set up or the revocation check fails, 0 for an invalid
// chain or a revoked or undecidable certificate, else 1.
int decide(X509_STORE *store, X509 *cert, int crl_check, int chain_check, list_t *protocols,
           STACK_OF(X509) **chain, const Messages &m, const char *function, bool debug_valid) {
  // The context refers to the caller's store and certificate and is freed on every return.
  vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1) {
    log_err(m.ctx_failed, function, toolkit_error_text().c_str());
    print_veyssl_errors();
    return -1;
  }
  if (chain_check) {
    int ok = X509_verify_cert(ctx.get());
    // The chain is fetched before the result is tested, so the caller receives whatever chain was
    // built even when verification fails; the caller owns the returned stack.
    if (chain != nullptr) *chain = X509_STORE_CTX_get1_chain(ctx.get());
    if (ok != 1) {
      log_err(m.invalid, function,
              X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
      return 0;
    }
    // With debug_valid set the valid message is printed as plain text through "%s", so it must
    // carry no format directive of its own, as in verify_certificate's table.
    if (debug_valid)
      dbg("%s", m.valid);
    else
      log_write(m.valid, function);
  }
  if (crl_check) {
    // The same context serves the revocation check, so verify_crl looks up the CRL issuer in the
    // same store that anchored the chain.
    int rc = check_for_revocation(cert, ctx.get(), protocols, nullptr, nullptr);
    if (rc < 0) {
      log_err(m.revocation_failed, function, toolkit_error_text().c_str());
      return -1;
    }
    // check_for_revocation answers 0 both when the certificate is listed and when the base CRL
    // fails verification, so both are reported as revoked here.
    if (rc == 0) {
      log_err(m.revoked, function);
      return 0;
    }
    log_write(m.not_revoked, function);
  }
  return 1;
}

// The CRL distribution points of the certificate, else those of its issuer in the context's
// store; null after a trace line when neither names any.
STACK_OF(DIST_POINT) *crl_distribution_points(X509 *cert, X509_STORE_CTX *ctx) {
  static const char fn[] = "check_for_revocation";
  log_write("%s() : extracting crl distribution points", fn);
  // The certificate's own distribution points come first; its issuer's are used only when the
  // certificate has none.
  auto *points = static_cast<STACK_OF(DIST_POINT) *>(
      X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
  if (points != nullptr) return points;
  // The issuer is looked up by subject name in the context's store; without a certificate of that
  // subject the search ends with an error.
  vorn::UniquePtr<X509_OBJECT> issuer(
      X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, X509_get_issuer_name(cert)));
  X509 *ca = issuer ? X509_OBJECT_get0_X509(issuer.get()) : nullptr;
  if (ca == nullptr) {
    log_err("%s() 1 : no dedicated ca certificate available", fn);
    return nullptr;
  }
  points = static_cast<STACK_OF(DIST_POINT) *>(
      X509_get_ext_d2i(ca, NID_crl_distribution_points, nullptr, nullptr));
  if (points == nullptr)
    log_err(
        "%s() 2 : neither the user nor the ca certificate does contain a crl distribution "
        "point",
        fn);
  // The caller owns the returned stack and frees it.
  return points;
}

// The CRL of the distribution points (and the URLs they are forwarded to), tried fastest first.
X509_CRL *download_base_crl(STACK_OF(DIST_POINT) *points, list_t *protocols) {
  static const char fn[] = "check_for_revocation";
  // The candidate list is freed when this returns; only the downloaded CRL is handed to the
  // caller.
  vorn::UniquePtr<list_t> candidates(list_create());
  if (!candidates) return nullptr;
  add_candidates(candidates.get(), points);
  CDP_LIST_print(candidates.get());
  log_write("%s() : Sorting...", fn);
  // Candidates are printed before and after sorting so the trace shows both orders.
  CDP_LIST_sort(candidates.get());
  CDP_LIST_print(candidates.get());
  X509_CRL *crl = download_crl_from_list(candidates.get(), protocols);
  if (crl == nullptr) {
    log_err("%s() 3 : downloading the crl failed for all CDPs", fn);
    return nullptr;
  }
  CDP_LIST_print(candidates.get());
  return crl;
}

// Whether the downloaded CRL may decide about the certificate: issued by its issuer, a full list
// (a delta CRL read as the full list would let every certificate revoked earlier pass), and
// covering this kind of certificate.
bool check_crl_issuer(X509_CRL *crl, X509 *cert) {
  static const char fn[] = "check_for_revocation";
  log_write("%s() : checking crl issuer name", fn);
  // Issuer names are compared before the delta and coverage tests, so a CRL of another CA is
  // refused first.
  if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0) {
    log_err("%s() : crl issuer and certificate issuer not match ('%s' and '%s')", fn,
            name_text(X509_CRL_get_issuer(crl)).c_str(),
            name_text(X509_get_issuer_name(cert)).c_str());
    return false;
  }
  // The mere presence of the delta-CRL indicator marks a delta; its base number is not read.
  if (X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0) {
    log_err("%s() : the crl at the distribution point is a delta crl, revocation status unknown",
            fn);
    return false;
  }
  if (!crl_covers(crl, cert)) {
    log_err("%s() : the crl does not cover this kind of certificate, revocation status unknown",
            fn);
    return false;
  }
  return true;
}

// The delta CRL named by the base CRL's freshest-CRL extension, when there is one: downloaded,
// issued by the certificate's issuer, covering it and verified; a listing there revokes too.
// False when the status cannot be established.
bool check_delta_crl(X509_CRL *crl, X509 *cert, X509_STORE_CTX *ctx, list_t *protocols,
                     vorn::UniquePtr<X509_CRL> *delta, bool *revoked) {
  static const char fn[] = "check_for_revocation";
  log_write("%s() : extracting Delta crl distribution points", fn);
  vorn::UniquePtr<STACK_OF(DIST_POINT)> delta_points(static_cast<STACK_OF(DIST_POINT) *>(
      X509_CRL_get_ext_d2i(crl, NID_freshest_crl, nullptr, nullptr)));
  // No freshest-CRL extension means there is no delta to consult, and the base CRL alone decides.
  if (!delta_points) {
    dbg("%s() : can't found delta crl distribution point", fn);
    return true;
  }
  vorn::UniquePtr<list_t> delta_candidates(list_create());
  if (!delta_candidates) return false;
  add_delta_candidates(delta_candidates.get(), delta_points.get());
  // The delta is stored through the caller's smart pointer, so it outlives this function and can
  // be duplicated for the caller afterwards.
  delta->reset(download_crl_from_list(delta_candidates.get(), protocols));
  if (!*delta) {
    log_err("%s() : downloading the delta crl failed for all distribution points", fn);
    return false;
  }
  if (X509_NAME_cmp(X509_CRL_get_issuer(delta->get()), X509_get_issuer_name(cert)) != 0) {
    log_err("%s() : delta crl issuer and certificate issuer not match ('%s' and '%s')", fn,
            name_text(X509_CRL_get_issuer(delta->get())).c_str(),
            name_text(X509_get_issuer_name(cert)).c_str());
    return false;
  }
  if (!crl_covers(delta->get(), cert)) {
    log_err("%s() : the delta crl does not cover this kind of certificate", fn);
    return false;
  }
  log_write("%s() : verifying delta crl", fn);
  // Passing 0 checks the delta's period against the current time. Once verified, a listing in the
  // delta revokes as well; the delta never clears a listing of the base CRL.
  int delta_verified = verify_crl(delta->get(), ctx, 0);
  if (delta_verified < 0) {
    log_err("%s() : verify_crl(delta_crl) failed: '%s'", fn, toolkit_error_text().c_str());
    return false;
  }
  if (delta_verified == 0) {
    // An untrusted delta CRL is not used, and without it the status is unknown.
    log_err("%s() : delta crl is not valid, revocation status unknown", fn);
    return false;
  }
  *revoked = *revoked || serial_listed(delta->get(), X509_get0_serialNumber(cert));
  return true;
}

// check_for_revocation over valid arguments.
int revocation_status(X509 *cert, X509_STORE_CTX *ctx, list_t *protocols, X509_CRL **base_crl,
                      X509_CRL **delta_crl) {
  static const char fn[] = "check_for_revocation";
  // Each step returns -1 on failure, so a missing distribution point, a failed download or a
  // refused CRL all leave the status unknown rather than valid.
  vorn::UniquePtr<STACK_OF(DIST_POINT)> points(crl_distribution_points(cert, ctx));
  if (!points) return -1;
  vorn::UniquePtr<X509_CRL> crl(download_base_crl(points.get(), protocols));
  if (!crl || !check_crl_issuer(crl.get(), cert)) return -1;
  log_write("%s() : verifying crl", fn);
  // The base CRL is verified against the current time before its entries are read; one that fails
  // verification gives 0 without any delta being fetched.
  int verified = verify_crl(crl.get(), ctx, 0);
  if (verified < 0) {
    log_err("%s() : verify_crl() failed", fn);
    return -1;
  }
  if (verified == 0) return 0;
  // A serial listed in the base CRL stays revoked whatever the delta holds, but a delta that
  // cannot be checked still turns the whole result into -1.
  bool revoked = serial_listed(crl.get(), X509_get0_serialNumber(cert));
  vorn::UniquePtr<X509_CRL> delta;
  if (!check_delta_crl(crl.get(), cert, ctx, protocols, &delta, &revoked)) return -1;
  // The CRLs that decided are handed out also when they list the certificate, so that callers
  // can tell a revoked certificate from one whose status could not be established.
  if (base_crl != nullptr) *base_crl = X509_CRL_dup(crl.get());
  // Copies are handed out, so the caller frees them with X509_CRL_free while the originals are
  // freed here.
  if (delta_crl != nullptr && delta) *delta_crl = X509_CRL_dup(delta.get());
  return revoked ? 0 : 1;
}

}  // namespace

// Both outputs are filled on every call, even when the configuration was read and parsed.
bool configuration_unreadable(std::string *path_out, long *line_out) {
  *path_out = configuration_path != nullptr ? configuration_path : "";
  *line_out = configuration_error_line;
  return configuration_unparsable || configuration_not_read;
}

bool refused_by_configuration(const char *function) {
  std::string config;
  long line = 0;
  // A configuration that could not be read or parsed refuses every certificate, so no check runs
  // on unknown settings.
  if (!configuration_unreadable(&config, &line)) return false;
  // A file that could not be read has no meaningful line, so the line number is reported only for
  // a parse failure.
  if (configuration_not_read)
    log_err("%s() 0 : configuration file '%s' cannot be read: certificate refused", function,
            config.c_str());
  else
    log_err("%s() 0 : configuration file '%s' cannot be parsed (line %ld): certificate refused",
            function, config.c_str(), line);
  return true;
}

extern "C" {

VORN_EXPORT int IsCertificateValid(X509 *cert, int chain_check, int crl_check,
                                   STACK_OF(X509) **chain) {
  // The flags are passed in the other order, since verify_certificate takes crl_check before
  // chain_check; the protocol list is the global proto_list.
  return verify_certificate(cert, crl_check, chain_check, proto_list, chain);
}

VORN_EXPORT int verify_certificate(X509 *cert, int crl_check, int chain_check, list_t *protocols,
                                   STACK_OF(X509) **chain) {
  if (cert == nullptr) return -1;
  if (refused_by_configuration(__func__)) return -1;
  // With neither check requested only the validity period decides: 1 inside it, 0 outside, -1 for
  // an unreadable field.
  if (!chain_check && !crl_check) {
    dbg("Neither CA nor CRL check requested. Certificate time-validity will be only checked");
    return check_validity_period(cert, __func__, false);
  }
  // The chain check covers the validity period; a CRL check alone must not skip it.
  if (!chain_check) {
    // Example: chain_check 0, crl_check 1 and an expired certificate return 0 here, before any
    // store is built or CRL downloaded.
    int rc = check_validity_period(cert, __func__, false);
    if (rc != 1) return rc;
  }
  vorn::UniquePtr<X509_STORE> store(setup_store());
  if (!store) {
    log_err("%s() 5 : setup_store() failed: %s", __func__, toolkit_error_text().c_str());
    print_veyssl_errors();
    return -1;
  }
  // The valid message has no format directive because decide prints it through dbg("%s") when
  // debug_valid is true.
  static const Messages kMessages = {
      "%s() 6 : X509_STORE_CTX_new() failed: %s",
      "%s() 7 : certificate is invalid: %s",
      "certificate is valid",
      "%s() 8 : check_for_revocation() failed: %s",
      "%s() 9 : certificate has been revoked",
      "%s() 10 :certificate has not been revoked",
  };
  // chain is passed through, so a chain check fills it even when verification fails.
  return decide(store.get(), cert, crl_check, chain_check, protocols, chain, kMessages, __func__,
                true);
}

VORN_EXPORT int verify_certificate_store(X509_STORE *store, X509 *cert, int crl_check,
                                         int chain_check, list_t *protocols) {
  if (store == nullptr || cert == nullptr) return -1;
  if (refused_by_configuration(__func__)) return -1;
  // The chain check covers the validity period; otherwise it is compared here.
  if (!chain_check) {
    // Outcomes go to the error log here, unlike verify_certificate; with crl_check 0 the period
    // comparison is the final answer.
    int rc = check_validity_period(cert, __func__, true);
    if (rc != 1 || !crl_check) return rc;
  }
  static const Messages kMessages = {
      "%s() : X509_STORE_CTX_new() failed: %s", "%s() : certificate is invalid: %s",
      "%s() : certificate signature is valid",  "%s() : check_for_revocation() failed: %s",
      "%s() : certificate has been revoked",    "%s() : certificate has not been revoked",
  };
  // The caller's store is used as given and not freed here; no chain is returned.
  return decide(store, cert, crl_check, chain_check, protocols, nullptr, kMessages, __func__,
                false);
}

VORN_EXPORT int check_for_revocation(X509 *cert, X509_STORE_CTX *ctx, list_t *protocols,
                                     X509_CRL **base_crl, X509_CRL **delta_crl) {
  dbg("%s() begin: x509 = 0x%p, ctx = 0x%p, proto_list = 0x%p", __func__, static_cast<void *>(cert),
      static_cast<void *>(ctx), static_cast<void *>(protocols));
  // The outputs are cleared first so that every failure path, bad arguments included, leaves them
  // null.
  if (base_crl != nullptr) *base_crl = nullptr;
  if (delta_crl != nullptr) *delta_crl = nullptr;
  int rc = -1;
  if (cert == nullptr || ctx == nullptr)
    log_err("%s() 0 : bad arguments", __func__);
  else
    rc = revocation_status(cert, ctx, protocols, base_crl, delta_crl);
  dbg("%s() end, return code %d", __func__, rc);
  return rc;
}

VORN_EXPORT int check_revoked_crl(X509 *cert, STACK_OF(X509_CRL) *crls, X509_STORE *store,
                                  time_t when) {
  dbg("%s() begin: cert = 0x%p, crls = 0x%p", __func__, static_cast<void *>(cert),
      static_cast<void *>(crls));
  // rc starts at 0, so bad arguments and setup failures answer 0 like a revoked certificate, never
  // -1.
  int rc = 0;
  // The do/while(false) lets each failure break to the common trace line and return.
  do {
    if (cert == nullptr || crls == nullptr || store == nullptr) {
      log_err("%s() 1 : bad_args", __func__);
      break;
    }
    // The filtered stack holds the same CRL pointers as crls; no copies are made.
    vorn::BorrowingStack<STACK_OF(X509_CRL)> relevant(sk_X509_CRL_new_null());
    if (!relevant) break;
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
      X509_CRL *crl = sk_X509_CRL_value(crls, i);
      // Only CRLs whose issuer equals the certificate's issuer are kept, in their order in crls.
      if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) == 0)
        sk_X509_CRL_push(relevant.get(), crl);
    }
    if (sk_X509_CRL_num(relevant.get()) == 0) {
      log_err("%s() 2 : no relevant CRL found", __func__);
      break;
    }
    // Delta CRLs only add to a full one: without a full CRL nothing is known.
    bool has_full = false;
    // The loop stops at the first non-delta CRL that covers the certificate; delta or limited CRLs
    // alone leave has_full false.
    for (int i = 0; i < sk_X509_CRL_num(relevant.get()) && !has_full; ++i) {
      X509_CRL *crl = sk_X509_CRL_value(relevant.get(), i);
      has_full = X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) < 0 && crl_covers(crl, cert);
    }
    if (!has_full) {
      log_err("%s() 2.1 : no full CRL covering the certificate found", __func__);
      break;
    }
    vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1) {
      log_err("%s() 3 : X509_STORE_CTX_init() failed", __func__);
      print_veyssl_errors();
      break;
    }
    bool all_passed = true;
    // Every relevant CRL, delta CRLs included, must verify at `when` and not list the serial; the
    // first failure ends the loop and the answer is 0.
    for (int i = 0; i < sk_X509_CRL_num(relevant.get()) && all_passed; ++i) {
      X509_CRL *crl = sk_X509_CRL_value(relevant.get(), i);
      if (verify_crl(crl, ctx.get(), when) != 1) {
        log_err("%s() 4 : verify_crl() failed", __func__);
        all_passed = false;
      } else if (serial_listed(crl, X509_get0_serialNumber(cert))) {
        log_err("%s() 5 : certificate found in CRL, certificate is invalid", __func__);
        all_passed = false;
      }
    }
    rc = all_passed ? 1 : 0;
  } while (false);
  dbg("%s() end, return code = %d", __func__, rc);
  return rc;
}

VORN_EXPORT int verify_crl(X509_CRL *crl, X509_STORE_CTX *ctx, time_t when) {
  dbg("%s() begin, crl = 0x%p, ctx = 0x%p", __func__, static_cast<void *>(crl),
      static_cast<void *>(ctx));
  int rc = -1;
  // A when of 0 means the current time, which X509_cmp_time takes as a null pointer; otherwise the
  // local copy of when is compared against.
  time_t *at = when != 0 ? &when : nullptr;
  do {
    if (crl == nullptr || ctx == nullptr) break;
    vorn::UniquePtr<X509_OBJECT> issuer(X509_OBJECT_new());
    // The issuer certificate is found in the store by name and authority key identifier, not by
    // building a chain.
    if (!issuer || X509_STORE_get_ca_cert_for_crl(ctx, crl, issuer.get()) != 1) {
      log_err("%s() 1 : getting the certificate of the crl-issuer failed", __func__);
      break;
    }
    // get0 borrows the key from the issuer certificate held in the object, so it is not freed
    // here.
    EVP_PKEY *key = X509_get0_pubkey(X509_OBJECT_get0_X509(issuer.get()));
    if (key == nullptr) {
      log_err("%s() 2 : getting the issuer's public key failed", __func__);
      print_veyssl_errors();
      break;
    }
    // X509_CRL_verify answers 1 for a good signature, 0 for a bad one and a negative value when it
    // could not check; only the last is treated as an error.
    int ok = X509_CRL_verify(crl, key);
    if (ok < 0) {
      log_err("%s() 3 : X509_CRL_verify() failed", __func__);
      print_veyssl_errors();
      break;
    }
    if (ok == 0) {
      log_err("%s() 4 : crl is invalid", __func__);
      print_veyssl_errors();
      rc = 0;
      break;
    }
    // Results: -1 for an error or an unreadable time field, 0 for a bad signature or a CRL not yet
    // valid, without nextUpdate or expired, and 1 otherwise.
    int c = X509_cmp_time(X509_CRL_get0_lastUpdate(crl), at);
    if (c == 0) {
      log_err("%s() 5 : crl has an invalid 'lastUpdate' field", __func__);
      break;
    }
    if (c > 0) {
      log_err("%s() 6 : crl is not yet valid", __func__);
      rc = 0;
      break;
    }
    const ASN1_TIME *next = X509_CRL_get0_nextUpdate(crl);
    if (next == nullptr) {
      // Without nextUpdate nothing says the list is current: it is not relied on.
      log_err("%s() 7.1 : crl has no 'nextUpdate' field", __func__);
      rc = 0;
      break;
    }
    c = X509_cmp_time(next, at);
    if (c == 0) {
      log_err("%s() 7 : crl has an invalid 'nextUpdate' field", __func__);
      break;
    }
    if (c < 0) {
      log_err("%s() 8 : crl has expired", __func__);
      rc = 0;
      break;
    }
    // A refused GOST CRL leaves rc at -1, so it counts as an error rather than as an invalid CRL.
    if (!check_crl_gost2001(crl)) {
      log_err("%s() 9 : Gost R 34.10-2001 not allowed for CRLs", __func__);
      break;
    }
    rc = 1;
  } while (false);
  dbg("%s() end, return code = %d", __func__, rc);
  return rc;
}

VORN_EXPORT int X509_STORE_get_ca_cert_for_crl(X509_STORE_CTX *ctx, X509_CRL *crl,
                                               X509_OBJECT *out) {
  // Returns 1 with the first matching certificate placed in out, else -1.
  if (ctx == nullptr || crl == nullptr || out == nullptr) return -1;
  X509_STORE *store = X509_STORE_CTX_get0_store(ctx);
  if (store == nullptr) return -1;
  vorn::UniquePtr<AUTHORITY_KEYID> akid(static_cast<AUTHORITY_KEYID *>(
      X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr)));
  int rc = -1;
  // The store is locked while its object stack is walked, and the single unlock below is reached
  // on every path after this point.
  X509_STORE_lock(store);
  STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects) && rc != 1; ++i) {
    X509 *x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    // Objects that are not certificates give null and are skipped; the subject must equal the
    // CRL's issuer name.
    if (x == nullptr || X509_NAME_cmp(X509_get_subject_name(x), X509_CRL_get_issuer(crl)) != 0)
      continue;
    // Without an authority key identifier the first certificate with the right subject is taken.
    if (akid) {
      bool agrees = true;
      // Only directory names in the identifier's issuer field are compared, against the
      // candidate's own issuer name; other name types are ignored.
      for (int j = 0; j < sk_GENERAL_NAME_num(akid->issuer) && agrees; ++j) {
        GENERAL_NAME *name = sk_GENERAL_NAME_value(akid->issuer, j);
        if (name->type == GEN_DIRNAME &&
            X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(x)) != 0)
          agrees = false;
      }
      // A key identifier in the CRL requires the candidate to carry an equal subject key
      // identifier; a certificate without one is skipped.
      if (agrees && akid->keyid != nullptr) {
        const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(x);
        agrees = skid != nullptr && ASN1_OCTET_STRING_cmp(skid, akid->keyid) == 0;
      }
      if (agrees && akid->serial != nullptr)
        agrees = ASN1_INTEGER_cmp(akid->serial, X509_get0_serialNumber(x)) == 0;
      if (!agrees) continue;
    }
    // set1 takes its own reference to the certificate, so out stays usable after the lock is
    // released; a failure leaves rc at -1 and the search goes on.
    if (X509_OBJECT_set1_X509(out, x) == 1) rc = 1;
  }
  X509_STORE_unlock(store);
  return rc;
}

VORN_EXPORT int print_X509_NAME(char *buffer, X509_NAME *name) {
  // The buffer must hold at least 1024 bytes; unless it is null it always ends with a NUL, and 0
  // is returned on any failure.
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  if (name == nullptr) return 0;
  vorn::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio) return 0;
  // Components are separated by ", ", printed in reverse order with short field names and
  // converted to UTF-8.
  const unsigned long flags =
      XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT;
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return 0;
  char *data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  if (n < 0) n = 0;
  // Example: a 1500-byte name copies 1023 bytes and writes the NUL at buffer[1023]; the return
  // value is the copied length.
  if (n > 1023) n = 1023;
  std::memcpy(buffer, data, static_cast<size_t>(n));
  buffer[n] = '\0';
  return static_cast<int>(n);
}

VORN_EXPORT int verify_signature(X509 *cert, const unsigned char *data, int data_length,
                                 const unsigned char *signature, int signature_length) {
  if (cert == nullptr || data == nullptr || signature == nullptr || data_length < 0 ||
      signature_length < 0)
    return -1;
  // The key is borrowed from the certificate and not freed.
  EVP_PKEY *key = X509_get0_pubkey(cert);
  if (key == nullptr) {
    log_err("X509_get_pubkey() failed: %s", toolkit_error_text().c_str());
    return -1;
  }
  vorn::UniquePtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  // The digest is always SHA-1; any failing step, including a signature that does not match, ends
  // in the same -1.
  if (!md || EVP_VerifyInit(md.get(), EVP_sha1()) != 1 ||
      EVP_VerifyUpdate(md.get(), data, static_cast<size_t>(data_length)) != 1 ||
      EVP_VerifyFinal(md.get(), signature, static_cast<unsigned>(signature_length), key) != 1) {
    log_err("EVP_VerifyFinal() failed: %s", toolkit_error_text().c_str());
    // The queue is cleared after logging, so a failed verification leaves no error behind for
    // later callers.
    ERR_clear_error();
    return -1;
  }
  dbg("signature is valid");
  // Success is 0 here, unlike the 1 of the other checks in this file.
  return 0;
}

}  // extern "C"
