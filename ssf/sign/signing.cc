// Signing and co-signing: the workers behind SsfSign and SsfAddSign. Each signer's certificate and
// key come from its record's profile; the digest follows the key; a SignerInfo with its signed
// attributes is added and the toolkit digests the content and signs through the key's method.
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/owner.h"
#include "ssf/address_book/address_book.h"
#include "ssf/cades/cades.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"
#include "ssf/interface.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/sign/credentials.h"
#include "ssf/sign/sign.h"
#include "ssf/ssf.h"
#include "toolkit/ess.h"

namespace {

// The key types a signer's key is told by, looked up in the toolkit's object table on first use
// and kept for the process; an identifier the table does not know yet is looked up again.
enum KeyType { kGost2012_256, kGost2012_512, kGost2001, kKeyTypes };
constexpr const char *kKeyTypeOids[kKeyTypes] = {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.2",
                                                 "1.2.643.2.2.19"};
std::atomic<int> g_key_type_nids[kKeyTypes];

int nid_of(KeyType type) {
  int nid = g_key_type_nids[type].load(std::memory_order_relaxed);
  if (nid != NID_undef) return nid;
  ERR_set_mark();
  nid = OBJ_txt2nid(kKeyTypeOids[type]);
  ERR_pop_to_mark();
  if (nid != NID_undef) g_key_type_nids[type].store(nid, std::memory_order_relaxed);
  return nid;
}

bool is_gost2001_key(const EVP_PKEY *key) {
  int id = EVP_PKEY_get_base_id(key);
  return id != NID_undef && id == nid_of(kGost2001);
}

// The digest of a signer's key: GOST R 34.11-2012 for GOST R 34.10-2012 keys of the same size,
// GOST R 34.11-94 for GOST R 34.10-2001 keys, SHA-1 for any other key.
const EVP_MD *digest_for_key(const EVP_PKEY *key) {
  int id = EVP_PKEY_get_base_id(key);
  if (id != NID_undef) {
    if (id == nid_of(kGost2012_256)) return SSF_EVP_gosthash_2012_256();
    if (id == nid_of(kGost2012_512)) return SSF_EVP_gosthash_2012_512();
    if (id == nid_of(kGost2001)) return SSF_EVP_gosthash();
  }
  return EVP_sha1();
}

bool has_certificate(PKCS7 *p7, X509 *cert) {
  STACK_OF(X509) *certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i)
    if (X509_cmp(sk_X509_value(certs, i), cert) == 0) return true;
  return false;
}

// The content-type attribute and the certificates of one new signer: the verified chain when
// there is one, else the signer certificate (each certificate once per message).
bool add_type_and_certificates(PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert,
                               STACK_OF(X509) *chain, bool include_certs) {
  // The content-type attribute names the type of the signed content, data or another.
  ASN1_OBJECT *type = OBJ_dup(p7->d.sign->contents->type);
  if (type == nullptr || !PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, type)) {
    ASN1_OBJECT_free(type);
    return false;
  }
  if (!include_certs) return true;
  if (chain != nullptr && sk_X509_num(chain) > 0) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509 *c = sk_X509_value(chain, i);
      if (!has_certificate(p7, c) && !PKCS7_add_certificate(p7, c)) return false;
    }
    return true;
  }
  return has_certificate(p7, cert) || PKCS7_add_certificate(p7, cert);
}

bool copy_through(BIO *stream, const unsigned char *data, int32_t length) {
  int32_t done = 0;
  while (done < length) {
    int n = BIO_write(stream, data + done, length - done);
    if (n <= 0) return false;
    done += n;
  }
  return BIO_flush(stream) == 1;
}

// A record's text by its length: records built by a host need not carry a terminating NUL.
std::string record_text(const char *text, uint32_t length) {
  return text != nullptr ? std::string(text, length) : std::string();
}

// One loaded signer of a signing call.
struct Signer {
  SigRcpSsfInformation *record;
  vorn::UniquePtr<X509> cert;
  SsfKeyPtr key;
};

}  // namespace

PKCS7_SIGNER_INFO *SSF_PKCS7_add_signature(PKCS7 *p7, X509 *cert, EVP_PKEY *key, const EVP_MD *md,
                                           const char *profile,
                                           SignatureType signature_type) {
  static const char fn[] = "SSF_PKCS7_add_signature";
  PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7, cert, key, md);
  if (si == nullptr) {
    log_err("%s() 1 : PKCS7_add_signature() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  if ((signature_type == kSignatureCadesBes || signature_type == kSignatureCadesXlt1) &&
      PKCS7_add_ESSSigningCertV2_attribute(si, cert, md) != 1) {
    log_err("%s() 3 : PKCS7_add_ESSSigningCertV2_attribute() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  if (!use_profile_timestamp) return si;

  // The profile starts with the local time YYYYMMDDHHMMSS (checked when the credentials were
  // loaded); the attribute holds that moment in UTC, as UTCTime for the years 1950 to 2049 and as
  // GeneralizedTime for all others.
  std::string text = profile != nullptr ? std::string(profile, std::min<size_t>(14, std::strlen(profile)))
                                        : std::string();
  time_t moment = 0;
  if (text.size() != 14 || local_time_of_digits(text.c_str(), &moment) != LocalTimeText::kOk) {
    log_err("%s() 5 : ASN1_UTCTIME_set_string( '%s' ) failed", fn, text.c_str());
    return nullptr;
  }
  vorn::UniquePtr<ASN1_TIME> t(ASN1_TIME_set(nullptr, moment));
  if (!t) {
    log_err("%s() 4 : ASN1_UTCTIME_new() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  int type = ASN1_STRING_type(t.get());
  if (!PKCS7_add_signed_attribute(si, NID_pkcs9_signingTime, type, t.get())) {
    log_err("%s() 6 : PKCS7_add_signed_attribute() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  t.release();  // owned by the attribute now
  return si;
}

int ssf_sign_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  unsigned char inc_certs, unsigned char detached, SigRcpSsfInformationList signers,
                  SignatureType signature_type) {
  static const char fn[] = "ssf_sign_data";
  *out = nullptr;
  *outL = 0;
  time_t started = std::time(nullptr);
  dbg("%s() begin at %s", fn, get_time_string());
  int rc = SSF_API_OK;
  std::vector<Signer> loaded;
  auto finish = [&](int code) {
    dbg("%s() end at %s (%d sec), retcode = %d", fn, get_time_string(),
        static_cast<int>(std::time(nullptr) - started), code);
    return code;
  };

  // The caller's buffer is parsed where it lies, once; the content is taken from the parsed
  // message.
  ParsedPkcs7 parsed_input;  // outlives the new message, which may borrow its content
  parse_pkcs7_in_place(in, inL, &parsed_input);
  vorn::UniquePtr<PKCS7> &input = parsed_input.p7;
  if (!input) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return finish(SSF_API_DECODING_FAILED);
  }
  if (!PKCS7_type_is_data(input.get()) && !PKCS7_type_is_signed(input.get()) &&
      !PKCS7_type_is_enveloped(input.get())) {
    log_err("%s() 3 : PKCS7 is invalid", fn);
    return finish(SSF_API_DECODING_FAILED);
  }
  const unsigned char *content = nullptr;
  int32_t contentL = 0;
  if (decoded_content(input.get(), in, inL, &content, &contentL) != SSF_API_OK) {
    log_err("%s() 4: decoding failed", fn);
    return finish(SSF_API_DECODING_FAILED);
  }

  bool any_record = false;
  for (auto *e = signers; e != nullptr; e = e->next) any_record = any_record || e->ptrSigRcp;
  if (!any_record) {
    // A signature without a signer would vouch for nothing.
    log_err("%s() 5.1 : signer list is empty", fn);
    return finish(SSF_API_SIGNER_ERRORS);
  }

  vorn::UniquePtr<PKCS7> p7(PKCS7_new());
  if (!p7) {
    log_err("%s() 6 : PKCS7_new() failed", fn);
    return finish(SSF_API_NOMEMORY);
  }
  // The content octets of the new message borrow the content where it lies; they are given back
  // before the message is freed.
  struct GiveBack {
    ASN1_OCTET_STRING *os = nullptr;
    ~GiveBack() {
      if (os != nullptr) {
        os->data = nullptr;
        os->length = 0;
      }
    }
  } lent;
  if (!PKCS7_set_type(p7.get(), NID_pkcs7_signed) ||
      !PKCS7_content_new(p7.get(), NID_pkcs7_data)) {
    log_err("%s() 6 : PKCS7_new() failed", fn);
    print_veyssl_errors();
    return finish(SSF_API_NOMEMORY);
  }

  // Every record is tried, so that each carries its own outcome. A record that passes keeps its
  // value until the signature is complete.
  bool signer_failed = false;
  for (auto *e = signers; e != nullptr; e = e->next) {
    SigRcpSsfInformation *record = e->ptrSigRcp;
    if (record == nullptr) continue;
    log_write("%s() : current id = '%s'", fn,
              record_text(record->strSigRcpId, record->strSigRcpIdL).c_str());
    X509 *raw_cert = nullptr;
    EVP_PKEY *raw_key = nullptr;
    STACK_OF(X509) *raw_chain = nullptr;
    if (ssf_load_cert_and_key(record, &raw_cert, &raw_key, 1, &raw_chain) != 0) {
      log_err("%s() 8.2 : ssf_load_cert_and_key() failed", fn);
      signer_failed = true;
      continue;
    }
    vorn::UniquePtr<STACK_OF(X509)> chain(raw_chain);
    loaded.push_back(Signer{record, vorn::UniquePtr<X509>(raw_cert), SsfKeyPtr(raw_key)});
    Signer &s = loaded.back();
    if (is_gost2001_key(s.key.get()) && gost2001_expired()) {
      log_err("%s() 9 : GOST R 34.11-2001 not allowed", fn);
      record->uResult = SSF_RES_SIGNATURE_INVALID;
      signer_failed = true;
      continue;
    }
    const EVP_MD *md = digest_for_key(s.key.get());
    std::string profile = record_text(record->strSigRcpProfile, record->strSigRcpProfileL);
    PKCS7_SIGNER_INFO *si = SSF_PKCS7_add_signature(p7.get(), s.cert.get(), s.key.get(), md,
                                                    profile.c_str(), signature_type);
    if (si == nullptr) {
      log_err("%s() 9 : SSF_PKCS7_add_signature() failed", fn);
      record->uResult = SSF_RES_SIGNATURE_INVALID;
      signer_failed = true;
      continue;
    }
    if (!add_type_and_certificates(p7.get(), si, s.cert.get(), chain.get(), inc_certs != 0)) {
      log_err("%s() 9.1 : adding content type or certificates failed", fn);
      print_veyssl_errors();
      record->uResult = SSF_RES_SIGNATURE_INVALID;
      signer_failed = true;
    }
  }
  if (signer_failed) return finish(SSF_API_SIGNER_ERRORS);

  // The content is digested on its way to a null sink and joins the message once the signatures
  // are made: the toolkit would otherwise gather it in a growing memory buffer. Without content
  // the toolkit finishes the message as a detached one.
  PKCS7_set_detached(p7.get(), 1);
  BIO *sink = BIO_new(BIO_s_null());
  vorn::UniquePtr<BIO> stream(sink != nullptr ? PKCS7_dataInit(p7.get(), sink) : nullptr);
  if (!stream) {
    BIO_free(sink);
    log_err("%s() 10 : PKCS7_dataInit() failed", fn);
    print_veyssl_errors();
    return finish(SSF_API_NOMEMORY);
  }
  if (!copy_through(stream.get(), content, contentL)) {
    log_err("%s() 10.1 : writing the content failed", fn);
    print_veyssl_errors();
    return finish(SSF_API_NOMEMORY);
  }
  if (!PKCS7_dataFinal(p7.get(), stream.get())) {
    log_err("%s() 11 : PKCS7_dataFinal() failed", fn);
    print_veyssl_errors();
    for (Signer &s : loaded) s.record->uResult = SSF_RES_SIGNATURE_INVALID;
    return finish(SSF_API_SIGNER_ERRORS);
  }
  if (!detached) {
    ASN1_OCTET_STRING *octets = ASN1_OCTET_STRING_new();
    if (octets == nullptr) {
      log_err("%s() 10.1 : writing the content failed", fn);
      print_veyssl_errors();
      return finish(SSF_API_NOMEMORY);
    }
    OPENSSL_free(octets->data);
    octets->data = const_cast<unsigned char *>(content);
    octets->length = contentL;
    lent.os = octets;
    p7->d.sign->contents->d.data = octets;
  }

  if (signature_type == kSignatureCadesXlt1) {
    vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
    if (!store) {
      log_err("%s() 12 : X509_STORE_new() failed", fn);
      return finish(SSF_API_NOMEMORY);
    }
    vorn::BorrowingStack<STACK_OF(X509)> certs(sk_X509_new_null());
    if (!certs) return finish(SSF_API_NOMEMORY);
    for (Signer &s : loaded) {
      AddCACertsToStore(s.cert.get(), store.get());
      if (!sk_X509_push(certs.get(), s.cert.get())) return finish(SSF_API_NOMEMORY);
    }
    if (EnhanceAllSignatures(p7.get(), certs.get(), signers, store.get()) != 0) {
      log_err("%s() 13 : EnhanceSignatures() failed", fn);
      return finish(SSF_API_SIGNER_ERRORS);
    }
  }

  unsigned char *der = nullptr;
  int derL = i2d_PKCS7(p7.get(), &der);
  if (derL <= 0) {
    log_err("%s() 14 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return finish(SSF_API_NOMEMORY);
  }
  for (Signer &s : loaded) s.record->uResult = SSF_RES_VALID;
  *out = der;
  *outL = derL;
  return finish(rc);
}

int add_sign_data(unsigned char **out, int32_t *outL, const unsigned char *signed_data,
                  int32_t signed_dataL, const unsigned char *content, int32_t contentL,
                  unsigned char inc_certs, SigRcpSsfInformation *signer,
                  SignatureType signature_type) {
  static const char fn[] = "add_sign_data";
  *out = nullptr;
  *outL = 0;

  // The caller's message is parsed where it lies: attached content stays in the caller's buffer
  // and the message's octet string borrows it. What that form does not take is read from a
  // stream as before, so that the same input is taken, or refused with the same errors.
  ParsedPkcs7 parsed;  // outlives every use of the content
  ERR_set_mark();
  parse_pkcs7_in_place(signed_data, signed_dataL, &parsed);
  if (parsed.p7) {
    ERR_clear_last_mark();
  } else {
    ERR_pop_to_mark();
    vorn::UniquePtr<BIO> source(BIO_new_mem_buf(signed_data, signed_dataL));
    if (!source) {
      log_err("%s() 1 : BIO_new_mem_buf() failed", fn);
      return SSF_API_NOMEMORY;
    }
    parsed.p7.reset(d2i_PKCS7_bio(source.get(), nullptr));
  }
  vorn::UniquePtr<PKCS7> &p7 = parsed.p7;
  if (!p7) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return SSF_API_UNKNOWN_FORMAT;
  }
  // Any signedData takes one more signer, whatever the type of its content: the content is data
  // or, as CMS writes every other type, an OCTET STRING; none at all when detached.
  PKCS7_SIGNED *sd = PKCS7_type_is_signed(p7.get()) ? p7->d.sign : nullptr;
  if (sd == nullptr || sd->contents == nullptr || sd->contents->type == nullptr) {
    log_err("%s() 3 : PKCS7 has invalid format", fn);
    return SSF_API_UNKNOWN_FORMAT;
  }
  bool is_detached = sd->contents->d.ptr == nullptr;
  ASN1_OCTET_STRING *embedded = nullptr;
  if (PKCS7_type_is_data(sd->contents))
    embedded = sd->contents->d.data;
  else if (!is_detached && sd->contents->d.other->type == V_ASN1_OCTET_STRING)
    embedded = sd->contents->d.other->value.octet_string;
  if (!is_detached && embedded == nullptr) {
    // Content the toolkit cannot digest as octets cannot be signed consistently.
    log_err("%s() 3 : PKCS7 has invalid format: the content is not an OCTET STRING", fn);
    return SSF_API_UNKNOWN_FORMAT;
  }
  bool given = content != nullptr && contentL > 0;
  if (is_detached && !given) {
    log_err("%s() 4 : no original data provided", fn);
    return SSF_API_NODATA;
  }
  // The content the caller gives, unwrapped where it lies.
  ParsedPkcs7 given_holder;
  const unsigned char *decoded = nullptr;
  int32_t decodedL = 0;
  if (given) {
    if (decode_data_view(content, contentL, &given_holder, &decoded, &decodedL) != SSF_API_OK) {
      log_err("%s() 5 : decode_data() failed", fn);
      return SSF_API_DECODING_FAILED;
    }
    if (!is_detached &&
        (decodedL != embedded->length ||
         (decodedL > 0 && std::memcmp(decoded, embedded->data, decodedL) != 0))) {
      log_err("%s() 6: attached and provided datasets are different", fn);
      return SSF_API_NODATA;
    }
  }

  vorn::UniquePtr<X509_STORE> store;
  if (signature_type == kSignatureCadesXlt1) {
    X509_STORE *raw_store = nullptr;
    static const char pab[] = "user1.pem";
    if (LoadCertificatesFromPAB(&raw_store, pab, static_cast<int>(sizeof pab - 1)) != 1)
      log_write("%s() 7 : WARNING: LoadCertificatesFromPAB() failed", fn);
    store.reset(raw_store);
  }

  X509 *raw_cert = nullptr;
  EVP_PKEY *raw_key = nullptr;
  STACK_OF(X509) *raw_chain = nullptr;
  if (int rc = ssf_load_cert_and_key(signer, &raw_cert, &raw_key, 1, &raw_chain); rc != 0) {
    log_err("%s() 8.2 : ssf_load_cert_and_key() failed", fn);
    return rc;
  }
  vorn::UniquePtr<X509> cert(raw_cert);
  SsfKeyPtr key(raw_key);
  vorn::UniquePtr<STACK_OF(X509)> chain(raw_chain);
  if (is_gost2001_key(key.get()) && gost2001_expired()) {
    log_err("%s() 9 : GOST R 34.11-2001 not allowed", fn);
    signer->uResult = SSF_RES_SIGNATURE_INVALID;
    return SSF_API_SIGNER_ERRORS;
  }
  const EVP_MD *md = digest_for_key(key.get());
  std::string profile = record_text(signer->strSigRcpProfile, signer->strSigRcpProfileL);
  PKCS7_SIGNER_INFO *si = SSF_PKCS7_add_signature(p7.get(), cert.get(), key.get(), md,
                                                  profile.c_str(), signature_type);
  if (si == nullptr) {
    log_err("%s() 9 : SSF_PKCS7_add_signature() failed", fn);
    signer->uResult = SSF_RES_SIGNATURE_INVALID;
    return SSF_API_SIGNER_ERRORS;
  }
  if (!add_type_and_certificates(p7.get(), si, cert.get(), chain.get(), inc_certs != 0)) {
    log_err("%s() 9.1 : adding content type or certificates failed", fn);
    print_veyssl_errors();
    signer->uResult = SSF_RES_SIGNATURE_INVALID;
    return SSF_API_SIGNER_ERRORS;
  }
  chain.reset();

  // The content is digested on its way to a null sink. PKCS7_dataFinal would give attached
  // content octets the bytes gathered by a memory sink (freeing their own, here the caller's):
  // the content is set aside while the signature is made, so that the toolkit finishes the
  // message as a detached one, and put back after.
  const unsigned char *data = is_detached ? decoded : embedded->data;
  int32_t dataL = is_detached ? decodedL : embedded->length;
  static const unsigned char kEmpty[1] = {0};
  vorn::UniquePtr<BIO> chain_bio(BIO_new(BIO_f_md()));
  if (!chain_bio || !BIO_set_md(chain_bio.get(), md)) {
    log_err("%s() 11 : BIO_new( BIO_f_md() ) failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  BIO *sink = BIO_new(BIO_s_null());
  if (sink == nullptr) {
    log_err("%s() 12 : BIO_new( BIO_s_null() ) failed", fn);
    return SSF_API_NOMEMORY;
  }
  BIO_push(chain_bio.get(), sink);
  if (!copy_through(chain_bio.get(), data != nullptr ? data : kEmpty, dataL)) {
    log_err("%s() 12.1 : writing the content failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  int index = sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) - 1;
  {
    struct SetAside {
      PKCS7 *p7;
      char *content;
      ~SetAside() {
        p7->d.sign->contents->d.ptr = content;
        (void)PKCS7_get_detached(p7);  // the toolkit's detached mark follows the content again
      }
    } aside{p7.get(), sd->contents->d.ptr};
    sd->contents->d.ptr = nullptr;
    if (!PKCS7_dataFinal(p7.get(), chain_bio.get())) {
      log_err("%s() 13.2 : PKCS7_dataFinal() failed", fn);
      print_veyssl_errors();
      signer->uResult = SSF_RES_SIGNATURE_INVALID;
      return SSF_API_SIGNER_ERRORS;
    }
  }

  if (signature_type == kSignatureCadesXlt1) {
    if (!store) store.reset(X509_STORE_new());
    if (!store) return SSF_API_NOMEMORY;
    AddCACertsToStore(cert.get(), store.get());
    int enhanced = EnhanceSignature(p7.get(), si, cert.get(), store.get());
    if (enhanced != 0) {
      vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert.get()));
      if (!name) log_err("%s() 13.3 : signer_cert_name is NULL", fn);
      log_err("%s() 11 : EnhanceSignature( '%s' ) failed, idx = %d", fn, name ? name.get() : "",
              index);
      signer->uResult = static_cast<uint32_t>(enhanced);
      return SSF_API_SIGNER_ERRORS;
    }
  }

  unsigned char *der = nullptr;
  int derL = i2d_PKCS7(p7.get(), &der);
  if (derL <= 0) {
    log_err("%s() 14 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  signer->uResult = SSF_RES_VALID;
  *out = der;
  *outL = derL;
  return SSF_API_OK;
}
