// Enhancement of signatures: a signature time stamp, the revocation and certificate values and
// references of the signer's chain and an ES-C time stamp appended to a SignerInfo, archive time
// stamps over a whole enhanced signer, and the byte strings those stamps cover.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/address_book/address_book.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/list/list.h"
#include "ssf/names/names.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/signer_info/signer_info.h"
#include "ssf/ssf.h"

namespace {

// Subject name of cert as text for log lines. A null cert, or a name that could not be read, gives
// an empty string, so callers can always print it.
std::string subject_of(X509 *cert) {
  vorn::UniquePtr<char> name(cert != nullptr ? vey_x509_get_name_from_X509(cert) : nullptr);
  return name ? name.get() : "";
}

// Appends length bytes of der. A null buffer or a negative length appends nothing and reports
// false; a zero length appends nothing and reports true.
bool append_der(std::vector<unsigned char> *out, const unsigned char *der, int length) {
  if (der == nullptr || length < 0) return false;
  out->insert(out->end(), der, der + length);
  return true;
}

// Appends the DER of a SEQUENCE whose content is the concatenated element encodings.
bool append_sequence(std::vector<unsigned char> *out, const std::vector<unsigned char> &content) {
  // ASN.1 lengths are int, so content past INT_MAX is refused before the cast. Example: 300
  // content bytes give total = 304 from ASN1_object_size, so the header is 4 octets (tag 0x30,
  // 0x82 and two length octets) written ahead of the copied content.
  if (content.size() > 0x7fffffffu) return false;
  const int length = static_cast<int>(content.size());
  const int total = ASN1_object_size(1, length, V_ASN1_SEQUENCE);
  if (total < 0) return false;
  // The header is whatever the total has beyond the content: 2 octets for content under 128 bytes,
  // more in long form.
  std::vector<unsigned char> header(static_cast<size_t>(total - length));
  unsigned char *p = header.data();
  ASN1_put_object(&p, 1, length, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  out->insert(out->end(), header.begin(), header.end());
  out->insert(out->end(), content.begin(), content.end());
  return true;
}

// i2d called with a null output pointer allocates the encoding. Here it is appended to *out and
// freed on every path. An encoding of zero or fewer bytes counts as failure.
template <typename T>
bool encode_into(std::vector<unsigned char> *out, T *object,
                 int (*i2d)(const T *, unsigned char **)) {
  unsigned char *der = nullptr;
  int length = i2d(object, &der);
  bool ok = length > 0 && append_der(out, der, length);
  OPENSSL_free(der);
  return ok;
}

// Copies bytes into an OPENSSL_malloc buffer owned by the caller. An empty vector still gets a
// one-byte buffer, so a null return means only failure (oversize or allocation), with *length left
// 0.
unsigned char *to_heap(const std::vector<unsigned char> &bytes, int *length) {
  *length = 0;
  if (bytes.size() > 0x7fffffffu) return nullptr;
  auto *buffer = static_cast<unsigned char *>(OPENSSL_malloc(bytes.empty() ? 1 : bytes.size()));
  if (buffer == nullptr) return nullptr;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *length = static_cast<int>(bytes.size());
  return buffer;
}

// True when si carries the signingCertificate signed attribute, or the V2 one if that NID is
// registered (not NID_undef). An unregistered V2 NID is never looked up.
bool has_signing_certificate(PKCS7_SIGNER_INFO *si) {
  return PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificate) != nullptr ||
         (g_nNID_id_smime_aa_ets_SigCertV2 != NID_undef &&
          PKCS7_get_signed_attribute(si, g_nNID_id_smime_aa_ets_SigCertV2) != nullptr);
}

// Appends an unsigned attribute with one SEQUENCE value after everything si carries (the
// toolkit's own adder replaces an attribute of the same type).
bool append_sequence_attribute(PKCS7_SIGNER_INFO *si, int nid, const ASN1_STRING *der) {
  // Duplicated so the caller keeps der. X509_ATTRIBUTE_create takes the value only on success,
  // which is why ownership is released only after it returned non-null.
  vorn::UniquePtr<ASN1_STRING> value(ASN1_STRING_dup(der));
  if (!value) return false;
  X509_ATTRIBUTE *attribute = X509_ATTRIBUTE_create(nid, V_ASN1_SEQUENCE, value.get());
  if (attribute == nullptr) return false;
  value.release();
  // The unsigned-attribute stack is created on demand for a signer that has none. The push puts
  // the new attribute last, which add_archival_timestamp relies on when it pops a rejected stamp.
  if (si->unauth_attr == nullptr) si->unauth_attr = sk_X509_ATTRIBUTE_new_null();
  if (si->unauth_attr == nullptr || !sk_X509_ATTRIBUTE_push(si->unauth_attr, attribute)) {
    X509_ATTRIBUTE_free(attribute);
    return false;
  }
  return true;
}

}  // namespace

// For with_headers 0, returns the tag and length octets of a one-octet-tag DER value. Short form
// der[1]=0x30 gives 2; long form der[1]=0x82 gives 2+2=4. Returns 0 for with_headers, a null
// pointer, fewer than 2 bytes, or a header longer than the value.
int get_disp(const unsigned char *der, int length, int with_headers) {
  if (with_headers || der == nullptr || length < 2) return 0;
  if (der[1] < 0x80) return 2;
  int disp = 2 + (der[1] & 0x7f);
  return disp <= length ? disp : 0;
}

// Concatenates, in this fixed order, the signature's raw octets and then the DER of the
// timeStampToken, CertificateRefs and RevocationRefs attributes. Each attribute is stripped of its
// outer header when with_headers is 0. The ES-C data can therefore only be built once all three
// attributes are on the signer.
unsigned char *get_esc_data(const ASN1_OCTET_STRING *signature,
                            STACK_OF(X509_ATTRIBUTE) *unsigned_attributes, int *length,
                            int with_headers) {
  static const char fn[] = "get_esc_data";
  if (length != nullptr) *length = 0;
  if (signature == nullptr || length == nullptr) {
    log_err("%s() 0 : bad args", fn);
    return nullptr;
  }
  std::vector<unsigned char> data;
  // The signature always contributes its content octets without the OCTET STRING header, whatever
  // with_headers says.
  append_der(&data, signature->data, signature->length);
  for (int nid : {NID_id_smime_aa_timeStampToken, NID_id_smime_aa_ets_CertificateRefs,
                  NID_id_smime_aa_ets_RevocationRefs}) {
    X509_ATTRIBUTE *attribute = get_raw_attribute(unsigned_attributes, nid);
    if (attribute == nullptr) {
      log_err("%s() 1 : attribute '%s' not found", fn, OBJ_nid2sn(nid));
      return nullptr;
    }
    unsigned char *der = nullptr;
    int n = i2d_X509_ATTRIBUTE(attribute, &der);
    if (n <= 0) {
      log_err("%s() 2 : i2d_X509_ATTRIBUTE() failed", fn);
      print_veyssl_errors();
      return nullptr;
    }
    int skip = get_disp(der, n, with_headers);
    append_der(&data, der + skip, n - skip);
    // Each attribute's encoding is freed right after copying; on the early returns above nothing
    // else is held.
    OPENSSL_free(der);
  }
  return to_heap(data, length);
}

// Builds in order: the encapsulated ContentInfo DER, the detached content, one SEQUENCE of all
// certificates, one SEQUENCE of all CRLs, and the whole SignerInfo with the unsigned attributes it
// already carries. A new archive stamp thus also covers earlier stamps and values. Empty
// certificate or CRL sets add nothing, not even an empty SEQUENCE.
int get_arch_timestamp_tbs(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *si, unsigned char **dat,
                           int *dat_len) {
  static const char fn[] = "get_arch_timestamp_tbs";
  if (p7 == nullptr || si == nullptr || dat == nullptr || dat_len == nullptr) {
    log_err("%s() 0 : p7 or si or dat or dat_len is NULL", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  *dat = nullptr;
  *dat_len = 0;
  if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr) {
    log_err("%s() 1 : it is not signed data", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  std::vector<unsigned char> data;
  if (!encode_into(&data, p7->d.sign->contents, i2d_PKCS7)) {
    log_err("%s() 2 : i2d_PKCS7() failed", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  dbg("%s() : added encapContentInfo, length = %d", fn, static_cast<int>(data.size()));
  // Attached content is already inside the ContentInfo, so only detached content is read from bio,
  // which is then required.
  if (PKCS7_get_detached(p7)) {
    if (bio == nullptr) {
      log_err("%s() 3 : add_buf( nRead = %d ) failed, nTotalRead = %d", fn, -1, 0);
      return SSF_API_UNKNOWN_SECTK_ERROR;
    }
    (void)BIO_reset(bio);
    unsigned char piece[1024];
    // Reads until BIO_read returns 0 or an error. A read error ends the content without failing
    // the call.
    for (;;) {
      int n = BIO_read(bio, piece, sizeof piece);
      if (n <= 0) break;
      data.insert(data.end(), piece, piece + n);
    }
    dbg("%s() : added content, length = %d", fn, static_cast<int>(data.size()));
  }
  STACK_OF(X509) *certs = p7->d.sign->cert;
  if (sk_X509_num(certs) > 0) {
    std::vector<unsigned char> content;
    for (int i = 0; i < sk_X509_num(certs); ++i)
      if (!encode_into(&content, sk_X509_value(certs, i), i2d_X509)) {
        log_err("%s() 4 : ASN1_seq_pack_X509() failed", fn);
        return SSF_API_UNKNOWN_SECTK_ERROR;
      }
    if (!append_sequence(&data, content)) {
      log_err("%s() 5 : add_buf( certs_len = %d ) failed", fn, static_cast<int>(content.size()));
      return SSF_API_UNKNOWN_SECTK_ERROR;
    }
    dbg("%s() : added certificates, length = %d", fn, static_cast<int>(data.size()));
  }
  STACK_OF(X509_CRL) *crls = p7->d.sign->crl;
  if (sk_X509_CRL_num(crls) > 0) {
    std::vector<unsigned char> content;
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i)
      if (!encode_into(&content, sk_X509_CRL_value(crls, i), i2d_X509_CRL)) {
        log_err("%s() 6 : ASN1_seq_pack_X509_CRL() failed", fn);
        return SSF_API_UNKNOWN_SECTK_ERROR;
      }
    if (!append_sequence(&data, content)) {
      log_err("%s() 7 : add_buf( crls_len = %d ) failed", fn, static_cast<int>(content.size()));
      return SSF_API_UNKNOWN_SECTK_ERROR;
    }
    dbg("%s() : added CRLs, length = %d", fn, static_cast<int>(data.size()));
  }
  // The SignerInfo goes last, encoded exactly as it stands at this moment.
  if (!encode_into(&data, si, i2d_PKCS7_SIGNER_INFO)) {
    log_err("%s() 8 : i2d_PKCS7_SIGNER_INFO() failed", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  dbg("%s() : added signer info, length = %d", fn, static_cast<int>(data.size()));
  *dat = to_heap(data, dat_len);
  if (*dat == nullptr) {
    log_err("%s() 9 : add_buf( si_len = %d ) failed", fn, static_cast<int>(data.size()));
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  return SSF_RES_VALID;
}

namespace {

// 1. The signature time stamp over the signature value as the timeStampToken attribute; its TSA
// certificate joins the certificates to add. *ts_time receives the stamp's genTime.
int add_timeStampToken_attribute(PKCS7_SIGNER_INFO *si, const EVP_MD *md, X509_STORE *store,
                                 const std::string &name, STACK_OF(X509) *certs_to_add,
                                 vorn::UniquePtr<ASN1_GENERALIZEDTIME> *ts_time) {
  // The function name for logs is the caller's, so these failures read as steps of
  // EnhanceSignature.
  static const char fn[] = "EnhanceSignature";
  const ASN1_OCTET_STRING *signature = si->enc_digest;
  ASN1_STRING *token_raw = nullptr;
  X509 *tsa_raw = nullptr;
  ASN1_GENERALIZEDTIME *ts_raw = nullptr;
  // The stamp covers the signature octets, hashed with the signer's digest. Token, TSA certificate
  // and genTime go into owners at once, so they are released on every return; *ts_time gets the
  // time even when rc reports failure.
  int rc = make_time_stamp(kTsTypeSignature, &token_raw, signature->data, signature->length, md,
                           store, &tsa_raw, &ts_raw);
  vorn::UniquePtr<ASN1_STRING> token(token_raw);
  vorn::UniquePtr<X509> tsa(tsa_raw);
  ts_time->reset(ts_raw);
  if (rc != 0) {
    log_err("%s() 1 : make_time_stamp() failed", "add_timeStampToken_attribute");
    log_err("%s() 2 : add_timeStampToken_attribute() failed for '%s'", fn, name.c_str());
    return rc;
  }
  if (!add_sequence_attribute(si, NID_id_smime_aa_timeStampToken, token->data, token->length)) {
    log_err("%s() 2 : add_timeStampToken_attribute() failed for '%s'", fn, name.c_str());
    return SSF_API_NOMEMORY;
  }
  // A stamp that returned no TSA certificate simply adds none; otherwise the certificate is
  // collected for the certificate values of step 3.
  if (tsa) add_cert(certs_to_add, tsa.get());
  return SSF_RES_VALID;
}

// 4. The ES-C time stamp over the signature, its stamp and the references as the escTimeStamp
// attribute. *esc_time receives the stamp's genTime.
int add_escTimeStamp_attribute(PKCS7_SIGNER_INFO *si, const EVP_MD *md, X509_STORE *store,
                               const std::string &name,
                               vorn::UniquePtr<ASN1_GENERALIZEDTIME> *esc_time) {
  static const char fn[] = "EnhanceSignature";
  int esc_length = 0;
  // with_headers 1 puts the three attributes in whole, with their SEQUENCE headers. A null result,
  // reported as no memory, means steps 1 to 3 did not leave all three attributes on si.
  vorn::UniquePtr<unsigned char> esc(get_esc_data(si->enc_digest, si->unauth_attr, &esc_length, 1));
  if (!esc) {
    log_err("%s() 6 : add_escTimeStamp_attribute() failed for '%s'", fn, name.c_str());
    return SSF_API_NOMEMORY;
  }
  ASN1_STRING *esc_token_raw = nullptr;
  ASN1_GENERALIZEDTIME *esc_raw = nullptr;
  // No TSA certificate is requested for this stamp (null out pointer), so it never joins the
  // certificate values.
  int rc = make_time_stamp(kTsTypeEsc, &esc_token_raw, esc.get(), esc_length, md, store, nullptr,
                           &esc_raw);
  vorn::UniquePtr<ASN1_STRING> esc_token(esc_token_raw);
  esc_time->reset(esc_raw);
  // The covered data is released before rc is inspected, since nothing after this reads it.
  esc.reset();
  if (rc != 0) {
    log_err("%s() 1 : make_time_stamp() failed", "add_escTimeStamp_attribute");
    log_err("%s() 6 : add_escTimeStamp_attribute() failed for '%s'", fn, name.c_str());
    return rc;
  }
  if (!add_sequence_attribute(si, NID_id_smime_aa_ets_escTimeStamp, esc_token->data,
                              esc_token->length)) {
    log_err("%s() 6 : add_escTimeStamp_attribute() failed for '%s'", fn, name.c_str());
    return SSF_API_NOMEMORY;
  }
  return SSF_RES_VALID;
}

}  // namespace

// The steps run in a fixed order because each reads what the earlier ones wrote. Revocation data
// is fetched at the signature stamp's genTime, and the ES-C stamp covers that stamp and both
// reference attributes. Attributes added before a failing step stay on si; nothing is removed.
int EnhanceSignature(PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert, X509_STORE *store) {
  static const char fn[] = "EnhanceSignature";
  // Computed before the argument check because subject_of accepts a null cert; used only in log
  // lines.
  const std::string name = subject_of(cert);
  if (p7 == nullptr || si == nullptr || cert == nullptr || store == nullptr) {
    log_err("%s() 0 : bad args", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  // A signer that names no certificate in its signed attributes cannot be bound to the values:
  // refused before any time stamp is asked for.
  if (!has_signing_certificate(si)) {
    log_err("%s() 0.1 : signer '%s' has no signing-certificate attribute", fn, name.c_str());
    return SSF_RES_SIGNATURE_INVALID;
  }
  // Every stamp and reference uses the signer's own digest algorithm. A missing or unknown one
  // ends the call with -1 before anything is added.
  const EVP_MD *md =
      si->digest_alg != nullptr ? EVP_get_digestbyobj(si->digest_alg->algorithm) : nullptr;
  if (md == nullptr) {
    log_err("%s() 0 : failed to get digest algorithm for '%s'", fn, name.c_str());
    return -1;
  }
  log_write("%s() : digest algorithm for signer '%s' is '%s'", fn, name.c_str(),
            OBJ_nid2ln(EVP_MD_type(md)));
  vorn::UniquePtr<STACK_OF(X509)> certs_to_add(sk_X509_new_null());
  if (!certs_to_add) {
    log_err("%s() 1 : sk_X509_new_null() failed for '%s'", fn, name.c_str());
    return -1;
  }
  // A signer without a signature value has nothing a time stamp could cover.
  if (si->enc_digest == nullptr) return SSF_RES_SIGNATURE_INVALID;

  vorn::UniquePtr<ASN1_GENERALIZEDTIME> ts_time;
  int rc = add_timeStampToken_attribute(si, md, store, name, certs_to_add.get(), &ts_time);
  if (rc != 0) return rc;
  if (!ts_time) {
    log_err("%s() 3 : ts_time is NULL", fn);
    return SSF_RES_SIGNATURE_INVALID;
  }
  log_write("%s() : ts_time->data = '%s'", fn, time_text(ts_time.get()).c_str());
  // 2. Revocation values and references of the chain at the stamp's time.
  rc = add_revValues_attribute(si, cert, store, md, ts_time.get(), certs_to_add.get());
  if (rc != 0) {
    log_err("%s() 4 : add_revValues_attribute() failed for '%s'", fn, name.c_str());
    return rc;
  }
  // 3. Certificate values and references.
  STACK_OF(X509) *added_raw = nullptr;
  // Unlike the other steps, this one reports success as 1. added_raw receives the certificates it
  // placed, owned here for the validity check below.
  rc = add_certValues_attribute(si, md, certs_to_add.get(), store, &added_raw);
  vorn::UniquePtr<STACK_OF(X509)> added(added_raw);
  if (rc != 1) {
    log_err("%s() 5 : add_certValues_attribute() failed for '%s'", fn, name.c_str());
    return SSF_API_NOMEMORY;
  }
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> esc_time;
  rc = add_escTimeStamp_attribute(si, md, store, name, &esc_time);
  if (rc != 0) return rc;
  if (!esc_time) {
    log_err("%s() 7 : esc_time is NULL", fn);
    return SSF_RES_SIGNATURE_INVALID;
  }
  // Every certificate step 3 placed must be valid at the ES-C stamp's genTime. A failure is
  // returned as SSF_API_NOMEMORY, like the other step failures.
  if (!check_certs_validity(added.get(), esc_time.get())) {
    log_err("%s() 8 : not all certificates are valid at ES-C timestamp time", fn);
    return SSF_API_NOMEMORY;
  }
  return SSF_RES_VALID;
}

// Pairs the i-th SignerInfo with the i-th certificate and the i-th record, stopping at the shorter
// of the signer infos and the record list. A certificate index past the end of certs gives null,
// which EnhanceSignature rejects. A null p7 yields no signers and result 0. Failures do not stop
// the loop.
int EnhanceAllSignatures(PKCS7 *p7, STACK_OF(X509) *certs, SigRcpSsfInformationList signers,
                         X509_STORE *store) {
  static const char fn[] = "EnhanceAllSignatures";
  STACK_OF(PKCS7_SIGNER_INFO) *infos = p7 != nullptr ? PKCS7_get_signer_info(p7) : nullptr;
  int result = 0;
  SigRcpSsfInformationListElement *e = signers;
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos) && e != nullptr; ++i, e = e->next) {
    X509 *cert = sk_X509_value(certs, i);
    int rc = EnhanceSignature(p7, sk_PKCS7_SIGNER_INFO_value(infos, i), cert, store);
    if (rc != 0) {
      log_err("%s() 1 : EnhanceSignature( '%s' ) failed, idx = %d", fn, subject_of(cert).c_str(),
              i);
      // A record without ptrSigRcp gets no code, but its failure still makes the call return
      // SSF_API_SIGNER_ERRORS.
      if (e->ptrSigRcp != nullptr) e->ptrSigRcp->uResult = static_cast<uint32_t>(rc);
      result = SSF_API_SIGNER_ERRORS;
    }
  }
  return result;
}

namespace {

// The signed data to enhance, checked against the content given: detached content must be given,
// attached content must equal what is given, and there must be a signer.
int decode_signed_data(const unsigned char *signed_data, int32_t signed_dataL,
                       const unsigned char *content, int32_t contentL, vorn::UniquePtr<PKCS7> *p7) {
  static const char fn[] = "ssf_enhance_signatures";
  const unsigned char *p = signed_data;
  // d2i reads one message from at most signed_dataL bytes; bytes after it are not examined.
  p7->reset(d2i_PKCS7(nullptr, &p, signed_dataL));
  if (!*p7) {
    log_err("%s() 1 : d2i_X509() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  if (!PKCS7_type_is_signed(p7->get()) || (*p7)->d.sign == nullptr) {
    log_err("%s() 2 : it is not PKCS7-Signed", fn);
    return SSF_API_DECODING_FAILED;
  }
  const bool detached = PKCS7_get_detached(p7->get()) != 0;
  if (detached && (content == nullptr || contentL <= 0)) {
    log_err("%s() 3 : original data not provided", fn);
    return SSF_API_NODATA;
  }
  // With attached content and nothing given, no comparison is made. Given content must match in
  // length and then byte for byte.
  if (!detached && content != nullptr && contentL > 0) {
    ASN1_OCTET_STRING *attached = PKCS7_get_octet_string((*p7)->d.sign->contents);
    if (attached == nullptr || attached->length != contentL ||
        std::memcmp(attached->data, content, static_cast<size_t>(contentL)) != 0) {
      log_err("%s() 4 : provided and attached datasets are different", fn);
      return SSF_API_NODATA;
    }
  }
  if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7->get())) <= 0) {
    log_err("%s() 5 : no signer info found", fn);
    return SSF_API_DECODING_FAILED;
  }
  return SSF_API_OK;
}

// The content stream read through the digests of every algorithm the message names: one the
// toolkit does not know makes the message undecodable, as for SsfVerify.
int digest_content(PKCS7 *p7, const unsigned char *content, int32_t contentL,
                   vorn::UniquePtr<BIO> *chain) {
  static const char fn[] = "ssf_enhance_signatures";
  BIO *source = nullptr;
  // Detached content is read from the caller's buffer. For attached content, source stays null and
  // PKCS7_dataInit takes the content from the message.
  if (PKCS7_get_detached(p7)) {
    source = BIO_new_mem_buf(content, contentL);
    if (source == nullptr) {
      log_err("%s() 6 : BIO_new_mem_buf() failed", fn);
      return SSF_API_NOMEMORY;
    }
  }
  // Builds the digest BIO chain over the content. If that fails, source was not taken over and is
  // freed here.
  chain->reset(PKCS7_dataInit(p7, source));
  if (!*chain) {
    BIO_free(source);
    log_err("%s() 6 : PKCS7_dataInit() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  unsigned char piece[1024];
  // Reading to the end pushes all content through the digest BIOs, so the chain holds the digests
  // that the signature checks in enhance_signer read later. The bytes themselves are discarded.
  while (BIO_read(chain->get(), piece, sizeof piece) > 0) {
  }
  return SSF_API_OK;
}

// One signer: a plain signer verified and enhanced, an enhanced one verified as it stands. The
// signer's result code; *cert receives its certificate when found.
uint32_t enhance_signer(int i, PKCS7 *p7, BIO *chain, PKCS7_SIGNER_INFO *si, const char *pab,
                        int32_t pabL, STACK_OF(X509) *pab_certs, X509_STORE *store,
                        vorn::UniquePtr<X509> *cert) {
  static const char fn[] = "ssf_enhance_signatures";
  // 0 means the signer is not enhanced yet. On this path the certificate is looked up in the
  // message certificates or the address book pab, and the signature is checked against the drained
  // digest chain. The signer's CA certificates are then added to this signer's own store before
  // enhancement.
  if (ssf_signature_is_enhanced(si, 0) == 0) {
    cert->reset(ssf_find_signer_in_attrs(si, p7->d.sign->cert, pab, pabL));
    if (!*cert) return SSF_RES_CERT_NOT_FOUND;
    if (SSF_PKCS7_signatureVerify(chain, p7, si, cert->get()) < 1) {
      log_err("%s() 8 : PKCS7_signatureVerify() failed for signer #%d", fn, i);
      print_veyssl_errors();
      return SSF_RES_SIGNATURE_INVALID;
    }
    AddCACertsToStore(cert->get(), store);
    return static_cast<uint32_t>(EnhanceSignature(p7, si, cert->get(), store));
  }
  // For an already enhanced signer, the certificate is looked up among the message certificates
  // only. It serves just the result record; the verification uses pab_certs.
  cert->reset(ssf_find_signer_in_attrs(si, p7->d.sign->cert, nullptr, 0));
  if (!*cert) {
    log_err("%s() 7 : signature is enhanced but signer's #%d certificate not found", fn, i);
    return SSF_RES_CERT_NOT_FOUND;
  }
  int rc = VerifyEnhancedSignature(chain, p7, si, pab_certs);
  // A valid enhanced signer is reported as 101, any other result as its own code.
  return rc == 0 ? 101u : static_cast<uint32_t>(rc);
}

// Appends the signer's result record to *list; on a failure the whole list is released.
int add_result_record(int i, PKCS7_SIGNER_INFO *si, X509 *cert, uint32_t code,
                      SigRcpSsfInformationList *list) {
  static const char fn[] = "ssf_enhance_signatures";
  SigRcpSsfInformation *record = nullptr;
  // On success the record's ownership passes to the list in SsfINSSigRcpSsfInfo. On any failure
  // both the record and the whole list are released, so the caller must return without touching
  // the list.
  int rc = set_profile_data(1, &record, si, cert, code);
  if (rc != SSF_API_OK) {
    log_err("%s() 9 : set_profile_data() failed for signer #%d", fn, i);
    if (record != nullptr) SsfDELSigRcpSsfInfo(&record);
    SsfDELSigRcpSsfInfoList(list);
    return rc;
  }
  rc = SsfINSSigRcpSsfInfo(record, list);
  if (rc != 0) {
    log_err("%s() 10 : SsfINSSigRcpSsfInfo() failed for signer #%d", fn, i);
    SsfDELSigRcpSsfInfo(&record);
    SsfDELSigRcpSsfInfoList(list);
    return rc;
  }
  return SSF_API_OK;
}

}  // namespace

int ssf_enhance_signatures(const char *pab, int32_t pabL, const unsigned char *signed_data,
                           int32_t signed_dataL, const unsigned char *content, int32_t contentL,
                           SigRcpSsfInformationList *results, unsigned char **out, int32_t *outL) {
  static const char fn[] = "ssf_enhance_signatures";
  // Output parameters are cleared first, so a failing call never leaves a stale buffer or length.
  if (out != nullptr) *out = nullptr;
  if (outL != nullptr) *outL = 0;
  if (signed_data == nullptr || signed_dataL <= 0 || out == nullptr || outL == nullptr)
    return SSF_API_NODATA;
  vorn::UniquePtr<PKCS7> p7;
  vorn::UniquePtr<BIO> chain;
  int rc = decode_signed_data(signed_data, signed_dataL, content, contentL, &p7);
  // Checked before any attribute is added: a message the toolkit cannot write back readably is
  // refused as undecodable.
  if (rc == SSF_API_OK && !pkcs7_reads_back(p7.get())) {
    // Written back as the toolkit writes it, the message would not read again.
    log_err("%s() 2.1 : the message does not read back once encoded again", fn);
    print_veyssl_errors();
    rc = SSF_API_DECODING_FAILED;
  }
  if (rc == SSF_API_OK) rc = digest_content(p7.get(), content, contentL, &chain);
  if (rc != SSF_API_OK) return rc;
  // Already enhanced signers are judged against the address book named in the call (or, without
  // one, the configured CA file), never against their own certificate values alone.
  vorn::UniquePtr<STACK_OF(X509)> pab_certs;
  if (pab != nullptr && pabL > 0) {
    std::string dir(pab, static_cast<size_t>(pabL));
    pab_certs.reset(load_certs_from_pab_veyssl(dir.c_str()));
    // An address book that cannot be loaded gives an empty set rather than null. It stays distinct
    // from the case with no address book named, where pab_certs remains null.
    if (!pab_certs) pab_certs.reset(sk_X509_new_null());
  }

  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7.get());
  SigRcpSsfInformationList list = nullptr;
  bool failed = false;
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, i);
    // A fresh store per signer, so CA certificates added for one signer never serve another
    // signer's chain.
    vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
    if (!store) {
      SsfDELSigRcpSsfInfoList(&list);
      return SSF_API_NOMEMORY;
    }
    vorn::UniquePtr<X509> cert;
    const uint32_t code = enhance_signer(i, p7.get(), chain.get(), si, pab, pabL, pab_certs.get(),
                                         store.get(), &cert);
    // A record is written for every signer, successful or not. If writing fails, the list is
    // already released and the call returns at once.
    rc = add_result_record(i, si, cert.get(), code, &list);
    if (rc != SSF_API_OK) return rc;
    // An already enhanced signer that verifies counts as success, like a freshly enhanced one.
    if (code != SSF_RES_VALID && code != kCadesAlreadyEnhanced) failed = true;
  }
  // Records are handed out even when a signer failed; without a results pointer they are released
  // here.
  if (results != nullptr)
    *results = list;
  else
    SsfDELSigRcpSsfInfoList(&list);
  // Any failing signer means no output message, even though the other signers were already
  // enhanced inside p7, which is released on return.
  if (failed) return SSF_API_SIGNER_ERRORS;
  unsigned char *der = nullptr;
  int derL = i2d_PKCS7(p7.get(), &der);
  if (derL <= 0) {
    log_err("%s() 11 : i2d_PKCS7()", fn);
    print_veyssl_errors();
    return SSF_API_ENCODING_FAILED;
  }
  // The encoding is read back once more and is only handed out when it reads as signedData;
  // otherwise it is freed here.
  if (!reads_as_signed_data(der, derL)) {
    log_err("%s() 11.1 : the encoded message does not read back", fn);
    print_veyssl_errors();
    OPENSSL_free(der);
    return SSF_API_DECODING_FAILED;
  }
  *out = der;
  *outL = derL;
  return SSF_API_OK;
}

extern "C" VORN_EXPORT int add_archival_timestamp(PKCS7 *p7, BIO *bio, PKCS7_SIGNER_INFO *si,
                                                  STACK_OF(X509) *pab_certs) {
  static const char fn[] = "add_archival_timestamp";
  // The archive stamp's digest is fixed, independent of the signer's digest algorithm.
  const EVP_MD *md = SSF_EVP_gosthash();
  if (p7 == nullptr || bio == nullptr || si == nullptr) {
    log_err("%s() 0 : p7 or bio or si is NULL", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store) {
    log_err("%s() 1 : X509_STORE_new() failed", fn);
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  // sk_X509_num of a null stack is -1, so a null pab_certs leaves the store empty. The store
  // serves only this stamp request.
  for (int i = 0; i < sk_X509_num(pab_certs); ++i)
    X509_STORE_add_cert(store.get(), sk_X509_value(pab_certs, i));
  unsigned char *raw = nullptr;
  int length = 0;
  // The covered data reflects si as currently enhanced, including every earlier archive stamp.
  int rc = get_arch_timestamp_tbs(p7, bio, si, &raw, &length);
  vorn::UniquePtr<unsigned char> data(raw);
  if (rc != 0) {
    log_err("%s() 2 : get_arch_timestamp_tbs() failed", fn);
    return rc;
  }
  ASN1_STRING *token_raw = nullptr;
  X509 *tsa_raw = nullptr;
  ASN1_GENERALIZEDTIME *gen_raw = nullptr;
  rc = make_time_stamp(kTsTypeArchive, &token_raw, data.get(), length, md, store.get(), &tsa_raw,
                       &gen_raw);
  vorn::UniquePtr<ASN1_STRING> token_der(token_raw);
  vorn::UniquePtr<X509> tsa(tsa_raw);
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> gen_time(gen_raw);
  if (rc != 0) {
    log_err("%s() 3 : make_time_stamp() failed", fn);
    return rc;
  }
  const unsigned char *p = token_der->data;
  // The token DER is decoded as PKCS7 only to read its genTime. When no time comes out, the stamp
  // is refused as no memory before si changes.
  vorn::UniquePtr<PKCS7> token(d2i_PKCS7(nullptr, &p, token_der->length));
  vorn::UniquePtr<ASN1_GENERALIZEDTIME> new_time(token_gen_time(token.get()));
  if (!new_time) {
    log_err("%s() 4 : d2i_PKCS7() failed", fn);
    return SSF_API_NOMEMORY;
  }
  // The signer's existing archive stamps, released below on both outcomes.
  list_t *archive = get_arch_timestamps(si);
  if (archive == nullptr) {
    log_err("%s() 5 : get_arch_timestamps() failed", fn);
    return SSF_RES_INITIAL;
  }
  int index = 0;
  int refused = 0;
  // Every existing archive stamp must be strictly older than the new one. Equal times, or a
  // comparison that cannot be made, refuse the stamp: an existing 10:00:00 against a new 10:00:00
  // gives order 0 and refusal. The loop stops at the first refusal; index only numbers stamps in
  // the log.
  for (list_node *n = list_first_it(archive); n != nullptr && refused == 0;
       n = list_next_it(n), ++index) {
    vorn::UniquePtr<ASN1_GENERALIZEDTIME> listed(
        token_gen_time(static_cast<PKCS7 *>(list_get_element(n))));
    bool ok = false;
    int order = compare_asn1_times(listed.get(), new_time.get(), &ok);
    if (!ok || order >= 0) {
      log_err("%s() 6 : new stamp (%s) is older than existing stamp #%d (%s)", fn,
              time_text(new_time.get()).c_str(), index, time_text(listed.get()).c_str());
      refused = kCadesArchiveTimestampTooOld;
    }
  }
  free_arch_timestamps(archive);
  if (refused != 0) return refused;
  // An unregistered ArchTsV2 NID is handled like a failed attribute creation, and si is left
  // unchanged.
  if (g_nNID_id_smime_aa_ets_ArchTsV2 == NID_undef ||
      !append_sequence_attribute(si, g_nNID_id_smime_aa_ets_ArchTsV2, token_der.get())) {
    log_err("%s() 1 : X509_ATTRIBUTE_create() failed", "SSF_PKCS7_add_attribute");
    log_err("%s() 7 : SSF_PKCS7_add_attribute() failed", fn);
    return SSF_API_NOMEMORY;
  }
  // The signer is verified again with the new stamp in place, against the same pab_certs. The
  // result becomes the call's result.
  rc = VerifyEnhancedSignature(bio, p7, si, pab_certs);
  if (rc != 0) {
    log_err("%s() 8 : VerifyEnhancedSignature() failed", fn);
    // A stamp the signer does not verify with is not kept: the signer stays as it was given.
    X509_ATTRIBUTE_free(sk_X509_ATTRIBUTE_pop(si->unauth_attr));
  }
  return rc;
}
