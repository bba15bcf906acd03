// Whether a SignerInfo carries the enhancement attributes, and whether its ESS signing-certificate
// attributes name a given certificate. Everything here only reads; mismatches are traced.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "ssf/internal.h"

namespace {

// Deleters for std::unique_ptr, so decoded attributes are freed on every early return of
// check_ess_signing_cert.
struct OtherSigCertFree {
  void operator()(OTHERSIGCERT *p) const { OTHERSIGCERT_free(p); }
};
struct EssCertIdV2Free {
  void operator()(ESSCERTIDV2 *p) const { ESSCERTIDV2_free(p); }
};

// The DER of a SEQUENCE-valued attribute, or null when it is absent or of another type.
const ASN1_STRING *sequence_value(ASN1_TYPE *value) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return nullptr;
  return value->value.sequence;
}

// Decodes the attribute's DER into a new object that the caller owns. It returns null when the
// attribute is absent, is not a SEQUENCE, has no data, or fails to decode. The cursor `p` that d2i
// advances is not read afterwards.
template <typename T>
T *decode_attribute(ASN1_TYPE *value, T *(*d2i)(T **, const unsigned char **, long)) {
  const ASN1_STRING *der = sequence_value(value);
  if (der == nullptr || der->data == nullptr) return nullptr;
  const unsigned char *p = der->data;
  return d2i(nullptr, &p, der->length);
}

// True when the certificate's DER digested with the algorithm equals the expected hash.
// `step_md` and `step_digest` are the step numbers of the two failures in the caller's trace.
bool cert_hash_matches(const char *fn, X509 *cert, const X509_ALGOR *algorithm,
                       const ASN1_OCTET_STRING *expected, int step_md, int step_digest) {
  // The digest is null both when the certificate ID carries no algorithm and when OpenSSL knows no
  // digest for its OID. Either case fails at step_md.
  const EVP_MD *md =
      algorithm != nullptr ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
  if (md == nullptr) {
    log_err("%s() %d : EVP_get_digestbyobj() failed", fn, step_md);
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_digest(cert, md, digest, &length)) {
    log_err("%s() %d : X509_digest() failed", fn, step_digest);
    print_veyssl_errors();
    return false;
  }
  // The lengths are compared before memcmp, so a hash of another size never matches on a prefix.
  // For example, a 32-byte expected value against a 20-byte SHA-1 digest fails here without
  // reading past the digest.
  return expected != nullptr && expected->data != nullptr &&
         static_cast<unsigned int>(expected->length) == length &&
         std::memcmp(expected->data, digest, length) == 0;
}

}  // namespace

// PKCS7_get_signed_attribute reads the signed attributes, and PKCS7_get_attribute reads the
// unsigned ones. A signature counts as enhanced only with a signing-certificate attribute of
// either kind plus all four reference and value attributes. When values_only is 0, both time-stamp
// attributes are also required. Returns 1 or 0, and 0 for a null si.
int ssf_signature_is_enhanced(PKCS7_SIGNER_INFO *si, int values_only) {
  if (si == nullptr) return 0;
  // SigningCertificateV2 is looked up only when its NID is not NID_undef. Otherwise only
  // OtherSigningCertificate can satisfy this test.
  bool signing_cert = PKCS7_get_signed_attribute(si, NID_id_smime_aa_ets_otherSigCert) != nullptr ||
                      (g_nNID_id_smime_aa_ets_SigCertV2 != NID_undef &&
                       PKCS7_get_signed_attribute(si, g_nNID_id_smime_aa_ets_SigCertV2) != nullptr);
  if (!signing_cert) return 0;
  for (int nid : {NID_id_smime_aa_ets_RevocationRefs, NID_id_smime_aa_ets_revocationValues,
                  NID_id_smime_aa_ets_CertificateRefs, NID_id_smime_aa_ets_certValues}) {
    if (PKCS7_get_attribute(si, nid) == nullptr) return 0;
  }
  if (values_only) return 1;
  return PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken) != nullptr &&
                 PKCS7_get_attribute(si, NID_id_smime_aa_ets_escTimeStamp) != nullptr
             ? 1
             : 0;
}

// Only SigningCertificateV2 counts here; an OtherSigningCertificate attribute alone gives 0.
int ess_signing_cert_present(PKCS7_SIGNER_INFO *si) {
  if (si == nullptr || g_nNID_id_smime_aa_ets_SigCertV2 == NID_undef) return 0;
  return PKCS7_get_signed_attribute(si, g_nNID_id_smime_aa_ets_SigCertV2) != nullptr ? 1 : 0;
}

// Returns 0 on a match and -1 otherwise, the opposite sense of certid_and_cert_match. Each
// mismatch is traced with its own step number.
int ssf_ISSUER_SERIAL_cmp(const ISSUER_SERIAL *ias, X509_NAME *issuer,
                          const ASN1_INTEGER *serial) {
  static const char fn[] = "ssf_ISSUER_SERIAL_cmp";
  if (ias == nullptr || issuer == nullptr || serial == nullptr) {
    log_err("%s() 1 : bad args", fn);
    return -1;
  }
  X509_NAME *name = nullptr;
  // Only the first directoryName among the GeneralNames is compared; entries of other kinds are
  // skipped.
  for (int i = 0; i < sk_GENERAL_NAME_num(ias->issuer); ++i) {
    GENERAL_NAME *gn = sk_GENERAL_NAME_value(ias->issuer, i);
    if (gn != nullptr && gn->type == GEN_DIRNAME) {
      name = gn->d.directoryName;
      break;
    }
  }
  if (name == nullptr) {
    log_err("%s() 2 : GEN_DIRNAME name not found in certid->issuerSerial->issuer", fn);
    return -1;
  }
  if (X509_NAME_cmp(name, issuer) != 0) {
    log_err("%s() 3 : issuer names in certificate and Cert-ID don't match", fn);
    return -1;
  }
  if (ias->serial == nullptr || ASN1_INTEGER_cmp(ias->serial, serial) != 0) {
    log_err("%s() 4 : serial numbers in certificate and Cert-ID don't match", fn);
    return -1;
  }
  return 0;
}

// Returns 1 when the ID names the certificate and 0 otherwise; a missing digest part counts as bad
// arguments.
int certid_and_cert_match(const OTHERCERTID *id, X509 *cert) {
  static const char fn[] = "certid_and_cert_match";
  if (id == nullptr || cert == nullptr || id->mD == nullptr) {
    log_err("%s() 1 : bad_args", fn);
    return 0;
  }
  if (!cert_hash_matches(fn, cert, id->mD->hashAlgorithm, id->mD->hashValue, 2, 3)) {
    dbg("%s() 4 : digest of certificate doesn't match Cert-ID", fn);
    return 0;
  }
  // issuerSerial is optional. Without it, the certificate hash alone decides the match.
  if (id->issuerSerial != nullptr &&
      ssf_ISSUER_SERIAL_cmp(id->issuerSerial, X509_get_issuer_name(cert),
                            X509_get0_serialNumber(cert)) != 0) {
    log_err("%s() 5 : issuer and serial number in certificate and in CERT-ID don't match", fn);
    return 0;
  }
  return 1;
}

// Returns 1 only when every signing-certificate attribute present names cert. When both
// OtherSigningCertificate and SigningCertificateV2 are present, both must match, and the first
// failure returns 0.
int check_ess_signing_cert(PKCS7_SIGNER_INFO *si, X509 *cert) {
  static const char fn[] = "check_ess_signing_cert";
  if (si == nullptr || cert == nullptr) {
    log_err("%s() 1 : bad args", fn);
    return 0;
  }
  ASN1_TYPE *other = PKCS7_get_signed_attribute(si, NID_id_smime_aa_ets_otherSigCert);
  ASN1_TYPE *v2 = g_nNID_id_smime_aa_ets_SigCertV2 != NID_undef
                      ? PKCS7_get_signed_attribute(si, g_nNID_id_smime_aa_ets_SigCertV2)
                      : nullptr;
  if (other == nullptr && v2 == nullptr) {
    log_err("%s() 2 : neither OtherSigningCertificate nor SigningCertificateV2 attribute found",
            fn);
    return 0;
  }
  if (other != nullptr) {
    std::unique_ptr<OTHERSIGCERT, OtherSigCertFree> osc(
        decode_attribute<OTHERSIGCERT>(other, d2i_OTHERSIGCERT));
    if (!osc) {
      log_err("%s() 3 : d2i_OTHERSIGCERT() failed", fn);
      print_veyssl_errors();
      return 0;
    }
    // An attribute with no entries is rejected rather than treated as naming nothing.
    if (sk_OTHERCERTID_num(osc->Certs) <= 0) {
      log_err("%s() 4 : OtherSigningCertificate attribute is empty", fn);
      return 0;
    }
    // Only the first OTHERCERTID is compared with cert; any further entries are not checked.
    const OTHERCERTID *id = sk_OTHERCERTID_value(osc->Certs, 0);
    if (id == nullptr) {
      log_err("%s() 5 : no OTHERCERTID found in OtherSigningCertificate attribute", fn);
      return 0;
    }
    if (!certid_and_cert_match(id, cert)) {
      log_err("%s() 6 : OTHERCERTID in OtherSigningCertificate attribute and signer's "
              "certificate don't match",
              fn);
      return 0;
    }
  }
  // This block is reached even after the OtherSigningCertificate check passed, so a V2 attribute
  // is always checked too.
  if (v2 != nullptr) {
    std::unique_ptr<ESSCERTIDV2, EssCertIdV2Free> ess(
        decode_attribute<ESSCERTIDV2>(v2, d2i_ESSCERTIDV2));
    if (!ess) {
      log_err("%s() 7 : d2i_ESSCERTIDV2() failed", fn);
      print_veyssl_errors();
      return 0;
    }
    if (sk_CERTIDV2_num(ess->Certs) <= 0) {
      log_err("%s() 8 : SigningCertificateV2 attribute is empty", fn);
      return 0;
    }
    // As with the other attribute, only the first CERTIDV2 is compared.
    const CERTIDV2 *id = sk_CERTIDV2_value(ess->Certs, 0);
    if (id == nullptr) {
      log_err("%s() 9 : no CERTIDV2 found in SigningCertificateV2 attribute", fn);
      return 0;
    }
    // Steps 10 and 11 trace an unknown digest algorithm and a digest failure. A hash that is
    // computed but differs falls through to step 12.
    if (!cert_hash_matches(fn, cert, id->hashAlgorithm, id->hashValue, 10, 11)) {
      log_err("%s() 12 : digest of certificate and digest in CERTIDV2 don't match", fn);
      return 0;
    }
    if (id->issuerSerial != nullptr &&
        ssf_ISSUER_SERIAL_cmp(id->issuerSerial, X509_get_issuer_name(cert),
                              X509_get0_serialNumber(cert)) != 0) {
      log_err("%s() 13 : issuer and serial number in certificate and in CERTIDV2 don't match",
              fn);
      return 0;
    }
  }
  return 1;
}
