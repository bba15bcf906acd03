// Time-stamp requests to the configured authorities, the completion of signature and archive
// tokens with the TSA's certificate and revocation data, and the verification of single tokens.
#include <openssl/err.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/config/config.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"
#include "ssf/names/names.h"
#include "ssf/ssf.h"

namespace {

std::string subject_of(X509 *cert) {
  vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert));
  return name ? name.get() : "";
}

PKCS7_SIGNER_INFO *first_signer(PKCS7 *token) {
  if (token == nullptr || !PKCS7_type_is_signed(token)) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(token);
  return sk_PKCS7_SIGNER_INFO_num(infos) > 0 ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
}

bool is_gost2012_digest(const EVP_MD *md) {
  const int type = EVP_MD_type(md);
  return type != NID_undef &&
         (type == OBJ_txt2nid("1.2.643.7.1.1.2.2") || type == OBJ_txt2nid("1.2.643.7.1.1.2.3"));
}

int code_of_type(int type) {
  switch (type) {
    case kTsTypeSignature:
      return kCadesNoSignatureTimestamp;
    case kTsTypeEsc:
      return kCadesNoEscTimestamp;
    case kTsTypeArchive:
      return kCadesNoArchiveTimestamp;
    default:
      return SSF_RES_INITIAL;
  }
}

// Whether the certificate names an OCSP address (authority-information-access) and a URI among
// its CRL distribution points.
struct NamedSources {
  bool ocsp = false;
  bool crl = false;
  bool any() const { return ocsp || crl; }
};
NamedSources named_sources(X509 *cert) {
  NamedSources named;
  vorn::UniquePtr<AUTHORITY_INFO_ACCESS> aia(static_cast<AUTHORITY_INFO_ACCESS *>(
      X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr)));
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia.get()) && !named.ocsp; ++i) {
    ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
    named.ocsp = OBJ_obj2nid(ad->method) == NID_ad_OCSP && ad->location != nullptr &&
                 ad->location->type == GEN_URI;
  }
  vorn::UniquePtr<STACK_OF(DIST_POINT)> points(static_cast<STACK_OF(DIST_POINT) *>(
      X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; i < sk_DIST_POINT_num(points.get()) && !named.crl; ++i) {
    DIST_POINT_NAME *where = sk_DIST_POINT_value(points.get(), i)->distpoint;
    if (where == nullptr || where->type != 0) continue;
    for (int j = 0; j < sk_GENERAL_NAME_num(where->name.fullname) && !named.crl; ++j)
      named.crl = sk_GENERAL_NAME_value(where->name.fullname, j)->type == GEN_URI;
  }
  return named;
}

// What fetch_status finds: an OCSP answer and its responder, or a CRL and a delta CRL.
struct FetchedStatus {
  vorn::UniquePtr<OCSP_BASICRESP> basic;
  vorn::UniquePtr<X509> responder;
  vorn::UniquePtr<X509_CRL> crl, delta;
};

// The code of a CRL status that fetch_status asked for.
int crl_status_code(CrlStatus status, X509 *cert) {
  static const char fn[] = "fetch_status";
  switch (status) {
    case CrlStatus::kValid:
      return SSF_RES_VALID;
    case CrlStatus::kNotStarted:
      log_err("%s() 1 : X509_STORE_CTX_init() failed", fn);
      return kCadesCertUnknown;
    case CrlStatus::kListed:
      log_err("%s() 2 : certificate '%s' is listed in its issuer's CRL", fn,
              subject_of(cert).c_str());
      return kCadesCertRevoked;
    case CrlStatus::kUnknown:
      break;
  }
  log_err("%s() 3 : check_for_revocation() failed", fn);
  return kCadesCertUnknown;
}

// The status of a certificate of a TSA chain at `when` from the sources it names (`named`): the
// OCSP answer of its responders (as for signers), else the CRL of its distribution points. 0 with
// either the answer and its responder or the CRL (and the delta CRL when there is one) in *out;
// else 106 when a verified CRL lists it, or the code of the OCSP exchange, or 107. *out holds what
// was found in either case.
int fetch_status(const NamedSources &named, X509 *cert, X509 *issuer, X509_STORE *store,
                 const EVP_MD *md, const ASN1_GENERALIZEDTIME *when, FetchedStatus *out) {
  OCSP_BASICRESP *basic = nullptr;
  X509 *responder = nullptr;
  X509_CRL *crl = nullptr, *delta = nullptr;
  const int rc = named.ocsp
                     ? get_revValue(cert, issuer, store, md, when, &basic, &responder, &crl, &delta)
                     : crl_status_code(crl_status(cert, store, "http ldap", &crl, &delta), cert);
  out->basic.reset(basic);
  out->responder.reset(responder);
  out->crl.reset(crl);
  out->delta.reset(delta);
  return rc;
}

void log_no_revocation_source(const char *fn, X509 *cert) {
  log_write(
      "%s() : certificate '%s' names no CRL distribution point and no OCSP address, its "
      "revocation status is not checked",
      fn, subject_of(cert).c_str());
}

// What a token's SignerInfo receives: revocation values and the certificates of its certificate
// values.
struct TokenValues {
  vorn::UniquePtr<REVOCATION_VALUES> values;
  vorn::UniquePtr<STACK_OF(X509)> certs;
};

// The verified chain of a TSA certificate.
int verify_tsa_chain(X509 *tsa_cert, X509_STORE *store, vorn::UniquePtr<STACK_OF(X509)> *chain) {
  static const char fn[] = "AddTimestampRevocationValues";
  vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, tsa_cert, nullptr)) {
    log_err("%s() 2 : X509_STORE_CTX_init() failed", fn);
    return kCadesBadTspResponse;
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    log_err("%s() 3 : X509_verify_cert() failed, reason: '%s'", fn,
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    return kCadesTspCertUntrusted;
  }
  chain->reset(X509_STORE_CTX_get1_chain(ctx.get()));
  if (!*chain) {
    log_err("%s() 4 : X509_STORE_CTX_get_chain() failed", fn);
    return kCadesTspCertUntrusted;
  }
  return SSF_RES_VALID;
}

// The status of chain member #i at gen_time into the values: the TSA certificate's from the
// sources it names (none: nothing to add), an intermediate CA's from its CRLs (the chain's CAs are
// in store).
int add_member_status(STACK_OF(X509) *chain, int i, X509_STORE *store, const EVP_MD *md,
                      const ASN1_GENERALIZEDTIME *gen_time, TokenValues *v) {
  static const char fn[] = "AddTimestampRevocationValues";
  X509 *c = sk_X509_value(chain, i);
  X509 *issuer = sk_X509_value(chain, i + 1);
  if (c == nullptr || issuer == nullptr) {
    log_err("%s() 6 : cert or issuer #%d is NULL", fn, i);
    return kCadesTspCertUntrusted;
  }
  FetchedStatus status;
  int rc = 1;
  if (i == 0) {
    const NamedSources named = named_sources(c);
    if (!named.any()) {
      log_no_revocation_source(fn, c);
      return SSF_RES_VALID;
    }
    int code = fetch_status(named, c, issuer, store, md, gen_time, &status);
    if (code != 0) {
      log_err("%s() 7 : TSA certificate '%s' is revoked or its status is unknown", fn,
              subject_of(c).c_str());
      log_err("%s() 7 : fetch_status() failed, code = %d", fn, code);
      return kCadesTspCertUntrusted;
    }
    if (status.responder && !add_cert(v->certs.get(), status.responder.get()))
      return kCadesBadTspResponse;
  } else {
    X509_CRL *crl = nullptr, *delta = nullptr;
    rc = crl_status(c, store, "http ldap", &crl, &delta) == CrlStatus::kValid ? 1 : 0;
    status.crl.reset(crl);
    status.delta.reset(delta);
  }
  if (rc != 1) {
    log_err("%s() 7 : check_for_revocation #%d failed", fn, i);
    return kCadesTspCertUntrusted;
  }
  if (status.basic) {
    if (!sk_OCSP_BASICRESP_push(v->values->ocspVals, status.basic.get()))
      return kCadesBadTspResponse;
    status.basic.release();
  }
  for (vorn::UniquePtr<X509_CRL> *one : {&status.crl, &status.delta}) {
    if (!*one) continue;
    if (!sk_X509_CRL_push(v->values->crlVals, one->get())) return kCadesBadTspResponse;
    one->release();
  }
  return SSF_RES_VALID;
}

// The token's SignerInfo, which must name the TSA certificate.
PKCS7_SIGNER_INFO *token_signer(PKCS7 *token, X509 *tsa_cert) {
  static const char fn[] = "AddTimestampRevocationValues";
  PKCS7_SIGNER_INFO *si = first_signer(token);
  if (si == nullptr) {
    log_err("%s() 8 : signer_info in timestamp not found", fn);
    return nullptr;
  }
  if (si->issuer_and_serial == nullptr ||
      X509_NAME_cmp(si->issuer_and_serial->issuer, X509_get_issuer_name(tsa_cert)) != 0 ||
      ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(tsa_cert)) != 0) {
    log_err("%s() 9 : signer_info and certificate don't match", fn);
    return nullptr;
  }
  return si;
}

// The references of the values: one identifier for each CRL and each OCSP answer.
vorn::UniquePtr<COMPLETE_REVOCATION_REFS> make_revocation_refs(REVOCATION_VALUES *values,
                                                               const EVP_MD *md) {
  static const char fn[] = "AddTimestampRevocationValues";
  vorn::UniquePtr<COMPLETE_REVOCATION_REFS> refs(ssf_COMPLETE_REVOCATION_REFS_new());
  if (!refs) {
    log_err("%s() 10 : COMPLETEREVOCATIONREFS_new() failed", fn);
    return nullptr;
  }
  for (int k = 0; k < sk_X509_CRL_num(values->crlVals); ++k) {
    vorn::UniquePtr<CRL_VALIDATED_ID> id(make_crl_id(sk_X509_CRL_value(values->crlVals, k), md));
    if (!id || !sk_CRL_VALIDATED_ID_push(refs->crlOcspRefs->crlids->crls, id.get())) {
      log_err("%s() 11 : make_crl_id( #%d ) failed", fn, k);
      return nullptr;
    }
    id.release();
  }
  for (int k = 0; k < sk_OCSP_BASICRESP_num(values->ocspVals); ++k) {
    vorn::UniquePtr<OCSP_RESPONSES_ID> id(
        make_ocsp_resp_id(sk_OCSP_BASICRESP_value(values->ocspVals, k), md));
    if (!id || !sk_OCSP_RESPONSES_ID_push(refs->crlOcspRefs->ocspids->OcspRespIds, id.get())) {
      log_err("%s() 11.1 : make_ocsp_resp_id( #%d ) failed", fn, k);
      return nullptr;
    }
    id.release();
  }
  return refs;
}

// The certificate values, then the revocation values and references, into the SignerInfo.
int add_token_attributes(PKCS7_SIGNER_INFO *si, const TokenValues &v,
                         COMPLETE_REVOCATION_REFS *refs, X509_STORE *store, const EVP_MD *md,
                         bool *added) {
  static const char fn[] = "AddTimestampRevocationValues";
  unsigned char *der = nullptr;
  int refs_length = i2d_COMPLETE_REVOCATION_REFS(refs, &der);
  vorn::UniquePtr<unsigned char> refs_der(der);
  if (refs_length <= 0) {
    log_err("%s() 13 : i2d_COMPLETE_REVOCATION_REFS() failed", fn);
    return kCadesBadTspResponse;
  }
  der = nullptr;
  int values_length = i2d_REVOCATION_VALUES(v.values.get(), &der);
  vorn::UniquePtr<unsigned char> values_der(der);
  if (values_length <= 0) {
    log_err("%s() 15 : i2d_REVOCATION_VALUES() failed", fn);
    return kCadesBadTspResponse;
  }
  STACK_OF(X509) *cert_values = nullptr;
  int rc = add_certValues_attribute(si, md, v.certs.get(), store, &cert_values);
  vorn::UniquePtr<STACK_OF(X509)> cert_values_owner(cert_values);
  if (rc != 1) {
    log_err("%s() 16 : add_certValues_attribute() failed", fn);
    return kCadesBadTspResponse;
  }
  *added = true;
  bool ok = add_sequence_attribute(si, NID_id_smime_aa_ets_revocationValues, values_der.get(),
                                   values_length);
  ok =
      add_sequence_attribute(si, NID_id_smime_aa_ets_RevocationRefs, refs_der.get(), refs_length) &&
      ok;
  return ok ? 0 : kCadesBadTspResponse;
}

// The completion of signature and ES-C tokens: the status of the TSA certificate at the token's
// genTime, from the OCSP address or the CRL distribution points it names (as for signers; a
// certificate naming neither is taken without), and the CRLs of the intermediate CAs of its chain
// go into the token's SignerInfo as values and references, with the chain and the OCSP responder
// as certificate values. A TSA certificate whose status cannot be established (revoked, unknown,
// an answer or CRL that cannot be verified) is refused. `added` tells whether anything was added.
int AddTimestampRevocationValues(PKCS7 *token, X509 *tsa_cert, X509_STORE *store, const EVP_MD *md,
                                 bool *added) {
  static const char fn[] = "AddTimestampRevocationValues";
  *added = false;
  if (tsa_cert == nullptr || store == nullptr) {
    log_err("%s() 1 : bad args", fn);
    return kCadesBadTspResponse;
  }
  vorn::UniquePtr<STACK_OF(X509)> chain;
  int rc = verify_tsa_chain(tsa_cert, store, &chain);
  if (rc != 0) return rc;
  const int n = sk_X509_num(chain.get());
  if (n < 2) {
    log_write("%s(): TSA certificate is itself a trusted root, no revocation data to add", fn);
    return SSF_RES_VALID;
  }
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> gen_time(token_gen_time(token));
  if (!gen_time) {
    log_err("%s() 4.1 : the token's genTime cannot be read", fn);
    return kCadesBadTspResponse;
  }
  TokenValues v{vorn::UniquePtr<REVOCATION_VALUES>(ssf_REVOCATION_VALUES_new()),
                vorn::UniquePtr<STACK_OF(X509)>(sk_X509_new_null())};
  if (!v.values || !v.certs) {
    log_err("%s() 5 : REVOCATION_VALUES_new() failed", fn);
    return kCadesBadTspResponse;
  }
  for (int i = 0; i < n; ++i)
    if (!add_cert(v.certs.get(), sk_X509_value(chain.get(), i))) return kCadesBadTspResponse;
  for (int i = 0; i + 1 < n; ++i) {
    rc = add_member_status(chain.get(), i, store, md, gen_time.get(), &v);
    if (rc != 0) return rc;
  }
  if (sk_X509_CRL_num(v.values->crlVals) == 0 && sk_OCSP_BASICRESP_num(v.values->ocspVals) == 0) {
    log_write("%s(): no revocation data to add", fn);
    return SSF_RES_VALID;
  }
  PKCS7_SIGNER_INFO *si = token_signer(token, tsa_cert);
  if (si == nullptr) return kCadesBadTspResponse;
  vorn::UniquePtr<COMPLETE_REVOCATION_REFS> refs = make_revocation_refs(v.values.get(), md);
  if (!refs) return kCadesBadTspResponse;
  return add_token_attributes(si, v, refs.get(), store, md, added);
}

// Revocation values carried with a token, one source of its chain's status.
struct CarriedValues {
  const char *what;
  STACK_OF(OCSP_BASICRESP) *answers;
  STACK_OF(X509_CRL) *crls;
};

// A store for asking the network about a member of a verified TSA chain: the certificates of
// `store` and the chain, all of them already judged.
vorn::UniquePtr<X509_STORE> status_store(X509_STORE *store, STACK_OF(X509) *chain) {
  vorn::UniquePtr<X509_STORE> out(X509_STORE_new());
  vorn::UniquePtr<STACK_OF(X509)> known(X509_STORE_get1_all_certs(store));
  if (!out || !known) return nullptr;
  for (STACK_OF(X509) *list : {known.get(), chain})
    for (int i = 0; i < sk_X509_num(list); ++i)
      if (!X509_STORE_add_cert(out.get(), sk_X509_value(list, i))) return nullptr;
  return out;
}

// The status at `when` of one certificate of a verified TSA chain: from the carried values in
// their order, else from the sources the certificate names; a certificate naming none is taken.
int tsa_chain_member_status(X509 *cert, X509 *issuer, const ASN1_GENERALIZEDTIME *when,
                            X509_STORE *store, STACK_OF(X509) *chain,
                            const std::vector<CarriedValues> &carried, STACK_OF(X509) *certs,
                            const EVP_MD *md) {
  static const char fn[] = "verify_signature_timestamp_rev_status";
  int64_t seconds = 0;
  if (!asn1_time_seconds(when, &seconds)) {
    log_err("%s() : the token's genTime is not a valid time", fn);
    return kCadesBadTspResponse;
  }
  const std::string name = subject_of(cert);
  for (const CarriedValues &values : carried) {
    bool found = false;
    int rc = ocsp_values_status(cert, issuer, seconds, store, values.answers, certs, &found);
    if (rc == 0 && !found) rc = crl_values_status(cert, issuer, seconds, values.crls, &found);
    if (rc != 0) return rc;
    if (found) {
      log_write("%s() : status of '%s' from %s", fn, name.c_str(), values.what);
      return SSF_RES_VALID;
    }
  }
  const NamedSources named = named_sources(cert);
  if (!named.any()) {
    log_no_revocation_source(fn, cert);
    return SSF_RES_VALID;
  }
  log_write("%s() : status of '%s' not carried, asking the sources its certificate names", fn,
            name.c_str());
  vorn::UniquePtr<X509_STORE> asking = status_store(store, chain);
  if (!asking) return SSF_API_NOMEMORY;
  FetchedStatus status;
  return fetch_status(named, cert, issuer, asking.get(), md, when, &status);
}

// The archive completion: status of the TSA chain at genTime and the certificate values.
int add_archive_values(PKCS7 *token, X509 *tsa_cert, X509_STORE *store, const EVP_MD *md) {
  static const char fn[] = "make_time_stamp";
  PKCS7_SIGNER_INFO *si = first_signer(token);
  TS_TST_INFO *tst = PKCS7_to_TS_TST_INFO(token);
  vorn::UniquePtr<TS_TST_INFO> tst_owner(tst);
  const ASN1_GENERALIZEDTIME *gen_time = tst != nullptr ? TS_TST_INFO_get_time(tst) : nullptr;
  if (si == nullptr || gen_time == nullptr) {
    log_err("%s() 1 : timestamp signer info or genTime not found", fn);
    return kCadesBadTspResponse;
  }
  vorn::UniquePtr<STACK_OF(X509)> certs_to_add(sk_X509_new_null());
  if (!certs_to_add) {
    log_err("%s() 2 : sk_X509_new_null() failed", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  AddCACertsToStore(nullptr, store);
  int rc = add_revValues_attribute(si, tsa_cert, store, md, gen_time, certs_to_add.get());
  if (rc != 0) {
    log_err("%s() : add_revValues_attribute() failed", fn);
    return rc;
  }
  STACK_OF(X509) *added = nullptr;
  rc = add_certValues_attribute(si, md, certs_to_add.get(), store, &added);
  vorn::UniquePtr<STACK_OF(X509)> added_owner(added);
  if (rc != 1) {
    log_err("%s() : add_certValues_attribute() failed", fn);
    return rc;
  }
  if (!check_certs_validity(added, gen_time)) {
    log_err("%s() 8 : not all certificates are valid at timestamp time", fn);
    return SSF_API_NOMEMORY;
  }
  return SSF_RES_VALID;
}

// The request: the digest of data under md as message imprint, the TSA's certificate asked for.
int make_request(const unsigned char *data, int length, const EVP_MD *md,
                 vorn::UniquePtr<TS_REQ> *request) {
  static const char fn[] = "make_time_stamp";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!EVP_Digest(data, static_cast<size_t>(length), digest, &digest_length, md, nullptr)) {
    log_err("%s() 2 : EVP_Digest() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  request->reset(TS_REQ_new());
  vorn::UniquePtr<TS_MSG_IMPRINT> imprint(TS_MSG_IMPRINT_new());
  vorn::UniquePtr<X509_ALGOR> algorithm(X509_ALGOR_new());
  if (!*request || !imprint || !algorithm ||
      !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_type(md)), V_ASN1_UNDEF, nullptr) ||
      !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
      !TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(digest_length)) ||
      !TS_REQ_set_version(request->get(), 1) ||
      !TS_REQ_set_msg_imprint(request->get(), imprint.get()) ||
      !TS_REQ_set_cert_req(request->get(), 1)) {
    log_err("%s() 8 : ASN1_OCTET_STRING_new() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  return SSF_RES_VALID;
}

// Sends the request to the TSA at url; on 0 *token is a copy of the answer's token.
int ts_sendreq(const char *url, TS_REQ *request, vorn::UniquePtr<PKCS7> *token) {
  static const char fn[] = "make_time_stamp";
  SSF_TS_OCSP_REQUEST descriptor{kTsOcspRequestTs, kTsQueryHeader, request};
  vorn::UniquePtr<TS_RESP> response(static_cast<TS_RESP *>(SSF_TS_OCSP_sendreq(url, &descriptor)));
  if (!response) {
    log_err("%s() : SSF_TS_OCSP_sendreq() failed", "SSF_TS_sendreq");
    log_err("%s() 5 : SSF_TS_sendreq( '%s' ) failed", fn, url_for_trace(url).c_str());
    return kCadesBadTspResponse;
  }
  PKCS7 *received = TS_RESP_get_token(response.get());
  if (received == nullptr) {
    TS_STATUS_INFO *info = TS_RESP_get_status_info(response.get());
    log_err("%s() 6 : TS_RESP_get_token() failed, response has status '%s'", fn,
            ASN1_INTEGER_to_string(info != nullptr ? TS_STATUS_INFO_get0_status(info) : nullptr)
                .c_str());
    SSF_TS_check_status_info(response.get());
    print_veyssl_errors();
    return kCadesBadTspResponse;
  }
  token->reset(PKCS7_dup(received));
  if (!*token) return SSF_API_NOMEMORY;
  return SSF_RES_VALID;
}

// The TSA certificate of the token when `wanted`, and the refusal of GOST R 34.10-2001
// signatures made after their cut-off.
int check_tsa(PKCS7 *token, bool wanted, vorn::UniquePtr<X509> *tsa_cert) {
  static const char fn[] = "make_time_stamp";
  if (wanted) {
    tsa_cert->reset(ssf_get_ts_cert(token));
    if (!*tsa_cert) {
      log_err("%s() 7 : ssf_get_ts_cert() failed", fn);
      return kCadesBadTspResponse;
    }
  }
  PKCS7_SIGNER_INFO *si = first_signer(token);
  char oid[64] = {};
  if (si != nullptr && si->digest_enc_alg != nullptr)
    OBJ_obj2txt(oid, sizeof oid, si->digest_enc_alg->algorithm, 1);
  if (std::strcmp(oid, "1.2.643.2.2.19") == 0) {
    vorn::UniquePtr<TS_TST_INFO> tst(PKCS7_to_TS_TST_INFO(token));
    int64_t gen = 0;
    if (!tst || !asn1_time_seconds(TS_TST_INFO_get_time(tst.get()), &gen) ||
        gen > static_cast<int64_t>(get_gost2001_exp_time())) {
      log_err("%s() 7.1 : Gost R 34.10-2001 not allowed", fn);
      return -1;
    }
  }
  return SSF_RES_VALID;
}

// The completion by type: signature and ES-C tokens carry the TSA chain's status and certificates
// in their SignerInfo, archive tokens the status and values of the whole TSA chain.
int complete_token(int type, PKCS7 *token, X509 *tsa_cert, X509_STORE *store, const EVP_MD *md) {
  static const char fn[] = "make_time_stamp";
  switch (type) {
    case kTsTypeUnknown:
      log_err("%s() 8 : TS_TYPE_UNKNOWN", fn);
      return -1;
    case kTsTypeSignature:
    case kTsTypeEsc: {
      AddCACertsToStore(nullptr, store);
      bool added = false;
      int rc = AddTimestampRevocationValues(token, tsa_cert, store, md, &added);
      if (rc != 0) {
        log_err("%s() 8 : AddTimestampRevocationValues() failed", fn);
        return rc;
      }
      if (added) {
        // The TSA chain now travels in the token's certValues attribute.
        sk_X509_pop_free(token->d.sign->cert, X509_free);
        token->d.sign->cert = nullptr;
      }
      return SSF_RES_VALID;
    }
    case kTsTypeArchive:
      return add_archive_values(token, tsa_cert, store, md);
    default:
      return SSF_RES_VALID;
  }
}

// The completed token's DER, verified over data as its type asks; *gen_time (optional) receives
// its genTime.
int verify_new_token(int type, PKCS7 *token, const unsigned char *data, int length,
                     X509_STORE *store, ASN1_GENERALIZEDTIME **gen_time,
                     vorn::UniquePtr<ASN1_STRING> *token_der) {
  static const char fn[] = "make_time_stamp";
  unsigned char *raw_der = nullptr;
  int der_length = i2d_PKCS7(token, &raw_der);
  vorn::UniquePtr<unsigned char> der(raw_der);
  if (der_length <= 0) {
    log_err("%s() 9 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return kCadesBadTspResponse;
  }
  token_der->reset(ASN1_STRING_new());
  vorn::UniquePtr<ASN1_STRING> data_string(ASN1_OCTET_STRING_new());
  bool ok = *token_der && data_string && ASN1_STRING_set(token_der->get(), der.get(), der_length) &&
            ASN1_OCTET_STRING_set(data_string.get(), data, length);
  if (!ok) {
    log_err("%s() 10 : ASN1_STRING_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  int rc =
      ssf_verify_TS(token_der->get(), data_string.get(), store, type, gen_time, nullptr, nullptr);
  if (rc != 0) {
    log_err("%s() 11 : ssf_verify_TS() failed", fn);
    if (gen_time != nullptr) {
      ASN1_GENERALIZEDTIME_free(*gen_time);
      *gen_time = nullptr;
    }
  }
  return rc;
}

}  // namespace

int make_time_stamp(int type, ASN1_STRING **token_out, const unsigned char *data, int length,
                    const EVP_MD *md, X509_STORE *store, X509 **tsa_cert_out,
                    ASN1_GENERALIZEDTIME **gen_time_out) {
  static const char fn[] = "make_time_stamp";
  if (token_out != nullptr) *token_out = nullptr;
  if (tsa_cert_out != nullptr) *tsa_cert_out = nullptr;
  if (gen_time_out != nullptr) *gen_time_out = nullptr;
  if (token_out == nullptr || md == nullptr || store == nullptr ||
      (data == nullptr && length > 0) || length < 0) {
    log_err("%s() 0 : bad args", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  const char *url = is_gost2012_digest(md) ? tsp_server_2012 : tsp_server;
  log_write("%s() : '%s' digest algorithm, tsp_url = '%s'", fn, OBJ_nid2ln(EVP_MD_type(md)),
            url != nullptr ? url_for_trace(url).c_str() : "");
  vorn::UniquePtr<TS_REQ> request;
  int rc = make_request(data, length, md, &request);
  if (rc != 0) return rc;
  if (url == nullptr) {
    log_err("%s() 1 : 'tsp_server' is not specified", fn);
    return kCadesNoTspServer;
  }
  vorn::UniquePtr<PKCS7> token;
  vorn::UniquePtr<X509> tsa_cert;
  vorn::UniquePtr<ASN1_STRING> token_der;
  const bool tsa_wanted = tsa_cert_out != nullptr || type == kTsTypeSignature ||
                          type == kTsTypeEsc || type == kTsTypeArchive;
  if ((rc = ts_sendreq(url, request.get(), &token)) != 0 ||
      (rc = check_tsa(token.get(), tsa_wanted, &tsa_cert)) != 0 ||
      (rc = complete_token(type, token.get(), tsa_cert.get(), store, md)) != 0 ||
      (rc = verify_new_token(type, token.get(), data, length, store, gen_time_out, &token_der)) !=
          0)
    return rc;
  *token_out = token_der.release();
  if (tsa_cert_out != nullptr) *tsa_cert_out = tsa_cert.release();
  return SSF_RES_VALID;
}

int ssf_verify_TS(const ASN1_STRING *ts_token, const ASN1_OCTET_STRING *data, X509_STORE *store,
                  int type, ASN1_GENERALIZEDTIME **gen_time, STACK_OF(X509) *pab_certs,
                  const ASN1_GENERALIZEDTIME *atTime, REVOCATION_VALUES *signature_values) {
  static const char fn[] = "ssf_verify_TS";
  if (gen_time != nullptr) *gen_time = nullptr;
  vorn::UniquePtr<BIO> bio(ts_token != nullptr && ts_token->data != nullptr
                               ? BIO_new_mem_buf(ts_token->data, ts_token->length)
                               : nullptr);
  if (!bio) {
    log_err("%s() 1 : BIO_new_mem_buf() failed", fn);
    return -1;
  }
  vorn::UniquePtr<PKCS7> token(d2i_PKCS7_bio(bio.get(), nullptr));
  if (!token) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return -1;
  }
  vorn::UniquePtr<TS_TST_INFO> tst(PKCS7_to_TS_TST_INFO(token.get()));
  if (!tst) {
    log_err("%s() 3 : PKCS7_to_TS_TST_INFO() failed", fn);
    print_veyssl_errors();
    return kCadesBadTspResponse;
  }
  if (gen_time != nullptr) *gen_time = ASN1_STRING_dup(TS_TST_INFO_get_time(tst.get()));
  int rc = ssf_verify_TS_token(token.get(), tst.get(), data, store, type, pab_certs, atTime,
                               signature_values);
  if (rc != 0) log_err("%s() 4 : ssf_verify_TS_token() failed", fn);
  return rc;
}

namespace {

// The toolkit's verification context of a token: signature, version and signer checks, the data
// imprint when there is data, and a reference of its own to the store.
int new_verify_ctx(const ASN1_OCTET_STRING *data, X509_STORE *store,
                   vorn::UniquePtr<TS_VERIFY_CTX> *ctx) {
  static const char fn[] = "ssf_verify_TS_token";
  ctx->reset(TS_VERIFY_CTX_new());
  if (!*ctx) {
    log_err("%s() 1: TS_VERIFY_CTX_new() failed", fn);
    return -1;
  }
  int flags = TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_SIGNER;
  if (data != nullptr) {
    BIO *bio = BIO_new_mem_buf(data->data, data->length);
    if (bio == nullptr) {
      log_err("%s() 2: BIO_new_mem_buf() failed", fn);
      return -1;
    }
    TS_VERIFY_CTX_set_data(ctx->get(), bio);
    flags |= TS_VFY_DATA;
  }
  TS_VERIFY_CTX_set_flags(ctx->get(), flags);
  // The context frees what it is given: it gets references of its own.
  if (!X509_STORE_up_ref(store)) return -1;
  TS_VERIFY_CTX_set_store(ctx->get(), store);
  return SSF_RES_VALID;
}

// The certificates that help build the TSA chain: the token's certificate values and its
// SignedData certificates. They are never trusted: the chain must end in the caller's store
// (configured CA file or address book).
vorn::UniquePtr<STACK_OF(X509)> untrusted_certs(PKCS7 *token, PKCS7_SIGNER_INFO *si) {
  static const char fn[] = "ssf_verify_TS_token";
  vorn::UniquePtr<STACK_OF(X509)> untrusted(sk_X509_new_null());
  if (!untrusted) return nullptr;
  const ASN1_STRING *values_der = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_certValues);
  if (values_der != nullptr) {
    STACK_OF(X509) *raw_values = nullptr;
    X509_STORE *unused = nullptr;
    LoadCertificates(&raw_values, &unused, nullptr, si);
    vorn::UniquePtr<STACK_OF(X509)> values(raw_values);
    vorn::UniquePtr<X509_STORE> unused_owner(unused);
    dbg("%s() : %d certs found in 'certValues' attribute", fn, sk_X509_num(values.get()));
    for (int i = 0; i < sk_X509_num(values.get()); ++i)
      add_cert(untrusted.get(), sk_X509_value(values.get(), i));
  }
  for (int i = 0; i < sk_X509_num(token->d.sign->cert); ++i)
    add_cert(untrusted.get(), sk_X509_value(token->d.sign->cert, i));
  return untrusted;
}

// The time the TSA chain is verified at: atTime, else the token's genTime with
// "common:verify_use_signing_time", else now (-1).
bool verification_time(const ASN1_GENERALIZEDTIME *atTime, TS_TST_INFO *tst_info, time_t *at) {
  const ASN1_GENERALIZEDTIME *at_time = atTime;
  if (at_time == nullptr && verify_use_signing_time) at_time = TS_TST_INFO_get_time(tst_info);
  *at = static_cast<time_t>(-1);
  if (at_time == nullptr) return true;
  int64_t seconds = 0;
  if (!asn1_time_seconds(at_time, &seconds)) {
    log_err("%s() : verification time is not a valid time", "ssf_verify_TS_token");
    return false;
  }
  *at = static_cast<time_t>(seconds);
  return true;
}

// The TSA certificate's chain built at `at` (-1: now) and ending in a trusted root; *chain_ctx
// keeps the chain.
int verify_tsp_certificate(int type, X509 *tsa, STACK_OF(X509) *untrusted, X509_STORE *store,
                           time_t at, STACK_OF(X509) *pab_certs,
                           vorn::UniquePtr<X509_STORE_CTX> *chain_ctx) {
  static const char fn[] = "ssf_verify_TS_token";
  chain_ctx->reset(X509_STORE_CTX_new());
  if (!*chain_ctx) {
    log_err("%s() 4 : X509_STORE_CTX_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  if (!X509_STORE_CTX_init(chain_ctx->get(), store, tsa, untrusted)) {
    log_err("%s() 5 : X509_STORE_CTX_init() failed", fn);
    return SSF_API_NOMEMORY;
  }
  if (at != static_cast<time_t>(-1)) X509_STORE_CTX_set_time(chain_ctx->get(), 0, at);
  if (X509_verify_cert(chain_ctx->get()) != 1) {
    log_err("%s() 7 : TSP certificate is invalid, reason:  '%s'", fn,
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain_ctx->get())));
    return code_of_type(type);
  }
  STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(chain_ctx->get());
  if (chain == nullptr) {
    log_err("%s() 8 : X509_STORE_CTX_get_chain() failed", fn);
    return kCadesTspCertUntrusted;
  }
  if (!find_certificate_in_trusted_root(sk_X509_value(chain, sk_X509_num(chain) - 1), store,
                                        pab_certs)) {
    log_err("%s() 9 : find_certificate_in_trusted_root() failed", fn);
    return kCadesTspCertUntrusted;
  }
  return SSF_RES_VALID;
}

// The toolkit's token checks at `at`, with the TSA certificate among the token's certificates and
// the untrusted ones to build its chain from.
int verify_token(int type, TS_VERIFY_CTX *ctx, PKCS7 *token, X509 *tsa, STACK_OF(X509) *untrusted,
                 time_t at, X509_STORE *store) {
  static const char fn[] = "ssf_verify_TS_token";
  bool listed = false;
  for (int i = 0; i < sk_X509_num(token->d.sign->cert); ++i)
    if (X509_cmp(sk_X509_value(token->d.sign->cert, i), tsa) == 0) listed = true;
  if (!listed && !PKCS7_add_certificate(token, tsa)) return SSF_API_NOMEMORY;
  // The toolkit builds the TSA chain from the token's certificates and these.
  STACK_OF(X509) *ctx_certs = sk_X509_new_null();
  for (int i = 0; ctx_certs != nullptr && i < sk_X509_num(untrusted); ++i)
    add_cert(ctx_certs, sk_X509_value(untrusted, i));
  if (ctx_certs != nullptr) TS_VERIFY_CTX_set_certs(ctx, ctx_certs);
  if (SSF_TS_RESP_verify_token(at, ctx, token, store) != 1) {
    log_err("%s() 10 : SSF_TS_RESP_verify_token() failed", fn);
    print_veyssl_errors();
    return code_of_type(type);
  }
  return SSF_RES_VALID;
}

}  // namespace

int ssf_verify_TS_token(PKCS7 *token, TS_TST_INFO *tst_info, const ASN1_OCTET_STRING *data,
                        X509_STORE *store, int type, STACK_OF(X509) *pab_certs,
                        const ASN1_GENERALIZEDTIME *atTime, REVOCATION_VALUES *signature_values) {
  static const char fn[] = "ssf_verify_TS_token";
  if (token == nullptr || tst_info == nullptr || store == nullptr) return SSF_RES_INITIAL;
  vorn::UniquePtr<TS_VERIFY_CTX> ctx;
  int rc = new_verify_ctx(data, store, &ctx);
  if (rc != 0) return rc;
  vorn::UniquePtr<X509> tsa(ssf_get_ts_cert(token));
  if (!tsa) {
    log_err("%s() 3 : ssf_get_ts_cert() failed", fn);
    return kCadesBadTspResponse;
  }
  PKCS7_SIGNER_INFO *si = first_signer(token);
  if (si == nullptr) {
    log_err("%s() 6 : no signer info found in timestamp", fn);
    return kCadesBadTspResponse;
  }
  vorn::UniquePtr<STACK_OF(X509)> untrusted = untrusted_certs(token, si);
  if (!untrusted) return SSF_API_NOMEMORY;
  time_t at = static_cast<time_t>(-1);
  if (!verification_time(atTime, tst_info, &at)) return SSF_RES_SIGNATURE_INVALID;
  vorn::UniquePtr<X509_STORE_CTX> chain_ctx;
  if ((rc = verify_tsp_certificate(type, tsa.get(), untrusted.get(), store, at, pab_certs,
                                   &chain_ctx)) != 0 ||
      (rc = verify_token(type, ctx.get(), token, tsa.get(), untrusted.get(), at, store)) != 0)
    return rc;
  switch (type) {
    case kTsTypeArchive: {
      rc = verify_archive_timestamp_rev_status(si, TS_TST_INFO_get_time(tst_info));
      if (rc != 0) log_err("%s() : verify_archive_timestamp_rev_status() failed", fn);
      return rc;
    }
    case kTsTypeSignature:
    case kTsTypeEsc: {
      // The TSA chain's CRLs are judged at the token's own time, so that the token keeps
      // verifying after they expire.
      rc = verify_signature_timestamp_rev_status(si, X509_STORE_CTX_get0_chain(chain_ctx.get()),
                                                 store, TS_TST_INFO_get_time(tst_info), token,
                                                 signature_values, untrusted.get());
      if (rc != 0) log_err("%s() : verify_signature_timestamp_rev_status() failed", fn);
      return rc;
    }
    default:
      log_err("%s() : unknown timestamp type: %d", fn, type);
      return SSF_API_UNKNOWN_SECTK_ERROR;
  }
}

int verify_signature_timestamp_rev_status(PKCS7_SIGNER_INFO *si, STACK_OF(X509) *chain,
                                          X509_STORE *store, const ASN1_GENERALIZEDTIME *atTime,
                                          PKCS7 *token, REVOCATION_VALUES *signature_values,
                                          STACK_OF(X509) *certs) {
  static const char fn[] = "verify_signature_timestamp_rev_status";
  if (si == nullptr || chain == nullptr) {
    log_err("%s() 0 : si or chain is NULL", fn);
    return SSF_RES_INITIAL;
  }
  if (check_rev_and_cert_refs_and_vals(si) != 0) {
    log_err("%s() 1 : check_rev_and_cert_refs_and_vals() failed", fn);
    return kCadesBadTspResponse;
  }
  const int n = sk_X509_num(chain);
  if (n < 2) {
    log_write("%s() : TSA certificate is itself a trusted root, no revocation check", fn);
    return SSF_RES_VALID;
  }
  if (store == nullptr || atTime == nullptr) {
    log_err("%s() 0 : store or time is NULL", fn);
    return SSF_RES_INITIAL;
  }
  // What the token carries: its revocation values and the CRLs of its SignedData.
  vorn::UniquePtr<REVOCATION_VALUES> values;
  const ASN1_STRING *der = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_revocationValues);
  if (der != nullptr) {
    const unsigned char *p = der->data;
    values.reset(d2i_REVOCATION_VALUES(nullptr, &p, der->length));
    if (!values) {
      log_err("%s() 3 : d2i_REVOCATION_VALUES() failed", fn);
      print_veyssl_errors();
      return kCadesBadTspResponse;
    }
  } else {
    log_write("%s() : no revocation values found in timestamp", fn);
  }
  vorn::UniquePtr<STACK_OF(X509_CRL)> own_crls(sk_X509_CRL_new_null());
  vorn::UniquePtr<STACK_OF(X509)> helpers(X509_STORE_get1_all_certs(store));
  if (!own_crls || !helpers) return SSF_API_NOMEMORY;
  for (STACK_OF(X509_CRL) *list :
       {values ? values->crlVals : nullptr,
        token != nullptr && PKCS7_type_is_signed(token) ? token->d.sign->crl : nullptr})
    for (int i = 0; i < sk_X509_CRL_num(list); ++i) {
      X509_CRL *crl = sk_X509_CRL_value(list, i);
      if (!X509_CRL_up_ref(crl)) return SSF_API_NOMEMORY;
      vorn::UniquePtr<X509_CRL> reference(crl);
      if (!sk_X509_CRL_push(own_crls.get(), crl)) return SSF_API_NOMEMORY;
      reference.release();
    }
  for (int i = 0; i < sk_X509_num(certs); ++i)
    if (!add_cert(helpers.get(), sk_X509_value(certs, i))) return SSF_API_NOMEMORY;
  std::vector<CarriedValues> carried = {
      {"the time stamp's own values", values ? values->ocspVals : nullptr, own_crls.get()}};
  if (signature_values != nullptr)
    carried.push_back({"the signature's revocation values", signature_values->ocspVals,
                       signature_values->crlVals});
  const EVP_MD *md =
      si->digest_alg != nullptr ? EVP_get_digestbyobj(si->digest_alg->algorithm) : nullptr;
  if (md == nullptr) md = EVP_sha1();
  // The TSA certificate first, then every intermediate CA.
  for (int i = 0; i + 1 < n; ++i) {
    X509 *c = sk_X509_value(chain, i);
    int rc = tsa_chain_member_status(c, sk_X509_value(chain, i + 1), atTime, store, chain, carried,
                                     helpers.get(), md);
    if (rc != 0) {
      if (i == 0)
        log_err("%s() 4 : revocation check failed for TSA certificate (name = '%s')", fn,
                subject_of(c).c_str());
      else
        log_err("%s() 4 : revocation check failed for intermediate CA #%d (name = '%s')", fn, i,
                subject_of(c).c_str());
      log_err("%s() 4 : status code %d", fn, rc);
      return kCadesBadTspResponse;
    }
  }
  return SSF_RES_VALID;
}

vorn::UniquePtr<ASN1_GENERALIZEDTIME> token_gen_time(PKCS7 *token) {
  vorn::UniquePtr<TS_TST_INFO> tst(token != nullptr ? PKCS7_to_TS_TST_INFO(token) : nullptr);
  if (!tst) return nullptr;
  return vorn::UniquePtr<ASN1_GENERALIZEDTIME>(ASN1_STRING_dup(TS_TST_INFO_get_time(tst.get())));
}
