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
#include "ssf/cades/cades.h"
#include "ssf/cades/enhance.h"
#include "ssf/config/config.h"
#include "ssf/config/time_utils.h"
#include "ssf/config/trace.h"
#include "ssf/interface/interface.h"
#include "ssf/names/names.h"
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
bool add_type_and_certificates(PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *cert, STACK_OF(X509) *chain,
                               bool include_certs) {
  // The content-type attribute names the type of the signed content, data or another.
  ASN1_OBJECT *type = OBJ_dup(p7->d.sign->contents->type);
  if (type == nullptr ||
      !PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, type)) {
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
  SigRcpSsfInformation *record = nullptr;
  vorn::UniquePtr<X509> cert;
  vorn::UniquePtr<SsfKey> key;
  const EVP_MD *md = nullptr;  // the digest of the key
};

}  // namespace

PKCS7_SIGNER_INFO *SSF_PKCS7_add_signature(PKCS7 *p7, X509 *cert, EVP_PKEY *key, const EVP_MD *md,
                                           const char *profile, SignatureType signature_type) {
  static const char fn[] = "SSF_PKCS7_add_signature";
  PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7, cert, key, md);
  if (si == nullptr) {
    log_err("%s() 1 : PKCS7_add_signature() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  if (signature_format(signature_type).adds_signing_certificate &&
      PKCS7_add_ESSSigningCertV2_attribute(si, cert, md) != 1) {
    log_err("%s() 3 : PKCS7_add_ESSSigningCertV2_attribute() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  if (!use_profile_timestamp) return si;

  // The profile starts with the local time YYYYMMDDHHMMSS (checked when the credentials were
  // loaded); the attribute holds that moment in UTC, as UTCTime for the years 1950 to 2049 and as
  // GeneralizedTime for all others.
  std::string text = profile != nullptr
                         ? std::string(profile, std::min<size_t>(14, std::strlen(profile)))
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

namespace {

// The content octets of a new message borrow the content where it lies; the loan is given back
// before the message is freed (declared after the message, so destroyed first).
struct ContentLoan {
  ASN1_OCTET_STRING *os = nullptr;
  ~ContentLoan() {
    if (os != nullptr) {
      os->data = nullptr;
      os->length = 0;
    }
  }
};

// Loads a signer's certificate, key and verified chain from its record's profile. Returns 0 or
// the loader's code (the loader has set the record's result).
int load_signer(const char *fn, SigRcpSsfInformation *record, Signer *signer,
                vorn::UniquePtr<STACK_OF(X509)> *chain) {
  X509 *raw_cert = nullptr;
  EVP_PKEY *raw_key = nullptr;
  STACK_OF(X509) *raw_chain = nullptr;
  if (int rc = ssf_load_cert_and_key(record, &raw_cert, &raw_key, 1, &raw_chain); rc != 0) {
    log_err("%s() 8.2 : ssf_load_cert_and_key() failed", fn);
    return rc;
  }
  chain->reset(raw_chain);
  *signer = Signer{record, vorn::UniquePtr<X509>(raw_cert), vorn::UniquePtr<SsfKey>(raw_key),
                   digest_for_key(raw_key)};
  return 0;
}

// Adds a loaded signer's SignerInfo with its signed attributes, the content type and the
// certificates to the message. Returns the SignerInfo, or null with the record's result set.
PKCS7_SIGNER_INFO *add_signer_info(const char *fn, PKCS7 *p7, const Signer &signer,
                                   STACK_OF(X509) *chain, bool include_certs,
                                   SignatureType signature_type) {
  SigRcpSsfInformation *record = signer.record;
  if (is_gost2001_key(signer.key.get()) && gost2001_expired()) {
    log_err("%s() 9 : GOST R 34.11-2001 not allowed", fn);
    record->uResult = SSF_RES_SIGNATURE_INVALID;
    return nullptr;
  }
  std::string profile = record_text(record->strSigRcpProfile, record->strSigRcpProfileL);
  PKCS7_SIGNER_INFO *si = SSF_PKCS7_add_signature(p7, signer.cert.get(), signer.key.get(),
                                                  signer.md, profile.c_str(), signature_type);
  if (si == nullptr) {
    log_err("%s() 9 : SSF_PKCS7_add_signature() failed", fn);
    record->uResult = SSF_RES_SIGNATURE_INVALID;
    return nullptr;
  }
  if (!add_type_and_certificates(p7, si, signer.cert.get(), chain, include_certs)) {
    log_err("%s() 9.1 : adding content type or certificates failed", fn);
    print_veyssl_errors();
    record->uResult = SSF_RES_SIGNATURE_INVALID;
    return nullptr;
  }
  return si;
}

// The finished message in DER for the caller (freed with OPENSSL_free). False when it cannot be
// encoded.
bool encode_message(const char *fn, PKCS7 *p7, unsigned char **out, int32_t *outL) {
  unsigned char *der = nullptr;
  int derL = i2d_PKCS7(p7, &der);
  if (derL <= 0) {
    log_err("%s() 14 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return false;
  }
  *out = der;
  *outL = derL;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Steps of signing.

// The content to sign: the caller's buffer parsed where it lies, once, and the content taken from
// the parsed message (data, signedData or envelopedData).
int decode_input(const char *fn, const unsigned char *in, int32_t inL, ParsedPkcs7 *parsed,
                 const unsigned char **content, int32_t *contentL) {
  parse_pkcs7_in_place(in, inL, parsed);
  PKCS7 *input = parsed->p7.get();
  if (input == nullptr) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  if (!PKCS7_type_is_data(input) && !PKCS7_type_is_signed(input) &&
      !PKCS7_type_is_enveloped(input)) {
    log_err("%s() 3 : PKCS7 is invalid", fn);
    return SSF_API_DECODING_FAILED;
  }
  if (decoded_content(input, in, inL, content, contentL) != SSF_API_OK) {
    log_err("%s() 4: decoding failed", fn);
    return SSF_API_DECODING_FAILED;
  }
  return SSF_API_OK;
}

// True when the list holds at least one record: a signature without a signer would vouch for
// nothing.
bool has_signer(const char *fn, SigRcpSsfInformationList signers) {
  for (auto *e = signers; e != nullptr; e = e->next)
    if (e->ptrSigRcp != nullptr) return true;
  log_err("%s() 5.1 : signer list is empty", fn);
  return false;
}

// An empty signedData message over data, or null.
vorn::UniquePtr<PKCS7> new_signed_data(const char *fn) {
  vorn::UniquePtr<PKCS7> p7(PKCS7_new());
  if (!p7) {
    log_err("%s() 6 : PKCS7_new() failed", fn);
    return nullptr;
  }
  if (!PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data)) {
    log_err("%s() 6 : PKCS7_new() failed", fn);
    print_veyssl_errors();
    return nullptr;
  }
  return p7;
}

// Loads every record of the list and adds its SignerInfo. Every record is tried, so that each
// carries its own outcome; a record that passes keeps its value until the signature is complete.
// False when any record failed.
bool add_signers(const char *fn, PKCS7 *p7, SigRcpSsfInformationList signers, bool include_certs,
                 SignatureType signature_type, std::vector<Signer> *loaded) {
  bool signer_failed = false;
  for (auto *e = signers; e != nullptr; e = e->next) {
    SigRcpSsfInformation *record = e->ptrSigRcp;
    if (record == nullptr) continue;
    log_write("%s() : current id = '%s'", fn,
              record_text(record->strSigRcpId, record->strSigRcpIdL).c_str());
    Signer signer;
    vorn::UniquePtr<STACK_OF(X509)> chain;
    if (load_signer(fn, record, &signer, &chain) != 0) {
      signer_failed = true;
      continue;
    }
    loaded->push_back(std::move(signer));
    if (add_signer_info(fn, p7, loaded->back(), chain.get(), include_certs, signature_type) ==
        nullptr)
      signer_failed = true;
  }
  return !signer_failed;
}

// Digests the content and makes the signatures. The content is digested on its way to a null
// sink and joins the message once the signatures are made: the toolkit would otherwise gather it
// in a growing memory buffer. Without content the toolkit finishes the message as a detached one.
int digest_and_sign(const char *fn, PKCS7 *p7, const unsigned char *content, int32_t contentL,
                    std::vector<Signer> &loaded) {
  PKCS7_set_detached(p7, 1);
  BIO *sink = BIO_new(BIO_s_null());
  vorn::UniquePtr<BIO> stream(sink != nullptr ? PKCS7_dataInit(p7, sink) : nullptr);
  if (!stream) {
    BIO_free(sink);
    log_err("%s() 10 : PKCS7_dataInit() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  if (!copy_through(stream.get(), content, contentL)) {
    log_err("%s() 10.1 : writing the content failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  if (!PKCS7_dataFinal(p7, stream.get())) {
    log_err("%s() 11 : PKCS7_dataFinal() failed", fn);
    print_veyssl_errors();
    for (Signer &s : loaded) s.record->uResult = SSF_RES_SIGNATURE_INVALID;
    return SSF_API_SIGNER_ERRORS;
  }
  return SSF_API_OK;
}

// Puts the content into the signed message, lent from where it lies.
bool attach_content(const char *fn, PKCS7 *p7, const unsigned char *content, int32_t contentL,
                    ContentLoan *loan) {
  ASN1_OCTET_STRING *octets = ASN1_OCTET_STRING_new();
  if (octets == nullptr) {
    log_err("%s() 10.1 : writing the content failed", fn);
    print_veyssl_errors();
    return false;
  }
  OPENSSL_free(octets->data);
  octets->data = const_cast<unsigned char *>(content);
  octets->length = contentL;
  loan->os = octets;
  p7->d.sign->contents->d.data = octets;
  return true;
}

// The trust store of an enhancement: the configured CA file, added for every signer. Signing and
// co-signing build it alike, so that a signer's signature is enhanced the same way by either.
// Null without memory.
vorn::UniquePtr<X509_STORE> enhancement_store(const Signer *signers, size_t count) {
  vorn::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store) return nullptr;
  for (size_t i = 0; i < count; ++i) AddCACertsToStore(signers[i].cert.get(), store.get());
  return store;
}

// Enhances every new signature to CAdES-X Long Type 1 against the enhancement store.
int enhance_signatures(const char *fn, PKCS7 *p7, SigRcpSsfInformationList signers,
                       std::vector<Signer> &loaded) {
  vorn::UniquePtr<X509_STORE> store = enhancement_store(loaded.data(), loaded.size());
  if (!store) {
    log_err("%s() 12 : X509_STORE_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  vorn::BorrowingStack<STACK_OF(X509)> certs(sk_X509_new_null());
  if (!certs) return SSF_API_NOMEMORY;
  for (Signer &s : loaded)
    if (!sk_X509_push(certs.get(), s.cert.get())) return SSF_API_NOMEMORY;
  if (EnhanceAllSignatures(p7, certs.get(), signers, store.get()) != 0) {
    log_err("%s() 13 : EnhanceSignatures() failed", fn);
    return SSF_API_SIGNER_ERRORS;
  }
  return SSF_API_OK;
}

// ---------------------------------------------------------------------------------------------
// Steps of co-signing.

// The caller's message, parsed where it lies: attached content stays in the caller's buffer and
// the message's octet string borrows it. What that form does not take is read from a stream as
// before, so that the same input is taken, or refused with the same errors.
int decode_signed_data(const char *fn, const unsigned char *signed_data, int32_t signed_dataL,
                       ParsedPkcs7 *parsed) {
  ERR_set_mark();
  parse_pkcs7_in_place(signed_data, signed_dataL, parsed);
  if (parsed->p7) {
    ERR_clear_last_mark();
  } else {
    ERR_pop_to_mark();
    vorn::UniquePtr<BIO> source(BIO_new_mem_buf(signed_data, signed_dataL));
    if (!source) {
      log_err("%s() 1 : BIO_new_mem_buf() failed", fn);
      return SSF_API_NOMEMORY;
    }
    parsed->p7.reset(d2i_PKCS7_bio(source.get(), nullptr));
  }
  if (!parsed->p7) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return SSF_API_UNKNOWN_FORMAT;
  }
  return SSF_API_OK;
}

// The content of a signedData message. Any signedData takes one more signer, whatever the type of
// its content: the content is data or, as CMS writes every other type, an OCTET STRING; none at
// all when detached.
struct SignedContent {
  PKCS7_SIGNED *sd = nullptr;
  bool detached = false;
  ASN1_OCTET_STRING *embedded = nullptr;  // attached content
};

int find_signed_content(const char *fn, PKCS7 *p7, SignedContent *found) {
  PKCS7_SIGNED *sd = PKCS7_type_is_signed(p7) ? p7->d.sign : nullptr;
  if (sd == nullptr || sd->contents == nullptr || sd->contents->type == nullptr) {
    log_err("%s() 3 : PKCS7 has invalid format", fn);
    return SSF_API_UNKNOWN_FORMAT;
  }
  found->sd = sd;
  found->detached = sd->contents->d.ptr == nullptr;
  if (PKCS7_type_is_data(sd->contents))
    found->embedded = sd->contents->d.data;
  else if (!found->detached && sd->contents->d.other->type == V_ASN1_OCTET_STRING)
    found->embedded = sd->contents->d.other->value.octet_string;
  if (!found->detached && found->embedded == nullptr) {
    // Content the toolkit cannot digest as octets cannot be signed consistently.
    log_err("%s() 3 : PKCS7 has invalid format: the content is not an OCTET STRING", fn);
    return SSF_API_UNKNOWN_FORMAT;
  }
  return SSF_API_OK;
}

// The content the caller gives, unwrapped where it lies (into `decoded`): required for a detached
// message, and the same as the attached content otherwise.
int decode_given_content(const char *fn, const unsigned char *content, int32_t contentL,
                         const SignedContent &message, ParsedPkcs7 *holder,
                         const unsigned char **decoded, int32_t *decodedL) {
  bool given = content != nullptr && contentL > 0;
  if (message.detached && !given) {
    log_err("%s() 4 : no original data provided", fn);
    return SSF_API_NODATA;
  }
  if (!given) return SSF_API_OK;
  if (decode_data_view(content, contentL, holder, decoded, decodedL) != SSF_API_OK) {
    log_err("%s() 5 : decode_data() failed", fn);
    return SSF_API_DECODING_FAILED;
  }
  const ASN1_OCTET_STRING *embedded = message.embedded;
  if (!message.detached &&
      (*decodedL != embedded->length ||
       (*decodedL > 0 && std::memcmp(*decoded, embedded->data, *decodedL) != 0))) {
    log_err("%s() 6: attached and provided datasets are different", fn);
    return SSF_API_NODATA;
  }
  return SSF_API_OK;
}

// A message that is to be written back must read back once written: the toolkit takes some
// encodings that it writes back in a form it refuses.
int check_reads_back(const char *fn, PKCS7 *p7) {
  if (pkcs7_reads_back(p7)) return SSF_API_OK;
  log_err("%s() 3.1 : the message does not read back once encoded again", fn);
  print_veyssl_errors();
  return SSF_API_DECODING_FAILED;
}

// Detached content given for co-signing must be what the existing signers signed: its digest
// under each signer's own digest algorithm is the signer's message-digest attribute. A signer
// without signed attributes carries no digest and is passed over; one whose digest algorithm the
// toolkit does not know cannot be checked, and the message is refused as undecodable.
int check_signed_digests(const char *fn, PKCS7 *p7, const unsigned char *data, int32_t dataL) {
  static const unsigned char kEmpty[1] = {0};
  struct Digest {
    const EVP_MD *md;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length;
  };
  std::vector<Digest> digests;  // one per digest algorithm met
  STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, i);
    const int at = X509at_get_attr_by_NID(si->auth_attr, NID_pkcs9_messageDigest, -1);
    if (at < 0) continue;
    const EVP_MD *md =
        si->digest_alg != nullptr ? EVP_get_digestbyobj(si->digest_alg->algorithm) : nullptr;
    if (md == nullptr) {
      char name[80] = "";
      if (si->digest_alg != nullptr) OBJ_obj2txt(name, sizeof name, si->digest_alg->algorithm, 1);
      log_err("%s() 6.2 : unknown digest algorithm '%s' of signer #%d", fn, name, i);
      return SSF_API_DECODING_FAILED;
    }
    auto known =
        std::find_if(digests.begin(), digests.end(), [md](const Digest &d) { return d.md == md; });
    if (known == digests.end()) {
      Digest d{md, {}, 0};
      if (!EVP_Digest(data != nullptr ? data : kEmpty, static_cast<size_t>(dataL), d.value,
                      &d.length, md, nullptr)) {
        log_err("%s() 6.3 : EVP_Digest() failed", fn);
        print_veyssl_errors();
        return SSF_API_UNKNOWN_SECTK_ERROR;
      }
      known = digests.insert(digests.end(), d);
    }
    const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(X509at_get_attr(si->auth_attr, at), 0);
    if (value == nullptr || value->type != V_ASN1_OCTET_STRING ||
        value->value.octet_string->length != static_cast<int>(known->length) ||
        std::memcmp(value->value.octet_string->data, known->value, known->length) != 0) {
      log_err("%s() 6.1 : the provided data are not the signed data", fn);
      return SSF_API_NODATA;
    }
  }
  return SSF_API_OK;
}

// Digests the content and makes the new signature. The content is digested on its way to a null
// sink. PKCS7_dataFinal would give attached content octets the bytes gathered by a memory sink
// (freeing their own, here the caller's): the content is set aside while the signature is made,
// so that the toolkit finishes the message as a detached one, and put back after.
int digest_and_cosign(const char *fn, PKCS7 *p7, PKCS7_SIGNED *sd, const EVP_MD *md,
                      const unsigned char *data, int32_t dataL, SigRcpSsfInformation *signer) {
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
  struct SetAside {
    PKCS7 *p7;
    char *content;
    ~SetAside() {
      p7->d.sign->contents->d.ptr = content;
      (void)PKCS7_get_detached(p7);  // the toolkit's detached mark follows the content again
    }
  } aside{p7, sd->contents->d.ptr};
  sd->contents->d.ptr = nullptr;
  if (!PKCS7_dataFinal(p7, chain_bio.get())) {
    log_err("%s() 13.2 : PKCS7_dataFinal() failed", fn);
    print_veyssl_errors();
    signer->uResult = SSF_RES_SIGNATURE_INVALID;
    return SSF_API_SIGNER_ERRORS;
  }
  return SSF_API_OK;
}

// Enhances the new signature to CAdES-X Long Type 1 against the same store as signing does.
int enhance_signature(const char *fn, PKCS7 *p7, PKCS7_SIGNER_INFO *si, const Signer &loaded,
                      SigRcpSsfInformation *signer) {
  vorn::UniquePtr<X509_STORE> store = enhancement_store(&loaded, 1);
  if (!store) {
    log_err("%s() 13.1 : X509_STORE_new() failed", fn);
    return SSF_API_NOMEMORY;
  }
  X509 *cert = loaded.cert.get();
  int enhanced = EnhanceSignature(p7, si, cert, store.get());
  if (enhanced == 0) return SSF_API_OK;
  int index = sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)) - 1;
  vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(cert));
  if (!name) log_err("%s() 13.3 : signer_cert_name is NULL", fn);
  log_err("%s() 11 : EnhanceSignature( '%s' ) failed, idx = %d", fn, name ? name.get() : "", index);
  signer->uResult = static_cast<uint32_t>(enhanced);
  return SSF_API_SIGNER_ERRORS;
}

}  // namespace

int ssf_sign_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  unsigned char inc_certs, unsigned char detached, SigRcpSsfInformationList signers,
                  SignatureType signature_type) {
  static const char fn[] = "ssf_sign_data";
  *out = nullptr;
  *outL = 0;
  time_t started = std::time(nullptr);
  dbg("%s() begin at %s", fn, get_time_string());
  std::vector<Signer> loaded;
  auto finish = [&](int code) {
    dbg("%s() end at %s (%d sec), retcode = %d", fn, get_time_string(),
        static_cast<int>(std::time(nullptr) - started), code);
    return code;
  };

  ParsedPkcs7 parsed_input;  // outlives the new message, which may borrow its content
  const unsigned char *content = nullptr;
  int32_t contentL = 0;
  if (int rc = decode_input(fn, in, inL, &parsed_input, &content, &contentL); rc != SSF_API_OK)
    return finish(rc);
  if (!has_signer(fn, signers)) return finish(SSF_API_SIGNER_ERRORS);
  vorn::UniquePtr<PKCS7> p7 = new_signed_data(fn);
  if (!p7) return finish(SSF_API_NOMEMORY);
  ContentLoan lent;
  if (!add_signers(fn, p7.get(), signers, inc_certs != 0, signature_type, &loaded))
    return finish(SSF_API_SIGNER_ERRORS);
  if (int rc = digest_and_sign(fn, p7.get(), content, contentL, loaded); rc != SSF_API_OK)
    return finish(rc);
  if (!detached && !attach_content(fn, p7.get(), content, contentL, &lent))
    return finish(SSF_API_NOMEMORY);
  if (signature_format(signature_type).enhanced == Applies::kAlways) {
    if (int rc = enhance_signatures(fn, p7.get(), signers, loaded); rc != SSF_API_OK)
      return finish(rc);
  }
  if (!encode_message(fn, p7.get(), out, outL)) return finish(SSF_API_NOMEMORY);
  for (Signer &s : loaded) s.record->uResult = SSF_RES_VALID;
  return finish(SSF_API_OK);
}

int add_sign_data(unsigned char **out, int32_t *outL, const unsigned char *signed_data,
                  int32_t signed_dataL, const unsigned char *content, int32_t contentL,
                  unsigned char inc_certs, SigRcpSsfInformation *signer,
                  SignatureType signature_type) {
  static const char fn[] = "add_sign_data";
  *out = nullptr;
  *outL = 0;

  ParsedPkcs7 parsed;  // outlives every use of the content
  if (int rc = decode_signed_data(fn, signed_data, signed_dataL, &parsed); rc != SSF_API_OK)
    return rc;
  PKCS7 *p7 = parsed.p7.get();
  SignedContent message;
  if (int rc = find_signed_content(fn, p7, &message); rc != SSF_API_OK) return rc;
  ParsedPkcs7 given_holder;
  const unsigned char *decoded = nullptr;
  int32_t decodedL = 0;
  if (int rc =
          decode_given_content(fn, content, contentL, message, &given_holder, &decoded, &decodedL);
      rc != SSF_API_OK)
    return rc;
  if (int rc = check_reads_back(fn, p7); rc != SSF_API_OK) return rc;
  if (message.detached) {
    if (int rc = check_signed_digests(fn, p7, decoded, decodedL); rc != SSF_API_OK) return rc;
  }

  Signer loaded;
  vorn::UniquePtr<STACK_OF(X509)> chain;
  if (int rc = load_signer(fn, signer, &loaded, &chain); rc != 0) return rc;
  PKCS7_SIGNER_INFO *si =
      add_signer_info(fn, p7, loaded, chain.get(), inc_certs != 0, signature_type);
  if (si == nullptr) return SSF_API_SIGNER_ERRORS;
  chain.reset();

  const unsigned char *data = message.detached ? decoded : message.embedded->data;
  int32_t dataL = message.detached ? decodedL : message.embedded->length;
  if (int rc = digest_and_cosign(fn, p7, message.sd, loaded.md, data, dataL, signer);
      rc != SSF_API_OK)
    return rc;
  if (signature_format(signature_type).enhanced == Applies::kAlways) {
    if (int rc = enhance_signature(fn, p7, si, loaded, signer); rc != SSF_API_OK) return rc;
  }
  if (!encode_message(fn, p7, out, outL)) return SSF_API_NOMEMORY;
  if (!reads_as_signed_data(*out, *outL)) {
    log_err("%s() 14.1 : the encoded message does not read back", fn);
    print_veyssl_errors();
    OPENSSL_free(*out);
    *out = nullptr;
    *outL = 0;
    return SSF_API_DECODING_FAILED;
  }
  signer->uResult = SSF_RES_VALID;
  return SSF_API_OK;
}
