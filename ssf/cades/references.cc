// Matching of the revocation and certificate references of a SignerInfo against the values it
// carries beside them. Only reads; every mismatch is traced.
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "base/owner.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/cades_asn1.h"
#include "ssf/config/trace.h"
#include "ssf/signer_info/signer_info.h"
#include "ssf/ssf.h"
#include "toolkit/ess.h"

namespace {

// Decodes the string's content as T through d2i. A null string or null data yields null, and so
// does a value that does not consume the whole string.
template <typename T>
T *decode(const ASN1_STRING *der, T *(*d2i)(T **, const unsigned char **, long),
          void (*release)(T *)) {
  if (der == nullptr || der->data == nullptr) return nullptr;
  const unsigned char *p = der->data;
  T *value = d2i(nullptr, &p, der->length);
  // Trailing bytes after the value mean the attribute is not this type.
  if (value != nullptr && p != der->data + der->length) {
    release(value);
    return nullptr;
  }
  return value;
}

// The digest named by an AlgorithmIdentifier, or null for a null identifier or an algorithm the
// toolkit does not know.
const EVP_MD *digest_of(const X509_ALGOR *algorithm) {
  return algorithm != nullptr ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
}

// Lengths are compared before bytes, so memcmp never reads past either buffer. A null expected
// value, or null data, never matches.
bool equal_hash(const ASN1_OCTET_STRING *expected, const unsigned char *digest,
                unsigned int length) {
  return expected != nullptr && expected->data != nullptr &&
         static_cast<unsigned int>(expected->length) == length &&
         std::memcmp(expected->data, digest, length) == 0;
}

}  // namespace

// An equality test, not an ordering. Returns 0 when both ids are byName with equal names, or both
// byKey with equal key hashes. Returns 1 for everything else, including null arguments, unreadable
// ids and byName against byKey. The parts from ocsp_respid_parts are owned here.
int ssf_OCSP_RESPID_cmp(const OCSP_RESPID *a, const OCSP_RESPID *b) {
  static const char fn[] = "ssf_OCSP_RESPID_cmp";
  if (a == nullptr || b == nullptr) {
    log_err("%s() 1: bad args", fn);
    return 1;
  }
  X509_NAME *name_a = nullptr, *name_b = nullptr;
  ASN1_OCTET_STRING *key_a = nullptr, *key_b = nullptr;
  bool read_a = ocsp_respid_parts(a, &name_a, &key_a);
  bool read_b = ocsp_respid_parts(b, &name_b, &key_b);
  vorn::UniquePtr<X509_NAME> na(name_a), nb(name_b);
  vorn::UniquePtr<ASN1_STRING> ka(key_a), kb(key_b);
  if (!read_a || !read_b) {
    log_err("%s() 5 : wrong type of a and b: %d", fn, -1);
    return 1;
  }
  // Which choice an id uses is told by whether a name came out; a name on one side only means the
  // two ids are of different kinds.
  if (static_cast<bool>(na) != static_cast<bool>(nb)) {
    log_err("%s() 2 : types of a and b don't match", fn);
    return 1;
  }
  if (na) {
    if (X509_NAME_cmp(na.get(), nb.get()) != 0) {
      log_err("%s() 3 : 'byName' fields of a and b don't match", fn);
      return 1;
    }
    return 0;
  }
  if (ASN1_OCTET_STRING_cmp(ka.get(), kb.get()) != 0) {
    log_err("%s() 4 : 'byKey' fields of a and b don't match", fn);
    return 1;
  }
  return 0;
}

// Returns 1 when crl answers the CrlValidatedID, else 0. First, the digest of the whole CRL under
// the reference's own algorithm must equal crlHash. When an identifier is present, the issuer, the
// issued time against thisUpdate and, if given, the CRL number must also agree. Logs carry the
// caller's name.
int crlid_and_crl_match(const CRL_VALIDATED_ID *id, X509_CRL *crl) {
  static const char fn[] = "check_rev_and_cert_refs_and_vals";
  if (id == nullptr || crl == nullptr || id->crlHash == nullptr) return 0;
  const EVP_MD *md = digest_of(id->crlHash->hashAlgorithm);
  if (md == nullptr) {
    log_err("%s() 2 : EVP_get_digestbyobj() failed", fn);
    return 0;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_CRL_digest(crl, md, digest, &length)) {
    log_err("%s() 3 : X509_CRL_digest() failed", fn);
    print_veyssl_errors();
    return 0;
  }
  if (!equal_hash(id->crlHash->hashValue, digest, length)) {
    dbg("%s() 4 : CRL digest doesn't match CRL-ID", fn);
    return 0;
  }
  const CRL_IDENTIFIER *ident = id->crlIdentifier;
  // Without a crlIdentifier, the hash alone decides.
  if (ident == nullptr) return 1;
  if (ident->crlIssuer == nullptr ||
      X509_NAME_cmp(ident->crlIssuer, X509_CRL_get_issuer(crl)) != 0) {
    log_err("%s() 5 : CRL issuer name doesn't match CRL-ID", fn);
    return 0;
  }
  // The same instant, whichever time type carries it (a thisUpdate past 2049 is GeneralizedTime).
  bool ok = false;
  if (compare_asn1_times(ident->crlIssuedTime, X509_CRL_get0_lastUpdate(crl), &ok) != 0 || !ok) {
    log_err("%s() 6 : CRL issuedTime name doesn't match CRL-ID", fn);
    return 0;
  }
  if (ident->crlNumber == nullptr) return 1;
  // X509_CRL_get_ext_d2i leaves critical at -1 when the extension is absent and sets it otherwise.
  // A null result can thus be told apart: absent extension versus a malformed number.
  int critical = -1;
  ASN1_INTEGER *number =
      static_cast<ASN1_INTEGER *>(X509_CRL_get_ext_d2i(crl, NID_crl_number, &critical, nullptr));
  if (number == nullptr) {
    if (critical == -1)
      log_err("%s() 7 : CRL number not found in CRL but  CRL-ID", fn);
    else
      log_err("%s() 8 : failed to parse CRL number in CRL", fn);
    return 0;
  }
  // The decoded number is freed before its comparison result is used, on both outcomes.
  int differ = ASN1_INTEGER_cmp(number, ident->crlNumber);
  ASN1_INTEGER_free(number);
  if (differ != 0) {
    log_err("%s() 9 : CRL number in CRL and in CRL-ID don't match", fn);
    return 0;
  }
  return 1;
}

// Returns 1 on a match, else 0. Checked in order: the responder id, then producedAt as the same
// instant, then the digest of the basic response under the reference's algorithm, but only when
// the reference carries ocspRepHash.
int ocspid_and_ocsp_match(const OCSP_RESPONSES_ID *id, OCSP_BASICRESP *basic) {
  static const char fn[] = "ocspid_and_ocsp_match";
  if (id == nullptr || basic == nullptr || id->OcspIdentifier == nullptr) {
    log_err("%s() 1 : bad_args", fn);
    return 0;
  }
  // The toolkit gives the answer's id only as its components: compare them as ssf_OCSP_RESPID_cmp
  // does (names by the toolkit's name comparison, key hashes as octet strings).
  const ASN1_OCTET_STRING *key_b = nullptr;
  const X509_NAME *name_b = nullptr;
  X509_NAME *name_a = nullptr;
  ASN1_OCTET_STRING *key_a = nullptr;
  bool read_a = ocsp_respid_parts(id->OcspIdentifier->responderId, &name_a, &key_a);
  vorn::UniquePtr<X509_NAME> na(name_a);
  vorn::UniquePtr<ASN1_STRING> ka(key_a);
  // Fails when either id cannot be read, when one side identifies by name and the other by key, or
  // when the chosen parts differ.
  if (!read_a || !OCSP_resp_get0_id(basic, &key_b, &name_b) ||
      static_cast<bool>(na) != (name_b != nullptr) ||
      (na ? X509_NAME_cmp(na.get(), name_b) != 0 : ASN1_OCTET_STRING_cmp(ka.get(), key_b) != 0)) {
    log_err("%s() 2 : responderId in ocspid and ocsp don't match", fn);
    return 0;
  }
  bool ok = false;
  if (compare_asn1_times(id->OcspIdentifier->producedAt, OCSP_resp_get0_produced_at(basic), &ok) !=
          0 ||
      !ok) {
    log_err("%s() 3 : producedAt in ocspid and ocsp don't match", fn);
    return 0;
  }
  if (id->ocspRepHash == nullptr) return 1;
  const EVP_MD *md = digest_of(id->ocspRepHash->hashAlgorithm);
  if (md == nullptr) {
    log_err("%s() 4 : EVP_get_digestbyobj() failed", fn);
    return 0;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!OCSP_BASICRESP_digest(basic, md, digest, &length)) {
    log_err("%s() 5 : OCSP_BASICRESP_digest() failed", fn);
    print_veyssl_errors();
    return 0;
  }
  if (!equal_hash(id->ocspRepHash->hashValue, digest, length)) {
    log_err("%s() 6 : digest of OCSP doesn't match OCSP-ID", fn);
    return 0;
  }
  return 1;
}

// Returns SSF_RES_VALID or kCadesRefsValuesMismatch. Each kind of reference is checked only when
// its attribute exists. The matching values attribute must then exist and decode, and every
// reference must find at least one value. Values that no reference names are not checked, and one
// value may answer several references.
int check_rev_and_cert_refs_and_vals(PKCS7_SIGNER_INFO *si) {
  static const char fn[] = "check_rev_and_cert_refs_and_vals";
  const ASN1_STRING *refs_der = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_RevocationRefs);
  // The raw-attribute test catches a RevocationRefs attribute whose value is not a readable
  // SEQUENCE. decode then gets null, and the signer fails as a mismatch instead of passing as if
  // it had no references.
  if (refs_der != nullptr ||
      (si != nullptr && get_raw_attribute(si->unauth_attr, NID_id_smime_aa_ets_RevocationRefs))) {
    vorn::UniquePtr<COMPLETE_REVOCATION_REFS> refs(decode<COMPLETE_REVOCATION_REFS>(
        refs_der, d2i_COMPLETE_REVOCATION_REFS, COMPLETE_REVOCATION_REFS_free));
    if (!refs || refs->crlOcspRefs == nullptr) {
      log_err("%s() 1 : d2i_COMPLETE_REVOCATION_REFS() failed", fn);
      print_veyssl_errors();
      return kCadesRefsValuesMismatch;
    }
    const ASN1_STRING *values_der =
        unsigned_sequence_attribute(si, NID_id_smime_aa_ets_revocationValues);
    if (values_der == nullptr) {
      log_err("%s() 2 : PKCS7_get_attribute( NID_id_smime_aa_ets_revocationValues ) failed", fn);
      return kCadesRefsValuesMismatch;
    }
    vorn::UniquePtr<REVOCATION_VALUES> values(
        decode<REVOCATION_VALUES>(values_der, d2i_REVOCATION_VALUES, REVOCATION_VALUES_free));
    if (!values) {
      log_err("%s() 3 : d2i_REVOCATION_VALUES() failed", fn);
      print_veyssl_errors();
      return kCadesRefsValuesMismatch;
    }
    // Only the single CRL_OCSP_REF held in crlOcspRefs is matched; its CRL id list and OCSP id
    // list are each optional.
    const CRL_OCSP_REF *ref = refs->crlOcspRefs;
    if (ref->crlids != nullptr) {
      for (int k = 0; k < sk_CRL_VALIDATED_ID_num(ref->crlids->crls); ++k) {
        const CRL_VALIDATED_ID *crlid = sk_CRL_VALIDATED_ID_value(ref->crlids->crls, k);
        int found = -1;
        // Linear search that stops at the first CRL the id matches; found keeps that index for the
        // trace.
        for (int i = 0; found < 0 && i < sk_X509_CRL_num(values->crlVals); ++i)
          if (crlid_and_crl_match(crlid, sk_X509_CRL_value(values->crlVals, i))) found = i;
        if (found < 0) {
          log_err("%s() 4 : CRL not found for crlid #%d", fn, k);
          return kCadesRefsValuesMismatch;
        }
        dbg("%s() : crl[ %d ] found for crlid!!!", "find_crl_in_list", found);
      }
    }
    if (ref->ocspids != nullptr) {
      for (int k = 0; k < sk_OCSP_RESPONSES_ID_num(ref->ocspids->OcspRespIds); ++k) {
        const OCSP_RESPONSES_ID *ocspid = sk_OCSP_RESPONSES_ID_value(ref->ocspids->OcspRespIds, k);
        int found = -1;
        for (int i = 0; found < 0 && i < sk_OCSP_BASICRESP_num(values->ocspVals); ++i)
          if (ocspid_and_ocsp_match(ocspid, sk_OCSP_BASICRESP_value(values->ocspVals, i)))
            found = i;
        if (found < 0) {
          log_err("%s() 5 : OCSP response not found for ocspid #%d", fn, k);
          return kCadesRefsValuesMismatch;
        }
        dbg("%s() : ocsp[ %d ] found for ocspid!!!", "find_ocsp_in_list", found);
      }
    }
  }
  // Without a CertificateRefs attribute, the certificate values are not examined at all.
  if (si == nullptr ||
      get_raw_attribute(si->unauth_attr, NID_id_smime_aa_ets_CertificateRefs) == nullptr)
    return SSF_RES_VALID;
  vorn::UniquePtr<STACK_OF(OTHERCERTID)> refs(decode_certificate_refs(
      unsigned_sequence_attribute(si, NID_id_smime_aa_ets_CertificateRefs)));
  if (!refs) {
    log_err("%s() 6 : failed to load certificate references", fn);
    print_veyssl_errors();
    return kCadesRefsValuesMismatch;
  }
  const ASN1_STRING *values_der = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_certValues);
  if (values_der == nullptr) {
    log_err("%s() 7 : PKCS7_get_attribute( NID_id_smime_aa_ets_certValues ) failed", fn);
    return kCadesRefsValuesMismatch;
  }
  vorn::UniquePtr<STACK_OF(X509)> certs(decode_certificate_values(values_der));
  if (!certs) {
    log_err("%s() 8 : failed to load certificates", fn);
    print_veyssl_errors();
    return kCadesRefsValuesMismatch;
  }
  // Each OTHERCERTID must match some certificate of certValues through certid_and_cert_match; the
  // first one missing ends the check.
  for (int k = 0; k < sk_OTHERCERTID_num(refs.get()); ++k) {
    const OTHERCERTID *certid = sk_OTHERCERTID_value(refs.get(), k);
    int found = -1;
    for (int i = 0; found < 0 && i < sk_X509_num(certs.get()); ++i)
      if (certid_and_cert_match(certid, sk_X509_value(certs.get(), i))) found = i;
    if (found < 0) {
      log_err("%s() 9 : certificate not found for certid #%d", fn, k);
      return kCadesRefsValuesMismatch;
    }
    dbg("%s() : cert[ %d ] found for certid!!!", "find_cert_in_list", found);
  }
  return SSF_RES_VALID;
}
