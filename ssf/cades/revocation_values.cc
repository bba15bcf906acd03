// Revocation values and references of a chain: an OCSP answer from the responders a certificate
// names, else its CRL (and delta CRL), for every certificate but the root, judged against a
// time stamp's time.
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/config/config.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/names/names.h"
#include "ssf/revocation/revocation.h"
#include "ssf/ssf.h"
#include "toolkit/ess.h"

namespace {

// The certificate's name for trace lines, or an empty string when none can be formed.
std::string subject_of(X509 *cert) {
  vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert));
  return name ? name.get() : "";
}

// Fills md_value with md's algorithm OID, without parameters, and with the digest. Returns false
// when md has no OID or either part cannot be set.
bool set_md(MD *md_value, const EVP_MD *md, const unsigned char *digest, unsigned int length) {
  ASN1_OBJECT *oid = OBJ_nid2obj(EVP_MD_type(md));
  return oid != nullptr && OBJ_length(oid) > 0 &&
         X509_ALGOR_set0(md_value->hashAlgorithm, oid, V_ASN1_UNDEF, nullptr) &&
         ASN1_OCTET_STRING_set(md_value->hashValue, digest, static_cast<int>(length));
}

// The OCSP addresses of the certificate's authority-information-access extension, in order.
bool ocsp_urls(X509 *cert, list_t *urls, const char *fn, int *code) {
  AUTHORITY_INFO_ACCESS *aia = static_cast<AUTHORITY_INFO_ACCESS *>(
      X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
  if (aia == nullptr) {
    log_write("%s() 4 : X509_get_ext_d2i( NID_info_access ) failed", fn);
    return true;
  }
  bool ok = true;
  for (int i = 0; ok && i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
    ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(aia, i);
    // Only OCSP access descriptions whose location is a URI are taken; other methods and name
    // forms are skipped.
    if (OBJ_obj2nid(ad->method) != NID_ad_OCSP || ad->location == nullptr ||
        ad->location->type != GEN_URI)
      continue;
    const ASN1_IA5STRING *uri = ad->location->d.uniformResourceIdentifier;
    // An IA5String has no terminator of its own, so the text is built from its data and length.
    std::string url(reinterpret_cast<const char *>(uri->data), static_cast<size_t>(uri->length));
    log_write("%s() : OCSP URL '%s' found in certificate", fn, url_for_trace(url.c_str()).c_str());
    char *copy = strdup(url.c_str());
    list_node *node = copy != nullptr ? list_node_create(copy) : nullptr;
    if (node == nullptr) {
      std::free(copy);
      log_err("%s() 5 : list_node_create() failed", fn);
      *code = SSF_API_NOMEMORY;
      ok = false;
    } else if (list_push(urls, node) != 1) {
      // The list did not take the node, so both the node and its copy are freed here.
      std::free(node);
      std::free(copy);
      log_err("%s() 6 : list_push() failed", fn);
      *code = SSF_API_NOMEMORY;
      ok = false;
    }
  }
  AUTHORITY_INFO_ACCESS_free(aia);
  return ok;
}

// Compares issuer name hash, issuer key hash and serial. The hash algorithm is not fetched, so ids
// differing only in it compare equal. Returns false when either id cannot be read.
bool same_cert_id(OCSP_CERTID *a, OCSP_CERTID *b) {
  ASN1_OCTET_STRING *name_a = nullptr, *key_a = nullptr, *name_b = nullptr, *key_b = nullptr;
  ASN1_INTEGER *serial_a = nullptr, *serial_b = nullptr;
  if (!OCSP_id_get0_info(&name_a, nullptr, &key_a, &serial_a, a) ||
      !OCSP_id_get0_info(&name_b, nullptr, &key_b, &serial_b, b))
    return false;
  return ASN1_OCTET_STRING_cmp(name_a, name_b) == 0 && ASN1_OCTET_STRING_cmp(key_a, key_b) == 0 &&
         ASN1_INTEGER_cmp(serial_a, serial_b) == 0;
}

// The times of the first single answer judged against ts: 1 good, 0 bad, -1 invalid times.
int judge(OCSP_SINGLERESP *single, const ASN1_GENERALIZEDTIME *produced, int64_t ts, int64_t *pause,
          const char *fn) {
  ASN1_GENERALIZEDTIME *this_update = nullptr, *next_update = nullptr;
  OCSP_single_get0_status(single, nullptr, nullptr, &this_update, &next_update);
  int64_t produced_at = 0, this_at = 0, next_at = 0;
  if (!asn1_time_seconds(produced, &produced_at) || !asn1_time_seconds(this_update, &this_at) ||
      (next_update != nullptr && !asn1_time_seconds(next_update, &next_at))) {
    log_err("%s() : OCSP response carries an invalid time", fn);
    return -1;
  }
  return ocsp_resp_is_good(ts, produced_at, this_at, next_update, pause);
}

}  // namespace

// Both stacks start empty. v keeps the value until release() hands it out, and any failed
// allocation returns null.
REVOCATION_VALUES *ssf_REVOCATION_VALUES_new() {
  vorn::UniquePtr<REVOCATION_VALUES> v(REVOCATION_VALUES_new());
  if (!v) return nullptr;
  v->crlVals = sk_X509_CRL_new_null();
  v->ocspVals = sk_OCSP_BASICRESP_new_null();
  if (v->crlVals == nullptr || v->ocspVals == nullptr) return nullptr;
  return v.release();
}

// Relies on COMPLETE_REVOCATION_REFS_new having created crlOcspRefs. Both of its lists are added
// here, and the result is null when any of them is missing.
COMPLETE_REVOCATION_REFS *ssf_COMPLETE_REVOCATION_REFS_new() {
  vorn::UniquePtr<COMPLETE_REVOCATION_REFS> r(COMPLETE_REVOCATION_REFS_new());
  if (!r) return nullptr;
  CRL_OCSP_REF *ref = r->crlOcspRefs;
  if (ref == nullptr) return nullptr;
  ref->crlids = CRL_LIST_ID_new();
  ref->ocspids = OCSP_LIST_ID_new();
  if (ref->crlids == nullptr || ref->ocspids == nullptr) return nullptr;
  return r.release();
}

// The CRL reference: the CRL's digest under md with the digest's OID, its issuer, its thisUpdate
// and, when present, its CRL number.
CRL_VALIDATED_ID *make_crl_id(X509_CRL *crl, const EVP_MD *md) {
  static const char fn[] = "make_crl_id";
  if (crl == nullptr || md == nullptr) {
    log_err("%s() 1 : bad_args", fn);
    return nullptr;
  }
  vorn::UniquePtr<CRL_VALIDATED_ID> id(CRL_VALIDATED_ID_new());
  if (id) id->crlIdentifier = CRL_IDENTIFIER_new();
  if (!id || id->crlIdentifier == nullptr) {
    log_err("%s() 2 : CRL_VALIDATED_ID_new() failed", fn);
    return nullptr;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_CRL_digest(crl, md, digest, &length) || !set_md(id->crlHash, md, digest, length)) {
    log_err("%s() 3 : X509_CRL_digest() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  CRL_IDENTIFIER *ident = id->crlIdentifier;
  if (!X509_NAME_set(&ident->crlIssuer, X509_CRL_get_issuer(crl))) {
    log_err("%s() 2 : CRL_VALIDATED_ID_new() failed", fn);
    return nullptr;
  }
  // The CRL's own time, copied with its type: a thisUpdate past 2049 is a GeneralizedTime and
  // stays one, so that the reference still matches its CRL.
  ASN1_TIME *issued = ASN1_STRING_dup(X509_CRL_get0_lastUpdate(crl));
  if (issued == nullptr) {
    log_err("%s() 2 : CRL_VALIDATED_ID_new() failed", fn);
    return nullptr;
  }
  ASN1_UTCTIME_free(ident->crlIssuedTime);
  ident->crlIssuedTime = issued;
  int critical = -1;
  // A CRL without the number extension leaves crlNumber null; critical only receives the
  // extension's criticality.
  ident->crlNumber =
      static_cast<ASN1_INTEGER *>(X509_CRL_get_ext_d2i(crl, NID_crl_number, &critical, nullptr));
  return id.release();
}

// The OCSP reference: the answer's responder id and producedAt plus its digest under md. Returns
// null on any failure, and also when basic or md is null.
OCSP_RESPONSES_ID *make_ocsp_resp_id(OCSP_BASICRESP *basic, const EVP_MD *md) {
  static const char fn[] = "make_ocsp_resp_id";
  if (basic == nullptr || md == nullptr) return nullptr;
  vorn::UniquePtr<OCSP_RESPONSES_ID> id(OCSP_RESPONSES_ID_new());
  if (!id || id->OcspIdentifier == nullptr) return nullptr;
  id->ocspRepHash = MD_new();
  if (id->ocspRepHash == nullptr) return nullptr;
  // The responder id as the answer carries it, rebuilt from its parts.
  const ASN1_OCTET_STRING *key = nullptr;
  const X509_NAME *name = nullptr;
  if (!OCSP_resp_get0_id(basic, &key, &name)) return nullptr;
  // The toolkit hands out the id only as its parts: encode the chosen part under its explicit
  // tag (byName [1], byKey [2]) and decode that as a ResponderID.
  unsigned char *inner = nullptr;
  // byName is used when the answer carries a name, otherwise byKey. Having neither gives -1 and
  // the null result below.
  int n = name != nullptr ? i2d_X509_NAME(const_cast<X509_NAME *>(name), &inner)
                          : (key != nullptr ? i2d_ASN1_OCTET_STRING(key, &inner) : -1);
  OCSP_RESPID *built = nullptr;
  if (n > 0) {
    // ASN1_object_size counts header plus content. A 50-byte name encoding takes a two-byte
    // header, tag then length, so enc holds 52 bytes; contents of 128 bytes or more need a longer
    // length field, which it counts. Tag 0 gives the same header size as tags 1 and 2.
    std::vector<unsigned char> enc(static_cast<size_t>(ASN1_object_size(1, n, 0)));
    unsigned char *p = enc.data();
    // Writes a constructed, context-specific header with tag 1 for a name or tag 2 for a key; the
    // inner encoding follows it.
    ASN1_put_object(&p, 1, n, name != nullptr ? 1 : 2, V_ASN1_CONTEXT_SPECIFIC);
    std::memcpy(p, inner, static_cast<size_t>(n));
    const unsigned char *q = enc.data();
    built = d2i_OCSP_RESPID(nullptr, &q, static_cast<long>(enc.size()));
  }
  // Freed on every path, whether or not decoding ran.
  OPENSSL_free(inner);
  if (built == nullptr) {
    log_err("%s() : responder id cannot be copied", fn);
    return nullptr;
  }
  // The default responder id is freed and replaced by the rebuilt one, which the reference then
  // owns.
  OCSP_RESPID *rid = id->OcspIdentifier->responderId;
  OCSP_RESPID_free(rid);
  id->OcspIdentifier->responderId = built;
  if (!ASN1_STRING_copy(id->OcspIdentifier->producedAt, OCSP_resp_get0_produced_at(basic)))
    return nullptr;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!OCSP_BASICRESP_digest(basic, md, digest, &length) ||
      !set_md(id->ocspRepHash, md, digest, length))
    return nullptr;
  return id.release();
}

// Judges an answer's times, all in seconds, against the time stamp's time. Returns 1 when good and
// 0 when not. *pause, when given, is set to how long a retry should wait, or to -1 when waiting
// cannot help.
int ocsp_resp_is_good(int64_t tspTime, int64_t producedAt, int64_t thisUpdate,
                      const ASN1_GENERALIZEDTIME *nextUpdate, int64_t *pause) {
  static const char fn[] = "ocsp_resp_is_good";
  // long long copies so the %lld formats match the arguments on every platform.
  const long long tsp = tspTime, produced = producedAt, this_update = thisUpdate;
  // Without nextUpdate the answer is good only when the time stamp is not later than thisUpdate.
  // The pause is then the gap the other way round, positive for an answer issued too early.
  if (nextUpdate == nullptr) {
    bool good = tspTime <= thisUpdate;
    if (pause != nullptr) *pause = tspTime - thisUpdate;
    if (!good)
      log_err(
          "%s() 2 : OCSP-response is bad: tspTime = '%lld', producedAt = '%lld', "
          "thisUpdate = '%lld', pause = %lld",
          fn, tsp, produced, this_update, tsp - this_update);
    return good ? 1 : 0;
  }
  int64_t next = 0;
  // A nextUpdate that cannot be converted makes the answer bad with pause -1.
  if (!asn1_time_seconds(nextUpdate, &next)) {
    if (pause != nullptr) *pause = -1;
    log_err("%s() 1 : OCSP-response is bad: nextUpdate is not a valid time", fn);
    return 0;
  }
  // An answer produced more than max_ocsp_age seconds after its thisUpdate is stale, and its pause
  // is -1.
  const bool stale = producedAt - thisUpdate > static_cast<int64_t>(max_ocsp_age);
  // Example: tsp 1000, thisUpdate 1100, producedAt 1100, nextUpdate 2000, max age 60. The answer
  // is not stale, both times are before 2000 and 1000 <= 1100, so it is good with pause -100. With
  // thisUpdate 940 and producedAt 950 instead, tsp <= producedAt fails, and pause 50 lets the
  // caller wait 50 seconds and ask again.
  const bool good = tspTime < next && producedAt < next && tspTime <= producedAt && !stale;
  const int64_t wait = stale ? -1 : tspTime - producedAt;
  if (pause != nullptr) *pause = wait;
  if (!good) {
    log_write(
        "%s() : producedAt - thisUpdate = %lld, producedAt - tspTime = %lld, "
        "nextUpdate - producedAt = %lld",
        fn, produced - this_update, produced - tsp, static_cast<long long>(next) - produced);
    log_err(
        "%s() 1 : OCSP-response is bad: tspTime = '%lld', producedAt = '%lld', "
        "thisUpdate = '%lld', nextUpdate = '%s', pause = %lld",
        fn, tsp, produced, this_update, time_text(nextUpdate).c_str(),
        static_cast<long long>(wait));
  }
  return good ? 1 : 0;
}

// Sends request to url and hands the raw response to *resp. Returns kCadesBadOcspResponse when
// nothing comes back, SSF_RES_VALID otherwise; the response status is not looked at here.
int get_OCSP_response(OCSP_REQUEST *request, const char *url, OCSP_RESPONSE **resp) {
  static const char fn[] = "get_OCSP_response";
  if (resp == nullptr) {
    log_err("%s() 0 : pResp is NULL", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  SSF_TS_OCSP_REQUEST descriptor{kTsOcspRequestOcsp, kOcspRequestHeader, request};
  *resp = static_cast<OCSP_RESPONSE *>(SSF_TS_OCSP_sendreq(url, &descriptor));
  if (*resp == nullptr) {
    log_err("%s() : SSF_TS_OCSP_sendreq() failed", "SSF_OCSP_sendreq");
    log_err("%s() 8 : SSF_OCSP_sendreq( '%s' ) failed", fn, url_for_trace(url).c_str());
    return kCadesBadOcspResponse;
  }
  // The proxy credentials stay configured for every later exchange of the process.
  return SSF_RES_VALID;
}

// Resets both outputs, then gives the caller its own reference to the basic response in *basic.
// That reference stays set even when a later check fails, so the caller frees it in every case.
// Returns the first single answer, borrowed from *basic, or null.
OCSP_SINGLERESP *get_SINGLE_RESP(OCSP_RESPONSE *response, OCSP_BASICRESP **basic,
                                 const ASN1_GENERALIZEDTIME **producedAt) {
  static const char fn[] = "get_SINGLE_RESP";
  if (basic != nullptr) *basic = nullptr;
  if (producedAt != nullptr) *producedAt = nullptr;
  if (response == nullptr || basic == nullptr) return nullptr;
  *basic = OCSP_response_get1_basic(response);
  if (*basic == nullptr) {
    log_err("%s() 1 : OCSP_response_get1_basic() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  const ASN1_GENERALIZEDTIME *produced = OCSP_resp_get0_produced_at(*basic);
  const X509_ALGOR *alg = OCSP_resp_get0_tbs_sigalg(*basic);
  // Zeroed so that a missing algorithm compares as an empty OID.
  char oid[64] = {};
  if (alg != nullptr) OBJ_obj2txt(oid, sizeof oid, alg->algorithm, 1);
  // Answers signed with this OID's algorithm are refused when produced after
  // get_gost2001_exp_time(), or when their producedAt cannot be read.
  if (std::strcmp(oid, "1.2.643.2.2.3") == 0) {
    int64_t at = 0;
    if (!asn1_time_seconds(produced, &at) || at > static_cast<int64_t>(get_gost2001_exp_time())) {
      log_err("%s() 1.1 : Gost R 34.10-2001 not allowed", fn);
      return nullptr;
    }
  }
  if (OCSP_resp_get0_respdata(*basic) == nullptr) {
    log_err("%s() 2 : bs->tbsResponseData is NULL", fn);
    return nullptr;
  }
  if (produced == nullptr) {
    log_err("%s() 3 : bs->tbsResponseData->producedAt is NULL", fn);
    return nullptr;
  }
  if (producedAt != nullptr) *producedAt = produced;
  // Only the first single answer is used, matching the one certificate the request asks about.
  OCSP_SINGLERESP *single = OCSP_resp_get0(*basic, 0);
  if (single == nullptr) log_err("%s() 4 : OCSP_SINGLERESP not found in OCSP_BASICRESP", fn);
  return single;
}

namespace {

// The OCSP request for one certificate, the CertID it holds (borrowed from the request) and what
// its answers are judged against: the store of the chain and the time stamp's time in seconds.
struct OcspQuery {
  // Owns the CertID that add_ocsp_cert adds.
  vorn::UniquePtr<OCSP_REQUEST> request;
  // Borrowed from request; compared with the answer's id in verify_response.
  OCSP_CERTID *cert_id = nullptr;
  X509_STORE *store = nullptr;
  // Seconds since the epoch; the current time when no time stamp is given.
  int64_t ts = 0;
};

// One responder's answer: the response, its basic response and its first single answer with the
// time it was produced (both borrowed from the basic response).
struct OcspAnswer {
  // Owns the raw response, and basic owns its parsed answer. single and produced point into basic
  // and are valid only while basic lives.
  vorn::UniquePtr<OCSP_RESPONSE> response;
  vorn::UniquePtr<OCSP_BASICRESP> basic;
  OCSP_SINGLERESP *single = nullptr;
  const ASN1_GENERALIZEDTIME *produced = nullptr;
};

// The request asking for the status of cert issued by issuer. False after its trace line.
bool add_ocsp_cert(X509 *cert, X509 *issuer, const EVP_MD *md, OcspQuery *query) {
  query->request.reset(OCSP_REQUEST_new());
  OCSP_CERTID *cert_id = query->request ? OCSP_cert_to_id(md, cert, issuer) : nullptr;
  if (cert_id == nullptr || !OCSP_request_add0_id(query->request.get(), cert_id)) {
    OCSP_CERTID_free(cert_id);
    log_err("%s() 2 : Error Creating OCSP request", "add_ocsp_cert");
    return false;
  }
  query->cert_id = cert_id;
  return true;
}

// The CRL fall-back of a certificate that names no OCSP responder: on 0 the CRL (and delta CRL)
// that cleared it are handed out.
int status_from_crl(X509 *cert, X509_STORE *store, X509_CRL **crl_out, X509_CRL **delta_out) {
  static const char fn[] = "get_revValue";
  if (disable_cades_crl_using) {
    log_err(
        "%s() 4.1 : 'disable_cades_crl_using' is on, but OCSP address not found in signer's "
        "certificate, terminating the process",
        fn);
    return kCadesCertUnknown;
  }
  log_write("%s() : no OCSP URL found in certificate, using CRL", fn);
  switch (crl_status(cert, store, "http ldap file", crl_out, delta_out)) {
    case CrlStatus::kValid:
      return SSF_RES_VALID;
    case CrlStatus::kListed:
      log_err("%s() 20 : certificate revoked", fn);
      return kCadesCertRevoked;
    case CrlStatus::kUnknown:
    case CrlStatus::kNotStarted:
      break;
  }
  log_err("%s() 7 : check_for_revocation() failed", fn);
  return kCadesCertUnknown;
}

// Asks the responder at url: get_OCSP_response's code, else 0 with the answer filled in (its
// single answer null when the answer has none).
int ask_responder(OCSP_REQUEST *request, const char *url, OcspAnswer *answer) {
  OCSP_RESPONSE *r = nullptr;
  int rc = get_OCSP_response(request, url, &r);
  answer->response.reset(r);
  if (rc != 0) return rc;
  OCSP_BASICRESP *b = nullptr;
  answer->single = get_SINGLE_RESP(answer->response.get(), &b, &answer->produced);
  answer->basic.reset(b);
  return SSF_RES_VALID;
}

// An answer produced too early for the time stamp: waits as long as it tells (within
// "max_tsp_ocsp_diff") and asks the same responder once more.
int pause_and_ask_again(const OcspQuery &query, const char *url, int64_t pause,
                        OcspAnswer *answer) {
  static const char fn[] = "get_revValue";
  if (pause < 0) {
    log_err("%s() 10 : no sense to wait", fn);
    return kCadesTspOcspClockDiff;
  }
  if (pause > max_tsp_ocsp_diff) {
    log_err(
        "%s() 10.1 : timestamp and ocsp response time difference (%lld) exceeds "
        "max_tsp_ocsp_diff (%d)",
        fn, static_cast<long long>(pause), max_tsp_ocsp_diff);
    return kCadesTspOcspClockDiff;
  }
  log_write("%s() : making pause in %lld seconds", fn, static_cast<long long>(pause));
  sleep(static_cast<unsigned>(pause));
  int rc = ask_responder(query.request.get(), url, answer);
  if (rc != 0) {
    log_err("%s() 11 : second get_OCSP_response() failed", fn);
    return rc;
  }
  if (answer->single == nullptr) {
    log_err("%s() 12 : second get_SINGLE_RESP() failed", fn);
    return kCadesBadOcspResponse;
  }
  if (judge(answer->single, answer->produced, query.ts, nullptr, fn) != 1) {
    ASN1_GENERALIZEDTIME *this_update = nullptr;
    OCSP_single_get0_status(answer->single, nullptr, nullptr, &this_update, nullptr);
    int64_t this_at = 0;
    // The conversion result is ignored; this_at stays 0 when it fails, and the trace then shows
    // the time stamp's full seconds.
    asn1_time_seconds(this_update, &this_at);
    log_err(
        "%s() 13 : second OCSP response has been issued %lld seconds earlier than "
        "timestamp",
        fn, static_cast<long long>(query.ts - this_at));
    return kCadesTspOcspClockDiff;
  }
  return SSF_RES_VALID;
}

// An answer of the responder at url whose times may prove the status at the time stamp's time.
int get_response(const OcspQuery &query, const char *url, OcspAnswer *answer) {
  static const char fn[] = "get_revValue";
  int rc = ask_responder(query.request.get(), url, answer);
  if (rc != 0) {
    log_err("%s() 8 : first get_OCSP_response( '%s' ) failed", fn, url_for_trace(url).c_str());
    return rc;
  }
  if (answer->single == nullptr) {
    log_err("%s() 9 : first get_SINGLE_RESP( '%s' ) failed", fn, url_for_trace(url).c_str());
    return kCadesBadOcspResponse;
  }
  int64_t pause = 0;
  int verdict = judge(answer->single, answer->produced, query.ts, &pause, fn);
  if (verdict < 0) return kCadesBadOcspResponse;
  if (verdict == 0) return pause_and_ask_again(query, url, pause, answer);
  return SSF_RES_VALID;
}

// The answer's signature and its responder's chain at the time stamp's time, that it speaks of
// the certificate asked for, and that its responder is exempt from checks. On 0 *first is the
// answer's first single answer and *responder the certificate that signed it (both borrowed).
int verify_response(const OcspQuery &query, OCSP_BASICRESP *basic, OCSP_SINGLERESP **first,
                    X509 **responder) {
  static const char fn[] = "get_revValue";
  // CA certificates are added to the store only when the answer carries certificates.
  if (sk_X509_num(OCSP_resp_get0_certs(basic)) > 0) AddCACertsToStore(nullptr, query.store);
  // The answer and its responder's chain are checked at the time stamp's time, with OCSP_NOCHECKS
  // when disable_ocsp_issuer_check is set.
  const time_t at = static_cast<time_t>(query.ts);
  int verified = OCSP_basic_verify_time(&at, basic, nullptr, query.store,
                                        disable_ocsp_issuer_check ? OCSP_NOCHECKS : 0);
  if (verified < 1) {
    log_err("%s() 15 : OCSP_basic_verify_time() failed, retcode = %d", fn, verified);
    print_veyssl_errors();
    return kCadesBadOcspResponse;
  }
  *first = OCSP_resp_get0(basic, 0);
  if (*first == nullptr) {
    log_err("%s() 16 : OCSP_SINGLERESP not found in OCSP_BASICRESP", fn);
    return kCadesBadOcspResponse;
  }
  // The answer must speak of the CertID in the request; an answer about another certificate is
  // rejected.
  if (!same_cert_id(const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(*first)), query.cert_id)) {
    log_err("%s() 17 : OCSP_CERTID's in request and response don't match", fn);
    return kCadesBadOcspResponse;
  }
  // The certificate that signed the answer (by its responder id) is exempt from checks.
  *responder =
      sk_X509_num(OCSP_resp_get0_certs(basic)) > 0 ? ocsp_responder_cert(basic, nullptr) : nullptr;
  if (*responder == nullptr) {
    log_err("%s() 18 : no OCSP certificate found in response", fn);
    return kCadesBadOcspResponse;
  }
  // The signer of the answer must carry id-pkix-ocsp-nocheck, because its own status is not
  // checked.
  if (X509_get_ext_by_NID(*responder, NID_id_pkix_OCSP_noCheck, -1) < 0) {
    log_err("%s() 19 : id-pkix-ocsp-nocheck extension not found in response", fn);
    return kCadesBadOcspResponse;
  }
  return SSF_RES_VALID;
}

// The status a verified answer gives; a good one hands out the answer and its responder.
int certificate_status(OcspAnswer *answer, OCSP_SINGLERESP *first, X509 *responder,
                       OCSP_BASICRESP **basic_out, X509 **responder_out) {
  static const char fn[] = "get_revValue";
  int status = OCSP_single_get0_status(first, nullptr, nullptr, nullptr, nullptr);
  if (status == V_OCSP_CERTSTATUS_GOOD) {
    log_write("%s() : certificate is good", fn);
    if (!X509_up_ref(responder)) return SSF_API_NOMEMORY;
    *responder_out = responder;
    *basic_out = answer->basic.release();
    return SSF_RES_VALID;
  }
  if (status == V_OCSP_CERTSTATUS_REVOKED) {
    log_err("%s() 20 : certificate revoked", fn);
    return kCadesCertRevoked;
  }
  if (status == V_OCSP_CERTSTATUS_UNKNOWN)
    log_err("%s() 21 : certificate status unknown", fn);
  else
    log_err("%s() 22 : certificate status = %d", fn, status);
  return kCadesCertUnknown;
}

}  // namespace

// All four outputs start null. Returns -1 when the request cannot be built. Without OCSP addresses
// the CRL route decides and ts_time is not used; on success that route fills the CRL outputs,
// while the OCSP route fills the answer and responder.
int get_revValue(X509 *cert, X509 *issuer, X509_STORE *store, const EVP_MD *md,
                 const ASN1_GENERALIZEDTIME *ts_time, OCSP_BASICRESP **basic_out,
                 X509 **responder_out, X509_CRL **crl_out, X509_CRL **delta_out) {
  static const char fn[] = "get_revValue";
  *basic_out = nullptr;
  *responder_out = nullptr;
  *crl_out = nullptr;
  *delta_out = nullptr;
  OcspQuery query;
  query.store = store;
  if (!add_ocsp_cert(cert, issuer, md, &query)) {
    log_err("%s() 2 : add_ocsp_cert() failed", fn);
    print_veyssl_errors();
    return -1;
  }
  vorn::UniquePtr<MallocList> urls(list_create());
  if (!urls) {
    log_err("%s() 3 : list_create() failed", fn);
    return SSF_API_NOMEMORY;
  }
  int code = 0;
  if (!ocsp_urls(cert, urls.get(), fn, &code)) return code;
  if (list_is_empty(urls.get())) return status_from_crl(cert, store, crl_out, delta_out);

  // ts_time is converted only when given. An unreadable one ends with SSF_RES_SIGNATURE_INVALID,
  // and a missing one means now.
  if (ts_time != nullptr ? !asn1_time_seconds(ts_time, &query.ts) : false) {
    log_err("%s() : ts_time is not a valid time", fn);
    return SSF_RES_SIGNATURE_INVALID;
  }
  if (ts_time == nullptr) query.ts = static_cast<int64_t>(std::time(nullptr));
  int last = kCadesBadOcspResponse;
  // Addresses are tried in extension order. The first answer that passes both the time judgment
  // and verification decides the status, revoked or unknown included, and later addresses are not
  // asked.
  for (list_node *n = list_first_it(urls.get()); n != nullptr; n = list_next_it(n)) {
    const char *url = static_cast<const char *>(list_get_element(n));
    log_write("%s() : trying to get response from '%s'", fn, url_for_trace(url).c_str());
    OcspAnswer answer;
    last = get_response(query, url, &answer);
    if (last != 0) continue;
    OCSP_SINGLERESP *first = nullptr;
    X509 *responder = nullptr;
    last = verify_response(query, answer.basic.get(), &first, &responder);
    if (last != 0) continue;
    return certificate_status(&answer, first, responder, basic_out, responder_out);
  }
  log_err("%s() 24 : first get_OCSP_response() failed for all OCSP URLs", fn);
  // The failure code of the last address tried.
  return last;
}

namespace {

// The signer's chain, built and verified against store now.
int verified_chain(X509 *cert, X509_STORE *store, vorn::UniquePtr<STACK_OF(X509)> *chain) {
  static const char fn[] = "add_revValues_attribute";
  vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, cert, nullptr)) {
    log_err("%s() 1 : X509_STORE_CTX_init() failed", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    log_err("%s() 2 : X509_verify_cert() failed, reason: '%s'", fn,
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    return kCadesChainNotBuilt;
  }
  chain->reset(X509_STORE_CTX_get1_chain(ctx.get()));
  if (!*chain) {
    log_err("%s() 3 : X509_STORE_CTX_get_chain() failed", fn);
    return kCadesChainNotBuilt;
  }
  return SSF_RES_VALID;
}

// The status of chain member #i (cert, issued by issuer) at ts_time: its OCSP answer or its CRLs
// go into the values with their identifiers into the references; the responder, the issuer and
// the certificate into certs_to_add.
int add_certificate_status(int i, X509 *cert, X509 *issuer, X509_STORE *store, const EVP_MD *md,
                           const ASN1_GENERALIZEDTIME *ts_time, REVOCATION_VALUES *values,
                           CRL_OCSP_REF *ref, STACK_OF(X509) *certs_to_add) {
  static const char fn[] = "add_revValues_attribute";
  if (cert == nullptr) {
    log_err("%s() 6 : certificate #%d in chain is NULL", fn, i);
    return kCadesChainNotBuilt;
  }
  if (issuer == nullptr) {
    log_err("%s() 7 : issuer for certificate #%d in chain is NULL", fn, i);
    return kCadesChainNotBuilt;
  }
  OCSP_BASICRESP *b = nullptr;
  X509 *r = nullptr;
  X509_CRL *crl = nullptr, *delta = nullptr;
  int code = get_revValue(cert, issuer, store, md, ts_time, &b, &r, &crl, &delta);
  vorn::UniquePtr<OCSP_BASICRESP> basic(b);
  vorn::UniquePtr<X509> responder(r);
  vorn::UniquePtr<X509_CRL> base_crl(crl), delta_crl(delta);
  if (code != 0) {
    log_err("%s() 8 : get_revValue() failed for certificate #%d (subject DN = '%s')", fn, i,
            subject_of(cert).c_str());
    return code;
  }
  if (basic) {
    vorn::UniquePtr<OCSP_RESPONSES_ID> id(make_ocsp_resp_id(basic.get(), md));
    if (!id) {
      log_err("%s() 9 : make_ocsp_resp_id() failed for certificate #%d (subject DN = '%s')", fn, i,
              subject_of(cert).c_str());
      return SSF_API_NOMEMORY;
    }
    if (!add_cert(certs_to_add, responder.get()) ||
        !sk_OCSP_BASICRESP_push(values->ocspVals, basic.get()))
      return SSF_API_NOMEMORY;
    basic.release();
    // If this push fails the answer already belongs to values while its reference is freed, and
    // the caller gets SSF_API_NOMEMORY.
    if (!sk_OCSP_RESPONSES_ID_push(ref->ocspids->OcspRespIds, id.get())) return SSF_API_NOMEMORY;
    id.release();
  } else if (base_crl) {
    // The base CRL first, then the delta CRL when there is one, each with its own reference.
    for (vorn::UniquePtr<X509_CRL> *one : {&base_crl, &delta_crl}) {
      if (!*one) continue;
      vorn::UniquePtr<CRL_VALIDATED_ID> id(make_crl_id(one->get(), md));
      if (!id || !sk_X509_CRL_push(values->crlVals, one->get())) return SSF_API_NOMEMORY;
      one->release();
      if (!sk_CRL_VALIDATED_ID_push(ref->crlids->crls, id.get())) return SSF_API_NOMEMORY;
      id.release();
    }
  } else {
    log_err("%s() 9 : make_ocsp_resp_id() failed for certificate #%d (subject DN = '%s')", fn, i,
            subject_of(cert).c_str());
    return SSF_API_NOMEMORY;
  }
  // Issuer, then certificate, follow the responder added above.
  if (!add_cert(certs_to_add, issuer) || !add_cert(certs_to_add, cert)) return SSF_API_NOMEMORY;
  return SSF_RES_VALID;
}

// Appends an unsigned attribute holding the DER of value; false after the trace line of the
// encoding or of the attribute.
template <typename T>
bool add_encoded_attribute(PKCS7_SIGNER_INFO *si, int nid, T *value,
                           int (*i2d)(const T *, unsigned char **), const char *encode_failed,
                           const char *add_failed) {
  static const char fn[] = "add_revValues_attribute";
  unsigned char *der = nullptr;
  int length = i2d(value, &der);
  if (length <= 0) {
    log_err(encode_failed, fn);
    return false;
  }
  bool ok = add_sequence_attribute(si, nid, der, length);
  OPENSSL_free(der);
  if (!ok) log_err(add_failed, fn);
  return ok;
}

}  // namespace

// Adds to si, as unsigned attributes, the revocation values and references of the signer's whole
// chain, and gathers into certs_to_add the certificates they rely on. If the values attribute is
// added but the references one fails, the values attribute stays on si.
int add_revValues_attribute(PKCS7_SIGNER_INFO *si, X509 *cert, X509_STORE *store, const EVP_MD *md,
                            const ASN1_GENERALIZEDTIME *ts_time, STACK_OF(X509) *certs_to_add) {
  static const char fn[] = "add_revValues_attribute";
  if (si == nullptr || cert == nullptr || store == nullptr || md == nullptr) {
    log_err("%s() 1 : X509_STORE_CTX_init() failed", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  vorn::UniquePtr<STACK_OF(X509)> chain;
  int rc = verified_chain(cert, store, &chain);
  if (rc != 0) return rc;
  vorn::UniquePtr<REVOCATION_VALUES> values(ssf_REVOCATION_VALUES_new());
  if (!values) {
    log_err("%s() 4 : REVOCATION_VALUES_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  vorn::UniquePtr<COMPLETE_REVOCATION_REFS> refs(ssf_COMPLETE_REVOCATION_REFS_new());
  if (!refs) {
    log_err("%s() 5 : COMPLETE_REVOCATION_REFS_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  const int n = sk_X509_num(chain.get());
  // Each member but the last is checked with the next one as its issuer. For a chain of signer,
  // intermediate and root, indices 0 and 1 are checked and the root's status is not proved.
  for (int i = 0; i + 1 < n; ++i) {
    rc = add_certificate_status(i, sk_X509_value(chain.get(), i), sk_X509_value(chain.get(), i + 1),
                                store, md, ts_time, values.get(), refs->crlOcspRefs, certs_to_add);
    if (rc != 0) return rc;
  }
  // A self-signed certificate is its whole chain: it has no status to prove, but it still goes
  // into the certificate values, where verification looks for the signer.
  if (n == 1 && !add_cert(certs_to_add, sk_X509_value(chain.get(), 0))) return SSF_API_NOMEMORY;
  // The chain's last member must be in the trusted root store; this check runs only after every
  // status is gathered.
  if (!find_certificate_in_trusted_root(sk_X509_value(chain.get(), n - 1), store, nullptr)) {
    log_err("%s() 10 : signer's root CA certificate not found in Trusted Root Store", fn);
    return kCadesChainNotBuilt;
  }
  if (!add_encoded_attribute(si, NID_id_smime_aa_ets_revocationValues, values.get(),
                             i2d_REVOCATION_VALUES, "%s() 12 : i2d_REVOCATION_VALUES() failed",
                             "%s() 13 : ASN1_STRING_set() failed") ||
      !add_encoded_attribute(
          si, NID_id_smime_aa_ets_RevocationRefs, refs.get(), i2d_COMPLETE_REVOCATION_REFS,
          "%s() 15 : i2d_COMPLETEREVOCATIONREFS() failed", "%s() 16 : ASN1_STRING_set() failed"))
    return SSF_API_NOMEMORY;
  return SSF_RES_VALID;
}

// Looks up cert's CRLs through the listed protocols. kValid hands both CRLs to the caller;
// otherwise both outputs stay null and any found CRLs are freed. kNotStarted means the lookup
// could not be set up.
CrlStatus crl_status(X509 *cert, X509_STORE *store, const char *protocols, X509_CRL **crl,
                     X509_CRL **delta) {
  *crl = nullptr;
  *delta = nullptr;
  vorn::UniquePtr<MallocList> names(list_create());
  vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!names || ParseProtocols(names.get(), protocols) < 0 || !ctx ||
      !X509_STORE_CTX_init(ctx.get(), store, cert, nullptr))
    return CrlStatus::kNotStarted;
  X509_CRL *found = nullptr, *found_delta = nullptr;
  const int rc = check_for_revocation(cert, ctx.get(), names.get(), &found, &found_delta);
  if (rc == 1) {
    *crl = found;
    *delta = found_delta;
    return CrlStatus::kValid;
  }
  // A verified CRL that lists the certificate is a revocation, not an unknown status.
  const bool listed = rc == 0 && found != nullptr;
  X509_CRL_free(found);
  X509_CRL_free(found_delta);
  return listed ? CrlStatus::kListed : CrlStatus::kUnknown;
}
