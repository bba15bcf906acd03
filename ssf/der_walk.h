// Reading DER where it lies: one element at a time, its header and the span of its body, for the
// parsers that look at a message's layout without decoding it.
#ifndef VORN_SSF_DER_WALK_H
#define VORN_SSF_DER_WALK_H

#include <openssl/asn1.h>

namespace ssf::der {

struct Element {
  const unsigned char *start = nullptr;
  const unsigned char *body = nullptr;
  long length = 0;
  int tag = 0;
  int cls = 0;
  bool constructed = false;
  const unsigned char *end() const { return body + length; }
  // The identifier octet (class, form and tag number) for tag numbers below 31, else 0.
  unsigned char identifier() const {
    return tag < 31 ? static_cast<unsigned char>(cls | (constructed ? V_ASN1_CONSTRUCTED : 0) | tag)
                    : 0;
  }
};

// Reads the element at *p (ending no later than `end`) and moves *p past its header (into a
// constructed element) or past the whole of it. False for indefinite lengths and bad headers.
inline bool next_element(const unsigned char **p, const unsigned char *end, Element *e,
                         bool enter) {
  if (*p >= end) return false;
  const unsigned char *q = *p;
  int r = ASN1_get_object(&q, &e->length, &e->tag, &e->cls, end - *p);
  if ((r & 0x80) != 0 || r == 0x21) return false;
  e->start = *p;
  e->body = q;
  e->constructed = (r & V_ASN1_CONSTRUCTED) != 0;
  if (e->end() > end) return false;
  *p = enter ? e->body : e->end();
  return true;
}

}  // namespace ssf::der

#endif  // VORN_SSF_DER_WALK_H
