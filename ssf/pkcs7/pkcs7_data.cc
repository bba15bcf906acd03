// PKCS#7 data, digestedData and Base64 workers behind SsfEncode, SsfDecode and SsfDigest.
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/owner.h"
#include "ssf/config/trace.h"
#include "ssf/pkcs7/der_walk.h"
#include "ssf/pkcs7/pkcs7.h"
#include "ssf/ssf.h"

namespace {

// Copies bytes into a new toolkit buffer; null for a size of 0 or without memory.
unsigned char *copy_out(const unsigned char *data, size_t length) {
  if (length == 0 || length > INT32_MAX) return nullptr;
  auto *out = static_cast<unsigned char *>(OPENSSL_malloc(length));
  if (out != nullptr) std::memcpy(out, data, length);
  return out;
}

// Looks a digest up in the toolkit's name table by object identifier, then by short name.
const EVP_MD *digest_by_oid(const char *oid, const char *short_name) {
  ERR_set_mark();
  const EVP_MD *md = nullptr;
  if (ASN1_OBJECT *obj = OBJ_txt2obj(oid, 1)) {
    md = EVP_get_digestbyobj(obj);
    ASN1_OBJECT_free(obj);
  }
  if (md == nullptr) md = EVP_get_digestbyname(short_name);
  ERR_pop_to_mark();
  return md;
}

int der_out(PKCS7 *p7, unsigned char **out, int32_t *outL) {
  unsigned char *der = nullptr;
  int n = i2d_PKCS7(p7, &der);
  if (n <= 0) return 0;
  *out = der;
  *outL = n;
  return 1;
}

// One DER element: where its header starts, where its body starts, the body's length.
using ssf::der::Element;
using ssf::der::next_element;

// The size of a header for a body of `length` bytes.
size_t header_size(int constructed, long length, int tag) {
  return static_cast<size_t>(ASN1_object_size(constructed, length, tag)) -
         static_cast<size_t>(length);
}

// The certificates field of signedData ([0] IMPLICIT SEQUENCE OF Certificate) when it follows at
// *p: its element and the DER element of each certificate. False (and *p unmoved) when there is
// none or any certificate is not one definite-length element.
bool certificates_field(const unsigned char **p, const unsigned char *end, Element *field,
                        std::vector<Element> *certs) {
  const unsigned char *q = *p;
  if (!next_element(&q, end, field, true) || field->cls != V_ASN1_CONTEXT_SPECIFIC ||
      field->tag != 0 || !field->constructed)
    return false;
  certs->clear();
  while (q < field->end()) {
    Element cert;
    if (!next_element(&q, field->end(), &cert, false)) return false;
    certs->push_back(cert);
  }
  *p = field->end();
  return true;
}

// The DER of signedData with its content octets cut out (an empty octet string in their place),
// and where those octets lie in `in`. False for any other layout: indefinite lengths, constructed
// octet strings, no content, anything after the fields. With `certs` given, the certificates
// field is left out of the skeleton as well and its certificates' elements are listed there
// (*has_certs tells whether there was such a field).
bool cut_out_content(const unsigned char *in, long inL, std::vector<unsigned char> *skeleton,
                     const unsigned char **content, long *contentL,
                     std::vector<Element> *certs = nullptr, bool *has_certs = nullptr) {
  const unsigned char *end = in + inL, *p = in;
  Element info, type, explicit0, sd, version, algs, encap, encap_type, encap0, octets;
  if (!next_element(&p, end, &info, true) || info.tag != V_ASN1_SEQUENCE || !info.constructed ||
      !next_element(&p, info.end(), &type, false) || type.tag != V_ASN1_OBJECT ||
      !next_element(&p, info.end(), &explicit0, true) || explicit0.cls != V_ASN1_CONTEXT_SPECIFIC ||
      explicit0.tag != 0 || explicit0.end() != info.end() ||
      !next_element(&p, explicit0.end(), &sd, true) || sd.tag != V_ASN1_SEQUENCE ||
      sd.end() != explicit0.end() || !next_element(&p, sd.end(), &version, false) ||
      !next_element(&p, sd.end(), &algs, false) || !next_element(&p, sd.end(), &encap, true) ||
      encap.tag != V_ASN1_SEQUENCE || !encap.constructed ||
      !next_element(&p, encap.end(), &encap_type, false) || encap_type.tag != V_ASN1_OBJECT ||
      !next_element(&p, encap.end(), &encap0, true) || encap0.cls != V_ASN1_CONTEXT_SPECIFIC ||
      encap0.tag != 0 || encap0.end() != encap.end() ||
      !next_element(&p, encap0.end(), &octets, false) || octets.tag != V_ASN1_OCTET_STRING ||
      octets.cls != V_ASN1_UNIVERSAL || octets.constructed || octets.end() != encap0.end())
    return false;
  // The certificates field, when it is left out: [cut_from, cut_to) of the fields after the
  // content.
  const unsigned char *cut_from = encap.end(), *cut_to = encap.end();
  if (certs != nullptr) {
    const unsigned char *q = encap.end();
    Element field;
    *has_certs = certificates_field(&q, sd.end(), &field, certs);
    if (*has_certs) cut_to = field.end();
  }
  // The new lengths, from the inside out.
  const long octets_len = 2;  // 04 00
  const long encap0_len = octets_len;
  const long encap_len =
      (encap0.start - encap.body) + static_cast<long>(header_size(1, encap0_len, 0)) + encap0_len;
  const long sd_len = (encap.start - sd.body) + static_cast<long>(header_size(1, encap_len, 16)) +
                      encap_len + (sd.end() - encap.end()) - (cut_to - cut_from);
  const long explicit0_len = static_cast<long>(header_size(1, sd_len, 16)) + sd_len;
  const long info_len = (explicit0.start - info.body) +
                        static_cast<long>(header_size(1, explicit0_len, 0)) + explicit0_len;
  skeleton->resize(static_cast<size_t>(ASN1_object_size(1, info_len, V_ASN1_SEQUENCE)));
  unsigned char *w = skeleton->data();
  auto copy = [&w](const unsigned char *from, const unsigned char *to) {
    std::memcpy(w, from, static_cast<size_t>(to - from));
    w += to - from;
  };
  ASN1_put_object(&w, 1, info_len, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  copy(info.body, explicit0.start);
  ASN1_put_object(&w, 1, explicit0_len, 0, V_ASN1_CONTEXT_SPECIFIC);
  ASN1_put_object(&w, 1, sd_len, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  copy(sd.body, encap.start);
  ASN1_put_object(&w, 1, encap_len, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  copy(encap.body, encap0.start);
  ASN1_put_object(&w, 1, encap0_len, 0, V_ASN1_CONTEXT_SPECIFIC);
  *w++ = V_ASN1_OCTET_STRING;
  *w++ = 0;
  copy(encap.end(), cut_from);
  copy(cut_to, sd.end());
  if (w != skeleton->data() + skeleton->size()) return false;
  *content = octets.body;
  *contentL = octets.length;
  return true;
}

// The elements from the ContentInfo down to the content octets of DER PKCS#7 data (ContentInfo,
// [0], OCTET STRING) or to the encrypted content of DER envelopedData (ContentInfo, [0],
// EnvelopedData, EncryptedContentInfo, [0] IMPLICIT OCTET STRING), each the last element of the
// one before. The octets must be one primitive element. Returns the depth, 0 for any other layout.
size_t content_path(const unsigned char *in, long inL, Element path[5]) {
  const unsigned char *end = in + inL, *p = in;
  Element &info = path[0], &explicit0 = path[1];
  Element type;
  if (!next_element(&p, end, &info, true) || info.identifier() != 0x30 ||
      !next_element(&p, info.end(), &type, false) || type.identifier() != 0x06 ||
      !next_element(&p, info.end(), &explicit0, true) || explicit0.identifier() != 0xa0 ||
      explicit0.end() != info.end())
    return 0;
  Element &inner = path[2];
  if (!next_element(&p, explicit0.end(), &inner, false) || inner.end() != explicit0.end()) return 0;
  if (inner.identifier() == 0x04) return 3;
  // EnvelopedData: version, recipient infos, encrypted content info; in the last of these the
  // content type, the algorithm and the encrypted content.
  Element &info2 = path[3], &octets = path[4];
  Element version, recipients, enc_type, algorithm;
  p = inner.body;
  if (inner.identifier() != 0x30 || !next_element(&p, inner.end(), &version, false) ||
      version.identifier() != 0x02 || !next_element(&p, inner.end(), &recipients, false) ||
      recipients.identifier() != 0x31 || !next_element(&p, inner.end(), &info2, true) ||
      info2.identifier() != 0x30 || info2.end() != inner.end() ||
      !next_element(&p, info2.end(), &enc_type, false) || enc_type.identifier() != 0x06 ||
      !next_element(&p, info2.end(), &algorithm, false) || algorithm.identifier() != 0x30 ||
      !next_element(&p, info2.end(), &octets, false) || octets.identifier() != 0x80 ||
      octets.end() != info2.end())
    return 0;
  return 5;
}

// The DER of PKCS#7 data or envelopedData with its content (the encrypted content) cut out, an
// empty octet string in its place, and where the content lies in `in`; false for any other
// layout.
bool cut_out_innermost(const unsigned char *in, long inL, std::vector<unsigned char> *skeleton,
                       const unsigned char **content, long *contentL) {
  Element path[5];
  const size_t depth = content_path(in, inL, path);
  ssf::der::Regrown layout;
  if (depth == 0 || !ssf::der::regrow_size(path, depth, 0, &layout)) return false;
  skeleton->resize(layout.total);
  ssf::der::regrow_write(path, depth, layout, skeleton->data());
  *content = path[depth - 1].body;
  *contentL = path[depth - 1].length;
  return true;
}

// The octet string of a parsed message that stands for content cut out of its DER: the content
// of data, of signedData (data, or another type held as an OCTET STRING) or the encrypted
// content of envelopedData. Null when there is none, or it is not empty.
ASN1_OCTET_STRING *empty_octets(PKCS7 *p7) {
  ASN1_OCTET_STRING *octets = nullptr;
  if (PKCS7_type_is_data(p7)) {
    octets = p7->d.data;
  } else if (PKCS7_type_is_enveloped(p7)) {
    if (p7->d.enveloped != nullptr && p7->d.enveloped->enc_data != nullptr)
      octets = p7->d.enveloped->enc_data->enc_data;
  } else if (PKCS7_type_is_signed(p7) && p7->d.sign != nullptr && p7->d.sign->contents != nullptr) {
    PKCS7 *inner = p7->d.sign->contents;
    if (PKCS7_type_is_data(inner))
      octets = inner->d.data;
    else if (PKCS7_type_is_other(inner) && inner->d.other != nullptr &&
             inner->d.other->type == V_ASN1_OCTET_STRING)
      octets = inner->d.other->value.octet_string;
  }
  return octets != nullptr && octets->length == 0 ? octets : nullptr;
}

}  // namespace

void parse_pkcs7_in_place(const unsigned char *in, int32_t inL, ParsedPkcs7 *out) {
  out->reset();
  if (in == nullptr || inL <= 0) return;
  std::vector<unsigned char> skeleton;
  const unsigned char *content = nullptr;
  long contentL = 0;
  // Nothing the attempt leaves on the error queue survives it.
  ERR_set_mark();
  vorn::UniquePtr<PKCS7> p7;
  std::vector<Element> cert_elements;
  bool has_certs = false;
  vorn::UniquePtr<STACK_OF(X509)> certs;
  if (cut_out_content(in, inL, &skeleton, &content, &contentL, &cert_elements, &has_certs)) {
    // The certificates are decoded one by one (known ones are not decoded again); when one does
    // not decode, the whole message is parsed with them as the toolkit does.
    if (has_certs) {
      certs.reset(sk_X509_new_null());
      for (size_t i = 0; certs && i < cert_elements.size(); ++i) {
        const Element &e = cert_elements[i];
        X509 *cert = decode_certificate(e.start, static_cast<long>(e.end() - e.start));
        if (cert == nullptr || !sk_X509_push(certs.get(), cert)) {
          X509_free(cert);
          certs.reset();
        }
      }
      if (!certs) {
        has_certs = false;
        cut_out_content(in, inL, &skeleton, &content, &contentL);
      }
    }
    const unsigned char *p = skeleton.data();
    p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(skeleton.size())));
    if (p7 && has_certs) {
      if (PKCS7_type_is_signed(p7.get()) && p7->d.sign != nullptr && p7->d.sign->cert == nullptr)
        p7->d.sign->cert = certs.release();
      else
        p7.reset();
    }
  } else if (cut_out_innermost(in, inL, &skeleton, &content, &contentL)) {
    const unsigned char *p = skeleton.data();
    p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(skeleton.size())));
  }
  ERR_pop_to_mark();
  if (p7) {
    if (ASN1_OCTET_STRING *octets = empty_octets(p7.get())) {
      OPENSSL_free(octets->data);
      octets->data = const_cast<unsigned char *>(content);
      octets->length = static_cast<int>(contentL);
      out->p7 = std::move(p7);
      out->borrowed = octets;
      return;
    }
  }
  // Everything else, and whatever the cut-out form does not take, is parsed as it stands.
  const unsigned char *p = in;
  out->p7.reset(d2i_PKCS7(nullptr, &p, inL));
}

bool pkcs7_frame(const unsigned char *der, long derL, size_t length, Pkcs7Frame *frame) {
  frame->depth = content_path(der, derL, frame->path);
  return frame->depth != 0 && frame->path[frame->depth - 1].length == 0 &&
         ssf::der::regrow_size(frame->path, frame->depth, length, &frame->layout);
}

void write_pkcs7_frame(const Pkcs7Frame &frame, unsigned char *out) {
  ssf::der::regrow_write(frame.path, frame.depth, frame.layout, out);
}

bool encoded_as_is(const unsigned char *in, int32_t inL) {
  ERR_set_mark();
  ParsedPkcs7 parsed;
  parse_pkcs7_in_place(in, inL, &parsed);
  ERR_pop_to_mark();
  return parsed.p7 &&
         (PKCS7_type_is_signed(parsed.p7.get()) || PKCS7_type_is_enveloped(parsed.p7.get()));
}

bool pkcs7_reads_back(PKCS7 *p7) {
  if (p7 == nullptr) return false;
  // The content octets are set aside while the message is written: no copy of them is made.
  PKCS7 *inner = PKCS7_type_is_signed(p7) && p7->d.sign != nullptr ? p7->d.sign->contents : nullptr;
  char *aside = nullptr;
  if (inner != nullptr && inner->d.ptr != nullptr &&
      (PKCS7_type_is_data(inner) ||
       (PKCS7_type_is_other(inner) && inner->d.other->type == V_ASN1_OCTET_STRING))) {
    aside = inner->d.ptr;
    inner->d.ptr = nullptr;
  }
  unsigned char *der = nullptr;
  const int derL = i2d_PKCS7(p7, &der);
  if (aside != nullptr) inner->d.ptr = aside;
  bool reads = false;
  if (derL > 0) {
    const unsigned char *p = der;
    vorn::UniquePtr<PKCS7> again(d2i_PKCS7(nullptr, &p, derL));
    reads = again && p == der + derL;
  }
  OPENSSL_free(der);
  return reads;
}

bool reads_as_signed_data(const unsigned char *der, int32_t derL) {
  ParsedPkcs7 parsed;
  parse_pkcs7_in_place(der, derL, &parsed);
  return parsed.p7 && PKCS7_type_is_signed(parsed.p7.get());
}

const EVP_MD *SSF_EVP_gosthash() {
  ERR_set_mark();
  const char *sn = OBJ_nid2sn(OBJ_txt2nid("1.2.643.2.2.9"));
  ERR_pop_to_mark();
  return digest_by_oid("1.2.643.2.2.9", sn ? sn : "md_gost94");
}

const EVP_MD *SSF_EVP_gosthash_2012_256() {
  return digest_by_oid("1.2.643.7.1.1.2.2", "md_gost12_256");
}

const EVP_MD *SSF_EVP_gosthash_2012_512() {
  return digest_by_oid("1.2.643.7.1.1.2.3", "md_gost12_512");
}

const EVP_MD *get_EVP_MD_by_alg(int identifier) {
  switch (identifier) {
    case 4:
      return SSF_EVP_gosthash();
    case 5:
      return EVP_md5();
    case 6:
      return EVP_sha1();
    case 7:
      return SSF_EVP_gosthash_2012_256();
    case 8:
      return SSF_EVP_gosthash_2012_512();
    default:
      return nullptr;
  }
}

int decoded_content(PKCS7 *p7, const unsigned char *in, int32_t inL, const unsigned char **content,
                    int32_t *contentL) {
  static const char fn[] = "decode_data";
  *content = nullptr;
  *contentL = 0;
  const unsigned char *src;
  size_t length;
  if (PKCS7_type_is_data(p7)) {
    // The content of data is optional: without it there is nothing to unwrap.
    if (p7->d.data == nullptr) {
      log_err("%s() 2 : PKCS7 data has no content", fn);
      return SSF_API_DECODING_FAILED;
    }
    src = p7->d.data->data;
    length = static_cast<size_t>(p7->d.data->length);
  } else if (PKCS7_type_is_signed(p7) || PKCS7_type_is_enveloped(p7)) {
    src = in;
    length = static_cast<size_t>(inL);
  } else {
    log_err("%s() 2 : PKCS7 type is not data", fn);
    return SSF_API_DECODING_FAILED;
  }
  // Empty content has never been handed out: its copy could not be allocated.
  if (length == 0 || length > INT32_MAX) {
    log_err("%s() 3 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(length));
    return SSF_API_NOMEMORY;
  }
  *content = src;
  *contentL = static_cast<int32_t>(length);
  return SSF_API_OK;
}

int decode_data_view(const unsigned char *in, int32_t inL, ParsedPkcs7 *holder,
                     const unsigned char **content, int32_t *contentL) {
  static const char fn[] = "decode_data";
  *content = nullptr;
  *contentL = 0;
  parse_pkcs7_in_place(in, inL, holder);
  if (!holder->p7) {
    log_err("%s() 1 : d2i_PKCS7() failed", fn);
    print_veyssl_errors();
    return SSF_API_DECODING_FAILED;
  }
  return decoded_content(holder->p7.get(), in, inL, content, contentL);
}

int decode_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL) {
  static const char fn[] = "decode_data";
  *out = nullptr;
  *outL = 0;
  ParsedPkcs7 holder;
  const unsigned char *content = nullptr;
  int32_t length = 0;
  if (int rc = decode_data_view(in, inL, &holder, &content, &length); rc != SSF_API_OK) return rc;
  unsigned char *copy = copy_out(content, static_cast<size_t>(length));
  if (copy == nullptr) {
    log_err("%s() 3 : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(length));
    return SSF_API_NOMEMORY;
  }
  *out = copy;
  *outL = length;
  return SSF_API_OK;
}

int encode_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL) {
  static const char fn[] = "encode_data";
  *out = nullptr;
  *outL = 0;
  if (encoded_as_is(in, inL)) {
    unsigned char *copy = copy_out(in, static_cast<size_t>(inL));
    if (copy == nullptr) {
      log_err("%s() 1 : OPENSSL_malloc( %d ) failed", fn, inL);
      return SSF_API_NOMEMORY;
    }
    *out = copy;
    *outL = inL;
    return SSF_API_OK;
  }
  vorn::UniquePtr<PKCS7> p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_data) || inL < 0) {
    log_err("%s() 2 : PKCS7_new() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  // The octet string borrows the input while it is encoded (the encoding is the one copy made);
  // it gives it back before the message is freed.
  ASN1_STRING_set0(p7->d.data, const_cast<unsigned char *>(in), in != nullptr ? inL : 0);
  struct GiveBack {
    ASN1_OCTET_STRING *os;
    ~GiveBack() {  // not ASN1_STRING_set0, which would free the borrowed bytes
      os->data = nullptr;
      os->length = 0;
    }
  } give_back{p7->d.data};
  if (!der_out(p7.get(), out, outL)) {
    log_err("%s() 3 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  return SSF_API_OK;
}

int digest_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                int identifier, int detached) {
  static const char fn[] = "digest_data";
  *out = nullptr;
  *outL = 0;
  const EVP_MD *md = get_EVP_MD_by_alg(identifier);
  if (md == nullptr) {
    log_err("%s() 1 : md is NULL", fn);
    return SSF_API_UNKNOWN_MD;
  }
  // The content is read where it lies; the new message's octets borrow it while it is encoded.
  ParsedPkcs7 holder;
  const unsigned char *content = nullptr;
  int32_t contentL = 0;
  if (decode_data_view(in, inL, &holder, &content, &contentL) != SSF_API_OK) {
    log_err("%s() 2: decoding failed", fn);
    return SSF_API_DECODING_FAILED;
  }

  vorn::UniquePtr<PKCS7> p7(PKCS7_new());
  vorn::UniquePtr<PKCS7> inner(PKCS7_new());
  struct GiveBack {
    ASN1_OCTET_STRING *os = nullptr;
    ~GiveBack() {  // not ASN1_STRING_set0, which would free the borrowed bytes
      if (os != nullptr) {
        os->data = nullptr;
        os->length = 0;
      }
    }
  } lent;  // given back before the messages are freed
  // The digest value stands in as zeros of its length until the content is digested, so that
  // the size of the result is known first.
  const unsigned char zeros[EVP_MAX_MD_SIZE] = {};
  const int md_size = EVP_MD_get_size(md);
  bool built = md_size > 0 && md_size <= EVP_MAX_MD_SIZE && p7 && inner &&
               PKCS7_set_type(p7.get(), NID_pkcs7_digest) && PKCS7_set_digest(p7.get(), md) &&
               PKCS7_set_type(inner.get(), NID_pkcs7_data);
  if (built) {
    if (detached) {
      ASN1_OCTET_STRING_free(inner->d.data);
      inner->d.data = nullptr;
    } else {
      ASN1_STRING_set0(inner->d.data, const_cast<unsigned char *>(content), contentL);
      lent.os = inner->d.data;
    }
  }
  if (built) {
    if (p7->d.digest->digest == nullptr) p7->d.digest->digest = ASN1_OCTET_STRING_new();
    built = p7->d.digest->digest != nullptr &&
            ASN1_OCTET_STRING_set(p7->d.digest->digest, zeros, md_size) &&
            PKCS7_set_content(p7.get(), inner.get());
    if (built) inner.release();  // now owned by p7
  }
  if (!built) {
    log_err("%s() 4 : PKCS7_new() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  // A result longer than a 32-bit length can carry is refused before any work is done.
  if (i2d_PKCS7(p7.get(), nullptr) <= 0) {
    log_err("%s() 5 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }

  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int valueL = 0;
  if (!EVP_Digest(content, static_cast<size_t>(contentL), value, &valueL, md, nullptr) ||
      valueL != static_cast<unsigned int>(md_size)) {
    log_err("%s() 3 : EVP_Digest() failed", fn);
    print_veyssl_errors();
    return SSF_API_UNKNOWN_SECTK_ERROR;
  }
  std::memcpy(p7->d.digest->digest->data, value, valueL);
  if (!der_out(p7.get(), out, outL)) {
    log_err("%s() 5 : i2d_PKCS7() failed", fn);
    print_veyssl_errors();
    return SSF_API_NOMEMORY;
  }
  return SSF_API_OK;
}

namespace {

// Base64 text of `in` written straight into one buffer of its exact size: lines of 64
// characters, each ended by a line feed, or with `unbroken` one line without it; the toolkit's
// Base64 filter writes the same text. Null without memory.
unsigned char *base64_text(const unsigned char *in, size_t n, bool unbroken, size_t size) {
  auto *text = static_cast<unsigned char *>(OPENSSL_malloc(size));
  if (text == nullptr) return nullptr;
  constexpr size_t kLine = 48;  // input bytes of one line of 64 characters
  unsigned char *w = text;
  // Every line but the last straight into place: the terminating NUL that EVP_EncodeBlock adds
  // falls where the line feed or the next line goes.
  for (; n > kLine; in += kLine, n -= kLine) {
    w += EVP_EncodeBlock(w, in, static_cast<int>(kLine));
    if (!unbroken) *w++ = '\n';
  }
  unsigned char last[4 * kLine / 3 + 1];
  const int chars = EVP_EncodeBlock(last, in, static_cast<int>(n));
  std::memcpy(w, last, static_cast<size_t>(chars));
  w += chars;
  if (!unbroken) *w++ = '\n';
  return text;
}

}  // namespace

int base64_enc_dec(int direction, unsigned char **out, int32_t *outL, const unsigned char *in,
                   int32_t inL, int flag) {
  static const char fn[] = "base64_enc_dec";
  *out = nullptr;
  *outL = 0;
  if (in == nullptr || inL <= 0) {
    log_err("%s() : OPENSSL_malloc( %d ) failed", fn, 0);
    return SSF_API_NOMEMORY;
  }
  vorn::UniquePtr<unsigned char> result;
  size_t resultL = 0;
  if (direction == 1) {
    const size_t n = static_cast<size_t>(inL);
    const size_t chars = (n + 2) / 3 * 4;
    resultL = flag ? chars : chars + (chars + 63) / 64;
    if (resultL > INT32_MAX) {
      log_err("%s() : %zu bytes of text do not fit a 32-bit length", fn, resultL);
      return SSF_API_NOMEMORY;
    }
    result.reset(base64_text(in, n, flag != 0, resultL));
  } else {
    // The whole text goes through the block decoder, so that a last line without a line feed
    // is decoded as well and text that is not Base64 is refused instead of ignored.
    vorn::UniquePtr<char> buffer(
        static_cast<char *>(OPENSSL_malloc(static_cast<size_t>(inL) / 4 * 3 + 80)));
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (!buffer || ctx == nullptr) {
      EVP_ENCODE_CTX_free(ctx);
      return -1;
    }
    auto *dst = reinterpret_cast<unsigned char *>(buffer.get());
    int n1 = 0, n2 = 0;
    EVP_DecodeInit(ctx);
    int rc = EVP_DecodeUpdate(ctx, dst, &n1, in, inL);
    if (rc >= 0) rc = EVP_DecodeFinal(ctx, dst + n1, &n2);
    EVP_ENCODE_CTX_free(ctx);
    if (rc < 0) {
      log_err("%s() : EVP_DecodeUpdate() failed: input is not Base64", fn);
      return SSF_API_DECODING_FAILED;
    }
    resultL = static_cast<size_t>(n1 + n2);
    result.reset(copy_out(dst, resultL));
    OPENSSL_cleanse(dst, resultL);
  }
  if (!result) {
    log_err("%s() : OPENSSL_malloc( %d ) failed", fn, static_cast<int>(resultL));
    return SSF_API_NOMEMORY;
  }
  *out = result.release();
  *outL = static_cast<int32_t>(resultL);
  return SSF_API_OK;
}

int base64_encode(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  int flag) {
  int rc = base64_enc_dec(1, out, outL, in, inL, flag);
  if (rc != SSF_API_OK) log_err("%s() : base64_enc_dec( 1 ) failed", "base64_encode");
  return rc;
}

int base64_decode(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  int flag) {
  int rc = base64_enc_dec(0, out, outL, in, inL, flag);
  if (rc != SSF_API_OK) log_err("%s() : base64_enc_dec( 0 ) failed", "base64_decode");
  return rc;
}
