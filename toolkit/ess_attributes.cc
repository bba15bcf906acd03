// ESS signing-certificate types and the builders of the two signing-certificate signed
// attributes of a PKCS#7 SignerInfo.
#include "toolkit/ess.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

// These templates drive the new, free, d2i and i2d functions that IMPLEMENT_ASN1_FUNCTIONS
// generates. Mandatory fields such as these are allocated empty by MD_new, and
// PKCS7_make_other_cert_id relies on that when it fills id->mD directly.
ASN1_SEQUENCE(MD) = {
    ASN1_SIMPLE(MD, hashAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(MD, hashValue, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(MD)
IMPLEMENT_ASN1_FUNCTIONS(MD)

ASN1_SEQUENCE(ISSUER_SERIAL) = {
    ASN1_SEQUENCE_OF(ISSUER_SERIAL, issuer, GENERAL_NAME),
    ASN1_SIMPLE(ISSUER_SERIAL, serial, ASN1_INTEGER),
} ASN1_SEQUENCE_END(ISSUER_SERIAL)
IMPLEMENT_ASN1_FUNCTIONS(ISSUER_SERIAL)

ASN1_SEQUENCE(OTHERCERTID) = {
    ASN1_SIMPLE(OTHERCERTID, mD, MD),
    ASN1_OPT(OTHERCERTID, issuerSerial, ISSUER_SERIAL),
} ASN1_SEQUENCE_END(OTHERCERTID)
IMPLEMENT_ASN1_FUNCTIONS(OTHERCERTID)

ASN1_SEQUENCE(OTHERSIGCERT) = {
    ASN1_SEQUENCE_OF(OTHERSIGCERT, Certs, OTHERCERTID),
} ASN1_SEQUENCE_END(OTHERSIGCERT)
IMPLEMENT_ASN1_FUNCTIONS(OTHERSIGCERT)

// RFC 5035 makes hashAlgorithm DEFAULT id-sha256: an ESSCertIDv2 without it is read as SHA-256.
// What we encode always carries the algorithm (the builders set it).
static int certidv2_cb(int operation, ASN1_VALUE **value, const ASN1_ITEM *, void *) {
  // Only the two post steps need the algorithm filled in; returning 1 lets every other step go on
  // unchanged.
  if (operation != ASN1_OP_D2I_POST && operation != ASN1_OP_NEW_POST) return 1;
  CERTIDV2 *id = reinterpret_cast<CERTIDV2 *>(*value);
  // An algorithm that was decoded or already set is kept.
  if (id->hashAlgorithm != nullptr) return 1;
  id->hashAlgorithm = X509_ALGOR_new();
  // Returning 0 makes the ASN.1 code fail the decode or the allocation.
  if (id->hashAlgorithm == nullptr) return 0;
  // A new record holds an empty algorithm as the other mandatory fields do.
  if (operation == ASN1_OP_D2I_POST) X509_ALGOR_set_md(id->hashAlgorithm, EVP_sha256());
  return 1;
}

// hashAlgorithm is OPTIONAL here so that a record without it still decodes. After the callback it
// is never null, so the encoder always writes it.
ASN1_SEQUENCE_cb(CERTIDV2, certidv2_cb) = {
    ASN1_OPT(CERTIDV2, hashAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(CERTIDV2, hashValue, ASN1_OCTET_STRING),
    ASN1_OPT(CERTIDV2, issuerSerial, ISSUER_SERIAL),
} ASN1_SEQUENCE_END_cb(CERTIDV2, CERTIDV2) IMPLEMENT_ASN1_FUNCTIONS(CERTIDV2)

ASN1_SEQUENCE(ESSCERTIDV2) = {
    ASN1_SEQUENCE_OF(ESSCERTIDV2, Certs, CERTIDV2),
} ASN1_SEQUENCE_END(ESSCERTIDV2)
IMPLEMENT_ASN1_FUNCTIONS(ESSCERTIDV2)

namespace {
// The digest's own algorithm identifier, parameters absent.
bool set_hash_algorithm(X509_ALGOR *alg, const EVP_MD *md) {
  // A digest with no known object, or with an object that has no encoding, cannot be named in the
  // attribute.
  ASN1_OBJECT *obj = OBJ_nid2obj(EVP_MD_get_type(md));
  if (obj == nullptr || OBJ_length(obj) == 0) return false;
  // V_ASN1_UNDEF leaves the parameters out.
  return X509_ALGOR_set0(alg, obj, V_ASN1_UNDEF, nullptr) == 1;
}

// Issuer as one directoryName and the serial number, both copied from cert.
bool fill_issuer_serial(ISSUER_SERIAL *is, X509 *cert) {
  // The name is owned here until the stack takes it, so any earlier return frees it along with the
  // issuer set into it.
  vorn::UniquePtr<GENERAL_NAME> name(GENERAL_NAME_new());
  if (!name) return false;
  X509_NAME *issuer = X509_NAME_dup(X509_get_issuer_name(cert));
  if (issuer == nullptr) return false;
  GENERAL_NAME_set0_value(name.get(), GEN_DIRNAME, issuer);
  // A failed push leaves the name with this function, so ownership is released only after the push
  // succeeds.
  if (!sk_GENERAL_NAME_push(is->issuer, name.get())) return false;
  name.release();
  ASN1_INTEGER *serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
  if (serial == nullptr) return false;
  // Replaces the empty serial that ISSUER_SERIAL_new made.
  ASN1_INTEGER_free(is->serial);
  is->serial = serial;
  return true;
}

// hashAlgorithm, hashValue and issuerSerial of one certificate identifier.
bool fill_cert_id(X509_ALGOR *alg, ASN1_OCTET_STRING *value, ISSUER_SERIAL **is, X509 *cert,
                  const EVP_MD *md) {
  // The algorithm is set first, then the hash. If either fails, the record is left partly filled
  // and the caller frees it.
  if (!set_hash_algorithm(alg, md) || !hash_cert(cert, md, value)) return false;
  // issuerSerial is optional and starts null after new, so it is created here. The builders
  // therefore always write issuer and serial.
  if (*is == nullptr && (*is = ISSUER_SERIAL_new()) == nullptr) return false;
  return fill_issuer_serial(*is, cert);
}

// DER of a record in a toolkit string of type SEQUENCE, or null.
template <typename T>
ASN1_STRING *der_string(const T *value, int (*encode)(const T *, unsigned char **)) {
  unsigned char *der = nullptr;
  // With der null, the encoder allocates the buffer. owner frees it on every path, since
  // ASN1_STRING_set copies the bytes.
  int len = encode(value, &der);
  vorn::UniquePtr<unsigned char> owner(der);
  if (len <= 0) return nullptr;
  vorn::UniquePtr<ASN1_STRING> str(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  if (!str || !ASN1_STRING_set(str.get(), der, len)) return nullptr;
  return str.release();
}

}  // namespace

extern "C" {

// Hashes the certificate's whole DER encoding. A SHA-256 md, for example, gives a 32-byte value;
// EVP_MAX_MD_SIZE holds the output of any digest.
int hash_cert(X509 *cert, const EVP_MD *md, ASN1_OCTET_STRING *out) {
  if (cert == nullptr || md == nullptr || out == nullptr) return 0;
  unsigned char *der = nullptr;
  int len = i2d_X509(cert, &der);
  vorn::UniquePtr<unsigned char> owner(der);
  if (len <= 0) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(der, static_cast<size_t>(len), digest, &digest_len, md, nullptr)) return 0;
  return ASN1_OCTET_STRING_set(out, digest, static_cast<int>(digest_len)) ? 1 : 0;
}

OTHERCERTID *PKCS7_make_other_cert_id(X509 *cert, const EVP_MD *md) {
  if (cert == nullptr || md == nullptr) return nullptr;
  vorn::UniquePtr<OTHERCERTID> id(OTHERCERTID_new());
  if (!id) return nullptr;
  if (!fill_cert_id(id->mD->hashAlgorithm, id->mD->hashValue, &id->issuerSerial, cert, md))
    return nullptr;
  return id.release();
}

OTHERSIGCERT *PKCS7_make_otherSigCert_attribute(X509 *cert, const EVP_MD *md) {
  if (cert == nullptr || md == nullptr) return nullptr;
  vorn::UniquePtr<OTHERSIGCERT> sc(OTHERSIGCERT_new());
  if (!sc) return nullptr;
  vorn::UniquePtr<OTHERCERTID> id(PKCS7_make_other_cert_id(cert, md));
  if (!id || !sk_OTHERCERTID_push(sc->Certs, id.get())) return nullptr;
  id.release();
  return sc.release();
}

ESSCERTIDV2 *PKCS7_make_SigCertV2_attribute(X509 *cert, const EVP_MD *md) {
  if (cert == nullptr || md == nullptr) return nullptr;
  vorn::UniquePtr<ESSCERTIDV2> sc(ESSCERTIDV2_new());
  // Both records are made before the check, so when one allocation fails the other is freed on
  // return.
  vorn::UniquePtr<CERTIDV2> id(CERTIDV2_new());
  if (!sc || !id) return nullptr;
  if (!fill_cert_id(id->hashAlgorithm, id->hashValue, &id->issuerSerial, cert, md)) return nullptr;
  if (!sk_CERTIDV2_push(sc->Certs, id.get())) return nullptr;
  id.release();
  return sc.release();
}

int PKCS7_add_otherSigCert_attribute(PKCS7_SIGNER_INFO *si, X509 *cert, const EVP_MD *md) {
  if (si == nullptr) return 0;
  ERR_set_mark();
  // The text lookup fails when the object table has no entry for this identifier. The mark removes
  // any error that lookup queued, and the attribute is then refused.
  int nid = OBJ_txt2nid("1.2.840.113549.1.9.16.2.19");
  ERR_pop_to_mark();
  if (nid == NID_undef) return 0;
  vorn::UniquePtr<OTHERSIGCERT> sc(PKCS7_make_otherSigCert_attribute(cert, md));
  if (!sc) return 0;
  vorn::UniquePtr<ASN1_STRING> value(der_string(sc.get(), i2d_OTHERSIGCERT));
  if (!value) return 0;
  // On success the signer owns the value; an attribute of the same type is replaced.
  if (!PKCS7_add_signed_attribute(si, nid, V_ASN1_SEQUENCE, value.get())) return 0;
  value.release();
  return 1;
}

int PKCS7_add_ESSSigningCertV2_attribute(PKCS7_SIGNER_INFO *si, X509 *cert, const EVP_MD *md) {
  if (si == nullptr) return 0;
  vorn::UniquePtr<ESSCERTIDV2> sc(PKCS7_make_SigCertV2_attribute(cert, md));
  if (!sc) return 0;
  vorn::UniquePtr<ASN1_STRING> value(der_string(sc.get(), i2d_ESSCERTIDV2));
  if (!value) return 0;

  // 1.2.840.113549.1.9.16.2.47 from its content octets, whether or not the object table knows it.
  static const unsigned char kOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                       0x01, 0x09, 0x10, 0x02, 0x2F};
  // Built from its encoding, so the attribute is made even without a table entry. The object is
  // needed only while the attribute is created, and it is freed at once on both paths.
  ASN1_OBJECT *obj = ASN1_OBJECT_create(NID_undef, const_cast<unsigned char *>(kOid), sizeof kOid,
                                        nullptr, nullptr);
  if (obj == nullptr) return 0;
  // The DER bytes of value are passed with type SEQUENCE; value itself is still freed when the
  // function returns.
  vorn::UniquePtr<X509_ATTRIBUTE> attr(X509_ATTRIBUTE_create_by_OBJ(
      nullptr, obj, V_ASN1_SEQUENCE, ASN1_STRING_get0_data(value.get()),
      ASN1_STRING_length(value.get())));
  ASN1_OBJECT_free(obj);
  if (!attr) return 0;

  // created records whether this call made the list, so a failed push removes only a list made
  // here and leaves si as it was.
  bool created = false;
  if (si->auth_attr == nullptr) {
    if ((si->auth_attr = sk_X509_ATTRIBUTE_new_null()) == nullptr) return 0;
    created = true;
  }
  if (!sk_X509_ATTRIBUTE_push(si->auth_attr, attr.get())) {
    if (created) {
      sk_X509_ATTRIBUTE_free(si->auth_attr);
      si->auth_attr = nullptr;
    }
    return 0;
  }
  // Once pushed, the attribute belongs to the signer's list.
  attr.release();
  return 1;
}

}  // extern "C"
