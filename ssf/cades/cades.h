// CAdES evidence: the time-stamp and OCSP exchange and the verification of their answers at a
// chosen time, certificate and revocation values and references for a chain, the matching of
// references against values, and time-stamp requests. Results are 0 or a per-record result code
// (100-series, or -1, 4, 13, 27, 28 for internal and argument failures) unless a function says
// otherwise; every failure writes its trace line where it is detected.
#ifndef VORN_SSF_CADES_CADES_H
#define VORN_SSF_CADES_CADES_H

#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "ssf/cades/cades_asn1.h"
#include "ssf/config/config.h"
#include "ssf/list/list.h"
#include "ssf/ssf.h"
#include "toolkit/ess.h"

#ifndef VORN_EXPORT
#define VORN_EXPORT
#endif

// The per-record result codes of the interface's table that ssf/ssf.h does not name (100 and up,
// from the CAdES steps and the verification of enhanced signatures): kCades followed by the row's
// name.
#define VORN_CADES_ENUMERATOR(name, value, text) kCades##name = value,
enum : int { SSF_RES_CODES(SSF_CODE_OMITTED, VORN_CADES_ENUMERATOR) };
#undef VORN_CADES_ENUMERATOR

// Time-stamp kinds of make_time_stamp and the token verification.
enum : int {
  kTsTypeUnknown = 0,
  kTsTypeSignature = 1,  // over the signature value
  kTsTypeEsc = 2,        // over the ES-C data
  kTsTypeArchive = 3,    // over the archive data
};

// What the transport posts: an RFC 3161 TimeStampReq (type 0, request is a TS_REQ) or an OCSP
// request (type 1, request is an OCSP_REQUEST). The request is borrowed.
struct SSF_TS_OCSP_REQUEST {
  uint32_t type;
  const char *header;  // one HTTP header line, or null
  void *request;
};
inline constexpr uint32_t kTsOcspRequestTs = 0;
inline constexpr uint32_t kTsOcspRequestOcsp = 1;
inline constexpr char kTsQueryHeader[] = "Content-type: application/timestamp-query";
inline constexpr char kOcspRequestHeader[] = "Content-type: application/ocsp-request";
// Largest answer the transport keeps; a longer one fails the transfer.
inline constexpr size_t kMaxTsOcspAnswerBytes = 4u * 1024u * 1024u;
// Bound of a transfer when "common:timeout" is 0 or negative.
inline constexpr long kTsOcspFallbackTimeout = kTransferFallbackTimeout;

extern "C" {

// ---------------------------------------------------------------------------------------------
// Transport and verification of time-stamp and OCSP answers.

// POSTs the DER request to an http or https URL (one attempt, no redirects, through the configured
// proxy) and returns the decoded answer: a new TS_RESP (type 0) or OCSP_RESPONSE (type 1) the
// caller frees, or null after trace lines.
VORN_EXPORT void *SSF_TS_OCSP_sendreq(const char *url, const SSF_TS_OCSP_REQUEST *request);

// The toolkit's time-stamp signature check with the TSA chain verified at `at` (-1: now) on a
// per-call copy of `store` (the store itself is not changed). 1 valid, else 0 with the toolkit's
// error queued. `signer` (optional) receives a new reference to the TSA certificate.
VORN_EXPORT int SSF_TS_RESP_verify_signature(time_t at, PKCS7 *token, STACK_OF(X509) *certs,
                                             X509_STORE *store, X509 **signer);

// The toolkit's token verification with the checks of ctx's flags, the TSA chain verified at `at`
// (-1: now). `store` is the store ctx was given (the toolkit has no getter for it): for the call a
// per-call copy with the time set stands in for it, and ctx gets `store` back before returning.
// 1 valid, else 0 with the toolkit's error queued.
VORN_EXPORT int SSF_TS_RESP_verify_token(time_t at, TS_VERIFY_CTX *ctx, PKCS7 *token,
                                         X509_STORE *store);

// 1 when the answer's status is granted or grantedWithMods; else 0 with the error "no time stamp
// token" whose added text names the status, its free texts and its failure bits.
VORN_EXPORT int SSF_TS_check_status_info(TS_RESP *response);

// The toolkit's OCSP_basic_verify with the chain verified at *at (null: now) on a per-call copy
// of `store`, and the responder's PrivateKeyUsagePeriod checked at that time. Positive valid, 0
// invalid, -1 error.
VORN_EXPORT int OCSP_basic_verify_time(const time_t *at, OCSP_BASICRESP *basic,
                                       STACK_OF(X509) *certs, X509_STORE *store,
                                       unsigned long flags);

// The certificate of `certs` named by the responder id (by subject, or by the SHA-1 hash of its
// public key for a by-key id); borrowed, or null.
VORN_EXPORT X509 *ocsp_find_signer_sk(STACK_OF(X509) *certs, const OCSP_RESPID *id);

// Whether cert is the issuer a CertID names (its subject-name and public-key hashes under the
// CertID's digest): 1 yes, 0 no, -1 unknown digest. Without cid, every single response's CertID
// must name cert.
VORN_EXPORT int ocsp_match_issuerid(X509 *cert, OCSP_CERTID *cid, STACK_OF(OCSP_SINGLERESP) *sresp);

// Digest of the basic response's complete DER into out (EVP_MAX_MD_SIZE bytes). 1, or 0.
VORN_EXPORT int OCSP_BASICRESP_digest(const OCSP_BASICRESP *basic, const EVP_MD *md,
                                      unsigned char *out, unsigned int *length);

}  // extern "C"

// The parts of a responder id (the toolkit keeps it opaque): exactly one of *name (byName) and
// *key_hash (byKey) is set, new objects the caller frees. False for an unreadable id.
bool ocsp_respid_parts(const OCSP_RESPID *id, X509_NAME **name, ASN1_OCTET_STRING **key_hash);

// ---------------------------------------------------------------------------------------------
// Time values. Network and signature times are checked before use and compared as instants.

// An instant: seconds since the epoch and the fraction digits without trailing zeros.
struct TimeInstant {
  int64_t seconds = 0;
  std::string fraction;
};
// False for a missing or malformed UTCTime or GeneralizedTime.
bool asn1_time_instant(const ASN1_TIME *time, TimeInstant *out);
// -1, 0, 1 as a is before, at, after b; `ok` is false (and the result 0) when either is invalid.
int compare_asn1_times(const ASN1_TIME *a, const ASN1_TIME *b, bool *ok);
// Seconds since the epoch of a valid time; false for a missing or malformed one.
bool asn1_time_seconds(const ASN1_TIME *time, int64_t *seconds);
// The time's characters as they are encoded, for trace lines (empty for a missing time).
std::string time_text(const ASN1_TIME *t);

// ---------------------------------------------------------------------------------------------
// Attributes of a SignerInfo.

// The first attribute of that type in the list, or null.
X509_ATTRIBUTE *get_raw_attribute(STACK_OF(X509_ATTRIBUTE) *attributes, int nid);
// The DER held by the first value of the first unsigned attribute of that type when it is a
// SEQUENCE, or null.
const ASN1_STRING *unsigned_sequence_attribute(PKCS7_SIGNER_INFO *si, int nid);
// Appends (or replaces) an unsigned attribute whose one value is a SEQUENCE holding `der`.
bool add_sequence_attribute(PKCS7_SIGNER_INFO *si, int nid, const unsigned char *der, int length);
// The signingTime signed attribute of si (of whatever type), or null; null for a null si.
const ASN1_TYPE *signing_time_attribute(PKCS7_SIGNER_INFO *si);

// ---------------------------------------------------------------------------------------------
// Certificate values, references and look-ups.

// The values of certValues (SEQUENCE OF Certificate) and CertificateRefs (SEQUENCE OF
// OTHERCERTID): decoded from an attribute's DER (null when it is not exactly that), and encoded
// (the length, or -1; *der from OPENSSL_malloc).
STACK_OF(X509) *decode_certificate_values(const ASN1_STRING *der);
STACK_OF(OTHERCERTID) *decode_certificate_refs(const ASN1_STRING *der);
int encode_certificate_values(STACK_OF(X509) *certs, unsigned char **der);
int encode_certificate_refs(STACK_OF(OTHERCERTID) *refs, unsigned char **der);

// Appends certValues (the chains of certs, built and verified against store now, each certificate
// once) and CertificateRefs (one OTHERCERTID under md for every value but si's own certificate).
// 1, or -1. *added_certs receives the values (caller frees) whenever it was created.
int add_certValues_attribute(PKCS7_SIGNER_INFO *si, const EVP_MD *md, STACK_OF(X509) *certs,
                             X509_STORE *store, STACK_OF(X509) **added_certs);
// Appends a reference to cert unless an equal certificate is listed. 1, or 0 on no memory.
int add_cert(STACK_OF(X509) *list, X509 *cert);
// Reads si's certValues: a new store holding them as trusted certificates, the list (caller frees)
// and the certificate named by si's issuerAndSerialNumber (a new reference or null). 1, or 116.
int LoadCertificates(STACK_OF(X509) **certs, X509_STORE **store, X509 **signer,
                     PKCS7_SIGNER_INFO *si);
// 1 when every certificate's validity period holds t (bounds included), else 0.
int check_certs_validity(STACK_OF(X509) *certs, const ASN1_GENERALIZEDTIME *t);
// Adds the configured CA file (certificates and CRLs) to the store through a file look-up (cert is
// not used). 0, also when no CA file is configured; -1 when the file cannot be loaded.
int AddCACertsToStore(X509 *cert, X509_STORE *store);
// 1 when cert's issuer is in store and, given pab_certs, cert is one of them. Else 0.
int find_certificate_in_trusted_root(X509 *cert, X509_STORE *store, STACK_OF(X509) *pab_certs);
// The signer's certificate (a new reference): certValues, then certs, then the address book.
X509 *ssf_find_signer_in_attrs(PKCS7_SIGNER_INFO *si, STACK_OF(X509) *certs, const char *pab,
                               int32_t pabL);
// The TSA certificate of a time-stamp token (a new reference), or null.
X509 *ssf_get_ts_cert(PKCS7 *token);

// ---------------------------------------------------------------------------------------------
// Revocation values and references.

// Appends revocationValues and RevocationRefs proving that every certificate of cert's chain but
// the root was not revoked at ts_time (OCSP, else CRL). Responder, issuer and chain certificates
// are added to certs_to_add once. 0 or a result code.
int add_revValues_attribute(PKCS7_SIGNER_INFO *si, X509 *cert, X509_STORE *store, const EVP_MD *md,
                            const ASN1_GENERALIZEDTIME *ts_time, STACK_OF(X509) *certs_to_add);

// The status of one certificate: on 0 either *basic and *responder (OCSP) or *crl and *delta
// (CRL fall-back; delta may stay null) are set, owned by the caller.
int get_revValue(X509 *cert, X509 *issuer, X509_STORE *store, const EVP_MD *md,
                 const ASN1_GENERALIZEDTIME *ts_time, OCSP_BASICRESP **basic, X509 **responder,
                 X509_CRL **crl, X509_CRL **delta);

// What the CRLs of a certificate's distribution points, fetched with `protocols` (such as
// "http ldap"), say of it: kValid with *crl and *delta (null when there is none) for the caller to
// free; kListed when verified CRLs list it; kUnknown when no CRL settles it; kNotStarted when the
// look-up could not be set up. The outputs stay null but on kValid. Writes no trace line of its
// own.
enum class CrlStatus { kValid, kListed, kUnknown, kNotStarted };
CrlStatus crl_status(X509 *cert, X509_STORE *store, const char *protocols, X509_CRL **crl,
                     X509_CRL **delta);

// 1 when an answer with these times may prove the status at tspTime, else 0. *pause (optional)
// receives the seconds to wait before asking again (-1: waiting will not help).
int ocsp_resp_is_good(int64_t tspTime, int64_t producedAt, int64_t thisUpdate,
                      const ASN1_GENERALIZEDTIME *nextUpdate, int64_t *pause);
// 0 with *resp set (caller frees), 105 without answer, 13 without resp.
int get_OCSP_response(OCSP_REQUEST *request, const char *url, OCSP_RESPONSE **resp);
// The first single answer of the response (borrowed from *basic, which the caller frees whenever
// it is set), with *producedAt borrowed from *basic; null on failure.
OCSP_SINGLERESP *get_SINGLE_RESP(OCSP_RESPONSE *response, OCSP_BASICRESP **basic,
                                 const ASN1_GENERALIZEDTIME **producedAt);
CRL_VALIDATED_ID *make_crl_id(X509_CRL *crl, const EVP_MD *md);
OCSP_RESPONSES_ID *make_ocsp_resp_id(OCSP_BASICRESP *basic, const EVP_MD *md);
REVOCATION_VALUES *ssf_REVOCATION_VALUES_new();
COMPLETE_REVOCATION_REFS *ssf_COMPLETE_REVOCATION_REFS_new();
// The certificate that signed the answer, found by its responder id among `extra` and the
// answer's certificates (borrowed), or null.
X509 *ocsp_responder_cert(OCSP_BASICRESP *basic, STACK_OF(X509) *extra);

// The status of cert, issued by issuer (the next certificate of a verified chain), at `when`
// (seconds) from revocation values carried beside a signature or token. 0 and *found false when
// no value names cert; 0 and *found true when one clears it; otherwise the result code of the
// value that does not (revoked, unknown, cannot be verified, too old, responder without the
// no-check extension). OCSP answers are verified against store with the extra certs; CRLs with
// the key of issuer.
int ocsp_values_status(X509 *cert, X509 *issuer, int64_t when, X509_STORE *store,
                       STACK_OF(OCSP_BASICRESP) *answers, STACK_OF(X509) *certs, bool *found);
int crl_values_status(X509 *cert, X509 *issuer, int64_t when, STACK_OF(X509_CRL) *crls,
                      bool *found);

// ---------------------------------------------------------------------------------------------
// Matching of references and values.

// 0 when every revocation and certificate reference of si matches a value beside it, else 119.
int check_rev_and_cert_refs_and_vals(PKCS7_SIGNER_INFO *si);
// 1 when the CRL matches the identifier (hash, and issuer, time and number when present).
int crlid_and_crl_match(const CRL_VALIDATED_ID *id, X509_CRL *crl);
// 1 when the basic response matches the identifier (responder, producedAt, hash when present).
int ocspid_and_ocsp_match(const OCSP_RESPONSES_ID *id, OCSP_BASICRESP *basic);
// 0 when the responder ids are equal, else 1.
int ssf_OCSP_RESPID_cmp(const OCSP_RESPID *a, const OCSP_RESPID *b);

// ---------------------------------------------------------------------------------------------
// Time stamps.

// A copy of a time-stamp token's genTime, or null when the token is missing or not one.
vorn::UniquePtr<ASN1_GENERALIZEDTIME> token_gen_time(PKCS7 *token);

// Asks the configured TSA for a token over data (digest md), completes it by type and verifies it.
// On 0 *token holds the token's DER (caller frees), *gen_time (optional) its genTime and *tsa_cert
// (optional; required for types 1 and 3) the TSA certificate.
int make_time_stamp(int type, ASN1_STRING **token, const unsigned char *data, int length,
                    const EVP_MD *md, X509_STORE *store, X509 **tsa_cert,
                    ASN1_GENERALIZEDTIME **gen_time);

// Verifies a token given as DER over data (null: no data check). gen_time (optional) receives a
// copy of the token's genTime before the verification. atTime null: now (or the token's genTime
// with "common:verify_use_signing_time"). signature_values (optional) are the revocation values
// of the signature the token stamps, a further source of its authority's status.
int ssf_verify_TS(const ASN1_STRING *ts_token, const ASN1_OCTET_STRING *data, X509_STORE *store,
                  int type, ASN1_GENERALIZEDTIME **gen_time, STACK_OF(X509) *pab_certs,
                  const ASN1_GENERALIZEDTIME *atTime,
                  REVOCATION_VALUES *signature_values = nullptr);
int ssf_verify_TS_token(PKCS7 *token, TS_TST_INFO *tst_info, const ASN1_OCTET_STRING *data,
                        X509_STORE *store, int type, STACK_OF(X509) *pab_certs,
                        const ASN1_GENERALIZEDTIME *atTime,
                        REVOCATION_VALUES *signature_values = nullptr);
// The revocation step of signature and ES-C time-stamp tokens: their own references and values
// match, and every certificate of the TSA chain but the root is cleared at atTime (the token's
// genTime) by what there is, in this order: the token's own values and CRLs, the signature's
// revocation values, the responders of the certificate's OCSP address (as for signers), else its
// CRL distribution points. A certificate that names no revocation source at all is accepted with
// a trace line. 0, or 114 (28 for missing arguments, 4 for no memory). `token` (optional) is the
// token whose SignedData CRLs count too; `certs` (optional) help find and verify OCSP responders.
int verify_signature_timestamp_rev_status(PKCS7_SIGNER_INFO *si, STACK_OF(X509) *chain,
                                          X509_STORE *store, const ASN1_GENERALIZEDTIME *atTime,
                                          PKCS7 *token = nullptr,
                                          REVOCATION_VALUES *signature_values = nullptr,
                                          STACK_OF(X509) *certs = nullptr);
// The revocation step of an archive time-stamp token (the TSA's SignerInfo inside it).
int verify_archive_timestamp_rev_status(PKCS7_SIGNER_INFO *si, const ASN1_GENERALIZEDTIME *genTime);

// ---------------------------------------------------------------------------------------------
// Result records of verified signers.

// Builds one result record (released with SsfDELSigRcpSsfInfo): the certificate's id (or the
// placeholder without one), the signing-time and serial texts separated by a NUL as profile, the
// certificate's DER as password, `result` as uResult. Every counted field carries a NUL after its
// length. *record is set right after allocation. 0, or 6 when memory or the encoding fails.
int set_profile_data(int enhanced, SigRcpSsfInformation **record, PKCS7_SIGNER_INFO *si, X509 *cert,
                     uint32_t result);

// ---------------------------------------------------------------------------------------------
// Archive time stamps.

// The archive time-stamp tokens of si (PKCS7 objects) in ascending order of their generation
// time; free with free_arch_timestamps. Empty without any; null when one cannot be read.
list_t *get_arch_timestamps(PKCS7_SIGNER_INFO *si);
void free_arch_timestamps(list_t *list);
// The content bytes of an integer as blank-separated lower-case pairs (empty for a missing or
// empty integer).
std::string ASN1_INTEGER_to_string(const ASN1_INTEGER *value);

#endif  // VORN_SSF_CADES_CADES_H
