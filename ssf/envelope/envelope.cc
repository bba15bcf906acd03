// Enveloping and developing: PKCS#7 envelopedData with GOST 28147-89 content encryption for
// recipients from the private address book, and its opening with the recipient's key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/owner.h"
#include "engines/gost/gost_engine.h"
#include "ssf/address_book/address_book.h"
#include "ssf/config/config.h"
#include "ssf/config/trace.h"
#include "ssf/envelope/envelope.h"
#include "ssf/interface/interface.h"
#include "ssf/names/names.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/repository/repository.h"
#include "ssf/revocation/revocation.h"
#include "ssf/sign/credentials.h"
#include "ssf/ssf.h"
#include "ssf/tokens/tokens.h"

namespace {

constexpr size_t kMaxRecipientId = 1023;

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
    vorn::UniquePtr<char> name(vey_x509_get_name_from_X509(candidate));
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
  vorn::UniquePtr<X509> fetched;
  if (found != nullptr) {
    log_write("%s() : certificate found by %s", fn, by_sha1 ? "SHA1 ID" : "full ID");
  } else {
    // Not in the address book: the repository is asked by fingerprint.
    X509 *cert_from_hok = nullptr;
    if (hok_get_cert_by_fingerprint(sha1.c_str(), &cert_from_hok) != 0 ||
        cert_from_hok == nullptr) {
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

// The decryption of envelopedData for the holder of |pkey| and |cert|: a cipher context for the
// content's algorithm and parameters, keyed with the unwrapped content key. Null on failure.
vorn::UniquePtr<EVP_CIPHER_CTX> my_PKCS7_decrypt(PKCS7 *p7, EVP_PKEY *pkey, X509 *cert) {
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
  vorn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  PKCS7_RECIP_INFO *ri = nullptr;
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(env->recipientinfo); ++i) {
    PKCS7_RECIP_INFO *candidate = sk_PKCS7_RECIP_INFO_value(env->recipientinfo, i);
    if (candidate->issuer_and_serial != nullptr &&
        X509_NAME_cmp(candidate->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 0 &&
        ASN1_INTEGER_cmp(candidate->issuer_and_serial->serial, X509_get0_serialNumber(cert)) == 0) {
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
  bool ok = EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, 0) == 1 &&
            EVP_CIPHER_asn1_to_param(ctx.get(), enc->algorithm->parameter) > 0;
  if (ok && EVP_CIPHER_CTX_get_key_length(ctx.get()) != 32)
    ok = EVP_CIPHER_CTX_set_key_length(ctx.get(), 32) == 1;
  ok = ok && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nullptr, 0) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return nullptr;
  return ctx;
}

// Room for a result of `total` bytes, refused when a 32-bit length cannot carry it.
unsigned char *output_buffer(const char *fn, size_t total, size_t room) {
  if (total > INT32_MAX) {
    log_err("%s() : a result of %zu bytes does not fit a 32-bit length", fn, total);
    return nullptr;
  }
  auto *out = static_cast<unsigned char *>(OPENSSL_malloc(room));
  if (out == nullptr) log_err("%s() : OPENSSL_malloc( %zu ) failed", fn, room);
  return out;
}

// The plain content of an opened envelope, decrypted from `sealed` straight into the output as
// encode_data would hand it out: PKCS#7 data holding the content, or signedData and
// envelopedData as they are. 0, 4 when the output cannot be had, 9 when decryption fails.
int open_into_output(const char *fn, EVP_CIPHER_CTX *ctx, const unsigned char *sealed,
                     size_t sealedL, unsigned char **out, int32_t *outL) {
  // The frame is that of data with an empty content as the toolkit encodes it.
  vorn::UniquePtr<PKCS7> empty(PKCS7_new());
  unsigned char *skeleton_raw = nullptr;
  const int skeletonL = empty && PKCS7_set_type(empty.get(), NID_pkcs7_data)
                            ? i2d_PKCS7(empty.get(), &skeleton_raw)
                            : -1;
  vorn::UniquePtr<unsigned char> skeleton(skeletonL > 0 ? skeleton_raw : nullptr);
  Pkcs7Frame frame;
  if (!skeleton || !pkcs7_frame(skeleton.get(), skeletonL, sealedL, &frame)) {
    log_err("%s() 11 : encode_data() failed", fn);
    print_veyssl_errors();
    return SSF_API_ENCODING_FAILED;
  }
  // A block cipher may write a block more than it is given before its padding comes off.
  const int block = EVP_CIPHER_CTX_get_block_size(ctx);
  const size_t room = frame.layout.total + (block > 1 ? static_cast<size_t>(block) : 0);
  unsigned char *buffer = output_buffer(fn, frame.layout.total, room);
  if (buffer == nullptr) return SSF_API_NOMEMORY;
  vorn::UniquePtr<unsigned char> owner(buffer);
  unsigned char *plain = buffer + frame.layout.head;
  int n = 0, last = 0;
  static const unsigned char kNothing[1] = {0};
  bool ok = EVP_DecryptUpdate(ctx, plain, &n, sealed != nullptr ? sealed : kNothing,
                              static_cast<int>(sealedL)) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain + n, &last) == 1;
  const size_t plainL = ok ? static_cast<size_t>(n) + static_cast<size_t>(last) : 0;
  if (!ok || plainL > sealedL) {
    OPENSSL_cleanse(buffer, room);
    return SSF_API_RECIPIENT_ERRORS;
  }
  if (plainL != sealedL) {
    // Padding came off: the frame is that of the shorter content.
    pkcs7_frame(skeleton.get(), skeletonL, plainL, &frame);
    std::memmove(buffer + frame.layout.head, plain, plainL);
    plain = buffer + frame.layout.head;
  }
  if (encoded_as_is(plain, static_cast<int32_t>(plainL))) {
    std::memmove(buffer, plain, plainL);
    *outL = static_cast<int32_t>(plainL);
  } else {
    write_pkcs7_frame(frame, buffer);
    *outL = static_cast<int32_t>(frame.layout.total);
  }
  *out = owner.release();
  return SSF_API_OK;
}

// The envelope of `content` for the recipients `certs`, as the toolkit's PKCS7_encrypt with
// PKCS7_BINARY makes it, encrypted straight into the one buffer of its DER. 0, 4 or 13.
int seal_into_output(const char *fn, STACK_OF(X509) *certs, const unsigned char *content,
                     size_t contentL, unsigned char **out, int32_t *outL) {
  auto toolkit_failed = [fn]() {
    log_err("%s() 9 : PKCS7_encrypt() failed", fn);
    print_veyssl_errors();
    return SSF_API_UNKNOWN_SECTK_ERROR;
  };
  // The message with its recipients, then the content key, IV and each recipient's key
  // transport, made as the toolkit makes them; the encryption stream is not used.
  vorn::UniquePtr<PKCS7> envelope(
      PKCS7_encrypt(certs, nullptr, EVP_gost28147(), PKCS7_BINARY | PKCS7_STREAM));
  if (!envelope) return toolkit_failed();
  BIO *sink = BIO_new(BIO_s_null());
  vorn::UniquePtr<BIO> stream(sink != nullptr ? PKCS7_dataInit(envelope.get(), sink) : nullptr);
  EVP_CIPHER_CTX *ctx = nullptr;
  if (stream) BIO_get_cipher_ctx(stream.get(), &ctx);
  if (ctx == nullptr) {
    if (!stream) BIO_free(sink);
    ERR_raise(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE);
    return toolkit_failed();
  }
  const int block = EVP_CIPHER_CTX_get_block_size(ctx);
  const size_t sealedL =
      block > 1 ? (contentL / static_cast<size_t>(block) + 1) * static_cast<size_t>(block)
                : contentL;
  // The DER without the encrypted content gives the frame that content goes into.
  PKCS7_ENC_CONTENT *enc = envelope->d.enveloped->enc_data;
  if (enc->enc_data == nullptr) enc->enc_data = ASN1_OCTET_STRING_new();
  unsigned char *skeleton_raw = nullptr;
  const int skeletonL = enc->enc_data != nullptr ? i2d_PKCS7(envelope.get(), &skeleton_raw) : -1;
  vorn::UniquePtr<unsigned char> skeleton(skeletonL > 0 ? skeleton_raw : nullptr);
  Pkcs7Frame frame;
  if (!skeleton || !pkcs7_frame(skeleton.get(), skeletonL, sealedL, &frame)) {
    log_err("%s() 10 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  unsigned char *buffer = output_buffer(fn, frame.layout.total, frame.layout.total);
  if (buffer == nullptr) return SSF_API_NOMEMORY;
  vorn::UniquePtr<unsigned char> owner(buffer);
  write_pkcs7_frame(frame, buffer);
  unsigned char *sealed = buffer + frame.layout.head;
  int n = 0, last = 0;
  static const unsigned char kNothing[1] = {0};
  if (EVP_EncryptUpdate(ctx, sealed, &n, contentL > 0 ? content : kNothing,
                        static_cast<int>(contentL)) != 1 ||
      EVP_EncryptFinal_ex(ctx, sealed + n, &last) != 1 ||
      static_cast<size_t>(n) + static_cast<size_t>(last) != sealedL) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_PKCS7_DATASIGN);
    return toolkit_failed();
  }
  *out = owner.release();
  *outL = static_cast<int32_t>(frame.layout.total);
  return SSF_API_OK;
}

}  // namespace

int envelope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  const char *pab, int32_t pabL, const char *, int32_t,
                  SigRcpSsfInformationList recipients, SignatureType) {
  static const char fn[] = "envelope_data";
  *out = nullptr;
  *outL = 0;
  // The input is parsed where it lies and its content is encrypted from there.
  ParsedPkcs7 parsed;
  parse_pkcs7_in_place(in, inL, &parsed);
  if (!parsed.p7) {
    log_err("%s() 2 : d2i_PKCS7_bio() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  const unsigned char *content = nullptr;
  int32_t content_len = 0;
  if (decoded_content(parsed.p7.get(), in, inL, &content, &content_len) != SSF_API_OK) {
    log_err("%s() 3: decoding failed", fn);
    return SSF_API_DECODING_FAILED;
  }
  vorn::UniquePtr<char> pab_path(get_sz_string_from_sap_string(pab, pabL));
  if (!pab_path) {
    log_err("%s() 5 : get_sz_string_from_sap_string() failed", fn);
    return SSF_API_NOPAB;
  }
  vorn::UniquePtr<STACK_OF(X509)> pab_certs(load_certs_from_pab(pab_path.get()));
  if (!pab_certs) {
    log_err("%s() 6 : load_certs_from_pab( '%s' ) failed", fn, pab_path.get());
    print_veyssl_errors();
    return SSF_API_NOPAB;
  }
  log_write("%s() 6.1 : found %d certificates in PAB '%s'", fn, sk_X509_num(pab_certs.get()),
            pab_path.get());
  vorn::UniquePtr<STACK_OF(X509)> certs(sk_X509_new_null());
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
  return seal_into_output(fn, certs.get(), content, static_cast<size_t>(content_len), out, outL);
}

int develope_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  SigRcpSsfInformation *recipient, SignatureType) {
  static const char fn[] = "develope_data";
  *out = nullptr;
  *outL = 0;
  X509 *cert_raw = nullptr;
  EVP_PKEY *key_raw = nullptr;
  int rc = ssf_load_cert_and_key(recipient, &cert_raw, &key_raw, 0, nullptr);
  vorn::UniquePtr<X509> cert(cert_raw);
  vorn::UniquePtr<SsfKey> key(key_raw);
  if (rc != SSF_API_OK) {
    log_err("%s() 1 : ssf_load_cert_and_key() failed", fn);
    return rc;
  }
  // The encrypted content stays in the caller's buffer; it is decrypted from there.
  ParsedPkcs7 parsed;
  parse_pkcs7_in_place(in, inL, &parsed);
  vorn::UniquePtr<PKCS7> &p7 = parsed.p7;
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
  vorn::UniquePtr<EVP_CIPHER_CTX> ctx(my_PKCS7_decrypt(p7.get(), key.get(), cert.get()));
  if (!ctx) return failed();
  const ASN1_OCTET_STRING *sealed = p7->d.enveloped->enc_data->enc_data;
  rc = open_into_output(fn, ctx.get(), sealed != nullptr ? sealed->data : nullptr,
                        sealed != nullptr ? static_cast<size_t>(sealed->length) : 0, out, outL);
  if (rc == SSF_API_RECIPIENT_ERRORS) return failed();
  if (rc != SSF_API_OK) return rc;
  recipient->uResult = SSF_RES_VALID;
  return SSF_API_OK;
}
