// Certificate values and references of a SignerInfo, reading them back, finding a signer's or a
// TSA's certificate, validity at a time, trust in a chain's root and the configured CA file.
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "base/owner.h"
#include "base/regular_file.h"
#include "ssf/address_book/address_book.h"
#include "ssf/cades/cades.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/interface/interface.h"
#include "ssf/names/names.h"
#include "ssf/repository/repository.h"
#include "toolkit/ess.h"

// SEQUENCE OF Certificate and SEQUENCE OF OtherCertID: the values of certValues and
// CertificateRefs.
typedef STACK_OF(X509) CADES_CERT_VALUES;
typedef STACK_OF(OTHERCERTID) CADES_CERT_REFS;
// The template makes ASN1_item_d2i and ASN1_item_i2d treat a bare STACK_OF(X509) as SEQUENCE OF
// Certificate, with no tag and no wrapper struct; the CertRefs template below does the same for
// OTHERCERTID.
ASN1_ITEM_TEMPLATE(CADES_CERT_VALUES) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, CertValues,
                                                              X509)
    ASN1_ITEM_TEMPLATE_END(CADES_CERT_VALUES)
ASN1_ITEM_TEMPLATE(CADES_CERT_REFS) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, CertRefs,
                                                            OTHERCERTID)
    ASN1_ITEM_TEMPLATE_END(CADES_CERT_REFS)

namespace {

// Parses der as one value of item and rejects trailing bytes: a 100-byte string whose SEQUENCE
// ends after 98 bytes is freed and gives null. A null string or null data also gives null. The
// caller owns a non-null result.
template <typename T>
T *decode_sequence_of(const ASN1_STRING *der, const ASN1_ITEM *item) {
  if (der == nullptr || der->data == nullptr) return nullptr;
  const unsigned char *p = der->data;
  auto *value = reinterpret_cast<T *>(ASN1_item_d2i(nullptr, &p, der->length, item));
  if (value != nullptr && p != der->data + der->length) {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(value), item);
    return nullptr;
  }
  return value;
}

// Falls back to an empty string when no name is returned, so c_str() in the log calls below always
// has text to print.
std::string subject_of(X509 *cert) {
  vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert));
  return name ? name.get() : "";
}

// Matches only by the signer info's issuer name and serial number, not by key or digest. It is
// false when si or its issuer_and_serial is null.
bool is_si_certificate(PKCS7_SIGNER_INFO *si, X509 *cert) {
  const PKCS7_ISSUER_AND_SERIAL *ias = si != nullptr ? si->issuer_and_serial : nullptr;
  return ias != nullptr && X509_NAME_cmp(ias->issuer, X509_get_issuer_name(cert)) == 0 &&
         ASN1_INTEGER_cmp(ias->serial, X509_get0_serialNumber(cert)) == 0;
}

// Index of the ex-data slot that marks a store made of a signature's own certificate values.
int values_store_index() {
  // The static local is set up once, so every store in the process uses the same slot and the
  // index stays stable between marking and checking.
  static int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// True when cert is one of the certificates of the configured CA file.
bool in_ca_file(X509 *cert) {
  // Returns early without a CA file; otherwise each call builds and loads a fresh store, and any
  // result of AddCACertsToStore other than 0 counts as not found.
  if (CA_FILE == nullptr) return false;
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store || AddCACertsToStore(nullptr, store.get()) != 0) return false;
  STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509 *x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (x != nullptr && X509_cmp(x, cert) == 0) return true;
  }
  return false;
}

}  // namespace

// Returns a new stack owned by the caller, or null when der is missing, malformed or has trailing
// bytes.
STACK_OF(OTHERCERTID) *decode_certificate_refs(const ASN1_STRING *der) {
  return decode_sequence_of<STACK_OF(OTHERCERTID)>(der, ASN1_ITEM_rptr(CADES_CERT_REFS));
}

STACK_OF(X509) *decode_certificate_values(const ASN1_STRING *der) {
  return decode_sequence_of<STACK_OF(X509)>(der, ASN1_ITEM_rptr(CADES_CERT_VALUES));
}

// *der is cleared so that i2d allocates the buffer, which the caller frees with OPENSSL_free. A
// zero or negative length is reported as -1.
int encode_certificate_values(STACK_OF(X509) *certs, unsigned char **der) {
  *der = nullptr;
  int n =
      ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(certs), der, ASN1_ITEM_rptr(CADES_CERT_VALUES));
  return n > 0 ? n : -1;
}

int encode_certificate_refs(STACK_OF(OTHERCERTID) *refs, unsigned char **der) {
  *der = nullptr;
  int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(refs), der, ASN1_ITEM_rptr(CADES_CERT_REFS));
  return n > 0 ? n : -1;
}

// Returns 1 without adding when an equal certificate (X509_cmp) is already listed, so the list
// never holds duplicates. A pushed certificate holds its own reference; on a failed push that
// reference is dropped again.
int add_cert(STACK_OF(X509) *list, X509 *cert) {
  if (list == nullptr || cert == nullptr) return 0;
  for (int i = 0; i < sk_X509_num(list); ++i)
    if (X509_cmp(sk_X509_value(list, i), cert) == 0) return 1;
  if (!X509_up_ref(cert)) return 0;
  if (!sk_X509_push(list, cert)) {
    X509_free(cert);
    return 0;
  }
  return 1;
}

// Verifies each certificate against store, gathers the union of all chains into *added_certs, and
// writes it as certValues. It then writes CertificateRefs for every gathered certificate except
// the signer's own. Example: leaves A and B under root R, with signer A, give values A, R, B and
// refs R, B. Returns 1 or -1; after allocation, *added_certs stays set on every return and belongs
// to the caller.
int add_certValues_attribute(PKCS7_SIGNER_INFO *si, const EVP_MD *md, STACK_OF(X509) *certs,
                             X509_STORE *store, STACK_OF(X509) **added_certs) {
  static const char fn[] = "add_certValues_attribute";
  if (added_certs == nullptr || si == nullptr || md == nullptr || store == nullptr) return -1;
  *added_certs = sk_X509_new_null();
  if (*added_certs == nullptr) {
    log_err("%s() 1 : sk_X509_new_null() failed", fn);
    return -1;
  }
  STACK_OF(X509) *added = *added_certs;
  // Owned locally, so the refs and every id pushed into them are freed on each return path.
  vorn::UniquePtr<STACK_OF(OTHERCERTID)> refs(sk_OTHERCERTID_new_null());
  if (!refs) {
    log_err("%s() 4 : SKM_sk_new_null( OTHERCERTID ) failed", fn);
    return -1;
  }
  // A null certs stack has a negative count, so the loop is skipped and an empty SEQUENCE is
  // written.
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509 *cert = sk_X509_value(certs, i);
    vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, cert, nullptr)) {
      log_err("%s() 5 : X509_verify_cert() failed for '%s', reason: '%s'", fn,
              subject_of(cert).c_str(), "X509_STORE_CTX_init() failed");
      return -1;
    }
    if (X509_verify_cert(ctx.get()) != 1) {
      log_err("%s() 5 : X509_verify_cert() failed for '%s', reason: '%s'", fn,
              subject_of(cert).c_str(),
              X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
      return -1;
    }
    // The chain belongs to ctx, which is freed at the end of this iteration; add_cert takes its
    // own references first, so added stays valid.
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx.get());
    if (chain == nullptr) {
      log_err("%s() 6 : X509_STORE_CTX_get_chain() failed for '%s'", fn, subject_of(cert).c_str());
      return -1;
    }
    for (int k = 0; k < sk_X509_num(chain); ++k)
      if (!add_cert(added, sk_X509_value(chain, k))) return -1;
  }
  unsigned char *der = nullptr;
  int length = encode_certificate_values(added, &der);
  if (length <= 0) {
    log_err("%s() 7 : ASN1_seq_pack() failed", fn);
    return -1;
  }
  // The DER buffer is freed whether or not the attribute was added.
  bool ok = add_sequence_attribute(si, NID_id_smime_aa_ets_certValues, der, length);
  OPENSSL_free(der);
  if (!ok) {
    log_err("%s() 8 : ASN1_STRING_set() failed", fn);
    return -1;
  }
  for (int i = 0; i < sk_X509_num(added); ++i) {
    X509 *cert = sk_X509_value(added, i);
    // The signer's certificate is left out of the references, so there is one ref per gathered
    // certificate minus the signer's.
    if (is_si_certificate(si, cert)) continue;
    OTHERCERTID *id = PKCS7_make_other_cert_id(cert, md);
    // A failed push leaves id unowned, so it is freed here before returning.
    if (id == nullptr || !sk_OTHERCERTID_push(refs.get(), id)) {
      OTHERCERTID_free(id);
      log_err("%s() 9 : PKCS7_make_other_cert_id() failed", fn);
      return -1;
    }
  }
  length = encode_certificate_refs(refs.get(), &der);
  if (length <= 0) {
    log_err("%s() 10 : ASN1_seq_pack() failed", fn);
    return -1;
  }
  ok = add_sequence_attribute(si, NID_id_smime_aa_ets_CertificateRefs, der, length);
  OPENSSL_free(der);
  if (!ok) {
    log_err("%s() 11 : ASN1_STRING_set() failed", fn);
    return -1;
  }
  return 1;
}

// Clears every output first, so a caller sees nulls when the attribute is missing. It fills a new
// store with the decoded values and returns the signer's certificate, if present, with its own
// reference. If several values match the signer info, the last one wins.
int LoadCertificates(STACK_OF(X509) **certs, X509_STORE **store, X509 **signer,
                     PKCS7_SIGNER_INFO *si) {
  static const char fn[] = "LoadCertificates";
  if (certs != nullptr) *certs = nullptr;
  if (store != nullptr) *store = nullptr;
  if (signer != nullptr) *signer = nullptr;
  const ASN1_STRING *der = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_certValues);
  if (der == nullptr) {
    log_err("%s() 1 : attribute 'id_smime_aa_ets_certValues' not found", fn);
    return kCadesBadRefsAndValues;
  }
  vorn::UniquePtr<STACK_OF(X509)> values(decode_certificate_values(der));
  vorn::UniquePtr<X509_STORE> new_store(X509_STORE_new());
  // Marked as a store of the signature's own values: trust is never anchored in it alone.
  if (new_store) X509_STORE_set_ex_data(new_store.get(), values_store_index(), new_store.get());
  X509 *found = nullptr;
  for (int i = 0; i < sk_X509_num(values.get()); ++i) {
    X509 *x = sk_X509_value(values.get(), i);
    if (new_store) X509_STORE_add_cert(new_store.get(), x);
    if (is_si_certificate(si, x)) found = x;
  }
  if (signer != nullptr && found != nullptr && X509_up_ref(found)) *signer = found;
  if (store != nullptr) *store = new_store.release();
  if (certs != nullptr) *certs = values.release();
  return 1;
}

// Returns 1 only when t falls within every certificate's validity window, bounds included: with
// notBefore 1000 and notAfter 2000 in seconds, 2000 passes and 2001 fails. An empty stack passes,
// and a time that cannot be converted fails.
int check_certs_validity(STACK_OF(X509) *certs, const ASN1_GENERALIZEDTIME *t) {
  static const char fn[] = "check_certs_validity";
  int64_t when = 0;
  if (certs == nullptr || t == nullptr || !asn1_time_seconds(t, &when)) {
    log_err("%s() 1 : bad args", fn);
    return 0;
  }
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509 *x = sk_X509_value(certs, i);
    int64_t not_before = 0, not_after = 0;
    if (!asn1_time_seconds(X509_get0_notBefore(x), &not_before) ||
        !asn1_time_seconds(X509_get0_notAfter(x), &not_after) || when < not_before ||
        when > not_after) {
      log_err("%s() 2 : certificate for '%s' is not valid yet or is expired", fn,
              subject_of(x).c_str());
      return 0;
    }
  }
  return 1;
}

// Returns 1 when the store holds a certificate whose subject equals cert's issuer name. With an
// address-book stack, cert must also be in that stack or be fetched from HOK. Without one, a store
// built from signature values also needs cert in the CA file.
int find_certificate_in_trusted_root(X509 *cert, X509_STORE *store, STACK_OF(X509) *pab_certs) {
  static const char fn[] = "find_certificate_in_trusted_root";
  if (cert == nullptr || store == nullptr) {
    log_err("%s() 1 : cert or store is NULL", fn);
    return 0;
  }
  vorn::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!ctx) {
    log_err("%s() 2 : X509_STORE_CTX_new() failed", fn);
    return 0;
  }
  if (!X509_STORE_CTX_init(ctx.get(), store, cert, nullptr)) {
    log_err("%s() 3 : X509_STORE_CTX_init() failed", fn);
    return 0;
  }
  // The lookup checks the subject only, with no signature check. It returns a new object, which is
  // freed at once since only its presence counts.
  X509_OBJECT *issuer =
      X509_STORE_CTX_get_obj_by_subject(ctx.get(), X509_LU_X509, X509_get_issuer_name(cert));
  if (issuer == nullptr) {
    log_err("%s() 5 : certificate not found in trusted root store", fn);
    return 0;
  }
  X509_OBJECT_free(issuer);
  if (pab_certs == nullptr) {
    // A store of the signature's own certificate values anchors nothing: the root must then be
    // one of the configured CA certificates.
    if (X509_STORE_get_ex_data(store, values_store_index()) == store && !in_ca_file(cert)) {
      log_err("%s() 6 : certificate not found in the configured CA file", fn);
      return 0;
    }
    return 1;
  }
  // Compared with X509_cmp, so only an identical certificate counts, not just the same subject.
  for (int i = 0; i < sk_X509_num(pab_certs); ++i)
    if (X509_cmp(sk_X509_value(pab_certs, i), cert) == 0) return 1;
  log_err("%s() 6 : certificate not found in pab_certs", fn);
  if (hok_is_specified()) {
    unsigned char sha1[SHA_DIGEST_LENGTH];
    unsigned int n = 0;
    // Zero-initialised so the string stays terminated; after a successful digest it holds 40
    // lowercase hex characters.
    char hex[2 * SHA_DIGEST_LENGTH + 1] = {};
    if (X509_digest(cert, EVP_sha1(), sha1, &n))
      for (unsigned i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sha1[i]);
    log_write("%s() : trying to load certificate from HOK", fn);
    X509 *raw = nullptr;
    const int got = hok_get_cert_by_fingerprint(hex, &raw);
    vorn::UniquePtr<X509> fetched(raw);
    if (got != 0 || !fetched) {
      log_err("%s() : hok_get_cert_by_fingerprint( '%s' ) failed", fn, hex);
      return 0;
    }
    if (X509_cmp(fetched.get(), cert) != 0) {
      log_err("%s() : wrong certificate, X509_cmp() failed", fn);
      return 0;
    }
    // Later checks of the same call find it among the address-book certificates.
    if (!sk_X509_push(pab_certs, fetched.get())) return 0;
    fetched.release();
    return 1;
  }
  return 0;
}

// The first argument is ignored. Returns 0 on success and also when no CA file is configured, in
// which case the lookup is still attached; returns -1 on failure.
int AddCACertsToStore(X509 *, X509_STORE *store) {
  static const char fn[] = "AddCACertsToStore";
  X509_LOOKUP *lookup =
      store != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_file()) : nullptr;
  if (lookup == nullptr) {
    log_err("%s() 1 : X509_STORE_add_lookup() failed", fn);
    return -1;
  }
  if (CA_FILE == nullptr) {
    log_write("%s() : CA file not specified", fn);
    return 0;
  }
  if (vey_X509_LOOKUP_load_file(lookup, CA_FILE, X509_FILETYPE_PEM) != 1) {
    log_err("%s() 3 : X509_LOOKUP_load_file( %s ) failed", fn, CA_FILE);
    print_veyssl_errors();
    return -1;
  }
  return 0;
}

// Searches, in order, the certValues attribute, the given certs and then the PAB directory, and
// stops at the first certificate matching the signer info. The caller always owns the result: the
// first two sources return an extra reference, and the PAB source returns a copy because its stack
// is freed on return.
X509 *ssf_find_signer_in_attrs(PKCS7_SIGNER_INFO *si, STACK_OF(X509) *certs, const char *pab,
                               int32_t pabL) {
  static const char fn[] = "ssf_find_signer_in_attrs";
  if (si == nullptr) {
    log_err("%s() 1 : bad args: si is NULL", fn);
    return nullptr;
  }
  const ASN1_STRING *der = unsigned_sequence_attribute(si, NID_id_smime_aa_ets_certValues);
  if (der != nullptr) {
    vorn::UniquePtr<STACK_OF(X509)> values(decode_certificate_values(der));
    dbg("%s() : %d certs found in 'certValues' attribute", fn, sk_X509_num(values.get()));
    for (int i = 0; i < sk_X509_num(values.get()); ++i) {
      X509 *x = sk_X509_value(values.get(), i);
      if (is_si_certificate(si, x) && X509_up_ref(x)) {
        dbg("%s() : signer's certificate found in 'certValues' attribute", fn);
        return x;
      }
    }
  }
  dbg("%s() : signer's certificate not found in 'certValues' attribute", fn);
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509 *x = sk_X509_value(certs, i);
    if (is_si_certificate(si, x) && X509_up_ref(x)) {
      dbg("%s() : signer's certificate found in included certs", fn);
      return x;
    }
  }
  if (pab == nullptr) return nullptr;
  // The PAB name is given with an explicit length pabL and is converted to a terminated string
  // before use as a directory.
  vorn::UniquePtr<char> dir(get_sz_string_from_sap_string(pab, pabL));
  if (!dir) {
    log_err("%s() 2 : get_sz_string_from_sap_string() failed", "ssf_find_cert_in_pab");
    log_err("%s() 5 : signer's certificate not found in PAB '%s'", fn, "");
    return nullptr;
  }
  vorn::UniquePtr<STACK_OF(X509)> book(load_certs_from_pab(dir.get()));
  dbg("%s() : %d certificates found in directory '%s'", "ssf_find_cert_in_pab",
      sk_X509_num(book.get()), dir.get());
  for (int i = 0; i < sk_X509_num(book.get()); ++i) {
    X509 *x = sk_X509_value(book.get(), i);
    if (is_si_certificate(si, x)) {
      dbg("%s() : signer's certificate found in directory '%s'", "ssf_find_cert_in_pab", dir.get());
      return X509_dup(x);
    }
  }
  log_err("%s() 5 : signer's certificate not found in directory '%s'", "ssf_find_cert_in_pab",
          dir.get());
  log_err("%s() 5 : signer's certificate not found in PAB '%s'", fn, dir.get());
  return nullptr;
}

X509 *ssf_get_ts_cert(PKCS7 *token) {
  static const char fn[] = "ssf_get_ts_cert";
  STACK_OF(PKCS7_SIGNER_INFO) *infos =
      token != nullptr && PKCS7_type_is_signed(token) ? PKCS7_get_signer_info(token) : nullptr;
  PKCS7_SIGNER_INFO *si =
      sk_PKCS7_SIGNER_INFO_num(infos) > 0 ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
  if (si == nullptr) {
    log_err("%s() 1 : no signer info found in timestamp", fn);
    return nullptr;
  }
  // Only the first signer info of the token is used. Because no PAB is passed, the search covers
  // the certValues attribute and the token's embedded certificates.
  X509 *cert = ssf_find_signer_in_attrs(si, token->d.sign->cert, nullptr, 0);
  if (cert == nullptr) log_err("%s() 2 : no signer certificate found in timestamp", fn);
  return cert;
}
