// Verification of enhanced signatures from what they carry: archive stamps from the newest to the
// oldest, the signature, the signature time stamp, the signer's chain and its status from the
// embedded OCSP answers and CRLs at the stamp's time, the ES-C stamp, the references against the
// values, and the validity of the certificate values.
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/names/names.h"
#include "ssf/signer_info/signer_info.h"
#include "ssf/ssf.h"

namespace {

std::string subject_of(X509 *cert) {
  vorn::UniquePtr<char> name(cert != nullptr ? vey_x509_get_name_from_X509(cert) : nullptr);
  return name ? name.get() : "";
}

bool has_ocsp_url(X509 *cert) {
  AUTHORITY_INFO_ACCESS *aia = static_cast<AUTHORITY_INFO_ACCESS *>(
      X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
  if (aia == nullptr) {
    dbg("%s() : X509_get_ext_d2i( NID_info_access ) failed", "get_cert_status");
    return false;
  }
  bool found = false;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia) && !found; ++i) {
    ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(aia, i);
    found = OBJ_obj2nid(ad->method) == NID_ad_OCSP && ad->location != nullptr &&
            ad->location->type == GEN_URI;
  }
  AUTHORITY_INFO_ACCESS_free(aia);
  return found;
}

int SSF_OCSP_basic_verify(const time_t *when, OCSP_BASICRESP *basic, STACK_OF(X509) *certs,
                          X509_STORE *store, unsigned long flags) {
  vorn::UniquePtr<STACK_OF(X509)> extra(sk_X509_new_null());
  if (!extra) return -1;
  const STACK_OF(X509) *own = OCSP_resp_get0_certs(basic);
  if (sk_X509_num(own) > 0) add_cert(extra.get(), sk_X509_value(own, 0));
  for (int i = 0; i < sk_X509_num(certs); ++i) add_cert(extra.get(), sk_X509_value(certs, i));
  int rc = OCSP_basic_verify_time(when, basic, extra.get(), store, flags);
  if (rc < 1) log_err("%s() 1 : OCSP_basic_verify_time() failed", "SSF_OCSP_basic_verify");
  return rc;
}

// The status of cert (issued by issuer, the next certificate of the verified chain) at `when`
// from the embedded OCSP answers or CRLs.
int get_cert_status(X509 *cert, X509 *issuer, const ASN1_GENERALIZEDTIME *status_time,
                    X509_STORE *store, REVOCATION_VALUES *values, STACK_OF(X509) *certs) {
  static const char fn[] = "get_cert_status";
  int64_t when = 0;
  // The status time is turned into seconds once, here; a time that asn1_time_seconds cannot
  // convert is treated like a missing argument and gives -1 before any lookup.
  if (status_time == nullptr || store == nullptr || !asn1_time_seconds(status_time, &when)) {
    log_err("%s() 1: bad args", fn);
    return -1;
  }
  const std::string name = subject_of(cert);
  bool found = false;
  // The source is chosen by the certificate alone: a certificate with an OCSP URL is judged only
  // from the OCSP answers, and any other only from the CRLs, with no fallback between them. For
  // example, a certificate naming an OCSP responder whose signature embeds only CRLs ends as
  // kCadesCertUnknown.
  if (has_ocsp_url(cert)) {
    log_write("%s() : OCSP URL found in certificate", fn);
    int rc = ocsp_values_status(cert, issuer, when, store,
                                values != nullptr ? values->ocspVals : nullptr, certs, &found);
    // A nonzero code from the helper is already a verdict, such as revoked or a bad answer, and is
    // returned as it is before found is looked at.
    if (rc != 0) return rc;
    if (!found) {
      log_err("%s() 15 : certificate '%s' status not found in revocation values", fn, name.c_str());
      return kCadesCertUnknown;
    }
    return SSF_RES_VALID;
  }
  log_write("%s() : OCSP URL NOT found in certificate", fn);
  int rc =
      crl_values_status(cert, issuer, when, values != nullptr ? values->crlVals : nullptr, &found);
  if (rc != 0) return rc;
  if (!found) {
    log_err("%s() 18 : revocation info not found for certificate '%s'", fn, name.c_str());
    return kCadesCertUnknown;
  }
  return SSF_RES_VALID;
}

}  // namespace

// Scans the embedded OCSP answers in order, and the first answer that holds a single response for
// cert decides the result. It also returns SSF_RES_VALID when no answer matched, so callers must
// read *found to tell a good status from a missing one.
int ocsp_values_status(X509 *cert, X509 *issuer, int64_t when, X509_STORE *store,
                       STACK_OF(OCSP_BASICRESP) *answers, STACK_OF(X509) *certs, bool *found) {
  static const char fn[] = "get_cert_status";
  *found = false;
  const std::string name = subject_of(cert);
  for (int i = 0; i < sk_OCSP_BASICRESP_num(answers); ++i) {
    OCSP_BASICRESP *basic = sk_OCSP_BASICRESP_value(answers, i);
    if (basic == nullptr) {
      log_err("%s() 4 : OCSP_BASICRESP #%d is NULL", fn, i);
      return SSF_RES_SIGNATURE_INVALID;
    }
    // The CertID is built with the hash algorithm of the answer's first single response, because
    // OCSP_resp_find compares the hash algorithm too. An answer with no single responses fails the
    // whole scan instead of being skipped.
    OCSP_SINGLERESP *first = OCSP_resp_get0(basic, 0);
    if (first == nullptr) {
      log_err("%s() 4.1 : OCSP_resp_get0() returned NULL", fn);
      return SSF_RES_SIGNATURE_INVALID;
    }
    ASN1_OBJECT *hash_oid = nullptr;
    OCSP_id_get0_info(nullptr, &hash_oid, nullptr, nullptr,
                      const_cast<OCSP_CERTID *>(OCSP_SINGLERESP_get0_id(first)));
    const EVP_MD *md = hash_oid != nullptr ? EVP_get_digestbyobj(hash_oid) : nullptr;
    if (md == nullptr) {
      log_err("%s() 4.2 : EVP_get_digestbyobj() returned NULL", fn);
      return SSF_RES_SIGNATURE_INVALID;
    }
    vorn::UniquePtr<OCSP_CERTID> id(OCSP_cert_to_id(md, cert, issuer));
    if (!id) {
      log_err("%s() 3 : OCSP_cert_id_new() failed", fn);
      return SSF_RES_SIGNATURE_INVALID;
    }
    // Starting the search at -1 looks from the first entry. A miss moves on to the next answer
    // without verifying this one.
    int index = OCSP_resp_find(basic, id.get(), -1);
    if (index < 0) {
      dbg("%s() 5 : no status found in OCSP_BASICRESP #%d", fn, i);
      continue;
    }
    *found = true;
    OCSP_SINGLERESP *single = OCSP_resp_get0(basic, index);
    const time_t at = static_cast<time_t>(when);
    if (SSF_OCSP_basic_verify(&at, basic, certs, store,
                              disable_ocsp_issuer_check ? OCSP_NOCHECKS : 0) < 1) {
      log_err("%s() 6 : SSF_OCSP_basic_verify( #%d ) failed", fn, i);
      print_veyssl_errors();
      return SSF_RES_SIGNATURE_INVALID;
    }
    int reason = 0;
    ASN1_GENERALIZEDTIME *revoked = nullptr, *this_update = nullptr, *next_update = nullptr;
    int status = OCSP_single_get0_status(single, &reason, &revoked, &this_update, &next_update);
    log_write("%s() : certificate '%s' status: '%s'", fn, name.c_str(),
              OCSP_cert_status_str(status));
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
      log_err("%s() 7 : certificate '%s' revoked", fn, name.c_str());
      return kCadesCertRevoked;
    }
    if (status == V_OCSP_CERTSTATUS_UNKNOWN) {
      log_err("%s() 8 : certificate '%s' status unknown", fn, name.c_str());
      return kCadesCertUnknown;
    }
    // Any status other than good, revoked or unknown is also mapped to kCadesCertUnknown.
    if (status != V_OCSP_CERTSTATUS_GOOD) {
      log_err("%s() 9 : certificate '%s' status = %d", fn, name.c_str(), status);
      return kCadesCertUnknown;
    }
    int64_t produced = 0, this_seconds = 0;
    // producedAt and thisUpdate are converted to seconds and judged with nextUpdate against `when`
    // by ocsp_resp_is_good. A time that cannot be converted is rejected the same way as a stale
    // answer.
    if (!asn1_time_seconds(OCSP_resp_get0_produced_at(basic), &produced) ||
        !asn1_time_seconds(this_update, &this_seconds) ||
        !ocsp_resp_is_good(when, produced, this_seconds, next_update, nullptr)) {
      log_err("%s() 10 : OCSP_BASICRESP has wrong 'producedAt' time, it is too old", fn);
      return kCadesSignerCertInvalid;
    }
    // The responder's certificate is looked up among the certificate values, and it must carry
    // id-pkix-ocsp-nocheck; X509_get_ext_by_NID returns -1 when that extension is absent.
    X509 *responder = ocsp_responder_cert(basic, certs);
    if (responder == nullptr) {
      log_err("%s() 12 : OCSP certificate not found in signature attributes", fn);
      return kCadesBadOcspResponse;
    }
    if (X509_get_ext_by_NID(responder, NID_id_pkix_OCSP_noCheck, -1) < 0) {
      log_err("%s() 13 : id-pkix-ocsp-nocheck extension not found in response", fn);
      return kCadesBadOcspResponse;
    }
    return SSF_RES_VALID;
  }
  // Reached when the answers are empty or null, or when none matched; *found is still false here.
  return SSF_RES_VALID;
}

// Every CRL whose issuer name matches is checked, not just the first. Each one must verify with
// the issuer's key and must not be stale. For example, with when = 1000, a CRL with nextUpdate 900
// gives kCadesCertUnknown, while a CRL with no nextUpdate is accepted.
int crl_values_status(X509 *cert, X509 *issuer, int64_t when, STACK_OF(X509_CRL) *crls,
                      bool *found) {
  static const char fn[] = "get_cert_status";
  *found = false;
  // Every CRL of the issuer counts (base and delta), each verified with the key of the chain's
  // next certificate: a certificate value that only carries the issuer's name cannot vouch.
  EVP_PKEY *issuer_key = X509_get0_pubkey(issuer);
  for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
    X509_CRL *crl = sk_X509_CRL_value(crls, i);
    // The CRL issuer is compared with the issuer name written in cert, not with the subject of the
    // chain's next certificate. That certificate's key is what proves the match.
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0) continue;
    *found = true;
    int64_t next = 0;
    const ASN1_TIME *next_update = X509_CRL_get0_nextUpdate(crl);
    if (issuer_key == nullptr || X509_CRL_verify(crl, issuer_key) != 1 ||
        (next_update != nullptr && (!asn1_time_seconds(next_update, &next) || next < when))) {
      log_err("%s() 16 : verify_crl() failed", fn);
      print_veyssl_errors();
      return kCadesCertUnknown;
    }
    X509_REVOKED *entry = nullptr;
    if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1) {
      // Worked case: with when = 1000, an entry revoked at 500 makes the certificate invalid,
      // while an entry revoked at 1500 is ignored and the scan goes on to the next CRL.
      int64_t revoked_at = 0;
      // An entry revoked after the time in force does not count (removeFromCRL never clears).
      if (!asn1_time_seconds(X509_REVOKED_get0_revocationDate(entry), &revoked_at) ||
          revoked_at <= when) {
        log_err("%s() 17 : certificate found in CRL, certificate is invalid", fn);
        return kCadesCertUnknown;
      }
    }
  }
  // All matching CRLs passed here. The result counts as good only if *found was also set, which
  // get_cert_status checks.
  return SSF_RES_VALID;
}

namespace {

// What the steps of VerifyEnhancedSignatureAttributes share: the SignerInfo, the address-book
// certificates and the time asked for, and what its certificate values give (the certificates,
// a store of them and the signer's certificate), with the signature's revocation values.
struct EnhancedSigner {
  // Borrowed from the caller along with pab_certs and atTime; the struct frees none of the three.
  PKCS7_SIGNER_INFO *si = nullptr;
  STACK_OF(X509) *pab_certs = nullptr;
  const ASN1_GENERALIZEDTIME *atTime = nullptr;
  // The certificate values, store and signer are owned results of LoadCertificates and are freed
  // when the EnhancedSigner goes out of scope.
  vorn::UniquePtr<STACK_OF(X509)> certs;
  vorn::UniquePtr<X509_STORE> store;
  vorn::UniquePtr<X509> signer;
  // Stays null when the attribute is absent or cannot be decoded. It is handed to every time-stamp
  // check of this signer.
  vorn::UniquePtr<REVOCATION_VALUES> signature_values;
};

// The certificate values, and the signer's certificate among them named by its signed attributes.
int load_certificates(EnhancedSigner *e) {
  static const char fn[] = "VerifyEnhancedSignatureAttributes";
  STACK_OF(X509) *certs_raw = nullptr;
  X509_STORE *store_raw = nullptr;
  X509 *signer_raw = nullptr;
  // LoadCertificates reports success as 1. Its outputs are adopted before the check so that
  // partial results are freed on failure too.
  int loaded = LoadCertificates(&certs_raw, &store_raw, &signer_raw, e->si);
  e->certs.reset(certs_raw);
  e->store.reset(store_raw);
  e->signer.reset(signer_raw);
  if (loaded != 1 || !e->store) {
    log_err("%s() 1 : failed to load certificates", fn);
    return kCadesBadRefsAndValues;
  }
  // A missing signer certificate and a failed ESS signing-certificate match give the same code.
  if (!e->signer || check_ess_signing_cert(e->si, e->signer.get()) != 1) {
    log_err("%s() 2 : check_ess_signing_cert() failed", fn);
    return kCadesSignerCertInvalid;
  }
  // The signature's revocation values may also prove its time-stamping authority's status.
  if (const ASN1_STRING *der =
          unsigned_sequence_attribute(e->si, NID_id_smime_aa_ets_revocationValues)) {
    // Undecodable values are reported by the signer's chain step.
    ERR_set_mark();
    const unsigned char *p = der->data;
    e->signature_values.reset(d2i_REVOCATION_VALUES(nullptr, &p, der->length));
    ERR_pop_to_mark();
  }
  return SSF_RES_VALID;
}

// The signature time stamp over the signature value; *ts_time receives its genTime.
int verify_timeStampToken(const EnhancedSigner &e, vorn::UniquePtr<ASN1_GENERALIZEDTIME> *ts_time) {
  static const char tfn[] = "ssf_verify_timeStampToken";
  // An absent token gives kCadesNoSignatureTimestamp, which VerifyEnhancedSignatureAttributes
  // returns as it is.
  const ASN1_STRING *token = unsigned_sequence_attribute(e.si, NID_id_smime_aa_timeStampToken);
  if (token == nullptr) {
    log_err("%s() 1 : timeStampToken not found", tfn);
    return kCadesNoSignatureTimestamp;
  }
  ASN1_GENERALIZEDTIME *gen = nullptr;
  // The stamp's imprint is checked against the signature value (enc_digest) as of atTime, with the
  // signature's own revocation values available for the TSA.
  int rc = ssf_verify_TS(token, e.si->enc_digest, e.store.get(), kTsTypeSignature, &gen,
                         e.pab_certs, e.atTime, e.signature_values.get());
  // ts_time takes the genTime whatever rc is, so it is freed on both paths.
  ts_time->reset(gen);
  if (rc != 0) {
    log_err("%s() 2 : timeStampToken is not valid", tfn);
    log_err("%s() 3 : timeStampToken is not valid", "VerifyEnhancedSignatureAttributes");
  }
  return rc;
}

// The status of every certificate of the verified chain but the root at status_time (null: now)
// from the signature's revocation values, and the root among the trusted ones.
int chain_status(const EnhancedSigner &e, STACK_OF(X509) *chain,
                 const ASN1_GENERALIZEDTIME *status_time) {
  static const char cfn[] = "ssf_verify_cert";
  static const char fn[] = "VerifyEnhancedSignatureAttributes";
  // The revocation values are decoded again here, separately from signature_values, so a missing
  // or undecodable attribute fails this step with kCadesBadRefsAndValues.
  const ASN1_STRING *der = unsigned_sequence_attribute(e.si, NID_id_smime_aa_ets_revocationValues);
  if (der == nullptr) {
    log_err("%s() 4 : attribute 'id_smime_aa_ets_revocationValues'not found", cfn);
    return kCadesBadRefsAndValues;
  }
  const unsigned char *p = der->data;
  vorn::UniquePtr<REVOCATION_VALUES> values(d2i_REVOCATION_VALUES(nullptr, &p, der->length));
  if (!values) {
    log_err("%s() 6 : failed to parse 'NID_id_smime_aa_ets_RevocationRefs' extension", cfn);
    return kCadesBadRefsAndValues;
  }
  if (chain == nullptr || sk_X509_num(chain) < 1) {
    log_err("%s() 7 : X509_STORE_CTX_get_chain() failed", cfn);
    return kCadesBadRefsAndValues;
  }
  const int n = sk_X509_num(chain);
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> now;
  if (status_time == nullptr) {
    // The current time is held by now until return, so status_time stays valid for every
    // get_cert_status call.
    now.reset(ASN1_GENERALIZEDTIME_set(nullptr, std::time(nullptr)));
    status_time = now.get();
  }
  // Each certificate is paired with the next one as its issuer. For a chain [signer, CA, root]
  // with n = 3, the signer is checked with the CA and the CA with the root, and the root's own
  // status is never checked. A one-certificate chain checks nothing here.
  for (int i = 0; i + 1 < n; ++i) {
    X509 *cur = sk_X509_value(chain, i);
    X509 *issuer = sk_X509_value(chain, i + 1);
    int status =
        get_cert_status(cur, issuer, status_time, e.store.get(), values.get(), e.certs.get());
    if (status != 0) {
      log_err("%s() 10 : certificate for '%s' has status %d", cfn, subject_of(cur).c_str(), status);
      log_err("%s() 4 : signer's certificate is invalid", fn);
      return status;
    }
  }
  // The chain's last certificate must be found among the trusted roots of the store or the
  // address-book certificates.
  if (!find_certificate_in_trusted_root(sk_X509_value(chain, n - 1), e.store.get(), e.pab_certs)) {
    log_err("%s() 11 : signer's root CA certificate not found in trusted roots", cfn);
    log_err("%s() 4 : signer's certificate is invalid", fn);
    return kCadesChainNotBuilt;
  }
  return SSF_RES_VALID;
}

// The signer's chain verified at status_time (null: now) and the status of its certificates.
int verify_cert(const EnhancedSigner &e, const ASN1_GENERALIZEDTIME *status_time) {
  static const char cfn[] = "ssf_verify_cert";
  vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!ctx) {
    log_err("%s() 1 : X509_STORE_CTX_new() failed", cfn);
    return SSF_API_NOMEMORY;
  }
  // The chain is built from e.store starting at the signer, with no extra untrusted certificates.
  if (!X509_STORE_CTX_init(ctx.get(), e.store.get(), e.signer.get(), nullptr)) {
    log_err("%s() 2 : X509_STORE_CTX_init() failed", cfn);
    return SSF_RES_SIGNATURE_INVALID;
  }
  int64_t when = 0;
  // With no status time, the verification time is left at OpenSSL's default, the current time.
  if (status_time != nullptr) {
    if (!asn1_time_seconds(status_time, &when)) return SSF_RES_SIGNATURE_INVALID;
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(when));
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    log_err("%s() 3 : signer's certificate is invalid, reason:  '%s'", cfn,
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    log_err("%s() 4 : signer's certificate is invalid", "VerifyEnhancedSignatureAttributes");
    return SSF_RES_SIGNATURE_INVALID;
  }
  // The chain belongs to ctx, so it is used before ctx is freed at return.
  return chain_status(e, X509_STORE_CTX_get0_chain(ctx.get()), status_time);
}

// The ES-C time stamp over the signature, its stamp and the references, with the attributes'
// SEQUENCE headers and else without them; *esc_time receives its genTime.
int verify_escTimeStamp(const EnhancedSigner &e, vorn::UniquePtr<ASN1_GENERALIZEDTIME> *esc_time) {
  static const char efn[] = "ssf_verify_escTimeStamp";
  const ASN1_STRING *token = unsigned_sequence_attribute(e.si, NID_id_smime_aa_ets_escTimeStamp);
  if (token == nullptr) {
    log_err("%s() 1 : escTimeStamp not found", efn);
    return kCadesNoEscTimestamp;
  }
  int rc = -1;
  // At most two passes: first with the attributes' SEQUENCE headers, then without them, stopping
  // at the first success.
  for (int with_headers = 1; with_headers >= 0 && rc != 0; --with_headers) {
    if (with_headers == 0)
      log_err(
          "%s() 2 : escTimeStamp with headers is not valid, trying to verify escTimeStamp "
          "w/o headers",
          efn);
    int length = 0;
    // get_esc_data builds the ES-C input from the signature value and the unsigned attributes; its
    // length comes back through length.
    vorn::UniquePtr<unsigned char> data(
        get_esc_data(e.si->enc_digest, e.si->unauth_attr, &length, with_headers));
    vorn::UniquePtr<ASN1_STRING> octets(ASN1_OCTET_STRING_new());
    if (!data || !octets || !ASN1_OCTET_STRING_set(octets.get(), data.get(), length))
      return SSF_API_NOMEMORY;
    ASN1_GENERALIZEDTIME *gen = nullptr;
    rc = ssf_verify_TS(token, octets.get(), e.store.get(), kTsTypeEsc, &gen, e.pab_certs, e.atTime,
                       e.signature_values.get());
    // esc_time keeps the genTime of the last attempt made.
    esc_time->reset(gen);
  }
  if (rc != 0) {
    log_err("%s() 3 : escTimeStamp w/o headers is not valid", efn);
    log_err("%s() 5 : ES-C timestamp is not valid", "VerifyEnhancedSignatureAttributes");
    // Every verification failure is reported as kCadesNoEscTimestamp, and the code from
    // ssf_verify_TS is dropped.
    return kCadesNoEscTimestamp;
  }
  return SSF_RES_VALID;
}

// The references against the values, and every certificate value valid at check_time (null: now).
int check_refs_and_validity(const EnhancedSigner &e, const ASN1_GENERALIZEDTIME *check_time) {
  static const char fn[] = "VerifyEnhancedSignatureAttributes";
  // The references are matched against the values first; a nonzero result is passed through
  // unchanged.
  int rc = check_rev_and_cert_refs_and_vals(e.si);
  if (rc != 0) {
    log_err("%s() 6 : check_rev_and_cert_refs_and_vals() failed", fn);
    return rc;
  }
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> now;
  if (check_time == nullptr) {
    now.reset(ASN1_GENERALIZEDTIME_set(nullptr, std::time(nullptr)));
    check_time = now.get();
  }
  // check_certs_validity checks every certificate value at check_time, not only the signer's
  // chain.
  if (!check_certs_validity(e.certs.get(), check_time)) {
    log_err("%s() 7 : not all certificates are valid at ES-C timestamp time", fn);
    return SSF_API_NOMEMORY;
  }
  return SSF_RES_VALID;
}

}  // namespace

int VerifyEnhancedSignatureAttributes(PKCS7_SIGNER_INFO *si, EnhancedSignerInfo whose,
                                      STACK_OF(X509) *pab_certs,
                                      const ASN1_GENERALIZEDTIME *atTime) {
  static const char fn[] = "VerifyEnhancedSignatureAttributes";
  // A signer's SignerInfo has its signature and ES-C time stamps; the TSA's SignerInfo of an
  // archive token is judged at the time given, from its values alone.
  const bool stamped = whose == EnhancedSignerInfo::kSignature;
  // The second argument is 0 for a signer's SignerInfo and 1 for an archive TSA's.
  if (!ssf_signature_is_enhanced(si, stamped ? 0 : 1)) {
    log_err("%s() 0.2 : it is not enhanced signature, skipping CAdES verification", fn);
    return kCadesNoSignatureTimestamp;
  }
  EnhancedSigner e;
  e.si = si;
  e.pab_certs = pab_certs;
  e.atTime = atTime;
  int rc = load_certificates(&e);
  if (rc != 0) return rc;
  // The signer's chain and the status of each of its certificates at the signature time stamp's
  // time (or the time given), then the certificate values at the ES-C time stamp's.
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> ts_time;
  // For an archive TSA's SignerInfo there is no signature time stamp; ts_time stays null and
  // atTime is used instead.
  if (stamped && (rc = verify_timeStampToken(e, &ts_time)) != 0) return rc;
  // Order matters: the signature stamp's genTime must be known before the chain is judged at it.
  rc = verify_cert(e, stamped ? ts_time.get() : atTime);
  if (rc != 0) return rc;
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> esc_time;
  // The ES-C stamp is checked only after the chain passes; its genTime then sets the time for the
  // certificate-validity check.
  if (stamped && (rc = verify_escTimeStamp(e, &esc_time)) != 0) return rc;
  return check_refs_and_validity(e, stamped ? esc_time.get() : atTime);
}

namespace {

// The SignerInfo as it was when the stamp was made: a copy of orig_si without this stamp and
// later ones. Null after a trace line.
vorn::UniquePtr<PKCS7_SIGNER_INFO> signer_info_when_stamped(PKCS7_SIGNER_INFO *orig_si,
                                                            PKCS7 *stamp) {
  static const char fn[] = "VerifyArchiveTimestamp";
  unsigned char *der = nullptr;
  // The DER round trip gives a deep copy, so deleting attributes below leaves orig_si untouched.
  int length = i2d_PKCS7_SIGNER_INFO(orig_si, &der);
  if (length <= 0) {
    log_err("%s() 2 : i2d_PKCS7_SIGNER_INFO() failed", fn);
    return nullptr;
  }
  const unsigned char *p = der;
  vorn::UniquePtr<PKCS7_SIGNER_INFO> copy(d2i_PKCS7_SIGNER_INFO(nullptr, &p, length));
  OPENSSL_free(der);
  if (!copy) {
    log_err("%s() 3 : d2i_PKCS7_SIGNER_INFO() failed", fn);
    return nullptr;
  }
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> stamp_time(token_gen_time(stamp));
  if (!stamp_time) {
    log_err("%s() 4 : PKCS7_to_TS_TST_INFO() failed", fn);
    return nullptr;
  }
  STACK_OF(X509_ATTRIBUTE) *attrs = copy->unauth_attr;
  // Walking backwards lets index i be deleted without shifting the attributes still to be visited.
  for (int i = sk_X509_ATTRIBUTE_num(attrs) - 1; i >= 0; --i) {
    X509_ATTRIBUTE *attr = sk_X509_ATTRIBUTE_value(attrs, i);
    // Only archive time stamp v2 attributes are considered; every other unsigned attribute is
    // kept.
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)) != g_nNID_id_smime_aa_ets_ArchTsV2) continue;
    ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
    vorn::UniquePtr<PKCS7> token;
    if (value != nullptr && value->type == V_ASN1_SEQUENCE && value->value.sequence != nullptr) {
      const unsigned char *q = value->value.sequence->data;
      token.reset(d2i_PKCS7(nullptr, &q, value->value.sequence->length));
    }
    if (!token) {
      log_err("%s() 5 : d2i_PKCS7() failed", fn);
      return nullptr;
    }
    vorn::UniquePtr<ASN1_GENERALIZEDTIME> t(token_gen_time(token.get()));
    if (!t) {
      log_err("%s() 6 : PKCS7_to_TS_TST_INFO() failed", fn);
      return nullptr;
    }
    bool ok = false;
    // An attribute whose genTime compares at or after the stamp's (order >= 0), including the
    // stamp itself, is removed, and so is one that cannot be compared. For example, with stamps at
    // 10, 20 and 30, checking the one at 20 keeps only the one at 10.
    int order = compare_asn1_times(t.get(), stamp_time.get(), &ok);
    if (!ok || order >= 0) {
      X509_ATTRIBUTE_free(sk_X509_ATTRIBUTE_delete(attrs, i));
    }
  }
  return copy;
}

}  // namespace

int VerifyArchiveTimestamp(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *orig_si, PKCS7 *stamp,
                           STACK_OF(X509) *pab_certs, const ASN1_GENERALIZEDTIME *atTime) {
  static const char fn[] = "VerifyArchiveTimestamp";
  if (orig_si == nullptr || stamp == nullptr) {
    log_err("%s() 1 : si or stamp is NULL", fn);
    return SSF_RES_INITIAL;
  }
  // A copy that cannot be made or pruned turns into SSF_RES_INITIAL; the reason is already in the
  // trace.
  vorn::UniquePtr<PKCS7_SIGNER_INFO> copy = signer_info_when_stamped(orig_si, stamp);
  if (!copy) return SSF_RES_INITIAL;
  unsigned char *stamp_der = nullptr;
  int stamp_length = i2d_PKCS7(stamp, &stamp_der);
  // stamp_owner frees the DER on every return, including the early ones before stamp_length is
  // checked.
  vorn::UniquePtr<unsigned char> stamp_owner(stamp_der);
  vorn::UniquePtr<ASN1_STRING> stamp_string(ASN1_STRING_new());
  if (!stamp_string) {
    log_err("%s() 7 : ASN1_STRING_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  if (stamp_length <= 0) {
    log_err("%s() 8 : i2d_PKCS7() failed", fn);
    return SSF_API_NOMEMORY;
  }
  if (!ASN1_STRING_set(stamp_string.get(), stamp_der, stamp_length)) {
    log_err("%s() 9 : ASN1_STRING_set() failed", fn);
    return SSF_API_NOMEMORY;
  }
  // A fresh store holds only the CA certificates added by AddCACertsToStore, not the signature's
  // certificate values.
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store) {
    log_err("%s() 10 : X509_STORE_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  AddCACertsToStore(nullptr, store.get());
  unsigned char *data_raw = nullptr;
  int data_length = 0;
  // The data to be stamped is computed over p7, the content in bio and the pruned copy, so later
  // archive stamps are not part of it.
  if (get_arch_timestamp_tbs(p7, bio, copy.get(), &data_raw, &data_length) != 0) {
    log_err("%s() 11 : get_arch_timestamp_tbs() failed", fn);
    return SSF_API_NOMEMORY;
  }
  vorn::UniquePtr<unsigned char> data(data_raw);
  vorn::UniquePtr<ASN1_STRING> octets(ASN1_OCTET_STRING_new());
  if (!octets) {
    log_err("%s() 12 : ASN1_STRING_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  if (!ASN1_OCTET_STRING_set(octets.get(), data.get(), data_length)) {
    log_err("%s() 13 : ASN1_STRING_set() failed", fn);
    return SSF_API_NOMEMORY;
  }
  // The stamp's imprint is checked against that data as of atTime. No genTime is requested and no
  // revocation values are passed.
  int rc = ssf_verify_TS(stamp_string.get(), octets.get(), store.get(), kTsTypeArchive, nullptr,
                         pab_certs, atTime);
  if (rc != 0) log_err("%s() 14 : ssf_verify_TS() failed, returned %d", fn, rc);
  return rc;
}

int VerifyAllArchiveTimestamps(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *si,
                               STACK_OF(X509) *pab_certs, ASN1_GENERALIZEDTIME **oldest) {
  static const char fn[] = "VerifyAllArchiveTimestamps";
  // *oldest is cleared first so that any failure leaves it null.
  if (oldest != nullptr) *oldest = nullptr;
  list_t *archive = get_arch_timestamps(si);
  if (archive == nullptr) {
    log_err("%s() 1 : get_arch_timestamps() failed", fn);
    return SSF_RES_INITIAL;
  }
  std::vector<PKCS7 *> tokens;
  // The list is copied into a vector so it can be walked from its last element, taken as the
  // newest.
  for (list_node *n = list_first_it(archive); n != nullptr; n = list_next_it(n))
    tokens.push_back(static_cast<PKCS7 *>(list_get_element(n)));
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> at;
  // Each stamp is verified at the genTime of the stamp verified just before it, and the newest
  // with no time. For example, with tokens [A at 10, B at 20, C at 30], C is checked with no time,
  // B at 30 and A at 20, and oldest becomes 10.
  for (int i = static_cast<int>(tokens.size()) - 1; i >= 0; --i) {
    int rc =
        VerifyArchiveTimestamp(p7, bio, si, tokens[static_cast<size_t>(i)], pab_certs, at.get());
    if (rc != 0) {
      log_err("%s() 2 : VerifyArchiveTimestamp() for timestamp #%d failed", fn, i);
      free_arch_timestamps(archive);
      return rc;
    }
    // If token_gen_time returns null, the next older stamp is checked with no time.
    at = token_gen_time(tokens[static_cast<size_t>(i)]);
  }
  // Ownership of the oldest genTime passes to the caller; with no archive stamps *oldest stays
  // null.
  if (oldest != nullptr && !tokens.empty()) *oldest = at.release();
  free_arch_timestamps(archive);
  return SSF_RES_VALID;
}

int VerifyEnhancedSignature(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si,
                            STACK_OF(X509) *pab_certs) {
  static const char fn[] = "VerifyEnhancedSignature";
  ASN1_GENERALIZEDTIME *oldest_raw = nullptr;
  // The archive stamps are checked first, because their oldest genTime becomes the time at which
  // the signer's attributes are judged.
  int rc = VerifyAllArchiveTimestamps(p7, data, si, pab_certs, &oldest_raw);
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> oldest(oldest_raw);
  if (rc != 0) {
    log_err("%s() 1 : VerifyAllArchiveTimestamps() failed", fn);
    return rc;
  }
  STACK_OF(X509) *certs_raw = nullptr;
  X509 *signer_raw = nullptr;
  // No store is requested here; only the certificate values and the signer are needed to check the
  // signature.
  int loaded = LoadCertificates(&certs_raw, nullptr, &signer_raw, si);
  vorn::UniquePtr<STACK_OF(X509)> certs(certs_raw);
  vorn::UniquePtr<X509> signer(signer_raw);
  if (loaded != 1) {
    log_err("%s() 1 : failed to load certificates", fn);
    return kCadesBadRefsAndValues;
  }
  if (!signer) {
    log_err("%s() 2 : signer's certificate not found", fn);
    return kCadesSignerCertNotFound;
  }
  // SSF_PKCS7_signatureVerify reports failure as a value below 1.
  if (SSF_PKCS7_signatureVerify(data, p7, si, signer.get()) < 1) {
    log_err("%s() 3 : signature is not valid", fn);
    print_veyssl_errors();
    return SSF_RES_SIGNATURE_INVALID;
  }
  // oldest is null when there are no archive stamps, so the attributes are then judged at the
  // signature time stamp's time.
  return VerifyEnhancedSignatureAttributes(si, EnhancedSignerInfo::kSignature, pab_certs,
                                           oldest.get());
}

int verify_archive_timestamp_rev_status(PKCS7_SIGNER_INFO *si,
                                        const ASN1_GENERALIZEDTIME *genTime) {
  // An archive token's TSA SignerInfo is judged at genTime from its own values only: no
  // address-book certificates are passed, and the signature and ES-C stamp steps are skipped.
  int rc = VerifyEnhancedSignatureAttributes(si, EnhancedSignerInfo::kArchiveTimestamp, nullptr,
                                             genTime);
  if (rc != 0)
    log_err("%s() 1 : VerifyEnhancedSignatureAttributes() failed",
            "verify_archive_timestamp_rev_status");
  return rc;
}
