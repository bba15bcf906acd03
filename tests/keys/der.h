// Small DER builders for test inputs: just enough to write keys in the forms other
// implementations write them.
#ifndef VORN_TESTS_KEYS_DER_H
#define VORN_TESTS_KEYS_DER_H

#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace keystest::der {

using Bytes = std::vector<unsigned char>;

// Writes the tag, then the DER length: one byte below 128, 0x81 plus one byte up to 255, and 0x82
// plus two bytes otherwise. For example, 200 content bytes give 30 81 C8 for a SEQUENCE. Content
// must stay below 65536 bytes to fit the two-byte form.
inline Bytes tlv(unsigned char tag, const Bytes &content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(n >> 8));
    out.push_back(static_cast<unsigned char>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins the parts in the given order with no header of its own.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The 1 flag makes OBJ_txt2obj parse the text only as a dotted number. Only the content bytes are
// kept, and they are wrapped in tag 0x06.
inline Bytes oid(const std::string &dotted) {
  ASN1_OBJECT *obj = OBJ_txt2obj(dotted.c_str(), 1);
  Bytes content(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
  ASN1_OBJECT_free(obj);
  return tlv(0x06, content);
}

inline Bytes octet_string(const Bytes &b) { return tlv(0x04, b); }
inline Bytes sequence(const Bytes &b) { return tlv(0x30, b); }

// A positive INTEGER from big-endian magnitude bytes.
inline Bytes integer(Bytes be) {
  while (be.size() > 1 && be[0] == 0) be.erase(be.begin());
  // Leading zero bytes are dropped, keeping at least one byte. A zero is then prepended if the top
  // bit is set, so the value stays positive. For example, 00 00 80 becomes 80, then 00 80.
  if (!be.empty() && (be[0] & 0x80)) be.insert(be.begin(), 0);
  return tlv(0x02, be);
}

// GOST key parameters: the curve set and, for the usual sets, the digest set.
inline Bytes key_params(const std::string &curve, const std::string &digest = "") {
  // The SEQUENCE holds just the curve OID when digest is empty, otherwise the curve OID followed
  // by the digest OID.
  return sequence(digest.empty() ? oid(curve) : cat({oid(curve), oid(digest)}));
}

inline Bytes pkcs8(const std::string &key_oid, const Bytes &params,
                   const Bytes &private_key_content) {
  // PrivateKeyInfo: version 0, the AlgorithmIdentifier with key type and parameters, and the
  // private key content inside an OCTET STRING.
  return sequence(cat(
      {tlv(0x02, {0}), sequence(cat({oid(key_oid), params})), octet_string(private_key_content)}));
}

inline Bytes spki(const std::string &key_oid, const Bytes &params, const Bytes &pub) {
  // The BIT STRING starts with an unused-bits byte of 0, followed by the public key already
  // wrapped as an OCTET STRING.
  Bytes bits{0};
  Bytes inner = octet_string(pub);
  bits.insert(bits.end(), inner.begin(), inner.end());
  return sequence(cat({sequence(cat({oid(key_oid), params})), tlv(0x03, bits)}));
}

}  // namespace keystest::der

#endif  // VORN_TESTS_KEYS_DER_H
