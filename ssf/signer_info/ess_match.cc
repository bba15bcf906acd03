// Whether a SignerInfo carries the enhancement attributes, and whether its ESS signing-certificate
// attributes name a given certificate. Everything here only reads; mismatches are traced.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "base/owner.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/pkcs7/der_walk.h"
#include "ssf/signer_info/signer_info.h"
#include "toolkit/ess.h"

namespace {

// The DER of a SEQUENCE-valued attribute, or null when it is absent or of another type.
const ASN1_STRING *sequence_value(ASN1_TYPE *value) {
  // A value of any type other than SEQUENCE yields null. Callers therefore treat a wrongly typed
  // attribute the same as an absent one.
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return nullptr;
  return value->value.sequence;
}

// Both signing-certificate attribute types are decoded here: the SEQUENCE bytes go whole to the
// given d2i function. The caller owns the result, and null means the attribute is absent, of
// another type or fails to decode.
template <typename T>
T *decode_attribute(ASN1_TYPE *value, T *(*d2i)(T **, const unsigned char **, long)) {
  const ASN1_STRING *der = sequence_value(value);
  if (der == nullptr || der->data == nullptr) return nullptr;
  // d2i advances the pointer it is given, so a local copy keeps the attribute's own data pointer
  // in place.
  const unsigned char *p = der->data;
  return d2i(nullptr, &p, der->length);
}

// True when the certificate's DER digested with the algorithm equals the expected hash.
// `step_md` and `step_digest` are the step numbers of the two failures in the caller's trace.
bool cert_hash_matches(const char *fn, X509 *cert, const X509_ALGOR *algorithm,
                       const ASN1_OCTET_STRING *expected, int step_md, int step_digest) {
  // A missing algorithm and an algorithm the library does not know both fail here and are traced
  // under step_md.
  const EVP_MD *md = algorithm != nullptr ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
  if (md == nullptr) {
    log_err("%s() %d : EVP_get_digestbyobj() failed", fn, step_md);
    return false;
  }
  // EVP_MAX_MD_SIZE bounds every digest X509_digest can write, so any known algorithm fits in this
  // buffer.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_digest(cert, md, digest, &length)) {
    log_err("%s() %d : X509_digest() failed", fn, step_digest);
    print_veyssl_errors();
    return false;
  }
  // The lengths are compared before memcmp, so memcmp never reads past a shorter expected hash. An
  // expected hash that is null or has null data never matches.
  return expected != nullptr && expected->data != nullptr &&
         static_cast<unsigned int>(expected->length) == length &&
         std::memcmp(expected->data, digest, length) == 0;
}

// One DER element inside [*p, end): its tag byte, its body; *p moves past it. False for
// indefinite lengths, high tag numbers and elements running past the end.
bool take_element(const unsigned char **p, const unsigned char *end, unsigned char *tag,
                  const unsigned char **body, long *length) {
  // A failed parse and an identifier of zero both give false, so callers never compare a zero tag.
  ssf::der::Element e;
  if (!ssf::der::next_element(p, end, &e, false) || e.identifier() == 0) return false;
  *tag = e.identifier();
  *body = e.body;
  *length = e.length;
  return true;
}

// The DER of an INTEGER as i2d writes it.
bool same_integer_der(const unsigned char *der, long length, const ASN1_INTEGER *serial) {
  // i2d allocates the buffer for the certificate's serial. The whole INTEGER element (tag, length
  // and body) is then compared against the bytes found in the attribute, and the buffer is freed
  // on every path.
  unsigned char *own = nullptr;
  int n = i2d_ASN1_INTEGER(serial, &own);
  bool same = n > 0 && n == length && std::memcmp(own, der, static_cast<size_t>(n)) == 0;
  OPENSSL_free(own);
  return same;
}

// The SigningCertificateV2 check in its usual form, read where it lies instead of decoded: one
// ESSCertIDv2 with an algorithm of no or NULL parameters, its hash, and an IssuerSerial of one
// directory name written as the certificate's issuer and the certificate's serial number. True
// only when that form is there and names the certificate; everything else (any other form, any
// mismatch) is left to the full check, which writes the trace entries.
bool signing_cert_v2_names(const ASN1_STRING *value, X509 *cert) {
  // Each step narrows [p, end) to the body of the element just taken. A check of p != end after a
  // take refuses trailing elements instead of reading them.
  if (value == nullptr || value->data == nullptr) return false;
  unsigned char tag;
  const unsigned char *body, *p = value->data, *end = value->data + value->length;
  long len;
  // SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2 }
  if (!take_element(&p, end, &tag, &body, &len) || tag != 0x30) return false;
  p = body;
  end = body + len;
  // The certs SEQUENCE OF must be the only field, so a value that also carries policies goes to
  // the full check.
  if (!take_element(&p, end, &tag, &body, &len) || tag != 0x30 || p != end) return false;
  p = body;
  end = body + len;
  // Exactly one ESSCertIDv2 may be in the list; two or more go to the full check.
  if (!take_element(&p, end, &tag, &body, &len) || tag != 0x30 || p != end) return false;
  // ESSCertIDv2 ::= SEQUENCE { hashAlgorithm DEFAULT sha256, certHash, issuerSerial OPTIONAL }
  p = body;
  end = body + len;
  // The first element decides the form: a SEQUENCE is an explicit hashAlgorithm, and anything else
  // is taken as the certHash with the sha256 default.
  if (!take_element(&p, end, &tag, &body, &len)) return false;
  const EVP_MD *md = nullptr;
  if (tag == 0x30) {
    const unsigned char *q = body, *alg_end = body + len;
    // oid_start marks where the OID element begins, so d2i_ASN1_OBJECT gets its full DER; q -
    // oid_start is the header plus body length.
    const unsigned char *oid_start = q;
    if (!take_element(&q, alg_end, &tag, &body, &len) || tag != V_ASN1_OBJECT) return false;
    const unsigned char *oid_der = oid_start;
    ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &oid_der, q - oid_start);
    if (oid == nullptr) return false;
    // An OID the library does not know leaves md null, and the check after the branch turns that
    // into false.
    md = EVP_get_digestbyobj(oid);
    ASN1_OBJECT_free(oid);
    // Algorithm parameters are optional; when present they must be one NULL with an empty body and
    // nothing after it.
    if (q != alg_end) {
      if (!take_element(&q, alg_end, &tag, &body, &len) || tag != V_ASN1_NULL || len != 0 ||
          q != alg_end)
        return false;
    }
    // After the AlgorithmIdentifier, the next ESSCertIDv2 element is the candidate certHash.
    if (!take_element(&p, end, &tag, &body, &len)) return false;
  } else {
    // With hashAlgorithm omitted, the element already taken is the certHash and the default digest
    // applies.
    md = EVP_sha256();
  }
  // Both branches arrive here with tag, body and len describing the element that must be the OCTET
  // STRING hash.
  if (md == nullptr || tag != V_ASN1_OCTET_STRING) return false;
  const unsigned char *hash = body;
  const long hash_len = len;
  if (p == end) return false;  // no IssuerSerial: left to the full check
  // IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }
  if (!take_element(&p, end, &tag, &body, &len) || tag != 0x30 || p != end) return false;
  p = body;
  end = body + len;
  // GeneralNames must hold exactly one element, a [4] directoryName (tag 0xa4, context-specific
  // constructed 4).
  if (!take_element(&p, end, &tag, &body, &len) || tag != 0x30) return false;
  const unsigned char *names_end = body + len, *q = body;
  const unsigned char *name_body;
  long name_len;
  if (!take_element(&q, names_end, &tag, &name_body, &name_len) || tag != 0xa4 || q != names_end)
    return false;
  const unsigned char *issuer_der = nullptr;
  size_t issuer_len = 0;
  // The issuer is compared as raw DER bytes against the certificate's encoding. An equal name
  // written with another encoding fails here, and the full check then compares it with
  // X509_NAME_cmp.
  if (!X509_NAME_get0_der(X509_get_issuer_name(cert), &issuer_der, &issuer_len) ||
      static_cast<size_t>(name_len) != issuer_len ||
      std::memcmp(name_body, issuer_der, issuer_len) != 0)
    return false;
  // serial_start keeps the INTEGER element's start so that its DER, header included, is compared.
  const unsigned char *serial_start = p;
  if (!take_element(&p, end, &tag, &body, &len) || tag != V_ASN1_INTEGER || p != end ||
      !same_integer_der(serial_start, p - serial_start, X509_get0_serialNumber(cert)))
    return false;
  // The digest is computed only after every cheap structural and name check has passed.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  return X509_digest(cert, md, digest, &digest_len) && static_cast<long>(digest_len) == hash_len &&
         std::memcmp(hash, digest, digest_len) == 0;
}

}  // namespace

// The signing-certificate attributes are looked for among signed attributes. The references,
// values and time stamps are looked for with PKCS7_get_attribute, which reads unsigned attributes.
int ssf_signature_is_enhanced(PKCS7_SIGNER_INFO *si, int values_only) {
  if (si == nullptr) return 0;
  // The SigningCertificateV2 NID is a global that may be NID_undef; it is only looked up once
  // registered.
  bool signing_cert = PKCS7_get_signed_attribute(si, NID_id_smime_aa_ets_otherSigCert) != nullptr ||
                      (g_nNID_id_smime_aa_ets_SigCertV2 != NID_undef &&
                       PKCS7_get_signed_attribute(si, g_nNID_id_smime_aa_ets_SigCertV2) != nullptr);
  if (!signing_cert) return 0;
  // All four must be present; the first one missing gives 0 before the time stamps are considered.
  for (int nid : {NID_id_smime_aa_ets_RevocationRefs, NID_id_smime_aa_ets_revocationValues,
                  NID_id_smime_aa_ets_CertificateRefs, NID_id_smime_aa_ets_certValues}) {
    if (PKCS7_get_attribute(si, nid) == nullptr) return 0;
  }
  // Example: a SignerInfo with the four attributes and no time stamps gives 1 with values_only = 1
  // and 0 with values_only = 0.
  if (values_only) return 1;
  return PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken) != nullptr &&
                 PKCS7_get_attribute(si, NID_id_smime_aa_ets_escTimeStamp) != nullptr
             ? 1
             : 0;
}

int ess_signing_cert_present(PKCS7_SIGNER_INFO *si) {
  // Only the V2 attribute counts here; an OtherSigningCertificate alone gives 0.
  if (si == nullptr || g_nNID_id_smime_aa_ets_SigCertV2 == NID_undef) return 0;
  return PKCS7_get_signed_attribute(si, g_nNID_id_smime_aa_ets_SigCertV2) != nullptr ? 1 : 0;
}

// Bad arguments and mismatches both give -1, so callers test for != 0.
int ssf_ISSUER_SERIAL_cmp(const ISSUER_SERIAL *ias, X509_NAME *issuer, const ASN1_INTEGER *serial) {
  static const char fn[] = "ssf_ISSUER_SERIAL_cmp";
  if (ias == nullptr || issuer == nullptr || serial == nullptr) {
    log_err("%s() 1 : bad args", fn);
    return -1;
  }
  X509_NAME *name = nullptr;
  // Only the first directoryName entry is used; entries of other name forms are skipped, and later
  // directory names are never looked at.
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
  // X509_NAME_cmp compares the names in canonical form rather than as raw bytes.
  if (X509_NAME_cmp(name, issuer) != 0) {
    log_err("%s() 3 : issuer names in certificate and Cert-ID don't match", fn);
    return -1;
  }
  // An IssuerSerial without a serial is treated as a mismatch.
  if (ias->serial == nullptr || ASN1_INTEGER_cmp(ias->serial, serial) != 0) {
    log_err("%s() 4 : serial numbers in certificate and Cert-ID don't match", fn);
    return -1;
  }
  return 0;
}

int certid_and_cert_match(const OTHERCERTID *id, X509 *cert) {
  static const char fn[] = "certid_and_cert_match";
  if (id == nullptr || cert == nullptr || id->mD == nullptr) {
    log_err("%s() 1 : bad_args", fn);
    return 0;
  }
  // 2 and 3 are the trace steps for an unknown digest algorithm and a failed digest computation.
  if (!cert_hash_matches(fn, cert, id->mD->hashAlgorithm, id->mD->hashValue, 2, 3)) {
    dbg("%s() 4 : digest of certificate doesn't match Cert-ID", fn);
    return 0;
  }
  // The certHash is always checked; issuer and serial only when the OTHERCERTID carries them.
  if (id->issuerSerial != nullptr &&
      ssf_ISSUER_SERIAL_cmp(id->issuerSerial, X509_get_issuer_name(cert),
                            X509_get0_serialNumber(cert)) != 0) {
    log_err("%s() 5 : issuer and serial number in certificate and in CERT-ID don't match", fn);
    return 0;
  }
  return 1;
}

// The fast path runs only when SigningCertificateV2 stands alone. Otherwise, and whenever the fast
// path answers no, each attribute present is decoded and must name the certificate through its
// first entry.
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
  if (other == nullptr && v2 != nullptr) {
    // The mark lets ERR_pop_to_mark drop any errors the fast path leaves on the queue, so a
    // fall-through starts the full check with the queue as before.
    ERR_set_mark();
    bool named = signing_cert_v2_names(sequence_value(v2), cert);
    ERR_pop_to_mark();
    // A false result proves nothing; the full check below repeats the match and writes the trace.
    if (named) return 1;
  }
  if (other == nullptr && v2 == nullptr) {
    log_err("%s() 2 : neither OtherSigningCertificate nor SigningCertificateV2 attribute found",
            fn);
    return 0;
  }
  if (other != nullptr) {
    // The owner frees the decoded attribute on every return below.
    vorn::UniquePtr<OTHERSIGCERT> osc(decode_attribute<OTHERSIGCERT>(other, d2i_OTHERSIGCERT));
    if (!osc) {
      log_err("%s() 3 : d2i_OTHERSIGCERT() failed", fn);
      print_veyssl_errors();
      return 0;
    }
    if (sk_OTHERCERTID_num(osc->Certs) <= 0) {
      log_err("%s() 4 : OtherSigningCertificate attribute is empty", fn);
      return 0;
    }
    // Only the first OTHERCERTID is compared; any later ones are ignored.
    const OTHERCERTID *id = sk_OTHERCERTID_value(osc->Certs, 0);
    if (id == nullptr) {
      log_err("%s() 5 : no OTHERCERTID found in OtherSigningCertificate attribute", fn);
      return 0;
    }
    if (!certid_and_cert_match(id, cert)) {
      log_err(
          "%s() 6 : OTHERCERTID in OtherSigningCertificate attribute and signer's "
          "certificate don't match",
          fn);
      return 0;
    }
  }
  // When both attributes are present, each must match; passing the OtherSigningCertificate check
  // does not skip this one.
  if (v2 != nullptr) {
    vorn::UniquePtr<ESSCERTIDV2> ess(decode_attribute<ESSCERTIDV2>(v2, d2i_ESSCERTIDV2));
    if (!ess) {
      log_err("%s() 7 : d2i_ESSCERTIDV2() failed", fn);
      print_veyssl_errors();
      return 0;
    }
    if (sk_CERTIDV2_num(ess->Certs) <= 0) {
      log_err("%s() 8 : SigningCertificateV2 attribute is empty", fn);
      return 0;
    }
    const CERTIDV2 *id = sk_CERTIDV2_value(ess->Certs, 0);
    if (id == nullptr) {
      log_err("%s() 9 : no CERTIDV2 found in SigningCertificateV2 attribute", fn);
      return 0;
    }
    // 10 and 11 are the trace steps for an unknown digest algorithm and a failed digest
    // computation.
    if (!cert_hash_matches(fn, cert, id->hashAlgorithm, id->hashValue, 10, 11)) {
      log_err("%s() 12 : digest of certificate and digest in CERTIDV2 don't match", fn);
      return 0;
    }
    if (id->issuerSerial != nullptr &&
        ssf_ISSUER_SERIAL_cmp(id->issuerSerial, X509_get_issuer_name(cert),
                              X509_get0_serialNumber(cert)) != 0) {
      log_err("%s() 13 : issuer and serial number in certificate and in CERTIDV2 don't match", fn);
      return 0;
    }
  }
  // Reached only when every attribute present named the certificate.
  return 1;
}
