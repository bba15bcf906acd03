// Enveloping and developing: PKCS#7 envelopedData with GOST 28147-89 content encryption for
// recipients from the private address book, and its opening with the recipient's key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines/gost/gost_engine.h"
#include "ssf/internal.h"
#include "ssf/repository/repository.h"
#include "ssf/revocation/revocation.h"
#include "ssf/sign/credentials.h"
#include "ssf/tokens/tokens.h"
#include "toolkit/ptr.h"

namespace {

using vey::BioPtr;
using vey::Pkcs7Ptr;
using vey::StringPtr;
using vey::X509Ptr;
using vey::X509StackPtr;

constexpr size_t kMaxRecipientId = 1023;
constexpr int kReadPiece = 4096;


// Among several address-book certificates with the same subject text, the most recently issued
// one is used (ties by DER), so that the choice never depends on the directory's order.
bool preferred(X509 *candidate, X509 *current) {
  if (current == nullptr) return true;
  int day = 0, sec = 0;
  if (ASN1_TIME_diff(&day, &sec, X509_get0_notBefore(current), X509_get0_notBefore(candidate)) &&
      (day != 0 || sec != 0))
    return day > 0 || sec > 0;
  return X509_cmp(candidate, current) < 0;
}

// Resolves one recipient record to an address-book certificate (a new reference in *cert).
// Returns the record's result: 0; 22 for no record, an unusable id or a certificate that fails
// the configured validity checks; 26 when the certificate repository, asked for SNILS ids and for
// ids that name no address-book certificate, cannot answer.
uint32_t get_cert_from_pab(STACK_OF(X509) *pab_certs, SigRcpSsfInformation *record, X509 **cert) {
  static const char fn[] = "get_cert_from_pab";
  *cert = nullptr;
  if (pab_certs == nullptr || record == nullptr) {
    log_err("%s() 1 : pab_certs or recip or cert is NULL", fn);
    return SSF_RES_UNKNOWN_SIGNER;
  }
  if (record->strSigRcpIdL > kMaxRecipientId ||
      (record->strSigRcpId == nullptr && record->strSigRcpIdL != 0)) {
    log_err("%s() 3 : recipient id of %u characters refused", fn, record->strSigRcpIdL);
    return SSF_RES_UNKNOWN_SIGNER;
  }
  const std::string id(record->strSigRcpId ? record->strSigRcpId : "", record->strSigRcpIdL);
  log_write("%s() : current recipient = '%s'", fn, id.c_str());
  dbg_hex_dump(reinterpret_cast<const unsigned char *>(id.data()), static_cast<int>(id.size()),
               "strSigRcpId");
  // A SNILS stands for the fingerprint the repository gives for it.
  std::string fingerprint;
  if (is_snils(id.data(), static_cast<int>(id.size()))) {
    log_write("%s() : '%s' is snils", fn, id.c_str());
    char *values = nullptr;
    const int rc = hok_get_fingerprint_by_snils(id.c_str(), &values);
    if (rc != 0 || values == nullptr || values[0] == '\0') {
      OPENSSL_free(values);
      log_err("%s() 2 : hok_get_fingerprint_by_snils( '%s' ) failed", fn, id.c_str());
      return SSF_RES_CERT_NOT_FOUND;
    }
    fingerprint = values;
    OPENSSL_free(values);
  } else if (check_sig_rcp_id(record) != 1) {
    log_err("%s() 3 : unknown recipient: '%s'", fn, id.c_str());
    return SSF_RES_UNKNOWN_SIGNER;
  }
  const std::string &sha1 = fingerprint.empty() ? id : fingerprint;
  // Exact matches only: the SHA-1 text in either form, or the whole subject text.
  X509 *found = nullptr;
  bool by_sha1 = false;
  for (int i = 0; i < sk_X509_num(pab_certs); ++i) {
    X509 *candidate = sk_X509_value(pab_certs, i);
    StringPtr name(vey_x509_get_name_from_X509(candidate));
    if (!name) {
      log_err("%s() 4 : cert_name is NULL", fn);
      continue;
    }
    if (!sha1.empty() && compare_sha1id_and_rcpid(candidate, sha1.c_str()) == 0) {
      found = candidate;
      by_sha1 = true;
      break;
    }
    if (fingerprint.empty() && !id.empty() && id == name.get() && preferred(candidate, found))
      found = candidate;
  }
  X509Ptr fetched;
  if (found != nullptr) {
    log_write("%s() : certificate found by %s", fn, by_sha1 ? "SHA1 ID" : "full ID");
  } else {
    // Not in the address book: the repository is asked by fingerprint.
    X509 *cert_from_hok = nullptr;
    if (hok_get_cert_by_fingerprint(sha1.c_str(), &cert_from_hok) != 0 || cert_from_hok == nullptr) {
      X509_free(cert_from_hok);
      log_err("%s() 5 : hok_get_cert_by_fingerprint() failed", fn);
      return SSF_RES_CERT_NOT_FOUND;
    }
    fetched.reset(cert_from_hok);
    found = cert_from_hok;
  }
  // A certificate that fails the configured checks is not used.
  if (IsCertificateValid(found, check_chain ? 1 : 0, check_crl ? 1 : 0, nullptr) != 1) {
    log_err("%s() 6 : IsCertificateValid() failed for '%s'", fn, id.c_str());
    return SSF_RES_UNKNOWN_SIGNER;
  }
  X509_up_ref(found);
  *cert = found;
  return SSF_RES_VALID;
}

// Software unwrap of a RecipientInfo's encrypted key with the private key into a 32-byte key.
int SSF_EVP_PKEY_decrypt(unsigned char *dec_key, size_t *dec_key_len, const unsigned char *enc_key,
                         int enc_key_len, EVP_PKEY *private_key) {
  static const char fn[] = "SSF_EVP_PKEY_decrypt";
  dbg("%s() begin, dec_key = %p, enc_key = %p, enc_key_len = %d, private_key = %p", fn,
      static_cast<void *>(dec_key), static_cast<const void *>(enc_key), enc_key_len,
      static_cast<void *>(private_key));
  int rc = 0;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(private_key, nullptr);
  size_t size = 0;
  std::vector<unsigned char> buffer;
  if (ctx == nullptr) {
    log_err("%s() 1 : EVP_PKEY_CTX_new() failed", fn);
  } else if (EVP_PKEY_decrypt_init(ctx) <= 0) {
    log_err("%s() 2 : EVP_PKEY_decrypt_init() failed", fn);
  } else if (EVP_PKEY_decrypt(ctx, nullptr, &size, enc_key, static_cast<size_t>(enc_key_len)) <=
                 0 ||
             size == 0) {
    log_err("%s() 3 : EVP_PKEY_decrypt() failed", fn);
  } else {
    // The size query gives an upper bound (the modulus for RSA); the key itself must be 32 bytes.
    buffer.resize(size);
    if (EVP_PKEY_decrypt(ctx, buffer.data(), &size, enc_key, static_cast<size_t>(enc_key_len)) <=
        0) {
      log_err("%s() 5 : EVP_PKEY_decrypt() failed", fn);
    } else if (size != 32) {
      log_err("%s() 4 : dec_key_size is %d, not %d", fn, static_cast<int>(size), 32);
    } else {
      std::memcpy(dec_key, buffer.data(), 32);
      *dec_key_len = 32;
      rc = 1;
    }
  }
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
  EVP_PKEY_CTX_free(ctx);
  dbg("%s() end, return code = %d", fn, rc);
  return rc;
}

// The decryption chain of envelopedData for the holder of |pkey| and |cert|: a cipher filter over
// the encrypted content, keyed with the unwrapped content key. Null on failure.
BIO *my_PKCS7_decrypt(PKCS7 *p7, EVP_PKEY *pkey, X509 *cert) {
  PKCS7_ENVELOPE *env = p7->d.enveloped;
  PKCS7_ENC_CONTENT *enc = env != nullptr ? env->enc_data : nullptr;
  if (enc == nullptr || enc->algorithm == nullptr) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
    return nullptr;
  }
  const EVP_CIPHER *cipher =
      EVP_get_cipherbyname(OBJ_nid2sn(OBJ_obj2nid(enc->algorithm->algorithm)));
  if (cipher == nullptr) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CIPHER_TYPE);
    return nullptr;
  }
  BioPtr filter(BIO_new(BIO_f_cipher()));
  if (!filter) return nullptr;
  PKCS7_RECIP_INFO *ri = nullptr;
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(env->recipientinfo); ++i) {
    PKCS7_RECIP_INFO *candidate = sk_PKCS7_RECIP_INFO_value(env->recipientinfo, i);
    if (candidate->issuer_and_serial != nullptr &&
        X509_NAME_cmp(candidate->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 0 &&
        ASN1_INTEGER_cmp(candidate->issuer_and_serial->serial, X509_get0_serialNumber(cert)) ==
            0) {
      ri = candidate;
      break;
    }
  }
  if (ri == nullptr || ri->enc_key == nullptr) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_RECIPIENT_MATCHES_CERTIFICATE);
    return nullptr;
  }
  unsigned char key[32 + 10];
  size_t key_len = 0;
  if (IsTokenPkey(pkey)) {
    // GOST token keys derive on the token; an RSA token key has no private decryption here.
    if (!TOKEN_PKEY_decrypt(pkey, ri->enc_key->data, static_cast<size_t>(ri->enc_key->length), key))
      return nullptr;
    key_len = 32;
  } else if (!SSF_EVP_PKEY_decrypt(key, &key_len, ri->enc_key->data, ri->enc_key->length, pkey)) {
    return nullptr;
  }
  EVP_CIPHER_CTX *ctx = nullptr;
  BIO_get_cipher_ctx(filter.get(), &ctx);
  bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, 0) == 1 &&
            EVP_CIPHER_asn1_to_param(ctx, enc->algorithm->parameter) > 0;
  if (ok && EVP_CIPHER_CTX_get_key_length(ctx) != 32)
    ok = EVP_CIPHER_CTX_set_key_length(ctx, 32) == 1;
  ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nullptr, 0) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return nullptr;
  BIO *source = enc->enc_data != nullptr
                    ? BIO_new_mem_buf(enc->enc_data->data, enc->enc_data->length)
                    : BIO_new_mem_buf("", 0);
  if (source == nullptr) return nullptr;
  return BIO_push(filter.release(), source);
}

}  // namespace

int envelope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  const char *pab, int32_t pabL, const char *, int32_t,
                  SigRcpSsfInformationList recipients, int) {
  static const char fn[] = "envelope_data";
  *out = nullptr;
  *outL = 0;
  BioPtr input(BIO_new_mem_buf(in, inL));
  if (!input) {
    log_err("%s() 1 : BIO_new_mem_buf() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  Pkcs7Ptr p7(d2i_PKCS7_bio(input.get(), nullptr));
  if (!p7) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  unsigned char *content_raw = nullptr;
  int32_t content_len = 0;
  if (decode_data(&content_raw, &content_len, in, inL) != SSF_API_OK) {
    log_err("%s() 3: decoding failed", fn);
    return SSF_API_DECODING_FAILED;
  }
  vey::BytesPtr content(content_raw);
  BioPtr content_bio(BIO_new_mem_buf(content.get() ? content.get() : reinterpret_cast<const unsigned char *>(""), content_len));
  if (!content_bio) {
    log_err("%s() 4: BIO_new_mem_buf() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  StringPtr pab_path(get_sz_string_from_sap_string(pab, pabL));
  if (!pab_path) {
    log_err("%s() 5 : get_sz_string_from_sap_string() failed", fn);
    return SSF_API_NOPAB;
  }
  X509StackPtr pab_certs(load_certs_from_pab(pab_path.get()));
  if (!pab_certs) {
    log_err("%s() 6 : load_certs_from_pab( '%s' ) failed", fn, pab_path.get());
    print_veyssl_errors();
    return SSF_API_NOPAB;
  }
  log_write("%s() 6.1 : found %d certificates in PAB '%s'", fn, sk_X509_num(pab_certs.get()),
            pab_path.get());
  X509StackPtr certs(sk_X509_new_null());
  if (!certs) return SSF_API_NOMEMORY;
  int rc = SSF_API_OK;
  for (SigRcpSsfInformationListElement *e = recipients; e != nullptr; e = e->next) {
    X509 *cert = nullptr;
    const uint32_t result = get_cert_from_pab(pab_certs.get(), e->ptrSigRcp, &cert);
    if (e->ptrSigRcp != nullptr) e->ptrSigRcp->uResult = result;
    if (result == SSF_RES_VALID && sk_X509_push(certs.get(), cert) > 0) continue;
    X509_free(cert);
    const SigRcpSsfInformation *r = e->ptrSigRcp;
    log_err("%s() 7 : no certificate found for: '%s'", fn,
            r && r->strSigRcpId ? std::string(r->strSigRcpId, r->strSigRcpIdL).c_str() : "");
    rc = SSF_API_RECIPIENT_ERRORS;
  }
  if (rc != SSF_API_OK) return rc;
  if (sk_X509_num(certs.get()) == 0) {
    log_err("%s() 7 : no recipients", fn);
    return SSF_API_RECIPIENT_ERRORS;
  }
  Pkcs7Ptr envelope(PKCS7_encrypt(certs.get(), content_bio.get(), EVP_gost28147(), PKCS7_BINARY));
  if (!envelope) {
    log_err("%s() 9 : PKCS7_encrypt() failed", fn);
    print_veyssl_errors();
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  unsigned char *der = nullptr;
  const int der_len = i2d_PKCS7(envelope.get(), &der);
  if (der_len <= 0) {
    log_err("%s() 10 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  *out = der;
  *outL = der_len;
  return SSF_API_OK;
}

int develope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  SigRcpSsfInformation *recipient, int) {
  static const char fn[] = "develope_data";
  *out = nullptr;
  *outL = 0;
  X509 *cert_raw = nullptr;
  EVP_PKEY *key_raw = nullptr;
  int rc = ssf_load_cert_and_key(recipient, &cert_raw, &key_raw, 0, nullptr);
  X509Ptr cert(cert_raw);
  SsfKeyPtr key(key_raw);
  if (rc != SSF_API_OK) {
    log_err("%s() 1 : ssf_load_cert_and_key() failed", fn);
    return rc;
  }
  BioPtr input(BIO_new_mem_buf(in, inL));
  if (!input) {
    log_err("%s() 5 : BIO_new_mem_buf() failed", fn);
    return SSF_API_NOMEMORY;
  }
  Pkcs7Ptr p7(d2i_PKCS7_bio(input.get(), nullptr));
  if (!p7) {
    log_err("%s() 6 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  if (!PKCS7_type_is_enveloped(p7.get())) {
    log_err("%s() 7 : PKCS7 has wrong format", fn);
    return SSF_API_UNKNOWN_FORMAT;
  }
  auto failed = [&]() {
    log_err("%s() 9 : my_PKCS7_decrypt() failed", fn);
    print_veyssl_errors();
    recipient->uResult = SSF_RES_SIGNATURE_INVALID;
    return SSF_API_RECIPIENT_ERRORS;
  };
  BioPtr chain(my_PKCS7_decrypt(p7.get(), key.get(), cert.get()));
  if (!chain) return failed();
  // The plain content, read through the filter in pieces.
  std::string plain;
  const int enc_len = p7->d.enveloped->enc_data->enc_data != nullptr
                          ? p7->d.enveloped->enc_data->enc_data->length
                          : 0;
  plain.reserve(static_cast<size_t>(enc_len));
  unsigned char piece[kReadPiece];
  int n;
  while ((n = BIO_read(chain.get(), piece, sizeof piece)) > 0)
    plain.append(reinterpret_cast<const char *>(piece), static_cast<size_t>(n));
  if (n < 0 || BIO_get_cipher_status(chain.get()) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return failed();
  }
  rc = encode_data(out, outL, reinterpret_cast<const unsigned char *>(plain.data()),
                   static_cast<int32_t>(plain.size()));
  OPENSSL_cleanse(plain.data(), plain.size());
  if (rc != SSF_API_OK) {
    log_err("%s() 11 : encode_data() failed", fn);
    return SSF_API_ENCODING_FAILED;
  }
  recipient->uResult = SSF_RES_VALID;
  return SSF_API_OK;
}
