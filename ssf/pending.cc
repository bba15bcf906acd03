// Workers whose operations are not available in this build: each refuses with 13 and an error
// entry, so that the entry points run end to end.
#include <openssl/x509_vfy.h>

#include "ssf/cades/cades.h"
#include "ssf/sign/credentials.h"
#include "ssf/internal.h"

namespace {
int not_available(const char *fn) {
  log_err("%s() : not available", fn);
  return SSF_API_UNKNOWN_SECTK_ERROR;
}
}  // namespace

// Enhanced signers: the signature itself is checked, but the time stamps, revocation values and
// references they carry cannot be judged in this build, so such a signer is never reported valid.
int VerifyEnhancedSignature(BIO *data, PKCS7 *p7, PKCS7_SIGNER_INFO *si, STACK_OF(X509) *) {
  static const char fn[] = "VerifyEnhancedSignature";
  X509 *cert = ssf_GetSubjectCertificateFromAttrs(si);
  if (cert == nullptr) {
    log_err("%s() 2 : signer's certificate not found", fn);
    return 117;
  }
  int ok = SSF_PKCS7_signatureVerify(data, p7, si, cert);
  X509_free(cert);
  if (ok < 1) {
    log_err("%s() 3 : signature is not valid", fn);
    print_veyssl_errors();
    return SSF_RES_SIGNATURE_INVALID;
  }
  log_err("%s() : enhanced signature attributes cannot be verified: not available", fn);
  return SSF_API_UNKNOWN_SECTK_ERROR;
}

int ssf_enhance_signatures(const char *, int32_t, const unsigned char *, int32_t,
                           const unsigned char *, int32_t, SigRcpSsfInformationList *,
                           unsigned char **, int32_t *) {
  return not_available("ssf_enhance_signatures");
}

// Enhancement: every signer fails with the enhancement's internal-failure code.
int EnhanceAllSignatures(PKCS7 *, STACK_OF(X509) *, SigRcpSsfInformationList signers,
                         X509_STORE *) {
  log_err("%s() : not available", "EnhanceAllSignatures");
  set_sig_rcp_res_code(signers, SSF_API_UNKNOWN_SECTK_ERROR);
  return SSF_API_UNKNOWN_SECTK_ERROR;
}

int EnhanceSignature(PKCS7 *, PKCS7_SIGNER_INFO *, X509 *, X509_STORE *) {
  return not_available("EnhanceSignature");
}

// Archive time-stamp tokens carry the TSA's enhanced SignerInfo, whose verification is not in
// this build: such a token is never reported valid.
int verify_archive_timestamp_rev_status(PKCS7_SIGNER_INFO *, const ASN1_GENERALIZEDTIME *) {
  return not_available("verify_archive_timestamp_rev_status");
}
