// Reading DER where it lies: one element at a time, its header and the span of its body, for the
// parsers that look at a message's layout without decoding it.
#ifndef VORN_SSF_PKCS7_DER_WALK_H
#define VORN_SSF_PKCS7_DER_WALK_H

#include <openssl/asn1.h>

#include <cstddef>
#include <cstring>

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

// The size of a header with a one-octet identifier for a body of `length` bytes.
constexpr size_t header_size(size_t length) {
  size_t n = 2;
  if (length >= 0x80)
    for (size_t v = length; v != 0; v >>= 8) ++n;
  return n;
}

// Writes a header with the one-octet `identifier` for a body of `length` bytes; returns the
// position after it.
inline unsigned char *put_header(unsigned char *w, unsigned char identifier, size_t length) {
  *w++ = identifier;
  const size_t octets = header_size(length) - 2;
  if (octets == 0) {
    *w++ = static_cast<unsigned char>(length);
    return w;
  }
  *w++ = static_cast<unsigned char>(0x80 | octets);
  for (size_t i = octets; i-- > 0;) *w++ = static_cast<unsigned char>(length >> (8 * i));
  return w;
}

// A path into DER: path[0] is the outermost element, each further one lies inside the one before,
// and path[depth - 1] is the innermost. Re-encoding the path for another length of the innermost
// body rewrites the headers on the path and keeps every other byte.
constexpr size_t kMaxPathDepth = 8;

struct Regrown {
  size_t head = 0;                     // the bytes before the innermost body
  size_t total = 0;                    // the whole of path[0]
  size_t lengths[kMaxPathDepth] = {};  // the new body length of each element on the path
};

// The layout of path[0] once the innermost body is `leaf_length` bytes long. False for a path
// deeper than kMaxPathDepth or with an element that has no one-octet identifier.
inline bool regrow_size(const Element *path, size_t depth, size_t leaf_length, Regrown *out) {
  if (depth == 0 || depth > kMaxPathDepth) return false;
  size_t length = leaf_length, head = 0;
  for (size_t k = depth; k-- > 0;) {
    if (path[k].identifier() == 0) return false;
    if (k + 1 < depth) {
      const size_t inner = static_cast<size_t>(path[k + 1].end() - path[k + 1].start);
      length = static_cast<size_t>(path[k].length) - inner + header_size(length) + length;
      head += static_cast<size_t>(path[k + 1].start - path[k].body);
    }
    out->lengths[k] = length;
    head += header_size(length);
  }
  out->head = head;
  out->total = header_size(length) + length;
  return true;
}

// Writes path[0] in the layout of regrow_size into `out` (which holds its total), all but the
// innermost body: that place, at `layout.head`, is left to the caller.
inline void regrow_write(const Element *path, size_t depth, const Regrown &layout,
                         unsigned char *out) {
  unsigned char *w = out;
  for (size_t k = 0; k < depth; ++k) {
    w = put_header(w, path[k].identifier(), layout.lengths[k]);
    if (k + 1 < depth) {
      std::memcpy(w, path[k].body, static_cast<size_t>(path[k + 1].start - path[k].body));
      w += path[k + 1].start - path[k].body;
    }
  }
  w += layout.lengths[depth - 1];
  for (size_t k = depth - 1; k-- > 0;) {
    std::memcpy(w, path[k + 1].end(), static_cast<size_t>(path[k].end() - path[k + 1].end()));
    w += path[k].end() - path[k + 1].end();
  }
}

}  // namespace ssf::der

#endif  // VORN_SSF_PKCS7_DER_WALK_H
