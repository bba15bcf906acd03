// Base64 text and digestedData are written straight into their one buffer, and are the bytes the
// toolkit writes: the Base64 filter's text, with and without line breaks, for every length around
// the block and line steps; digestedData as the toolkit assembles and encodes it, with and
// without the content, on both sides of the DER length steps.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <string>
#include <vector>

#include "base/owner.h"
#include "ssf/pkcs7/pkcs7.h"

namespace {

// Byte i is (i * 151 + 3) mod 256, e.g. 3, 154, 49 for i = 0, 1, 2; because 151 is odd, every
// 256-byte stretch holds each byte value exactly once.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 151 + 3);
  return s;
}

const unsigned char *bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// Copies the buffer and then frees it with OPENSSL_free; a null buffer gives the empty string
// whatever outL holds.
std::string take(unsigned char *out, int32_t outL) {
  std::string s(reinterpret_cast<char *>(out), out != nullptr ? static_cast<size_t>(outL) : 0);
  OPENSSL_free(out);
  return s;
}

// What the toolkit's Base64 filter writes for `in`.
std::string filter_text(const std::string &in, bool unbroken) {
  BIO *b64 = BIO_new(BIO_f_base64());
  BIO *sink = BIO_new(BIO_s_mem());
  // The flag must be set before anything is written: with it the filter writes one unbroken line,
  // and without it lines of 64 characters, each ended by a newline.
  if (unbroken) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO_push(b64, sink);
  EXPECT_EQ(BIO_write(b64, in.data(), static_cast<int>(in.size())), static_cast<int>(in.size()));
  // The filter holds back the last partial group until it is flushed, so without this the tail and
  // the final newline would be missing.
  EXPECT_EQ(BIO_flush(b64), 1);
  char *text = nullptr;
  // The pointer refers into the sink's own buffer, so the text is copied before BIO_free_all frees
  // the chain.
  const long n = BIO_get_mem_data(sink, &text);
  std::string out(text, static_cast<size_t>(n));
  BIO_free_all(b64);
  return out;
}

TEST(Base64Text, IsTheToolkitFiltersText) {
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 200; ++n) sizes.push_back(n);
  // Sizes 1 to 200 cover every remainder mod 3 and several 48-byte steps (one full 64-character
  // line); the larger sizes go past many lines.
  for (size_t n : {1000u, 4095u, 4096u, 4097u, 100000u}) sizes.push_back(n);
  for (size_t n : sizes) {
    const std::string in = pattern(n);
    for (int unbroken : {0, 1}) {
      SCOPED_TRACE(std::to_string(n) + (unbroken ? " unbroken" : " in lines"));
      unsigned char *out = nullptr;
      int32_t outL = 0;
      ASSERT_EQ(base64_encode(&out, &outL, bytes(in), static_cast<int32_t>(n), unbroken), 0);
      EXPECT_EQ(take(out, outL), filter_text(in, unbroken != 0));
    }
  }
}

std::string der_of(PKCS7 *p7) {
  unsigned char *der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  std::string out(n > 0 ? std::string(reinterpret_cast<char *>(der), static_cast<size_t>(n)) : "");
  OPENSSL_free(der);
  return out;
}

// digestedData of `content` as the toolkit assembles it, the content copied in.
std::string toolkit_digested(const std::string &content, const EVP_MD *md, bool detached) {
  vorn::UniquePtr<PKCS7> p7(PKCS7_new());
  PKCS7 *inner = PKCS7_new();
  EXPECT_TRUE(p7 && inner && PKCS7_set_type(p7.get(), NID_pkcs7_digest) &&
              PKCS7_set_digest(p7.get(), md) && PKCS7_set_type(inner, NID_pkcs7_data));
  // When detached, the inner data content is removed, so the inner content info holds the data
  // type only.
  if (detached) {
    ASN1_OCTET_STRING_free(inner->d.data);
    inner->d.data = nullptr;
  } else {
    EXPECT_TRUE(
        ASN1_OCTET_STRING_set(inner->d.data, bytes(content), static_cast<int>(content.size())));
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int valueL = 0;
  EXPECT_TRUE(EVP_Digest(content.data(), content.size(), value, &valueL, md, nullptr));
  // The digest field is allocated here whenever the toolkit has left it empty.
  if (p7->d.digest->digest == nullptr) p7->d.digest->digest = ASN1_OCTET_STRING_new();
  EXPECT_TRUE(ASN1_OCTET_STRING_set(p7->d.digest->digest, value, static_cast<int>(valueL)));
  // From here on, the inner content info is freed together with p7.
  EXPECT_TRUE(PKCS7_set_content(p7.get(), inner));
  return der_of(p7.get());
}

TEST(DigestedData, IsTheToolkitsEncoding) {
  struct {
    int identifier;
    const EVP_MD *md;
  } const digests[] = {{5, EVP_md5()}, {6, EVP_sha1()}};
  // The sizes straddle the DER length steps: 127/128 moves from a short length to one length byte
  // after 0x81, 255/256 to two bytes after 0x82, and 65535/65536 to three bytes after 0x83.
  for (size_t size : {1u, 100u, 127u, 128u, 255u, 256u, 65500u, 65535u, 65536u, 70000u}) {
    const std::string content = pattern(size);
    vorn::UniquePtr<PKCS7> data(PKCS7_new());
    ASSERT_TRUE(data && PKCS7_set_type(data.get(), NID_pkcs7_data) &&
                ASN1_OCTET_STRING_set(data->d.data, bytes(content), static_cast<int>(size)));
    // digest_data takes the data message, while toolkit_digested is given the raw content, so both
    // paths must end in the same bytes.
    const std::string input = der_of(data.get());
    for (const auto &d : digests) {
      for (bool detached : {false, true}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, digest " + std::to_string(d.identifier) +
                     (detached ? ", detached" : ""));
        unsigned char *out = nullptr;
        int32_t outL = 0;
        ASSERT_EQ(digest_data(&out, &outL, bytes(input), static_cast<int32_t>(input.size()),
                              d.identifier, detached),
                  0);
        // The strings are compared with ==, so a mismatch is reported without printing strings of
        // up to 70000 bytes.
        EXPECT_TRUE(take(out, outL) == toolkit_digested(content, d.md, detached));
      }
    }
  }
}

}  // namespace
