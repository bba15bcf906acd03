// BER writer and reader of the GOST key structures (key transport, private keys, PBES2 bags).
#include "engines/gost/gost_ber.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Largest content length any writer accepts and len_of_len allows; 0xFFFFFF is the most that the
// long form with three length octets after its 0x83 prefix can carry, and ReadTlv likewise takes
// one to three length octets.
constexpr uint32_t kMaxLength = 0xFFFFFF;  // four length octets at most

// Identifier octets the writer and reader use; each tag is one octet, so ReadTlv never reads
// multi-octet tag numbers, and kSequence and kContext0 carry the constructed bit.
enum Tag : uint8_t {
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kSequence = 0x30,
  kContext0 = 0xA0,
};

// Prefixes each message with the file and the line of the expansion; the ## lets a call pass only
// a format string.
#define BER_FAIL(fmt, ...) std::fprintf(stderr, "%s:%d " fmt, __FILE__, __LINE__, ##__VA_ARGS__)

// ---- writing ---------------------------------------------------------------------------------

// An element to write: raw octets already encoded (tag 0), or a tag over its children, or a
// primitive tag over raw content (with an optional leading octet, the BIT STRING's unused bits).
struct Node {
  // Tag 0 writes no header: the raw octets or the children are emitted as they are and count fully
  // in the parent's length.
  uint8_t tag = 0;
  const uint8_t *raw = nullptr;
  uint32_t raw_len = 0;
  // The lead octet comes before the content or the children and counts as one more octet of this
  // node's content.
  bool has_lead = false;
  uint8_t lead = 0;
  // When kids is non-empty, raw and raw_len are ignored by both the length pass and Emit.
  std::vector<Node> kids;
};

// The pointer is borrowed, so it must stay valid until Write has emitted the tree; used for OIDs
// passed in already encoded as whole TLVs.
Node Raw(const uint8_t *p, uint32_t n) {
  Node r;
  r.raw = p;
  r.raw_len = n;
  return r;
}
Node Prim(uint8_t tag, const uint8_t *p, uint32_t n) {
  Node r = Raw(p, n);
  r.tag = tag;
  return r;
}
// A Cons with an empty vector emits like a Prim with no content, i.e. the tag followed by length
// 0.
Node Cons(uint8_t tag, std::vector<Node> kids) {
  Node r;
  r.tag = tag;
  r.kids = std::move(kids);
  return r;
}

// Counts the whole length field, prefix included: 100 gives 1 (0x64), 200 gives 2 (0x81 0xC8), 300
// gives 3 (0x82 0x01 0x2C), 70000 gives 4; larger values also give 4, and the callers reject them
// first.
uint32_t LengthOctets(uint64_t n) { return n < 0x80 ? 1 : n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : 4; }

// Content length of a node, or false when some length in it is too large.
bool ContentLength(const Node &n, uint64_t *len);

// Header plus content for a tagged node, the bare content for a tag-0 node; mutually recursive
// with ContentLength so a too-large length anywhere in the tree fails the whole size.
bool TotalLength(const Node &n, uint64_t *len) {
  uint64_t c;
  if (!ContentLength(n, &c)) return false;
  if (n.tag == 0) {
    *len = c;
    return true;
  }
  // Checked per tagged node, so each nested element must fit on its own; the printed value is
  // clamped to 32 bits for the %u.
  if (c > kMaxLength) {
    std::fprintf(stderr, "%s:%d %s Too large data length: %u\n", __FILE__, __LINE__, "ber_encode",
                 static_cast<unsigned>(c > 0xFFFFFFFFu ? 0xFFFFFFFFu : c));
    return false;
  }
  *len = 1 + LengthOctets(c) + c;
  return true;
}

// Sums in 64 bits, so children near the limit cannot wrap before their parent's check in
// TotalLength sees the total.
bool ContentLength(const Node &n, uint64_t *len) {
  const uint64_t lead = n.has_lead ? 1 : 0;
  if (n.kids.empty()) {
    *len = uint64_t{n.raw_len} + lead;
    return true;
  }
  uint64_t sum = lead;
  for (const Node &k : n.kids) {
    uint64_t l;
    if (!TotalLength(k, &l)) return false;
    sum += l;
  }
  *len = sum;
  return true;
}

// Writes into a buffer sized by TotalLength on the same tree; that pass already succeeded, so the
// ContentLength result is not checked here and every length is at most kMaxLength.
void Emit(const Node &n, uint8_t *&w) {
  uint64_t c = 0;
  ContentLength(n, &c);
  if (n.tag != 0) {
    *w++ = n.tag;
    const uint32_t lo = LengthOctets(c);
    // Short form for lengths below 0x80, as in LengthOctets.
    if (lo == 1) {
      *w++ = static_cast<uint8_t>(c);
    } else {
      *w++ = static_cast<uint8_t>(0x80 | (lo - 1));
      // Big-endian length octets: for 300, lo is 3, so 0x82 is followed by 300>>8 = 0x01 and then
      // 300 truncated to 0x2C.
      for (uint32_t i = lo - 1; i > 0; --i) *w++ = static_cast<uint8_t>(c >> (8 * (i - 1)));
    }
  }
  if (n.has_lead) *w++ = n.lead;
  if (n.kids.empty()) {
    // Zero-length raw content may have a null pointer, which PartsPresent allows; the memcpy is
    // skipped for it.
    if (n.raw_len > 0) std::memcpy(w, n.raw, n.raw_len);
    w += n.raw_len;
  } else {
    for (const Node &k : n.kids) Emit(k, w);
  }
}

// The two passes over one tree: the size, or the malloc'ed encoding.
int Write(const char *func, int size_only, uint8_t **out, uint32_t *out_len, const Node &root) {
  if (out_len == nullptr || (!size_only && out == nullptr)) {
    std::fprintf(stderr, "%s:%d %s Function Failed\n", __FILE__, __LINE__, func);
    return 0;
  }
  uint64_t total;
  if (!TotalLength(root, &total)) {
    std::fprintf(stderr, "%s:%d %s Function Failed\n", __FILE__, __LINE__, func);
    return 0;
  }
  if (!size_only) {
    // A tagged root has at least two octets; only a zero-length tag-0 root gives a total of 0, and
    // malloc is then asked for one octet.
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(total ? total : 1));
    if (buf == nullptr) {
      BER_FAIL("Not Enough Memory in Context\n");
      return 0;
    }
    uint8_t *w = buf;
    Emit(root, w);
    *out = buf;
  }
  *out_len = static_cast<uint32_t>(total);
  return 1;
}

// Runs a writer body that builds a tree; allocation failures while building end in 0.
template <class Build>
int Guarded(const char *func, int size_only, uint8_t **out, uint32_t *out_len, Build build) {
  try {
    return Write(func, size_only, out, out_len, build());
  } catch (const std::bad_alloc &) {
    BER_FAIL("Not Enough Memory in Context\n");
    return 0;
  }
}

// Parts given as (pointer, length) must have a pointer when the length is not 0.
bool PartsPresent(std::initializer_list<std::pair<const uint8_t *, uint32_t>> parts) {
  for (const auto &p : parts)
    if (p.first == nullptr && p.second != 0) return false;
  return true;
}

// ---- reading ---------------------------------------------------------------------------------

// One element at |in| inside |in_len| octets.
struct Tlv {
  // total is the header plus the content, the amount a Cursor steps past the element.
  uint8_t tag;
  const uint8_t *content;
  uint32_t content_len;
  uint32_t total;
};

// Reads one definite-length element. For in = 04 81 05 followed by five octets (in_len 8): n is 1,
// len is 5, the header is 3 and total is 8; a longer in_len leaves the extra octets unread.
bool ReadTlv(const uint8_t *in, uint32_t in_len, Tlv *t) {
  if (in == nullptr || in_len < 2) return false;
  t->tag = in[0];
  uint32_t header = 2, len = in[1];
  if (len & 0x80) {
    const uint32_t n = len & 0x7F;
    // n of 0 is the indefinite form; n above 3 would exceed what kMaxLength allows.
    if (n < 1 || n > 3 || in_len < 2 + n) return false;  // indefinite or five-octet forms
    len = 0;
    for (uint32_t i = 0; i < n; ++i) len = len << 8 | in[2 + i];
    header += n;
  }
  // in_len is at least the header here, so the subtraction cannot wrap, and the content must lie
  // wholly inside in.
  if (len > in_len - header) return false;
  t->content = in + header;
  t->content_len = len;
  t->total = header + len;
  return true;
}

// Each output is optional; a null output pointer is skipped.
bool ReadTagged(uint8_t tag, const uint8_t *in, uint32_t in_len, const uint8_t **content,
                uint32_t *content_len, uint32_t *total) {
  Tlv t;
  if (!ReadTlv(in, in_len, &t) || t.tag != tag) return false;
  if (content) *content = t.content;
  if (content_len) *content_len = t.content_len;
  if (total) *total = t.total;
  return true;
}

// A reading position inside one enclosing element.
struct Cursor {
  const uint8_t *p;
  uint32_t n;

  bool Next(uint8_t tag, Tlv *t) {
    if (!ReadTlv(p, n, t) || t->tag != tag) return false;
    p += t->total;
    n -= t->total;
    return true;
  }
  // Looks only at the first octet, so optional elements can be told apart before reading them.
  bool Peek(uint8_t tag) const { return n > 0 && p[0] == tag; }
  // An object identifier in the short length form, returned whole.
  bool Oid(const uint8_t **oid, uint32_t *oid_len) {
    // Only the short length form is taken, and the whole TLV, tag and length included, is returned
    // so it can be handed back to the writers as a Raw node.
    Tlv t;
    if (n < 2 || p[0] != kOid || (p[1] & 0x80) || !ReadTlv(p, n, &t)) return false;
    *oid = p;
    *oid_len = t.total;
    p += t.total;
    n -= t.total;
    return true;
  }
  // Reads the content of an element already consumed; the outer cursor has moved past it by then.
  Cursor Inside(const Tlv &t) const { return Cursor{t.content, t.content_len}; }
};

// Resets an output pair to null and 0; either pointer may itself be null.
template <class T>
void Clear(const T **p, uint32_t *len) {
  if (p) *p = nullptr;
  if (len) *len = 0;
}

}  // namespace

extern "C" {

// Public form of LengthOctets with the size check: 127 gives 1, 128 gives 2, and lengths above
// 0xFFFFFF fail; count may be null to use it as a check only.
int len_of_len(uint32_t length, uint32_t *count) {
  if (length > kMaxLength) {
    std::fprintf(stderr, "%s:%d %s Too large data length: %u\n", __FILE__, __LINE__, __func__,
                 length);
    return 0;
  }
  if (count) *count = LengthOctets(length);
  return 1;
}

// One writer per tag, each wrapping the given content in one header; #name supplies the function
// name printed on failure. SEQUENCE and CONTEXT_SPECIFIC wrap content as given, so the caller
// passes the children already encoded.
#define PRIMITIVE_WRITER(name, tag)                                                 \
  int name(int size_only, uint8_t **out, uint32_t *out_len, const uint8_t *content, \
           uint32_t content_len) {                                                  \
    if (!PartsPresent({{content, content_len}})) return 0;                          \
    return Guarded(#name, size_only, out, out_len,                                  \
                   [&] { return Prim(tag, content, content_len); });                \
  }

PRIMITIVE_WRITER(ber_encode_INTEGER, kInteger)
PRIMITIVE_WRITER(ber_encode_OCTET_STRING, kOctetString)
PRIMITIVE_WRITER(ber_encode_SEQUENCE, kSequence)
PRIMITIVE_WRITER(ber_encode_CONTEXT_SPECIFIC, kContext0)

int ber_encode_BIT_STRING(int size_only, uint8_t **out, uint32_t *out_len, uint8_t unused_bits,
                          const uint8_t *content, uint32_t content_len) {
  if (!PartsPresent({{content, content_len}})) return 0;
  return Guarded(__func__, size_only, out, out_len, [&] {
    Node n = Prim(kBitString, content, content_len);
    n.has_lead = true;
    n.lead = unused_bits;
    return n;
  });
}

// Reads one element at the start of in; content points into in without a copy, and total_len lets
// the caller step to the next element.
#define PRIMITIVE_READER(name, tag, label)                                                     \
  int name(const uint8_t *in, uint32_t in_len, const uint8_t **content, uint32_t *content_len, \
           uint32_t *total_len) {                                                              \
    if (!ReadTagged(tag, in, in_len, content, content_len, total_len)) {                       \
      BER_FAIL("Decode " label " Failed\n");                                                   \
      return 0;                                                                                \
    }                                                                                          \
    return 1;                                                                                  \
  }

PRIMITIVE_READER(ber_decode_INTEGER, kInteger, "INTEGER")
PRIMITIVE_READER(ber_decode_OCTET_STRING, kOctetString, "OCTET STRING")
PRIMITIVE_READER(ber_decode_SEQUENCE, kSequence, "SEQUENCE")
PRIMITIVE_READER(ber_decode_CONTEXT_SPECIFIC, kContext0, "CONTEXT SPECIFIC")

int ber_decode_BIT_STRING(const uint8_t *in, uint32_t in_len, const uint8_t **content,
                          uint32_t *content_len, uint32_t *total_len) {
  // The content must hold at least the unused-bits octet; that octet is skipped and its value is
  // neither checked nor returned.
  Tlv t;
  if (!ReadTlv(in, in_len, &t) || t.tag != kBitString || t.content_len < 1) {
    BER_FAIL("Decode BIT STRING Failed\n");
    return 0;
  }
  if (content) *content = t.content + 1;
  if (content_len) *content_len = t.content_len - 1;
  if (total_len) *total_len = t.total;
  return 1;
}

// SEQUENCE of two OCTET STRINGs, the key then the MAC; the transport decoder reads this same
// layout as its first element.
int ber_encode_Gost28147_89_EncryptedKey(int size_only, uint8_t **out, uint32_t *out_len,
                                         const uint8_t *enc_key, uint32_t enc_key_len,
                                         const uint8_t *mac, uint32_t mac_len) {
  if (!PartsPresent({{enc_key, enc_key_len}, {mac, mac_len}})) return 0;
  return Guarded(__func__, size_only, out, out_len, [&] {
    return Cons(kSequence,
                {Prim(kOctetString, enc_key, enc_key_len), Prim(kOctetString, mac, mac_len)});
  });
}

// [0] holding SEQUENCE { algorithm OID, SEQUENCE { curve OID, digest OID } } and a BIT STRING;
// OIDs are whole encoded TLVs, and an empty digest OID adds nothing.
int ber_encode_PublicKeyInfo(int size_only, uint8_t **out, uint32_t *out_len,
                             const uint8_t *alg_oid, uint32_t alg_oid_len, const uint8_t *curve_oid,
                             uint32_t curve_oid_len, const uint8_t *digest_oid,
                             uint32_t digest_oid_len, const uint8_t *pub, uint32_t pub_len) {
  if (!PartsPresent({{alg_oid, alg_oid_len},
                     {curve_oid, curve_oid_len},
                     {digest_oid, digest_oid_len},
                     {pub, pub_len}}))
    return 0;
  return Guarded(__func__, size_only, out, out_len, [&] {
    // Built with Cons so the OCTET STRING is nested inside the BIT STRING; the lead keeps its
    // default value 0 as the unused-bits octet.
    Node bits = Cons(kBitString, {Prim(kOctetString, pub, pub_len)});
    bits.has_lead = true;  // unused bits 0 before the children
    Node params = Cons(kSequence, {Raw(curve_oid, curve_oid_len), Raw(digest_oid, digest_oid_len)});
    return Cons(kContext0, {Cons(kSequence, {Raw(alg_oid, alg_oid_len), params}), bits});
  });
}

// [0] holding the cipher OID, the optional encoded public key info (such as the output of
// ber_encode_PublicKeyInfo) and the UKM as an OCTET STRING.
int ber_encode_GostR3410_TransportParameters(int size_only, uint8_t **out, uint32_t *out_len,
                                             const uint8_t *cipher_oid, uint32_t cipher_oid_len,
                                             const uint8_t *pub_info, uint32_t pub_info_len,
                                             const uint8_t *ukm, uint32_t ukm_len) {
  if (!PartsPresent({{cipher_oid, cipher_oid_len}, {pub_info, pub_info_len}, {ukm, ukm_len}}))
    return 0;
  return Guarded(__func__, size_only, out, out_len, [&] {
    std::vector<Node> kids{Raw(cipher_oid, cipher_oid_len)};
    // Left out when empty; the decoder finds it by peeking for the [0] tag.
    if (pub_info_len != 0) kids.push_back(Raw(pub_info, pub_info_len));
    kids.push_back(Prim(kOctetString, ukm, ukm_len));
    return Cons(kContext0, std::move(kids));
  });
}

// Both parts are copied as already encoded; the transport decoder expects the first to be the
// encrypted-key SEQUENCE and the second the [0] transport parameters.
int ber_encode_GostR3410_KeyTransport(int size_only, uint8_t **out, uint32_t *out_len,
                                      const uint8_t *enc_key, uint32_t enc_key_len,
                                      const uint8_t *params, uint32_t params_len) {
  if (!PartsPresent({{enc_key, enc_key_len}, {params, params_len}})) return 0;
  return Guarded(__func__, size_only, out, out_len, [&] {
    return Cons(kSequence, {Raw(enc_key, enc_key_len), Raw(params, params_len)});
  });
}

int ber_encode_GOST3410PrivateKey(int size_only, uint8_t **out, uint32_t *out_len,
                                  const uint8_t *alg_oid, uint32_t alg_oid_len,
                                  const uint8_t *curve_oid, uint32_t curve_oid_len,
                                  const uint8_t *digest_oid, uint32_t digest_oid_len,
                                  const uint8_t *priv, uint32_t priv_len) {
  if (!PartsPresent({{alg_oid, alg_oid_len},
                     {curve_oid, curve_oid_len},
                     {digest_oid, digest_oid_len},
                     {priv, priv_len}}))
    return 0;
  // Static, so the pointer in the INTEGER node stays valid until Emit runs; the version written is
  // the single octet 0.
  static const uint8_t kZero = 0;
  return Guarded(__func__, size_only, out, out_len, [&] {
    // With no digest OID a NULL element (05 00) stands in its place; the private-key decoder
    // accepts either form.
    Node digest = digest_oid_len != 0 ? Raw(digest_oid, digest_oid_len) : Prim(kNull, nullptr, 0);
    Node params = Cons(kSequence, {Raw(curve_oid, curve_oid_len), digest});
    // The key is wrapped twice: an outer OCTET STRING holding an encoded inner OCTET STRING.
    return Cons(kSequence,
                {Prim(kInteger, &kZero, 1), Cons(kSequence, {Raw(alg_oid, alg_oid_len), params}),
                 Cons(kOctetString, {Prim(kOctetString, priv, priv_len)})});
  });
}

int ber_encode_PKCS8_PrivateKeyBag(int size_only, uint8_t **out, uint32_t *out_len,
                                   const uint8_t *salt, uint32_t salt_len,
                                   const uint8_t *iterations, uint32_t iterations_len,
                                   const uint8_t *prf_oid, uint32_t prf_oid_len,
                                   const uint8_t *prf_params, uint32_t prf_params_len,
                                   const uint8_t *cipher_oid, uint32_t cipher_oid_len,
                                   const uint8_t *iv, uint32_t iv_len,
                                   const uint8_t *cipher_params_oid, uint32_t cipher_params_oid_len,
                                   const uint8_t *enc, uint32_t enc_len) {
  if (!PartsPresent({{salt, salt_len},
                     {iterations, iterations_len},
                     {prf_oid, prf_oid_len},
                     {prf_params, prf_params_len},
                     {cipher_oid, cipher_oid_len},
                     {iv, iv_len},
                     {cipher_params_oid, cipher_params_oid_len},
                     {enc, enc_len}}))
    return 0;
  // Fixed encoded OIDs written as Raw ahead of their parameter sequences; the bag decoder reads
  // these two positions without comparing them to anything.
  static const uint8_t kPbes2[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x05, 0x0D};
  static const uint8_t kPbkdf2[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                    0xF7, 0x0D, 0x01, 0x05, 0x0C};
  return Guarded(__func__, size_only, out, out_len, [&] {
    // The iterations octets go into the INTEGER as given, so the caller supplies a valid integer
    // encoding; prf_params is a whole encoded element.
    Node kdf_params = Cons(
        kSequence, {Prim(kOctetString, salt, salt_len), Prim(kInteger, iterations, iterations_len),
                    Cons(kSequence, {Raw(prf_oid, prf_oid_len), Raw(prf_params, prf_params_len)})});
    Node kdf = Cons(kSequence, {Raw(kPbkdf2, sizeof kPbkdf2), kdf_params});
    // SEQUENCE { cipher OID, SEQUENCE { IV as OCTET STRING, cipher parameter OID } }, which the
    // decoder reads in this order.
    Node cipher =
        Cons(kSequence, {Raw(cipher_oid, cipher_oid_len),
                         Cons(kSequence, {Prim(kOctetString, iv, iv_len),
                                          Raw(cipher_params_oid, cipher_params_oid_len)})});
    Node alg = Cons(kSequence, {Raw(kPbes2, sizeof kPbes2), Cons(kSequence, {kdf, cipher})});
    return Cons(kSequence, {alg, Prim(kOctetString, enc, enc_len)});
  });
}

// Every output is cleared first, so on any failure the caller sees null pointers and zero lengths;
// results are written only at the end and point into in.
int ber_decode_GostR3410_KeyTransport(const uint8_t *in, uint32_t in_len, const uint8_t **enc_key,
                                      uint32_t *enc_key_len, const uint8_t **mac, uint32_t *mac_len,
                                      const uint8_t **cipher_oid, uint32_t *cipher_oid_len,
                                      const uint8_t **alg_oid, uint32_t *alg_oid_len,
                                      const uint8_t **curve_oid, uint32_t *curve_oid_len,
                                      const uint8_t **digest_oid, uint32_t *digest_oid_len,
                                      const uint8_t **pub, uint32_t *pub_len, const uint8_t **ukm,
                                      uint32_t *ukm_len) {
  Clear(enc_key, enc_key_len);
  Clear(mac, mac_len);
  Clear(cipher_oid, cipher_oid_len);
  Clear(alg_oid, alg_oid_len);
  Clear(curve_oid, curve_oid_len);
  Clear(digest_oid, digest_oid_len);
  Clear(pub, pub_len);
  Clear(ukm, ukm_len);
  // Every output pair must be given, since the optional parts are reported as null and 0 rather
  // than skipped.
  if (in == nullptr || in_len == 0 || !enc_key || !enc_key_len || !mac || !mac_len || !cipher_oid ||
      !cipher_oid_len || !alg_oid || !alg_oid_len || !curve_oid || !curve_oid_len || !digest_oid ||
      !digest_oid_len || !pub || !pub_len || !ukm || !ukm_len) {
    std::fprintf(stderr, "%s:%d %s Function Failed\n", __FILE__, __LINE__, __func__);
    return 0;
  }
  Cursor top{in, in_len};
  Tlv outer, ek, f, params, pki, alg, algp, bits, key, u;
  if (!top.Next(kSequence, &outer)) {
    BER_FAIL("Decode Sequence Failed\n");
    return 0;
  }
  Cursor c = top.Inside(outer);
  if (!c.Next(kSequence, &ek)) {
    BER_FAIL("Decode SEQUENCE Failed\n");
    return 0;
  }
  // Only the first two OCTET STRINGs are read; anything after them in this SEQUENCE is not read.
  Cursor e = c.Inside(ek);
  const uint8_t *k = nullptr, *m = nullptr;
  uint32_t kl = 0, ml = 0;
  if (!e.Next(kOctetString, &f)) {
    BER_FAIL("Decode OCTET STRING Failed\n");
    return 0;
  }
  k = f.content;
  kl = f.content_len;
  if (!e.Next(kOctetString, &f)) {
    BER_FAIL("Decode OCTET STRING Failed\n");
    return 0;
  }
  m = f.content;
  ml = f.content_len;
  if (!c.Next(kContext0, &params)) {
    BER_FAIL("Decode CONTEXT SPECIFIC Failed\n");
    return 0;
  }
  Cursor p = c.Inside(params);
  const uint8_t *co = nullptr, *ao = nullptr, *cu = nullptr, *dg = nullptr, *pk = nullptr;
  uint32_t col = 0, aol = 0, cul = 0, dgl = 0, pkl = 0;
  if (!p.Oid(&co, &col)) {
    BER_FAIL("Decode OID Failed\n");
    return 0;
  }
  // The public key info is optional: without a [0] next, alg, curve, digest and pub stay null with
  // length 0.
  if (p.Peek(kContext0)) {
    if (!p.Next(kContext0, &pki)) {
      BER_FAIL("Decode CONTEXT SPECIFIC Failed\n");
      return 0;
    }
    Cursor q = p.Inside(pki);
    if (!q.Next(kSequence, &alg)) {
      BER_FAIL("Decode SEQUENCE Failed\n");
      return 0;
    }
    Cursor a = q.Inside(alg);
    if (!a.Oid(&ao, &aol) || !a.Next(kSequence, &algp)) {
      BER_FAIL("Decode SEQUENCE Failed\n");
      return 0;
    }
    Cursor ap = a.Inside(algp);
    // The digest OID is read only when an OID follows the curve OID.
    if (!ap.Oid(&cu, &cul) || (ap.Peek(kOid) && !ap.Oid(&dg, &dgl))) {
      BER_FAIL("Decode OID Failed\n");
      return 0;
    }
    // The unused-bits octet must be 0; the rest of the BIT STRING is read as one OCTET STRING
    // holding the public key.
    if (!q.Next(kBitString, &bits) || bits.content_len < 1 || bits.content[0] != 0) {
      BER_FAIL("Decode BIT STRING Failed\n");
      return 0;
    }
    Cursor b{bits.content + 1, bits.content_len - 1};
    if (!b.Next(kOctetString, &key)) {
      BER_FAIL("Decode OCTET STRING Failed\n");
      return 0;
    }
    pk = key.content;
    pkl = key.content_len;
  }
  // The UKM is required and follows the optional public key info.
  if (!p.Next(kOctetString, &u)) {
    BER_FAIL("Decode OCTET STRING Failed\n");
    return 0;
  }
  *enc_key = k, *enc_key_len = kl, *mac = m, *mac_len = ml;
  *cipher_oid = co, *cipher_oid_len = col;
  *alg_oid = ao, *alg_oid_len = aol, *curve_oid = cu, *curve_oid_len = cul;
  *digest_oid = dg, *digest_oid_len = dgl, *pub = pk, *pub_len = pkl;
  *ukm = u.content, *ukm_len = u.content_len;
  return 1;
}

// params receives the curve OID, whose length goes to curve_oid_len; priv may be null to learn the
// key length first, otherwise it must hold up to 64 octets.
int ber_decode_GOST3410PrivateKey(const uint8_t *in, uint32_t in_len, const uint8_t **alg_oid,
                                  uint32_t *alg_oid_len, const uint8_t **params,
                                  uint32_t *curve_oid_len, const uint8_t **digest_oid,
                                  uint32_t *digest_oid_len, uint8_t *priv, uint32_t *priv_len) {
  if (in == nullptr || in_len == 0 || !alg_oid || !alg_oid_len || !params || !curve_oid_len ||
      !digest_oid || !digest_oid_len || !priv_len) {
    std::fprintf(stderr, "%s:%d %s Function Failed\n", __FILE__, __LINE__, __func__);
    return 0;
  }
  Cursor top{in, in_len};
  Tlv outer, version, alg, algp, wrap, inner;
  if (!top.Next(kSequence, &outer)) {
    BER_FAIL("Decode SEQUENCE Failed\n");
    return 0;
  }
  Cursor c = top.Inside(outer);
  // The version INTEGER is read only to step past it; its value is not checked.
  if (!c.Next(kInteger, &version)) {
    BER_FAIL("Decode INTEGER Failed\n");
    return 0;
  }
  const uint8_t *ao, *cu, *dg = nullptr;
  uint32_t aol, cul, dgl = 0;
  if (!c.Next(kSequence, &alg)) {
    BER_FAIL("Decode SEQUENCE Failed\n");
    return 0;
  }
  Cursor a = c.Inside(alg);
  if (!a.Oid(&ao, &aol) || !a.Next(kSequence, &algp)) {
    BER_FAIL("Decode SEQUENCE Failed\n");
    return 0;
  }
  Cursor ap = a.Inside(algp);
  if (!ap.Oid(&cu, &cul)) {
    BER_FAIL("Decode OID Failed\n");
    return 0;
  }
  // When present, the digest element is returned as its whole TLV, so a NULL comes back as 05 00
  // with length 2.
  if (ap.n > 0) {  // the digest element: an OID or NULL
    Tlv d;
    if (!ReadTlv(ap.p, ap.n, &d) || (d.tag != kOid && d.tag != kNull) ||
        (d.tag == kOid && (ap.p[1] & 0x80))) {
      BER_FAIL("Decode OID Failed\n");
      return 0;
    }
    dg = ap.p;
    dgl = d.total;
  }
  if (!c.Next(kOctetString, &wrap)) {
    BER_FAIL("Decode OCTET STRING Failed\n");
    return 0;
  }
  // The wrapped key may be an INTEGER or an OCTET STRING.
  if (!ReadTlv(wrap.content, wrap.content_len, &inner) ||
      (inner.tag != kInteger && inner.tag != kOctetString)) {
    BER_FAIL("Decode OCTET STRING Failed\n");
    return 0;
  }
  uint8_t key[64] = {};
  uint32_t key_len;
  if (inner.tag == kInteger) {
    const uint8_t *v = inner.content;
    uint32_t n = inner.content_len;
    if (n > 65 || n == 0) {
      BER_FAIL("Decode INTEGER Failed\n");
      return 0;
    }
    // The size is chosen from the encoded length before stripping: up to 33 octets (32 plus a sign
    // zero) gives a 32-octet key, 34 to 65 gives 64.
    key_len = n <= 33 ? 32 : 64;
    while (n > 0 && v[0] == 0) ++v, --n;  // leading zero octets
    if (n > key_len) {
      BER_FAIL("Decode INTEGER Failed\n");
      return 0;
    }
    // The big-endian integer is stored reversed, least significant octet first; a shorter value
    // leaves the high positions of key as zero.
    for (uint32_t i = 0; i < n; ++i) key[i] = v[n - 1 - i];
  } else {
    // An OCTET STRING key is copied in its own order, with its own length of at most 64.
    if (inner.content_len > 64) {
      BER_FAIL("Decode OCTET STRING Failed\n");
      return 0;
    }
    key_len = inner.content_len;
    std::memcpy(key, inner.content, key_len);
  }
  *alg_oid = ao, *alg_oid_len = aol, *params = cu, *curve_oid_len = cul;
  *digest_oid = dg, *digest_oid_len = dgl;
  // With priv null only *priv_len is set; the local copy is wiped either way before returning.
  if (priv != nullptr) std::memcpy(priv, key, key_len);
  *priv_len = key_len;
  std::memset(key, 0, sizeof key);
  return 1;
}

// Unlike the transport decoder, the outputs are not cleared first: on failure they keep whatever
// the caller had in them.
int ber_decode_PKCS8_PrivateKeyBag(const uint8_t *in, uint32_t in_len, const uint8_t **salt,
                                   uint32_t *salt_len, const uint8_t **iterations,
                                   uint32_t *iterations_len, const uint8_t **prf_oid,
                                   uint32_t *prf_oid_len, const uint8_t **prf_params,
                                   uint32_t *prf_params_len, const uint8_t **cipher_oid,
                                   uint32_t *cipher_oid_len, const uint8_t **cipher_params_oid,
                                   uint32_t *cipher_params_oid_len, const uint8_t **iv,
                                   uint32_t *iv_len, const uint8_t **enc, uint32_t *enc_len) {
  if (in == nullptr || in_len == 0 || !salt || !salt_len || !iterations || !iterations_len ||
      !prf_oid || !prf_oid_len || !prf_params || !prf_params_len || !cipher_oid ||
      !cipher_oid_len || !cipher_params_oid || !cipher_params_oid_len || !iv || !iv_len || !enc ||
      !enc_len) {
    std::fprintf(stderr, "%s:%d %s Function Failed\n", __FILE__, __LINE__, __func__);
    return 0;
  }
  Cursor top{in, in_len};
  Tlv outer, alg, algp, kdf, kdfp, prf, cipher, cipherp, sl, it, ivt, data;
  const uint8_t *oid;
  uint32_t oid_len;
  // Returns 0, so each check can return fail(...) directly; every message carries the lambda's
  // line number.
  auto fail = [](const char *what) {
    std::fprintf(stderr, "%s:%d Decode %s Failed\n", __FILE__, __LINE__, what);
    return 0;
  };
  if (!top.Next(kSequence, &outer)) return fail("SEQUENCE");
  Cursor c = top.Inside(outer);
  if (!c.Next(kSequence, &alg)) return fail("SEQUENCE");
  Cursor a = c.Inside(alg);
  // The algorithm identifier is read to step past it and is not compared.
  if (!a.Oid(&oid, &oid_len)) return fail("OID pkcs5PBES2");
  if (!a.Next(kSequence, &algp)) return fail("SEQUENCE");
  Cursor ap = a.Inside(algp);
  if (!ap.Next(kSequence, &kdf)) return fail("SEQUENCE");
  Cursor k = ap.Inside(kdf);
  if (!k.Oid(&oid, &oid_len)) return fail("OID pBKDF2");
  if (!k.Next(kSequence, &kdfp)) return fail("SEQUENCE");
  Cursor kp = k.Inside(kdfp);
  if (!kp.Next(kOctetString, &sl)) return fail("OCTET STRING");
  if (!kp.Next(kInteger, &it)) return fail("INTEGER");
  if (!kp.Next(kSequence, &prf)) return fail("SEQUENCE");
  Cursor pr = kp.Inside(prf);
  const uint8_t *po, *pp, *cpo, *cipo;
  uint32_t pol, ppl, cpol, cipol;
  // The PRF parameter after the PRF OID must be NULL or a short-form OID; it is returned as its
  // whole TLV and not consumed from pr.
  if (!pr.Oid(&po, &pol)) return fail("OID GOSTR3411 Algorithm");
  {
    Tlv t;
    if (!ReadTlv(pr.p, pr.n, &t) || (t.tag != kNull && t.tag != kOid) ||
        (t.tag == kOid && (pr.p[1] & 0x80)))
      return fail("OID GOSTR3411 Params");
    pp = pr.p;
    ppl = t.total;
  }
  if (!ap.Next(kSequence, &cipher)) return fail("SEQUENCE");
  Cursor ci = ap.Inside(cipher);
  if (!ci.Oid(&cipo, &cipol)) return fail("OID GOST28147 Algorithm");
  if (!ci.Next(kSequence, &cipherp)) return fail("SEQUENCE");
  Cursor cp = ci.Inside(cipherp);
  if (!cp.Next(kOctetString, &ivt)) return fail("OCTET STRING");
  // The cipher parameter OID follows the IV inside the inner SEQUENCE.
  if (!cp.Oid(&cpo, &cpol)) return fail("OID GOST28147 Params");
  // The encrypted data is the OCTET STRING that follows the algorithm SEQUENCE.
  if (!c.Next(kOctetString, &data)) return fail("OCTET STRING");
  *salt = sl.content, *salt_len = sl.content_len;
  *iterations = it.content, *iterations_len = it.content_len;
  *prf_oid = po, *prf_oid_len = pol, *prf_params = pp, *prf_params_len = ppl;
  *cipher_oid = cipo, *cipher_oid_len = cipol;
  *cipher_params_oid = cpo, *cipher_params_oid_len = cpol;
  *iv = ivt.content, *iv_len = ivt.content_len;
  *enc = data.content, *enc_len = data.content_len;
  return 1;
}

}  // extern "C"
