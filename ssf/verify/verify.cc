// Verification of PKCS#7 signedData: the worker behind SsfVerify, the signer-certificate look-ups,
// the trust decision against the private address book and the result records it hands the host.
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/owner.h"
#include "ssf/address_book/address_book.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"
#include "ssf/interface/interface.h"
#include "ssf/names/names.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/repository/repository.h"
#include "ssf/revocation/revocation.h"
#include "ssf/signer_info/signer_info.h"
#include "ssf/ssf.h"
#include "ssf/verify/internal.h"
#include "ssf/verify/verify.h"

// The value of the certValues attribute: SEQUENCE OF Certificate.
ASN1_ITEM_TEMPLATE(SSF_CERT_VALUES) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0,
                                                            SSF_CERT_VALUES, X509)
    static_ASN1_ITEM_TEMPLATE_END(SSF_CERT_VALUES)

namespace {

// The certificates of a certValues value (caller frees them), or null when it does not decode.
STACK_OF(X509) *decode_cert_values(const ASN1_STRING *sequence) {
  return static_cast<STACK_OF(X509) *>(ASN1_item_unpack(sequence, ASN1_ITEM_rptr(SSF_CERT_VALUES)));
}

constexpr size_t kReadBlock = 4096;

const char *nz(const char *text) { return text != nullptr ? text : "(null)"; }

// The SHA-1 text of DER bytes as 20 blank-separated lower-case pairs.
std::string sha1_text(const unsigned char *der, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(der, length, digest, &n, EVP_sha1(), nullptr)) return "N/A";
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(3 * n);
  for (unsigned int i = 0; i < n; ++i) {
    if (i != 0) text += ' ';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// The octets of attached content, or null when the content is not an OCTET STRING.
const ASN1_OCTET_STRING *content_octets(PKCS7 *p7) {
  PKCS7 *contents = p7->d.sign->contents;
  if (contents == nullptr) return nullptr;
  if (PKCS7_type_is_data(contents)) return contents->d.data;
  if (PKCS7_type_is_other(contents) && contents->d.other != nullptr &&
      contents->d.other->type == V_ASN1_OCTET_STRING)
    return contents->d.other->value.octet_string;
  return nullptr;
}

// Writes the closing summary of a verification: every record of the list from its head. Records
// the host put into the list before the call carry a password, not a certificate: they show no
// fingerprint.
void write_summary(const char *fn, SigRcpSsfInformationList list,
                   const SigRcpSsfInformationListElement *first_new, int rc) {
  info("%s(): Verification results:", fn);
  int index = 0;
  bool ours = false;
  for (const SigRcpSsfInformationListElement *e = list; e != nullptr; e = e->next, ++index) {
    if (e == first_new) ours = true;
    const SigRcpSsfInformation *r = e->ptrSigRcp;
    if (r == nullptr) continue;
    std::string fingerprint = "N/A";
    if (ours && r->strSigRcpPassword != nullptr && r->strSigRcpPasswordL > 0)
      fingerprint = sha1_text(reinterpret_cast<const unsigned char *>(r->strSigRcpPassword),
                              r->strSigRcpPasswordL);
    log_write("\tSigner #%d:\n\tID: '%.*s'\n\tFingerprint: %s\n\tResult: %d", index,
              r->strSigRcpId != nullptr ? static_cast<int>(r->strSigRcpIdL) : 0,
              r->strSigRcpId != nullptr ? r->strSigRcpId : "", fingerprint.c_str(),
              static_cast<int>(r->uResult));
  }
  log_write("Total signers: %d", index);
  log_write("Overall result: %d", rc);
}

// One signer's check: the certificate, the signature and the trust decision. The first check that
// fails decides the result. Returns the record result.
uint32_t check_signer(const char *fn, BIO *chain, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert,
                      bool enhanced, bool ess_check, STACK_OF(X509) *pab, const char *signer_name) {
  if (enhanced) {
    int result = VerifyEnhancedSignature(chain, p7, si, pab);
    if (result != 0)
      log_err("%s() 11 : enhanced signature for signer '%s' is invalid", fn, nz(signer_name));
    return static_cast<uint32_t>(result);
  }
  if (ess_check && check_ess_signing_cert(si, cert) != 1) {
    log_err("%s() 11.1 : check_ess_signing_cert for signer '%s' failed", fn, nz(signer_name));
    return SSF_RES_SIGNATURE_INVALID;
  }
  if (SSF_PKCS7_signatureVerify(chain, p7, si, cert) <= 0) {
    log_err("%s() 12 : signature for signer '%s' is invalid", fn, nz(signer_name));
    print_veyssl_errors();
    return SSF_RES_SIGNATURE_INVALID;
  }
  time_t when = -1;
  if (verify_use_signing_time) {
    const ASN1_TYPE *attr = signing_time_attribute(si);
    if (attr != nullptr && (attr->type == V_ASN1_UTCTIME || attr->type == V_ASN1_GENERALIZEDTIME)) {
      time_t t = ASN1_TIME_to_time_t(attr->value.utctime);
      if (t != 0) when = t;
    }
  }
  int status = GetCertificateTrustedStatus(cert, pab, when);
  if (status == 0)
    log_write("%s() : signer's certificate is trusted", fn);
  else
    log_err("%s() : signer's certificate is not trusted", fn);
  return static_cast<uint32_t>(status);
}

// ---------------------------------------------------------------------------------------------
// Steps of verification.

// The caller's signedData, parsed where its buffer lies.
int decode_signed_data(const char *fn, const unsigned char *signed_data, int32_t signed_dataL,
                       ParsedPkcs7 *parsed) {
  parse_pkcs7_in_place(signed_data, signed_dataL, parsed);
  PKCS7 *p7 = parsed->p7.get();
  if (p7 == nullptr) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr) {
    log_err("%s() 3 : PKCS7 has wrong format", fn);
    return SSF_API_UNKNOWN_FORMAT;
  }
  return SSF_API_OK;
}

// A null sink for content written through the digest chain, or null (traced).
vorn::UniquePtr<BIO> new_content_sink(const char *fn) {
  vorn::UniquePtr<BIO> sink(BIO_new(BIO_s_null()));
  if (!sink) {
    log_err("%s() 5 : BIO_new_mem_buf() failed", fn);
    print_veyssl_errors();
  }
  return sink;
}

// The content of a detached signature, given by the caller: unwrapped where it lies (into
// `decoded`), with the null sink it is digested into.
int take_detached_content(const char *fn, const unsigned char *content, int32_t contentL,
                          ParsedPkcs7 *holder, const unsigned char **decoded, int32_t *decodedL,
                          vorn::UniquePtr<BIO> *sink) {
  if (content == nullptr || contentL <= 0) {
    log_err("%s() 4 : no source data provided", fn);
    return SSF_API_NODATA;
  }
  int code = decode_data_view(content, contentL, holder, decoded, decodedL);
  if (code != SSF_API_OK) {
    log_err("%s() 4.1 : decode_data() returned %d", fn, code);
    return code;
  }
  *sink = new_content_sink(fn);
  return *sink ? SSF_API_OK : SSF_API_NOMEMORY;
}

// The certificates of the private address book named by the caller. Without a book the
// certificate repository, when one is configured, is asked for the root certificates later.
int load_address_book(const char *fn, const char *pab, int32_t pabL,
                      vorn::UniquePtr<char> *pab_path, vorn::UniquePtr<STACK_OF(X509)> *pab_certs) {
  pab_path->reset(get_sz_string_from_sap_string(pab, pabL));
  if (!*pab_path) {
    log_err("%s() 7 : get_sz_string_from_sap_string() failed", fn);
    return SSF_API_NOMEMORY;
  }
  pab_certs->reset(load_certs_from_pab(pab_path->get()));
  if (*pab_certs) {
    log_write("%s() : found %d certificates in PAB '%s'", fn, sk_X509_num(pab_certs->get()),
              pab_path->get());
    return SSF_API_OK;
  }
  log_err("%s() 8 : load_certs_from_pab() returned NULL", fn);
  if (!hok_is_specified()) return SSF_API_NOPAB;
  log_write("%s() : will find root certificate in HOK", fn);
  pab_certs->reset(sk_X509_new_null());
  if (!*pab_certs) {
    log_err("%s() 7 : get_sz_string_from_sap_string() failed", fn);
    return SSF_API_NOMEMORY;
  }
  return SSF_API_OK;
}

// Digests the content through the message's digest chain (returned in `chain`): content that
// lies in a buffer (detached, or attached octets) is written from where it lies into a null sink;
// attached content that is no octet string is read out of the message by the toolkit.
int digest_content(const char *fn, PKCS7 *p7, bool detached, const unsigned char *decoded,
                   int32_t decodedL, vorn::UniquePtr<BIO> *sink, BIO **chain) {
  const ASN1_OCTET_STRING *attached = detached ? nullptr : content_octets(p7);
  if (attached != nullptr) {
    *sink = new_content_sink(fn);
    if (!*sink) return SSF_API_NOMEMORY;
  }
  *chain = PKCS7_dataInit(p7, sink->get());
  if (*chain == nullptr) {
    log_err("%s() 9.1 : PKCS7_dataInit() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  if (*sink) {
    const unsigned char *data = detached ? decoded : attached->data;
    const int32_t length = detached ? decodedL : attached->length;
    for (int32_t done = 0; done < length;) {
      int n = BIO_write(*chain, data + done, length - done);
      if (n <= 0) break;  // the digests come out wrong and the signatures fail
      done += n;
    }
  } else {
    unsigned char block[kReadBlock];
    while (BIO_read(*chain, block, sizeof block) > 0) {
    }
  }
  return SSF_API_OK;
}

// What the signature type asks of one signer: the enhanced (CAdES-X Long Type 1) check, the ESS
// signing-certificate check, the certificate from the certValues attribute.
struct SignerChecks {
  bool enhanced = false;
  bool ess_check = false;
  bool from_values = false;
};

SignerChecks checks_for(const char *fn, SignatureType signature_type, PKCS7_SIGNER_INFO *si) {
  SignerChecks checks;
  const Format &format = signature_format(signature_type);
  if (format.signature_type == kSignatureNone) {
    log_err("%s() 10.0 : sign_type = %d - unknown", fn, signature_type);
    return checks;
  }
  checks.enhanced = format.enhanced == Applies::kAlways ||
                    (format.enhanced == Applies::kWhenCarried && ssf_signature_is_enhanced(si, 0));
  checks.from_values = format.certificate_from_values;
  checks.ess_check =
      format.signing_certificate_check == Applies::kAlways ||
      (format.signing_certificate_check == Applies::kWhenCarried && ess_signing_cert_present(si));
  return checks;
}

// The certificate of signer #i: from its certValues attribute where the checks read it (owned by
// `owned`), else, but for CAdES-X Long Type 1, from the address book and the message. Null when
// none is found.
X509 *find_signer_certificate(const char *fn, int i, PKCS7_SIGNER_INFO *si,
                              SignatureType signature_type, const SignerChecks &checks,
                              STACK_OF(X509) *signers, vorn::UniquePtr<X509> *owned) {
  X509 *cert = nullptr;
  if (checks.from_values && si != nullptr) {
    owned->reset(ssf_GetSubjectCertificateFromAttrs(si));
    cert = owned->get();
  }
  if (cert == nullptr && signature_type != kSignatureCadesXlt1) {
    if (signature_type == kSignatureAny) {
      log_write("%s() 10.1 : no certificate found for signer #%d, si = %p", fn, i,
                static_cast<void *>(si));
      log_write("%s() : trying to get certificate from PAB and included certs", fn);
    }
    cert = sk_X509_value(signers, i);
    if (cert == nullptr && signature_type == kSignatureAny)
      log_err("%s() 10.2 : no certificate found in PAB and included certs", fn);
  }
  return cert;
}

// Adds a signer's result record to the host's list; a record that cannot be made or added is
// left out.
void add_result_record(const char *fn, bool enhanced, PKCS7_SIGNER_INFO *si, X509 *cert,
                       uint32_t result, SigRcpSsfInformationList *results) {
  SigRcpSsfInformation *record = nullptr;
  if (set_profile_data(enhanced ? 1 : 0, &record, si, cert, result) != SSF_API_OK) {
    log_err("%s() 12.1 : set_profile_data() failed", fn);
    if (record != nullptr) SsfDELSigRcpSsfInfo(&record);
  } else if (SsfINSSigRcpSsfInfo(record, results) != 0) {
    log_err("%s() 12.2 : SsfINSSigRcpSsfInfo() failed", fn);
    SsfDELSigRcpSsfInfo(&record);
  }
}

// The state shared by the checks of every signer of one message.
struct SignedMessage {
  BIO *chain;  // the digested content
  PKCS7 *p7;
  STACK_OF(X509) *signers;    // the signer certificates found, by signer index
  STACK_OF(X509) *pab_certs;  // the trusted certificates
  SignatureType signature_type;
};

// Verifies signer #i and adds its record to the host's list. Returns the record result.
uint32_t verify_signer(const char *fn, const SignedMessage &message, int i, PKCS7_SIGNER_INFO *si,
                       SigRcpSsfInformationList *results) {
  if (si == nullptr) log_err("%s() 10 : si is NULL", fn);
  SignerChecks checks = checks_for(fn, message.signature_type, si);
  vorn::UniquePtr<X509> owned;  // a certificate taken from the certValues attribute
  X509 *cert =
      find_signer_certificate(fn, i, si, message.signature_type, checks, message.signers, &owned);
  uint32_t result;
  if (cert == nullptr || si == nullptr) {
    log_err("%s() 10.3 : no certificate found for signer #%d, si = %p", fn, i,
            static_cast<void *>(si));
    result = SSF_RES_CERT_NOT_FOUND;
    cert = nullptr;
  } else {
    vorn::UniquePtr<char> signer_name(X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0));
    if (!signer_name) log_err("%s() 10.4 : signer_name is NULL", fn);
    result = check_signer(fn, message.chain, message.p7, si, cert, checks.enhanced,
                          checks.ess_check, message.pab_certs, signer_name.get());
  }
  add_result_record(fn, checks.enhanced, si, cert, result, results);
  return result;
}

// The content handed back to the caller: a copy of the detached content as given, or the
// attached content encoded as PKCS#7 data.
int return_content(const char *fn, PKCS7 *p7, bool detached, const unsigned char *content,
                   int32_t contentL, unsigned char **out, int32_t *outL) {
  if (detached) {
    auto *copy = static_cast<unsigned char *>(OPENSSL_malloc(static_cast<size_t>(contentL)));
    if (copy == nullptr) {
      log_err("%s() 15 : OPENSSL_malloc( %d ) failed", fn, contentL);
      print_veyssl_errors();
      return SSF_API_NOMEMORY;
    }
    std::memcpy(copy, content, static_cast<size_t>(contentL));
    *out = copy;
    *outL = contentL;
    return SSF_API_OK;
  }
  const ASN1_OCTET_STRING *octets = content_octets(p7);
  int rc = encode_data(out, outL, octets != nullptr ? octets->data : nullptr,
                       octets != nullptr ? octets->length : 0);
  if (rc != SSF_API_OK) log_err("%s() 13 : encode_data() failed", fn);
  return rc;
}

// Compares attached content with the content the caller supplied beside it.
int compare_attached_content(const char *fn, PKCS7 *p7, const unsigned char *content,
                             int32_t contentL, ParsedPkcs7 *holder) {
  const unsigned char *decoded = nullptr;
  int32_t decodedL = 0;
  if (decode_data_view(content, contentL, holder, &decoded, &decodedL) != SSF_API_OK) {
    log_err("%s() 16 : decode_data() failed", fn);
    return SSF_API_NODATA;
  }
  const ASN1_OCTET_STRING *octets = content_octets(p7);
  int included = octets != nullptr ? octets->length : 0;
  log_write("%s() : included_len = %d, source_len = %d", fn, included, contentL);
  log_write("%s() : dec_in->cbData = %d", fn, decodedL);
  if (included != decodedL) {
    log_err("%s() 17 : provided and attached datasets are different", fn);
    return SSF_API_NODATA;
  }
  if (included > 0 && std::memcmp(octets->data, decoded, static_cast<size_t>(included)) != 0) {
    log_err("%s() 18 : provided and attached datasets are different", fn);
    return SSF_API_NODATA;
  }
  return SSF_API_OK;
}

}  // namespace

STACK_OF(X509) *SSF_PKCS7_get0_signers(PKCS7 *p7, STACK_OF(X509) *certs, int flags) {
  if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
    return nullptr;
  }
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
  if (sk_PKCS7_SIGNER_INFO_num(infos) <= 0) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_SIGNERS);
    return nullptr;
  }
  STACK_OF(X509) *signers = sk_X509_new_null();
  if (signers == nullptr) {
    ERR_raise(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, i);
    X509 *found = nullptr;
    PKCS7_ISSUER_AND_SERIAL *ias = si != nullptr ? si->issuer_and_serial : nullptr;
    if (ias != nullptr && ias->issuer != nullptr && ias->serial != nullptr) {
      if (certs != nullptr) found = X509_find_by_issuer_and_serial(certs, ias->issuer, ias->serial);
      if (found == nullptr && !(flags & PKCS7_NOINTERN) && p7->d.sign->cert != nullptr)
        found = X509_find_by_issuer_and_serial(p7->d.sign->cert, ias->issuer, ias->serial);
    }
    if (!sk_X509_push(signers, found)) {
      sk_X509_free(signers);
      ERR_raise(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
  }
  return signers;
}

X509 *ssf_GetSubjectCertificateFromAttrs(PKCS7_SIGNER_INFO *si) {
  static const char fn[] = "ssf_GetSubjectCertificateFromAttrs";
  dbg("%s() begin: si = 0x%p", fn, static_cast<void *>(si));
  X509 *result = nullptr;
  if (si == nullptr) {
    log_err("%s() 0 : bag args", fn);
  } else if (ASN1_TYPE *attr = PKCS7_get_attribute(si, NID_id_smime_aa_ets_certValues);
             attr == nullptr || attr->type != V_ASN1_SEQUENCE || attr->value.sequence == nullptr) {
    log_err("%s() 1 : attribute 'id_smime_aa_ets_certValues' not found", fn);
  } else {
    vorn::UniquePtr<STACK_OF(X509)> values(decode_cert_values(attr->value.sequence));
    if (!values) {
      log_err("%s() 2 : ASN1_seq_unpack() failed", fn);
      print_veyssl_errors();
    } else {
      PKCS7_ISSUER_AND_SERIAL *ias = si->issuer_and_serial;
      X509 *found = ias != nullptr && ias->issuer != nullptr && ias->serial != nullptr
                        ? X509_find_by_issuer_and_serial(values.get(), ias->issuer, ias->serial)
                        : nullptr;
      if (found == nullptr) {
        log_err("%s() 3 : signer's certificate not found", fn);
      } else {
        X509_up_ref(found);
        result = found;
      }
    }
  }
  dbg("%s() end, return 0x%p", fn, static_cast<void *>(result));
  return result;
}

int GetCertificateTrustedStatus(X509 *cert, STACK_OF(X509) *pab_certs, time_t when) {
  static const char fn[] = "GetCertificateTrustedStatus";
  dbg("%s() start, signer = %p, pab_certs = %p", fn, static_cast<void *>(cert),
      static_cast<void *>(pab_certs));
  int rc = SSF_RES_UNKNOWN_SIGNER;
  // Settings that could not be read would leave the CRL check off: nothing is trusted then.
  if (refused_by_configuration(fn)) {
    dbg("%s() end, retcode = %d", fn, rc);
    return rc;
  }
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  vorn::UniquePtr<X509_STORE_CTX> ctx;
  if (!store) {
    log_err("%s() : X509_STORE_new() failed", fn);
    dbg("%s() end, retcode = %d", fn, rc);
    return rc;
  }
  for (int i = 0; i < sk_X509_num(pab_certs); ++i) {
    X509 *c = sk_X509_value(pab_certs, i);
    if (c == nullptr) continue;
    if (debug_mode) {
      vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(c));
      dbg("%s() : cert [ %d ] : '%s'", fn, i, nz(name.get()));
    }
    // A certificate already in the store (same file twice) is not an error.
    ERR_set_mark();
    X509_STORE_add_cert(store.get(), c);
    ERR_pop_to_mark();
  }
  ctx.reset(X509_STORE_CTX_new());
  if (!ctx || !X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr)) {
    log_err("%s() : X509_STORE_CTX_new() failed: %s", fn,
            ERR_reason_error_string(ERR_peek_last_error()));
    dbg("%s() end, retcode = %d", fn, rc);
    return rc;
  }
  if (when != -1) X509_STORE_CTX_set_time(ctx.get(), 0, when);
  if (X509_verify_cert(ctx.get()) <= 0) {
    int error = X509_STORE_CTX_get_error(ctx.get());
    log_err("%s() : certificate is invalid: %s (%d)", fn, X509_verify_cert_error_string(error),
            error);
    if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CRL_NOT_YET_VALID)
      rc = kCadesSignerCertExpired;
  } else if (!check_crl) {
    rc = SSF_RES_VALID;
  } else {
    int revoked = check_for_revocation(cert, ctx.get(), proto_list, nullptr, nullptr);
    if (revoked < 0) {
      log_err("%s() : check_for_revocation() failed: %s", fn,
              ERR_reason_error_string(ERR_peek_last_error()));
      rc = SSF_RES_UNKNOWN_SIGNER;
    } else if (revoked == 0) {
      log_err("%s() : certificate has been revoked", fn);
      rc = SSF_RES_UNKNOWN_SIGNER;
    } else {
      log_write("%s() : certificate has not been revoked", fn);
      rc = SSF_RES_VALID;
    }
  }
  dbg("%s() end, retcode = %d", fn, rc);
  return rc;
}

int ssf_verify_data(unsigned char **out, int32_t *outL, const unsigned char *content,
                    int32_t contentL, const unsigned char *signed_data, int32_t signed_dataL,
                    unsigned char use_certs, const char *pab, int32_t pabL,
                    const char * /*pab_password*/, int32_t /*pab_passwordL*/,
                    SigRcpSsfInformationList *results, SignatureType signature_type) {
  static const char fn[] = "ssf_verify_data";
  *out = nullptr;
  *outL = 0;
  // Where this call's records begin in the host's list.
  SigRcpSsfInformationListElement *last_before = nullptr;
  for (SigRcpSsfInformationListElement *e = *results; e != nullptr; e = e->next) last_before = e;
  auto first_new = [&]() { return last_before != nullptr ? last_before->next : *results; };

  ParsedPkcs7 parsed;                    // the content may borrow the caller's bytes
  vorn::UniquePtr<BIO> detached_source;  // the null sink the content is written into
  BIO *chain = nullptr;  // the digest chain; ends in detached_source when there is one
  vorn::UniquePtr<STACK_OF(X509)> pab_certs;
  vorn::BorrowingStack<STACK_OF(X509)> signers;
  vorn::UniquePtr<char> pab_path;
  // The content given by the caller, unwrapped: a view into the caller's bytes or `decoded_holder`.
  ParsedPkcs7 decoded_holder;
  const unsigned char *decoded = nullptr;
  int32_t decodedL = 0;

  auto finish = [&](int code) {
    if (chain != nullptr && chain != detached_source.get()) {
      // The detached source stays with its own owner.
      if (detached_source) BIO_pop(detached_source.get());
      BIO_free_all(chain);
    }
    chain = nullptr;
    write_summary(fn, *results, first_new(), code);
    return code;
  };

  if (int rc = decode_signed_data(fn, signed_data, signed_dataL, &parsed); rc != SSF_API_OK)
    return finish(rc);
  PKCS7 *p7 = parsed.p7.get();
  const bool detached = PKCS7_get_detached(p7) != 0;
  if (detached) {
    if (int rc = take_detached_content(fn, content, contentL, &decoded_holder, &decoded, &decodedL,
                                       &detached_source);
        rc != SSF_API_OK)
      return finish(rc);
  }
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
  int count = sk_PKCS7_SIGNER_INFO_num(infos);
  if (count <= 0) {
    log_err("%s() 6 : no signatures on data found", fn);
    return finish(SSF_API_UNKNOWN_FORMAT);
  }
  if (int rc = load_address_book(fn, pab, pabL, &pab_path, &pab_certs); rc != SSF_API_OK)
    return finish(rc);
  // The signer certificates from the address book and, when allowed, the message.
  signers.reset(SSF_PKCS7_get0_signers(p7, pab_certs.get(), use_certs ? 0 : PKCS7_NOINTERN));
  if (!signers) {
    log_err("%s() 9: no signers' certificates found in PAB '%s'", fn, pab_path.get());
    print_veyssl_errors();
    return finish(SSF_API_UNKNOWN_FORMAT);
  }
  if (int rc = digest_content(fn, p7, detached, decoded, decodedL, &detached_source, &chain);
      rc != SSF_API_OK)
    return finish(rc);

  const SignedMessage message{chain, p7, signers.get(), pab_certs.get(), signature_type};
  int overall = SSF_API_OK;
  for (int i = 0; i < count; ++i) {
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, i);
    if (verify_signer(fn, message, i, si, results) != SSF_RES_VALID)
      overall = SSF_API_SIGNER_ERRORS;
  }

  // A failure to hand back the content comes first, then failed signers.
  if (int rc = return_content(fn, p7, detached, content, contentL, out, outL); rc != SSF_API_OK)
    return finish(rc);
  if (overall != SSF_API_OK) return finish(overall);
  if (!detached && content != nullptr && contentL > 0)
    return finish(compare_attached_content(fn, p7, content, contentL, &decoded_holder));
  return finish(SSF_API_OK);
}
