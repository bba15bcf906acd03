// PKCS#7 data of the provider: wrapping and unwrapping data, digestedData, Base64 text, reading a
// message where it lies and writing the frame of one whose content the caller writes, and the
// digests the format names choose. Byte strings handed out come from OPENSSL_malloc; the codes
// are the SSF_API_* codes of ssf/ssf.h.
#ifndef VORN_SSF_PKCS7_PKCS7_H
#define VORN_SSF_PKCS7_PKCS7_H

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

#include "base/owner.h"
#include "ssf/pkcs7/der_walk.h"

// The digest of a hash identifier of check_hash_alg (4 GOST R 34.11-94, 5 MD5, 6 SHA-1, 7 and 8
// GOST R 34.11-2012 256 and 512 bits), or null. The three GOST digests also on their own, found
// by object identifier in the toolkit's name table; null when the engine is not loaded.
const EVP_MD *get_EVP_MD_by_alg(int identifier);
const EVP_MD *SSF_EVP_gosthash();
const EVP_MD *SSF_EVP_gosthash_2012_256();
const EVP_MD *SSF_EVP_gosthash_2012_512();

// PKCS#7 digestedData over the content of the PKCS#7 data `in` under the hash identifier, with
// the content inside unless `detached`. 0, 10 for an unknown digest, 12 for input that does not
// decode, 4 or 13 on failure.
int digest_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                int identifier, int detached);
// `in` wrapped as DER PKCS#7 data; DER signedData and envelopedData are handed on unchanged.
// 0, or 4.
int encode_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL);
// The content of PKCS#7 data `in`; for signedData and envelopedData `in` itself. 0, 12 for input
// that does not decode or carries no content, 4 without memory.
int decode_data(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL);
// What decode_data hands out, without the copy: the content of a parsed message `p7` read from
// `in` (a view into the message, or `in` itself for signedData and envelopedData), with
// decode_data's codes and trace lines.
int decoded_content(PKCS7 *p7, const unsigned char *in, int32_t inL, const unsigned char **content,
                    int32_t *contentL);
// A parsed PKCS#7 message whose content octets may borrow the bytes of the buffer it was parsed
// from (that buffer must outlive it); the borrowed bytes are given back before the message is
// freed.
struct ParsedPkcs7 {
  vorn::UniquePtr<PKCS7> p7;
  ASN1_OCTET_STRING *borrowed = nullptr;
  ParsedPkcs7() = default;
  ParsedPkcs7(const ParsedPkcs7 &) = delete;
  ParsedPkcs7 &operator=(const ParsedPkcs7 &) = delete;
  ~ParsedPkcs7() { reset(); }
  // Gives the borrowed bytes back and frees the message.
  void reset() {
    if (borrowed != nullptr) {
      borrowed->data = nullptr;
      borrowed->length = 0;
      borrowed = nullptr;
    }
    p7.reset();
  }
};
// d2i_PKCS7 of `in` into *out (null on failure, with the toolkit's errors). DER data, and DER
// signedData whose content is a primitive octet string, are parsed without copying the content.
void parse_pkcs7_in_place(const unsigned char *in, int32_t inL, ParsedPkcs7 *out);
// decode_data as a view: parses `in` where it lies into *holder; the content is valid while both
// *holder and `in` are.
int decode_data_view(const unsigned char *in, int32_t inL, ParsedPkcs7 *holder,
                     const unsigned char **content, int32_t *contentL);
// True when encode_data hands `in` on unchanged: DER signedData or envelopedData.
bool encoded_as_is(const unsigned char *in, int32_t inL);
// True when the toolkit's DER of a parsed signedData message `p7` reads back as PKCS#7. Some
// encodings the toolkit reads are written back in a form it refuses (an empty constructed element
// as algorithm parameters comes back as 00 00): a message that is to be written back is tried
// first. Attached content octets, which always read back, are left out of the trial; the toolkit's
// errors of a failed trial stay on its queue.
bool pkcs7_reads_back(PKCS7 *p7);
// True when `der` reads as a signedData message (parsed where it lies).
bool reads_as_signed_data(const unsigned char *der, int32_t derL);
// DER PKCS#7 data, or envelopedData, whose content (the encrypted content of envelopedData) is
// written by the caller: the frame of `der`, which has an empty content, regrown for a content
// of `length` bytes. `der` must outlive the frame.
struct Pkcs7Frame {
  ssf::der::Element path[5];
  size_t depth = 0;
  ssf::der::Regrown layout;  // layout.total bytes in all, the content at layout.head
};
// False for any other layout of `der`, or a content that is not empty.
bool pkcs7_frame(const unsigned char *der, long derL, size_t length, Pkcs7Frame *frame);
// Writes the frame into `out` (frame.layout.total bytes), all but the content.
void write_pkcs7_frame(const Pkcs7Frame &frame, unsigned char *out);

// Base64 of `in` (direction 1: encode, in lines of 64 characters each ended by a line feed, or
// with `flag` in one line without it) or back (direction 0: decode, `flag` not read). 0, 4 for
// no input or no memory, 12 for text that is not Base64, -1 when the decoder cannot be set up.
int base64_enc_dec(int direction, unsigned char **out, int32_t *outL, const unsigned char *in,
                   int32_t inL, int flag);
// base64_enc_dec in one direction, with an error entry when it fails.
int base64_encode(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  int flag);
int base64_decode(unsigned char **out, int32_t *outL, const unsigned char *in, int32_t inL,
                  int flag);

// d2i_X509 of the DER at `der` (at most `length` bytes): the certificate with a reference for the
// caller, null when it does not decode. The certificates of the last few distinct DER elements
// are kept, so that the same bytes give the same object again; it must not be changed.
X509 *decode_certificate(const unsigned char *der, long length);

#endif  // VORN_SSF_PKCS7_PKCS7_H
